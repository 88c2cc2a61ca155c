# zebcamera.Host: the module found and loaded as zeb-host loads it, the language chosen as
# zeb-host chooses it, info() against zeb-host info, and the docstrings help() shows.

import os
import re
import subprocess
import sys

import pytest

import zebcamera
from conftest import ZEB_HOST, host_for, zeb_host

PACKAGE = os.path.dirname(zebcamera.__file__)


def run_python(code, **environment):
    """code run by this Python in a process of its own, with environment added; its stdout."""
    env = dict(os.environ, **environment)
    for name in ("LC_ALL", "LC_MESSAGES", "LANG"):
        if name not in environment:
            env.pop(name, None)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          check=True).stdout.strip()


def test_module_found_beside_the_package():
    host = host_for("en")
    assert host.module_path == os.path.join(PACKAGE, "zeb_camera.x64.so")
    assert os.path.isdir(os.path.join(PACKAGE, "resources"))


@pytest.mark.parametrize("environment, lang", [
    ({}, "en"),
    ({"LANG": "ja_JP.UTF-8"}, "ja"),
    ({"LANG": "ja_JP.UTF-8", "LC_MESSAGES": "C"}, "en"),
    ({"LANG": "C", "LC_ALL": "ja"}, "ja"),
    ({"LC_ALL": "", "LANG": "ja_JP"}, "ja"),
])
def test_language_from_the_environment(environment, lang):
    assert run_python("import zebcamera; print(zebcamera.Host().lang)", **environment) == lang


def test_language_given():
    assert zebcamera.Host(lang="JA").lang == "ja"
    with pytest.raises(ValueError, match='lang: "fr" is not en or ja'):
        zebcamera.Host(lang="fr")
    with pytest.raises(TypeError, match="lang: str is needed"):
        zebcamera.Host(lang=1)


def test_module_named(tmp_path, monkeypatch):
    module = os.path.join(PACKAGE, "zeb_camera.x64.so")
    assert zebcamera.Host(module=module).module_path == module
    os.symlink(module, tmp_path / "zeb_camera.x64.so")
    os.symlink(os.path.join(PACKAGE, "resources"), tmp_path / "resources")
    # A name without a slash is a file in the current folder, as with zeb-host --module.
    monkeypatch.chdir(tmp_path)
    host = zebcamera.Host(module="zeb_camera.x64.so")
    assert host.module_path == "./zeb_camera.x64.so"
    assert host.info()["interfaces"][0]["name"] == "zeb camera options"


def test_module_that_cannot_be_loaded(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        zebcamera.Host(module=tmp_path / "none.so")
    assert missing.value.filename == str(tmp_path / "none.so")
    assert str(missing.value).startswith(str(tmp_path / "none.so"))
    (tmp_path / "text.so").write_text("not a module")
    with pytest.raises(OSError) as broken:
        zebcamera.Host(module=tmp_path / "text.so")
    assert type(broken.value).__name__ == "FileError"
    assert broken.value.filename == str(tmp_path / "text.so")


def parse_info(text):
    """zeb-host info's interfaces and version block."""
    interfaces, block = [], {}
    for line in text.splitlines():
        found = re.match(r"  (attribute|effector|plugin) +(\d+)  (\S+)  (.*)$", line)
        if found:
            interfaces.append({"kind": found[1], "index": int(found[2]), "uuid": found[3],
                               "name": found[4]})
        elif line.startswith("  "):
            key, value = line[2:].split(": ", 1)
            block[key] = value
    return interfaces, block


@pytest.mark.parametrize("lang", ["en", "ja"])
def test_info_as_zeb_host_info(lang):
    host = host_for(lang)
    info = host.info()
    interfaces, block = parse_info(
        zeb_host("--module", host.module_path, "--lang", lang, "info").stdout)
    assert info["interfaces"] == interfaces
    assert [(i["kind"], i["index"]) for i in interfaces] == [
        ("attribute", 0), ("effector", 0), ("effector", 1), ("plugin", 0)]
    assert info["version_block"] == block
    assert info["version"] == {"major": 1, "minor": 0, "micro": 0, "build": 1,
                               "sdk_build": 463042, "host_build": 460000}
    assert info["resident"] is False and info["module"] == host.module_path
    assert host.messages == []


def test_every_public_name_is_documented():
    for name in zebcamera.__all__:
        item = getattr(zebcamera, name)
        if isinstance(item, type):
            assert item.__module__ == "zebcamera"
            assert item.__doc__ and item.__doc__.strip(), name
            for member, value in vars(item).items():
                if not member.startswith("_") and (callable(value) or isinstance(value, property)
                                                   or hasattr(value, "__get__")):
                    assert getattr(value, "__doc__", None), "%s.%s" % (name, member)
    assert zebcamera.Host.apply.__doc__.startswith("apply(pixels, effects=")
