// The refusal of a file that a call of the system failed on, or that is not the kind of file the
// host needs: the text every refusal of a file has, "PATH: problem", and beside it the path and
// the errno value, so that a caller in another language can tell a missing file from one it may
// not read (the zebcamera package raises FileNotFoundError, PermissionError, ... from them).
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace zeb::host {

class FileError : public std::runtime_error {
 public:
  // error: the errno value of the call that failed, or the one that says best what is wrong
  // (EISDIR for a folder where a file belongs), 0 when none does. reason: the system's reason in
  // short; empty: strerror(error), or problem when error is 0.
  FileError(const std::string& path, int error, const std::string& problem,
            const std::string& reason = std::string())
      : std::runtime_error(path + ": " + problem),
        path_(path),
        error_(error),
        reason_(!reason.empty() ? reason
                : error != 0    ? std::strerror(error)
                                : problem) {}

  const std::string& path() const { return path_; }
  int error() const { return error_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  int error_;
  std::string reason_;
};

}  // namespace zeb::host
