// Real users for the tests of what one user may do to another's files: a co-worker who plants
// links and files where the other writes, and the user whose files must stay safe. They are made
// by the first test that needs them (as root, with useradd) and kept for later runs; a test that
// needs them skips, saying why, when it does not run as root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zeb::testing {

struct TestUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  // the user's own group
};

inline std::optional<TestUser> find_user(const std::string& name) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return TestUser{found->pw_name, found->pw_uid, found->pw_gid};
}

// The user of that name, made first when absent; none without root or when it cannot be made.
// Tests run at once may make the same user: whoever loses the race finds it made.
inline std::optional<TestUser> test_user(const std::string& name) {
  if (std::optional<TestUser> user = find_user(name)) return user;
  if (::geteuid() != 0) return std::nullopt;
  for (int tries = 0; tries < 20; ++tries) {
    const std::string command =
        "useradd --system --no-create-home --shell /usr/sbin/nologin " + name + " >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
    if (std::optional<TestUser> user = find_user(name)) return user;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // /etc/passwd was locked
  }
  return std::nullopt;
}

// The co-worker and the user whose files they go after.
inline constexpr const char* PLANTER = "zebtest-a";
inline constexpr const char* VICTIM = "zebtest-b";

// Runs work in a child process that has become user (the user's own group, and groups besides),
// with umask 022; answers the text work answered, "threw: WHAT" for an exception, or how the
// child ended otherwise. The child writes and reads files only: no image library, no threads.
inline std::string as_user(const TestUser& user, const std::function<std::string()>& work,
                           const std::vector<gid_t>& groups = {}) {
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    std::vector<gid_t> all = {user.gid};
    all.insert(all.end(), groups.begin(), groups.end());
    std::string text;
    if (::setgroups(all.size(), all.data()) != 0 || ::setgid(user.gid) != 0 ||
        ::setuid(user.uid) != 0) {
      text = "cannot become " + user.name;
    } else {
      ::umask(022);
      try {
        text = work();
      } catch (const std::exception& error) {
        text = std::string("threw: ") + error.what();
      }
    }
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t put = ::write(channel[1], text.data() + done, text.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status))
    return text + "(killed by signal " + std::to_string(WTERMSIG(status)) + ")";
  return text;
}

}  // namespace zeb::testing
