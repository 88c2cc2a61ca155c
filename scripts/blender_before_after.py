# Renders the README's before/after picture of the zeb_camera add-on in Blender's background
# mode. Run by scripts/blender-screenshots; not meant to be run by hand.
#
# blender -b --factory-startup --addons zeb_camera --python THIS -- OUT
#
# The factory scene at night: five small lamps far brighter than 1 around the cube, a floor, a
# point light; the camera set to a hexagon at F/8 through the module's dialog. One Cycles
# render (960x540, 32 samples, fixed seed) written as float EXR, OUT/before.exr, with the
# add-on's result going to its output pattern, OUT/after_1.exr, so that both come from the very
# same render. Both are then saved as PNG through the scene's view transform (Blender's Filmic),
# as Blender shows a rendering: OUT/before.png, OUT/after.png.

import os
import sys

import bpy

OUT = sys.argv[sys.argv.index("--") + 1]
LAMPS = ((-3.0, 1.5, 0.2, 'WARM'), (2.0, 2.6, 1.6, 'COLD'), (-0.2, 4.5, -0.5, 'WARM'),
         (-3.4, -0.6, 0.4, 'COLD'), (1.8, -2.2, 1.0, 'WARM'))


def emitter(name, colour, strength):
    material = bpy.data.materials.new(name)
    material.use_nodes = True
    nodes = material.node_tree.nodes
    emission = nodes.new("ShaderNodeEmission")
    emission.inputs["Color"].default_value = colour
    emission.inputs["Strength"].default_value = strength
    material.node_tree.links.new(emission.outputs[0], nodes["Material Output"].inputs["Surface"])
    return material


def make_scene():
    scene = bpy.context.scene
    scene.render.engine = 'CYCLES'
    scene.cycles.device = 'CPU'
    scene.cycles.samples = 32
    scene.cycles.seed = 7
    scene.cycles.max_bounces = 4
    scene.cycles.use_denoising = False
    scene.render.resolution_x, scene.render.resolution_y = 960, 540
    scene.render.resolution_percentage = 100
    background = scene.world.node_tree.nodes["Background"]
    background.inputs["Color"].default_value = (0.002, 0.003, 0.006, 1.0)
    bpy.data.objects["Light"].data.energy = 300.0
    materials = {'WARM': emitter("warm lamp", (1.0, 0.8, 0.55, 1.0), 400.0),
                 'COLD': emitter("cold lamp", (0.6, 0.75, 1.0, 1.0), 800.0)}
    for x, y, z, kind in LAMPS:
        bpy.ops.mesh.primitive_uv_sphere_add(radius=0.04, location=(x, y, z))
        lamp = bpy.context.object
        lamp.data.materials.append(materials[kind])
        # Seen by the camera only: lighting the floor through bounces of tiny bright spheres
        # would need thousands of samples to come out clean.
        lamp.visible_diffuse = lamp.visible_glossy = lamp.visible_transmission = False
        lamp.visible_volume_scatter = lamp.visible_shadow = False
    bpy.ops.mesh.primitive_plane_add(size=30.0, location=(0.0, 0.0, -1.0))
    bpy.ops.zeb_camera.camera_options(camera="Camera", shape='HEXAGON', f_value=8.0)
    return scene


def main():
    scene = make_scene()
    settings = scene.render.image_settings
    settings.file_format, settings.color_depth = 'OPEN_EXR', '32'
    scene.zeb_camera.output = 'PATTERN'
    scene.zeb_camera.output_path = os.path.join(OUT, "after_#.exr")
    scene.render.filepath = os.path.join(OUT, "before")
    bpy.ops.render.render(write_still=True)
    settings.file_format, settings.color_depth, settings.color_mode = 'PNG', '8', 'RGB'
    for exr, png in (("before.exr", "before.png"), ("after_1.exr", "after.png")):
        image = bpy.data.images.load(os.path.join(OUT, exr))
        image.save_render(os.path.join(OUT, png), scene=scene)
        print("wrote", os.path.join(OUT, png))


main()
