#include "host/cli/sequence.hpp"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "host/files/atomic_file.hpp"
#include "host/files/library_messages.hpp"
#include "host/jobs/apply_job.hpp"

namespace zeb::host {
namespace fs = std::filesystem;
namespace {

// The second thread: runs file jobs one at a time, in the order given. A job not yet started
// when the thread is stopped is dropped (its future reports a broken promise); the one running
// is finished, so a write is never cut short.
class FileThread {
 public:
  FileThread() : thread_([this] { loop(); }) {}
  ~FileThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  FileThread(const FileThread&) = delete;
  FileThread& operator=(const FileThread&) = delete;

  template <class Job>
  auto submit(Job job) -> std::future<decltype(job())> {
    auto task = std::make_shared<std::packaged_task<decltype(job())()>>(std::move(job));
    std::future<decltype(job())> result = task->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.emplace_back([task] { (*task)(); });
    }
    wake_.notify_one();
    return result;
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();  // the job, and the frame it holds, go before the next wait
      job = nullptr;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest is ready
};

// Frame-sized buffers go back and forth between the two threads (and the image library's
// workers): read on one, worked on and freed on another. With an arena per thread, what one
// thread frees the next frame's allocation on another cannot reuse, and with the allocator's
// sliding mmap threshold, buffers just below it stay in those arenas once freed: at 1080p a
// sequence held 1.6 times a single frame's peak, against 1.4 to 1.5 times this way, with less
// time spent in page faults. So: one arena, and the threshold fixed where the sliding one ends
// (32 MiB on 64-bit systems). A lower threshold saved another 20 MiB but had the bloom's
// workspace faulted in afresh every frame, a third more processor time. Threads already running
// keep their arenas; the image library starts its workers with the first effect pass.
void share_frame_memory() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
}

std::string plural(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::optional<SequencePlan> plan_sequence(const std::string& input, const std::string& output,
                                          const std::string& frames) {
  std::error_code error;
  if (frames.empty()) {
    const bool input_exists = fs::exists(input, error);
    for (const std::string* path : {&input, &output}) {
      if (path == &input && input_exists) continue;
      if (const std::optional<FramePattern> pattern = find_frame_pattern(*path))
        throw std::runtime_error(*path + ": the frame pattern \"" + pattern->text +
                                 "\" needs --frames, e.g. --frames 1-240");
    }
    return std::nullopt;
  }
  std::optional<FramePattern> in = find_frame_pattern(input);
  if (!in)
    throw std::runtime_error("--frames " + frames + ": " + input +
                             " holds no frame pattern (#, @ or %0Nd)");
  std::optional<FramePattern> out = find_frame_pattern(output);
  if (!out)
    throw std::runtime_error("--frames " + frames + ": " + output +
                             " holds no frame pattern (#, @ or %0Nd), so every frame would be "
                             "written to it");
  return SequencePlan{std::move(*in), std::move(*out), parse_frame_range(frames)};
}

void check_sequence_files(const SequencePlan& plan, bool overwrite, const std::string& scene_path) {
  const std::size_t count = plan.frames.size();
  const auto frame = [&plan](std::size_t index) { return std::to_string(plan.frames[index]); };
  // The frames that read each file (hard links make one file of several inputs).
  std::unordered_map<std::string, std::vector<std::size_t>> readers;
  for (std::size_t i = 0; i < count; ++i)
    readers[file_identity(plan.input.frame_path(plan.frames[i]))].push_back(i);
  const std::string scene = scene_path.empty() ? std::string() : file_identity(scene_path);
  std::unordered_map<std::string, std::size_t> writers;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string output = plan.output.frame_path(plan.frames[i]);
    const std::string key = file_identity(output);
    if (key == scene)
      throw std::runtime_error(output + ": is the scene file too; choose another output");
    const auto [writer, first] = writers.emplace(key, i);
    if (!first)
      throw std::runtime_error(output + ": frames " + frame(writer->second) + " and " + frame(i) +
                               " would both write it; each frame needs a file of its own");
    const auto read = readers.find(key);
    if (read == readers.end()) continue;
    for (const std::size_t reader : read->second) {
      if (reader != i)
        throw std::runtime_error(output + ": frame " + frame(i) +
                                 " would write over the input of frame " + frame(reader) +
                                 "; a frame may replace only its own input");
    }
    if (!overwrite) throw overwrite_refusal(output, "is the input file too");
  }
}

std::string summary_text(const SequenceTally& tally) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", tally.seconds);
  std::string text = plural(tally.written, "frame", "frames") + " written, " +
                     std::to_string(tally.skipped) + " skipped, " + std::to_string(tally.failed) +
                     " failed";
  if (tally.not_run > 0) text += ", " + std::to_string(tally.not_run) + " not run";
  return text + " in " + seconds;
}

