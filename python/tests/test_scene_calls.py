# The module's dialog read without a change and answered, and its delete command, against
# zeb-host camera-options and delete-attributes on the same scene.

import pytest

import zebcamera
from conftest import host_for, record, zeb_host

ID = zebcamera.CAMERA_STREAM_ID
BANNERS = ["[begin] zeb camera attribute 1.0.0", "[end] zeb camera attribute"]


@pytest.mark.parametrize("lang, title, captions, choices, f_label", [
    ("en", "zeb camera options", ["Aperture shape ", "F-value "],
     ["Circle", "Hexagon", "Heptagon"], "F-value "),
    ("ja", "zeb camera設定", ["絞り形状 ", "F値 "], ["円形", "六角形", "七角形"], "F値 "),
])
def test_dialog_read_as_the_module_builds_it(lang, title, captions, choices, f_label):
    scene = zebcamera.Scene(2)
    dialog = host_for(lang).camera_dialog(scene, 1)
    assert dialog.title == title
    assert [item.kind for item in dialog.items] == [2, 8]
    assert [item.caption for item in dialog.items] == captions
    assert dialog.items[0].choices == choices and dialog.items[1].choices == []
    assert dialog.items[1].label == f_label
    assert dialog.items[0].label == captions[0] + "/" + "/".join(choices)
    assert (dialog.items[0].value, dialog.items[1].value) == (0, 16.0)
    assert isinstance(dialog.items[0].value, int) and isinstance(dialog.items[1].value, float)
    assert dialog.lines == BANNERS
    assert [c.streams for c in scene.cameras] == [{}, {}]


def test_dialog_opens_with_the_active_cameras_values(host):
    scene = zebcamera.Scene(2, active=0)
    scene.cameras[0].streams = {ID: record(2, 4.0)}
    dialog = host.camera_dialog(scene, 1)
    assert (dialog.items[0].value, dialog.items[1].value) == (2, 4.0)
    assert scene.cameras[1].streams == {}


# (scene new options, camera-options options, the same answers for camera_options)
ANSWERS = [
    ([], ["--shape", "hexagon", "--f-value", "5.6"], dict(camera=None, shape="hexagon", f_value=5.6)),
    (["--cameras", "2"], ["--camera", "1", "--f-value", "2.8"], dict(camera=1, f_value=2.8)),
    (["--cameras", "3", "--active", "2"], ["--camera", "0", "--shape", "HEPTAGON"],
     dict(camera=0, shape=2)),
    (["--cameras", "2"], ["--camera", "1", "--f-value", "0"], dict(camera=1, f_value=0)),
    (["--cameras", "2"], ["--camera", "1"], dict(camera=1)),
]


@pytest.mark.parametrize("new, options, answers", ANSWERS)
def test_dialog_read_then_answered_writes_what_zeb_host_writes(host, tmp_path, new, options,
                                                               answers):
    path = tmp_path / "shot.json"
    zeb_host("scene", "new", path, *new)
    # A record on the active camera, which the dialog opens with; an item not answered keeps the
    # edited camera's own value all the same.
    zeb_host("-q", "camera-options", path, "--shape", "heptagon", "--f-value", "11")
    scene = zebcamera.Scene.load(path)
    heard = []

    dialog = host.camera_dialog(scene, answers.get("camera"))
    assert (dialog.items[0].value, dialog.items[1].value) == (2, 11.0)
    lines = host.camera_options(scene, on_message=heard.append, **answers)
    printed = zeb_host("camera-options", path, *options).stdout.splitlines()

    assert [c.streams for c in scene.cameras] == [c.streams for c in zebcamera.Scene.load(path).cameras]
    assert lines == heard == printed == host.messages
    assert lines[0] == BANNERS[0] and lines[-2:] == ["Attributes has been written.", BANNERS[1]]


def test_cancelled_dialog_changes_nothing(host, tmp_path):
    path = tmp_path / "shot.json"
    zeb_host("scene", "new", path, "--cameras", "2")
    scene = zebcamera.Scene.load(path)
    scene.cameras[1].streams = {ID: record(1, 8.0)}
    assert host.camera_options(scene, 1, cancel=True) == BANNERS
    assert scene.cameras[1].streams == {ID: record(1, 8.0)}
    with pytest.raises(ValueError, match="cancel: a cancelled dialog takes no shape"):
        host.camera_options(scene, 1, "circle", cancel=True)


@pytest.mark.parametrize("call, kind, message", [
    (lambda host, scene: host.camera_options(scene, 2), ValueError, "camera: no camera 2"),
    (lambda host, scene: host.camera_options(scene, 0, "square"), ValueError, "shape: unknown"),
    (lambda host, scene: host.camera_options(scene, 0, f_value=float("inf")), ValueError, "f_value"),
    (lambda host, scene: host.camera_dialog(scene, "0"), TypeError, "camera: a whole number"),
    (lambda host, scene: host.camera_options(zebcamera.Scene([]), None), ValueError,
     r"camera: no camera 0 \(the scene has 0 cameras\)"),
])
def test_dialog_refusals(host, call, kind, message):
    scene = zebcamera.Scene(2)
    with pytest.raises(kind, match=message):
        call(host, scene)
    assert [c.streams for c in scene.cameras] == [{}, {}]


def test_delete_command_as_zeb_host(host, tmp_path):
    path = tmp_path / "shot.json"
    zeb_host("scene", "new", path, "--cameras", "3")
    for camera in ("0", "2"):
        zeb_host("-q", "camera-options", path, "--camera", camera, "--shape", "hexagon")
    scene = zebcamera.Scene.load(path)
    scene.cameras[2].streams = {**scene.cameras[2].streams, 0x1234: b"other"}
    heard = []

    lines = host.delete_attributes(scene, on_message=heard.append)
    printed = zeb_host("delete-attributes", path).stdout.splitlines()

    assert [c.streams for c in scene.cameras] == [{}, {}, {0x1234: b"other"}]
    assert [c.optics for c in zebcamera.Scene.load(path).cameras] == [None, None, None]
    assert lines == heard == printed
    assert lines[0].startswith("[begin] zeb ") and lines[-1].startswith("[end] ")
