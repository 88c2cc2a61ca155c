// The zeb-host command line, parsed in-process: what each command line means, and the one-line
// refusals of those that mean nothing runnable.
#include "host/cli/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zeb::host {
namespace {

// The module path and environment language that apply when --module and --lang are not given.
const CommandLineDefaults DEFAULTS{"/opt/zeb/zeb_camera.x64.so", "en"};

// Prepends the program name as argv[0]. argv points into args, which lives until parse returns, so
// the pointers stay valid for the whole parse.
CommandLine parse(std::vector<std::string> args, const CommandLineDefaults& defaults = DEFAULTS) {
  args.insert(args.begin(), "zeb-host");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return parse_command_line(static_cast<int>(argv.size()), argv.data(), defaults);
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // part of the refusal
  const char* help;     // the command whose --help the refusal points to
};
// Names the case in gtest's output instead of printing its argument vector.
void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

// Every refusal must contain the case's message, fit on one line, and end by pointing to the
// --help of the command being read.
TEST_P(UsageErrorTest, IsOneLineNamingTheProblemAndTheHelp) {
  const UsageCase& c = GetParam();
  try {
    parse(c.args);
    // Reached only when nothing was thrown. Exceptions other than UsageError escape and fail the
    // test too.
    ADD_FAILURE() << "parsed";
  } catch (const UsageError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    const std::string tail = std::string("; see ") + c.help + " --help";
    // Checked first so that substr never gets a start past the end of the text, which would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  }
}

// An unknown language points to the main help, even after a command. --active 2 with two cameras
// fails because they are numbered 0 and 1. 20000000000G is at least 2e19 bytes, beyond even the
// unsigned 64-bit limit of about 1.8e19. 2147483650 passes the int32 maximum 2147483647, and a
// 20-digit frame gets the same refusal. Chunk sizes run from 1 to 1000000, and --list-chunks needs
// --frames.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrorTest,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "a command is required", "zeb-host"},
        UsageCase{"OnlyGlobalOptions", {"--lang", "ja", "-q"}, "a command is required", "zeb-host"},
        UsageCase{"UnknownCommand", {"bloom"}, "bloom", "zeb-host"},
        UsageCase{"UnknownOption",
                  {"apply", "a.exr", "-o", "b.exr", "--glow"},
                  "--glow",
                  "zeb-host apply"},
        UsageCase{"MissingInput", {"apply", "-o", "b.exr"}, "INPUT is required", "zeb-host apply"},
        // --lang is listed in the main help only, whichever command it comes with.
        UsageCase{"UnknownLanguage", {"info", "--lang", "fr"}, "fr not in {en,ja}", "zeb-host"},
        UsageCase{"UnknownLanguageBeforeTheCommand",
                  {"--lang", "de", "apply", "a.exr", "-o", "b.exr"},
                  "--lang: de not in {en,ja}",
                  "zeb-host"},
        UsageCase{"UnknownEffect",
                  {"apply", "a.exr", "-o", "b.exr", "--effect", "glow"},
                  "glow",
                  "zeb-host apply"},
        UsageCase{"UnknownShape",
                  {"camera-options", "s.json", "--shape", "square"},
                  "square",
                  "zeb-host camera-options"},
        UsageCase{
            "FValueNotANumber", {"psf", "-o", "p.png", "--f-value", "nan"}, "nan", "zeb-host psf"},
        UsageCase{"CancelWithAnAnswer",
                  {"camera-options", "s.json", "--cancel", "--shape", "circle"},
                  "excludes",
                  "zeb-host camera-options"},
        UsageCase{"SizeWithoutHeight",
                  {"psf", "-o", "p.png", "--size", "12"},
                  "size \"12\"",
                  "zeb-host psf"},
        UsageCase{"NegativeCrop",
                  {"psf", "-o", "p.png", "--crop", "-4"},
                  "must not be negative",
                  "zeb-host psf"},
        UsageCase{"InfiniteDecades",
                  {"psf", "-o", "p.png", "--decades", "inf"},
                  "not a positive number",
                  "zeb-host psf"},
        UsageCase{"ActiveBeyondTheCameras",
                  {"scene", "new", "s.json", "--cameras", "2", "--active", "2"},
                  "--active 2 names no camera of 2",
                  "zeb-host scene new"},
        UsageCase{"SceneWithoutSubcommand", {"scene"}, "subcommand", "zeb-host scene"},
        UsageCase{"MemorySizeBeyond64Bits",
                  {"apply", "a.exr", "-o", "b.exr", "--max-memory", "20000000000G"},
                  "memory size \"20000000000G\" is too large",
                  "zeb-host apply"},
        UsageCase{"MemorySizeWithoutANumber",
                  {"apply", "a.exr", "-o", "b.exr", "--max-memory", "G"},
                  "is not a positive number",
                  "zeb-host apply"},
        // An empty name names no file, whichever argument it is given for.
        UsageCase{"EmptyInput",
                  {"apply", "", "-o", "b.exr"},
                  "INPUT: the file name is empty",
                  "zeb-host apply"},
        UsageCase{"EmptyOutput",
                  {"apply", "a.exr", "-o", ""},
                  "--output: the file name is empty",
                  "zeb-host apply"},
        UsageCase{"EmptyScene",
                  {"apply", "a.exr", "-o", "b.exr", "--scene", ""},
                  "--scene: the file name is empty",
                  "zeb-host apply"},
        UsageCase{"EmptySceneToEdit",
                  {"camera-options", "", "--shape", "circle"},
                  "SCENE: the file name is empty",
                  "zeb-host camera-options"},
        UsageCase{"EmptySceneToClear",
                  {"delete-attributes", ""},
                  "SCENE: the file name is empty",
                  "zeb-host delete-attributes"},
        UsageCase{"EmptyNewScene",
                  {"scene", "new", ""},
                  "SCENE: the file name is empty",
                  "zeb-host scene new"},
        UsageCase{"EmptySceneToShow",
                  {"scene", "show", ""},
                  "SCENE: the file name is empty",
                  "zeb-host scene show"},
        UsageCase{
            "EmptyImageToList", {"info", ""}, "FILE: the file name is empty", "zeb-host info"},
        UsageCase{"EmptyModule",
                  {"--module", "", "info"},
                  "--module: the file name is empty",
                  "zeb-host info"},
        UsageCase{"EmptyPsfOutput",
                  {"psf", "-o", ""},
                  "--output: the file name is empty",
                  "zeb-host psf"},
        UsageCase{"EmptyDemoFolder",
                  {"demo", "-o", ""},
                  "--output: the file name is empty",
                  "zeb-host demo"},
        // Frame ranges and chunks are checked as the command line is read, before a farm
        // submits one task of them.
        UsageCase{"ZeroStep",
                  {"apply", "a.#.exr", "-o", "b.#.exr", "--frames", "1-2x0"},
                  "--frames: frame range \"1-2x0\": \"1-2x0\": the step must be 1 or more",
                  "zeb-host apply"},
        UsageCase{"FramesBeyond64Bits",
                  {"apply", "a.#.exr", "-o", "b.#.exr", "--frames", "1-99999999999999999999"},
                  "holds a number beyond the frames -2147483648 to 2147483647",
                  "zeb-host apply"},
        UsageCase{"FramesPastTheLast",
                  {"apply", "a.#.exr", "-o", "b.#.exr", "--frames", "2147483647-2147483650"},
                  "holds a number beyond the frames -2147483648 to 2147483647",
                  "zeb-host apply"},
        UsageCase{"HugeChunk",
                  {"apply", "a.#.exr", "-o", "b.#.exr", "--frames", "1-9", "--list-chunks",
                   "99999999999999999999"},
                  "chunk size \"99999999999999999999\" is not a whole number from 1 to 1000000",
                  "zeb-host apply"},
        UsageCase{"NoChunk",
                  {"apply", "a.#.exr", "-o", "b.#.exr", "--frames", "1-9", "--list-chunks", "0"},
                  "chunk size \"0\" is not a whole number from 1 to 1000000",
                  "zeb-host apply"},
        UsageCase{"ChunksWithoutFrames",
                  {"apply", "a.#.exr", "-o", "b.#.exr", "--list-chunks", "10"},
                  "--list-chunks needs --frames",
                  "zeb-host apply"},
        UsageCase{"MisspelledOption",
                  {"apply", "a.#.exr", "-o", "b.#.exr", "--frames", "1-9", "--efect", "bloom"},
                  "--efect",
                  "zeb-host apply"}),
    [](const auto& info) { return std::string(info.param.name); });

