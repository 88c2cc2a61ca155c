# Host.apply on numpy arrays: the same bits as zeb-host apply on a float EXR, the scene's camera
# and the optics answered on it, out=, the module's refusals, and every bad argument named.

import numpy
import pytest

import zebcamera
from conftest import night_pixels, read_exr, record, same_bits, write_exr, zeb_host

EFFECT_CHAINS = [("bloom",), ("tonemap",), ("bloom", "tonemap"), ("tonemap", "bloom")]


@pytest.mark.parametrize("channels", [4, 3])
@pytest.mark.parametrize("effects", EFFECT_CHAINS)
def test_same_bits_as_zeb_host_apply(host, tmp_path, effects, channels):
    pixels = night_pixels(channels=channels)
    write_exr(tmp_path / "in.exr", pixels)
    zeb_host("-q", "apply", tmp_path / "in.exr", "-o", tmp_path / "out.exr",
             *[a for effect in effects for a in ("--effect", effect)])
    expected = read_exr(tmp_path / "out.exr")
    kept = pixels.copy()

    result = host.apply(pixels, effects)

    assert result.dtype == numpy.float32 and result.shape == pixels.shape
    assert same_bits(result, expected)
    assert same_bits(pixels, kept)  # the input is not touched
    assert host.messages[0].startswith("[begin] zeb %s" % effects[0])


def test_scene_camera_and_optics_as_zeb_host(host, tmp_path):
    # The optics are answered on camera 1, which renders while camera 0 stays the active one.
    pixels = night_pixels(seed=2)
    write_exr(tmp_path / "in.exr", pixels)
    zeb_host("scene", "new", tmp_path / "shot.json", "--cameras", "2")
    zeb_host("-q", "apply", tmp_path / "in.exr", "-o", tmp_path / "out.exr", "--scene",
             tmp_path / "shot.json", "--camera", "1", "--shape", "HEXAGON", "--f-value", "5.6",
             "--effect", "bloom")
    scene = zebcamera.Scene(2)

    result = host.apply(pixels, "bloom", scene, 1, shape="HEXAGON", f_value=5.6)

    assert same_bits(result, read_exr(tmp_path / "out.exr"))
    saved = zebcamera.Scene.load(tmp_path / "shot.json")
    assert [c.streams for c in scene.cameras] == [c.streams for c in saved.cameras]
    assert scene.cameras[1].optics == ("hexagon", pytest.approx(5.6))
    assert scene.active == 0


def test_stored_record_renders_and_differs_from_default(host):
    pixels = night_pixels(seed=3)
    scene = zebcamera.Scene(2, active=1)
    scene.cameras[1].streams = {zebcamera.CAMERA_STREAM_ID: record(2, 4.0)}
    by_record = host.apply(pixels, "bloom", scene)
    assert same_bits(by_record, host.apply(pixels, "bloom", scene, 1))
    assert not same_bits(by_record, host.apply(pixels, "bloom", scene, 0))
    assert same_bits(host.apply(pixels, "bloom", scene, 0), host.apply(pixels, "bloom"))


@pytest.mark.parametrize("channels", [4, 3])
@pytest.mark.parametrize("in_place", [False, True])
def test_out_receives_the_result(host, in_place, channels):
    pixels = night_pixels(seed=4, channels=channels)
    expected = host.apply(pixels)
    out = pixels if in_place else numpy.full_like(pixels, 7.0)
    assert host.apply(pixels, out=out) is out
    assert same_bits(out, expected)


@pytest.mark.parametrize("stored, line", [
    (record(5, 8.0), "[error] Invalid aperture shape."),
    (record(1, 0.0), "[error] Invalid F-value."),
    (record(-1, -2.0), "[error] Invalid aperture shape."),
])
def test_invalid_record_raises_effect_error_and_changes_nothing(host, stored, line):
    pixels = night_pixels(seed=5)
    scene = zebcamera.Scene(1)
    scene.cameras[0].streams = {zebcamera.CAMERA_STREAM_ID: stored}
    out = numpy.full_like(pixels, 3.0)
    heard = []

    with pytest.raises(zebcamera.EffectError) as raised:
        host.apply(pixels, ("tonemap", "bloom"), scene, out=out, on_message=heard.append)

    error = raised.value
    assert isinstance(error, RuntimeError)
    assert error.line == line
    assert error.lines == heard == host.messages
    assert error.lines[-2:] == ["[begin] zeb bloom 1.0.0", line]
    assert error.lines[0] == "[begin] zeb tonemap 1.0.0"  # the tonemap ran before
    assert line in str(error) and "bloom" in str(error)
    assert (out == 3.0).all()
    assert scene.cameras[0].streams == {zebcamera.CAMERA_STREAM_ID: stored}


