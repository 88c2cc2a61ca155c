# The module, loaded through the zebcamera package, on one thread of its own.
#
# zebcamera's Host must be called from the thread that made it, and the module's objects count
# their references without locks. Blender calls the add-on from its main thread (operators,
# panels, renders in background mode) and from a render job's own thread (renders started in the
# interface), a new one for every job. So every call of a Host goes to one worker thread, which
# owns one Host per language for as long as the add-on is enabled; the caller waits for the
# answer, which keeps a frame's processing inside its render_write handler.
#
# Where zebcamera comes from: the copy the add-on carries in lib/ (the add-on zip), else any
# zebcamera on Python's path (a build folder on PYTHONPATH, an installed package).

import concurrent.futures
import contextlib
import os
import re
import sys
import threading

import bpy

LIB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib")

_lock = threading.Lock()
_worker = None  # concurrent.futures.ThreadPoolExecutor of one thread
_worker_thread = None
_hosts = {}  # language -> zebcamera.Host, touched on the worker thread only
_texts = {}  # language -> ModuleTexts


class ModuleMissing(RuntimeError):
    """zebcamera cannot be imported; the text says where it was looked for."""


def built_for(folder):
    """The Python version ("3.11") that the zebcamera extension in folder was built for, or None
    when folder holds none."""
    with contextlib.suppress(OSError):
        for name in sorted(os.listdir(folder)):
            match = re.match(r"_zebcamera\.cpython-(\d)(\d+)-", name)
            if match:
                return "%s.%s" % match.groups()
    return None


def zebcamera():
    """The zebcamera package; raises ModuleMissing saying where it was looked for, or which
    Python the add-on's copy was built for when that is not the Python Blender runs."""
    carried = os.path.join(LIB, "zebcamera")
    if os.path.isdir(carried) and LIB not in sys.path:
        sys.path.insert(0, LIB)
    try:
        import zebcamera as package
    except ImportError as error:
        built, running = built_for(carried), "%d.%d" % sys.version_info[:2]
        if built and built != running:
            raise ModuleMissing(
                "the zebcamera package in %s is built for Python %s, and this Blender runs "
                "Python %s: use a Blender that runs Python %s"
                % (carried, built, running, built)
            ) from error
        raise ModuleMissing(
            "the zebcamera package cannot be imported (%s); it belongs in %s or on "
            "Python's path" % (error, LIB)
        ) from error
    return package


def missing():
    """Why the module cannot be used, or None when it can."""
    try:
        zebcamera()
    except ModuleMissing as error:
        return str(error)
    return None


def language():
    """The module's language for Blender's interface language: "ja" or "en"."""
    prefs = bpy.context.preferences.view
    if prefs.use_translate_interface and bpy.app.translations.locale.startswith("ja"):
        return "ja"
    return "en"


def _on_worker():
    return threading.current_thread() is _worker_thread


def _start_worker():
    global _worker, _worker_thread
    with _lock:
        if _worker is None:
            _worker = concurrent.futures.ThreadPoolExecutor(
                max_workers=1, thread_name_prefix="zeb_camera"
            )
            _worker_thread = _worker.submit(threading.current_thread).result()
        return _worker


def _host(lang):
    host = _hosts.get(lang)
    if host is None:
        host = _hosts[lang] = zebcamera().Host(lang=lang)
    return host


def call(job, lang=None):
    """Runs job(host) on the worker thread with the Host of lang (the interface's language by
    default) and returns its result or raises its exception."""
    lang = lang or language()
    if _on_worker():
        return job(_host(lang))
    return _start_worker().submit(lambda: job(_host(lang))).result()


def shut_down():
    """Lets go of every Host and stops the worker thread (the add-on is being disabled)."""
    global _worker, _worker_thread
    with _lock:
        worker, _worker, _worker_thread = _worker, None, None
    if worker is not None:
        worker.submit(_hosts.clear)
        worker.shutdown(wait=True)
    _texts.clear()


class ModuleTexts:
    """What the module calls its interfaces and how it builds its dialog, in one language: read
    once, for the labels of panels, menus and the dialog."""

    def __init__(self, info, dialog):
        names = {(i["kind"], i["index"]): i["name"] for i in info["interfaces"]}
        self.camera_options = names[("attribute", 0)]
        self.delete_command = names[("plugin", 0)]
        self.tonemap = names[("effector", 0)]  # the module lists its tonemap first,
        self.bloom = names[("effector", 1)]  # then its bloom
        self.title = dialog.title
        self.items = [(item.kind, item.caption, list(item.choices)) for item in dialog.items]


def _read_texts(host):
    return ModuleTexts(host.info(), host.camera_dialog(zebcamera().Scene(1), 0))


def texts(lang=None):
    """The ModuleTexts of lang (the interface's language by default), read once."""
    lang = lang or language()
    found = _texts.get(lang)
    if found is None:
        found = _texts[lang] = call(_read_texts, lang)
    return found


def read_texts_ahead():
    """Starts reading the interface language's ModuleTexts on the worker thread without waiting,
    so that drawing a panel later does not wait behind a frame the module is processing."""
    if missing() is None:
        lang = language()
        _start_worker().submit(lambda: _texts.setdefault(lang, _read_texts(_host(lang))))
