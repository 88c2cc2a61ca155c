// Frame sequences: the pipelined driver in-process with files of its own (threads, bounds,
// failures), and zeb-host apply --frames run as a user runs it.
#include "host/cli/sequence.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/app/memory_host.hpp"
#include "host/cli/commands.hpp"
#include "host/files/atomic_file.hpp"
#include "host/files/image_file.hpp"
#include "host/files/scene_file.hpp"
#include "host/jobs/camera_record.hpp"
#include "host_process_support.hpp"

namespace zeb::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

SequencePlan plan_of(const std::string& frames) {
  return SequencePlan{*find_frame_pattern("in.####"), *find_frame_pattern("out.####"),
                      parse_frame_range(frames)};
}

int frame_of(const std::string& path) { return std::stoi(path.substr(path.size() - 4)); }

// A frame as the fake files carry it: one pixel whose red value is the frame number.
ImageFile fake_frame(int frame) {
  ImageFile image = make_image(1, 1);
  image.rgba[0] = static_cast<float>(frame);
  return image;
}

// What err received, through a memory stream.
class Captured {
 public:
  Captured() : file_(open_memstream(&data_, &size_)) {}
  ~Captured() {
    std::fclose(file_);
    std::free(data_);
  }
  std::FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// The events of a run, seen from both threads.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<int> read, written;
  std::vector<int> written_order;
  std::set<std::thread::id> file_threads;
  int alive = 0, most_alive = 0;  // frames read and not yet written

  void note_read(int frame) {
    std::lock_guard<std::mutex> lock(mutex);
    file_threads.insert(std::this_thread::get_id());
    read.insert(frame);
    most_alive = std::max(most_alive, ++alive);
    changed.notify_all();
  }
  void note_written(int frame) {
    std::lock_guard<std::mutex> lock(mutex);
    file_threads.insert(std::this_thread::get_id());
    written.insert(frame);
    written_order.push_back(frame);
    --alive;
    changed.notify_all();
  }
  // Waits for an event that a pipelined run brings about while the work waits; a run that does
  // one thing after the other never does, and the wait ends unmet.
  bool wait_until(const std::set<int>& events, int frame) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return events.count(frame) > 0; });
  }
};

