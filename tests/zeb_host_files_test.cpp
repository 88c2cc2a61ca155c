// zeb-host as a process keeps the user's files safe: a write that fails for real (a file-size
// limit stands in for a full disk), an interrupt during a write, two edits of one scene at once,
// an output that is the scene, inputs that are no regular file or are cut short. Each refusal is
// one line on stderr naming the file, and nothing is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "full_stacks.hpp"
#include "host/cli/commands.hpp"
#include "host/files/atomic_file.hpp"
#include "host/files/fault_injection.hpp"
#include "host/files/image_file.hpp"
#include "host/files/scene_file.hpp"
#include "host/files/temp_registry.hpp"
#include "host_process_support.hpp"

namespace zeb::host {
namespace {

namespace fs = std::filesystem;

struct Ended {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
  std::string err;
};

struct RunSetup {
  rlim_t file_size_limit = RLIM_INFINITY;  // bytes, as ulimit -f sets it: SIGXFSZ at its default
  rlim_t address_space = RLIM_INFINITY;    // bytes; allocations past it fail
  int stdout_fd = -1;                      // stdout, when not /dev/null
  bool pipe_signal_ignored = false;        // started with SIGPIPE ignored
  // Called with the running process; answers when done with it.
  std::function<void(pid_t)> while_running;
};

class HostFilesTest : public zeb::testing::TempFolderTest {
 protected:
  HostFilesTest() : TempFolderTest("zeb_host_files") {}

  void TearDown() override {
    set_fault_hook({});
    TempFolderTest::TearDown();
  }