// Shape names map in any case to the record's numbers, Hexagon 1 and Heptagon 2. Effect names are
// kept lower-cased in the order given, and --effect alone sets no optics.
TEST(CommandLineTest, ShapesAndEffectsAreTakenInAnyCase) {
  EXPECT_EQ(parse({"camera-options", "s.json", "--shape", "HEXAGON"}).camera_options.optics.shape,
            1);
  EXPECT_EQ(parse({"psf", "-o", "p.png", "--shape", "Heptagon"}).psf.optics.shape, 2);
  const CommandLine apply =
      parse({"apply", "a.exr", "-o", "b.exr", "--effect", "Tonemap", "--effect", "BLOOM"});
  EXPECT_EQ(apply.apply.effects, (std::vector<std::string>{"tonemap", "bloom"}));
  EXPECT_FALSE(apply.apply.optics.any());
}

// Global options may stand on either side of the command. --lang is lower-cased, and without it
// the defaults' language applies.
TEST(CommandLineTest, GlobalOptionsGoBeforeOrAfterTheCommand) {
  const CommandLine after = parse({"info", "-q", "--lang", "JA"});
  EXPECT_EQ(after.command, Command::info);
  EXPECT_TRUE(after.global.quiet);
  EXPECT_EQ(after.global.language, "ja");
  const CommandLine before = parse({"--quiet", "info"});
  EXPECT_TRUE(before.global.quiet);
  EXPECT_EQ(before.global.language, "en");
  EXPECT_EQ(before.global.module_path, DEFAULTS.module_path);
}

