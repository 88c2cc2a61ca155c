# The add-on zip in a Blender whose Python is not the one its zebcamera extension was built for
# (as in Blender's own builds, which carry a Python of their own): the add-on still enables and
# disables cleanly, its panels and operators say which Python the extension needs instead of
# failing, and a frame rendered with it stays as Blender wrote it, with the reason as an error
# report. Made by renaming the extension in a copy of the zip to another Python's name.
import os
import re
import shutil
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zebtest  # noqa: E402

import addon_utils  # noqa: E402
import bpy  # noqa: E402

OTHER_PYTHON = "3.10" if sys.version_info[:2] != (3, 10) else "3.12"


def zip_for_another_python():
    """A copy of the add-on zip whose extension carries OTHER_PYTHON's name."""
    tag = "cpython-" + OTHER_PYTHON.replace(".", "")
    path = zebtest.work_path("zeb_camera_other_python.zip")
    with zipfile.ZipFile(zebtest.ARGS.zip) as source, zipfile.ZipFile(path, "w") as copy:
        for item in source.infolist():
            name = re.sub(r"_zebcamera\.cpython-\d+-", "_zebcamera.%s-" % tag, item.filename)
            copy.writestr(name, source.read(item))
    return path


class ForeignPythonTest(unittest.TestCase):
    def test_says_which_python_and_leaves_frames_alone(self):
        self.assertEqual(bpy.ops.preferences.addon_install(filepath=zip_for_another_python()),
                         {'FINISHED'})
        self.assertEqual(bpy.ops.preferences.addon_enable(module="zeb_camera"), {'FINISHED'})
        self.assertTrue(zebtest.enabled())
        from zeb_camera import module, reports
        reason = module.missing()
        self.assertRegex(reason, r"is built for Python %s, and this Blender runs Python %d\.%d"
                         % (re.escape(OTHER_PYTHON), *sys.version_info[:2]))
        self.assertFalse(bpy.ops.zeb_camera.camera_options.poll())
        self.assertFalse(bpy.ops.zeb_camera.delete_attributes.poll())

        scene = zebtest.small_scene()
        scene.render.image_settings.file_format = 'OPEN_EXR'
        path = zebtest.work_path("frame")
        scene.render.filepath = path
        reports.history.clear()
        bpy.ops.render.render(write_still=True)
        self.assertEqual(list(reports.history), [('ERROR', "zeb camera: " + reason)])
        plain = zebtest.work_path("plain")
        addon_utils.disable("zeb_camera", default_set=True)
        scene.render.filepath = plain
        bpy.ops.render.render(write_still=True)
        same, diff = zebtest.identical_pixels(path + ".exr", plain + ".exr")
        self.assertTrue(same, diff)


zebtest.run(ForeignPythonTest, installs_the_addon=True)