  // Runs zeb-host with stdout thrown away and stderr kept; a run of more than a minute is
  // ended and reported as a hang.
  Ended run(const std::vector<std::string>& args, const RunSetup& setup = {}) const {
    static std::atomic<int> serial{0};
    const std::string err_path = path(".stderr-" + std::to_string(serial++));
    std::vector<std::string> argv_text = {ZEB_HOST_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, STDIN_FILENO);
      ::dup2(setup.stdout_fd >= 0 ? setup.stdout_fd : null, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      const rlimit no_core{0, 0};  // SIGQUIT would leave one in the folder
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::signal(SIGPIPE, setup.pipe_signal_ignored ? SIG_IGN : SIG_DFL);
      if (setup.file_size_limit != RLIM_INFINITY) {
        const rlimit limit{setup.file_size_limit, setup.file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL);  // as a shell leaves it: the write would end the process
      }
      if (setup.address_space != RLIM_INFINITY) {
        const rlimit limit{setup.address_space, setup.address_space};
        ::setrlimit(RLIMIT_AS, &limit);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (setup.while_running) setup.while_running(pid);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "zeb-host hung";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Ended ended;
    if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    ended.err = read_whole_file(err_path);
    fs::remove(err_path);
    return ended;
  }

  void write_picture(const std::string& name, int32_t width, int32_t height) const {
    ImageFile image = make_image(width, height);
    for (std::size_t i = 0; i < image.rgba.size(); ++i)
      image.rgba[i] = static_cast<float>((i * 7919) % 1000) / 250.0f;
    write_image_file(path(name), image);
  }
};

// --- a write that fails keeps the old file, names the new one and says why ---

class FullDiskTest : public HostFilesTest, public ::testing::WithParamInterface<const char*> {};

// Every 8-bit writer, JPEG's included (whose library would end the process on its own writes).
TEST_P(FullDiskTest, KeepsTheOldOutputAndSaysWhyInOneLine) {
  const std::string output = path(std::string("out.") + GetParam());
  write_picture("in.exr", 300, 200);
  write_picture(fs::path(output).filename(), 8, 8);
  const std::string before = read_whole_file(output);
  const std::vector<std::string> names = files();
  RunSetup setup;
  setup.file_size_limit = 512;
  const Ended ended = run({"apply", path("in.exr"), "-o", output, "--effect", "tonemap"}, setup);
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err, "zeb-host: " + output + ": cannot write the file: File too large\n");
  EXPECT_TRUE(read_whole_file(output) == before) << "the old output changed";
  EXPECT_EQ(files(), names);
}

INSTANTIATE_TEST_SUITE_P(Formats, FullDiskTest,
                         ::testing::Values("png", "bmp", "tga", "tif", "jpg"));

// The multi-part EXR writer writes its file by name, not through the host's own writes, and
// quotes that name in its message: the message names the output, never the hidden temporary.
TEST_F(HostFilesTest, AFullDiskUnderTheMultiPartWriterNamesTheOutput) {
  const std::string input = path("parts.exr");
  {
    std::vector<OIIO::ImageSpec> parts(2, OIIO::ImageSpec(300, 200, 3, OIIO::TypeDesc::HALF));
    parts[0].attribute("name", "beauty");
    parts[1].attribute("name", "other");
    auto out = OIIO::ImageOutput::create(input);
    ASSERT_TRUE(out && out->open(input, 2, parts.data())) << OIIO::geterror();
    std::vector<float> pixels(300 * 200 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<float>((i * 7919) % 1000) / 250.0f;
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    ASSERT_TRUE(out->open(input, parts[1], OIIO::ImageOutput::AppendSubimage));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    ASSERT_TRUE(out->close());
  }
  const std::string output = path("out.exr");
  write_picture("out.exr", 8, 8);
  const std::string before = read_whole_file(output);
  const std::vector<std::string> names = files();
  RunSetup setup;
  setup.file_size_limit = 4096;
  const Ended ended = run({"-q", "apply", input, "-o", output, "--effect", "tonemap"}, setup);
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err.rfind("zeb-host: " + output + ": cannot write the image: ", 0), 0u)
      << ended.err;
  EXPECT_NE(ended.err.find("\"" + output + "\""), std::string::npos) << ended.err;
  EXPECT_EQ(ended.err.find("zeb-tmp"), std::string::npos) << ended.err;
  EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 1) << ended.err;
  EXPECT_TRUE(read_whole_file(output) == before) << "the old output changed";
  EXPECT_EQ(files(), names);
}

// --- an interrupt during a write leaves nothing ---

class InterruptedWriteTest : public HostFilesTest, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptedWriteTest, LeavesNoTemporaryAndEndsByTheSignal) {
  write_picture("in.exr", 2400, 1600);
  write_picture("out.exr", 8, 8);
  const std::string before = read_whole_file(path("out.exr"));
  bool seen = false;
  RunSetup setup;
  setup.while_running = [&](pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : files())
        seen = seen || name.find(".zeb-tmp-") != std::string::npos;
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ::kill(pid, GetParam());
  };
  const Ended ended =
      run({"apply", path("in.exr"), "-o", path("out.exr"), "--effect", "tonemap"}, setup);
  ASSERT_TRUE(seen) << "the write was never caught under way";
  EXPECT_EQ(ended.signal, GetParam()) << ended.err;
  EXPECT_EQ(files(), (std::vector<std::string>{"in.exr", "out.exr"}));
  EXPECT_TRUE(read_whole_file(path("out.exr")) == before) << "the old output changed";
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedWriteTest,
                         ::testing::Values(SIGINT, SIGQUIT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// stdout piped into a reader that has gone (head, once it has its lines): the run ends after the
// frame under way, with the summary line on stderr and the frames not run counted, and then by
// SIGPIPE as a pipeline's tools end; started with SIGPIPE ignored, stdout's failure is reported
// like any other. Either way every frame that was written is whole, and nothing else is left.
class BrokenPipeTest : public HostFilesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BrokenPipeTest, EndsTheSequenceAfterItsSummaryLine) {
  const bool ignored = GetParam();
  for (const char* name : {"in.0001.exr", "in.0002.exr", "in.0003.exr"})
    write_picture(name, 32, 32);
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  ::close(channel[0]);  // the reader is gone before the first line
  RunSetup setup;
  setup.stdout_fd = channel[1];
  setup.pipe_signal_ignored = ignored;
  const Ended ended = run({"apply", path("in.#.exr"), "-o", path("out.#.exr"), "--frames", "1-3",
                           "--effect", "tonemap"},
                          setup);
  ::close(channel[1]);
  const std::string summary = "zeb-host: 1 frame written, 0 skipped, 0 failed, 2 not run in ";
  const std::size_t at = ended.err.rfind("zeb-host: ");
  if (ignored) {
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_EQ(ended.err.substr(at), "zeb-host: stdout: Broken pipe\n");
    EXPECT_NE(ended.err.find(summary), std::string::npos) << ended.err;
  } else {
    EXPECT_EQ(ended.signal, SIGPIPE) << ended.err;
    EXPECT_EQ(ended.err.substr(at, summary.size()), summary) << ended.err;
  }
  EXPECT_EQ(read_image_file(path("out.0001.exr")).width, 32);
  EXPECT_EQ(files(), (std::vector<std::string>{"in.0001.exr", "in.0002.exr", "in.0003.exr",
                                               "out.0001.exr"}));
}

INSTANTIATE_TEST_SUITE_P(PipeSignal, BrokenPipeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Ignored" : "Default"; });

// --- scene edits ---

// Two edits of one scene at once, on different cameras, both land. (Run by hand 200 times.)
TEST_F(HostFilesTest, ConcurrentCameraOptionsLoseNoUpdate) {
  const std::string scene = path("scene.json");
  for (int pair = 0; pair < 4; ++pair) {
    write_scene_file(scene, make_scene(2, 0));
    Ended first;
    std::thread other([&] {
      first = run({"camera-options", scene, "--camera", "0", "--shape", "hexagon"});
    });
    const Ended second = run({"camera-options", scene, "--camera", "1", "--shape", "heptagon"});
    other.join();
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    const SceneData saved = read_scene_file(scene);
    EXPECT_EQ(saved.cameras.at(0).streams.size(), 1u) << "pair " << pair;
    EXPECT_EQ(saved.cameras.at(1).streams.size(), 1u) << "pair " << pair;
    EXPECT_EQ(files(), std::vector<std::string>{"scene.json"});
  }
}

TEST_F(HostFilesTest, AnEditWaitsForTheLockThenFailsNamingIt) {
  const std::string scene = path("scene.json");
  write_scene_file(scene, make_scene(1, 0));
  std::ofstream(path("scene.json.lock")) << 1 << " "
                                         << "elsewhere\n";
  const std::string before = read_whole_file(scene);
  const Ended ended = run({"camera-options", scene, "--shape", "hexagon"});
  EXPECT_EQ(ended.status, 1);
  const std::string lock = path("scene.json.lock");
  EXPECT_EQ(ended.err, "zeb-host: waiting for " + lock +
                           " (held by process 1 on elsewhere)\nzeb-host: " + lock + ": " + scene +
                           " is being changed by process 1 on elsewhere; try again when it is "
                           "done, or delete the lock file if no zeb-host runs on it\n");
  EXPECT_EQ(read_whole_file(scene), before);
}

struct SceneAsOutputCase {
  const char* name;
  std::function<std::string(const fs::path& dir)> output;  // another name of dir/scene.json
};
void PrintTo(const SceneAsOutputCase& c, std::ostream* out) { *out << c.name; }

class SceneAsOutputTest : public HostFilesTest,
                          public ::testing::WithParamInterface<SceneAsOutputCase> {};

TEST_P(SceneAsOutputTest, IsRefusedBeforeAnyWork) {
  write_picture("in.exr", 16, 16);
  const std::string scene = path("scene.json");
  write_scene_file(scene, make_scene(1, 0));
  const std::string output = GetParam().output(dir_);
  const std::vector<std::string> names = files();
  const std::string before = read_whole_file(scene);
  const Ended ended =
      run({"apply", path("in.exr"), "-o", output, "--scene", scene, "--shape", "hexagon"});
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err, "zeb-host: " + output + ": is the scene file too; choose another output\n");
  EXPECT_EQ(read_whole_file(scene), before);
  EXPECT_EQ(files(), names);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, SceneAsOutputTest,
    ::testing::Values(
        SceneAsOutputCase{"SamePath",
                          [](const fs::path& dir) { return (dir / "scene.json").string(); }},
        SceneAsOutputCase{"DotSlash",
                          [](const fs::path& dir) { return (dir / "." / "scene.json").string(); }},
        SceneAsOutputCase{"SymbolicLink",
                          [](const fs::path& dir) {
                            fs::create_symlink("scene.json", dir / "link.exr");
                            return (dir / "link.exr").string();
                          }},
        SceneAsOutputCase{"HardLink",
                          [](const fs::path& dir) {
                            fs::create_hard_link(dir / "scene.json", dir / "hard.exr");
                            return (dir / "hard.exr").string();
                          }}),
    [](const auto& info) { return std::string(info.param.name); });

struct SceneFaultCase {
  const char* name;
  FileStep step;  // the step that fails: on the scene, or on the image for link and rename
  int error;
  bool image_step = false;  // the step fails for the image, and the scene's rename is refused
  bool old_image = true;    // an output exists before
  bool hard_links = true;   // the file system makes hard links
  const char* message;      // after the failing file's name
};
void PrintTo(const SceneFaultCase& c, std::ostream* out) { *out << c.name; }

class SceneFaultTest : public HostFilesTest,
                       public ::testing::WithParamInterface<SceneFaultCase> {};

// apply --scene replaces both files or neither: when the scene cannot be written or renamed into
// place, the image keeps its old bytes (or is not created), and no temporary or backup is left.
TEST_P(SceneFaultTest, ApplyChangesNeitherFile) {
  const SceneFaultCase& c = GetParam();
  write_picture("in.exr", 16, 16);
  if (c.old_image) write_picture("out.exr", 8, 8);
  const std::string image = path("out.exr"), scene = path("scene.json");
  write_scene_file(scene, make_scene(1, 0));
  const std::string image_before = c.old_image ? read_whole_file(image) : "";
  const std::string scene_before = read_whole_file(scene);
  const std::vector<std::string> names = files();
  set_fault_hook([&](FileStep step, const std::string& file) {
    if (step == FileStep::link && !c.hard_links) return EPERM;
    if (c.image_step) return step == c.step && file == image ? c.error : 0;
    const bool on_scene = step == FileStep::rename
                              ? file == scene
                              : file.find(".scene.zeb-tmp-") != std::string::npos;
    return step == c.step && on_scene ? c.error : 0;
  });
  ApplyOptions options;
  options.input = path("in.exr");
  options.output = image;
  options.scene_path = scene;
  options.optics.shape = 1;
  options.effects = {"tonemap"};
  try {
    run_apply(GlobalOptions{ZEB_MODULE_PATH, "en"}, options);
    ADD_FAILURE() << "reported as done";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), (c.image_step ? image : scene) + ": " + c.message);
  }
  set_fault_hook({});
  if (c.old_image) {
    EXPECT_TRUE(read_whole_file(image) == image_before) << "the image was replaced";
  }
  EXPECT_EQ(read_whole_file(scene), scene_before);
  EXPECT_EQ(files(), names);  // no image made, no temporary or backup left
  EXPECT_EQ(registered_temporaries(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SceneFaultTest,
    ::testing::Values(
        SceneFaultCase{"SceneWrite", FileStep::write, ENOSPC, false, true, true,
                       "cannot write the file: No space left on device"},
        SceneFaultCase{"SceneRename", FileStep::rename, EPERM, false, true, true,
                       "cannot replace the file: Operation not permitted"},
        SceneFaultCase{"SceneRenameWithoutHardLinks", FileStep::rename, EPERM, false, true, false,
                       "cannot replace the file: Operation not permitted"},
        SceneFaultCase{"SceneRenameWithoutAnOldImage", FileStep::rename, EPERM, false, false, true,
                       "cannot replace the file: Operation not permitted"},
        SceneFaultCase{"ImageRenameWithoutHardLinks", FileStep::rename, EXDEV, true, true, false,
                       "cannot replace the file: Invalid cross-device link"}),
    [](const auto& info) { return std::string(info.param.name); });

// And when both can be replaced, both are, with nothing left beside them.
TEST_F(HostFilesTest, ApplyReplacesBothFilesAndLeavesNoBackup) {
  write_picture("in.exr", 16, 16);
  write_picture("out.exr", 8, 8);
  const std::string scene = path("scene.json");
  write_scene_file(scene, make_scene(1, 0));
  const Ended ended = run({"apply", path("in.exr"), "-o", path("out.exr"), "--scene", scene,
                           "--shape", "hexagon", "--effect", "tonemap"});
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(read_image_file(path("out.exr")).width, 16);
  EXPECT_EQ(read_scene_file(scene).cameras.at(0).streams.size(), 1u);
  EXPECT_EQ(files(), (std::vector<std::string>{"in.exr", "out.exr", "scene.json"}));
}

// --- inputs: refused at once, in one line ---

struct InputCase {
  const char* name;
  std::function<std::string(const HostFilesTest& test, const fs::path& dir)> make;
  const char* problem;
};
void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }

