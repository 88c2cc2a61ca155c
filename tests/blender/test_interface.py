# What happens only in Blender's interface (run under Xvfb with simulated events): the module's
# dialog as a real popup, answered with OK (Enter) and cancelled (Esc); the undo steps of the
# dialog and of the delete command; an F12 render, whose handlers run on the render job's
# thread, shown as an image of its own; Render Animation, each frame processed once on the job's
# thread; the module's lines in the Info log, an "[error] " line as an error.
import os
import shutil
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zebtest  # noqa: E402

import bpy  # noqa: E402
from zeb_camera import render, reports  # noqa: E402


def window():
    return bpy.context.window_manager.windows[0]


def area_of(kind):
    return next(a for a in window().screen.areas if a.type == kind)


def override(kind):
    area = area_of(kind)
    region = next(r for r in area.regions if r.type == 'WINDOW')
    return bpy.context.temp_override(window=window(), area=area, region=region)


def press(key):
    for value in ('PRESS', 'RELEASE'):
        window().event_simulate(type=key, value=value)


def stream():
    return zebtest.stream_of(bpy.data.cameras["Camera"])


def texts():
    return [text for _, text in reports.history]


def no_render_running():
    return not bpy.app.is_job_running('RENDER')


def info_log():
    """The Info log's lines (through its Copy Reports)."""
    area = area_of('DOPESHEET_EDITOR') if any(
        a.type == 'DOPESHEET_EDITOR' for a in window().screen.areas) else area_of('INFO')
    area.type = 'INFO'
    space = area.spaces.active
    space.show_report_info = space.show_report_error = space.show_report_operator = True
    with override('INFO'):
        bpy.ops.info.select_all(action='SELECT')
        bpy.ops.info.report_copy()
    return bpy.context.window_manager.clipboard.splitlines()


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def open_dialog(camera):
    area = area_of('PROPERTIES')
    area.spaces.active.context = 'DATA'
    window().event_simulate(type='MOUSEMOVE', value='NOTHING', x=area.x + area.width // 2,
                            y=area.y + area.height // 2)
    with override('PROPERTIES'):
        result = bpy.ops.zeb_camera.camera_options('INVOKE_DEFAULT', camera=camera)
    check(result == {'RUNNING_MODAL'}, "the popup did not open: %s" % result)


def dialog_steps():
    press('ESC')  # the splash screen
    yield 1.0
    other = bpy.data.objects.new("Other", bpy.data.cameras.new("Other"))
    bpy.context.scene.collection.objects.link(other)
    bpy.context.view_layer.objects.active = bpy.data.objects["Camera"]
    bpy.ops.zeb_camera.camera_options(camera="Camera", shape='HEPTAGON', f_value=4.0)
    before = stream()

    reports.history.clear()
    open_dialog("Camera")
    yield 1.0
    press('ESC')
    yield 0.5
    check(stream() == before, "Cancel changed the record")
    check(texts() == ["[begin] zeb camera attribute 1.0.0", "[end] zeb camera attribute"],
          "Cancel reported %s" % texts())

    # OK on another camera answers with the values the module loaded (the active camera's) and
    # writes them on that camera, as one undo step.
    reports.history.clear()
    with override('VIEW_3D'):
        bpy.ops.ed.undo_push(message="before the dialog")
    open_dialog("Other")
    yield 1.0
    press('RET')
    yield 0.5
    check(texts()[:3] == ["[begin] zeb camera attribute 1.0.0", "Attribute stream ID: 9F55EACD",
                          "Aperture: Heptagon"], "OK reported %s" % texts())
    written = zebtest.stream_of(bpy.data.cameras["Other"])
    check(written == zebtest.record_bytes(2, 4.0), "OK wrote %r" % written)
    with override('VIEW_3D'):
        bpy.ops.ed.undo()
    check(zebtest.stream_of(bpy.data.cameras["Other"]) is None, "the dialog's OK was not undone")
    check(stream() == before, "undo changed the active camera")


def delete_undo_steps():
    bpy.ops.zeb_camera.camera_options(camera="Camera", shape='HEXAGON', f_value=8.0)
    with override('VIEW_3D'):
        bpy.ops.ed.undo_push(message="before the delete command")
        bpy.ops.zeb_camera.delete_attributes('EXEC_DEFAULT', True)  # True: as a click, undoable
        check(stream() is None, "the delete command left %r" % stream())
        bpy.ops.ed.undo()
    check(stream() == zebtest.record_bytes(1, 8.0), "undo of the delete gave %r" % stream())
    yield 0.1


def f12_steps():
    with override('VIEW_3D'):
        zebtest.small_scene()
    threads = []
    bpy.app.handlers.render_pre.append(lambda *_: threads.append(threading.current_thread()))
    reports.history.clear()
    with override('VIEW_3D'):
        check(bpy.ops.render.render('INVOKE_DEFAULT') == {'RUNNING_MODAL'}, "F12 did not start")
    yield no_render_running

    def result_shown():
        return any(a.type == 'IMAGE_EDITOR' and a.spaces.active.image
                   and a.spaces.active.image.name == render.RESULT_IMAGE
                   for w in bpy.context.window_manager.windows for a in w.screen.areas)
    yield result_shown
    check(threads and threads[0] is not threading.main_thread(),
          "the render handlers ran on the main thread: this test shows nothing")
    check(tuple(bpy.data.images[render.RESULT_IMAGE].size) == (96, 54), "wrong size")
    check(texts()[0] == "[begin] zeb bloom 1.0.0" and texts()[-1] == "[end] zeb bloom",
          "F12 reported %s" % texts())


def animation_steps():
    scene = bpy.context.scene
    zebtest.multilayer_output(scene, zebtest.work_path("frames", "f_####"))
    scene.frame_start, scene.frame_end = 1, 2
    copies = []

    def keep_a_copy(scene, *_):  # runs before the add-on's handler, on the job's thread
        path = scene.render.frame_path(frame=scene.frame_current)
        copies.append(shutil.copy(path, path + ".as-written"))
    bpy.app.handlers.render_write.insert(0, keep_a_copy)
    reports.history.clear()
    with override('VIEW_3D'):
        check(bpy.ops.render.render('INVOKE_DEFAULT', animation=True) == {'RUNNING_MODAL'},
              "Render Animation did not start")
    yield no_render_running
    yield lambda: texts().count("[end] zeb bloom") == 2
    check(texts().count("[begin] zeb bloom 1.0.0") == 2, "reported %s" % texts())
    for number, copy in zip((1, 2), copies):
        expected = zebtest.work_path("expected_%d.exr" % number)
        zebtest.zeb_host("apply", "-q", copy, "-o", expected, "--effect", "bloom", "--shape",
                         "hexagon", "--f-value", "8")
        same, diff = zebtest.identical_pixels(zebtest.work_path("frames", "f_%04d.exr" % number),
                                              expected)
        check(same, diff)


def info_log_steps():
    log = info_log()
    for line in ("[begin] zeb camera attribute 1.0.0", "Aperture: Heptagon",
                 "[end] zeb delete camera attribute plugin", "Airy radius: 1.2188e-002 [px]"):
        check(line in log, "%r is not in the Info log:\n%s" % (line, "\n".join(log)))
    check(log.count("[end] zeb bloom") == 3, "the Info log holds %d bloom passes"
          % log.count("[end] zeb bloom"))

    # A frame the module refuses: its "[error] " line is an error report.
    camera = bpy.data.cameras["Camera"]
    camera["zeb_camera"][zebtest.STREAM_KEY] = zebtest.record_bytes(1, 0.0)
    reports.history.clear()
    with override('VIEW_3D'):
        check(bpy.ops.render.render('INVOKE_DEFAULT') == {'RUNNING_MODAL'}, "F12 did not start")
    yield no_render_running
    yield lambda: ('ERROR', "[error] Invalid F-value.") in reports.history
    yield 1.0
    check(info_log()[-1] == "[error] Invalid F-value.", "the error is not in the Info log")


def steps():
    yield from dialog_steps()
    yield from delete_undo_steps()
    yield from f12_steps()
    yield from animation_steps()
    yield 1.0
    yield from info_log_steps()


zebtest.run_in_interface(steps)
