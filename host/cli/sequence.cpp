#include "host/cli/sequence.hpp"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "host/app/standard_output.hpp"
#include "host/files/file_names.hpp"
#include "host/files/library_messages.hpp"
#include "host/files/message_text.hpp"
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

// Byte counts from headers not trusted yet: a sum that does not fit is the largest value.
uint64_t sum_bytes(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

std::string plural(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::optional<SequencePlan> plan_sequence(const std::string& input, const std::string& output,
                                          const std::string& frames) {
  if (frames.empty()) return std::nullopt;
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
    if (key == scene) throw scene_output_refusal(output);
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

namespace {

// One run of a sequence: the frame being read on the second thread, the result waiting to be
// written and the one being written, and the tally. The file thread is the last member, so that
// on every way out it stops (finishing a write it has begun) before what its jobs report to goes.
class SequenceRun {
 public:
  SequenceRun(const SequencePlan& plan, const SequenceOptions& options, const FrameWork& work,
              const FrameFiles& files, ProgressLine* progress, std::FILE* err)
      : plan_(plan),
        options_(options),
        work_(work),
        files_(files),
        progress_(progress),
        err_(err),
        count_(plan.frames.size()),
        limit_(memory_allowed(options.memory_limit)) {}

  SequenceTally run();

 private:
  struct Pending {
    std::size_t index;
    std::future<ImageFile> image;
    uint64_t held;  // what the other frames held as it was read
  };
  struct Writing {
    std::size_t index;
    std::future<std::vector<std::string>> notes;
  };
  struct Result {
    std::size_t index;
    ImageFile image;
  };

  std::string input(std::size_t index) const { return plan_.input.frame_path(plan_.frames[index]); }
  std::string output(std::size_t index) const {
    return plan_.output.frame_path(plan_.frames[index]);
  }
  void say(const std::string& line);
  void fail(std::size_t index, const std::string& what);
  void read_from(std::size_t index, uint64_t held);
  Pending submit_read(std::size_t index, uint64_t held);
  std::optional<ImageFile> take_read(Pending current);
  std::optional<ImageFile> read_alone(std::size_t index);
  void make_room(std::size_t index, uint64_t work);
  void note_once(bool& told, const std::string& line);
  std::optional<ImageFile> work_on(std::size_t index, std::optional<ImageFile> frame);
  void show_wait(std::size_t index, const std::string& step);
  void end_wait();
  void start_write();
  void finish_write();

  const SequencePlan& plan_;
  const SequenceOptions& options_;
  const FrameWork& work_;
  const FrameFiles& files_;
  ProgressLine* const progress_;
  std::FILE* const err_;
  const std::size_t count_;
  const uint64_t limit_;
  SequenceTally tally_;
  bool told_write_first_ = false;
  bool told_read_later_ = false;
  bool stopped_ = false;
  std::set<std::string> notes_told_;
  std::optional<Pending> reading_;
  std::optional<Result> unwritten_;
  std::optional<Writing> writing_;
  FileThread file_thread_;
};

void SequenceRun::say(const std::string& line) {
  if (progress_) progress_->interrupt();
  std::fprintf(err_, "zeb-host: %s\n", printable(line).c_str());
  std::fflush(err_);
}

void SequenceRun::fail(std::size_t index, const std::string& what) {
  ++tally_.failed;
  say("frame " + std::to_string(plan_.frames[index]) + ": " + what);
  if (!options_.keep_going) stopped_ = true;
}

void SequenceRun::note_once(bool& told, const std::string& line) {
  if (told || options_.quiet) return;
  told = true;
  say(line);
}

SequenceRun::Pending SequenceRun::submit_read(std::size_t index, uint64_t held) {
  return Pending{index,
                 file_thread_.submit([&files = files_, input = input(index), output = output(index),
                                      overwrite = options_.overwrite, held] {
                   refuse_same_file(input, output, overwrite);
                   return files.read(input, held);
                 }),
                 held};
}

// Starts reading the first frame from index on that has work to do, while the other frames
// hold `held` bytes.
void SequenceRun::read_from(std::size_t index, uint64_t held) {
  for (; index < count_; ++index) {
    std::error_code error;
    if (options_.skip_existing && fs::exists(output(index), error)) {
      ++tally_.skipped;
      continue;
    }
    reading_ = submit_read(index, held);
    return;
  }
}

// The progress line while the work waits for the other thread: "frame 3 of 24: reading FILE".
void SequenceRun::show_wait(std::size_t index, const std::string& step) {
  if (!progress_) return;
  progress_->set_prefix("frame " + std::to_string(index + 1) + " of " + std::to_string(count_));
  progress_->start(step);
}

void SequenceRun::end_wait() {
  if (progress_) progress_->stop();
}

// Waits for the frame being read; none when its reading failed. A frame that did not fit beside
// the frames held as it was read is read again alone.
std::optional<ImageFile> SequenceRun::take_read(Pending current) {
  try {
    show_wait(current.index, "reading " + input(current.index));
    ImageFile frame = current.image.get();
    end_wait();
    return frame;
  } catch (const ImageMemoryError& error) {
    end_wait();
    if (current.held > 0 && error.need() <= limit_) return read_alone(current.index);
    fail(current.index, error.what());
  } catch (const std::exception& error) {
    end_wait();
    fail(current.index, error.what());
  }
  return std::nullopt;
}

// Reads the frame at index once the frame before it is written, holding nothing else.
std::optional<ImageFile> SequenceRun::read_alone(std::size_t index) {
  note_once(told_read_later_,
            memory_limit_text(options_.memory_limit) + " does not hold frame " +
                std::to_string(plan_.frames[index]) +
                " read ahead beside the frames being worked on and written; frames that do not "
                "fit so are read once the frame before them is written");
  start_write();
  finish_write();
  if (stopped_) return std::nullopt;
  return take_read(submit_read(index, 0));
}

// Writes the last frame's result now, before the work on frame index, when the two do not fit in
// memory together; work is what that work holds at its peak.
void SequenceRun::make_room(std::size_t index, uint64_t work) {
  if (!unwritten_) return;
  const uint64_t together = sum_bytes(work, image_writing_bytes(unwritten_->image));
  if (together <= limit_) return;
  note_once(told_write_first_,
            memory_limit_text(options_.memory_limit) + " does not hold frame " +
                std::to_string(plan_.frames[unwritten_->index]) + " being written beside frame " +
                std::to_string(plan_.frames[index]) + " being worked on (about " +
                byte_text(together) +
                "); frames that do not fit so are written before the next one is worked on");
  start_write();
  finish_write();
}

// The work on a frame that was read; none when it failed.
std::optional<ImageFile> SequenceRun::work_on(std::size_t index, std::optional<ImageFile> frame) {
  if (!frame) return std::nullopt;
  try {
    return work_(std::move(*frame), output(index));
  } catch (const std::exception& error) {
    fail(index, error.what());
    return std::nullopt;
  }
}

// Hands the last frame's result to the other thread. It goes after the next frame's read, which
// is short: the work on the next frame then finds it read, rather than waiting behind a write
// as long as the work itself.
void SequenceRun::start_write() {
  if (!unwritten_) return;
  writing_ = Writing{unwritten_->index,
                     file_thread_.submit([&files = files_, output = output(unwritten_->index),
                                          image = std::move(unwritten_->image)]() mutable {
                       return files.write(output, std::move(image));
                     })};
  unwritten_.reset();
}

// Waits for the frame being written, and tells what there is to tell once per sequence.
void SequenceRun::finish_write() {
  if (!writing_) return;
  Writing done = std::move(*writing_);
  writing_.reset();
  const std::string path = output(done.index);
  std::vector<std::string> notes;
  try {
    show_wait(done.index, "writing " + path);
    notes = done.notes.get();
    end_wait();
    ++tally_.written;
  } catch (const std::exception& error) {
    end_wait();
    fail(done.index, error.what());
  }
  for (const std::string& note : notes) {
    const std::string general = replace_all(note, path, plan_.output.path);
    if (!options_.quiet && notes_told_.insert(general).second) say(general);
  }
}

SequenceTally SequenceRun::run() {
  const auto start = std::chrono::steady_clock::now();
  read_from(0, 0);
  while (reading_ && !stopped_) {
    Pending current = std::move(*reading_);
    reading_.reset();
    const std::size_t index = current.index;
    std::optional<ImageFile> frame = take_read(std::move(current));
    // The next frame is read while this one is worked on, and then the last one is written, as
    // far as the memory holds them.
    const uint64_t work = frame ? sum_bytes(frame_processing_bytes(frame->width, frame->height),
                                            image_kept_bytes(*frame))
                                : 0;
    make_room(index, work);
    const uint64_t writing = unwritten_ ? image_writing_bytes(unwritten_->image) : 0;
    if (!stopped_) read_from(index + 1, sum_bytes(work, writing));
    start_write();
    std::optional<ImageFile> result = work_on(index, std::move(frame));
    finish_write();
    if (result && !stopped_) unwritten_ = Result{index, std::move(*result)};
    // Nobody reads the module's lines any more (stdout piped into head): the run ends as a
    // pipeline's tools end, but with this frame written and the summary told.
    if (stdout_reader_gone()) stopped_ = true;
  }
  start_write();
  finish_write();

  tally_.not_run = static_cast<int64_t>(count_) - tally_.written - tally_.skipped - tally_.failed;
  tally_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (progress_) progress_->set_prefix("");
  if (!options_.quiet || tally_.failed > 0) say(summary_text(tally_));
  return tally_;
}

}  // namespace

SequenceTally run_sequence(const SequencePlan& plan, const SequenceOptions& options,
                           const FrameWork& work, const FrameFiles& files, ProgressLine* progress,
                           std::FILE* err) {
  // Before the file thread starts: threads already running keep their arenas.
  share_frame_memory();
  return SequenceRun(plan, options, work, files, progress, err).run();
}

}  // namespace zeb::host
