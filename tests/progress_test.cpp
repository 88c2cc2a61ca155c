// The progress line of zeb-host: its text at a given terminal width, and the line as a terminal
// receives it from zeb-host, in a pseudo-terminal.
#include "host/cli/progress.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/files/image_file.hpp"

namespace zeb::host {
namespace {

// Columns as the line counts them: one per ASCII character, two for any other.
int columns_of(const std::string& text) {
  int columns = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x80 count one column each. Of the other bytes only lead bytes count, and
    // continuation bytes (10xxxxxx) add nothing, so the three bytes of 夜 make 2 columns, not 6.
    if (byte < 0x80)
      columns += 1;
    else if ((byte & 0xC0) != 0x80)
      columns += 2;  // a lead byte starts a character
  }
  return columns;
}

// One expectation of progress_text: the prefix, step and elapsed seconds it is given, the terminal
// width, and the exact text it must return; name labels the instance.
struct TextCase {
  const char* name;
  const char* prefix;
  const char* step;
  double seconds;
  int columns;
  const char* text;
};
// Makes gtest print a failing case by its name rather than as the struct's raw bytes.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class ProgressTextTest : public ::testing::TestWithParam<TextCase> {};

// Both the exact text and the width are checked: the text must stay strictly under the width, so
// the last column is never written.
TEST_P(ProgressTextTest, FitsTheWidth) {
  const TextCase& c = GetParam();
  const std::string text = progress_text(c.prefix, c.step, c.seconds, c.columns);
  EXPECT_EQ(text, c.text);
  EXPECT_LT(columns_of(text), c.columns);
}

// Seconds are cut, not rounded: 7.9 shows 0:07, 65 shows 1:05, and 3723 = 3600 + 120 + 3 shows
// 1:02:03. At width 30, "reading " (8) and "  0:03" (6) leave 15 columns for the path, so it keeps
// "..." and its last 12 columns. At width 23 the path gets 8 columns; "...." plus "exr" takes 7,
// and the eighth would hold only half of 夜, so it stays empty. Below room for the clock, the whole
// text is cut from the right, and at width 1 nothing is left.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressTextTest,
    ::testing::Values(
        TextCase{"Effect", "", "bloom", 7.9, 80, "bloom  0:07"},
        TextCase{"PrefixStaysInFront", "frame 3 of 24", "tonemap", 65, 80,
                 "frame 3 of 24: tonemap  1:05"},
        TextCase{"Hours", "", "bloom", 3723, 80, "bloom  1:02:03"},
        TextCase{"ExactlyOneColumnSpare", "", "reading in.exr", 0, 22, "reading in.exr  0:00"},
        TextCase{"LongPathGivesWayFromItsStart", "", "reading /very/long/path/to/render_0001.exr",
                 3, 30, "reading ...der_0001.exr  0:03"},
        TextCase{"PrefixAndPathShare", "frame 12 of 240", "writing /out/shot_0012.exr", 61, 40,
                 "frame 12 of 240: writing ...2.exr  1:01"},
        TextCase{"WideCharactersCountTwice", "", "writing 夜景の街.exr", 0, 20,
                 "writing ...xr  0:00"},
        // One column is left over, too narrow for the next wide character: it stays out whole.
        TextCase{"WideCharacterNotCutInHalf", "", "writing 夜景夜.exr", 0, 23,
                 "writing ....exr  0:00"},
        TextCase{"ControlCharactersAndBadBytesShowEscaped", "", "reading a\nb\033\xff.exr", 0, 80,
                 "reading a\\nb\\x1b\\xff.exr  0:00"},
        TextCase{"TooNarrowForTheClockCutsFromTheRight", "frame 3 of 24", "bloom", 0, 10,
                 "frame 3 o"},
        TextCase{"NoRoomAtAll", "", "bloom", 0, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Widths 1 to 60 with a plain step, a path of wide characters and a short path, so the cut falls
// at every point of each, wide characters included.
TEST(ProgressTextTest, NeverReachesTheLastColumnAtAnyWidth) {
  for (int columns = 1; columns <= 60; ++columns) {
    for (const char* step : {"bloom", "reading /data/夜景/ネオン街_0001.exr", "writing x"}) {
      const std::string text = progress_text("frame 7 of 9", step, 59, columns);
      EXPECT_LT(columns_of(text), std::max(columns, 1)) << columns << " " << text;
    }
  }
}

// /dev/null has no window size, so terminal_columns must fall back: a numeric COLUMNS gives 132,
// and a word or an unset variable gives 80.
TEST(ProgressTest, TerminalWidthFallsBackOnColumnsThenEighty) {
  const char* saved = std::getenv("COLUMNS");
  // The value is copied before setenv can replace the string getenv pointed to; an unset COLUMNS
  // is left unset at the end by the unsetenv below.
  const std::string kept = saved ? saved : "";
  const int pipe_end = ::open("/dev/null", O_WRONLY);  // no window size to ask
  ASSERT_GE(pipe_end, 0);
  ::setenv("COLUMNS", "132", 1);
  EXPECT_EQ(terminal_columns(pipe_end), 132);
  ::setenv("COLUMNS", "wide", 1);
  EXPECT_EQ(terminal_columns(pipe_end), 80);
  ::unsetenv("COLUMNS");
  EXPECT_EQ(terminal_columns(pipe_end), 80);
  ::close(pipe_end);
  if (saved) ::setenv("COLUMNS", kept.c_str(), 1);
}

// Once disabled, once enabled, each into a fresh temporary file; the disabled line must write
// nothing at all.
TEST(ProgressTest, LineDrawsOnlyWhenEnabledAndClearsItsLine) {
  for (const bool enabled : {false, true}) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
      // begin draws, finish clears, start draws again, and leaving the block clears that last
      // drawing, so the file is read only after the block.
      ProgressLine line(enabled, out, 40);
      line.set_prefix("frame 3 of 24");
      line.begin("bloom");
      line.finish();
      line.start("writing out.exr");
    }
    // Nothing was read yet, so ftell is the number of bytes written; rewind then lets fread take
    // them all back.
    const long size = std::ftell(out);
    std::rewind(out);
    std::string text(static_cast<std::size_t>(size), '\0');
    ASSERT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
    std::fclose(out);
    if (!enabled) {
      EXPECT_TRUE(text.empty());
      continue;
    }
    // A drawing is carriage return, the text, then ESC [K erasing the rest of the row; a clearing
    // is carriage return and ESC [K alone. The prefix set once heads both steps.
    EXPECT_EQ(text,
              "\rframe 3 of 24: bloom  0:00\033[K\r\033[K"
              "\rframe 3 of 24: writing out.exr  0:00\033[K\r\033[K");
  }
}

// What a terminal receives from zeb-host: stderr alone is a pseudo-terminal 40 columns wide,
// with COLUMNS claiming more, and stdout goes elsewhere.
class ProgressTerminalTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so the pattern lives in a mutable string. The pixel at x
  // 32, y 24 gets a red value of 50, a bright spot in a black 64x48 image.
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zeb_progress_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ImageFile image = make_image(64, 48);
    image.rgba[(24 * 64 + 32) * 4] = 50.0f;
    write_image_file(input(), image);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string input() const { return (dir_ / "in.exr").string(); }
  // A name this long cannot fit in 40 columns, so the writing step must shorten it to "writing
  // ...".
  std::string output() const {
    return (dir_ / "a_rather_long_output_name_for_a_narrow_terminal.exr").string();
  }