class RefusedInputTest : public HostFilesTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(RefusedInputTest, InOneLineNamingIt) {
  const std::string input = GetParam().make(*this, dir_);
  zeb::testing::full_allocation_stacks_for_children();
  const Ended ended = run({"apply", input, "-o", path("out.exr")});
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err.rfind("zeb-host: " + input + ": " + GetParam().problem, 0), 0u) << ended.err;
  EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 1) << ended.err;
  EXPECT_FALSE(fs::exists(path("out.exr")));
}

std::string cut_in_half(const HostFilesTest&, const fs::path& dir, const char* extension) {
  ImageFile image = make_image(300, 200);
  for (std::size_t i = 0; i < image.rgba.size(); ++i)
    image.rgba[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f;
  const std::string whole = (dir / (std::string("whole.") + extension)).string();
  write_image_file(whole, image);
  const std::string bytes = read_whole_file(whole);
  const std::string cut = (dir / (std::string("cut.") + extension)).string();
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  return cut;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedInputTest,
    ::testing::Values(InputCase{"Fifo",
                                [](const HostFilesTest&, const fs::path& dir) {
                                  ::mkfifo((dir / "in.exr").c_str(), 0600);
                                  return (dir / "in.exr").string();
                                },
                                "is a FIFO, not a regular file"},
                      InputCase{"DevZero",
                                [](const HostFilesTest&, const fs::path&) {
                                  return std::string("/dev/zero");
                                },
                                "is a character device, not a regular file"},
                      InputCase{"CutJpeg",
                                [](const HostFilesTest& test, const fs::path& dir) {
                                  return cut_in_half(test, dir, "jpg");
                                },
                                "damaged or cut short: "},
                      InputCase{"CutPng",
                                [](const HostFilesTest& test, const fs::path& dir) {
                                  return cut_in_half(test, dir, "png");
                                },
                                "damaged or cut short: "},
                      // 4x4 pixels whose frame would take 2^64 bytes to process: a product that
                      // wraps around must not let it through.
                      InputCase{"HugeFrame",
                                [](const HostFilesTest&, const fs::path& dir) {
                                  const std::string name = (dir / "frame.exr").string();
                                  OIIO::ImageSpec header(4, 4, 4, OIIO::TypeDesc::HALF);
                                  header.full_width = header.full_height = 536870912;
                                  auto out = OIIO::ImageOutput::create(name);
                                  const std::vector<float> pixels(4 * 4 * 4, 0.5f);
                                  if (!out || !out->open(name, header) ||
                                      !out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) ||
                                      !out->close())
                                    ADD_FAILURE() << OIIO::geterror();
                                  return name;
                                },
                                "declares 4x4 pixels of 4 channels in a 536870912x536870912 "
                                "frame, which need over 16.0 EiB to process, more than "},
                      // OpenEXR would take 1.9 GB for the value before finding the file ends.
                      InputCase{"ExrAttributeBeyondTheFile",
                                [](const HostFilesTest&, const fs::path& dir) {
                                  const std::string name = (dir / "short.exr").string();
                                  std::ofstream(name, std::ios::binary)
                                      << std::string("\x76\x2f\x31\x01\x02\0\0\0", 8)
                                      << std::string("comments\0string\0", 16)
                                      << std::string("\x74\x72\x00\x73", 4)  // 1929409140
                                      << std::string(64, 'x');
                                  return name;
                                },
                                "damaged or cut short: its header's attribute \"comments\" "
                                "declares 1929409140 bytes, and the file holds 92 bytes"},
                      InputCase{"HugeHeader",
                                [](const HostFilesTest&, const fs::path& dir) {
                                  const std::string name = (dir / "huge.hdr").string();
                                  std::ofstream(name, std::ios::binary)
                                      << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n"
                                         "-Y 2000000000 +X 2000000000\n"
                                      << std::string(64, '\x7f');
                                  return name;
                                },
                                "declares 2000000000x2000000000 pixels of 3 channels, which need "
                                "over 16.0 EiB to process, more than "}),
    [](const auto& info) { return std::string(info.param.name); });

