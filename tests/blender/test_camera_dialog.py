# The module's camera options dialog in Blender: answered, it writes on the camera the very bytes
# `zeb-host camera-options` writes, and reports the module's lines; the record stays through
# saving and reopening the .blend and copying the camera; the dialog opens with the values the
# module loads (the active camera's), in Japanese under a Japanese interface; Cancel changes
# nothing.
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zebtest  # noqa: E402

import bpy  # noqa: E402
from zeb_camera import camera_dialog, module, reports  # noqa: E402

# (enum identifier, F-number, zeb-host's --shape)
ANSWERS = (("HEXAGON", 8.0, "hexagon"), ("CIRCLE", 5.6, "circle"), ("HEPTAGON", 2.8, "heptagon"),
           ("CIRCLE", 0.01, "circle"))
# F-values the bloom could not use: refused before the module's dialog runs, as zeb-host does.
REFUSED_F_VALUES = ((0.0, "F-value 0: not above 0"), (-2.5, "F-value -2.5: not above 0"))


def zeb_host_answer(shape, f_value):
    """The record bytes and the lines of `zeb-host camera-options` on a new one-camera scene."""
    scene = zebtest.work_path("answer.json")
    if os.path.exists(scene):
        os.remove(scene)
    zebtest.zeb_host("scene", "new", scene, "--cameras", "1")
    run = zebtest.zeb_host("camera-options", scene, "--shape", shape, "--f-value", repr(f_value))
    with open(scene) as f:
        stream = json.load(f)["cameras"][0]["streams"][zebtest.STREAM_KEY]
    return bytes.fromhex(stream), run.stdout.splitlines()


def new_camera(name):
    data = bpy.data.cameras.new(name)
    obj = bpy.data.objects.new(name, data)
    bpy.context.scene.collection.objects.link(obj)
    return obj


