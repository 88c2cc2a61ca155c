# The effectors on Blender's renderings, in background mode: a frame written with the add-on is,
# bit for bit, `zeb-host apply` of the same frame written without it, every other pass and
# header attribute kept; the output pattern leaves Blender's file alone; a frame the module
# refuses stays as Blender wrote it and the module's "[error] " line is an error report; the
# interactive still (a render without a file) becomes an image of its own.
import os
import shutil
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zebtest  # noqa: E402

import addon_utils  # noqa: E402
import bpy  # noqa: E402
import numpy  # noqa: E402
from zeb_camera import exr_header as exr_header_module  # noqa: E402
from zeb_camera import render, reports  # noqa: E402

def new_scene():
    bpy.ops.wm.read_homefile(use_factory_startup=True)
    scene = zebtest.small_scene()
    bpy.ops.zeb_camera.camera_options(camera="Camera", shape='HEXAGON', f_value=8.0)
    reports.history.clear()
    return scene


def write_still(scene, name):
    scene.render.filepath = zebtest.work_path(name)
    bpy.ops.render.render(write_still=True)
    return zebtest.work_path(name) + scene.render.file_extension


def write_without_addon(scene, name):
    addon_utils.disable("zeb_camera", default_set=True)
    try:
        return write_still(scene, name)
    finally:
        addon_utils.enable("zeb_camera", default_set=True)


def multilayer(scene):
    zebtest.multilayer_output(scene, "")


def single_layer_exr(scene):
    settings = scene.render.image_settings
    settings.file_format = 'OPEN_EXR'
    settings.color_mode = 'RGBA'
    settings.color_depth = '16'


def png(scene):
    settings = scene.render.image_settings
    settings.file_format = 'PNG'
    settings.color_mode = 'RGBA'
    settings.color_depth = '16'


def composited_multilayer(scene):
    multilayer(scene)
    scene.use_nodes = True
    scene.render.use_compositing = True


# (name, output settings, tonemap too, zeb-host's options beyond --shape and --f-value)
FORMATS = (
    ("multilayer EXR", multilayer, False, ["--effect", "bloom"]),
    ("multilayer EXR, bloom then tonemap", multilayer, True,
     ["--effect", "bloom", "--effect", "tonemap"]),
    ("single-layer EXR", single_layer_exr, False, ["--effect", "bloom"]),
    ("16-bit PNG", png, False, ["--effect", "bloom"]),
    ("composited multilayer EXR", composited_multilayer, False,
     ["--effect", "bloom", "--layer", "Composite.Combined"]),
)


class WrittenFrameTest(unittest.TestCase):
    def expected(self, plain, options):
        out = zebtest.work_path("expected" + os.path.splitext(plain)[1])
        zebtest.zeb_host("apply", "-q", plain, "-o", out, "--shape", "hexagon", "--f-value", "8",
                         *options)
        return out

    def test_frame_is_zeb_host_apply_of_the_plain_frame(self):
        for name, output, tonemap, options in FORMATS:
            with self.subTest(name):
                scene = new_scene()
                output(scene)
                scene.zeb_camera.use_tonemap = tonemap
                plain = write_without_addon(scene, "plain")
                processed = write_still(scene, "processed")
                same, diff = zebtest.identical_pixels(processed, self.expected(plain, options))
                self.assertTrue(same, diff)
                self.assertFalse(zebtest.identical_pixels(processed, plain)[0])
                self.assertLessEqual(zebtest.header_attributes(plain),
                                     zebtest.header_attributes(processed))
                self.assertEqual([text for level, text in reports.history][0],
                                 "[begin] zeb bloom 1.0.0")

    def test_camera_without_a_record_renders_as_the_modules_default(self):
        scene = new_scene()
        bpy.ops.zeb_camera.delete_attributes()
        multilayer(scene)
        plain = write_without_addon(scene, "plain")
        processed = write_still(scene, "processed")
        expected = zebtest.work_path("expected.exr")
        zebtest.zeb_host("apply", "-q", plain, "-o", expected, "--effect", "bloom")
        same, diff = zebtest.identical_pixels(processed, expected)
        self.assertTrue(same, diff)
        self.assertIn("Aperture shape: circle", [text for _, text in reports.history])

    def test_other_passes_and_layers_are_kept(self):
        scene = new_scene()
        composited_multilayer(scene)
        plain = write_without_addon(scene, "plain")
        processed = write_still(scene, "processed")
        for channels in (zebtest.OTHER_PASSES, ["ViewLayer.Combined.R", "ViewLayer.Combined.A"]):
            kept = zebtest.channels_of(processed, channels, zebtest.work_path("kept.exr"))
            before = zebtest.channels_of(plain, channels, zebtest.work_path("before.exr"))
            same, diff = zebtest.identical_pixels(kept, before)
            self.assertTrue(same, diff)

    def test_output_pattern_leaves_blenders_file_alone(self):
        scene = new_scene()
        multilayer(scene)
        scene.zeb_camera.output = 'PATTERN'
        scene.zeb_camera.output_path = zebtest.work_path("zeb", "bloom_###")
        scene.frame_current = 7
        plain = write_without_addon(scene, "plain")
        written = write_still(scene, "written")
        self.assertTrue(zebtest.identical_pixels(written, plain)[0])
        bloomed = zebtest.work_path("zeb", "bloom_007.exr")
        same, diff = zebtest.identical_pixels(bloomed, self.expected(plain, ["--effect", "bloom"]))
        self.assertTrue(same, diff)


