"""zeb camera's module from Python: the reference host zeb-host, as a library.

The plug-in module zeb_camera.x64.so (a diffraction bloom, a Reinhard tonemap, per-camera optics
settings with their dialog, a command that deletes them) driven from Python by the same C++ code
that drives it in zeb-host, so that a pipeline, a render-farm wrapper or a 3D application's
add-on gets exactly what zeb-host does, on files or on pixels held in memory.

    import numpy, zebcamera
    host = zebcamera.Host()                       # loads the module, keeps it loaded
    scene = zebcamera.Scene(cameras=2, active=0)  # the host's scene: cameras and their records
    host.camera_options(scene, 0, shape="hexagon", f_value=5.6)   # the module's dialog, answered
    result = host.apply(pixels, ("bloom", "tonemap"), scene)      # float32 (h, w, 4) or (h, w, 3)
    host.apply_file("render.exr", "final.exr", scene=scene, layer="ViewLayer.Combined")

Host        the module loaded; every operation of the module (see help(zebcamera.Host))
Scene       cameras in order with names, attribute streams and the active index; load/save
            the JSON scene files of zeb-host
Camera      one camera of a Scene: name, streams {id: bytes}, optics (shape, F-value) or None
CameraDialog, DialogItem   the module's camera options dialog as it builds it
EffectError a pass the module stopped with an "[error] " line (.line, .lines)
FileError   a file that could not be read, written or locked; also FileNotFoundError,
            PermissionError, ... as its errno says
CAMERA_STREAM_ID  the stream id of the module's camera record (0x9F55EACD)
SHAPES      the aperture shapes by the module's value: ("circle", "hexagon", "heptagon")
DEFAULT_OPTICS    what the bloom renders a camera without a record with: ("circle", 16.0)
"""

from ._errors import EffectError, FileError
from ._zebcamera import (
    CAMERA_STREAM_ID,
    DEFAULT_OPTICS,
    SHAPES,
    Camera,
    CameraDialog,
    DialogItem,
    Host,
    Scene,
)

__all__ = [
    "CAMERA_STREAM_ID",
    "DEFAULT_OPTICS",
    "SHAPES",
    "Camera",
    "CameraDialog",
    "DialogItem",
    "EffectError",
    "FileError",
    "Host",
    "Scene",
]

for _name in ("Camera", "CameraDialog", "DialogItem", "EffectError", "FileError", "Host", "Scene"):
    globals()[_name].__module__ = __name__
del _name
