// Frame patterns in paths and frame ranges, as zeb-host apply takes them with --frames.
#include "host/cli/frame_pattern.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zeb::host {
namespace {

// One accepted pattern: the path handed to find_frame_pattern, the pattern text it must report
// exactly as it stands in the path, a frame number, and the whole path that frame_path must write
// for that frame.
struct PatternCase {
  const char* name;
  const char* path;
  const char* text;  // the pattern as found
  int frame;
  const char* frame_path;
};
// GoogleTest finds this overload through the argument's namespace and uses it to print a parameter
// in failure messages, so a failing case shows only its short name instead of every field.
void PrintTo(const PatternCase& c, std::ostream* out) { *out << c.name; }

class FramePatternTest : public ::testing::TestWithParam<PatternCase> {};

// The path is searched once and one frame is written into it. ASSERT_TRUE ends the test when no
// pattern is found, so the optional is never dereferenced empty.
TEST_P(FramePatternTest, FindsThePatternAndWritesTheFrameInIt) {
  const PatternCase& c = GetParam();
  const std::optional<FramePattern> pattern = find_frame_pattern(c.path);
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->text, c.text);
  EXPECT_EQ(pattern->frame_path(c.frame), c.frame_path);
}

// Traced examples: one hash and four hashes both pad to four digits (7 gives 0007), each @ stands
// for one digit (@@@ of 7 gives 007), and %0Nd pads to N. A wider number is written whole: 12345
// under @@ keeps all five digits. Only the file name is searched, so signs in folder names stay as
// they are, and a %% before the pattern is left untouched.
INSTANTIATE_TEST_SUITE_P(
    Forms, FramePatternTest,
    ::testing::Values(
        PatternCase{"OneHashIsFourDigits", "render.#.exr", "#", 7, "render.0007.exr"},
        PatternCase{"FourHashesAreFourDigits", "render.####.exr", "####", 240, "render.0240.exr"},
        PatternCase{"OneAtIsOneDigit", "render.@.exr", "@", 7, "render.7.exr"},
        PatternCase{"AtsCountDigits", "render.@@@.exr", "@@@", 7, "render.007.exr"},
        PatternCase{"PrintfPadded", "render.%04d.exr", "%04d", 12, "render.0012.exr"},
        PatternCase{"PrintfBare", "render.%d.exr", "%d", 12, "render.12.exr"},
        PatternCase{"WiderNumberIsNotCut", "render.@@.exr", "@@", 12345, "render.12345.exr"},
        // printf counts the sign in the width: %04d of -7 is -007.
        PatternCase{"NegativeFrame", "render.#.exr", "#", -7, "render.-007.exr"},
        PatternCase{"NegativePrintf", "render.%03d.exr", "%03d", -7, "render.-07.exr"},
        // Folders are names, whatever they hold: only the file name's pattern counts.
        PatternCase{"BelowFoldersThatLookLikePatterns",
                    "Shot #12/jdoe@corp.example.com/50%d off/r.@@.exr", "@@", 3,
                    "Shot #12/jdoe@corp.example.com/50%d off/r.03.exr"},
        PatternCase{"AfterALiteralPercent", "50%off.%%.####.exr", "####", 1, "50%off.%%.0001.exr"}),
    [](const auto& info) { return std::string(info.param.name); });

// A path without a pattern gives an empty optional, not an exception. A lone %, a %% followed by
// d, and signs that stand only in folder names all count as no pattern; even ## in a folder, which
// is refused in a file name, is not looked at.
TEST(FramePatternTest, PathsWithoutAPatternHaveNone) {
  for (const char* path : {"render.exr", "50%off.exr", "100%%d.exr", "a%b/c.exr", "end%",
                           "shot_@@/beauty.exr", "Shot #12/beauty.exr", "Shot ##/beauty.exr",
                           "jdoe@corp.example.com/render.exr", "%04d/x.exr"})
    EXPECT_FALSE(find_frame_pattern(path)) << path;
}

// Shared by the pattern and range refusal tests: the input text and the whole message that the
// std::runtime_error must carry.
struct BadCase {
  const char* name;
  const char* text;
  const char* message;  // the whole message
};
void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

class BadFramePatternTest : public ::testing::TestWithParam<BadCase> {};

