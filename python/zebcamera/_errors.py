"""The exceptions zebcamera raises besides Python's own."""

import os


class EffectError(RuntimeError):
    """An effect pass that the module stopped with an "[error] " line.

    Raised by Host.apply and Host.apply_file when the module refuses to work on the image, as it
    does for a camera record it cannot use (an aperture shape outside 0..2, an F-value of 0 or
    less). Nothing was changed: no file written, no scene changed, out= left as it was.

    line:  the module's "[error] " line, as it sent it ("[error] Invalid F-value.")
    lines: every line the module showed during the call, the "[error] " line last
    str(e): the refusal as zeb-host words it
    """

    def __init__(self, message, line, lines):
        super().__init__(message)
        self.line = line
        self.lines = list(lines)


class FileError(OSError):
    """A file that zebcamera could not read, write, replace or lock.

    Every FileError is also the OSError subclass that its errno names (FileNotFoundError,
    PermissionError, IsADirectoryError, FileExistsError, TimeoutError for a scene locked by
    another edit, ...), or a plain OSError when none fits, so that

        except FileNotFoundError:

    catches a missing input. errno, strerror and filename are set as Python sets them (filename
    is the file in question: the lock file for a lock); str(e) is the refusal as zeb-host words
    it, "render.exr: no such file".
    """

    def __str__(self):
        return self.message


_classes = {}  # the OSError subclass an errno value raises -> its FileError


def _file_error_class(number):
    base = type(OSError(number, "")) if number else OSError
    if base is OSError:
        return FileError
    found = _classes.get(base)
    if found is None:
        found = _classes[base] = type(
            base.__name__, (FileError, base),
            {"__module__": "zebcamera", "__doc__": "A FileError that is a %s." % base.__name__})
    return found


def file_error(number, reason, filename, message):
    """The FileError for errno value number (0: none), with the system's reason, the file's name
    (bytes as the file system gives them) and zeb-host's message."""
    error = _file_error_class(number)(number or None, reason, os.fsdecode(filename))
    error.message = message
    return error
