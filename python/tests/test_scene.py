# zebcamera.Scene and Camera: building scenes, streams and the record read as the module reads it,
# and the scene files of zeb-host read and written with its lock and its errors.

import json
import os
import subprocess
import sys

import pytest

import zebcamera
from conftest import record, zeb_host

ID = zebcamera.CAMERA_STREAM_ID


def test_constants():
    assert ID == 0x9F55EACD
    assert zebcamera.SHAPES == ("circle", "hexagon", "heptagon")
    assert zebcamera.DEFAULT_OPTICS == ("circle", 16.0)


@pytest.mark.parametrize("cameras, active, names", [
    (1, 0, ["camera 1"]),
    (3, 2, ["camera 1", "camera 2", "camera 3"]),
    (["Camera", "Camera.001"], 1, ["Camera", "Camera.001"]),
    ([], 0, []),
    (0, 0, []),
])
def test_scene_cameras_and_active(cameras, active, names):
    scene = zebcamera.Scene(cameras=cameras, active=active)
    assert [c.name for c in scene.cameras] == names
    assert [c.index for c in scene.cameras] == list(range(len(names)))
    assert scene.active == active and len(scene) == len(names)
    assert all(c.streams == {} and c.optics is None for c in scene.cameras)


@pytest.mark.parametrize("cameras, active, kind, message", [
    (2, 2, ValueError, r"active: no camera 2 \(the scene has 2 cameras\)"),
    (2, -1, ValueError, "active: no camera -1"),
    ([], 1, ValueError, r"active: no camera 1 \(the scene has 0 cameras\)"),
    (-1, 0, ValueError, "cameras: -1 is not a count"),
    ("camera 1", 0, TypeError, "cameras: "),
    ([1, 2], 0, TypeError, "cameras: the names"),
    (1, "0", TypeError, "active: a whole number"),
])
def test_scene_refusals(cameras, active, kind, message):
    with pytest.raises(kind, match=message):
        zebcamera.Scene(cameras=cameras, active=active)


def test_cameras_are_views_of_their_scene():
    scene = zebcamera.Scene(2)
    camera = scene.cameras[1]
    camera.name = "left"
    camera.streams = {ID: record(1, 8.0), 0x10: b"\x00\x01"}
    added = scene.add_camera("right")
    assert [c.name for c in scene.cameras] == ["camera 1", "left", "right"]
    assert scene.cameras[1].streams == {ID: record(1, 8.0), 0x10: b"\x00\x01"}
    assert added.index == 2 and scene.add_camera().name == "camera 4"
    scene.active = 3
    with pytest.raises(ValueError, match="active: no camera 4"):
        scene.active = 4
    assert scene.active == 3


def test_streams_are_copies_and_replaced_whole():
    camera = zebcamera.Scene(1).cameras[0]
    camera.streams = {ID: bytearray(record(0, 2.0)), 0xFFFFFFFF: memoryview(b"ab"), 0: b""}
    streams = camera.streams
    assert streams == {ID: record(0, 2.0), 0xFFFFFFFF: b"ab", 0: b""}
    streams.clear()
    assert len(camera.streams) == 3
    camera.streams = {7: b"x"}
    assert camera.streams == {7: b"x"}


@pytest.mark.parametrize("streams, kind, message", [
    ({-1: b""}, ValueError, "streams: the stream id -1"),
    ({1 << 32: b""}, ValueError, "streams: the stream id 4294967296"),
    ({"9F55EACD": b""}, TypeError, "streams: a whole number"),
    ({1: "text"}, TypeError, "streams: the stream 1 is not bytes"),
    ([(1, b"")], TypeError, "streams: a dict"),
])
def test_stream_refusals(streams, kind, message):
    camera = zebcamera.Scene(1).cameras[0]
    camera.streams = {5: b"kept"}
    with pytest.raises(kind, match=message):
        camera.streams = streams
    assert camera.streams == {5: b"kept"}


@pytest.mark.parametrize("stored, optics", [
    (record(1, 5.6), ("hexagon", 5.599999904632568)),
    (record(2, 22.0), ("heptagon", 22.0)),
    (record(5, 8.0), ("invalid shape 5", 8.0)),
    (record(-1, 0.0), ("invalid shape -1", 0.0)),
    (record(1, 5.6)[:4], ("hexagon", 16.0)),  # a value the bytes do not hold keeps its default
    (b"", ("circle", 16.0)),
])
def test_optics_read_as_the_module_reads_them(stored, optics):
    camera = zebcamera.Scene(1).cameras[0]
    camera.streams = {ID: stored}
    assert camera.optics == optics


