# What the add-on's panels in the Properties editor share: their title, and in place of their
# content the reason when the zebcamera package cannot be imported.

from . import module


class ZebCameraPanel:
    """Mixed into a bpy.types.Panel whose draw_content(context) draws what the module offers."""

    bl_label = "zeb camera"
    bl_space_type = 'PROPERTIES'
    bl_region_type = 'WINDOW'

    def draw(self, context):
        problem = module.missing()
        if problem:
            self.layout.label(text=problem, icon='ERROR', translate=False)
        else:
            self.draw_content(context)