// A call that returns counts as a failure. The catch takes only std::runtime_error, so any other
// exception leaves the test body and GoogleTest reports the test as failed. The message is
// compared whole, not searched for a part.
TEST_P(BadFramePatternTest, IsRefusedWithItsText) {
  try {
    find_frame_pattern(GetParam().text);
    ADD_FAILURE() << "taken: " << GetParam().text;
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
}

// Each message starts with the path, then quotes the pattern found. Two hashes are refused as
// neither one nor four; the limit is 32 digits for @ signs and %0Nd alike; a conversion other than
// d and padding with spaces are refused. In TwoPatterns the @ of out@2x is taken as the first
// pattern, so the later #### is refused as a second one instead of one being picked.
INSTANTIATE_TEST_SUITE_P(
    Forms, BadFramePatternTest,
    ::testing::Values(
        BadCase{"TwoHashes", "r.##.exr",
                "r.##.exr: frame pattern \"##\" is ambiguous: write # or #### for four digits, or "
                "one @ per digit"},
        BadCase{"HashAndAt", "r.#@.exr",
                "r.#@.exr: frame pattern \"#@\" mixes # and @: write # for four digits or one @ "
                "per digit"},
        BadCase{"TooManyAts", "r.@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@.exr",
                "r.@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@.exr: frame pattern "
                "\"@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\" is wider than 32 digits"},
        BadCase{"PrintfHex", "r.%04x.exr",
                "r.%04x.exr: frame pattern \"%04x\" is not a frame number: write %d or %0Nd, e.g. "
                "%04d"},
        BadCase{"PrintfSpaces", "r.%4d.exr",
                "r.%4d.exr: frame pattern \"%4d\" pads with spaces: write %04d for zero-padded "
                "frame numbers"},
        BadCase{"PrintfTooWide", "r.%0100d.exr",
                "r.%0100d.exr: frame pattern \"%0100d\" is wider than 32 digits"},
        BadCase{"TwoPatterns", "shot/out@2x.####.exr",
                "shot/out@2x.####.exr: frame pattern \"####\" is a second frame pattern after "
                "\"@\"; a file name holds one"}),
    [](const auto& info) { return std::string(info.param.name); });

// A range text and the frames it must name, in order, with any frame that comes again left out.
struct RangeCase {
  const char* name;
  const char* text;
  std::vector<int> frames;
};
void PrintTo(const RangeCase& c, std::ostream* out) { *out << c.name; }

class FrameRangeTest : public ::testing::TestWithParam<RangeCase> {};

// Vectors compare element by element, so both the order and the count of frames are checked.
TEST_P(FrameRangeTest, NamesTheFramesInOrder) {
  EXPECT_EQ(parse_frame_range(GetParam().text), GetParam().frames);
}

// Items are N, A-B or A-BxSTEP, joined by commas. B below A counts down, and the step stays
// positive. A range stops at the last frame not beyond B: 1-10x4 gives 1, 5, 9, because 13 passes
// 10. A repeat keeps only its first place, so 3,1-4,3 gives 3, 1, 2, 4. The lowest int is written
// as -2147483647 - 1 because the literal 2147483648 is not an int, and negating it would not fit
// the vector's braced list.
INSTANTIATE_TEST_SUITE_P(
    Forms, FrameRangeTest,
    ::testing::Values(
        RangeCase{"One", "7", {7}}, RangeCase{"Range", "1-5", {1, 2, 3, 4, 5}},
        RangeCase{"Every4th", "1-10x4", {1, 5, 9}}, RangeCase{"List", "1,5,9", {1, 5, 9}},
        RangeCase{"Ranges", "1-3,20-22", {1, 2, 3, 20, 21, 22}},
        RangeCase{"Negative", "-3--1", {-3, -2, -1}}, RangeCase{"AcrossZero", "-1-1", {-1, 0, 1}},
        RangeCase{"CountingDown", "10-1x4", {10, 6, 2}},
        RangeCase{"CountingDownIntoNegatives", "2--2x2", {2, 0, -2}},
        RangeCase{"RepeatsDoneOnce", "3,1-4,3", {3, 1, 2, 4}},
        RangeCase{"LeadingZeros", "0008-0010", {8, 9, 10}},
        RangeCase{"Extremes", "2147483647,-2147483648", {2147483647, -2147483647 - 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same BadCase table shape and the same whole-message check as the pattern refusals.
class BadFrameRangeTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadFrameRangeTest, IsRefusedWithItsText) {
  try {
    parse_frame_range(GetParam().text);
    ADD_FAILURE() << "taken: " << GetParam().text;
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
}

// Each message quotes the whole range, then the offending item. A minus is both a sign and the
// dash of a range, so -3--1 is taken while --3, -5-, -5-- and 1---3 are refused. Numbers beyond
// int are refused rather than wrapped. The frame limit counts every item together: 600000 plus
// 600000 is 1200000, above 1000000.
INSTANTIATE_TEST_SUITE_P(
    Forms, BadFrameRangeTest,
    ::testing::Values(
        BadCase{"Empty", "", "frame range \"\": names no frames"},
        BadCase{"OpenEnd", "1-",
                "frame range \"1-\": \"1-\" is not a frame N, a range A-B or A-BxSTEP"},
        BadCase{"Word", "1,ten",
                "frame range \"1,ten\": \"ten\" is not a frame N, a range A-B or A-BxSTEP"},
        BadCase{"StepWithoutRange", "5x2",
                "frame range \"5x2\": \"5x2\" is not a frame N, a range A-B or A-BxSTEP"},
        BadCase{"Spaces", "1 - 3",
                "frame range \"1 - 3\": \"1 - 3\" is not a frame N, a range A-B or A-BxSTEP"},
        BadCase{"NegativeOpenEnd", "-5-",
                "frame range \"-5-\": \"-5-\" is not a frame N, a range A-B or A-BxSTEP"},
        BadCase{"NegativeWithoutStart", "--3",
                "frame range \"--3\": \"--3\" is not a frame N, a range A-B or A-BxSTEP"},
        BadCase{"NegativeToNothing", "-5--",
                "frame range \"-5--\": \"-5--\" is not a frame N, a range A-B or A-BxSTEP"},
        BadCase{"ThreeMinuses", "1---3",
                "frame range \"1---3\": \"1---3\" is not a frame N, a range A-B or A-BxSTEP"},
        BadCase{"NegativeTooLarge", "-2147483649--1",
                "frame range \"-2147483649--1\": \"-2147483649--1\" holds a number beyond the "
                "frames -2147483648 to 2147483647"},
        BadCase{"MinusAlone", "-",
                "frame range \"-\": \"-\" is not a frame N, a range A-B or A-BxSTEP"},
        BadCase{"EmptyItem", "1,,3", "frame range \"1,,3\": an empty item between commas"},
        BadCase{"ZeroStep", "1-10x0",
                "frame range \"1-10x0\": \"1-10x0\": the step must be 1 or more"},
        BadCase{"NegativeStep", "1-10x-2",
                "frame range \"1-10x-2\": \"1-10x-2\": the step must be 1 or more"},
        BadCase{"TooLarge", "1-99999999999",
                "frame range \"1-99999999999\": \"1-99999999999\" holds a number beyond the frames "
                "-2147483648 to 2147483647"},
        BadCase{"TooMany", "1-600000,-600000--1",
                "frame range \"1-600000,-600000--1\": more than 1000000 frames in one run"}),
    [](const auto& info) { return std::string(info.param.name); });

// A range text, the most frames a chunk may hold, and the chunk texts expected.
struct ChunkCase {
  const char* name;
  const char* range;
  std::size_t size;
  std::vector<std::string> chunks;
};
void PrintTo(const ChunkCase& c, std::ostream* out) { *out << c.name; }

class FrameChunkTest : public ::testing::TestWithParam<ChunkCase> {};

// What a farm hands to each task: the range's frames, in order, each once, in chunks that
// parse_frame_range reads back as those frames.
TEST_P(FrameChunkTest, CutsTheFramesIntoRangesThatReadBack) {
  // Besides the exact chunk texts, each chunk is parsed back. It must hold no more than size
  // frames, and the chunks joined in order must give the original frames, so none is lost, doubled
  // or moved.
  const ChunkCase& c = GetParam();
  const std::vector<int> frames = parse_frame_range(c.range);
  const std::vector<std::string> chunks = frame_chunks(frames, c.size);
  EXPECT_EQ(chunks, c.chunks);
  std::vector<int> again;
  for (const std::string& chunk : chunks) {
    const std::vector<int> part = parse_frame_range(chunk);
    EXPECT_LE(part.size(), c.size) << chunk;
    again.insert(again.end(), part.begin(), part.end());
  }
  EXPECT_EQ(again, frames);
}

// Traced: 1-100x4 is the 25 frames 1, 5, ..., 97. Ten a chunk gives 1-37x4 and 41-77x4, and the
// last five frames give 81-97x4. In Mixed, the frames 20, 22, 24 share a step and become 20-24x2,
// then 25-26 follows. In Extremes, the step from 2147483647 to -2147483648 does not fit an int, so
// the frames are listed. A chunk may join listed frames into one run: -2, -1, 0 becomes -2-0.
INSTANTIATE_TEST_SUITE_P(
    Ranges, FrameChunkTest,
    ::testing::Values(ChunkCase{"Range", "1-25", 10, {"1-10", "11-20", "21-25"}},
                      ChunkCase{"EveryFourth", "1-100x4", 10, {"1-37x4", "41-77x4", "81-97x4"}},
                      ChunkCase{"ListOfTwoStepsApart", "1,5,9", 2, {"1,5", "9"}},
                      ChunkCase{"Mixed", "1-3,20,22,24-26,40", 100, {"1-3,20-24x2,25-26,40"}},
                      ChunkCase{"CountingDown", "10-1", 4, {"10-7", "6-3", "2-1"}},
                      ChunkCase{"CountingDownBySteps", "20-1x3", 4, {"20-11x3", "8-2x3"}},
                      ChunkCase{"Negative", "-5--1,0", 3, {"-5--3", "-2-0"}},
                      ChunkCase{"OneFrameAChunk", "7,3", 1, {"7", "3"}},
                      // A step no frame number can write is listed instead.
                      ChunkCase{
                          "Extremes", "2147483647,-2147483648,0", 5, {"2147483647,-2147483648,0"}},
                      ChunkCase{"ExtremesInARange",
                                "2147483645-2147483647",
                                2,
                                {"2147483645-2147483646", "2147483647"}},
                      ChunkCase{"RepeatsOnce", "5,1-6", 3, {"5,1-2", "3-4,6"}},
                      ChunkCase{"MillionFramesOneChunk", "1-1000000", 1000000, {"1-1000000"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeb::host
