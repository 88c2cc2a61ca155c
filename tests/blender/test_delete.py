# The module's delete command in Blender: it clears the record of every camera of the scene and
# reports the module's lines as the module sent them. (Its undo step is tested in the interface:
# Blender 3.4 crashes on an undo step pushed by an operator in background mode.)
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zebtest  # noqa: E402

import bpy  # noqa: E402
from zeb_camera import reports  # noqa: E402

LINES = ["[begin] zeb delete camera attribute plugin 1.0.0", "Attributes has been removed.",
         "[end] zeb delete camera attribute plugin"]


def add_camera(name):
    obj = bpy.data.objects.new(name, bpy.data.cameras.new(name))
    bpy.context.scene.collection.objects.link(obj)
    return obj


class DeleteTest(unittest.TestCase):
    def setUp(self):
        bpy.ops.wm.read_homefile(use_factory_startup=True)
        reports.history.clear()

    def test_clears_every_camera_and_reports_the_module_lines(self):
        for name in ("B", "C"):
            add_camera(name)
        for name, shape in (("Camera", 'HEXAGON'), ("C", 'HEPTAGON')):
            bpy.ops.zeb_camera.camera_options(camera=name, shape=shape, f_value=8.0)
        bpy.data.cameras["C"]["zeb_camera"]["0000ABCD"] = b"another module's stream"
        reports.history.clear()
        with zebtest.captured_console() as console:
            self.assertEqual(bpy.ops.zeb_camera.delete_attributes(), {'FINISHED'})
        self.assertEqual(list(reports.history), [('INFO', line) for line in LINES])
        self.assertEqual([line for line in console if line.startswith("Info: ")],
                         ["Info: " + line for line in LINES])
        for name in ("Camera", "B"):
            self.assertNotIn("zeb_camera", bpy.data.cameras[name])
        self.assertEqual(dict(bpy.data.cameras["C"]["zeb_camera"]),
                         {"0000ABCD": b"another module's stream"})

    def test_scene_without_cameras(self):
        bpy.data.objects.remove(bpy.data.objects["Camera"])
        self.assertEqual(bpy.ops.zeb_camera.delete_attributes(), {'FINISHED'})
        self.assertEqual(list(reports.history), [('INFO', line) for line in LINES])

    def test_in_the_render_menu(self):
        entries = [f for f in bpy.types.TOPBAR_MT_render._dyn_ui_initialize()
                   if f.__module__.startswith("zeb_camera")]
        self.assertEqual(len(entries), 1)


zebtest.run(DeleteTest)
