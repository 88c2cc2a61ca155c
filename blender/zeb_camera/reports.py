# The module's message window: Blender's Info log and the console.
#
# Every line the module sends becomes one report, its text exactly the line: an "[error] " line
# an ERROR report, every other line an INFO one. Blender puts a report into its Info log (and
# the status bar) only when an operator the window manager runs makes it; it prints it on the
# console as "Info: LINE" or "Error: LINE" too. Reports of an operator called from Python are
# only printed, and render handlers have no operator at all. So every line is handed to the
# operator zeb_camera.report, started modally in a window: its modal step, run by the window
# manager, reports every line waiting. (An ERROR report that way also opens Blender's error
# popup.) In background mode there is no window and no Info log; the operator is called
# directly, and its reports are printed.
#
# Reports are made on the main thread only; lines from a render job's thread wait for it
# (main_thread.py).

import collections
import time

import bpy

from . import main_thread

# The last reports made, for anyone (tests, the interface) who wants to see them again.
history = collections.deque(maxlen=1000)

_waiting = collections.deque()  # (level, text) not yet reported; main thread only
_reporter = {"started": None}  # when the modal reporter was started, None when none waits
_LOST_SECONDS = 5.0  # a reporter that has not run by then is taken as lost


def level_of(line):
    return 'ERROR' if line.startswith("[error] ") else 'INFO'


class ZEB_CAMERA_OT_report(bpy.types.Operator):
    """Report the waiting lines of the zeb camera module in the Info log"""

    bl_idname = "zeb_camera.report"
    bl_label = "zeb camera report"
    bl_options = {'INTERNAL'}

    def report_waiting(self):
        while _waiting:
            level, text = _waiting.popleft()
            self.report({level}, text)

    def execute(self, context):
        self.report_waiting()
        return {'FINISHED'}

    def invoke(self, context, event):
        self.timer = context.window_manager.event_timer_add(0.0, window=context.window)
        context.window_manager.modal_handler_add(self)
        _reporter["started"] = time.monotonic()
        return {'RUNNING_MODAL'}

    def modal(self, context, event):
        if event.type != 'TIMER':
            return {'PASS_THROUGH'}
        context.window_manager.event_timer_remove(self.timer)
        _reporter["started"] = None
        self.report_waiting()
        return {'FINISHED'}

    def cancel(self, context):  # a file loaded, a window closed: the next line starts another
        context.window_manager.event_timer_remove(self.timer)
        _reporter["started"] = None


def _start_reporter():
    started = _reporter["started"]
    if started is not None and time.monotonic() - started < _LOST_SECONDS:
        return
    windows = bpy.context.window_manager.windows
    try:
        if bpy.app.background or not windows:
            bpy.ops.zeb_camera.report()
        else:
            with bpy.context.temp_override(window=windows[0]):
                bpy.ops.zeb_camera.report('INVOKE_DEFAULT')
    except RuntimeError:
        pass  # the ERROR reports of an operator called from Python come back as an exception


def _report_now(entries):
    history.extend(entries)
    _waiting.extend(entries)
    _start_reporter()


def report(level, text):
    """One report of the add-on's own (a note, a refusal that is not the module's)."""
    main_thread.call(lambda: _report_now([(level, text)]))


def module_lines(lines):
    """The module's lines, one report each, in the order it sent them."""
    entries = [(level_of(line), line) for line in lines]
    main_thread.call(lambda: _report_now(entries))


def report_failure(error):
    """Reports a failed call of the module: its lines when it stopped with an "[error] " line
    (zebcamera.EffectError), else the failure's own text as an error."""
    lines = getattr(error, "lines", None)
    if lines is not None and getattr(error, "line", None):
        module_lines(lines)
    else:
        report('ERROR', "zeb camera: %s" % error)


def register():
    bpy.utils.register_class(ZEB_CAMERA_OT_report)


def unregister():
    for level, text in _waiting:  # the reporter's timer will not come any more
        print("%s: %s" % (level.capitalize(), text))
    _waiting.clear()
    _reporter["started"] = None
    bpy.utils.unregister_class(ZEB_CAMERA_OT_report)
