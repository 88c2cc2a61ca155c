# zeb camera for Blender: the zeb camera module, hosted by Blender.
#
# The module (diffraction bloom, Reinhard tonemap, per-camera optics record, its dialog and its
# delete command) runs through the zebcamera package. Each of its interfaces is mapped onto
# Blender's own counterpart:
#
#   camera record        ID properties on each camera data block (records.py)
#   camera options       a popup opened from Properties > Camera (camera_dialog.py)
#   delete command       an undoable operator in the Render menu and Scene properties (delete.py)
#   effectors            every frame Blender writes, and the interactive still (render.py),
#                        set up in Properties > Render (settings.py)
#   message window       Blender's Info log and the console (reports.py)

bl_info = {
    "name": "zeb camera",
    "author": "Vantrel",
    "version": (1, 0, 0),
    "blender": (3, 4, 0),
    "location": "Properties > Camera, Properties > Render, Render menu",
    "description": "Diffraction bloom from the camera's aperture, applied to every rendering",
    "category": "Render",
}

from . import camera_dialog, delete, main_thread, module, render, reports, settings

# Registered in this order, unregistered in the reverse one.
_PARTS = (reports, main_thread, settings, camera_dialog, delete, render)


def register():
    for part in _PARTS:
        part.register()
    module.read_texts_ahead()


def unregister():
    for part in reversed(_PARTS):
        part.unregister()
    module.shut_down()