// --- memory that runs out for real ---

// Memory the machine has but the process may not take (ulimit -v): wherever an allocation fails
// (reading the input, the image the effects work on, the copy that is written), the run ends in
// one line naming the file it was for. The limits are set above what a run on a tiny image takes
// on this machine, so that they fall into the work on a 4000x3000 frame, not into the loading of
// the program's libraries.
TEST_F(HostFilesTest, RunningOutOfAddressSpaceEndsInOneLineNamingTheFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; no limit on it can run";
#else
  write_picture("tiny.exr", 16, 16);
  {
    ImageFile frame = make_image(4000, 3000);
    WriteOptions half;
    half.data_type = OIIO::TypeDesc::HALF;
    write_image_file(path("in.exr"), frame, half);
  }
  const auto runs_within = [&](rlim_t mib) {
    RunSetup setup;
    setup.address_space = mib << 20;
    return run({"-q", "apply", path("tiny.exr"), "-o", path("tiny_out.exr"), "--effect", "tonemap"},
               setup)
               .status == 0;
  };
  // The least a run takes here, to 32 MiB: the libraries, the threads' stacks and arenas.
  rlim_t low = 64, high = 16384;
  if (!runs_within(high)) GTEST_SKIP() << "a run on a 16x16 image does not fit in 16 GiB";
  while (high - low > 32) {
    const rlim_t middle = (low + high) / 2;
    (runs_within(middle) ? high : low) = middle;
  }
  int refused = 0;
  for (const rlim_t more : {128, 448, 704}) {
    RunSetup setup;
    setup.address_space = (high + more) << 20;
    const Ended ended =
        run({"-q", "apply", path("in.exr"), "-o", path("out.exr"), "--effect", "tonemap"}, setup);
    SCOPED_TRACE(std::to_string(high + more) + " MiB");
    if (ended.status == 0) {
      // Enough at this limit; a refusal at the next must not leave an output either.
      fs::remove(path("out.exr"));
      continue;
    }
    ++refused;
    EXPECT_FALSE(fs::exists(path("out.exr")));
    EXPECT_EQ(ended.status, 1) << ended.err;
    const bool names_a_file = ended.err.rfind("zeb-host: " + path("in.exr") + ": ", 0) == 0 ||
                              ended.err.rfind("zeb-host: " + path("out.exr") + ": ", 0) == 0;
    // Here the reason is "not enough memory ..."; an image library may put it in its own words.
    EXPECT_TRUE(names_a_file) << ended.err;
    EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 1) << ended.err;
  }
  if (refused == 0) GTEST_SKIP() << "every limit tried left enough memory for the run";
