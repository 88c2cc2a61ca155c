# Run inside Blender by bench/blender (not by hand):
#   blender -b --factory-startup --addons zeb_camera --python blender_frame.py --
#           ZEB_HOST WORK ROUNDS
#
# A 1920x1080 Cycles frame (1 sample, fixed seed, no denoising: the renderer's part is kept
# small and steady, the file is what a real render writes) of the factory scene with three small
# lights far brighter than 1, written as Blender's default multilayer EXR (float, ZIP) with the
# Combined, Depth and Normal passes; the camera set to a hexagon at F/8 through the module's
# dialog. Each round renders the frame twice with bpy.ops.render.render(write_still=True), once
# with the add-on's bloom on and once off (the add-on stays enabled; its handlers then return at
# once), the order swapped every round, and runs `zeb-host apply` on the frame written without
# the bloom (bloom, hexagon, F/8, over the file, as the add-on does). Per round it prints
#   with      the render with the bloom, wall time of the whole operator
#   without   the render without
#   handler   the add-on's own time inside Blender's render_write handlers, timed by handlers
#             of this script's placed before and after it: the time Blender waits per frame
#   zeb-host  zeb-host apply's wall time, its process start and module loading included
# then the medians and the median of the rounds' ratios handler / zeb-host and (with -
# without) / zeb-host. The first round also checks that the frame written with the bloom is,
# bit for bit, zeb-host apply's result (idiff), so that both sides did the same work. Lines for
# the caller start with "zeb-bench: ".

import os
import shutil
import statistics
import subprocess
import sys
import time

import bpy

ZEB_HOST, WORK, ROUNDS = sys.argv[sys.argv.index("--") + 1:][:3]
ROUNDS = int(ROUNDS)
_marks = {}


def say(text):
    print("zeb-bench: " + text, flush=True)


def make_scene():
    scene = bpy.context.scene
    scene.render.engine = 'CYCLES'
    scene.cycles.device = 'CPU'
    scene.cycles.samples = 1
    scene.cycles.seed = 7
    scene.cycles.use_denoising = False
    scene.cycles.use_adaptive_sampling = False
    scene.render.resolution_x, scene.render.resolution_y = 1920, 1080
    scene.render.resolution_percentage = 100
    scene.render.image_settings.file_format = 'OPEN_EXR_MULTILAYER'
    scene.view_layers[0].use_pass_z = True
    scene.view_layers[0].use_pass_normal = True
    material = bpy.data.materials.new("bench light")
    material.use_nodes = True
    emission = material.node_tree.nodes.new("ShaderNodeEmission")
    emission.inputs["Strength"].default_value = 2000.0
    output = material.node_tree.nodes["Material Output"]
    material.node_tree.links.new(emission.outputs[0], output.inputs["Surface"])
    for x in (-1.5, 0.0, 1.5):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=0.05, location=(x, 0.0, 1.4))
        bpy.context.object.data.materials.append(material)
    bpy.ops.zeb_camera.camera_options(camera="Camera", shape='HEXAGON', f_value=8.0)
    return scene


def mark_start(*_):
    _marks["start"] = time.perf_counter()


def mark_end(*_):
    _marks["end"] = time.perf_counter()


def render(scene, name, bloom):
    scene.zeb_camera.use_bloom = bloom
    scene.render.filepath = os.path.join(WORK, name)
    _marks.clear()
    start = time.perf_counter()
    bpy.ops.render.render(write_still=True)
    took = time.perf_counter() - start
    return took, _marks["end"] - _marks["start"], scene.render.filepath + ".exr"


def zeb_host_apply(plain, out):
    shutil.copyfile(plain, out)
    start = time.perf_counter()
    subprocess.run([ZEB_HOST, "apply", "-q", out, "-o", out, "--overwrite", "--effect", "bloom",
                    "--shape", "hexagon", "--f-value", "8"], check=True)
    return time.perf_counter() - start


def same_pixels(a, b):
    return subprocess.run(["idiff", "-fail", "0", "-warn", "0", "-a", a, b],
                          capture_output=True).returncode == 0


def main():
    scene = make_scene()
    handlers = bpy.app.handlers.render_write
    handlers.insert(0, mark_start)
    handlers.append(mark_end)
    render(scene, "warm_up", True)  # the caches of the renderer and the module's first use
    rows = []
    for number in range(ROUNDS):
        sides = [("with", True), ("without", False)]
        if number % 2:
            sides.reverse()
        took = {}
        for name, bloom in sides:
            took[name], handler, path = render(scene, name, bloom)
            if bloom:
                took["handler"] = handler
                bloomed = path
            else:
                plain = path
        took["zeb-host"] = zeb_host_apply(plain, os.path.join(WORK, "zeb_host.exr"))
        if number == 0 and not same_pixels(bloomed, os.path.join(WORK, "zeb_host.exr")):
            raise AssertionError("the add-on's frame is not zeb-host apply's result")
        rows.append(took)
        say("round %d: with %.3f s, without %.3f s, handler %.3f s, zeb-host apply %.3f s"
            % (number + 1, took["with"], took["without"], took["handler"], took["zeb-host"]))
    median = {key: statistics.median(row[key] for row in rows) for key in rows[0]}
    extra = statistics.median((row["with"] - row["without"]) / row["zeb-host"] for row in rows)
    ratio = statistics.median(row["handler"] / row["zeb-host"] for row in rows)
    say("medians: with %.3f s, without %.3f s (difference %.3f s), handler %.3f s, "
        "zeb-host apply %.3f s" % (median["with"], median["without"],
                                   median["with"] - median["without"], median["handler"],
                                   median["zeb-host"]))
    say("with - without vs zeb-host apply: %.2fx (median of the rounds)" % extra)
    say("add-on vs zeb-host apply: %.2fx" % ratio)


main()
