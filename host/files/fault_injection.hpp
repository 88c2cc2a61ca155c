// A seam for tests: the file layer's own system calls on the user's files (writing a temporary,
// making it durable, renaming it into place, keeping the old file aside) ask this hook first, so
// that a full disk or a file system that refuses a rename can be shown without root, a small mount
// or luck. The program never sets it; with no hook every call runs as usual.
#pragma once

#include <functional>
#include <string>

namespace zeb::host {

enum class FileStep { create, write, sync, rename, link };

// Answers the errno with which the step on path is to fail, or 0 to let it run. path is the
// temporary for create, write and sync, the destination for rename and for link (the hard link
// that keeps an old file reachable while it is replaced, see commit_together).
using FaultHook = std::function<int(FileStep step, const std::string& path)>;

// Installs hook for every thread (an empty hook removes it). Not for use while files are written.
void set_fault_hook(FaultHook hook);

// What the file layer calls before each step: 0, or the errno the hook chose.
int injected_fault(FileStep step, const std::string& path);

}  // namespace zeb::host
