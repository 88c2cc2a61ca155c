// zeb-host as a user of image tools expects it, run as a process: --version, --quiet, exit
// statuses, names in any case, the language of the environment, dialogs that change only what
// was asked, --module from the current folder and the figures of psf.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/cli/commands.hpp"
#include "host/cli/psf_figures.hpp"
#include "host/files/image_file.hpp"
#include "host/files/scene_file.hpp"
#include "host/jobs/camera_record.hpp"
#include "host_process_support.hpp"

namespace zeb::host {
namespace {

namespace fs = std::filesystem;
using zeb::testing::HostRun;

// Key under which a camera's record is stored in its streams map and looked up again by
// described(); the cast keeps the unsigned bit pattern as the signed key type.
constexpr int32_t CAMERA_STREAM = static_cast<int32_t>(0x9F55EACDu);

// The record's bytes as the host stores them: the shape, then the F-value's bits, little-endian.
std::vector<uint8_t> record(int32_t shape, float f_value) {
  // Eight bytes: four for the shape, then four for the float's bits. For example, record(2, f)
  // starts with the bytes 02 00 00 00.
  std::vector<uint8_t> bytes(8);
  uint32_t bits;
  // memcpy gives the float's exact bit pattern without breaking the aliasing rules; the value is
  // never converted to an integer.
  std::memcpy(&bits, &f_value, sizeof bits);
  // Shape first, then the F-value's bits; the loop below writes them in that order.
  const auto words = {static_cast<uint32_t>(shape), bits};
  std::size_t at = 0;
  // Each word goes out lowest byte first: byte i takes bits 8i to 8i+7. The shape 1 therefore
  // becomes 01 00 00 00.
  for (const uint32_t word : words)
    for (int i = 0; i < 4; ++i) bytes[at++] = static_cast<uint8_t>(word >> (8 * i));
  return bytes;
}

// Fixture shared by every test here: each test gets its own temporary folder, with helpers that
// write pictures and scenes into it and read the host's changes back.
class ConventionsTest : public zeb::testing::TempFolderTest {
 protected:
  ConventionsTest() : TempFolderTest("zeb_conventions_test") {}

  // The locale variables of the machine are cleared first, so that only env sets the language.
  HostRun run(const std::vector<std::string>& args, const std::string& input = "",
              const std::vector<std::string>& env = {}, const std::string& folder = "") const {
    // input is what the process reads on stdin, as the interactive dialog answers show. folder
    // becomes its current directory, which the --module test depends on. The true is the same
    // own_locale flag that FullStdoutTest sets by name.
    return run_host(args, {input, true, env, folder, "", {}});
  }

  void write_picture(const std::string& name) const {
    // A 32x24 picture with one bright value. Its index is (12 * 32 + 16) * 4 = 1600: the first
    // channel of the pixel at x 16, y 12, near the frame's centre.
    ImageFile image = make_image(32, 24);
    image.rgba[(12 * 32 + 16) * 4] = 20.0f;
    write_image_file(path(name), image);
  }

  // A region render: a 16x8 data window inside a 32x24 frame.
  void write_region_render(const std::string& name) const {
    // Half-float, four channels, 16x8 pixels. The fields set below move this data window to (4, 2)
    // inside a 32x24 display window, so the data covers only part of the frame.
    OIIO::ImageSpec header(16, 8, 4, OIIO::TypeDesc::HALF);
    header.x = 4;
    header.y = 2;
    header.full_width = 32;
    header.full_height = 24;
    // The pixels are handed over as floats, and the writer converts them to the header's half
    // type.
    const std::vector<float> pixels(16 * 8 * 4, 0.5f);
    auto out = OIIO::ImageOutput::create(path(name));
    // ASSERT in a void helper stops only this helper on failure, not the calling test, which then
    // carries on with whatever was written.
    ASSERT_TRUE(out && out->open(path(name), header));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    ASSERT_TRUE(out->close());
  }

