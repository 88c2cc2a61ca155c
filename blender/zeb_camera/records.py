# The module's camera records on Blender's cameras.
#
# The module keeps its settings as attribute streams on a camera, bytes under a 32-bit stream id,
# written and read by the module alone. Blender keeps them on the camera data block, in the ID
# property group "zeb_camera": one bytes value per stream, keyed by the id in eight upper-case
# hexadecimal digits ("9F55EACD"). Blender stores a bytes value as a byte string of its own
# length (zero bytes included), so the streams are saved in the .blend, copied with the camera
# data, and stay there untouched while the add-on is disabled or missing.
#
# The cameras the module sees are the scene's camera objects sorted by name (a stable order that
# does not depend on collections); the active one is scene.camera. Camera objects that share one
# camera data block share its streams, as they share every other camera setting.

from . import module

PROPERTY = "zeb_camera"


def stream_key(stream_id):
    return "%08X" % stream_id


def read_streams(camera_data):
    """The streams stored on a camera data block: {stream id: bytes}."""
    group = camera_data.get(PROPERTY)
    streams = {}
    if group is None or not hasattr(group, "items"):
        return streams
    for key, value in group.items():
        try:
            stream_id = int(key, 16)
        except ValueError:
            continue  # not a stream: left alone
        if isinstance(value, bytes) and 0 <= stream_id <= 0xFFFFFFFF:
            streams[stream_id] = value
    return streams


def write_streams(camera_data, streams):
    """Stores streams on a camera data block as they are; streams it holds no longer are removed,
    and the group goes when nothing is left in it."""
    group = camera_data.get(PROPERTY)
    if group is None or not hasattr(group, "items"):
        if not streams:
            return
        camera_data[PROPERTY] = {}
        group = camera_data[PROPERTY]
    for stream_id in read_streams(camera_data):
        if stream_id not in streams:
            del group[stream_key(stream_id)]
    for stream_id, data in sorted(streams.items()):
        group[stream_key(stream_id)] = bytes(data)
    if not group.keys():
        del camera_data[PROPERTY]


def scene_cameras(scene):
    """The scene's camera objects in the order the module sees them."""
    return sorted((o for o in scene.objects if o.type == 'CAMERA'), key=lambda o: o.name)


def active_index(scene, cameras):
    """The index of scene.camera among cameras; 0 when it is not one of them."""
    for index, camera in enumerate(cameras):
        if camera == scene.camera:
            return index
    return 0


class ModuleScene:
    """A zebcamera.Scene made from a Blender scene: its cameras' names and streams, and the active
    camera. store() writes back the streams the module changed."""

    def __init__(self, scene, active=None):
        package = module.zebcamera()
        self.objects = scene_cameras(scene)
        self.read = [read_streams(o.data) for o in self.objects]
        self.scene = package.Scene(cameras=[o.name for o in self.objects])
        for camera, streams in zip(self.scene.cameras, self.read):
            camera.streams = streams
        if self.objects:
            self.scene.active = active_index(scene, self.objects) if active is None else active

    def index(self, camera_object):
        """The module's index of a camera object; ValueError when the scene does not hold it."""
        return self.objects.index(camera_object)

    def store(self):
        """Writes back every camera whose streams the module changed; the names of those
        written."""
        written = []
        for obj, before, camera in zip(self.objects, self.read, self.scene.cameras):
            after = camera.streams
            if after != before:
                write_streams(obj.data, after)
                written.append(obj.name)
        return written


def stored_optics(camera_data):
    """The record stored on a camera data block, decoded by the module: (shape, F-number), with
    the shape a name of zebcamera.SHAPES (or "invalid shape N"), or None when it holds none."""
    package = module.zebcamera()
    scene = package.Scene(cameras=[camera_data.name])
    scene.cameras[0].streams = read_streams(camera_data)
    return scene.cameras[0].optics
