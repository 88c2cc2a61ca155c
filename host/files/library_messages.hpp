// Some image libraries print their complaints to stderr themselves: libpng writes
// "libpng error: IDAT: Read error: hit end of file" on a cut-short file, beside the error it
// reports to OpenImageIO, which the host turns into its own one-line refusal. While a
// LibraryMessages lives, fd 2 goes to a file in memory instead; when it ends, fd 2 comes back
// and what was printed meanwhile is passed on, less the lines a library printed about an error
// that the host reports itself. Text other threads wrote in that time is passed on, only later.
// One at a time: a second one waits for the first to end.
#pragma once

#include <mutex>
#include <string>

namespace zeb::host {

class LibraryMessages {
 public:
  LibraryMessages();
  ~LibraryMessages();
  LibraryMessages(const LibraryMessages&) = delete;
  LibraryMessages& operator=(const LibraryMessages&) = delete;

 private:
  std::unique_lock<std::mutex> hold_;
  int saved_ = -1;     // the real fd 2
  int captured_ = -1;  // where fd 2 points meanwhile
};

// The lines of text worth passing on: all but those that repeat an error a library reported
// through its own interface (lines beginning "libpng error: ").
std::string passed_on(const std::string& text);

// text with every occurrence of from replaced by to.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

// A library's message about a file it was given under the temporary name of an atomic write,
// with that name (as given, or only its last component) replaced by the destination's, as the
// user named it: messages never show the temporaries.
std::string named_as_destination(const std::string& message, const std::string& temporary,
                                 const std::string& destination);

}  // namespace zeb::host
