// zeb-host among hostile names and launchers, run as a process: names from files and command
// lines that would drive a terminal, standard streams left closed, names that look like frame
// patterns or URIs, and F-values the bloom would refuse.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/app/resources.hpp"
#include "host/files/atomic_file.hpp"
#include "host/files/image_file.hpp"
#include "host/files/scene_file.hpp"
#include "host/jobs/bloom_kernel.hpp"
#include "host_process_support.hpp"

namespace zeb::host {
namespace {

namespace fs = std::filesystem;
using zeb::testing::HostRun;
using zeb::testing::HostStart;

// A title change, a bell and a screen clearing: what a scene file received from elsewhere may
// hold in a camera's name.
const std::string HOSTILE = "\x1b]0;owned\x07\x1b[2J";
const std::string HOSTILE_SHOWN = "\\x1b]0;owned\\x07\\x1b[2J";

// The record's bytes as the host stores them: the shape, then the F-value's bits, little-endian.
std::vector<uint8_t> record(int32_t shape, float f_value) {
  uint32_t bits;
  std::memcpy(&bits, &f_value, sizeof bits);
  std::vector<uint8_t> bytes;
  for (const uint32_t word : {static_cast<uint32_t>(shape), bits})
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
  return bytes;
}

// Whether text holds a byte a terminal would obey: a control other than the line ends zeb-host
// writes, or DEL.
bool holds_controls(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7f) return true;
  }
  return false;
}

class HostileTest : public zeb::testing::TempFolderTest {
 protected:
  HostileTest() : TempFolderTest("zeb_hostile_test") {}

  HostRun run(const std::vector<std::string>& args, HostStart start = {}) const {
    start.own_locale = true;
    return run_host(args, start);
  }

  // A dim field with one bright point, moved by frame, so that frames differ.
  void write_picture(const std::string& name, int frame = 1) const {
    fs::create_directories(fs::path(path(name)).parent_path());
    ImageFile image = make_image(48, 32);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
      image.rgba[i] = image.rgba[i + 1] = image.rgba[i + 2] = 0.05f * static_cast<float>(frame);
    float* point = &image.rgba[(16 * 48 + 6 * static_cast<std::size_t>(frame)) * 4];
    point[0] = point[1] = point[2] = 500.0f;
    write_image_file(path(name), image);
  }

  // An EXR whose part and layers are named as a hostile file names them.
  void write_named_layers(const std::string& name, const std::vector<std::string>& layers) const {
    OIIO::ImageSpec header(8, 8, static_cast<int>(layers.size() * 3), OIIO::TypeDesc::HALF);
    header.channelnames.clear();
    for (const std::string& layer : layers)
      for (const char* channel : {".R", ".G", ".B"}) header.channelnames.push_back(layer + channel);
    header.attribute("name", "beauty" + HOSTILE);
    const std::vector<float> pixels(8 * 8 * header.nchannels, 0.5f);
    auto out = OIIO::ImageOutput::create(path(name));
    ASSERT_TRUE(out && out->open(path(name), header));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    ASSERT_TRUE(out->close());
  }
};

// --- names that would drive the terminal are shown escaped ---