  // Everything zeb-host wrote to the terminal, and its exit status.
  std::string on_terminal(const std::vector<std::string>& args, int& status) const {
    // argv points into the strings of all, which stay alive and unchanged until execve has run.
    std::vector<std::string> all{ZEB_HOST_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The child gets only these two variables. COLUMNS claims 200 while the pseudo-terminal is 40
    // wide, so drawn_lines shows which of the two the line obeys.
    char columns[] = "COLUMNS=200";
    char lang[] = "LANG=C";
    char* env[] = {columns, lang, nullptr};

    winsize size{};
    size.ws_col = 40;
    size.ws_row = 24;
    int master = -1;
    // forkpty makes the 40x24 pseudo-terminal the child's terminal; the child then sends stdout to
    // /dev/null, so only stderr reaches master.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::execve(argv[0], argv.data(), env);
      ::_exit(127);
    }
    EXPECT_GT(pid, 0);
    std::string text;
    char buffer[4096];
    // The master is drained before waitpid, so the child is never left blocked on a full
    // pseudo-terminal while the test waits for it.
    while (true) {
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0)
        text.append(buffer, static_cast<std::size_t>(got));
      else if (got < 0 && errno == EINTR)
        continue;
      else
        break;  // EIO once the child has gone
    }
    ::close(master);
    int wait_status = 0;
    ::waitpid(pid, &wait_status, 0);
    // -1 when the child did not exit normally; 127 is the child's own exit when execve fails.
    status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return text;
  }

  // The lines drawn: each drawing is "\r<line>\033[K"; a clearing is "\r\033[K". Every one must
  // fit the 40 columns.
  static std::vector<std::string> drawn_lines(const std::string& text) {
    // Each \r starts a candidate running to the next ESC [K. Empty ones are clearings and are
    // dropped, and so is any span holding \r or \n. From "\rbloom  0:01\033[K\r\033[K" only "bloom
    // 0:01" is kept.
    std::vector<std::string> drawn;
    std::size_t at = 0;
    while ((at = text.find('\r', at)) != std::string::npos) {
      const std::size_t end = text.find("\033[K", at);
      if (end == std::string::npos) break;
      const std::string line = text.substr(at + 1, end - at - 1);
      if (!line.empty() && line.find_first_of("\r\n") == std::string::npos) drawn.push_back(line);
      at = end;
    }
    // Every drawing must stay under 40 columns, whatever COLUMNS claims.
    for (const std::string& line : drawn) EXPECT_LT(columns_of(line), 40) << line;
    return drawn;
  }
  // rfind from position 0 matches only at the start, so this is a prefix test.
  static bool seen(const std::vector<std::string>& drawn, const std::string& start) {
    return std::any_of(drawn.begin(), drawn.end(),
                       [&start](const std::string& line) { return line.rfind(start, 0) == 0; });
  }

  std::filesystem::path dir_;
};

