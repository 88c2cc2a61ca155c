# Host.apply_file: zeb-host apply for one file, through the same code: the same output bytes for
# a layered multi-part EXR, the scene in memory or in a file, and the refusals as Python errors
# naming the file, with every file left as it was.

import json
import os

import numpy
import OpenImageIO as oiio
import pytest

import zebcamera
from conftest import night_pixels, record, write_exr, zeb_host

ID = zebcamera.CAMERA_STREAM_ID


def write_layered_exr(path):
    """Two parts: "beauty" with a view layer's Combined pass (RGBA), depth and normals in half and
    float, and "crypto" with channels of its own."""
    beauty = oiio.ImageSpec(40, 24, 7, "float")
    beauty.channelnames = ("ViewLayer.Combined.R", "ViewLayer.Combined.G", "ViewLayer.Combined.B",
                           "ViewLayer.Combined.A", "ViewLayer.Depth.Z", "ViewLayer.Normal.X",
                           "ViewLayer.Normal.Y")
    beauty.channelformats = (oiio.FLOAT,) * 5 + (oiio.HALF,) * 2
    beauty.attribute("name", "beauty")
    beauty.attribute("compression", "piz")
    other = oiio.ImageSpec(40, 24, 2, "half")
    other.channelnames = ("id.R", "id.G")
    other.attribute("name", "crypto")
    rng = numpy.random.default_rng(7)
    pixels = numpy.concatenate([night_pixels(24, 40), rng.random((24, 40, 3), dtype=numpy.float32)],
                               axis=2)
    output = oiio.ImageOutput.create(str(path))
    assert output.open(str(path), [beauty, other]), output.geterror()
    assert output.write_image(pixels)
    assert output.open(str(path), other, "AppendSubimage")
    assert output.write_image(rng.random((24, 40, 2), dtype=numpy.float32).astype(numpy.float16))
    output.close()


def parts(path):
    """Every part's channel names, types and pixels (as float: half and float exactly)."""
    image = oiio.ImageInput.open(str(path))
    found = []
    for index in range(2):
        assert image.seek_subimage(index, 0)
        header = image.spec()
        found.append((header.channelnames,
                      [str(t) for t in header.channelformats] or [str(header.format)],
                      [image.read_image(index, 0, c, c + 1, "float")
                       for c in range(header.nchannels)]))
    image.close()
    return found


def test_layered_multi_part_exr_as_zeb_host(host, tmp_path):
    source = tmp_path / "render.exr"
    write_layered_exr(source)
    zeb_host("-q", "apply", source, "-o", tmp_path / "by_zeb_host.exr", "--layer",
             "ViewLayer.Combined", "--part", "beauty", "--shape", "hexagon", "--f-value", "8")
    notes = []

    lines = host.apply_file(source, tmp_path / "by_python.exr", layer="ViewLayer.Combined",
                            part="beauty", shape="hexagon", f_value=8, on_note=notes.append)

    assert (tmp_path / "by_python.exr").read_bytes() == (tmp_path / "by_zeb_host.exr").read_bytes()
    written, given = parts(tmp_path / "by_python.exr"), parts(source)
    assert [p[:2] for p in written] == [p[:2] for p in given]
    for channel in range(4, 7):  # depth and normals back bit for bit
        assert numpy.array_equal(written[0][2][channel], given[0][2][channel])
    assert numpy.array_equal(numpy.array(written[1][2]), numpy.array(given[1][2]))
    assert not numpy.array_equal(written[0][2][0], given[0][2][0])
    assert lines == host.messages and lines[0] == "[begin] zeb camera attribute 1.0.0"
    assert "%s: part 0 \"beauty\", layer ViewLayer.Combined" % source in notes
    assert notes[-1] == "wrote %s" % (tmp_path / "by_python.exr")


def test_scene_in_memory_takes_the_record(host, tmp_path):
    write_exr(tmp_path / "in.exr", night_pixels())
    scene = zebcamera.Scene(["left", "right"])
    host.apply_file(tmp_path / "in.exr", tmp_path / "out.exr", "bloom", scene=scene, camera=1,
                    f_value=2.8)
    assert scene.cameras[1].optics == ("circle", pytest.approx(2.8))
    assert scene.cameras[0].streams == {}
    zeb_host("scene", "new", tmp_path / "shot.json", "--cameras", "2")
    zeb_host("-q", "apply", tmp_path / "in.exr", "-o", tmp_path / "expected.exr", "--effect",
             "bloom", "--scene", tmp_path / "shot.json", "--camera", "1", "--f-value", "2.8")
    assert (tmp_path / "out.exr").read_bytes() == (tmp_path / "expected.exr").read_bytes()


def test_scene_file_is_saved_with_the_output(host, tmp_path):
    write_exr(tmp_path / "in.exr", night_pixels())
    zeb_host("scene", "new", tmp_path / "shot.json", "--cameras", "2")
    host.apply_file(tmp_path / "in.exr", tmp_path / "out.exr", scene=tmp_path / "shot.json",
                    shape="heptagon")
    assert zebcamera.Scene.load(tmp_path / "shot.json").cameras[0].optics == ("heptagon", 16.0)
    assert sorted(os.listdir(tmp_path)) == ["in.exr", "out.exr", "shot.json"]


