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

}  // namespace zeb::host