#endif
}

// A scene of 11 MB of cameras and a newer tool's members, edited under address-space limits from
// the least a run takes here upwards: wherever memory runs out (reading the file, parsing it,
// writing it back) the edit ends in one line naming the scene and the step, exit status 1, the
// scene as it was and its lock gone. A JSON value freed while memory is short once ended the
// process from inside the library's destructor (abort, and the lock left behind).
TEST_F(HostFilesTest, AnEditThatRunsOutOfMemoryNamesTheSceneAndLeavesNoLock) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; no limit on it can run";
#else
  const std::string scene = path("scene.json");
  {
    std::string text = R"({"format": "zeb-host scene", "version": 1, "active_camera": 0, )"
                       R"("cameras": [)";
    for (int i = 0; i < 2000; ++i)
      text += std::string(i ? ", " : "") + R"({"name": "camera )" + std::to_string(i) +
              R"(", "streams": {"00000007": "0102"}, "lens": [35, 50, {"k": "v"}]})";
    text += R"(], "newer": [)";
    for (int i = 0; i < 200000; ++i)
      text += std::string(i ? ", " : "") + R"({"a": )" + std::to_string(i) +
              R"(, "b": [1, "xxxxxxxx"], "c": {"d": null}})";
    std::ofstream(scene) << text << "]}";
  }
  const std::string before = read_whole_file(scene);
  write_scene_file(path("tiny.json"), make_scene(1, 0));
  const auto runs_within = [&](rlim_t mib) {
    RunSetup setup;
    setup.address_space = mib << 20;
    return run({"-q", "camera-options", path("tiny.json"), "--shape", "hexagon"}, setup).status ==
           0;
  };
  rlim_t low = 64, high = 16384;
  if (!runs_within(high)) GTEST_SKIP() << "an edit of a tiny scene does not fit in 16 GiB";
  while (high - low > 16) {
    const rlim_t middle = (low + high) / 2;
    (runs_within(middle) ? high : low) = middle;
  }
  std::set<std::string> steps;
  for (rlim_t more = 16; more <= 400; more += 16) {
    SCOPED_TRACE(std::to_string(high + more) + " MiB");
    RunSetup setup;
    setup.address_space = (high + more) << 20;
    const Ended ended = run({"-q", "camera-options", scene, "--shape", "hexagon"}, setup);
    EXPECT_EQ(files(), (std::vector<std::string>{"scene.json", "tiny.json"}));
    if (ended.status == 0) break;  // enough from here on
    EXPECT_EQ(ended.status, 1) << "ended by signal " << ended.signal << ": " << ended.err;
    const std::string head = "zeb-host: " + scene + ": not enough memory to ";
    EXPECT_EQ(ended.err.rfind(head, 0), 0u) << ended.err;
    EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 1) << ended.err;
    steps.insert(ended.err.substr(head.size()));
    EXPECT_TRUE(read_whole_file(scene) == before) << "the scene changed";
  }
  if (steps.empty()) GTEST_SKIP() << "every limit tried left enough memory for the edit";
  std::string seen;
  for (const std::string& step : steps) seen += step;
  SCOPED_TRACE(seen);
  EXPECT_TRUE(steps.count("parse the scene\n")) << "no limit fell into the parsing";
#endif
}

}  // namespace
}  // namespace zeb::host