class RefusedFrameTest(unittest.TestCase):
    def setUp(self):
        self.copies = []

    def tearDown(self):
        if self.keep_a_copy in bpy.app.handlers.render_write:
            bpy.app.handlers.render_write.remove(self.keep_a_copy)

    def keep_a_copy(self, scene, *_):
        """Runs before the add-on's handler: the frame as Blender wrote it."""
        path = scene.render.filepath + scene.render.file_extension
        self.copies.append(shutil.copy(path, path + ".as-written"))

    def test_invalid_record_leaves_the_frame_and_reports_the_error(self):
        for shape, f_value, error in ((5, 8.0, "[error] Invalid aperture shape."),
                                      (1, 0.0, "[error] Invalid F-value."),
                                      (1, -2.8, "[error] Invalid F-value.")):
            with self.subTest(error, shape=shape, f_value=f_value):
                scene = new_scene()
                multilayer(scene)
                bpy.app.handlers.render_write.insert(0, self.keep_a_copy)  # after loading
                camera = bpy.data.cameras["Camera"]
                camera["zeb_camera"][zebtest.STREAM_KEY] = zebtest.record_bytes(shape, f_value)
                with zebtest.captured_console() as console:
                    written = write_still(scene, "refused")
                with open(written, "rb") as now, open(self.copies[-1], "rb") as before:
                    self.assertEqual(now.read(), before.read())
                self.assertEqual(list(reports.history),
                                 [('INFO', "[begin] zeb bloom 1.0.0"), ('ERROR', error)])
                self.assertIn("Error: " + error, console)


EXR_START = b"\x76\x2f\x31\x01\x02\x00\x00\x00"  # the magic number, version 2, no flags


def exr_header(*attributes):
    """An OpenEXR header of (name, type, value) attributes, ended as the format ends it."""
    data = EXR_START
    for name, kind, value in attributes:
        data += name + b"\0" + kind + b"\0" + struct.pack("<i", len(value)) + value
    return data + b"\0"


def chlist(*names):
    return b"".join(name + b"\0" + bytes(16) for name in names) + b"\0"


class ExrHeaderTest(unittest.TestCase):
    """Which layers a frame file holds is read from its header; a file that is not a whole EXR
    header is refused with its name (and the frame left alone, see RefusedFrameTest)."""

    def test_channel_names_and_refusals(self):
        big = exr_header((b"comment", b"string", b"x" * 200000),
                         (b"channels", b"chlist", chlist(b"A.Combined.R", b"A.Depth.Z")))
        cases = (
            ("a header longer than the first read", big, ["A.Combined.R", "A.Depth.Z"]),
            ("cut inside the header", big[:100000], "the header is cut short"),
            ("no EXR at all", b"P6 96 54 255\n", "not an OpenEXR file"),
            ("a negative size", EXR_START + b"channels\0chlist\0" + struct.pack("<i", -5),
             "the header is damaged"),
            ("no channel list", exr_header((b"comment", b"string", b"hi")),
             "the header has no channel list"),
            ("an empty file", b"", "not an OpenEXR file"),
        )
        for name, data, expected in cases:
            with self.subTest(name):
                path = zebtest.work_path("header.exr")
                with open(path, "wb") as f:
                    f.write(data)
                if isinstance(expected, list):
                    self.assertEqual(exr_header_module.channel_names(path), expected)
                else:
                    with self.assertRaisesRegex(exr_header_module.NotExr,
                                                "^%s: %s$" % (path, expected)):
                        exr_header_module.channel_names(path)


class InteractiveStillTest(unittest.TestCase):
    def test_render_without_a_file_gives_an_image_of_its_own(self):
        scene = new_scene()
        os.makedirs(zebtest.work_path("still"))
        scene.render.filepath = zebtest.work_path("still", "nothing_")
        bpy.ops.render.render()
        self.assertEqual(os.listdir(zebtest.work_path("still")), [])  # no file: neither ours
        image = bpy.data.images[render.RESULT_IMAGE]
        self.assertEqual(tuple(image.size), (96, 54))

        # The Render Result, saved as float EXR and run through zeb-host, is that image.
        rendered = zebtest.work_path("rendered.exr")
        with render._float_exr_output(scene):
            bpy.data.images["Render Result"].save_render(rendered, scene=scene)
        expected = zebtest.work_path("expected.exr")
        zebtest.zeb_host("apply", "-q", rendered, "-o", expected, "--effect", "bloom",
                         "--shape", "hexagon", "--f-value", "8")
        loaded = bpy.data.images.load(expected)
        want = numpy.empty(96 * 54 * 4, dtype=numpy.float32)
        loaded.pixels.foreach_get(want)
        got = numpy.empty_like(want)
        image.pixels.foreach_get(got)
        self.assertTrue(numpy.array_equal(got, want))
        self.assertGreater(float(want.max()), 1.0)  # the light stays brighter than 1


zebtest.run(WrittenFrameTest, RefusedFrameTest, ExrHeaderTest, InteractiveStillTest)
