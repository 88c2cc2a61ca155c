// Files that are either written whole or not at all: the content goes to a temporary file in the
// destination's own folder (so the final rename stays on one file system and is atomic), and only
// a complete file, flushed to the disk, is renamed over the destination. A failed or abandoned
// write leaves the destination exactly as it was and removes the temporary; so does an interrupt
// or an exit() from inside a library (see temp_registry.hpp).
//
// A destination that is a symbolic link stays one: the file it points to is replaced, with the
// temporary beside that file; links are followed only as resolve_links() follows them (not the
// link of another user in a shared sticky folder). The temporary is made for the owner alone
// (0600) and takes its final mode, owner and group only once it is written, just before the
// rename: the old file's mode without set-user-id and set-group-id bits, and its owner and group
// where the process may set them; a new file gets 0666 less the umask, as any tool's would.
//
// An AtomicFile is in one of three states; only its own calls move it on, in this order:
//
// - open: the constructor has registered the temporary (temp_registry.hpp) and created it,
//   `.NAME.zeb-tmp-XXXXXXXXXX.EXT` beside the file it replaces (file_names.hpp), empty, mode
//   0600, and open for reading and writing. write_at() and append() put bytes into it, read_at()
//   reads them back. On the disk: the destination as it was, and the temporary with what was
//   written so far. A constructor that throws has created and registered nothing.
// - finished: finish() has given the temporary the old file's mode and owner, flushed it to the
//   disk and closed it. On the disk: the destination as it was, and beside it the whole new
//   content in the temporary. write_at() refuses, read_at() answers 0, finish() does nothing.
//   commit_together() finishes both files before it replaces either.
// - committed: commit() (finishing first if need be) has renamed the temporary over the file it
//   replaces, unregistered it, and flushed the folder so that the new name survives a crash. On
//   the disk: the new content under the destination's name, no temporary. committed() is true
//   from the rename on, also when the flush of the folder failed and commit() threw.
//
// Every way out before the rename leaves the destination as it was and removes the temporary:
// - the destructor, open or finished (an exception, a return before commit()): the temporary is
//   closed, removed and unregistered;
// - a rename that fails in commit(): the temporary is removed and unregistered at once, and
//   commit() throws; the object is left with nothing on the disk;
// - exit(), from anywhere (a library too), and SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGABRT: the
//   registry's handlers remove the temporary;
// - SIGKILL or a power cut: only these leave the temporary, under its hidden name.
// A write_at() or finish() that throws leaves a temporary that may miss what it should hold: it is
// the destructor's to remove, never commit()'s to rename.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zeb::host {

class AtomicFile {
 public:
  // Registers and creates the temporary beside the destination's real file. Its name is
  // `.NAME.zeb-tmp-XXXXXXXXXX.EXT`, X drawn at random (another is drawn while a name is taken),
  // NAME shortened to fit the file system's limit on names; the extension stays, because image
  // writers choose their format by it. Throws std::runtime_error naming the destination and the
  // system's reason, or the link that is not followed.
  explicit AtomicFile(std::string destination);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The name as the user gave it; every message uses it.
  const std::string& destination() const { return destination_; }
  // The file that is replaced: the destination with its symbolic links followed.
  const std::string& target() const { return target_; }
  const std::string& temporary() const { return temporary_; }

  // Writes bytes at offset of the temporary, all of them or an exception naming the destination
  // and the system's reason (a full disk: "No space left on device").
  void write_at(const void* data, std::size_t size, int64_t offset);
  // Writes bytes after the last ones written.
  void append(const void* data, std::size_t size);
  // Reads back what was written (some writers look at their own header again); answers the
  // number of bytes read, 0 past the end or on an error.
  std::size_t read_at(void* data, std::size_t size, int64_t offset) const;

  // Gives the temporary its final mode and owner (see above), flushes it to the disk and closes it.
  // Throws like write_at. Called by commit() when not called before.
  void finish();
  // Renames the temporary over the target and flushes the folder, so that the new name survives
  // a crash. Throws std::runtime_error naming the destination with the reason of the call that
  // failed; the temporary is removed then.
  void commit();
  // True once the rename of commit() was done (even when flushing the folder failed after it).
  bool committed() const { return committed_; }

  [[noreturn]] void fail(const std::string& problem, int error) const;

 private:
  std::string destination_;
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  int ticket_ = -1;
  int64_t end_ = 0;
  bool committed_ = false;
};

// Replaces the destinations of first and second both, or neither: first's old file is kept
// reachable under a registered hidden name beside it, `.NAME.zeb-bak-XXXXXXXXXX.EXT` (a hard link,
// or a copy made 0600 and given the old file's mode once whole, where the file system makes no
// hard links), then first is committed, then second. If
// second cannot be committed, first's old file is put back (or first's new file removed when
// there was none before) and second's error is thrown. The backup is removed on every way out;
// only if putting it back fails is it left, and the error names it.
void commit_together(AtomicFile& first, AtomicFile& second);

// Writes text to path through an AtomicFile. Throws std::runtime_error naming the file.
void write_file_atomically(const std::string& path, const std::string& text);

// Reads a whole regular file, its links followed as resolve_links() follows them. Throws
// std::runtime_error naming the file when it is missing, not a regular file, a link of someone
// else in a shared sticky folder, or unreadable (with the system's reason), and when it holds
// more than max_bytes ("PATH: too large for WHAT: 80 MiB, more than 64 MiB", what naming the
// kind of file), before anything is read. At most max_bytes are taken, whatever the file does
// meanwhile.
std::string read_whole_file(const std::string& path, uint64_t max_bytes = UINT64_MAX,
                            const std::string& what = "a file");

// Sizes as the messages give them: "64 MiB", "80.5 MiB".
std::string mebibytes(uint64_t bytes);

}  // namespace zeb::host
