# A new user's path, from the add-on zip the build makes: installed with Edit > Preferences >
# Add-ons > Install... (addon_install) and ticked (addon_enable) under an empty HOME, the
# preferences saved; a scene whose camera was set to a hexagon at F/8 through the module's
# dialog; `blender -b scene.blend -a`. The add-on runs the zebcamera package and the module it
# carries itself; each of the three frames is processed exactly once (bit for bit `zeb-host
# apply` of the frame Blender renders without the add-on), with every other pass as Blender
# wrote it. Without the add-on the same .blend opens and renders without a complaint.
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zebtest  # noqa: E402

import bpy  # noqa: E402

FRAMES = (1, 2, 3)
BEGIN = "Info: [begin] zeb bloom 1.0.0"


def install_the_zip():
    """Installs and enables the add-on as the preferences' buttons do; its folder."""
    if bpy.ops.preferences.addon_install(filepath=zebtest.ARGS.zip) != {'FINISHED'}:
        raise AssertionError("Blender did not install %s" % zebtest.ARGS.zip)
    if bpy.ops.preferences.addon_enable(module="zeb_camera") != {'FINISHED'}:
        raise AssertionError("Blender did not enable zeb_camera")
    bpy.ops.wm.save_userpref()
    return os.path.join(bpy.utils.user_resource('SCRIPTS', path="addons"), "zeb_camera")


def make_scene(path):
    """Three frames of a light moving across the view, written as multilayer EXRs."""
    bpy.ops.wm.read_homefile(use_factory_startup=True)
    scene = zebtest.small_scene()
    zebtest.multilayer_output(scene, "//frames/f_####")
    scene.frame_start, scene.frame_end = FRAMES[0], FRAMES[-1]
    light = bpy.data.objects["zeb light"]
    for frame, x in zip(FRAMES, (-0.6, 0.0, 0.6)):
        light.location.x = x
        light.keyframe_insert("location", frame=frame)
    bpy.ops.zeb_camera.camera_options(camera="Camera", shape='HEXAGON', f_value=8.0)
    bpy.ops.wm.save_as_mainfile(filepath=path)


def blender(*args):
    """Another Blender in background mode, with this test's HOME; its stdout lines."""
    result = subprocess.run([bpy.app.binary_path, "-b", *args], capture_output=True, text=True,
                            timeout=600)
    if result.returncode != 0:
        raise AssertionError("blender %s: status %d\n%s%s" % (" ".join(args), result.returncode,
                                                            result.stdout, result.stderr))
    return result.stdout.splitlines()


def frame(folder, number):
    return zebtest.work_path(folder, "f_%04d.exr" % number)


class NewUserTest(unittest.TestCase):
    def test_install_set_f8_and_render_an_animation(self):
        folder = install_the_zip()
        self.assertTrue(zebtest.enabled())
        self.assertTrue(os.path.isfile(os.path.join(folder, "__init__.py")), folder)
        # The add-on runs what it carries, not a zebcamera found elsewhere.
        from zeb_camera import module
        package = module.zebcamera()
        self.assertEqual(os.path.dirname(package.__file__),
                         os.path.join(folder, "lib", "zebcamera"))
        self.assertEqual(module.call(lambda host: host.module_path),
                         os.path.join(folder, "lib", "zebcamera", "zeb_camera.x64.so"))

        scene = zebtest.work_path("scene.blend")
        make_scene(scene)
        # Without the add-on, the .blend that used it opens and renders cleanly.
        plain = blender("--factory-startup", scene, "-o", "//plain/f_####", "-a")
        self.assertNotIn(BEGIN, plain)
        self.assertEqual([line for line in plain if "Error" in line or "Traceback" in line], [])
        console = blender(scene, "-a")
        self.assertEqual(console.count(BEGIN), len(FRAMES), "\n".join(console))

        for number in FRAMES:
            with self.subTest(frame=number):
                expected = zebtest.work_path("expected_%d.exr" % number)
                zebtest.zeb_host("apply", "-q", frame("plain", number), "-o", expected,
                                 "--effect", "bloom", "--shape", "hexagon", "--f-value", "8")
                same, diff = zebtest.identical_pixels(frame("frames", number), expected)
                self.assertTrue(same, diff)
                kept = zebtest.channels_of(frame("frames", number), zebtest.OTHER_PASSES,
                                           zebtest.work_path("kept.exr"))
                before = zebtest.channels_of(frame("plain", number), zebtest.OTHER_PASSES,
                                             zebtest.work_path("before.exr"))
                self.assertTrue(zebtest.identical_pixels(kept, before)[0])
        self.assertFalse(zebtest.identical_pixels(frame("frames", 1), frame("frames", 3))[0])


zebtest.run(NewUserTest, installs_the_addon=True)