SequenceTally run_sequence(const SequencePlan& plan, const SequenceOptions& options,
                           const FrameWork& work, const FrameFiles& files, ProgressLine* progress,
                           std::FILE* err) {
  share_frame_memory();
  const auto start = std::chrono::steady_clock::now();
  const std::size_t count = plan.frames.size();
  SequenceTally tally;
  bool stopped = false;
  std::set<std::string> notes_told;

  const auto say = [&](const std::string& line) {
    if (progress) progress->interrupt();
    std::fprintf(err, "zeb-host: %s\n", line.c_str());
    std::fflush(err);
  };
  const auto fail = [&](std::size_t index, const std::string& what) {
    ++tally.failed;
    say("frame " + std::to_string(plan.frames[index]) + ": " + what);
    if (!options.keep_going) stopped = true;
  };

  struct Pending {
    std::size_t index;
    std::future<ImageFile> image;
  };
  struct Writing {
    std::size_t index;
    std::future<std::vector<std::string>> notes;
  };
  struct Result {
    std::size_t index;
    ImageFile image;
  };
  std::optional<Pending> reading;
  std::optional<Result> unwritten;
  std::optional<Writing> writing;
  // Declared after the futures: on every way out the thread stops (finishing a write it has
  // begun) before what its jobs report to goes.
  FileThread file_thread;

  // Starts reading the first frame from index on that has work to do.
  const auto read_from = [&](std::size_t index) {
    for (; index < count; ++index) {
      const std::string output = plan.output.frame_path(plan.frames[index]);
      std::error_code error;
      if (options.skip_existing && fs::exists(output, error)) {
        ++tally.skipped;
        continue;
      }
      std::string input = plan.input.frame_path(plan.frames[index]);
      reading = Pending{index, file_thread.submit([&files, input, output, &options] {
                          refuse_same_file(input, output, options.overwrite);
                          return files.read(input);
                        })};
      return;
    }
  };
  // The progress line while the work waits for the other thread: "frame 3 of 24: reading FILE".
  const auto show_wait = [&](std::size_t index, const std::string& step) {
    if (!progress) return;
    progress->set_prefix("frame " + std::to_string(index + 1) + " of " + std::to_string(count));
    progress->start(step);
  };
  const auto end_wait = [&] {
    if (progress) progress->stop();
  };
  // Hands the last frame's result to the other thread. It goes after the next frame's read, which
  // is short: the work on the next frame then finds it read, rather than waiting behind a write
  // as long as the work itself.
  const auto start_write = [&] {
    if (!unwritten) return;
    const std::string output = plan.output.frame_path(plan.frames[unwritten->index]);
    writing =
        Writing{unwritten->index,
                file_thread.submit([&files, output, image = std::move(unwritten->image)]() mutable {
                  return files.write(output, std::move(image));
                })};
    unwritten.reset();
  };
  // Waits for the frame being written, and tells what there is to tell once per sequence.
  const auto finish_write = [&] {
    if (!writing) return;
    Writing done = std::move(*writing);
    writing.reset();
    const std::string path = plan.output.frame_path(plan.frames[done.index]);
    std::vector<std::string> notes;
    try {
      show_wait(done.index, "writing " + path);
      notes = done.notes.get();
      end_wait();
      ++tally.written;
    } catch (const std::exception& error) {
      end_wait();
      fail(done.index, error.what());
    }
    for (const std::string& note : notes) {
      const std::string general = replace_all(note, path, plan.output.path);
      if (!options.quiet && notes_told.insert(general).second) say(general);
    }
  };

  read_from(0);
  while (reading && !stopped) {
    Pending current = std::move(*reading);
    reading.reset();
    const std::size_t index = current.index;
    const std::string input = plan.input.frame_path(plan.frames[index]);
    const std::string output = plan.output.frame_path(plan.frames[index]);

    std::optional<ImageFile> frame;
    try {
      show_wait(index, "reading " + input);
      frame = current.image.get();
      end_wait();
    } catch (const std::exception& error) {
      end_wait();
      fail(index, error.what());
    }
    // The next frame is read while this one is worked on, and then the last one is written.
    if (!stopped) read_from(index + 1);
    start_write();

    std::optional<ImageFile> result;
    if (frame) {
      try {
        result = work(std::move(*frame), output);
      } catch (const std::exception& error) {
        fail(index, error.what());
      }
      frame.reset();
    }
    finish_write();
    if (result && !stopped) unwritten = Result{index, std::move(*result)};
  }
  start_write();
  finish_write();

  tally.not_run = static_cast<int64_t>(count) - tally.written - tally.skipped - tally.failed;
  tally.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (progress) progress->set_prefix("");
  if (!options.quiet || tally.failed > 0) say(summary_text(tally));
  return tally;
}

}  // namespace zeb::host