TEST_F(HostileTest, SceneShowEscapesCameraNamesAndKeepsPrintableOnes) {
  SceneData scene = make_scene(3, 0);
  scene.cameras[0].name = HOSTILE;
  scene.cameras[1].name = "カメラ 2 (café)";
  scene.cameras[2].name = "a\nb\tc\x7f";
  write_scene_file(path("shot.json"), scene);
  const HostRun result = run({"scene", "show", path("shot.json")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, path("shot.json") + ": 3 cameras, active camera 0\n" + "  0* " +
                            HOSTILE_SHOWN + ": none\n" + "  1  カメラ 2 (café): none\n" +
                            "  2  a\\nb\\tc\\x7f: none\n");
}

// Part, layer and channel names of an image: in what info lists, and in the refusal that quotes
// them.
TEST_F(HostileTest, InfoAndRefusalsEscapeTheNamesAnImageHolds) {
  write_named_layers("layers.exr", {"View" + HOSTILE, "x\ny"});
  const HostRun info = run({"info", path("layers.exr")});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_FALSE(holds_controls(info.out)) << info.out;
  EXPECT_NE(info.out.find("beauty" + HOSTILE_SHOWN), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("  View" + HOSTILE_SHOWN + ": R, G, B (half)\n"), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("  x\\ny: R, G, B (half)\n"), std::string::npos) << info.out;

  const HostRun apply = run({"apply", path("layers.exr"), "-o", path("out.exr")});
  EXPECT_EQ(apply.status, 1);
  EXPECT_FALSE(holds_controls(apply.err)) << apply.err;
  EXPECT_NE(apply.err.find("pick one with --layer"), std::string::npos) << apply.err;
  EXPECT_NE(apply.err.find("View" + HOSTILE_SHOWN), std::string::npos) << apply.err;
  EXPECT_NE(apply.err.find("x\\ny"), std::string::npos) << apply.err;
}

// The terminal dialog's note names the cameras whose values it shows and stores.
TEST_F(HostileTest, TheDialogsNoteEscapesCameraNames) {
  SceneData scene = make_scene(2, 0);
  scene.cameras[0].name = HOSTILE;
  scene.cameras[1].name = "second\r";
  write_scene_file(path("shot.json"), scene);
  HostStart start;
  start.input = "\n\n\n";
  const HostRun result =
      run({"camera-options", path("shot.json"), "--camera", "1", "--interactive"}, start);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(holds_controls(result.err)) << result.err;
  EXPECT_NE(result.err.find("the dialog shows the values of the active camera 0 (" + HOSTILE_SHOWN +
                            "); what you confirm is stored on camera 1 (second\\r)"),
            std::string::npos)
      << result.err;
}

// File names on the command line are names like any other: shown escaped in refusals and notes,
// and the file made is the one named, byte for byte.
TEST_F(HostileTest, FileNamesWithControlsAreShownEscapedAndUsedAsTheyAre) {
  const HostRun missing = run({"apply", path("in\n" + HOSTILE + ".exr"), "-o", path("out.exr")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "zeb-host: " + path("in\\n" + HOSTILE_SHOWN + ".exr") + ": no such file\n");

  write_picture("in.exr");
  const std::string output = "out\x1b[31m\n.exr";
  const HostRun written = run({"apply", path("in.exr"), "-o", path(output), "--effect", "tonemap"});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_TRUE(fs::exists(path(output)));
  EXPECT_FALSE(holds_controls(written.err)) << written.err;
  EXPECT_NE(written.err.find("zeb-host: wrote " + path("out\\x1b[31m\\n.exr") + "\n"),
            std::string::npos)
      << written.err;
}

// --- closed standard streams ---

class ClosedStreamsTest : public HostileTest,
                          public ::testing::WithParamInterface<std::vector<int>> {};

// A launcher that closes stdout hands its number to the first file zeb-host opens: the module's
// lines would land in an output. Every output is the image it would be with the streams open.
TEST_P(ClosedStreamsTest, LeaveEveryOutputAsWithTheStreamsOpen) {
  for (int frame = 1; frame <= 6; ++frame) {
    char name[32];
    std::snprintf(name, sizeof name, "in.%04d.exr", frame);
    write_picture(name, frame);
  }
  const std::vector<std::string> args{"apply", path("in.####.exr"), "-o", "", "--frames", "1-6"};
  std::vector<std::string> open_args = args, closed_args = args;
  open_args[3] = path("open.####.exr");
  closed_args[3] = path("closed.####.exr");
  ASSERT_EQ(run(open_args).status, 0);
  HostStart start;
  start.closed = GetParam();
  start.input = "";
  const HostRun closed = run(closed_args, start);
  EXPECT_EQ(closed.status, 0) << closed.err;
  for (int frame = 1; frame <= 6; ++frame) {
    char open_name[32], closed_name[32];
    std::snprintf(open_name, sizeof open_name, "open.%04d.exr", frame);
    std::snprintf(closed_name, sizeof closed_name, "closed.%04d.exr", frame);
    const std::string bytes = read_whole_file(path(closed_name));
    ASSERT_GE(bytes.size(), 4u) << closed_name;
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x76\x2f\x31\x01", 4)) << closed_name;
    EXPECT_EQ(bytes, read_whole_file(path(open_name))) << closed_name;
  }
  // Nothing else was made: no temporary left, no file that took a stream's place.
  EXPECT_EQ(files().size(), 18u);
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedStreamsTest,
                         ::testing::Values(std::vector<int>{0}, std::vector<int>{1},
                                           std::vector<int>{2}, std::vector<int>{0, 1, 2}),
                         [](const auto& info) {
                           std::string name = "Closed";
                           for (const int fd : info.param) name += std::to_string(fd);
                           return name;
                         });

// The terminal dialog reads stdin: closed, it reads the end of input and cancels.
TEST_F(HostileTest, AClosedStdinCancelsTheTerminalDialog) {
  write_scene_file(path("shot.json"), make_scene(1, 0));
  const std::string before = read_whole_file(path("shot.json"));
  HostStart start;
  start.closed = {0};
  start.input = "";
  const HostRun result = run({"camera-options", path("shot.json"), "--interactive"}, start);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("cancelled; " + path("shot.json") + " unchanged"), std::string::npos)
      << result.err;
  EXPECT_EQ(read_whole_file(path("shot.json")), before);
}

// --- names that look like frame patterns or URIs ---

struct NameCase {
  const char* name;
  std::vector<std::string> inputs;  // files made first, under the test's folder
  std::vector<std::string> args;    // "@" stands for the test's folder
  std::vector<std::string> made;    // files that must exist afterwards
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class NamesTest : public HostileTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NamesTest, AreTakenAsTheFilesTheyName) {
  const NameCase& c = GetParam();
  for (std::size_t i = 0; i < c.inputs.size(); ++i)
    write_picture(c.inputs[i], static_cast<int>(i) + 1);
  std::vector<std::string> args;
  for (std::string arg : c.args) {
    if (arg.rfind("@/", 0) == 0) arg.replace(0, 1, dir_.string());
    args.push_back(arg);
  }
  for (const std::string& made : c.made) fs::create_directories(fs::path(path(made)).parent_path());
  const HostRun result = run(args);
  EXPECT_EQ(result.status, 0) << result.err;
  for (const std::string& made : c.made) EXPECT_TRUE(fs::exists(path(made))) << made;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NamesTest,
    ::testing::Values(
        // Without --frames names are names.
        NameCase{"AtInAnOutput",
                 {"in.exr"},
                 {"apply", "@/in.exr", "-o", "@/out@2x.png"},
                 {"out@2x.png"}},
        NameCase{"PatternsInAnOutput",
                 {"in.exr"},
                 {"apply", "@/in.exr", "-o", "@/out.####.%04d.exr"},
                 {"out.####.%04d.exr"}},
        NameCase{"PatternsInFolders",
                 {"Shot #12/in@2x.exr"},
                 {"apply", "@/Shot #12/in@2x.exr", "-o", "@/jdoe@corp.example.com/out #1.exr"},
                 {"jdoe@corp.example.com/out #1.exr"}},
        // With --frames only the file name's own pattern counts.
        NameCase{"SequenceInFoldersThatLookLikePatterns",
                 {"Shot #12/in.0001.exr", "Shot #12/in.0002.exr"},
                 {"apply", "@/Shot #12/in.####.exr", "-o", "@/jdoe@corp.example.com/out.@@@.exr",
                  "--frames", "1-2"},
                 {"jdoe@corp.example.com/out.001.exr", "jdoe@corp.example.com/out.002.exr"}},
        // OpenImageIO would take what follows a "?" for a URI's options.
        NameCase{"QuestionMarks",
                 {"what?/a?.exr"},
                 {"apply", "@/what?/a?.exr", "-o", "@/what?/b?x=1.exr"},
                 {"what?/b?x=1.exr"}},
        NameCase{"QuestionMarksInASequence",
                 {"what?/in?.0001.exr", "what?/in?.0002.exr"},
                 {"apply", "@/what?/in?.####.exr", "-o", "@/what?/out?.####.exr", "--frames", "1-2",
                  "--effect", "tonemap"},
                 {"what?/out?.0001.exr", "what?/out?.0002.exr"}},
        NameCase{"InfoOfAQuestionMark", {"a?.exr"}, {"info", "@/a?.exr"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A name with a "?" is read by the reader of its contents, as OpenImageIO reads a misnamed file.
TEST_F(HostileTest, AMisnamedFileWithAQuestionMarkIsReadByItsContents) {
  write_picture("in.png");
  fs::rename(path("in.png"), path("png?.exr"));
  const HostRun result = run({"info", path("png?.exr")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.rfind(path("png?.exr") + ": png, 1 part\n", 0), 0u) << result.out;
}

// Checked as a run would be, nothing run and no file touched: what a farm asks before it
// submits a task.
TEST_F(HostileTest, ListChunksPrintsTheChunksAndTouchesNothing) {
  const HostRun result = run({"apply", path("Shot #12/in.####.exr"), "-o", path("out.####.exr"),
                              "--frames", "1-100x4", "--list-chunks", "10"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "1-37x4\n41-77x4\n81-97x4\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(files().empty());

  const HostRun refused = run({"apply", path("in.####.exr"), "-o", path("out.exr"), "--frames",
                               "1-9", "--list-chunks", "10"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("holds no frame pattern"), std::string::npos) << refused.err;
}

// --- F-values the bloom would refuse ---

TEST_F(HostileTest, ABadFValueIsAUsageErrorAndTheSceneStaysAsItWas) {
  SceneData scene = make_scene(1, 0);
  scene.cameras[0].streams[CAMERA_STREAM_ID] = record(1, 5.6f);
  write_scene_file(path("shot.json"), scene);
  const std::string before = read_whole_file(path("shot.json"));
  for (const char* value : {"-5", "0", "-0", "1e39", "nan", "inf"}) {
    const HostRun result = run({"camera-options", path("shot.json"), "--f-value", value});
    EXPECT_EQ(result.status, 2) << value;
    EXPECT_EQ(result.out, "") << value;
    EXPECT_NE(result.err.find("zeb-host: --f-value: "), std::string::npos) << result.err;
    EXPECT_EQ(read_whole_file(path("shot.json")), before) << value;
  }
}

// A value already in a scene file goes to the module as it is; the refusal says what it was.
TEST_F(HostileTest, AStoredFValueReachesTheModuleAndItsRefusalIsExplained) {
  write_picture("in.exr");
  SceneData scene = make_scene(1, 0);
  scene.cameras[0].streams[CAMERA_STREAM_ID] = record(0, -5.0f);
  write_scene_file(path("shot.json"), scene);
  const HostRun shown = run({"scene", "show", path("shot.json")});
  EXPECT_NE(shown.out.find("circle, F-value -5"), std::string::npos) << shown.out;
  const HostRun result =
      run({"apply", path("in.exr"), "-o", path("out.exr"), "--scene", path("shot.json")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("[error] Invalid F-value."), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "zeb-host: " + path("out.exr") +
                            ": not written: the bloom effector reported an error: [error] Invalid "
                            "F-value. (the camera's F-value -5 is not above 0)\n");
  EXPECT_FALSE(fs::exists(path("out.exr")));
}

// The F-values around the cap, for a smaller side: the largest whose kernel the bloom builds
// and the smallest it refuses.
std::pair<float, float> f_values_around_the_cap(int32_t smaller_side) {
  float low = 1.0f, high = 1e6f;
  while (std::nextafter(low, high) < high) {
    const float middle = low + (high - low) / 2;
    if (middle == low || middle == high) break;
    (bloom_kernel_side(512, middle, smaller_side) <= BLOOM_MAX_KERNEL_SIDE ? low : high) = middle;
  }
  return {low, high};
}

TEST(BloomKernelTest, TheRefusalIsExplainedJustAboveTheCapAndNotAtIt) {
  const std::string resources = resource_dir_for_module(ZEB_MODULE_PATH);
  const auto [at_cap, above] = f_values_around_the_cap(64);
  EXPECT_EQ(bloom_kernel_side(512, at_cap, 64), BLOOM_MAX_KERNEL_SIDE);
  EXPECT_EQ(bloom_kernel_side(512, above, 64), BLOOM_MAX_KERNEL_SIDE + 1);
  EXPECT_EQ(f_value_refusal_reason({0, at_cap}, 64, 100, resources), "");
  EXPECT_NE(f_value_refusal_reason({0, above}, 64, 100, resources)
                .find("needs a kernel of 8193x8193 pixels, more than the bloom's cap of 8192 a "
                      "side"),
            std::string::npos);
  EXPECT_EQ(f_value_refusal_reason({0, 0.0f}, 64, 100, resources),
            "the camera's F-value 0 is not above 0");
  EXPECT_EQ(f_value_refusal_reason({0, INFINITY}, 64, 100, resources),
            "the camera's F-value inf is not finite");
}

// The module refuses the kernel one pixel above its cap with "[error] Invalid F-value.", and the
// host says it was the kernel's size: the host's cap is the bloom's.
TEST_F(HostileTest, AKernelAboveTheCapIsRefusedNamingTheCap) {
  const float above = f_values_around_the_cap(64).second;
  char f_value[32];
  std::snprintf(f_value, sizeof f_value, "%.9g", static_cast<double>(above));
  const HostRun result =
      run({"psf", "-o", path("psf.exr"), "--size", "64x100", "--f-value", f_value});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("[error] Invalid F-value. (F/"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(" on a 64x100 image needs a kernel of 8193x8193 pixels, more than the "
                            "bloom's cap of 8192 a side)\n"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace zeb::host
