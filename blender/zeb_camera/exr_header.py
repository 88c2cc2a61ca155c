# The channel names of an OpenEXR file, read from its header: enough to tell which layer of a
# multilayer EXR that Blender wrote holds the rendering, without an image library.
#
# An OpenEXR header: the magic number 76 2f 31 01, a 4-byte version with flags, then attributes
# (name NUL, type NUL, 4-byte little-endian size, value) up to an empty name. The attribute
# "channels" of type "chlist" holds, for each channel, its name NUL and 16 bytes (pixel type,
# linear flag, 3 reserved, x and y sampling), and ends with a NUL. A multi-part file has one
# such header per part; the first part's is read.

import struct

MAGIC = b"\x76\x2f\x31\x01"
_HEADER_LIMIT = 16 << 20  # bytes read at most before the header is taken as damaged


class NotExr(ValueError):
    pass


def _read_text(data, at):
    end = data.find(b"\0", at)
    if end < 0:
        raise NotExr("the header is cut short")
    return data[at:end].decode("latin-1"), end + 1


def _channels(value):
    names, at = [], 0
    while at < len(value) and value[at] != 0:
        name, at = _read_text(value, at)
        names.append(name)
        at += 16
    return names


def channel_names(path):
    """The channel names of the (first part of the) OpenEXR file at path, in file order.
    Raises NotExr for a file that is not one, OSError when it cannot be read."""
    with open(path, "rb") as f:
        data = f.read(_HEADER_LIMIT)
    if data[:4] != MAGIC or len(data) < 8:
        raise NotExr("%s: not an OpenEXR file" % path)
    at = 8
    while True:
        name, at = _read_text(data, at)
        if not name:
            raise NotExr("%s: the header has no channel list" % path)
        kind, at = _read_text(data, at)
        if at + 4 > len(data):
            raise NotExr("%s: the header is cut short" % path)
        (size,) = struct.unpack_from("<i", data, at)
        at += 4
        if size < 0 or at + size > len(data):
            raise NotExr("%s: the header is damaged" % path)
        if name == "channels" and kind == "chlist":
            return _channels(data[at:at + size])
        at += size
