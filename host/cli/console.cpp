#include "host/cli/console.hpp"

#include <unistd.h>

namespace zeb::host {

Console::Console(bool quiet, std::FILE* err)
    : quiet_(quiet), err_(err), progress_(!quiet && ::isatty(::fileno(err)) == 1, err) {}

void Console::note(const std::string& text) {
  if (quiet_) return;
  progress_.interrupt();
  std::fprintf(err_, "zeb-host: %s\n", text.c_str());
}

}  // namespace zeb::host
