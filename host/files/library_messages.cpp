/*
 * Redirects file descriptor 2 into an anonymous memory file for as long as a LibraryMessages
 * object lives, then restores it and writes the captured bytes back through passed_on. A static
 * mutex, held by each object for its whole life, allows one redirection at a time. The string
 * helpers beside it put a destination's name in place of a temporary's in a library's message.
 */
#include "host/files/library_messages.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "host/files/temp_registry.hpp"

namespace zeb::host {
namespace {

// One mutex for the whole process, shared by every LibraryMessages.
std::mutex& diversion() {
  static std::mutex one_at_a_time;
  return one_at_a_time;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    // Retries a write interrupted by a signal; any other failure, or a write of zero bytes, gives
    // up and drops the rest.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

}  // namespace

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a to that contains from, as "a" to "aa", cannot
  // loop; an empty from replaces nothing.
  for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string named_as_destination(const std::string& message, const std::string& temporary,
                                 const std::string& destination) {
  namespace fs = std::filesystem;
  // The whole name first; a library that quotes the name in another spelling still ends it in
  // the temporary's own last component.
  return replace_all(replace_all(message, temporary, destination),
                     fs::path(temporary).filename().string(),
                     fs::path(destination).filename().string());
}

std::string passed_on(const std::string& text) {
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("libpng error: ", 0) == 0) continue;
    // Each kept line ends in a newline, so a last line without one gains one.
    kept += line + "\n";
  }
  return kept;
}

// hold_ locks the mutex here and unlocks it only in the destructor, so a second object blocks
// until then.
LibraryMessages::LibraryMessages() : hold_(diversion()) {
  // Flushed first so that text already buffered goes to the real stderr, not into the capture.
  std::fflush(stderr);
  captured_ = ::memfd_create("zeb-host-stderr", MFD_CLOEXEC);
  // With saved_ still -1, the destructor does nothing.
  if (captured_ < 0) return;  // then the libraries speak for themselves
  saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (saved_ < 0 || ::dup2(captured_, STDERR_FILENO) < 0) {
    if (saved_ >= 0) ::close(saved_);
    ::close(captured_);
    saved_ = captured_ = -1;
    return;
  }
  set_diverted_stderr(saved_);
}

LibraryMessages::~LibraryMessages() {
  if (saved_ < 0) return;
  std::fflush(stderr);
  set_diverted_stderr(-1);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  std::string text;
  char buffer[4096];
  // pread from offset 0 is needed because the descriptor's own position lies at the end of what
  // was written.
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(captured_, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  ::close(captured_);
  write_all(STDERR_FILENO, passed_on(text));
}

}  // namespace zeb::host
