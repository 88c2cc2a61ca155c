# What the effectors do to Blender's renderings: the scene's zeb camera settings and their panel
# in Properties > Render.

import bpy

from . import camera_dialog, module
from .panel import ZebCameraPanel


class ZebCameraSettings(bpy.types.PropertyGroup):
    use_bloom: bpy.props.BoolProperty(
        name="Bloom",
        description="Spread the light of every rendering as the active camera's aperture does",
        default=True,
    )
    use_tonemap: bpy.props.BoolProperty(
        name="Tonemap",
        description=(
            "Run the module's Reinhard tonemap after the bloom. Off by default: Blender's own "
            "view transform already maps a scene-linear rendering for display"
        ),
        default=False,
    )
    output: bpy.props.EnumProperty(
        name="Result",
        description="Where the processed frames go",
        items=(
            ('REPLACE', "Replace Blender's file",
             "Replace each frame file Blender writes with the processed one (all or nothing)"),
            ('PATTERN', "Write to",
             "Leave Blender's frame files as they are and write the processed frames to a file "
             "pattern of their own"),
        ),
        default='REPLACE',
    )
    output_path: bpy.props.StringProperty(
        name="Output",
        description=(
            "Where the processed frames go: the last run of # is the frame number, as many digits "
            "as there are #; without #, four digits come before the extension. The extension "
            "picks the format; without one, Blender's file's is used"
        ),
        default="//zeb/####.exr",
        subtype='FILE_PATH',
    )

    def effects(self):
        """The effectors to run, in the module's order: bloom, then tonemap."""
        return tuple(e for e, on in (("bloom", self.use_bloom), ("tonemap", self.use_tonemap))
                     if on)


class RENDER_PT_zeb_camera(ZebCameraPanel, bpy.types.Panel):
    bl_context = "render"

    def draw_content(self, context):
        layout = self.layout
        settings = context.scene.zeb_camera
        texts = module.texts()
        column = layout.column(heading="Effectors")
        column.prop(settings, "use_bloom", text=texts.bloom, translate=False)
        column.prop(settings, "use_tonemap", text=texts.tonemap, translate=False)
        layout.prop(settings, "output", expand=True)
        if settings.output == 'PATTERN':
            layout.prop(settings, "output_path", text="")
        camera = context.scene.camera
        if camera is not None and camera.type == 'CAMERA':
            box = layout.box()
            box.label(text=camera.name, icon='CAMERA_DATA', translate=False)
            camera_dialog.draw_record(box, camera.data)


def register():
    bpy.utils.register_class(ZebCameraSettings)
    bpy.types.Scene.zeb_camera = bpy.props.PointerProperty(type=ZebCameraSettings)
    bpy.utils.register_class(RENDER_PT_zeb_camera)


def unregister():
    bpy.utils.unregister_class(RENDER_PT_zeb_camera)
    del bpy.types.Scene.zeb_camera
    bpy.utils.unregister_class(ZebCameraSettings)