  // Camera 0, the active one, holds heptagon at 2.8; camera 1 hexagon at 5.6; camera 2 nothing.
  std::string three_cameras() const {
    // Three cameras, each starting without records. Only cameras 0 and 1 get one below, so camera
    // 2 shows what the host does when a camera has no record.
    SceneData scene = make_scene(3, 0);
    // Shape 2 is described as heptagon and shape 1 as hexagon, as the expected strings in the
    // tests show.
    scene.cameras[0].streams[CAMERA_STREAM] = record(2, 2.8f);
    scene.cameras[1].streams[CAMERA_STREAM] = record(1, 5.6f);
    write_scene_file(path("scene.json"), scene);
    return path("scene.json");
  }

  std::string described(int camera) const {
    // Reads the scene file from disk each time, so every check sees what the host process wrote,
    // not a copy held by the test.
    const SceneData scene = read_scene_file(path("scene.json"));
    const auto& streams = scene.cameras.at(static_cast<std::size_t>(camera)).streams;
    const auto found = streams.find(CAMERA_STREAM);
    // A camera without a record is passed on as nullptr; the NoRecordMeansTheDefaults case shows
    // it is then described with the circle shape. An index past the cameras makes at() throw.
    return describe_record(found == streams.end() ? nullptr : &found->second);
  }
};

TEST_F(ConventionsTest, VersionNamesZebHostAndTheModule) {
  const HostRun result = run({"--version"});
  EXPECT_EQ(result.status, 0) << result.err;
  // rfind with start position 0 matches only at position 0, so this checks that stdout begins with
  // the host's own version line.
  EXPECT_EQ(result.out.rfind("zeb-host 1.0.0\n", 0), 0u) << result.out;
  // The module's line may sit anywhere after the first line, but it must be a whole line.
  EXPECT_NE(result.out.find("\nzeb_camera 1.0.0 build 1 (sdk build 463042): Camera simulation "
                            "effector plugin for Shade.\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("module file: "), std::string::npos);
  // --version writes nothing to stderr, not even notes.
  EXPECT_EQ(result.err, "");
}

struct QuietCase {
  const char* name;
  // Only the first '@' in an argument is replaced, as the loop in the test shows.
  std::vector<std::string> args;  // "@" stands for the test's folder
  int status;
  const char* err;  // part of stderr; empty: stderr stays empty
};
// Lets gtest print a case by its name instead of dumping the struct's bytes in failure messages.
void PrintTo(const QuietCase& c, std::ostream* out) { *out << c.name; }

class QuietTest : public ConventionsTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietTest, LeavesStdoutEmptyAndSaysOnlyWhatWentWrong) {
  // Every case gets the same files, whether or not its arguments use them, so a case never fails
  // for a missing input it did not ask about.
  write_picture("in.exr");
  write_region_render("win.0001.exr");
  write_region_render("win.0002.exr");
  three_cameras();
  // -q comes before the command, as a global option.
  std::vector<std::string> args{"-q"};
  for (std::string arg : GetParam().args) {
    if (const std::size_t at = arg.find('@'); at != std::string::npos)
      arg.replace(at, 1, dir_.string());
    args.push_back(arg);
  }
  const HostRun result = run(args);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_EQ(result.out, "");
  // A non-empty err is a substring that must appear in stderr. An empty one demands that stderr
  // stays completely empty, so -q must silence notes as well as progress.
  if (*GetParam().err)
    EXPECT_NE(result.err.find(GetParam().err), std::string::npos) << result.err;
  else
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietTest,
    ::testing::Values(
        QuietCase{"Apply", {"apply", "@/in.exr", "-o", "@/out.png"}, 0, ""},
        // Without -q, the PNG's lack of a display window is told once for the sequence.
        QuietCase{"SequenceWithNotes",
                  {"apply", "@/win.####.exr", "-o", "@/wout.####.png", "--frames", "1-2"},
                  0,
                  ""},
        QuietCase{"CameraOptions", {"camera-options", "@/scene.json", "--shape", "circle"}, 0, ""},
        QuietCase{"CancelledDialog", {"camera-options", "@/scene.json", "--cancel"}, 0, ""},
        QuietCase{"FailedPass",
                  {"apply", "@/in.exr", "-o", "@/out.exr", "--f-value", "1e6"},
                  1,
                  "the bloom effector reported an error"},
        QuietCase{"MissingFile", {"scene", "show", "@/none.json"}, 1, "none.json: no such file"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FullStdoutCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the test's folder
};
void PrintTo(const FullStdoutCase& c, std::ostream* out) { *out << c.name; }

class FullStdoutTest : public ConventionsTest,
                       public ::testing::WithParamInterface<FullStdoutCase> {};

// What a command exists to print must reach stdout; a disk that takes none of it is a failure.
TEST_P(FullStdoutTest, FailsNamingStdoutAndTheReason) {
  write_picture("in.exr");
  three_cameras();
  std::vector<std::string> args;
  for (std::string arg : GetParam().args) {
    if (const std::size_t at = arg.find('@'); at != std::string::npos)
      arg.replace(at, 1, dir_.string());
    args.push_back(arg);
  }
  zeb::testing::HostStart start;
  start.own_locale = true;
  // /dev/full accepts the open, but every write to it fails with ENOSPC. The host must notice this
  // and not exit with 0.
  start.stdout_path = "/dev/full";
  const HostRun result = run_host(args, start);
  EXPECT_EQ(result.status, 1);
  const std::string line = "zeb-host: stdout: No space left on device\n";
  // Checked first so that the substr below cannot throw when stderr is shorter than the expected
  // line.
  ASSERT_GE(result.err.size(), line.size()) << result.err;
  // The stdout failure must be the last line on stderr, whatever the command printed there before
  // it.
  EXPECT_EQ(result.err.substr(result.err.size() - line.size()), line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullStdoutTest,
    ::testing::Values(
        FullStdoutCase{"Version", {"--version"}}, FullStdoutCase{"Help", {"--help"}},
        FullStdoutCase{"Info", {"info"}}, FullStdoutCase{"InfoOfAFile", {"info", "@/in.exr"}},
        FullStdoutCase{"SceneShow", {"scene", "show", "@/scene.json"}},
        FullStdoutCase{"QuietPsf", {"-q", "psf", "-o", "@/psf.exr", "--size", "16x16"}},
        // The module's lines are what the message window shows.
        FullStdoutCase{"ApplysModuleLines", {"apply", "@/in.exr", "-o", "@/out.exr"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};
void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class UsageStatusTest : public ConventionsTest, public ::testing::WithParamInterface<UsageCase> {};

// CLI11's own exit codes (105, 106, 109) never show: a usage error is 2, with one line.
TEST_P(UsageStatusTest, ExitsWithTwoAndOneLine) {
  const HostRun result = run(GetParam().args);
  // Exactly 2, never CLI11's own codes, whatever kind of usage error occurred.
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("zeb-host: ", 0), 0u) << result.err;
  ASSERT_FALSE(result.err.empty());
  // One line only: the first newline is the last character.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  EXPECT_NE(result.err.find(" --help"), std::string::npos) << result.err;
  // A default-constructed directory_iterator is the end iterator, so this compares equal only when
  // the folder is empty.
  EXPECT_EQ(fs::directory_iterator(dir_), fs::directory_iterator());  // nothing was written
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageStatusTest,
    ::testing::Values(UsageCase{"NoCommand", {}}, UsageCase{"UnknownOption", {"info", "--bogus"}},
                      UsageCase{"MissingOutput", {"apply", "in.exr"}},
                      UsageCase{"BadValue", {"psf", "-o", "p.png", "--size", "0x4"}},
                      UsageCase{"ExtraArgument", {"scene", "show", "a.json", "b.json"}},
                      UsageCase{"UnknownLanguage", {"--lang", "de", "info"}},
                      UsageCase{"EmptyOutput", {"apply", "in.exr", "-o", ""}},
                      UsageCase{"EmptyInput", {"apply", "", "-o", "x.exr"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConventionsTest, HelpTellsTheExitStatuses) {
  const HostRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status:"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("2    a usage error"), std::string::npos);
  // A command's own --help also exits with 0, not with the usage status.
  EXPECT_EQ(run({"camera-options", "--help"}).status, 0);
}

TEST_F(ConventionsTest, ShapeIsTakenInAnyCase) {
  const std::string scene = three_cameras();
  // The shape is given in upper case, and camera 2 has no record yet.
  const HostRun options = run({"camera-options", scene, "--camera", "2", "--shape", "HEXAGON"});
  ASSERT_EQ(options.status, 0) << options.err;
  // The shape was taken from the option, while the F-value is the default 16, because camera 2 had
  // no record and no F-value was given.
  EXPECT_EQ(described(2), "hexagon, F-value 16");
  write_picture("in.exr");
  const HostRun apply = run(
      {"apply", path("in.exr"), "-o", path("out.exr"), "--shape", "Heptagon", "--effect", "bloom"});
  ASSERT_EQ(apply.status, 0) << apply.err;
  // Whatever the case of the input, the shape is printed in lower case.
  EXPECT_NE(apply.out.find("Aperture shape: heptagon\n"), std::string::npos) << apply.out;
}

struct LanguageCase {
  const char* name;
  std::vector<std::string> env;
  std::vector<std::string> args;
  const char* bloom_name;
};
void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.name; }

class LanguageTest : public ConventionsTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageTest, InfoNamesTheInterfacesInTheLanguageChosen) {
  const HostRun result = run(GetParam().args, "", GetParam().env);
  ASSERT_EQ(result.status, 0) << result.err;
  // The effector's name appears on its own line, indented by two spaces, in the language chosen.
  EXPECT_NE(result.out.find(std::string("  ") + GetParam().bloom_name + "\n"), std::string::npos)
      << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageTest,
    ::testing::Values(LanguageCase{"Default", {}, {"info"}, "Light bloom effector(zeb bloom)"},
                      LanguageCase{"Lang",
                                   {"LANG=ja_JP.UTF-8"},
                                   {"info"},
                                   "ライトブルームエフェクタ（zeb bloom）"},
                      LanguageCase{"LcMessages",
                                   {"LC_MESSAGES=ja_JP.UTF-8", "LANG=en_US.UTF-8"},
                                   {"info"},
                                   "ライトブルームエフェクタ（zeb bloom）"},
                      LanguageCase{"LcAllWins",
                                   {"LC_ALL=C", "LANG=ja_JP.UTF-8"},
                                   {"info"},
                                   "Light bloom effector(zeb bloom)"},
                      LanguageCase{"OptionWins",
                                   {"LANG=ja_JP.UTF-8"},
                                   {"--lang", "en", "info"},
                                   "Light bloom effector(zeb bloom)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConventionsTest, InteractiveDialogSpeaksTheLanguageAndSaysWhoseValuesItShows) {
  const std::string scene = three_cameras();
  // Three empty lines keep the shape and F-value shown and accept the default Y. So camera 2
  // receives the active camera's values as they were shown.
  const HostRun japanese = run({"camera-options", scene, "--camera", "2", "--interactive"},
                               "\n\n\n", {"LANG=ja_JP.UTF-8"});
  ASSERT_EQ(japanese.status, 0) << japanese.err;
  // Cameras are counted from 0, with the 1-based number in parentheses. The note tells the user
  // whose values are shown and where they will be saved.
  EXPECT_NE(japanese.err.find("ダイアログにはアクティブなカメラ0（camera 1）の値が表示されます。"
                              "確定した値はカメラ2（camera 3）に保存されます。\n"),
            std::string::npos)
      << japanese.err;
  EXPECT_NE(japanese.err.find("絞り形状 [0-2 または名前、Enterで「七角形」のまま]: "),
            std::string::npos);
  EXPECT_NE(japanese.err.find("F値 [Enterで2.8のまま]: "), std::string::npos);
  EXPECT_NE(japanese.err.find("よろしいですか？ [Y/n]: "), std::string::npos);
  // What was shown and kept is the active camera's, now stored on camera 2 as well.
  EXPECT_EQ(described(2), "heptagon, F-value 2.8");

  const HostRun english =
      run({"camera-options", scene, "--camera", "1", "--interactive"}, "\n\nn\n");
  EXPECT_EQ(english.status, 0);
  EXPECT_NE(english.err.find("zeb-host: the dialog shows the values of the active camera 0 "
                             "(camera 1); what you confirm is stored on camera 1 (camera 2)\n"),
            std::string::npos)
      << english.err;
  EXPECT_NE(english.err.find("OK? [Y/n]: "), std::string::npos);
  // A cancelled dialog is no failure; it says so in the dialog's language.
  EXPECT_EQ(english.err.substr(english.err.rfind("OK? [Y/n]: ")),
            "OK? [Y/n]: zeb-host: cancelled; " + scene + " unchanged\n");
  EXPECT_EQ(described(1), "hexagon, F-value 5.6");

  const HostRun cancelled = run({"camera-options", scene, "--camera", "1", "--interactive"},
                                "\n\nいいえ\n", {"LANG=ja_JP.UTF-8"});
  EXPECT_EQ(cancelled.status, 0);
  EXPECT_EQ(
      cancelled.err.substr(cancelled.err.rfind("よろしいですか？ [Y/n]: ")),
      "よろしいですか？ [Y/n]: zeb-host: キャンセルしました。" + scene + " は変更されていません\n");
  EXPECT_EQ(described(1), "hexagon, F-value 5.6");

  // When the camera edited is the active one, the dialog's values are its own, so no note about
  // whose values it shows is printed.
  const HostRun active = run({"camera-options", scene, "--interactive"}, "n\n");
  EXPECT_EQ(active.err.find("the dialog shows the values"), std::string::npos) << active.err;
}

struct AnswerCase {
  const char* name;
  std::vector<std::string> args;  // after the command and the scene
  int camera;
  const char* record;  // the camera's record afterwards, as scene show prints it
};
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class HonestAnswerTest : public ConventionsTest,
                         public ::testing::WithParamInterface<AnswerCase> {};

// Camera 0 is active with heptagon at 2.8, and the dialog opens with those values; a user who
// names one value on another camera changes that value and keeps the camera's other one.
TEST_P(HonestAnswerTest, ChangesOnlyWhatWasGiven) {
  const std::string scene = three_cameras();
  // The active camera's raw record bytes, kept to prove that editing another camera leaves them
  // untouched.
  const std::vector<uint8_t> active_before =
      read_scene_file(scene).cameras[0].streams.at(CAMERA_STREAM);
  std::vector<std::string> args{"camera-options", scene};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const HostRun result = run(args);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(described(GetParam().camera), GetParam().record);
  const SceneData after = read_scene_file(scene);
  // Editing any camera never changes which camera is active.
  EXPECT_EQ(after.active_camera, 0);
  if (GetParam().camera != 0) {
    EXPECT_EQ(after.cameras[0].streams.at(CAMERA_STREAM), active_before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HonestAnswerTest,
    ::testing::Values(
        AnswerCase{"FValueOnly", {"--camera", "1", "--f-value", "4"}, 1, "hexagon, F-value 4"},
        AnswerCase{"ShapeOnly", {"--camera", "1", "--shape", "circle"}, 1, "circle, F-value 5.6"},
        AnswerCase{"NeitherKeepsBoth", {"--camera", "1"}, 1, "hexagon, F-value 5.6"},
        AnswerCase{"NoRecordMeansTheDefaults",
                   {"--camera", "2", "--f-value", "4"},
                   2,
                   "circle, F-value 4"},
        AnswerCase{"ActiveCamera", {"--f-value", "11"}, 0, "heptagon, F-value 11"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConventionsTest, ApplyAnswersTheDialogHonestlyToo) {
  const std::string scene = three_cameras();
  write_picture("in.exr");
  // apply with --scene and --camera 1 takes the shape from camera 1's record and stores the
  // changed F-value back into the scene.
  const HostRun result = run({"apply", path("in.exr"), "-o", path("out.exr"), "--scene", scene,
                              "--camera", "1", "--f-value", "4", "--effect", "bloom"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Aperture shape: hexagon\n"), std::string::npos) << result.out;
  EXPECT_EQ(described(1), "hexagon, F-value 4");
}

TEST_F(ConventionsTest, ModuleNamedWithoutASlashComesFromTheCurrentFolder) {
  const fs::path built = fs::path(ZEB_MODULE_PATH);
  fs::create_directory(dir_ / "with");
  fs::create_directory(dir_ / "without");
  // The module is linked into "with" under a name without a slash. The resources folder is linked
  // beside it, because the module's names are looked up relative to the module.
  fs::create_symlink(built, dir_ / "with" / "zeb_camera.x64.so");
  fs::create_directory_symlink(built.parent_path() / "resources", dir_ / "with" / "resources");

  const HostRun found = run({"--module", "zeb_camera.x64.so", "info"}, "", {}, path("with"));
  ASSERT_EQ(found.status, 0) << found.err;
  // A bare name is printed as ./name, which shows that it was resolved against the current folder.
  EXPECT_EQ(found.out.rfind("module: ./zeb_camera.x64.so\n", 0), 0u) << found.out;
  EXPECT_NE(found.out.find("Light bloom effector(zeb bloom)"), std::string::npos);

  // Not looked up on the loader's search path, even where that path holds one.
  const HostRun missing = run({"--module", "zeb_camera.x64.so", "info"}, "",
                              {"LD_LIBRARY_PATH=" + built.parent_path().string()}, path("without"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("./zeb_camera.x64.so: cannot load the module"), std::string::npos)
      << missing.err;
}

TEST_F(ConventionsTest, PsfPrintsTheFiguresOfA1x1Kernel) {
  // With F-value 1 on a 100x100 picture the kernel shrinks to a single pixel, which keeps all the
  // light in the centre pixel at radius 0.
  const HostRun result = run({"psf", "-o", path("psf.exr"), "--size", "100x100", "--f-value", "1"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string figures =
      "[end] zeb bloom\n"
      "kernel: 1x1 px\n"
      "centre of the light: +0.00, +0.00 px\n"
      "light in the centre pixel: 100.00 %\n"
      "radius holding 50 % of the light: 0.00 px\n"
      "radius holding 90 % of the light: 0.00 px\n";
  ASSERT_GE(result.out.size(), figures.size());
  // The figures are the last lines of stdout, after the module's "[end]" line.
  EXPECT_EQ(result.out.substr(result.out.size() - figures.size()), figures);
}

// The figures are those of the picture written, whatever the shape and size.
TEST_F(ConventionsTest, PsfFiguresMeasureThePictureItWrites) {
  // -q leaves only the figures on stdout, so they can be compared with the whole output.
  const HostRun result = run({"-q", "psf", "-o", path("psf.exr"), "--size", "96x64", "--shape",
                              "hexagon", "--f-value", "32"});
  ASSERT_EQ(result.status, 0) << result.err;
  const ImageFile picture = read_image_file(path("psf.exr"));
  // Measured around (48, 32), the centre of the 96x64 picture that psf wrote.
  PsfFigures figures = measure_point_spread(picture, 48, 32);
  // The kernel size is not measured from the picture. It comes from bloom_kernel_side, which gives
  // 29 for these arguments, and is set on both sides before formatting.
  figures.kernel_width = figures.kernel_height = bloom_kernel_side(512, 32.0f, 64);
  EXPECT_EQ(figures.kernel_width, 29);
  // Formatting what was measured from the file must reproduce stdout exactly, so the printed
  // figures describe the written picture and not an intermediate one.
  EXPECT_EQ(result.out, format_psf_figures(figures));
}

}  // namespace
}  // namespace zeb::host