// The defaults carry the environment's language; an explicit --lang replaces it.
TEST(CommandLineTest, LangWinsOverTheEnvironmentsLanguage) {
  const CommandLineDefaults japanese{DEFAULTS.module_path, "ja"};
  EXPECT_EQ(parse({"info"}, japanese).global.language, "ja");
  EXPECT_EQ(parse({"--lang", "en", "info"}, japanese).global.language, "en");
}

// A bare name gets ./ prepended; a name with any slash is kept as written.
TEST(CommandLineTest, ModuleNamedWithoutASlashIsInTheCurrentFolder) {
  EXPECT_EQ(parse({"--module", "zeb_camera.x64.so", "info"}).global.module_path,
            "./zeb_camera.x64.so");
  EXPECT_EQ(parse({"--module", "build/zeb.so", "info"}).global.module_path, "build/zeb.so");
  EXPECT_EQ(parse({"--module", "/usr/lib/zeb.so", "info"}).global.module_path, "/usr/lib/zeb.so");
}

// --help and --version parse without a command. After a command, --help yields that command's
// usage even though apply's INPUT and -o are missing, which would otherwise be refused.
TEST(CommandLineTest, HelpAndVersionRunNothingAndNeedNoCommand) {
  const CommandLine help = parse({"--help"});
  EXPECT_EQ(help.command, Command::help);
  EXPECT_NE(help.text.find("Exit status:"), std::string::npos) << help.text;
  EXPECT_NE(help.text.find("camera-options"), std::string::npos);
  // The help of the command it follows, even when that command's arguments are missing.
  const CommandLine apply_help = parse({"apply", "--help"});
  EXPECT_EQ(apply_help.command, Command::help);
  EXPECT_NE(apply_help.text.find("Usage: zeb-host apply"), std::string::npos) << apply_help.text;
  EXPECT_EQ(parse({"--version"}).command, Command::version);
}

struct FValueCase {
  const char* name;
  const char* value;
  const char* reason;  // the whole refusal after "--f-value: "
};
// Names the case in gtest's output.
void PrintTo(const FValueCase& c, std::ostream* out) { *out << c.name; }

class BadFValueTest : public ::testing::TestWithParam<FValueCase> {};

// What the bloom would refuse is refused wherever an F-value is answered, before any dialog: the
// record holds a 32-bit float, and the bloom needs it finite and above 0.
TEST_P(BadFValueTest, IsAUsageErrorOfEveryCommandThatTakesIt) {
  // Each of the three commands that take --f-value must refuse the value with exactly the same
  // reason. Only the command the help points to differs.
  const FValueCase& c = GetParam();
  const std::vector<std::vector<std::string>> commands{
      {"camera-options", "s.json"}, {"apply", "a.exr", "-o", "b.exr"}, {"psf", "-o", "p.png"}};
  // args is a copy per command, so the appended --f-value does not carry into the next one.
  for (std::vector<std::string> args : commands) {
    const std::string help = "zeb-host " + args[0];
    args.insert(args.end(), {"--f-value", c.value});
    try {
      parse(args);
      ADD_FAILURE() << help << " took " << c.value;
    } catch (const UsageError& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("--f-value: ") + c.reason + "; see " + help + " --help");
    }
  }
}