def test_load_and_save_round_trip_with_zeb_host(tmp_path):
    path = tmp_path / "shot.json"
    zeb_host("scene", "new", path, "--cameras", "3", "--active", "2")
    zeb_host("-q", "camera-options", path, "--camera", "1", "--shape", "heptagon", "--f-value", "4")
    document = json.loads(path.read_text())
    document["pipeline"] = {"shot": 12}
    document["cameras"][0]["lens"] = "50mm"
    path.write_text(json.dumps(document))

    scene = zebcamera.Scene.load(path)
    assert scene.active == 2 and [c.name for c in scene.cameras] == ["camera 1", "camera 2", "camera 3"]
    assert scene.cameras[1].optics == ("heptagon", 4.0)
    scene.cameras[2].streams = {0x1234: b"\xff"}
    scene.save(str(tmp_path / "copy.json"))

    saved = json.loads((tmp_path / "copy.json").read_text())
    assert saved["pipeline"] == {"shot": 12} and saved["cameras"][0]["lens"] == "50mm"
    assert saved["cameras"][2]["streams"] == {"00001234": "ff"}
    shown = zeb_host("scene", "show", tmp_path / "copy.json").stdout
    assert "1  camera 2: heptagon, F-value 4" in shown
    assert sorted(os.listdir(tmp_path)) == ["copy.json", "shot.json"]  # no temporary, no lock


def test_load_refusals(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        zebcamera.Scene.load(tmp_path / "none.json")
    assert isinstance(missing.value, zebcamera.FileError)
    assert missing.value.filename == str(tmp_path / "none.json")
    assert missing.value.strerror == "No such file or directory"
    assert str(missing.value) == "%s: no such file" % (tmp_path / "none.json")
    with pytest.raises(IsADirectoryError, match="is a folder"):
        zebcamera.Scene.load(tmp_path)
    (tmp_path / "bad.json").write_text('{"format": "zeb-host scene", "version": 9}')
    with pytest.raises(ValueError, match="bad.json: "):
        zebcamera.Scene.load(tmp_path / "bad.json")
    with pytest.raises(TypeError, match="path: a file name"):
        zebcamera.Scene.load(3)


def test_save_keeps_the_old_file_when_it_cannot_replace_it(tmp_path):
    path = tmp_path / "shot.json"
    zeb_host("scene", "new", path)
    before = path.read_bytes()
    with pytest.raises(FileNotFoundError) as raised:
        zebcamera.Scene(2).save(tmp_path / "missing" / "shot.json")
    assert "does not exist" in str(raised.value)
    (tmp_path / "folder.json").mkdir()
    with pytest.raises(IsADirectoryError):
        zebcamera.Scene(2).save(tmp_path / "folder.json")
    assert path.read_bytes() == before


def test_save_honours_a_lock_left_by_a_dead_process(tmp_path):
    path = tmp_path / "shot.json"
    zeb_host("scene", "new", path)
    dead = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"],
                          capture_output=True, text=True, check=True).stdout.strip()
    (tmp_path / "shot.json.lock").write_text("%s %s\n" % (dead, os.uname().nodename))
    before = path.read_bytes()
    with pytest.raises(FileExistsError) as raised:
        zebcamera.Scene(3).save(path)
    assert raised.value.filename == str(tmp_path / "shot.json.lock")
    assert "no longer runs; delete the lock file" in str(raised.value)
    assert path.read_bytes() == before


def test_save_waits_for_a_live_lock_and_says_so(tmp_path):
    path = tmp_path / "shot.json"
    zeb_host("scene", "new", path)
    (tmp_path / "shot.json.lock").write_text("%d %s\n" % (os.getpid(), os.uname().nodename))
    notes = []
    with pytest.raises(TimeoutError) as raised:
        zebcamera.Scene(3).save(path, on_note=notes.append)
    assert "is being changed by" in str(raised.value)
    assert notes and notes[0].startswith("waiting for %s" % (tmp_path / "shot.json.lock"))
