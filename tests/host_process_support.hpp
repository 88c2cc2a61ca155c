// Shared by the tests that run zeb-host as a child process: a temporary folder of the test's own,
// and zeb-host started through the shell with its streams caught in files of that folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zeb::testing {

// How a run of zeb-host ended: its exit status (-1 when it did not exit) and what it wrote.
struct HostRun {
  int status = -1;
  std::string out;
  std::string err;
};

// One word for sh, whatever it holds: inside single quotes only the quote itself needs care.
inline std::string quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// How zeb-host is started, beyond its arguments.
struct HostStart {
  std::optional<std::string> input;  // the text on stdin; without it stdin is /dev/null
  // Clears the machine's locale variables (LC_ALL, LC_MESSAGES, LANG) first, so that only env
  // sets the language.
  bool own_locale = false;
  std::vector<std::string> env;  // NAME=value assignments added to the environment
  std::string folder;            // the working folder; empty: the test program's own
  // Where stdout goes, e.g. /dev/full; empty: a file of the folder, whose text the run returns.
  std::string stdout_path;
  // Standard streams (0, 1, 2) zeb-host starts with closed, as some job launchers leave them;
  // what it would have written there is lost, and the run returns it empty.
  std::vector<int> closed;
};

// A test with a temporary folder of its own, made before each test and removed after it.
class TempFolderTest : public ::testing::Test {
 protected:
  // prefix names the folder, so that one a test leaves behind shows whose it is.
  explicit TempFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix_ + "_XXXXXX")).string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Every file of the folder, names only: shows outputs and forgotten temporaries alike.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs the built zeb-host through the shell; its streams pass through files of the folder,
  // removed again before this returns.
  HostRun run_host(const std::vector<std::string>& args, const HostStart& start = {}) const {
    std::string command;
    if (start.own_locale || !start.env.empty()) {
      command = "env";
      if (start.own_locale) command += " -u LC_ALL -u LC_MESSAGES -u LANG";
      for (const std::string& assignment : start.env) command += " " + quoted(assignment);
      command += " ";
    }
    command += quoted(ZEB_HOST_PATH);
    for (const std::string& arg : args) command += " " + quoted(arg);
    const std::string in = path(".stdin"), out = path(".stdout"), err = path(".stderr");
    const auto closes = [&start](int fd) {
      return std::find(start.closed.begin(), start.closed.end(), fd) != start.closed.end();
    };
    if (closes(0)) {
      command += " <&-";
    } else if (start.input) {
      std::ofstream(in) << *start.input;
      command += " <" + quoted(in);
    } else {
      command += " </dev/null";
    }
    command +=
        closes(1) ? " >&-" : " >" + quoted(start.stdout_path.empty() ? out : start.stdout_path);
    command += closes(2) ? " 2>&-" : " 2>" + quoted(err);
    if (!start.folder.empty()) command = "cd " + quoted(start.folder) + " && " + command;
    const int status = std::system(command.c_str());
    HostRun result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = whole_file(out);
    result.err = whole_file(err);
    if (start.input && !closes(0)) std::filesystem::remove(in);
    if (start.stdout_path.empty()) std::filesystem::remove(out);
    std::filesystem::remove(err);
    return result;
  }

  std::filesystem::path dir_;

 private:
  static std::string whole_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string prefix_;
};

}  // namespace zeb::testing
