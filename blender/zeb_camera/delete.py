# The module's delete command: an undoable operator that runs it over the scene's cameras, in
# the Render menu and in the scene's panel, which also lists what the module sees.

import bpy

from . import camera_dialog, module, records, reports
from .panel import ZebCameraPanel


class ZEB_CAMERA_OT_delete_attributes(bpy.types.Operator):
    """Run the zeb camera module's command that removes its record from every camera of the
    scene"""

    bl_idname = "zeb_camera.delete_attributes"
    bl_label = "Delete zeb camera attributes"
    bl_options = {'REGISTER', 'UNDO'}

    @classmethod
    def poll(cls, context):
        return context.scene is not None and module.missing() is None

    def execute(self, context):
        scene = records.ModuleScene(context.scene)
        lines = module.call(lambda host: host.delete_attributes(scene.scene))
        scene.store()
        reports.module_lines(lines)
        return {'FINISHED'}


def draw_render_menu(self, context):
    if module.missing() is None:
        self.layout.separator()
        self.layout.operator(ZEB_CAMERA_OT_delete_attributes.bl_idname,
                             text=module.texts().delete_command, translate=False)


class SCENE_PT_zeb_camera(ZebCameraPanel, bpy.types.Panel):
    bl_context = "scene"

    def draw_content(self, context):
        layout = self.layout
        cameras = records.scene_cameras(context.scene)
        if not cameras:
            layout.label(text="The scene has no camera")
        for obj in cameras:
            box = layout.box()
            icon = 'OUTLINER_OB_CAMERA' if obj == context.scene.camera else 'CAMERA_DATA'
            box.label(text=obj.name, icon=icon, translate=False)
            camera_dialog.draw_record(box, obj.data)
        layout.operator(ZEB_CAMERA_OT_delete_attributes.bl_idname,
                        text=module.texts().delete_command, translate=False, icon='TRASH')


def register():
    bpy.utils.register_class(ZEB_CAMERA_OT_delete_attributes)
    bpy.utils.register_class(SCENE_PT_zeb_camera)
    bpy.types.TOPBAR_MT_render.append(draw_render_menu)


def unregister():
    bpy.types.TOPBAR_MT_render.remove(draw_render_menu)
    bpy.utils.unregister_class(SCENE_PT_zeb_camera)
    bpy.utils.unregister_class(ZEB_CAMERA_OT_delete_attributes)