TEST_F(ProgressTerminalTest, NamesEachStepFitsTheWindowAndIsClearedAtTheEnd) {
  int status = -1;
  const std::string text = on_terminal({"apply", input(), "-o", output()}, status);
  ASSERT_EQ(status, 0) << text;
  const std::vector<std::string> drawn = drawn_lines(text);
  ASSERT_FALSE(drawn.empty()) << text;
  const auto seen = [&drawn](const std::string& start) {
    return ProgressTerminalTest::seen(drawn, start);
  };
  EXPECT_TRUE(seen("reading ")) << text;
  EXPECT_TRUE(seen("bloom  0:")) << text;
  EXPECT_TRUE(seen("tonemap  0:")) << text;
  EXPECT_TRUE(seen("writing ...")) << text;
  // The last drawing is cleared before the wrote message, and the pseudo-terminal turns its \n
  // into \r\n.
  const std::string end = "\r\033[Kzeb-host: wrote " + output() + "\r\n";
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

// In a sequence every step is headed by its frame, the file work the module waits for included.
TEST_F(ProgressTerminalTest, ASequenceNamesTheFrameOfEachStepAndTheFilesItWaitsFor) {
  // Two frames copied from the one image are enough for a sequence 1-2.
  for (const char* frame : {"in.0001.exr", "in.0002.exr"})
    std::filesystem::copy_file(input(), dir_ / frame);
  int status = -1;
  const std::string text =
      on_terminal({"apply", (dir_ / "in.####.exr").string(), "-o", (dir_ / "o.####.exr").string(),
                   "--frames", "1-2", "--effect", "bloom"},
                  status);
  ASSERT_EQ(status, 0) << text;
  const std::vector<std::string> drawn = drawn_lines(text);
  for (const char* start :
       {"frame 1 of 2: reading ", "frame 1 of 2: bloom  0:", "frame 1 of 2: writing ",
        "frame 2 of 2: reading ", "frame 2 of 2: bloom  0:", "frame 2 of 2: writing "})
    EXPECT_TRUE(seen(drawn, start)) << start << "\n" << text;
  // "frame 2 of 2: writing " leaves little room in 40 columns, so the output path is cut from its
  // start and keeps its tail 0002.exr.
  EXPECT_TRUE(seen(drawn, "frame 2 of 2: writing ...0002.exr  0:")) << text;
}

// -q goes before apply, as an option of the whole run; the terminal must receive nothing at all,
// not even the wrote line.
TEST_F(ProgressTerminalTest, QuietDrawsNothing) {
  int status = -1;
  EXPECT_EQ(on_terminal({"-q", "apply", input(), "-o", output()}, status), "");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace zeb::host
