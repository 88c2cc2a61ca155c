# What the package's tests share: zeb-host to compare with (ZEB_HOST), one Host per language for
# the whole run, float EXRs written and read with OpenImageIO, and small images.

import os
import subprocess

import numpy
import OpenImageIO as oiio
import pytest

import zebcamera

ZEB_HOST = os.environ.get("ZEB_HOST", "zeb-host")


def zeb_host(*args, check=True):
    """Runs zeb-host -q; its CompletedProcess (text)."""
    result = subprocess.run([ZEB_HOST, *map(str, args)], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError("zeb-host %s: status %d\n%s%s"
                             % (" ".join(map(str, args)), result.returncode, result.stdout,
                                result.stderr))
    return result


def write_exr(path, pixels):
    """pixels, float32 (h, w, c), as a float EXR of channels R, G, B (A)."""
    height, width, channels = pixels.shape
    output = oiio.ImageOutput.create(str(path))
    assert output.open(str(path), oiio.ImageSpec(width, height, channels, "float")), oiio.geterror()
    assert output.write_image(pixels)
    output.close()


def read_exr(path):
    """A float EXR's pixels, float32 (h, w, c)."""
    image = oiio.ImageInput.open(str(path))
    assert image, oiio.geterror()
    try:
        return image.read_image("float")
    finally:
        image.close()


def same_bits(a, b):
    return a.shape == b.shape and numpy.array_equal(a.view(numpy.uint32), b.view(numpy.uint32))


def night_pixels(height=54, width=96, channels=4, seed=1):
    """A dark image with a few lights far brighter than 1 and alpha between 0 and 1."""
    rng = numpy.random.default_rng(seed)
    pixels = rng.random((height, width, channels), dtype=numpy.float32) * numpy.float32(0.05)
    for y, x in rng.integers(0, (height, width), size=(6, 2)):
        pixels[y, x, :3] = rng.random(3, dtype=numpy.float32) * numpy.float32(400)
    if channels == 4:
        pixels[..., 3] = rng.random((height, width), dtype=numpy.float32)
    return pixels


_hosts = {}


@pytest.fixture
def host():
    """The English Host, made once for the run on the main thread."""
    return host_for("en")


def host_for(lang):
    if lang not in _hosts:
        _hosts[lang] = zebcamera.Host(lang=lang)
    return _hosts[lang]


def record(shape, f_value):
    """A camera record's bytes: int32 shape, float32 F-value, little-endian."""
    return numpy.array([shape], "<i4").tobytes() + numpy.array([f_value], "<f4").tobytes()
