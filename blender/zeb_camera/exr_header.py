# The channel names of an OpenEXR file, read from its header: enough to tell which layer of a
# multilayer EXR that Blender wrote holds the rendering, without an image library.
#
# An OpenEXR header: the magic number 76 2f 31 01, a 4-byte version with flags, then attributes
# (name NUL, type NUL, 4-byte little-endian size, value) up to an empty name. The attribute
# "channels" of type "chlist" holds, for each channel, its name NUL and 16 bytes (pixel type,
# linear flag, 3 reserved, x and y sampling), and ends with a NUL. A multi-part file has one
# such header per part; the first part's is read, 64 KiB at first and more only when the header
# goes on (up to 16 MiB), since the file is a whole frame.

import struct

MAGIC = b"\x76\x2f\x31\x01"
_FIRST_READ = 64 << 10  # bytes read first: Blender's headers take a few kilobytes
_HEADER_LIMIT = 16 << 20  # bytes read at most before the header is taken as damaged


class NotExr(ValueError):
    pass


class _CutShort(Exception):
    """The bytes read so far end inside the header."""


def _read_text(data, at):
    end = data.find(b"\0", at)
    if end < 0:
        raise _CutShort()
    return data[at:end].decode("latin-1"), end + 1


def _channels(value):
    names, at = [], 0
    while at < len(value) and value[at] != 0:
        name, at = _read_text(value, at)
        names.append(name)
        at += 16
    return names


def _parse(data, path):
    """The channel names in the header that data begins with; _CutShort when data ends first."""
    if len(data) < 8:
        raise _CutShort()
    if data[:4] != MAGIC:
        raise NotExr("%s: not an OpenEXR file" % path)
    at = 8
    while True:
        name, at = _read_text(data, at)
        if not name:
            raise NotExr("%s: the header has no channel list" % path)
        kind, at = _read_text(data, at)
        if at + 4 > len(data):
            raise _CutShort()
        (size,) = struct.unpack_from("<i", data, at)
        at += 4
        if size < 0:
            raise NotExr("%s: the header is damaged" % path)
        if at + size > len(data):
            raise _CutShort()
        if name == "channels" and kind == "chlist":
            try:
                return _channels(data[at:at + size])
            except _CutShort:
                raise NotExr("%s: the header is damaged" % path) from None
        at += size


def channel_names(path):
    """The channel names of the (first part of the) OpenEXR file at path, in file order.
    Raises NotExr for a file that is not one, OSError when it cannot be read."""
    with open(path, "rb") as f:
        data = f.read(_FIRST_READ)
        while True:
            try:
                return _parse(data, path)
            except _CutShort:
                more = f.read(len(data)) if len(data) < _HEADER_LIMIT else b""
                if not more:
                    if data[:4] != MAGIC:
                        raise NotExr("%s: not an OpenEXR file" % path) from None
                    raise NotExr("%s: the header is cut short" % path) from None
                data += more
