# The add-on registers everything it offers, and disabling it leaves nothing behind: no class,
# no property, no handler, no menu entry, no thread; enabling it again brings it all back. The
# data it wrote stays in the scene while it is away.
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zebtest  # noqa: E402

import addon_utils  # noqa: E402
import bpy  # noqa: E402

CLASSES = (
    (bpy.types.Panel, "DATA_PT_zeb_camera"),
    (bpy.types.Panel, "RENDER_PT_zeb_camera"),
    (bpy.types.Panel, "SCENE_PT_zeb_camera"),
    (bpy.types.Operator, "ZEB_CAMERA_OT_camera_options"),
    (bpy.types.Operator, "ZEB_CAMERA_OT_delete_attributes"),
    (bpy.types.Operator, "ZEB_CAMERA_OT_report"),
    (bpy.types.PropertyGroup, "ZebCameraSettings"),
)
HANDLERS = ("render_init", "render_pre", "render_write", "render_complete")


def registered(base, name):
    return base.bl_rna_get_subclass_py(name) is not None


def ours(function):
    return getattr(function, "__module__", "").startswith("zeb_camera")


def our_handlers():
    return [(name, h) for name in HANDLERS for h in getattr(bpy.app.handlers, name) if ours(h)]


def our_menu_entries():
    return [f for f in bpy.types.TOPBAR_MT_render._dyn_ui_initialize() if ours(f)]


def our_threads():
    return [t for t in threading.enumerate() if t.name.startswith("zeb_camera")]


class RegisterTest(unittest.TestCase):
    def tearDown(self):
        if not zebtest.enabled():
            addon_utils.enable("zeb_camera", default_set=True)

    def assert_registered(self):
        for base, name in CLASSES:
            self.assertTrue(registered(base, name), name)
        self.assertIn("zeb_camera", bpy.types.Scene.bl_rna.properties)
        self.assertEqual(sorted(name for name, _ in our_handlers()), sorted(HANDLERS))
        self.assertEqual(len(our_menu_entries()), 1)
        self.assertTrue(bpy.ops.zeb_camera.delete_attributes.poll())

    def test_enable_disable_enable(self):
        self.assert_registered()
        bpy.ops.zeb_camera.camera_options(camera="Camera", shape='HEXAGON', f_value=8.0)
        bpy.context.scene.zeb_camera.use_tonemap = True
        self.assertTrue(our_threads())  # the module's own thread runs while enabled

        addon_utils.disable("zeb_camera", default_set=True)
        self.assertFalse(zebtest.enabled())
        for base, name in CLASSES:
            self.assertFalse(registered(base, name), name)
        self.assertNotIn("zeb_camera", bpy.types.Scene.bl_rna.properties)
        self.assertEqual(our_handlers(), [])
        self.assertEqual(our_menu_entries(), [])
        self.assertEqual(our_threads(), [])
        # What the add-on wrote stays on the data as plain ID properties.
        camera = bpy.data.cameras["Camera"]
        self.assertEqual(zebtest.stream_of(camera), zebtest.record_bytes(1, 8.0))
        self.assertEqual(bpy.context.scene["zeb_camera"]["use_tonemap"], 1)

        addon_utils.enable("zeb_camera", default_set=True)
        self.assert_registered()
        self.assertTrue(bpy.context.scene.zeb_camera.use_tonemap)
        self.assertEqual(zebtest.stream_of(camera), zebtest.record_bytes(1, 8.0))

    def test_enabling_twice_registers_once(self):
        addon_utils.enable("zeb_camera", default_set=True)
        self.assert_registered()


zebtest.run(RegisterTest)