class CameraDialogTest(unittest.TestCase):
    def setUp(self):
        bpy.ops.wm.read_homefile(use_factory_startup=True)
        zebtest.set_interface_language('en_US')
        reports.history.clear()

    def test_answer_writes_what_zeb_host_writes(self):
        for identifier, f_value, shape in ANSWERS:
            with self.subTest(shape=shape, f_value=f_value):
                reports.history.clear()
                result = bpy.ops.zeb_camera.camera_options(camera="Camera", shape=identifier,
                                                           f_value=f_value)
                self.assertEqual(result, {'FINISHED'})
                expected, lines = zeb_host_answer(shape, f_value)
                self.assertEqual(zebtest.stream_of(bpy.data.cameras["Camera"]), expected)
                self.assertEqual(list(reports.history), [('INFO', line) for line in lines])

    def test_f_value_the_bloom_cannot_use_is_refused_as_zeb_host_refuses_it(self):
        bpy.ops.zeb_camera.camera_options(camera="Camera", shape='HEXAGON', f_value=8.0)
        before = zebtest.stream_of(bpy.data.cameras["Camera"])
        scene = zebtest.work_path("refused.json")
        zebtest.zeb_host("scene", "new", scene, "--cameras", "1")
        for f_value, message in REFUSED_F_VALUES:
            with self.subTest(f_value=f_value):
                reports.history.clear()
                with self.assertRaisesRegex(RuntimeError, "^Error: zeb camera: %s" % message):
                    bpy.ops.zeb_camera.camera_options(camera="Camera", shape='CIRCLE',
                                                      f_value=f_value)
                self.assertEqual(zebtest.stream_of(bpy.data.cameras["Camera"]), before)
                self.assertEqual(list(reports.history), [])  # the module was not asked
                refused = zebtest.zeb_host("camera-options", scene, "--f-value", repr(f_value),
                                           check=False)
                self.assertEqual(refused.returncode, 2, refused.stderr)

    def test_record_stays_through_save_reopen_and_copy(self):
        bpy.ops.zeb_camera.camera_options(camera="Camera", shape='HEXAGON', f_value=8.0)
        path = zebtest.work_path("record.blend")
        bpy.ops.wm.save_as_mainfile(filepath=path)
        bpy.ops.wm.read_homefile(use_factory_startup=True)
        self.assertIsNone(zebtest.stream_of(bpy.data.cameras["Camera"]))
        bpy.ops.wm.open_mainfile(filepath=path)
        camera = bpy.data.cameras["Camera"]
        self.assertEqual(zebtest.stream_of(camera), zebtest.record_bytes(1, 8.0))
        self.assertEqual(zebtest.stream_of(camera.copy()), zebtest.record_bytes(1, 8.0))

    def test_item_not_given_keeps_the_cameras_own_value(self):
        bpy.ops.zeb_camera.camera_options(camera="Camera", shape='HEPTAGON', f_value=4.0)
        bpy.ops.zeb_camera.camera_options(camera="Camera", f_value=11.0)
        self.assertEqual(zebtest.stream_of(bpy.data.cameras["Camera"]),
                         zebtest.record_bytes(2, 11.0))

    def test_dialog_opens_with_the_active_cameras_values(self):
        other = new_camera("Other")
        dialog = camera_dialog.read_dialog(bpy.context, other.name)
        self.assertEqual([item.value for item in dialog.items], [0, 16.0])  # no record: defaults
        bpy.ops.zeb_camera.camera_options(camera="Camera", shape='HEPTAGON', f_value=4.0)
        dialog = camera_dialog.read_dialog(bpy.context, other.name)
        self.assertEqual([item.value for item in dialog.items], [2, 4.0])
        self.assertIsNone(zebtest.stream_of(other.data))  # reading it wrote nothing

    def test_english_and_japanese_labels(self):
        cases = (
            ('en_US', "en", "zeb camera options", ["Aperture shape ", "F-value "],
             ["Circle", "Hexagon", "Heptagon"], "delete zeb camera attributes"),
            ('ja_JP', "ja", "zeb camera設定", ["絞り形状 ", "F値 "], ["円形", "六角形", "七角形"],
             "zeb cameraカスタム属性の削除"),
        )
        for language, lang, title, captions, choices, delete_name in cases:
            with self.subTest(language=language):
                zebtest.set_interface_language(language)
                self.assertEqual(module.language(), lang)
                dialog = camera_dialog.read_dialog(bpy.context, "Camera")
                self.assertEqual(dialog.title, title)
                self.assertEqual([item.kind for item in dialog.items], [2, 8])
                self.assertEqual([item.caption for item in dialog.items], captions)
                self.assertEqual(dialog.items[0].choices, choices)
                texts = module.texts()
                self.assertEqual((texts.title, texts.camera_options, texts.delete_command),
                                 (title, title, delete_name))

    def test_cancel_changes_nothing(self):
        bpy.ops.zeb_camera.camera_options(camera="Camera", shape='HEXAGON', f_value=5.6)
        before = zebtest.stream_of(bpy.data.cameras["Camera"])
        lines = camera_dialog.answer_dialog(bpy.context, "Camera", shape=2, f_value=2.0,
                                            cancel=True)
        self.assertEqual(lines, ["[begin] zeb camera attribute 1.0.0",
                                 "[end] zeb camera attribute"])
        self.assertEqual(zebtest.stream_of(bpy.data.cameras["Camera"]), before)

    def test_camera_outside_the_scene_is_refused(self):
        bpy.data.objects.new("Loose", bpy.data.cameras.new("Loose"))
        # An operator's ERROR report comes back to a Python caller as a RuntimeError.
        with self.assertRaisesRegex(RuntimeError, "^Error: zeb camera: the camera Loose is not "
                                                  "in the scene Scene"):
            bpy.ops.zeb_camera.camera_options(camera="Loose", shape='HEXAGON')
        self.assertIsNone(zebtest.stream_of(bpy.data.cameras["Loose"]))


zebtest.run(CameraDialogTest)
