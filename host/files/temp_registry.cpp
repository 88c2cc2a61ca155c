#include "host/files/temp_registry.hpp"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace zeb::host {
namespace {

// A slot goes FREE -> FILLING (the registering thread owns the name) -> LIVE -> FREE when
// unregistered, or LIVE -> CLEANING when a handler takes it; a CLEANING slot is never reused, so
// a handler never reads a name while another thread rewrites it.
enum SlotState : int { FREE = 0, FILLING = 1, LIVE = 2, CLEANING = 3 };

struct Slot {
  std::atomic<int> state{FREE};
  TemporaryKind kind = TemporaryKind::output;
  char path[PATH_MAX];
  char stands_for[PATH_MAX];
};

// Enough for every thread writing a file, its companion and a lock at once.
constexpr int SLOT_COUNT = 64;
Slot slots[SLOT_COUNT];
std::atomic<int> diverted_stderr{-1};

// The signals that end a process by default and that a user or a system sends to stop one: Ctrl-C,
// Ctrl-\, kill, a closed terminal, and the abort() of a library that gives up.
constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGABRT};

void write_stderr(const char* text) noexcept {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t done = ::write(STDERR_FILENO, text, left);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    text += done;
    left -= static_cast<std::size_t>(done);
  }
}

void remove_slots(bool announce) noexcept {
  for (Slot& slot : slots) {
    int live = LIVE;
    if (!slot.state.compare_exchange_strong(live, CLEANING)) continue;
    ::unlink(slot.path);
    if (announce && slot.kind == TemporaryKind::output) {
      write_stderr("zeb-host: ");
      write_stderr(slot.stands_for);
      write_stderr(": not written: the process ended during the write\n");
    }
  }
}

void on_exit() {
  const int saved = diverted_stderr.exchange(-1);
  if (saved >= 0) ::dup2(saved, STDERR_FILENO);
  remove_slots(true);
}

void on_signal(int signal_number) {
  const int saved_errno = errno;
  remove_slots(false);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  // Delivered with the default action as soon as this handler returns and unblocks it.
  ::raise(signal_number);
  errno = saved_errno;
}

// A write beyond a file-size limit (ulimit -f) ends the process by SIGXFSZ unless the signal is
// ignored; ignored, the write fails with EFBIG ("File too large") and is reported and cleaned up
// like a full disk.
void ignore_file_size_signal() {
  struct sigaction previous {};
  if (::sigaction(SIGXFSZ, nullptr, &previous) != 0) return;
  if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO)) return;
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

void install_handlers() {
  std::atexit(on_exit);
  ignore_file_size_signal();
  for (const int signal_number : HANDLED_SIGNALS) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) != 0) continue;
    if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO)) continue;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // The other handled signals wait while one is cleaning up.
    for (const int other : HANDLED_SIGNALS) sigaddset(&action.sa_mask, other);
    ::sigaction(signal_number, &action, nullptr);
  }
}

void copy_name(char (&to)[PATH_MAX], const std::string& from) {
  std::memcpy(to, from.c_str(), from.size() + 1);
}

}  // namespace

void install_exit_handlers() {
  static std::once_flag installed;
  std::call_once(installed, install_handlers);
}

void block_exit_signals(sigset_t& previous) {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal_number : HANDLED_SIGNALS) sigaddset(&blocked, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
}

int register_temporary(const std::string& path, const std::string& stands_for, TemporaryKind kind) {
  install_exit_handlers();
  // Absolute, so that removal does not depend on the working folder at the time.
  std::error_code error;
  std::string absolute = std::filesystem::absolute(path, error).string();
  if (error) absolute = path;
  if (absolute.size() >= PATH_MAX || stands_for.size() >= PATH_MAX)
    throw std::runtime_error(stands_for + ": the file name is too long");
  for (int ticket = 0; ticket < SLOT_COUNT; ++ticket) {
    Slot& slot = slots[ticket];
    int free = FREE;
    if (!slot.state.compare_exchange_strong(free, FILLING)) continue;
    slot.kind = kind;
    copy_name(slot.path, absolute);
    copy_name(slot.stands_for, stands_for);
    slot.state.store(LIVE, std::memory_order_release);
    return ticket;
  }
  throw std::runtime_error(stands_for + ": too many files are being written at once");
}

bool unregister_temporary(int ticket) {
  if (ticket < 0 || ticket >= SLOT_COUNT) return false;
  int live = LIVE;
  // Fails only when a handler has taken the slot: the process is ending and the slot stays its.
  return slots[ticket].state.compare_exchange_strong(live, FREE);
}

void remove_registered_temporaries() noexcept { remove_slots(false); }

int registered_temporaries() {
  int count = 0;
  for (const Slot& slot : slots) count += slot.state.load() == LIVE;
  return count;
}

void set_diverted_stderr(int saved_fd) noexcept { diverted_stderr = saved_fd; }

}  // namespace zeb::host
