# The package as users get it: installed with cmake --install and imported from the prefix's
# Python path, finding the module there; and README's example, run as written.

import os
import re
import subprocess
import sys

import numpy

from conftest import night_pixels, read_exr, write_exr

BUILD = os.environ.get("ZEB_BUILD_DIR")
SOURCE = os.environ.get("ZEB_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def python_alone(code, cwd, path):
    """code run by this Python with only path added to its module path."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(path)
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True,
                          text=True)


def test_installed_package_finds_the_installed_module(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    package = prefix / "lib" / ("python%d.%d" % sys.version_info[:2]) / "dist-packages"
    assert sorted(os.listdir(package / "zebcamera"))[:2] == ["__init__.py", "_errors.py"]
    found = python_alone("import zebcamera; h = zebcamera.Host(lang='en'); print(h.module_path); "
                         "print(zebcamera.__file__); print(h.info()['interfaces'][2]['name'])",
                         tmp_path, package)
    assert found.returncode == 0, found.stderr
    module, init, bloom = found.stdout.splitlines()
    assert module == str(prefix / "lib" / "zeb-camera" / "zeb_camera.x64.so")
    assert init.startswith(str(package))
    assert bloom == "Light bloom effector(zeb bloom)"


def test_readme_example_runs_as_written(tmp_path):
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
        section = readme.read().split("## Python", 1)[1]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    assert len(example.strip().splitlines()) <= 12
    pixels = night_pixels(60, 80)
    write_exr(tmp_path / "render.exr", pixels)
    ran = python_alone(example, tmp_path, os.path.join(BUILD, "python"))
    assert ran.returncode == 0, ran.stderr
    bloomed = read_exr(tmp_path / "bloomed.exr")
    assert bloomed.shape == pixels.shape and not numpy.array_equal(bloomed, pixels)
