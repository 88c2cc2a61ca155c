// The file layer keeps users' files safe: writes that fail (a full disk, a refused rename) leave
// the old file and no temporary and say why; links, modes and owners are kept; temporaries and
// locks go on every way out of the process; inputs that are no regular readable file, declare
// more than memory holds or are cut short are refused naming the file. Faults the machine
// cannot make on demand come through the file layer's seam; the rest are real files, FIFOs,
// links, modes and processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "full_stacks.hpp"
#include "host/app/processing_cost.hpp"
#include "host/files/atomic_file.hpp"
#include "host/files/fault_injection.hpp"
#include "host/files/file_checks.hpp"
#include "host/files/file_lock.hpp"
#include "host/files/file_names.hpp"
#include "host/files/image_file.hpp"
#include "host/files/library_messages.hpp"
#include "host/files/scene_file.hpp"
#include "host/files/temp_registry.hpp"

namespace zeb::host {
namespace {

namespace fs = std::filesystem;

// Tests that end a process run it as a death test in a fresh copy of this program ("threadsafe"
// style): a forked copy of a process with threads may hang in exit(), waiting for a library's
// thread that the copy does not have. That copy runs the test from its start, so the folder is
// handed to it through the environment.
constexpr const char* FOLDER_VARIABLE = "ZEB_FILE_SAFETY_FOLDER";

class FileSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* folder = std::getenv(FOLDER_VARIABLE)) {
      dir_ = folder;  // the death test's own process
      return;
    }
    std::string pattern = (fs::temp_directory_path() / "zeb_file_safety_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ::setenv(FOLDER_VARIABLE, pattern.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(FOLDER_VARIABLE);
    set_fault_hook({});
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Every name in the folder and below, so that a forgotten temporary shows.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      names.push_back(entry.path().lexically_relative(dir_).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  void write_text(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }

  static ImageFile picture(int32_t width, int32_t height) {
    ImageFile image = make_image(width, height);
    for (std::size_t i = 0; i < image.rgba.size(); ++i)
      image.rgba[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f;
    return image;
  }

  fs::path dir_;
};

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// --- writes that fail keep the old file and remove the temporary ---

struct WriteFaultCase {
  const char* name;
  const char* file;  // the destination; its extension picks the writer
  FileStep step;
  int error;
  const char* message;  // the one line, after the file's name
};
void PrintTo(const WriteFaultCase& c, std::ostream* out) { *out << c.name; }

class WriteFaultTest : public FileSafetyTest,
                       public ::testing::WithParamInterface<WriteFaultCase> {};

// Every writer, and every step of the replacement: the error names the file and the reason of
// the call that failed (never "Success"), the old file keeps its bytes, nothing else is left.
TEST_P(WriteFaultTest, KeepsTheOldFileAndSaysWhy) {
  const WriteFaultCase& c = GetParam();
  const std::string target = path(c.file);
  const bool scene = fs::path(target).extension() == ".json";
  if (scene)
    write_scene_file(target, make_scene(1, 0));
  else
    write_image_file(target, picture(64, 48));
  const std::string before = read_whole_file(target);

  set_fault_hook([&](FileStep step, const std::string&) { return step == c.step ? c.error : 0; });
  try {
    if (scene)
      write_scene_file(target, make_scene(3, 2));
    else
      write_image_file(target, picture(300, 200));
    ADD_FAILURE() << "the write was reported as done";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), target + ": " + c.message);
  }
  set_fault_hook({});
  EXPECT_TRUE(read_whole_file(target) == before) << "the old file changed";
  EXPECT_EQ(files(), std::vector<std::string>{c.file});
  EXPECT_EQ(registered_temporaries(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, WriteFaultTest,
    ::testing::Values(WriteFaultCase{"Png", "o.png", FileStep::write, ENOSPC,
                                     "cannot write the file: No space left on device"},
                      WriteFaultCase{"Bmp", "o.bmp", FileStep::write, ENOSPC,
                                     "cannot write the file: No space left on device"},
                      WriteFaultCase{"Tga", "o.tga", FileStep::write, ENOSPC,
                                     "cannot write the file: No space left on device"},
                      WriteFaultCase{"Tiff", "o.tif", FileStep::write, ENOSPC,
                                     "cannot write the file: No space left on device"},
                      WriteFaultCase{"Jpeg", "o.jpg", FileStep::write, ENOSPC,
                                     "cannot write the file: No space left on device"},
                      WriteFaultCase{"Exr", "o.exr", FileStep::write, ENOSPC,
                                     "cannot write the file: No space left on device"},
                      WriteFaultCase{"Hdr", "o.hdr", FileStep::write, EDQUOT,
                                     "cannot write the file: Disk quota exceeded"},
                      WriteFaultCase{"SceneWrite", "s.json", FileStep::write, ENOSPC,
                                     "cannot write the file: No space left on device"},
                      WriteFaultCase{"SceneCreate", "s.json", FileStep::create, EACCES,
                                     "cannot write the file: Permission denied"},
                      WriteFaultCase{"SceneSync", "s.json", FileStep::sync, EIO,
                                     "cannot write the file: Input/output error"},
                      WriteFaultCase{"SceneRename", "s.json", FileStep::rename, EXDEV,
                                     "cannot replace the file: Invalid cross-device link"},
                      WriteFaultCase{"ImageRename", "o.png", FileStep::rename, EBUSY,
                                     "cannot replace the file: Device or resource busy"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- what the replacement keeps ---

TEST_F(FileSafetyTest, ALinkStaysALinkAndTheFileItPointsToIsReplaced) {
  fs::create_directory(path("real"));
  write_scene_file(path("real/s.json"), make_scene(1, 0));
  fs::create_symlink("real/s.json", path("link.json"));
  write_scene_file(path("link.json"), make_scene(2, 1));
  EXPECT_TRUE(fs::is_symlink(path("link.json")));
  EXPECT_EQ(read_scene_file(path("real/s.json")).cameras.size(), 2u);
  EXPECT_EQ(files(), (std::vector<std::string>{"link.json", "real", "real/s.json"}));
}

TEST_F(FileSafetyTest, ModeOwnerAndGroupAreKept) {
  write_scene_file(path("s.json"), make_scene(1, 0));
  ::chmod(path("s.json").c_str(), 0640);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path("s.json").c_str(), 4321, 4322), 0);
  }
  write_scene_file(path("s.json"), make_scene(2, 0));
  struct stat after {};
  ASSERT_EQ(::stat(path("s.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  if (!root) GTEST_SKIP() << "owner and group: only root may give a file to another user";
  EXPECT_EQ(after.st_uid, 4321u);
  EXPECT_EQ(after.st_gid, 4322u);
}

mode_t mode_of(const std::string& file) {
  struct stat status {};
  return ::lstat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

struct ModeCase {
  const char* name;
  int old_mode;  // the file replaced; -1: none
  mode_t umask;
  mode_t expected;
};
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class FinalModeTest : public FileSafetyTest, public ::testing::WithParamInterface<ModeCase> {};

// The temporary is the owner's alone while it is written, whatever the umask; it takes its final
// mode only once written: the old file's without set-id bits, or 0666 less the umask.
TEST_P(FinalModeTest, IsTakenOnlyOnceTheFileIsWritten) {
  const ModeCase& c = GetParam();
  const std::string target = path("out.exr");
  if (c.old_mode >= 0) {
    write_text("out.exr", "old");
    ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.old_mode)), 0);
  }
  const mode_t saved = ::umask(c.umask);
  AtomicFile file(target);
  file.append("new", 3);
  EXPECT_EQ(mode_of(file.temporary()), 0600u);
  file.finish();
  EXPECT_EQ(mode_of(file.temporary()), c.expected);
  file.commit();
  ::umask(saved);
  EXPECT_EQ(mode_of(target), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, FinalModeTest,
                         ::testing::Values(ModeCase{"OldModeKept", 0640, 022, 0640},
                                           ModeCase{"OldModeKeptWhateverTheUmask", 0666, 077, 0666},
                                           ModeCase{"SetUserIdDropped", 04755, 022, 0755},
                                           ModeCase{"SetGroupIdDropped", 02775, 022, 0775},
                                           ModeCase{"BothSetIdBitsDropped", 06777, 0, 0777},
                                           ModeCase{"NewFileUmask022", -1, 022, 0644},
                                           ModeCase{"NewFileUmask027", -1, 027, 0640},
                                           ModeCase{"NewFileUmask077", -1, 077, 0600},
                                           ModeCase{"NewFileUmask0", -1, 0, 0666}),
                         [](const auto& info) { return std::string(info.param.name); });

// Names up to the file system's limit: the temporary's name is shortened to fit, keeping the
// extension the writer chooses its format by.
class LongNameTest : public FileSafetyTest, public ::testing::WithParamInterface<int> {};

TEST_P(LongNameTest, AnOutputWithALongNameIsWritten) {
  const std::string name = std::string(static_cast<std::size_t>(GetParam()) - 4, 'n') + ".png";
  write_image_file(path(name), picture(8, 8));
  EXPECT_EQ(read_image_file(path(name)).width, 8);
  EXPECT_EQ(files(), std::vector<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongNameTest, ::testing::Values(200, 238, 250, 255));

TEST(TemporaryNameTest, IsCutBeforeTheExtensionAndNeverInsideACharacter) {
  const std::string unique = ".zeb-tmp-123-4";
  EXPECT_EQ(temporary_name("a.png", unique, 255), ".a.zeb-tmp-123-4.png");
  const std::string fitted = temporary_name(std::string(251, 'x') + ".png", unique, 255);
  EXPECT_EQ(fitted.size(), 255u);
  EXPECT_EQ(fitted, "." + std::string(255 - 1 - unique.size() - 4, 'x') + unique + ".png");
  // "é" is two bytes: a cut after its first byte drops the whole character.
  std::string accents;
  for (int i = 0; i < 130; ++i) accents += "\xC3\xA9";
  const std::string cut = temporary_name(accents + ".exr", unique, 100);
  EXPECT_LE(cut.size(), 100u);
  EXPECT_EQ((cut.size() - 1 - unique.size() - 4) % 2, 0u) << cut;
}

// A temporary's name holds a part drawn at random, so that nobody can plant a file or a link under
// the names a run will take; a name that is taken all the same is drawn again, for temporaries
// and backups alike.
TEST_F(FileSafetyTest, HiddenNamesCannotBeGuessedAndATakenOneIsDrawnAgain) {
  const std::regex shape(R"(\.out\.zeb-tmp-[A-Za-z0-9]{10}\.exr)");
  {
    AtomicFile a(path("out.exr")), b(path("out.exr"));
    const std::string name_a = fs::path(a.temporary()).filename().string();
    EXPECT_TRUE(std::regex_match(name_a, shape)) << name_a;
    EXPECT_NE(a.temporary(), b.temporary());
  }
  std::vector<std::string> tried;
  set_fault_hook([&](FileStep step, const std::string& file) {
    if (step != FileStep::create) return 0;
    tried.push_back(file);
    return tried.size() <= 3 ? EEXIST : 0;
  });
  {
    AtomicFile file(path("out.exr"));
    ASSERT_EQ(tried.size(), 4u);
    EXPECT_EQ(file.temporary(), tried.back());
    EXPECT_EQ(std::set<std::string>(tried.begin(), tried.end()).size(), 4u);
  }
  set_fault_hook(
      [](FileStep step, const std::string&) { return step == FileStep::create ? EEXIST : 0; });
  try {
    AtomicFile file(path("out.exr"));
    ADD_FAILURE() << "made";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), (path("out.exr") + ": cannot write the file: File exists").c_str());
  }
  // The backup kept beside an image while a scene is committed with it.
  int links = 0;
  set_fault_hook([&](FileStep step, const std::string&) {
    return step == FileStep::link && ++links <= 2 ? EEXIST : 0;
  });
  write_text("a.exr", "old image");
  write_text("s.json", "old scene");
  {
    AtomicFile image(path("a.exr")), scene(path("s.json"));
    image.append("new image", 9);
    scene.append("new scene", 9);
    commit_together(image, scene);
  }
  EXPECT_EQ(links, 3);
  set_fault_hook({});
  EXPECT_EQ(read_whole_file(path("a.exr")), "new image");
  EXPECT_EQ(files(), (std::vector<std::string>{"a.exr", "s.json"}));
  EXPECT_EQ(registered_temporaries(), 0);
}

// --- temporaries and locks go on every way out ---

// exit() from inside a library (libjpeg's way with a full disk) runs the atexit handler: the
// temporary goes and the file whose write was cut short is named.
TEST_F(FileSafetyTest, ExitFromALibraryRemovesTheTemporaryAndNamesTheFile) {
  const std::string target = path("out.jpg");
  EXPECT_EXIT(
      {
        AtomicFile file(target);
        file.append("partial", 7);
        std::exit(1);
      },
      ::testing::ExitedWithCode(1),
      "^zeb-host: " + target + ": not written: the process ended during the write\n$");
  EXPECT_TRUE(files().empty());
}

class InterruptTest : public FileSafetyTest, public ::testing::WithParamInterface<int> {};

// The signal lands on another thread than the one writing, while a lock is held too: both go,
// and the process still ends by that signal.
TEST_P(InterruptTest, RemovesEveryTemporaryAndEndsByTheSignal) {
  const int signal_number = GetParam();
  write_text("s.json", "old");
  EXPECT_EXIT(
      {
        const rlimit no_core = {};  // SIGQUIT and SIGABRT would leave a core in the folder
        ::setrlimit(RLIMIT_CORE, &no_core);
        FileLock lock(path("s.json"), std::chrono::milliseconds(0), nullptr);
        AtomicFile first(path("a.exr"));
        first.append("partial", 7);
        std::thread writer([&] {
          AtomicFile second(path("s.json"));
          second.append("half", 4);
          ::raise(signal_number);  // delivered to this thread, while the main thread waits
          ::pause();
        });
        writer.join();
      },
      ::testing::KilledBySignal(signal_number), "");
  EXPECT_EQ(files(), std::vector<std::string>{"s.json"});
  EXPECT_EQ(read_whole_file(path("s.json")), "old");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         ::testing::Values(SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGABRT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(FileSafetyTest, ASecondLockWaitsThenFailsNamingTheLockFile) {
  write_scene_file(path("s.json"), make_scene(1, 0));
  const std::string lock_name = path("s.json.lock");
  {
    FileLock first(path("s.json"), std::chrono::milliseconds(0), nullptr);
    EXPECT_EQ(read_whole_file(lock_name).rfind(std::to_string(::getpid()) + " ", 0), 0u);
    std::vector<std::string> notices;
    const auto started = std::chrono::steady_clock::now();
    try {
      FileLock second(path("s.json"), std::chrono::milliseconds(300),
                      [&](const std::string& text) { notices.push_back(text); });
      ADD_FAILURE() << "two holders";
    } catch (const std::runtime_error& error) {
      const std::string what = error.what();
      EXPECT_EQ(what.rfind(lock_name + ": ", 0), 0u) << what;
      EXPECT_NE(what.find("process " + std::to_string(::getpid())), std::string::npos) << what;
      EXPECT_NE(what.find("delete the lock file"), std::string::npos) << what;
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(notices, std::vector<std::string>{"waiting for " + lock_name + " (held by process " +
                                                std::to_string(::getpid()) + ")"});
  }
  EXPECT_FALSE(fs::exists(lock_name));
  // Through a link, the same lock: the real file's.
  fs::create_symlink("s.json", path("link.json"));
  EXPECT_EQ(lock_file_name(path("link.json")), lock_name);
}

// Scene names up to the file system's limit can be edited: where ".lock" does not fit after the
// name, the lock's name is shortened, the same for every process, so that edits still exclude
// one another.
class LongSceneNameTest : public FileSafetyTest, public ::testing::WithParamInterface<int> {};

TEST_P(LongSceneNameTest, IsEditedUnderALockThatFits) {
  const std::string name = std::string(static_cast<std::size_t>(GetParam()) - 5, 's') + ".json";
  const std::string scene = path(name);
  write_scene_file(scene, make_scene(2, 0));
  const std::string lock = lock_file_name(scene);
  EXPECT_LE(fs::path(lock).filename().string().size(), 255u) << lock;
  EXPECT_EQ(fs::path(lock).parent_path(), dir_);
  {
    SceneEdit edit(scene, std::chrono::milliseconds(0), nullptr);
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_THROW(FileLock(scene, std::chrono::milliseconds(0), nullptr), std::runtime_error);
    edit.data().active_camera = 1;
    edit.save();
  }
  EXPECT_EQ(read_scene_file(scene).active_camera, 1);
  EXPECT_EQ(files(), std::vector<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongSceneNameTest, ::testing::Values(238, 251, 255));

TEST(LockFileNameTest, KeepsShortNamesAndTellsLongOnesApart) {
  EXPECT_EQ(lock_file_name("/no/such/folder/s.json"), "/no/such/folder/s.json.lock");
  const std::string a = "/tmp/" + std::string(250, 'a') + ".json";
  const std::string b = "/tmp/" + std::string(250, 'a') + ".jsom";
  const std::string lock = lock_file_name(a);
  EXPECT_EQ(lock, lock_file_name(a));
  EXPECT_NE(lock, lock_file_name(b));
  EXPECT_EQ(lock.rfind("/tmp/aaaa", 0), 0u) << lock;
  EXPECT_EQ(lock.substr(lock.size() - 5), ".lock");
  EXPECT_LE(fs::path(lock).filename().string().size(), 255u);
}

TEST_F(FileSafetyTest, ALockLeftByADeadProcessIsRecognisedAtOnce) {
  write_scene_file(path("s.json"), make_scene(1, 0));
  EXPECT_EXIT(
      {
        FileLock lock(path("s.json"), std::chrono::milliseconds(0), nullptr);
        ::kill(::getpid(), SIGKILL);  // nothing runs after this
      },
      ::testing::KilledBySignal(SIGKILL), "");
  ASSERT_TRUE(fs::exists(path("s.json.lock")));
  const auto started = std::chrono::steady_clock::now();
  try {
    FileLock lock(path("s.json"), std::chrono::seconds(30), nullptr);
    ADD_FAILURE() << "a stale lock was taken over";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("which no longer runs; delete the lock file"),
              std::string::npos)
        << error.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  fs::remove(path("s.json.lock"));
  FileLock again(path("s.json"), std::chrono::milliseconds(0), nullptr);
}

struct LockCase {
  const char* name;
  std::function<void(const std::string& lock)> make;  // what takes the lock's name
  const char* problem;  // after "LOCK: not taken: "; "": a lock of ours, waited for
};
void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

class LockNameTakenTest : public FileSafetyTest, public ::testing::WithParamInterface<LockCase> {};

// Only a lock of ours is waited for. Whatever else holds the name is refused at once, naming it
// and its owner, and is looked at without following it and without reading more than a lock
// holds: a link to a 1 GiB file once made a waiting edit take 2.2 GB.
TEST_P(LockNameTakenTest, IsWaitedForOnlyWhenItIsALockOfOurs) {
  const std::string scene = path("s.json"), lock = path("s.json.lock");
  write_scene_file(scene, make_scene(1, 0));
  GetParam().make(lock);
  const long peak = status_kib("VmHWM");
  std::vector<std::string> notices;
  try {
    FileLock taken(scene, std::chrono::milliseconds(100),
                   [&](const std::string& text) { notices.push_back(text); });
    ADD_FAILURE() << "taken";
  } catch (const std::runtime_error& error) {
    const std::string what = error.what();
    if (*GetParam().problem) {
      EXPECT_EQ(what, lock + ": not taken: " + GetParam().problem +
                          "; delete it if no zeb-host is editing " + scene);
      EXPECT_TRUE(notices.empty()) << "waited for";
    } else {
      EXPECT_NE(what.find(" is being changed by "), std::string::npos) << what;
      EXPECT_EQ(notices.size(), 1u);
    }
  }
  EXPECT_LT(status_kib("VmHWM") - peak, 64 * 1024) << "the lock was read whole";
  EXPECT_TRUE(fs::exists(fs::symlink_status(lock))) << "someone else's name was removed";
}

void make_sparse(const std::string& file, off_t size) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LockNameTakenTest,
    ::testing::Values(
        LockCase{"OtherText", [](const std::string& lock) { std::ofstream(lock) << "mine\n"; },
                 "a file of user root that is no lock of zeb-host"},
        LockCase{"ANumberAlone", [](const std::string& lock) { std::ofstream(lock) << "42\n"; },
                 "a file of user root that is no lock of zeb-host"},
        LockCase{"Fifo", [](const std::string& lock) { ::mkfifo(lock.c_str(), 0600); },
                 "a FIFO of user root that is no lock of zeb-host"},
        LockCase{"Folder", [](const std::string& lock) { fs::create_directory(lock); },
                 "a folder of user root that is no lock of zeb-host"},
        LockCase{"HugeFile", [](const std::string& lock) { make_sparse(lock, off_t{1} << 30); },
                 "a file of user root that is no lock of zeb-host"},
        LockCase{"LinkToAHugeFile",
                 [](const std::string& lock) {
                   make_sparse(lock + "-huge", off_t{1} << 30);
                   fs::create_symlink(fs::path(lock + "-huge").filename(), lock);
                 },
                 "a symbolic link of user root that is no lock of zeb-host"},
        // Made, and not yet written by its owner.
        LockCase{"Empty", [](const std::string& lock) { std::ofstream{lock}; }, ""},
        LockCase{"OnAnotherHost",
                 [](const std::string& lock) { std::ofstream(lock) << "1 elsewhere\n"; }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- inputs ---

struct InputCase {
  const char* name;
  std::function<std::string(const std::string& dir)> make;  // answers the input's path
  const char* message;
};
void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }

class BadInputFileTest : public FileSafetyTest, public ::testing::WithParamInterface<InputCase> {};

// Refused at once: no reader is let at a file that would never end or that it cannot have.
TEST_P(BadInputFileTest, IsRefusedNamingIt) {
  const std::string input = GetParam().make(dir_.string());
  try {
    read_image_file(input);
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), input + ": " + GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BadInputFileTest,
    ::testing::Values(InputCase{"Fifo",
                                [](const std::string& dir) {
                                  const std::string fifo = dir + "/in.exr";
                                  ::mkfifo(fifo.c_str(), 0600);
                                  return fifo;
                                },
                                "is a FIFO, not a regular file"},
                      InputCase{"LinkToAFifo",
                                [](const std::string& dir) {
                                  ::mkfifo((dir + "/pipe").c_str(), 0600);
                                  fs::create_symlink("pipe", dir + "/in.exr");
                                  return dir + "/in.exr";
                                },
                                "is a FIFO, not a regular file"},
                      InputCase{"Device",
                                [](const std::string&) { return std::string("/dev/zero"); },
                                "is a character device, not a regular file"},
                      InputCase{"Folder", [](const std::string& dir) { return dir; },
                                "is a folder, not an image"},
                      InputCase{"DanglingLink",
                                [](const std::string& dir) {
                                  fs::create_symlink("gone.exr", dir + "/in.exr");
                                  return dir + "/in.exr";
                                },
                                "no such file"}),
    [](const auto& info) { return std::string(info.param.name); });

// Permission denied is what the system says, not "not an OpenEXR file". Root reads everything,
// so as root the check runs in a child that has become nobody.
TEST_F(FileSafetyTest, AnUnreadableInputSaysPermissionDenied) {
  write_image_file(path("secret.exr"), picture(4, 4));
  ::chmod(path("secret.exr").c_str(), 0600);
  ::chmod(dir_.c_str(), 0755);
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::exit(77);
        if (::geteuid() != 0) ::chmod(path("secret.exr").c_str(), 0);
        try {
          read_image_file(path("secret.exr"));
        } catch (const std::runtime_error& error) {
          std::fprintf(stderr, "%s\n", error.what());
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^" + path("secret.exr") + ": cannot open the file: Permission denied\n$");
}

// A baseline TIFF laid out as many writers lay it out, unlike OpenImageIO (which writes its
// directory last): the header, the directory at offset 8, then the pixels of 8-bit grey in one
// strip, so that the file's last byte is a pixel's.
std::string tiff_with_strips_last(uint16_t width, uint16_t height) {
  std::string bytes;
  const auto put = [&bytes](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  constexpr uint16_t SHORT = 3, LONG = 4;
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const uint32_t pixels = uint32_t{width} * height;
  const std::vector<Entry> entries = {
      {256, SHORT, width}, {257, SHORT, height},                   // width, length
      {258, SHORT, 8},     {259, SHORT, 1},      {262, SHORT, 1},  // 8 bits, raw, black is zero
      {273, LONG, 0},      {277, SHORT, 1},      {278, SHORT, height},  // strip offset: below
      {279, LONG, pixels}};
  const uint32_t strip = 8 + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
  bytes += "II";
  put(42, 2);
  put(8, 4);
  put(static_cast<uint32_t>(entries.size()), 2);
  for (const Entry& entry : entries) {
    put(entry.tag, 2);
    put(entry.type, 2);
    put(1, 4);
    put(entry.tag == 273 ? strip : entry.value, 4);  // a SHORT sits in the field's first bytes
  }
  put(0, 4);  // no next directory
  for (uint32_t i = 0; i < pixels; ++i) bytes += static_cast<char>(i * 37 % 251);
  return bytes;
}

struct CutCase {
  const char* name;
  const char* extension;
  bool ends_in_pixels;       // the last byte belongs to the pixels (OpenImageIO's TIFF ends in its
                             // directory)
  bool strips_last = false;  // a TIFF made by tiff_with_strips_last, not by OpenImageIO
};
void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class CutShortTest : public FileSafetyTest, public ::testing::WithParamInterface<CutCase> {};

// A file cut one byte short or in half is refused, also where the reader calls it a success
// (JPEG) and where it reads the cut rows as black (TIFF).
TEST_P(CutShortTest, IsRefusedAsDamaged) {
  const std::string extension = GetParam().extension;
  const std::string whole = path("whole." + extension);
  if (GetParam().strips_last) {
    write_text(fs::path(whole).filename(), tiff_with_strips_last(64, 32));
    ASSERT_EQ(read_image_file(whole).width, 64);
  } else {
    ImageFile image = picture(300, 200);
    image.header = OIIO::ImageSpec(300, 200, 4, OIIO::TypeDesc::UINT8);
    image.format_name = "tiff";  // as if read from an 8-bit file: 8-bit TIFF, 8-bit JPEG
    write_image_file(whole, image);
  }
  const std::string bytes = read_whole_file(whole);
  std::vector<std::size_t> keeps = {bytes.size() / 2, bytes.size() * 3 / 4};
  if (GetParam().ends_in_pixels) keeps.push_back(bytes.size() - 1);
  for (const std::size_t keep : keeps) {
    const std::string cut = path("cut." + extension);
    write_text(fs::path(cut).filename(), bytes.substr(0, keep));
    try {
      read_image_file(cut);
      ADD_FAILURE() << "read " << keep << " of " << bytes.size() << " bytes";
    } catch (const std::runtime_error& error) {
      // Cut into the pixels, or into a header that the format keeps at the end (TIFF's).
      const std::string what = error.what();
      EXPECT_EQ(what.rfind(cut + ": ", 0), 0u) << what;
      EXPECT_TRUE(what.find(": damaged or cut short: ") != std::string::npos ||
                  what.find(": cannot read the image: ") != std::string::npos)
          << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CutShortTest,
                         ::testing::Values(CutCase{"tif", "tif", false},
                                           CutCase{"tif_strips_last", "tif", true, true},
                                           CutCase{"jpg", "jpg", true}, CutCase{"exr", "exr", true},
                                           CutCase{"hdr", "hdr", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A PNG loses only its end marker when cut by one byte; cut in half it is refused, and libpng's
// own "libpng error: ..." line does not reach the user.
TEST_F(FileSafetyTest, ACutPngIsRefusedWithoutLibpngsOwnLine) {
  write_image_file(path("whole.png"), picture(300, 200));
  const std::string bytes = read_whole_file(path("whole.png"));
  write_text("cut.png", bytes.substr(0, bytes.size() / 2));
  zeb::testing::full_allocation_stacks_for_children();
  // Exactly one line: the refusal.
  EXPECT_EXIT(
      {
        try {
          read_image_file(path("cut.png"));
        } catch (const std::runtime_error& error) {
          std::fprintf(stderr, "%s\n", error.what());
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^" + path("cut.png") + ": damaged or cut short: [^\n]*\n$");
  EXPECT_EQ(passed_on("libpng error: x\nother\n"), "other\n");
}

// A 117-byte Radiance header declaring a huge image: refused before reading when it cannot fit,
// and when it fits, refused at its first scanline without taking memory for all it declares.
TEST_F(FileSafetyTest, DeclaredSizesAreCheckedAndNotTrusted) {
  const auto header = [this](const char* name, int side) {
    std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(side) + " +X " +
                       std::to_string(side) + "\n";
    text.resize(117, '\x7f');
    write_text(name, text);
    return path(name);
  };
  const std::string huge = header("huge.hdr", 20000);
  ReadOptions small;
  small.memory_limit = uint64_t{1} << 30;
  small.processing_bytes = frame_processing_bytes;
  try {
    read_image_file(huge, small);
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              huge +
                  ": declares 20000x20000 pixels of 3 channels, which need about 28.3 GiB to "
                  "process, more than the memory limit of 1.0 GiB");
  }
  // A limit below a mebibyte is told in its own unit.
  write_image_file(path("small.exr"), picture(64, 64));
  ReadOptions tiny;
  tiny.memory_limit = 100 * 1024;
  tiny.processing_bytes = frame_processing_bytes;
  try {
    read_image_file(path("small.exr"), tiny);
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              path("small.exr") +
                  ": declares 64x64 pixels of 3 channels, which need about 304 KiB to process, "
                  "more than the memory limit of 100 KiB");
  }

  // 6000x6000 needs 2.1 GiB to process and 576 MB for its pixels alone: allowed, but not taken.
  const std::string damaged = header("damaged.hdr", 6000);
  ReadOptions roomy;
  roomy.memory_limit = uint64_t{4} << 30;
  roomy.processing_bytes = frame_processing_bytes;
  EXPECT_EXIT(
      {
        // The peak starts again from here (writing 5 to clear_refs resets it).
        std::ofstream("/proc/self/clear_refs") << "5";
        const long start = status_kib("VmRSS");
        try {
          read_image_file(damaged, roomy);
        } catch (const std::runtime_error& error) {
          std::fprintf(stderr, "%s\n", error.what());
        }
        const long taken = status_kib("VmHWM") - start;
        std::fprintf(stderr, "took %ld KiB\n", taken);
        std::exit(taken < 100 * 1024 ? 0 : 3);  // the pixels alone would take 576 MB
      },
      ::testing::ExitedWithCode(0), "^" + damaged + ": damaged or cut short: ");
}

// --- scenes ---

// Larger scenes are refused before they are read, also while an edit holds the lock, which goes.
TEST_F(FileSafetyTest, AScenePastTheBoundIsRefusedBeforeItIsRead) {
  const std::string scene = path("huge.json");
  {
    const int fd = ::open(scene.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(MAX_SCENE_BYTES + (1 << 20))), 0);
    ::close(fd);
  }
  const std::string refusal = scene + ": too large for a scene file: 65 MiB, more than 64 MiB";
  const long peak = status_kib("VmHWM");
  EXPECT_THROW(
      {
        try {
          read_scene_file(scene);
        } catch (const std::runtime_error& error) {
          EXPECT_EQ(error.what(), refusal);
          throw;
        }
      },
      std::runtime_error);
  EXPECT_LT(status_kib("VmHWM") - peak, 32 * 1024) << "read before it was refused";
  try {
    SceneEdit edit(scene, std::chrono::milliseconds(0), nullptr);
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), refusal);
  }
  EXPECT_EQ(files(), std::vector<std::string>{"huge.json"});
  try {
    parse_scene(std::string(MAX_SCENE_BYTES + (3 << 19), ' '), "text");
    ADD_FAILURE() << "parsed";
  } catch (const SceneFileError& error) {
    EXPECT_STREQ(error.what(), "text: too large for a scene: 65.5 MiB, more than 64 MiB");
  }
}

TEST(SceneNestingTest, DeepNestingIsRefusedAndModestNestingKept) {
  const std::string head =
      R"({"format": "zeb-host scene", "version": 1, "active_camera": 0, "cameras": [], "x": )";
  const auto nested = [&](int levels) {
    return head + std::string(static_cast<std::size_t>(levels), '[') + "\"[{\\\"\"" +
           std::string(static_cast<std::size_t>(levels), ']') + "}";
  };
  try {
    parse_scene(nested(90000), "deep.json");
    ADD_FAILURE() << "parsed";
  } catch (const SceneFileError& error) {
    EXPECT_STREQ(error.what(),
                 "deep.json: too deeply nested (more than 512 levels of lists and objects)");
  }
  // Brackets inside strings do not count; a newer tool's nested member survives.
  const SceneData scene = parse_scene(nested(500), "ok.json");
  EXPECT_EQ(parse_scene(format_scene(scene), "again").extra, scene.extra);
}

}  // namespace
}  // namespace zeb::host
