# The module's effectors on every rendering Blender makes.
#
# Frames written to disk (blender -f and -a, Render Animation, render(write_still=True)): Blender
# runs render_write once the frame's file is complete on disk, and starts the next frame only
# when the handler returns. The handler sends the file through zebcamera's apply_file, as
# `zeb-host apply` would: the bloom (then the tonemap, when set) on the rendering's layer, every
# other channel, layer and header attribute kept; the file replaced all or nothing, or the result
# written to the output pattern instead. A frame the module refuses is left as Blender wrote it,
# and the refusal is reported.
#
# The rendering's layer: a single-layer file has one. In a multilayer EXR it is the compositor's
# Composite.Combined when Blender wrote one (the image that single-layer formats and the Render
# Result show), else the active view layer's Combined pass.
#
# Interactive still (F12, or render() without writing): no file is written and render_write
# does not run. When render_complete comes without a frame written, the Render Result is saved
# to a temporary EXR (Image.save_render; the Result's own pixels cannot be read from Python),
# processed by apply_file, and shown in the Image Editor as an image of its own, "zeb camera",
# which the user can save. In the interface this runs on the main thread from a timer, since
# render handlers there run on the render job's thread.
#
# State: the counts of frames rendered and written in the current render job, reset by
# render_init; the handlers are persistent so that they stay through loading a .blend.

import contextlib
import os
import re
import tempfile
import threading
import time

import bpy
import numpy
from bpy.app.handlers import persistent

from . import exr_header, main_thread, module, records, reports

RESULT_IMAGE = "zeb camera"
_FRESH_NS = 2_000_000_000  # a file's time may lag the frame's start by the file system's grain

_job = {"rendered": 0, "written": 0, "frame_started": 0, "warned": set()}


def _warn_once(key, text):
    if key not in _job["warned"]:
        _job["warned"].add(key)
        reports.report('WARNING', "zeb camera: " + text)


def pattern_path(pattern, frame, extension):
    """The file a frame goes to under an output pattern: the last run of # is the frame number
    in as many digits; without #, four digits before the extension; without an extension,
    Blender's file's."""
    path = bpy.path.abspath(pattern)
    runs = list(re.finditer(r"#+", os.path.basename(path)))
    if runs:
        start = len(path) - len(os.path.basename(path))
        run = runs[-1]
        path = "%s%0*d%s" % (path[:start + run.start()], len(run.group()), frame,
                             path[start + run.end():])
    else:
        root, ext = os.path.splitext(path)
        path = "%s%04d%s" % (root, frame, ext)
    if not os.path.splitext(os.path.basename(path))[1]:
        path += extension
    return path


def _still_path(render):
    """Where render(write_still=True) writes: the output path as it is, with the extension."""
    path = bpy.path.abspath(render.filepath)
    if render.use_file_extension and not path.lower().endswith(render.file_extension.lower()):
        path += render.file_extension
    return path


def written_path(scene):
    """The file Blender has just written for the current frame: the frame's path (-f, -a), or
    the still's (write_still); the newer of those written since the frame started."""
    render = scene.render
    candidates = [render.frame_path(frame=scene.frame_current), _still_path(render)]
    since = _job["frame_started"] - _FRESH_NS
    fresh = []
    for path in candidates:
        with contextlib.suppress(OSError):
            mtime = os.stat(path).st_mtime_ns
            if mtime >= since:
                fresh.append((mtime, path))
    if not fresh:
        raise FileNotFoundError("cannot find the file Blender wrote for frame %d "
                                "(looked for %s)" % (scene.frame_current, " and ".join(candidates)))
    return max(fresh)[1]


def rendering_layer(path, scene):
    """The layer of a multilayer EXR that holds the rendering (see the top of this file)."""
    layers = {name.rpartition(".")[0] for name in exr_header.channel_names(path)}
    preferred = ["Composite"]
    if threading.current_thread() is threading.main_thread() and bpy.context.view_layer:
        preferred.append(bpy.context.view_layer.name)
    preferred += [layer.name for layer in scene.view_layers if layer.use]
    for view_layer in preferred:
        if view_layer + ".Combined" in layers:
            return view_layer + ".Combined"
    raise LookupError("%s: no Combined pass to work on (its layers: %s)"
                      % (path, ", ".join(sorted(layers))))


def _unprocessed(scene):
    """Why the frames of this render are not processed, or None."""
    render = scene.render
    if render.is_movie_format:
        return "movie files are not processed; render an image sequence instead"
    if render.use_multiview:
        return "multi-view (stereo) renders are not processed"
    return None


