# Work that must run on Blender's main thread, from wherever it is asked for.
#
# Render handlers of a render started in the interface run on the render job's thread, where
# Blender's data may be read but not changed and no operator may run. Their work for the main
# thread (reports, showing an interactive render's result) waits in a queue that a timer empties
# there. In background mode there are no timers, but every handler runs on the main thread, so
# the work is done at once.

import queue
import threading

import bpy

_work = queue.Queue()
_IDLE_SECONDS = 0.2  # how often the timer looks at an empty queue


def call(work):
    """Runs work() on the main thread: now when this is it, else soon from the timer."""
    if threading.current_thread() is threading.main_thread():
        work()
    else:
        _work.put(work)


def run_waiting():
    """Runs the work waiting in the queue; answers when to look again (a timer's answer)."""
    ran = False
    while True:
        try:
            work = _work.get_nowait()
        except queue.Empty:
            break
        ran = True
        try:
            work()
        except Exception as error:  # one failed piece of work must not stop the rest
            print("zeb camera: %s" % error)
    return 0.05 if ran else _IDLE_SECONDS


def register():
    if not bpy.app.background:
        bpy.app.timers.register(run_waiting, first_interval=_IDLE_SECONDS, persistent=True)


def unregister():
    if bpy.app.timers.is_registered(run_waiting):
        bpy.app.timers.unregister(run_waiting)
    run_waiting()