// -0 is refused as not above 0. 1e39 is a finite double above the float maximum 3.4028235e+38.
// 1e-50 is a nonzero double that becomes 0 as a float, being below the smallest float, near
// 1.4e-45. 1e-400 and -1e-400 both lie beyond a double, yet the positive one is too small while
// the negative one is not above 0.
INSTANTIATE_TEST_SUITE_P(
    Values, BadFValueTest,
    ::testing::Values(
        FValueCase{"NaN", "nan", "not finite: nan"}, FValueCase{"Inf", "inf", "not finite: inf"},
        FValueCase{"MinusInf", "-inf", "not finite: -inf"},
        FValueCase{"Zero", "0", "not above 0: 0"}, FValueCase{"MinusZero", "-0", "not above 0: -0"},
        FValueCase{"Negative", "-5", "not above 0: -5"},
        // 1e39 is a double, but as the record's float it is inf.
        FValueCase{"BeyondAFloat", "1e39",
                   "too large for the camera record (at most 3.4028235e+38): 1e39"},
        FValueCase{"BeyondADouble", "1e400",
                   "too large for the camera record (at most 3.4028235e+38): 1e400"},
        FValueCase{"ZeroAsAFloat", "1e-50", "too small for the camera record (stored as 0): 1e-50"},
        FValueCase{"ZeroAsADouble", "1e-400",
                   "too small for the camera record (stored as 0): 1e-400"},
        FValueCase{"NegativeBelowADouble", "-1e-400", "not above 0: -1e-400"},
        FValueCase{"NotANumber", "5.6x", "not a number: 5.6x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineTest, FValuesTheBloomTakesAreTaken) {
  // 1e-40 lies below the smallest normal float but above the smallest float, so it is stored
  // nonzero; 3.4e38 stays under the float maximum. The value kept is the double that stod gives.
  for (const char* value : {"0.5", "5.6", "64", "1e-40", "3.4e38"}) {
    const CommandLine line = parse({"camera-options", "s.json", "--f-value", value});
    EXPECT_EQ(line.camera_options.optics.f_value, std::stod(value)) << value;
  }
}

// Without --list-chunks the chunk size is 0.
TEST(CommandLineTest, ListChunksTakesTheChunkSize) {
  const CommandLine line =
      parse({"apply", "a.#.exr", "-o", "b.#.exr", "--frames", "1-9", "--list-chunks", "4"});
  EXPECT_EQ(line.command, Command::apply);
  EXPECT_EQ(line.apply.list_chunks, 4);
  EXPECT_EQ(parse({"apply", "a.exr", "-o", "b.exr"}).apply.list_chunks, 0);
}

// Options not given stay unset: shape is empty here, while --camera and --f-value are taken.
TEST(CommandLineTest, AnswersNotGivenStayUnset) {
  const CommandLine line = parse({"camera-options", "s.json", "--camera", "1", "--f-value", "4"});
  EXPECT_EQ(line.command, Command::camera_options);
  EXPECT_EQ(line.camera_options.camera, 1);
  EXPECT_FALSE(line.camera_options.optics.shape);
  EXPECT_EQ(line.camera_options.optics.f_value, 4.0);
}

// Each pointer is one environment variable's value, with nullptr meaning unset; language is the
// expected result.
struct LocaleCase {
  const char* name;
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  const char* language;
};
void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.name; }

class LanguageFromEnvironmentTest : public ::testing::TestWithParam<LocaleCase> {};

// LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty value counts as unset.
TEST_P(LanguageFromEnvironmentTest, TakesTheFirstVariableSet) {
  const LocaleCase& c = GetParam();
  EXPECT_EQ(language_from_environment(c.lc_all, c.lc_messages, c.lang), c.language);
}

// Only the start of the value decides: ja and ja_JP values give ja, while C, de_DE.UTF-8 and en_JA
// give en, as does no variable at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageFromEnvironmentTest,
    ::testing::Values(LocaleCase{"NoneSet", nullptr, nullptr, nullptr, "en"},
                      LocaleCase{"LangJapanese", nullptr, nullptr, "ja_JP.UTF-8", "ja"},
                      LocaleCase{"LangBareJa", nullptr, nullptr, "ja", "ja"},
                      LocaleCase{"LangOther", nullptr, nullptr, "de_DE.UTF-8", "en"},
                      LocaleCase{"LcAllOverLang", "C", nullptr, "ja_JP.UTF-8", "en"},
                      LocaleCase{"LcMessagesOverLang", nullptr, "ja_JP.UTF-8", "en_US.UTF-8", "ja"},
                      LocaleCase{"LcAllOverLcMessages", "ja_JP.eucJP", "en_GB", nullptr, "ja"},
                      LocaleCase{"EmptyCountsAsUnset", "", "", "ja_JP.UTF-8", "ja"},
                      LocaleCase{"OnlyTheStartCounts", nullptr, nullptr, "en_JA", "en"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeb::host