def process_written_frame(scene):
    """Runs the effectors on the frame file Blender has just written."""
    settings = scene.zeb_camera
    effects = settings.effects()
    if not effects:
        return
    refusal = _unprocessed(scene)
    if refusal:
        _warn_once(refusal, refusal)
        return
    try:
        path = written_path(scene)
        layer = None
        if scene.render.image_settings.file_format == 'OPEN_EXR_MULTILAYER':
            layer = rendering_layer(path, scene)
        output = path
        if settings.output == 'PATTERN':
            output = pattern_path(settings.output_path, scene.frame_current,
                                  os.path.splitext(path)[1])
            os.makedirs(os.path.dirname(output), exist_ok=True)
        module_scene = records.ModuleScene(scene)
        lines = module.call(lambda host: host.apply_file(
            path, output, effects, scene=module_scene.scene, layer=layer,
            overwrite=os.path.abspath(output) == os.path.abspath(path)))
    except Exception as error:  # reported; the frame stays as Blender wrote it
        reports.report_failure(error)
        return
    reports.module_lines(lines)


@contextlib.contextmanager
def _float_exr_output(scene):
    """The scene's image settings set to a single-layer float RGBA EXR for a while: what
    Image.save_render writes follows them."""
    settings = scene.render.image_settings
    kept = {name: getattr(settings, name)
            for name in ("file_format", "color_mode", "color_depth", "exr_codec")}
    try:
        settings.file_format = 'OPEN_EXR'
        settings.color_mode = 'RGBA'
        settings.color_depth = '32'
        settings.exr_codec = 'ZIP'
        yield
    finally:
        for name, value in kept.items():
            setattr(settings, name, value)


def _result_image(width, height):
    image = bpy.data.images.get(RESULT_IMAGE)
    if image is not None and (tuple(image.size) != (width, height) or not image.is_float):
        bpy.data.images.remove(image)
        image = None
    if image is None:
        image = bpy.data.images.new(RESULT_IMAGE, width, height, alpha=True, float_buffer=True)
    return image


def _show(image):
    """Shows image in every Image Editor that shows the Render Result."""
    for window in bpy.context.window_manager.windows:
        for area in window.screen.areas:
            space = area.spaces.active
            if area.type == 'IMAGE_EDITOR' and space.image and space.image.type == 'RENDER_RESULT':
                space.image = image
                area.tag_redraw()


def process_render_result(scene):
    """Runs the effectors on the Render Result and shows the result as an image of its own."""
    effects = scene.zeb_camera.effects()
    render_result = next((i for i in bpy.data.images if i.type == 'RENDER_RESULT'), None)
    if not effects or render_result is None:
        return
    with tempfile.TemporaryDirectory(prefix="zeb_camera_") as folder:
        rendered, processed = os.path.join(folder, "render.exr"), os.path.join(folder, "zeb.exr")
        try:
            with _float_exr_output(scene):
                render_result.save_render(rendered, scene=scene)
            module_scene = records.ModuleScene(scene)
            lines = module.call(lambda host: host.apply_file(
                rendered, processed, effects, scene=module_scene.scene))
        except Exception as error:  # reported; the Render Result stays as it is
            reports.report_failure(error)
            return
        reports.module_lines(lines)
        loaded = bpy.data.images.load(processed, check_existing=False)
        try:
            width, height = loaded.size
            pixels = numpy.empty(width * height * 4, dtype=numpy.float32)
            loaded.pixels.foreach_get(pixels)
        finally:
            bpy.data.images.remove(loaded)
    image = _result_image(width, height)
    image.pixels.foreach_set(pixels)
    image.update()
    _show(image)


@persistent
def _on_render_init(scene, *_):
    _job.update(rendered=0, written=0, frame_started=time.time_ns(), warned=set())


@persistent
def _on_render_pre(scene, *_):
    _job["rendered"] += 1
    _job["frame_started"] = time.time_ns()


@persistent
def _on_render_write(scene, *_):
    _job["written"] += 1
    process_written_frame(scene)


@persistent
def _on_render_complete(scene, *_):
    if _job["rendered"] and not _job["written"]:
        name = scene.name
        main_thread.call(lambda: _process_scene_result(name))


def _process_scene_result(name):
    scene = bpy.data.scenes.get(name)
    if scene is not None:
        process_render_result(scene)


_HANDLERS = (
    (bpy.app.handlers.render_init, _on_render_init),
    (bpy.app.handlers.render_pre, _on_render_pre),
    (bpy.app.handlers.render_write, _on_render_write),
    (bpy.app.handlers.render_complete, _on_render_complete),
)


def register():
    for handlers, handler in _HANDLERS:
        if handler not in handlers:
            handlers.append(handler)


def unregister():
    for handlers, handler in _HANDLERS:
        while handler in handlers:
            handlers.remove(handler)
