// zeb-host where several users write: a scratch folder with the sticky bit that all may write, a
// project folder of a group. A co-worker (a real second user) plants links, locks and set-id
// files where the user is about to write; the user's own files elsewhere stay as they were, the
// refusal names what was planted, and what the user may rightly do (write through their own
// links, or the folder owner's) still works. These tests make the two users and act as each, so
// they run as root only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/files/atomic_file.hpp"
#include "host/files/file_lock.hpp"
#include "host/files/image_file.hpp"
#include "host/files/scene_file.hpp"
#include "host_process_support.hpp"
#include "other_users.hpp"

namespace zeb::host {
namespace {

namespace fs = std::filesystem;
using zeb::testing::TestUser;

std::string replace_root(std::string text, const std::string& root) {  // "{root}" stands for root
  for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root);
  return text;
}

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The test's folder holds the user's own folder and the shared ones:
//   home/     the user's (zebtest-b), 0700: secret.exr and secret.json, both 0600
//   share/    1777, root's: a scratch folder like /tmp
//   theirs/   1777, the co-worker's (zebtest-a): a sticky folder of theirs
//   group/    2775, root and the co-worker's group: a project folder
class SharedFolderTest : public zeb::testing::TempFolderTest {
 protected:
  SharedFolderTest() : TempFolderTest("zeb_shared") {}

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it makes two users and acts as each";
    planter_ = zeb::testing::test_user(zeb::testing::PLANTER);
    victim_ = zeb::testing::test_user(zeb::testing::VICTIM);
    if (!planter_ || !victim_) GTEST_SKIP() << "the two test users could not be made (useradd)";
    TempFolderTest::SetUp();
    root_ = dir_.string();
    ::chmod(root_.c_str(), 0755);
    make_folder("home", 0700, victim_->uid, victim_->gid);
    make_folder("share", 01777, 0, 0);
    make_folder("theirs", 01777, planter_->uid, planter_->gid);
    make_folder("group", 02775, 0, planter_->gid);
    as_victim([this] {
      std::ofstream(path("home/secret.exr")) << "the user's own secret";
      write_scene_file(path("home/secret.json"), make_scene(1, 0));
      ::chmod(path("home/secret.exr").c_str(), 0600);
      ::chmod(path("home/secret.json").c_str(), 0600);
      return std::string();
    });
  }

  void make_folder(const std::string& name, mode_t mode, uid_t uid, gid_t gid) const {
    ASSERT_EQ(::mkdir(path(name).c_str(), 0700), 0);
    ASSERT_EQ(::chown(path(name).c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
  }

  std::string as_planter(const std::function<std::string()>& work) const {
    return zeb::testing::as_user(*planter_, work);
  }
  std::string as_victim(const std::function<std::string()>& work,
                        const std::vector<gid_t>& groups = {}) const {
    return zeb::testing::as_user(*victim_, work, groups);
  }
  // Makes the symbolic link at (a name in the test's folder) to to (one there too), as whoever
  // runs it; answers the system's reason when it cannot.
  std::string link(const std::string& to, const std::string& at) const {
    return ::symlink(path(to).c_str(), path(at).c_str()) == 0 ? "" : std::strerror(errno);
  }

  void TearDown() override {
    if (!root_.empty()) TempFolderTest::TearDown();
  }

  std::optional<TestUser> planter_, victim_;
  std::string root_;
};

// --- links planted by another user ---

struct LinkCase {
  const char* name;
  const char* planted_to;  // the co-worker's link, planted_at leading to planted_to; "": none
  const char* planted_at;
  const char* own_to;  // the user's own link, made next; "": none
  const char* own_at;
  void (*act)(const std::string& file);  // what the user does on the file the user names
  const char* file;
  const char* target;   // the user's own file a followed link leads to
  const char* refusal;  // the whole message, {root} for the folder; "": the link is followed
};
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class PlantedLinkTest : public SharedFolderTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(PlantedLinkTest, IsFollowedOnlyAsTheKernelsStickyFolderRuleAllows) {
  const LinkCase& c = GetParam();
  if (*c.planted_at) {
    ASSERT_EQ(as_planter([&] { return link(c.planted_to, c.planted_at); }), "");
  }
  if (*c.own_at) {
    ASSERT_EQ(as_victim([&] { return link(c.own_to, c.own_at); }), "");
  }
  const std::string before = bytes_of(path(c.target));
  const std::string done = as_victim([&] {
    c.act(path(c.file));
    return std::string();
  });
  if (*c.refusal) {
    EXPECT_EQ(done, "threw: " + replace_root(c.refusal, root_));
    EXPECT_EQ(bytes_of(path(c.target)), before) << "the user's own file was changed";
  } else {
    EXPECT_EQ(done, "");
    EXPECT_NE(bytes_of(path(c.target)), before) << "not written through the link";
    EXPECT_TRUE(fs::is_symlink(path(c.file)));
    struct stat status {};
    ASSERT_EQ(::stat(path(c.target).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, victim_->uid);
  }
  // No temporary, backup or lock left anywhere.
  for (const char* folder : {"home", "share", "theirs", "group"})
    for (const auto& entry : fs::directory_iterator(path(folder))) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".zeb-"), std::string::npos) << entry.path();
      if (std::string(folder) + "/" + name != c.planted_at) {
        EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
      }
    }
}

