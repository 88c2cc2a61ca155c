# A Host takes calls on the thread that made it, none from another thread or from inside its own
# callbacks; and while the module works the GIL is free, so other Python threads run.

import concurrent.futures
import threading
import time

import numpy
import pytest

import zebcamera
from conftest import host_for, night_pixels


def run_in_thread(call):
    """call() on a new thread; what it answered or raised."""
    outcome = {}

    def body():
        try:
            outcome["answer"] = call()
        except BaseException as error:  # handed to the test thread
            outcome["error"] = error

    thread = threading.Thread(target=body, name="worker")
    thread.start()
    thread.join()
    return outcome


@pytest.mark.parametrize("call", [
    lambda host: host.info(),
    lambda host: host.apply(night_pixels()),
    lambda host: host.camera_dialog(zebcamera.Scene(1)),
    lambda host: host.delete_attributes(zebcamera.Scene(1)),
    lambda host: host.apply_file("in.exr", "out.exr"),
])
def test_a_call_from_another_thread_is_refused(call):
    host = host_for("en")
    outcome = run_in_thread(lambda: call(host))
    assert isinstance(outcome.get("error"), RuntimeError)
    assert 'called from the thread "worker"' in str(outcome["error"])
    assert 'loaded the module on the thread "MainThread"' in str(outcome["error"])
    assert host.info()["interfaces"]  # the Host works on as before


def test_a_host_made_on_another_thread_serves_that_thread_alone():
    # As a GUI keeps the module on a worker thread of its own.
    with concurrent.futures.ThreadPoolExecutor(1, thread_name_prefix="module") as worker:
        host = worker.submit(zebcamera.Host, lang="en").result()
        with pytest.raises(RuntimeError, match='on the thread "module_0" and takes calls from'):
            host.info()
        assert worker.submit(host.apply, night_pixels(), "tonemap").result().shape == (54, 96, 4)
    # That thread has ended; a new one is another thread, whatever its system identifier.
    assert isinstance(run_in_thread(host.info).get("error"), RuntimeError)


def test_a_call_from_its_own_callback_is_refused():
    host = host_for("en")
    with pytest.raises(RuntimeError, match="called while it works"):
        host.apply(night_pixels(), "tonemap", on_message=lambda line: host.info())
    assert host.messages[-1] == "[end] zeb tonemap"


def test_other_threads_run_while_the_module_works():
    # The tonemap of a 4K frame: between its parameter lines and its timing line the module
    # works in C++. A thread that only counts must make progress in the middle of that span,
    # which it cannot while the GIL is held.
    host = host_for("en")
    pixels = numpy.ones((2160, 3840, 4), numpy.float32)
    ticks, heard, stop = [], {}, threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.0005)

    def on_message(line):
        if line.startswith("Burn:"):
            heard["start"] = time.monotonic()
        elif line.startswith("Tonemapping took"):
            heard["end"] = time.monotonic()

    counter = threading.Thread(target=count)
    counter.start()
    try:
        host.apply(pixels, "tonemap", out=pixels, on_message=on_message)
    finally:
        stop.set()
        counter.join()
    span = heard["end"] - heard["start"]
    middle = [t for t in ticks if heard["start"] + span / 4 < t < heard["end"] - span / 4]
    assert span > 0 and len(middle) > 0
