# The module's message window: Blender's Info log and the console.
#
# Every line the module sends becomes one report, its text exactly the line: an "[error] " line
# an ERROR report, every other line an INFO one. Reports are made by the operator
# zeb_camera.report, called from Python: Blender moves the reports of an operator called that way
# into the window manager's list (the Info editor, the status bar) and prints each on the console
# as "Info: LINE" or "Error: LINE", in background mode too. Reports can only be made on the main
# thread; those asked for elsewhere (a render job's thread) wait for it (main_thread.py).

import collections

import bpy

from . import main_thread


# The last reports made, for anyone (tests, the interface) who wants to see them again.
history = collections.deque(maxlen=1000)


class ZEB_CAMERA_OT_report(bpy.types.Operator):
    """Report one line of the zeb camera module in the Info log"""

    bl_idname = "zeb_camera.report"
    bl_label = "zeb camera report"
    bl_options = {'INTERNAL'}

    level: bpy.props.EnumProperty(
        items=(('INFO', "Info", ""), ('WARNING', "Warning", ""), ('ERROR', "Error", "")),
        default='INFO',
    )
    message: bpy.props.StringProperty()

    def execute(self, context):
        self.report({self.level}, self.message)
        return {'FINISHED'}


def level_of(line):
    return 'ERROR' if line.startswith("[error] ") else 'INFO'


def _report_now(level, text):
    history.append((level, text))
    try:
        bpy.ops.zeb_camera.report(level=level, message=text)
    except RuntimeError:
        pass  # an ERROR report is raised back to its caller, once it is in the log
    except AttributeError:
        print("%s: %s" % (level.capitalize(), text))  # the add-on is going away


def report(level, text):
    """One report of the add-on's own (a note, a refusal that is not the module's)."""
    main_thread.call(lambda: _report_now(level, text))


def module_lines(lines):
    """The module's lines, one report each, in the order it sent them."""
    lines = list(lines)
    main_thread.call(lambda: [_report_now(level_of(line), line) for line in lines])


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
    bpy.utils.unregister_class(ZEB_CAMERA_OT_report)