def test_optics_answered_with_zero_are_refused_by_the_bloom(host):
    scene = zebcamera.Scene(1)
    with pytest.raises(zebcamera.EffectError, match=r"Invalid F-value\."):
        host.apply(night_pixels(), "bloom", scene, f_value=0)
    assert scene.cameras[0].streams == {}  # a refused render stores nothing


def test_on_message_hears_each_line_as_shown(host):
    heard = []
    host.apply(night_pixels(), on_message=lambda line: heard.append((line, len(heard))))
    assert [line for line, _ in heard] == host.messages
    assert heard[0][0] == "[begin] zeb bloom 1.0.0" and heard[-1][0] == "[end] zeb tonemap"


def test_a_callback_that_raises_is_raised_after_the_call(host):
    def on_message(line):
        raise KeyError(line)

    with pytest.raises(KeyError, match="begin"):
        host.apply(night_pixels(), on_message=on_message)
    assert host.messages[-1] == "[end] zeb tonemap"  # the module was not cut short


def _pixels(shape=(8, 12, 4), dtype=numpy.float32):
    return numpy.zeros(shape, dtype)


BAD_ARGUMENTS = [
    ({"pixels": _pixels(dtype=numpy.float64)}, TypeError, "pixels: float32 pixels are needed, not float64"),
    ({"pixels": _pixels(dtype=">f4")}, TypeError, "pixels: float32"),
    ({"pixels": _pixels().tolist()}, TypeError, "pixels: a numpy array"),
    ({"pixels": _pixels((12, 8, 4)).transpose(1, 0, 2)}, ValueError, "pixels: the array is not C-contiguous"),
    ({"pixels": _pixels((8, 24, 4))[:, ::2]}, ValueError, "pixels: the array is not C-contiguous"),
    ({"pixels": _pixels((8, 12, 2))}, ValueError, r"pixels: the shape \(8, 12, 2\)"),
    ({"pixels": _pixels((8, 12, 5))}, ValueError, r"pixels: the shape \(8, 12, 5\)"),
    ({"pixels": _pixels((8, 12))}, ValueError, r"pixels: the shape \(8, 12\)"),
    ({"pixels": _pixels((0, 12, 4))}, ValueError, r"pixels: the shape \(0, 12, 4\)"),
    ({"effects": ("bloom", "blur")}, ValueError, 'effects: unknown effect "blur"'),
    ({"effects": ()}, ValueError, "effects: no effect"),
    ({"effects": 3}, TypeError, "effects: "),
    ({"camera": 1}, ValueError, r"camera: no camera 1 \(the scene has 1 camera\)"),
    ({"camera": -1}, ValueError, "camera: no camera -1"),
    ({"camera": 0.0}, TypeError, "camera: a whole number"),
    ({"scene": "shot.json"}, TypeError, "scene: a zebcamera.Scene"),
    ({"shape": "octagon"}, ValueError, 'shape: unknown aperture shape "octagon"'),
    ({"shape": 3}, ValueError, "shape: 3 is no aperture shape"),
    ({"f_value": float("nan")}, ValueError, "f_value: nan is not a finite number"),
    ({"f_value": "5.6"}, TypeError, "f_value: a number"),
    ({"out": _pixels((8, 12, 3))}, ValueError, r"out: the shape \(8, 12, 3\)"),
    ({"out": _pixels(dtype=numpy.float16)}, TypeError, "out: float32"),
]


@pytest.mark.parametrize("arguments, kind, message", BAD_ARGUMENTS)
def test_bad_arguments_are_named(host, arguments, kind, message):
    call = {"pixels": _pixels()}
    call.update(arguments)
    before = host.messages
    with pytest.raises(kind, match=message):
        host.apply(**call)
    assert host.messages == before  # refused before the module was called


def test_read_only_out_is_refused(host):
    out = _pixels()
    out.flags.writeable = False
    with pytest.raises(ValueError, match="out: the array is read-only"):
        host.apply(_pixels(), out=out)


def test_read_only_pixels_are_taken(host):
    pixels = night_pixels()
    expected = host.apply(pixels)
    pixels.flags.writeable = False
    assert same_bits(host.apply(pixels), expected)