// While the module works on frame N, the other thread writes N-1 and reads N+1: the work on each
// frame waits for both, which only a pipelined run lets happen. The work stays on the calling
// thread, the files on another, and no more than three frames are alive at once.
TEST(SequenceDriverTest, ReadsAheadAndWritesBehindOnASecondThreadWhileTheWorkStays) {
  Recorder recorder;
  FrameFiles files;
  files.read = [&](const std::string& path, uint64_t) {
    recorder.note_read(frame_of(path));
    return fake_frame(frame_of(path));
  };
  files.write = [&](const std::string& path, const ImageFile& image) {
    EXPECT_EQ(image.rgba[0], 10.0f * static_cast<float>(frame_of(path)));
    recorder.note_written(frame_of(path));
    return std::vector<std::string>{path + ": the format holds no alpha"};
  };
  const std::thread::id main_thread = std::this_thread::get_id();
  std::vector<int> worked;
  const FrameWork work = [&](ImageFile frame, const std::string& output) {
    EXPECT_EQ(std::this_thread::get_id(), main_thread);
    const int number = static_cast<int>(frame.rgba[0]);
    EXPECT_EQ(output, "out." + std::string(4 - std::to_string(number).size(), '0') +
                          std::to_string(number));
    worked.push_back(number);
    if (number < 6) {
      EXPECT_TRUE(recorder.wait_until(recorder.read, number + 1)) << number;
    }
    if (number > 1) {
      EXPECT_TRUE(recorder.wait_until(recorder.written, number - 1)) << number;
    }
    frame.rgba[0] *= 10.0f;
    return frame;
  };

  Captured err;
  const SequenceTally tally = run_sequence(plan_of("1-6"), {}, work, files, nullptr, err.file());
  EXPECT_EQ(worked, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(recorder.written_order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(recorder.file_threads.size(), 1u);
  EXPECT_EQ(recorder.file_threads.count(main_thread), 0u);
  EXPECT_LE(recorder.most_alive, 3);
  EXPECT_EQ(tally.written, 6);
  EXPECT_EQ(tally.failed + tally.skipped + tally.not_run, 0);
  // A note of the writer is told once for the sequence, by its pattern.
  EXPECT_EQ(std::regex_replace(err.text(), std::regex("in [0-9.]+ s"), "in T s"),
            "zeb-host: out.####: the format holds no alpha\n"
            "zeb-host: 6 frames written, 0 skipped, 0 failed in T s\n");
}

// A memory limit that holds the frame being worked on but not the one before it being written
// beside it: each frame is written before the next one is worked on, and the run says so once.
TEST(SequenceDriverTest, WritesTheFrameBeforeFirstWhenTheTwoDoNotFitTogether) {
  Recorder recorder;
  FrameFiles files;
  files.read = [&](const std::string& path, uint64_t) {
    recorder.note_read(frame_of(path));
    return fake_frame(frame_of(path));
  };
  files.write = [&](const std::string& path, const ImageFile&) {
    recorder.note_written(frame_of(path));
    return std::vector<std::string>{};
  };
  const FrameWork work = [&](ImageFile frame, const std::string&) {
    const int number = static_cast<int>(frame.rgba[0]);
    if (number > 1) {
      std::lock_guard<std::mutex> lock(recorder.mutex);
      EXPECT_EQ(recorder.written.count(number - 1), 1u) << number;
    }
    return frame;
  };
  // The work on a 1x1 frame takes 64 bytes, its RGBA included; writing its result 32.
  SequenceOptions options;
  options.memory_limit = 90;
  Captured err;
  const SequenceTally tally =
      run_sequence(plan_of("1-4"), options, work, files, nullptr, err.file());
  EXPECT_EQ(tally.written, 4);
  EXPECT_EQ(recorder.written_order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(std::regex_replace(err.text(), std::regex("in [0-9.]+ s"), "in T s"),
            "zeb-host: the memory limit of 90 bytes does not hold frame 1 being written beside "
            "frame 2 being worked on (about 96 bytes); frames that do not fit so are written "
            "before the next one is worked on\n"
            "zeb-host: 4 frames written, 0 skipped, 0 failed in T s\n");
}

struct FailureCase {
  const char* name;
  const char* stage;  // where frame 3 of 1-5 fails: "read", "work" or "write"
  bool keep_going;
  std::vector<int> written;
  const char* err;  // what err receives, the time as T
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SequenceFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SequenceFailureTest, ReportsTheFrameAndStopsOrGoesOn) {
  const FailureCase& c = GetParam();
  const std::string stage = c.stage;
  std::vector<int> written;
  FrameFiles files;
  files.read = [&](const std::string& path, uint64_t) {
    if (stage == "read" && frame_of(path) == 3) throw std::runtime_error(path + ": damaged");
    return fake_frame(frame_of(path));
  };
  files.write = [&](const std::string& path, const ImageFile&) {
    if (stage == "write" && frame_of(path) == 3) throw std::runtime_error(path + ": disk full");
    written.push_back(frame_of(path));
    return std::vector<std::string>{};
  };
  const FrameWork work = [&](ImageFile frame, const std::string& output) {
    if (stage == "work" && frame.rgba[0] == 3.0f)
      throw std::runtime_error(output + ": not written: the effector said no");
    return frame;
  };
  SequenceOptions options;
  options.keep_going = c.keep_going;
  Captured err;
  const SequenceTally tally =
      run_sequence(plan_of("1-5"), options, work, files, nullptr, err.file());
  EXPECT_EQ(written, c.written);
  EXPECT_EQ(tally.written, static_cast<int64_t>(c.written.size()));
  EXPECT_EQ(tally.failed, 1);
  EXPECT_EQ(std::regex_replace(err.text(), std::regex("in [0-9.]+ s"), "in T s"), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, SequenceFailureTest,
    ::testing::Values(
        FailureCase{"ReadKeepGoing",
                    "read",
                    true,
                    {1, 2, 4, 5},
                    "zeb-host: frame 3: in.0003: damaged\n"
                    "zeb-host: 4 frames written, 0 skipped, 1 failed in T s\n"},
        FailureCase{"ReadStops",
                    "read",
                    false,
                    {1, 2},
                    "zeb-host: frame 3: in.0003: damaged\n"
                    "zeb-host: 2 frames written, 0 skipped, 1 failed, 2 not run in T s\n"},
        FailureCase{"WorkKeepGoing",
                    "work",
                    true,
                    {1, 2, 4, 5},
                    "zeb-host: frame 3: out.0003: not written: the effector said no\n"
                    "zeb-host: 4 frames written, 0 skipped, 1 failed in T s\n"},
        FailureCase{"WorkStops",
                    "work",
                    false,
                    {1, 2},
                    "zeb-host: frame 3: out.0003: not written: the effector said no\n"
                    "zeb-host: 2 frames written, 0 skipped, 1 failed, 2 not run in T s\n"},
        FailureCase{"WriteKeepGoing",
                    "write",
                    true,
                    {1, 2, 4, 5},
                    "zeb-host: frame 3: out.0003: disk full\n"
                    "zeb-host: 4 frames written, 0 skipped, 1 failed in T s\n"},
        // The failed write is seen once frame 4 is done; frame 4 is then not written.
        FailureCase{"WriteStops",
                    "write",
                    false,
                    {1, 2},
                    "zeb-host: frame 3: out.0003: disk full\n"
                    "zeb-host: 2 frames written, 0 skipped, 1 failed, 2 not run in T s\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A host rendering frame after frame frees each frame's image, but never one the module holds.
TEST(SequenceDriverTest, TheHostFreesAFramesImageUnlessTheModuleHoldsIt) {
  MemoryHost host;
  MemoryImage& image = host.make_image(4, 4);
  MemoryEffectContext& context = host.make_effect_context(image);
  HostImage* held = context.get_effect_image(nullptr);
  EXPECT_FALSE(host.drop_image(image));
  held->Release();
  EXPECT_TRUE(host.drop_image(image));
  EXPECT_EQ(host.ledger().outstanding(), 0);
}

// --- zeb-host apply --frames, as a user runs it ---

using zeb::testing::HostRun;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

class SequenceRunTest : public zeb::testing::TempFolderTest {
 protected:
  SequenceRunTest() : TempFolderTest("zeb_sequence_test") {}

  HostRun run(const std::vector<std::string>& args) const { return run_host(args); }

  // Frames in.0001.exr ... that differ: a bright point moving across a dim field.
  void write_frames(int count) const {
    for (int frame = 1; frame <= count; ++frame) {
      ImageFile image = make_image(48, 32);
      for (std::size_t i = 0; i < image.rgba.size(); i += 4)
        image.rgba[i] = image.rgba[i + 1] = image.rgba[i + 2] = 0.05f * static_cast<float>(frame);
      float* point = &image.rgba[(16 * 48 + 6 * static_cast<std::size_t>(frame)) * 4];
      point[0] = point[1] = point[2] = 500.0f;
      write_image_file(frame_name("in", frame), image);
    }
  }
  std::string frame_name(const std::string& stem, int frame) const {
    char name[64];
    std::snprintf(name, sizeof name, "%s.%04d.exr", stem.c_str(), frame);
    return path(name);
  }
};

TEST_F(SequenceRunTest, SixFramesEqualSixSingleRunsByteForByte) {
  write_frames(6);
  const HostRun sequence =
      run({"apply", path("in.####.exr"), "-o", path("seq.####.exr"), "--frames", "1-6"});
  ASSERT_EQ(sequence.status, 0) << sequence.err;
  EXPECT_EQ(count_of(sequence.out, "[begin] zeb bloom 1.0.0\n"), 6u);  // every frame's lines
  EXPECT_EQ(count_of(sequence.out, "[end] zeb tonemap\n"), 6u);
  EXPECT_NE(sequence.err.find("zeb-host: 6 frames written, 0 skipped, 0 failed in "),
            std::string::npos)
      << sequence.err;
  for (int frame = 1; frame <= 6; ++frame) {
    const HostRun single = run({"apply", frame_name("in", frame), "-o", frame_name("one", frame)});
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(read_whole_file(frame_name("seq", frame)), read_whole_file(frame_name("one", frame)))
        << "frame " << frame;
  }
}

TEST_F(SequenceRunTest, SkipExistingLeavesAnExistingOutputAsItWas) {
  write_frames(3);
  std::ofstream(frame_name("out", 2)) << "rendered before";
  const auto old_time = fs::file_time_type::clock::now() - 1h;
  fs::last_write_time(frame_name("out", 2), old_time);

  const HostRun result = run({"apply", path("in.#.exr"), "-o", path("out.#.exr"), "--frames", "1-3",
                              "--skip-existing", "--effect", "tonemap"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_whole_file(frame_name("out", 2)), "rendered before");
  EXPECT_EQ(fs::last_write_time(frame_name("out", 2)), old_time);
  EXPECT_EQ(read_image_file(frame_name("out", 3)).width, 48);
  EXPECT_EQ(count_of(result.out, "[begin] zeb tonemap"), 2u);  // the skipped frame is not read
  EXPECT_NE(result.err.find("2 frames written, 1 skipped, 0 failed in "), std::string::npos)
      << result.err;

  // One file likewise.
  const HostRun single =
      run({"apply", frame_name("in", 1), "-o", frame_name("out", 2), "--skip-existing"});
  EXPECT_EQ(single.status, 0);
  EXPECT_EQ(single.err, "zeb-host: " + frame_name("out", 2) + ": exists; skipped\n");
  EXPECT_EQ(read_whole_file(frame_name("out", 2)), "rendered before");
}

TEST_F(SequenceRunTest, KeepGoingWritesTheOtherFramesAndFailsNamingTheDamagedOne) {
  write_frames(5);
  std::ofstream(frame_name("in", 3), std::ios::trunc) << "not an image";
  const HostRun result = run({"apply", path("in.%04d.exr"), "-o", path("out.%04d.exr"), "--frames",
                              "1-5", "--keep-going", "--effect", "bloom"});
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> expected = {"in.0001.exr",  "in.0002.exr",  "in.0003.exr",
                                             "in.0004.exr",  "in.0005.exr",  "out.0001.exr",
                                             "out.0002.exr", "out.0004.exr", "out.0005.exr"};
  EXPECT_EQ(files(), expected);  // and no temporary left behind
  EXPECT_NE(
      result.err.find("zeb-host: frame 3: " + frame_name("in", 3) + ": cannot read the image"),
      std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("4 frames written, 0 skipped, 1 failed in "), std::string::npos);

  // Without --keep-going the damaged frame ends the run; what was written stays.
  for (int frame : {1, 2, 4, 5}) fs::remove(frame_name("out", frame));
  const HostRun stopped = run({"apply", path("in.%04d.exr"), "-o", path("out.%04d.exr"), "--frames",
                               "1-5", "--effect", "bloom"});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_TRUE(fs::exists(frame_name("out", 2)));
  EXPECT_FALSE(fs::exists(frame_name("out", 4)));
  EXPECT_NE(stopped.err.find("2 frames written, 0 skipped, 1 failed, 2 not run in "),
            std::string::npos)
      << stopped.err;
}

// The scene's settings go to every frame, as stored (an F-value of 0 in a hand-edited file
// included), and an effector's "[error] " line fails each frame it ends.
TEST_F(SequenceRunTest, AnEffectorErrorFailsTheFrameAndTheSceneIsKept) {
  write_frames(2);
  const std::string scene = path("shot.json");
  SceneData data = make_scene(1, 0);
  data.cameras[0].streams[CAMERA_STREAM_ID] = std::vector<uint8_t>(8, 0);  // circle, F 0
  write_scene_file(scene, data);
  const std::string scene_before = read_whole_file(scene);
  const HostRun result = run({"apply", path("in.#.exr"), "-o", path("out.#.exr"), "--frames", "1,2",
                              "--keep-going", "--scene", scene});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("zeb-host: frame 2: " + frame_name("out", 2) +
                            ": not written: the bloom effector reported an error: [error] "
                            "Invalid F-value. (the camera's F-value 0 is not above 0)\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("0 frames written, 0 skipped, 2 failed in "), std::string::npos);
  EXPECT_EQ(read_whole_file(scene), scene_before);  // nothing was made with the settings
}

// The driver with the reader itself under memory limits that hold two frames at once, one, or
// none: a frame is read ahead only while what the others hold leaves room for it, and a frame
// that does not fit even alone fails, named, without a second try.
TEST_F(SequenceRunTest, ReadsAheadOnlyWhatTheMemoryLimitHolds) {
  write_frames(4);
  // A 48x32 frame of float RGB: its file's pixels and what the work on it takes.
  const uint64_t need = 48 * 32 * 12 + frame_processing_bytes(48, 32);
  const SequencePlan plan{*find_frame_pattern(path("in.####.exr")),
                          *find_frame_pattern(path("out.####.exr")), parse_frame_range("1-4")};
  struct Limit {
    uint64_t bytes;
    int frames_held;    // read, worked on and written at once; 0: none fits
    int told_from = 0;  // the frame the note about reading later names
  };
  for (const Limit& limit :
       {Limit{2 * need, 2, 3}, Limit{need + need / 2, 1, 2}, Limit{need / 2, 0}}) {
    SCOPED_TRACE(limit.frames_held);
    for (int frame = 1; frame <= 4; ++frame) fs::remove(frame_name("out", frame));
    std::mutex mutex;
    std::vector<std::string> events;
    const auto event = [&](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(text);
    };
    const auto index = [&](const std::string& what, int frame) {
      const std::string text = what + " " + std::to_string(frame);
      return std::find(events.begin(), events.end(), text) - events.begin();
    };
    FrameFiles files;
    files.read = [&](const std::string& path, uint64_t held) {
      const std::string frame = std::to_string(frame_of(path.substr(0, path.size() - 4)));
      try {
        ImageFile image =
            read_image_file(path, {"", "", limit.bytes, frame_processing_bytes, held});
        event("read " + frame);
        return image;
      } catch (const ImageMemoryError&) {
        event("refused " + frame);
        throw;
      }
    };
    files.write = [&](const std::string& path, ImageFile image) {
      auto notes = write_image_file(path, std::move(image));
      event("written " + std::to_string(frame_of(path.substr(0, path.size() - 4))));
      return notes;
    };
    SequenceOptions options;
    options.memory_limit = limit.bytes;
    options.keep_going = true;
    Captured err;
    const SequenceTally tally = run_sequence(
        plan, options, [](ImageFile frame, const std::string&) { return frame; }, files, nullptr,
        err.file());
    const std::string text = std::regex_replace(err.text(), std::regex("in [0-9.]+ s"), "in T s");
    if (limit.frames_held == 0) {
      EXPECT_EQ(tally.failed, 4);
      EXPECT_EQ(std::count(events.begin(), events.end(), "refused 1"), 1);
      EXPECT_NE(
          text.find("zeb-host: frame 1: " + frame_name("in", 1) +
                    ": declares 48x32 pixels of 3 channels, which need about " + byte_text(need) +
                    " to process, more than the memory limit of " + byte_text(limit.bytes) + "\n"),
          std::string::npos)
          << text;
      continue;
    }
    EXPECT_EQ(tally.written, 4);
    // No frame is read while as many others are still to be written.
    for (int frame = limit.frames_held + 1; frame <= 4; ++frame)
      EXPECT_GT(index("read", frame), index("written", frame - limit.frames_held)) << frame;
    if (limit.frames_held == 2) {
      EXPECT_LT(index("read", 2), index("written", 1));
    }
    EXPECT_EQ(text, "zeb-host: the memory limit of " + byte_text(limit.bytes) +
                        " does not hold frame " + std::to_string(limit.told_from) +
                        " read ahead beside the frames being worked on and written; frames that "
                        "do not fit so are read once the frame before them is written\n"
                        "zeb-host: 4 frames written, 0 skipped, 0 failed in T s\n");
  }
}

// --max-memory reaches the sequence: its notes say what it does not hold.
TEST_F(SequenceRunTest, MaxMemoryNarrowsThePipelineOfASequence) {
  write_frames(3);
  const uint64_t need = 48 * 32 * 12 + frame_processing_bytes(48, 32);
  const HostRun result =
      run({"apply", path("in.####.exr"), "-o", path("out.####.exr"), "--frames", "1-3",
           "--max-memory", std::to_string(need + need / 2), "--effect", "tonemap"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("does not hold frame 2 read ahead beside the frames being worked on "
                            "and written"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("3 frames written, 0 skipped, 0 failed in "), std::string::npos);
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the test's folder
  const char* message;
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedSequenceTest : public SequenceRunTest,
                            public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSequenceTest, FailsBeforeAnyWorkWithOneLine) {
  write_frames(2);
  const std::vector<std::string> before = files();
  std::vector<std::string> args;
  for (std::string arg : GetParam().args) {
    if (arg.rfind("@/", 0) == 0) arg.replace(0, 1, dir_.string());
    args.push_back(arg);
  }
  const HostRun result = run(args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");  // the module was not loaded
  EXPECT_EQ(result.err, std::regex_replace(std::string("zeb-host: ") + GetParam().message + "\n",
                                           std::regex("@/"), dir_.string() + "/"));
  EXPECT_EQ(files(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSequenceTest,
    ::testing::Values(
        // Without --frames a name is a name; one that is missing but names frames hears why.
        RefusedCase{"PatternWithoutFrames",
                    {"apply", "@/in.####.exr", "-o", "@/out.####.exr"},
                    "@/in.####.exr: no such file; for the frames of a sequence named by \"####\", "
                    "give --frames, e.g. --frames 1-240"},
        RefusedCase{"FramesWithoutPattern",
                    {"apply", "@/in.0001.exr", "-o", "@/out.####.exr", "--frames", "1-2"},
                    "--frames 1-2: @/in.0001.exr holds no frame pattern (#, @ or %0Nd)"},
        RefusedCase{"OutputWithoutPattern",
                    {"apply", "@/in.####.exr", "-o", "@/out.exr", "--frames", "1-2"},
                    "--frames 1-2: @/out.exr holds no frame pattern (#, @ or %0Nd), so every "
                    "frame would be written to it"},
        RefusedCase{"BadPattern",
                    {"apply", "@/in.##.exr", "-o", "@/out.####.exr", "--frames", "1-2"},
                    "@/in.##.exr: frame pattern \"##\" is ambiguous: write # or #### for four "
                    "digits, or one @ per digit"},
        // Frame 0 writes in.0002.exr, which frame 2 has not read yet: refused even when a
        // frame may replace its own input.
        RefusedCase{
            "OutputIsAnotherFramesInput",
            {"apply", "@/in.000%d.exr", "-o", "@/in.00%d2.exr", "--frames", "0,2", "--overwrite"},
            "@/in.0002.exr: frame 0 would write over the input of frame 2; a frame may "
            "replace only its own input"},
        RefusedCase{"OutputIsInput",
                    {"apply", "@/in.####.exr", "-o", "@/in.#.exr", "--frames", "1-2"},
                    "@/in.0001.exr: is the input file too; give --overwrite to replace it"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FilesCase {
  const char* name;
  const char* input;  // "@" stands for the test's folder, which holds g.1, g.2 and g.10
  const char* output;
  const char* frames;
  bool overwrite;
  std::vector<std::pair<const char*, const char*>> links;  // name -> target; "=" before the
                                                           // target makes a hard link
  const char* scene;                                       // empty: none
  const char* message;                                     // empty: the plan is taken
};
void PrintTo(const FilesCase& c, std::ostream* out) { *out << c.name; }

class SequenceFilesTest : public zeb::testing::TempFolderTest,
                          public ::testing::WithParamInterface<FilesCase> {
 protected:
  SequenceFilesTest() : TempFolderTest("zeb_sequence_files_test") {}
  std::string at(const std::string& text) const {
    return std::regex_replace(text, std::regex("@/"), dir_.string() + "/");
  }
};

// Every spelling of one file is that file: ./, a symbolic link (to a file or a folder, to a
// file that is not written yet), a hard link.
TEST_P(SequenceFilesTest, RefusesAPlanThatWritesOverAFileItNeeds) {
  const FilesCase& c = GetParam();
  for (const char* name : {"g.1", "g.2", "g.10"}) std::ofstream(path(name)) << name;
  fs::create_directory_symlink(dir_, path("here"));
  for (const auto& [name, target] : c.links) {
    if (target[0] == '=')
      fs::create_hard_link(path(target + 1), path(name));
    else
      fs::create_symlink(path(target), path(name));
  }
  const SequencePlan plan{*find_frame_pattern(at(c.input)), *find_frame_pattern(at(c.output)),
                          parse_frame_range(c.frames)};
  const std::vector<std::string> before = files();
  try {
    check_sequence_files(plan, c.overwrite, *c.scene ? at(c.scene) : "");
    EXPECT_EQ(std::string(c.message), "") << "taken";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), at(c.message));
  }
  EXPECT_EQ(files(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceFilesTest,
    ::testing::Values(
        FilesCase{"OutputsOfTheirOwn", "@/g.%d", "@/o.%d", "1-2", false, {}, "", ""},
        FilesCase{"OwnInputNeedsOverwrite",
                  "@/g.%d",
                  "@/./g.%d",
                  "1-2",
                  false,
                  {},
                  "",
                  "@/./g.1: is the input file too; give --overwrite to replace it"},
        FilesCase{"OwnInputWithOverwrite", "@/g.%d", "@/here/g.%d", "1-2", true, {}, "", ""},
        FilesCase{"AnotherFramesInput",
                  "@/g.%d",
                  "@/g.1%d",
                  "0,10",
                  true,
                  {},
                  "",
                  "@/g.10: frame 0 would write over the input of frame 10; a frame may replace "
                  "only its own input"},
        FilesCase{"AnotherFramesInputThroughASymbolicLink",
                  "@/g.%d",
                  "@/o.%d",
                  "1-2",
                  true,
                  {{"o.1", "g.2"}},
                  "",
                  "@/o.1: frame 1 would write over the input of frame 2; a frame may replace "
                  "only its own input"},
        FilesCase{"AnotherFramesInputThroughAHardLink",
                  "@/g.%d",
                  "@/o.%d",
                  "1-2",
                  false,
                  {{"o.2", "=g.1"}},
                  "",
                  "@/o.2: frame 2 would write over the input of frame 1; a frame may replace "
                  "only its own input"},
        // Neither file exists yet: frame 0's output would become frame 10's input.
        FilesCase{"AnotherFramesMissingInput",
                  "@/m.%d",
                  "@/here/m.1%d",
                  "0,10",
                  false,
                  {},
                  "",
                  "@/here/m.10: frame 0 would write over the input of frame 10; a frame may "
                  "replace only its own input"},
        FilesCase{"TwoFramesOneOutput",
                  "@/g.%d",
                  "@/o.%d",
                  "1-2",
                  false,
                  {{"o.2", "o.1"}},
                  "",
                  "@/o.2: frames 1 and 2 would both write it; each frame needs a file of its "
                  "own"},
        // Names that cannot be resolved are still told apart: the write fails later, with the
        // system's reason, rather than the plan with a clash that is not there.
        FilesCase{"OutputsInAFolderThatLinksToItself",
                  "@/g.%d",
                  "@/loop/o.%d",
                  "1-2",
                  false,
                  {{"loop", "loop"}},
                  "",
                  ""},
        FilesCase{"TheSceneFile",
                  "@/g.%d",
                  "@/o.%d",
                  "1-2",
                  false,
                  {},
                  "@/here/o.2",
                  "@/o.2: is the scene file too; choose another output"}),
    [](const auto& info) { return std::string(info.param.name); });

// Chunks of one shot, run at once on one scene, each saving the optics it rendered with: both
// finish, and the scene holds the record. The first is held still in the middle of its frames
// while the second runs from start to end; the first may hold no lock on the scene meanwhile.
TEST_F(SequenceRunTest, OverlappingSequencesOnOneSceneBothSaveTheirSettings) {
  constexpr int FRAMES = 24;
  write_frames(FRAMES);
  const std::string scene = path("shot.json");
  write_scene_file(scene, make_scene(2, 0));
  const std::vector<std::string> first = {ZEB_HOST_PATH, "-q",
                                          "apply",       path("in.####.exr"),
                                          "-o",          path("a.####.exr"),
                                          "--frames",    "1-" + std::to_string(FRAMES),
                                          "--scene",     scene,
                                          "--shape",     "hexagon",
                                          "--effect",    "bloom"};
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& arg : first) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Held still once its first frame is out, before its last one is.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(frame_name("a", 1)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ::kill(pid, SIGSTOP);
  const bool in_the_middle = fs::exists(frame_name("a", 1)) && !fs::exists(frame_name("a", FRAMES));
  HostRun second;
  if (in_the_middle) {
    EXPECT_FALSE(fs::exists(scene + ".lock"));
    second = run({"-q", "apply", path("in.####.exr"), "-o", path("b.####.exr"), "--frames", "1-4",
                  "--scene", scene, "--camera", "1", "--shape", "heptagon", "--f-value", "8",
                  "--effect", "bloom"});
  }
  ::kill(pid, SIGCONT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(in_the_middle) << "the first run was not caught between its first and last frame";
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const SceneData saved = read_scene_file(scene);
  const auto record = [&saved](std::size_t camera) {
    const auto& streams = saved.cameras.at(camera).streams;
    const auto found = streams.find(static_cast<int32_t>(0x9F55EACDu));
    return describe_record(found == streams.end() ? nullptr : &found->second);
  };
  EXPECT_EQ(record(0), "hexagon, F-value 16");
  EXPECT_EQ(record(1), "heptagon, F-value 8");
  EXPECT_EQ(saved.active_camera, 0);
  EXPECT_FALSE(fs::exists(scene + ".lock"));
}

// A quiet session keeps the module's lines off stdout, frame after frame.
TEST_F(SequenceRunTest, QuietKeepsTheModulesLinesOffStdout) {
  write_frames(2);
  GlobalOptions global;
  global.module_path = ZEB_MODULE_PATH;
  global.quiet = true;
  ApplyOptions options;
  options.input = path("in.####.exr");
  options.output = path("out.####.exr");
  options.frames = "1-2";
  options.effects = {"tonemap"};

  const std::string out = path("stdout.txt");
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  int status = -1;
  try {
    status = run_apply(global, options);
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_whole_file(out), "");
  EXPECT_TRUE(fs::exists(frame_name("out", 2)));
}

}  // namespace
}  // namespace zeb::host