void write_output(const std::string& file) { write_file_atomically(file, "new image"); }
void edit_scene(const std::string& file) {
  SceneEdit edit(file, std::chrono::milliseconds(0), nullptr);
  edit.data().cameras[0].name = "changed";
  edit.save();
}
void read_scene(const std::string& file) { read_scene_file(file); }
void make_and_edit_scene(const std::string& file) {
  write_scene_file(file, make_scene(1, 0));
  edit_scene(file);
}

#define NOT_FOLLOWED                                                                       \
  "a symbolic link of user zebtest-a in the shared sticky folder {root}/share; only your " \
  "own links, or the folder owner's, are followed there"

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedLinkTest,
    ::testing::Values(
        LinkCase{"OutputInASharedStickyFolder", "home/secret.exr", "share/out.exr", "", "",
                 write_output, "share/out.exr", "home/secret.exr",
                 "{root}/share/out.exr: not followed: " NOT_FOLLOWED},
        LinkCase{"SceneEditInASharedStickyFolder", "home/secret.json", "share/shot.json", "", "",
                 edit_scene, "share/shot.json", "home/secret.json",
                 "{root}/share/shot.json: not followed: " NOT_FOLLOWED},
        LinkCase{"SceneReadInASharedStickyFolder", "home/secret.json", "share/shot.json", "", "",
                 read_scene, "share/shot.json", "home/secret.json",
                 "{root}/share/shot.json: not followed: " NOT_FOLLOWED},
        // The scene is the user's own; the name of its lock is taken by a link to another of
        // the user's files, which making the lock, or reading it as one, would follow.
        LinkCase{"LockInASharedStickyFolder", "home/secret.json", "share/shot.json.lock", "", "",
                 make_and_edit_scene, "share/shot.json", "home/secret.json",
                 "{root}/share/shot.json.lock: not taken: a symbolic link of user zebtest-a, not "
                 "a lock of yours to wait for; delete it if no zeb-host is editing "
                 "{root}/share/shot.json"},
        // The user's own link leads into the shared folder, where the co-worker's takes over.
        LinkCase{
            "ChainThroughAnotherUsersLink", "home/secret.exr", "share/m.exr", "share/m.exr",
            "home/out.exr", write_output, "home/out.exr", "home/secret.exr",
            "{root}/home/out.exr: not followed: it leads to {root}/share/m.exr, " NOT_FOLLOWED},
        // What README promises stands: the user's own link in the shared folder is written
        // through, and so is one that the sticky folder's owner made, and any link in a folder
        // without the sticky bit: the kernel's rule is the same.
        LinkCase{"TheUsersOwnLink", "", "", "home/secret.exr", "share/mine.exr", write_output,
                 "share/mine.exr", "home/secret.exr", ""},
        LinkCase{"TheFolderOwnersLink", "home/secret.exr", "theirs/out.exr", "", "", write_output,
                 "theirs/out.exr", "home/secret.exr", ""},
        LinkCase{"ALinkInAGroupFolder", "home/secret.exr", "group/out.exr", "", "", write_output,
                 "group/out.exr", "home/secret.exr", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The run as the issue saw it, with root as the user: a single output and a frame of a
// sequence, each over a link the co-worker planted to root's own 0600 file.
TEST_F(SharedFolderTest, ZebHostRefusesAPlantedLinkForAnOutputAndForAFrame) {
  ImageFile image = make_image(16, 16);
  for (const char* name : {"in.exr", "in.0001.exr", "in.0002.exr"})
    write_image_file(path(name), image);
  std::ofstream(path("root_secret")) << "root's own";
  ::chmod(path("root_secret").c_str(), 0600);
  ASSERT_EQ(as_planter([this] {
              return link("root_secret", "share/out.exr") + link("root_secret", "share/o.0002.exr");
            }),
            "");
  const std::string refusal = replace_root("not followed: " NOT_FOLLOWED "\n", root_);

  zeb::testing::HostRun run =
      run_host({"-q", "apply", path("in.exr"), "-o", path("share/out.exr"), "--effect", "tonemap"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zeb-host: " + path("share/out.exr") + ": " + refusal);

  run = run_host({"-q", "apply", path("in.#.exr"), "-o", path("share/o.#.exr"), "--frames", "1-2",
                  "--effect", "tonemap"});
  EXPECT_EQ(run.status, 1);
  const std::string failed = "zeb-host: frame 2: " + path("share/o.0002.exr") + ": " + refusal;
  EXPECT_EQ(run.err.substr(0, failed.size()), failed);
  EXPECT_EQ(
      run.err.substr(failed.size()).rfind("zeb-host: 1 frame written, 0 skipped, 1 failed in ", 0),
      0u)
      << run.err;
  EXPECT_EQ(bytes_of(path("root_secret")), "root's own");
  EXPECT_EQ(read_image_file(path("share/o.0001.exr")).width, 16);
}

// --- temporaries and locks are the owner's alone ---

std::string open_for_reading(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return "opened";
}

mode_t mode_of(const std::string& file) {
  struct stat status {};
  return ::lstat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// While an output that others may read is written, its temporary is not theirs to read, nor is
// the lock of the scene: both are the writer's alone until the new file takes its final mode.
TEST_F(SharedFolderTest, AnotherUserCannotReadATemporaryOrALock) {
  const std::string scene = path("share/s.json");
  write_scene_file(scene, make_scene(1, 0));
  ::chmod(scene.c_str(), 0644);
  FileLock lock(scene, std::chrono::milliseconds(0), nullptr);
  AtomicFile file(scene);
  file.append("what is being written", 21);
  EXPECT_EQ(mode_of(file.temporary()), 0600u);
  EXPECT_EQ(mode_of(lock.lock_path()), 0600u);
  EXPECT_EQ(as_planter([&] {
              return open_for_reading(file.temporary()) + ", " + open_for_reading(lock.lock_path());
            }),
            "Permission denied, Permission denied");
  file.finish();
  EXPECT_EQ(mode_of(file.temporary()), 0644u);
  file.commit();
  EXPECT_EQ(as_planter([&] { return open_for_reading(scene); }), "opened");
}

// --- locks planted by another user ---

TEST_F(SharedFolderTest, ALockFilePlantedByAnotherUserIsNamedNotWaitedFor) {
  const std::string scene = path("share/s.json");
  write_scene_file(scene, make_scene(1, 0));
  const std::string before = bytes_of(scene);
  ASSERT_EQ(as_planter([&] {
              std::ofstream(scene + ".lock") << "1 nohost\n";
              return std::string();
            }),
            "");
  const zeb::testing::HostRun run = run_host({"camera-options", scene, "--shape", "hexagon"});
  EXPECT_EQ(run.status, 1);
  // At once: no "waiting for" line, and the lock's owner named.
  EXPECT_EQ(run.err, "zeb-host: " + scene +
                         ".lock: not taken: a file of user zebtest-a, not a "
                         "lock of yours to wait for; delete it if no zeb-host "
                         "is editing " +
                         scene + "\n");
  EXPECT_EQ(bytes_of(scene), before);
}

// --- set-id files of another user ---

// A co-worker's file, set-user-id and set-group-id and writable by all, in the group's folder:
// the user's output takes its place with the user as owner (the co-worker's owner cannot be
// kept), the group's group, the mode's other bits, and neither set-id bit.
TEST_F(SharedFolderTest, OverACoWorkersSetIdFileTheOutputIsNoSetIdProgram) {
  const std::string output = path("group/out.exr");
  ASSERT_EQ(as_planter([&] {
              std::ofstream(output) << "the co-worker's";
              return ::chmod(output.c_str(), 06777) == 0 ? "" : std::strerror(errno);
            }),
            "");
  ASSERT_EQ(mode_of(output), 06777u);
  EXPECT_EQ(as_victim(
                [&] {
                  write_file_atomically(output, "the user's");
                  return std::string();
                },
                {planter_->gid}),
            "");
  struct stat status {};
  ASSERT_EQ(::stat(output.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0777u);
  EXPECT_EQ(status.st_uid, victim_->uid);
  EXPECT_EQ(status.st_gid, planter_->gid);
  EXPECT_EQ(bytes_of(output), "the user's");
}

}  // namespace
}  // namespace zeb::host
