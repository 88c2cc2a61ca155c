# What the Blender tests share: their arguments, a small Cycles scene with a bright light,
# zeb-host and OpenImageIO's tools to compare with, the console captured, a runner for unittest
# cases that fails Blender's exit status when a case fails, and one for steps that wait on the
# interface.
#
# The tests run inside `blender -b`, or inside Blender's interface under Xvfb for what only
# happens there (see run_blender_test.sh), with the add-on enabled.

import argparse
import contextlib
import ctypes
import os
import struct
import subprocess
import sys
import time
import traceback
import unittest

import addon_utils
import bpy

STREAM_KEY = "9F55EACD"
OTHER_PASSES = ["ViewLayer.Depth.Z", "ViewLayer.Normal.X", "ViewLayer.Normal.Y",
                "ViewLayer.Normal.Z"]


def _arguments():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    parser = argparse.ArgumentParser(prog="zeb_camera Blender test")
    parser.add_argument("--zeb-host", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--zip", help="the add-on zip the test installs (run_blender_test.sh "
                        "--zip)")
    known, _ = parser.parse_known_args(argv)
    return known


ARGS = _arguments()
WORK = ARGS.work


def work_path(*parts):
    return os.path.join(WORK, *parts)


def zeb_host(*args, check=True):
    """Runs zeb-host; its CompletedProcess (text)."""
    result = subprocess.run([ARGS.zeb_host, *args], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError("zeb-host %s: status %d\n%s%s" % (" ".join(args), result.returncode,
                                                             result.stdout, result.stderr))
    return result


def identical_pixels(a, b):
    """Whether two image files hold the same channels with the same values, bit for bit (idiff
    with no tolerance); the comparison's text otherwise."""
    result = subprocess.run(["idiff", "-fail", "0", "-warn", "0", "-a", a, b],
                            capture_output=True, text=True)
    return result.returncode == 0, result.stdout + result.stderr


def channels_of(path, names, out):
    """Writes the named channels of path to out (oiiotool --ch)."""
    subprocess.run(["oiiotool", path, "--ch", ",".join(names), "-o", out], check=True,
                   capture_output=True)
    return out


def header_attributes(path):
    """The attribute names of an image's header as oiiotool lists them."""
    text = subprocess.run(["oiiotool", "--info", "-v", path], check=True, capture_output=True,
                          text=True).stdout
    names = set()
    for line in text.splitlines()[2:]:
        line = line.strip()
        if ":" in line and not line.startswith("channel list"):
            names.add(line.split(":", 1)[0])
    return names


def record_bytes(shape, f_value):
    """A camera record as the module writes it: little-endian int32, then float32."""
    return struct.pack("<if", shape, f_value)


def stream_of(camera_data):
    group = camera_data.get("zeb_camera")
    return None if group is None else group.get(STREAM_KEY)


def small_scene(scene=None, width=96, height=54):
    """The factory scene made a small, fast and repeatable Cycles render with a bright light in
    view: a few samples, a fixed seed, no denoising, and an emitter far brighter than 1."""
    scene = scene or bpy.context.scene
    scene.render.engine = 'CYCLES'
    scene.cycles.device = 'CPU'
    scene.cycles.samples = 4
    scene.cycles.seed = 7
    scene.cycles.use_denoising = False
    scene.cycles.use_adaptive_sampling = False
    scene.render.resolution_x = width
    scene.render.resolution_y = height
    scene.render.resolution_percentage = 100
    scene.render.use_compositing = False
    scene.render.use_sequencer = False
    light_material = bpy.data.materials.new("zeb light")
    light_material.use_nodes = True
    emission = light_material.node_tree.nodes.new("ShaderNodeEmission")
    emission.inputs["Strength"].default_value = 2000.0
    output = light_material.node_tree.nodes["Material Output"]
    light_material.node_tree.links.new(emission.outputs[0], output.inputs["Surface"])
    bpy.ops.mesh.primitive_uv_sphere_add(radius=0.05, location=(0.0, 0.0, 1.2))
    bpy.context.object.name = "zeb light"
    bpy.context.object.data.materials.append(light_material)
    return scene


def multilayer_output(scene, path, depth='32'):
    settings = scene.render.image_settings
    settings.file_format = 'OPEN_EXR_MULTILAYER'
    settings.color_depth = depth
    settings.exr_codec = 'ZIP'
    scene.view_layers[0].use_pass_z = True
    scene.view_layers[0].use_pass_normal = True
    scene.render.filepath = path


def set_interface_language(language):
    view = bpy.context.preferences.view
    view.language = language
    view.use_translate_interface = language != 'en_US'


def enabled(name="zeb_camera"):
    return addon_utils.check(name) == (True, True)


@contextlib.contextmanager
def captured_console():
    """What Blender prints on its stdout (its reports too) while the block runs, as a list of
    lines once the block is done."""
    libc = ctypes.CDLL(None)
    sys.stdout.flush()
    libc.fflush(None)
    path = work_path("console.txt")
    saved = os.dup(1)
    lines = []
    with open(path, "wb") as sink:
        os.dup2(sink.fileno(), 1)
        try:
            yield lines
        finally:
            sys.stdout.flush()
            libc.fflush(None)
            os.dup2(saved, 1)
            os.close(saved)
    with open(path, encoding="utf-8", errors="replace") as f:
        lines.extend(f.read().splitlines())


def run(*cases, installs_the_addon=False):
    """Runs the unittest cases; raises (a failed --python script) when one fails. The add-on must
    be enabled already unless the cases install it themselves."""
    if not installs_the_addon and not enabled():
        raise RuntimeError("the zeb_camera add-on is not enabled (see Blender's messages above)")
    suite = unittest.TestSuite()
    for case in cases:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(case))
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    if not result.wasSuccessful():
        raise RuntimeError("Blender tests failed: %d failures, %d errors"
                           % (len(result.failures), len(result.errors)))


def run_in_interface(steps, timeout=120.0):
    """Runs steps, a generator function, from a timer of Blender's interface: it yields a number
    of seconds to wait, or a function to wait for until it answers true. Blender then ends with
    status 0, or 1 when a step raises or a wait takes longer than timeout seconds."""
    if bpy.app.background:
        raise RuntimeError("this test runs in Blender's interface (run_blender_test.sh "
                           "--interface)")
    if not enabled():
        raise RuntimeError("the zeb_camera add-on is not enabled (see Blender's messages above)")
    running = steps()
    waiting = {"until": None, "since": time.monotonic()}

    def finish(status):
        sys.stdout.flush()
        ctypes.CDLL(None).fflush(None)
        os._exit(status)

    def tick():
        try:
            until = waiting["until"]
            if until is not None:
                if not until():
                    if time.monotonic() - waiting["since"] > timeout:
                        raise AssertionError("waited %.0f s for %s" % (timeout, until.__name__))
                    return 0.1
                waiting["until"] = None
            wait = next(running)
        except StopIteration:
            print("interface test: OK")
            finish(0)
        except Exception:
            traceback.print_exc()
            print("interface test: FAILED")
            finish(1)
        if callable(wait):
            waiting.update(until=wait, since=time.monotonic())
            return 0.1
        return float(wait)

    bpy.app.timers.register(tick, first_interval=2.0)