def test_effect_error_writes_nothing(host, tmp_path):
    write_exr(tmp_path / "in.exr", night_pixels())
    scene = zebcamera.Scene(1)
    scene.cameras[0].streams = {ID: record(1, -2.0)}
    with pytest.raises(zebcamera.EffectError) as raised:
        host.apply_file(tmp_path / "in.exr", tmp_path / "out.exr", scene=scene)
    assert raised.value.line == "[error] Invalid F-value."
    assert str(raised.value) == ("%s: not written: the bloom effector reported an error: "
                                 "[error] Invalid F-value. (the camera's F-value -2 is not above "
                                 "0)" % (tmp_path / "out.exr"))
    assert os.listdir(tmp_path) == ["in.exr"]


def test_file_refusals_are_os_errors_naming_the_file(host, tmp_path):
    write_exr(tmp_path / "in.exr", night_pixels())
    (tmp_path / "folder.exr").mkdir()
    missing = tmp_path / "none.exr"
    cases = [
        (dict(input=missing, output=tmp_path / "out.exr"), FileNotFoundError, missing,
         "%s: no such file" % missing),
        (dict(input=tmp_path / "folder.exr", output=tmp_path / "out.exr"), IsADirectoryError,
         tmp_path / "folder.exr", "is a folder, not an image"),
        (dict(input=tmp_path / "in.exr", output=tmp_path / "no" / "out.exr"), FileNotFoundError,
         tmp_path / "no" / "out.exr", "the folder %s does not exist" % (tmp_path / "no")),
        (dict(input=tmp_path / "in.exr", output=tmp_path / "folder.exr"), IsADirectoryError,
         tmp_path / "folder.exr", "is a folder"),
        (dict(input=tmp_path / "in.exr", output=tmp_path / "in.exr"), FileExistsError,
         tmp_path / "in.exr", "is the input file too; give --overwrite to replace it"),
        (dict(input=tmp_path / "in.exr", output=tmp_path / "out.exr", scene=missing),
         FileNotFoundError, missing, "no such file"),
    ]
    before = (tmp_path / "in.exr").read_bytes()
    for arguments, kind, filename, message in cases:
        with pytest.raises(kind) as raised:
            host.apply_file(**arguments)
        error = raised.value
        assert isinstance(error, zebcamera.FileError) and error.filename == str(filename)
        assert message in str(error) and str(error).startswith(str(filename))
        assert zeb_host("apply", arguments["input"], "-o", arguments["output"],
                        *(["--scene", arguments["scene"]] if "scene" in arguments else []),
                        check=False).stderr == "zeb-host: %s\n" % error
    assert sorted(os.listdir(tmp_path)) == ["folder.exr", "in.exr"]
    assert (tmp_path / "in.exr").read_bytes() == before


def test_overwrite_replaces_the_input(host, tmp_path):
    path = tmp_path / "frame.exr"
    write_exr(path, night_pixels())
    host.apply_file(path, path, "tonemap", overwrite=True)
    assert os.listdir(tmp_path) == ["frame.exr"]


@pytest.mark.parametrize("arguments, kind, message", [
    (dict(data_type="int7"), ValueError, 'data_type: unknown data type "int7"'),
    (dict(compression="lzma"), ValueError, 'unknown compression "lzma" for the openexr format'),
    (dict(output="out.xyz"), ValueError, "cannot write images of this kind"),
    (dict(part=-1), ValueError, "part: -1 is no part"),
    (dict(max_memory=0), ValueError, "max_memory: 0 is no size"),
    (dict(layer=1), TypeError, "layer: str is needed"),
    (dict(effects="sharpen"), ValueError, 'effects: unknown effect "sharpen"'),
    (dict(input=None), TypeError, "input: a file name"),
    (dict(scene=zebcamera.Scene(1), camera=1), ValueError, "camera: no camera 1"),
    (dict(layer="Nothing"), RuntimeError, 'no layer "Nothing" with R, G and B'),
    (dict(part="other"), RuntimeError, 'no part named "other"'),
])
def test_option_refusals(host, tmp_path, arguments, kind, message):
    write_exr(tmp_path / "in.exr", night_pixels())
    call = dict(input=tmp_path / "in.exr", output=tmp_path / "out.exr")
    call.update(arguments)
    if isinstance(call["output"], str):
        call["output"] = tmp_path / call["output"]
    with pytest.raises(kind, match=message):
        host.apply_file(**call)
    assert os.listdir(tmp_path) == ["in.exr"]


def test_camera_missing_from_a_scene_file(host, tmp_path):
    write_exr(tmp_path / "in.exr", night_pixels())
    (tmp_path / "shot.json").write_text(json.dumps(
        {"format": "zeb-host scene", "version": 1, "active_camera": 0, "cameras": [{}]}))
    with pytest.raises(ValueError, match=r"shot.json: no camera 3 \(the scene has 1 camera\)"):
        host.apply_file(tmp_path / "in.exr", tmp_path / "out.exr", scene=tmp_path / "shot.json",
                        camera=3)
