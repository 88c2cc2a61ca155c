// stdout: the module's message window, and what info, scene show, psf and --version exist to
// print. A write to it that fails (a full disk, a quota, a closed stdout) must fail the command,
// and say why. The stream's error flag outlives the failure but not its reason (errno is long
// overwritten by the time the command ends), so every deliberate flush keeps the reason of the
// first failure here.
#pragma once

namespace zeb::host {

// Flushes stdout; when it fails (or failed before), keeps the system's reason of the first
// failure.
void flush_stdout();

// Flushes stdout; the system's reason (an errno value) of its first failed write, -1 when it
// failed for a reason not known, 0 when everything written so far has arrived.
int stdout_failure();

// A reader of stdout that goes away (stdout piped into head) makes the next write fail with
// EPIPE, and by default the system ends the process at that write by SIGPIPE, whatever it is in
// the middle of. Called at start, this ignores the signal instead, so that the run ends where it
// can (a sequence after the frame under way, with its summary line), and end_by_broken_pipe()
// then ends the process by SIGPIPE all the same, as the other tools of a pipeline end. A SIGPIPE
// ignored at start stays ignored, and EPIPE is a failure of stdout like any other.
void defer_broken_pipe();

// True once a write to stdout failed because its reader went away.
bool stdout_reader_gone();

// Ends the process by SIGPIPE when its reader went away and the signal was deferred; returns
// otherwise. Called once every file is in place and every message told.
void end_by_broken_pipe();

}  // namespace zeb::host
