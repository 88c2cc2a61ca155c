// Texts zeb-host shows: names from files and command lines escaped before they reach a terminal.
#include "host/files/message_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zeb::host {
namespace {

struct PrintableCase {
  const char* name;
  std::string text;
  std::string shown;
};
void PrintTo(const PrintableCase& c, std::ostream* out) { *out << c.name; }

class PrintableTest : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableTest, EscapesWhatATerminalObeysAndKeepsWhatItDraws) {
  const PrintableCase& c = GetParam();
  EXPECT_EQ(printable(c.text), c.shown);
  // A text escaped where it was made passes unchanged where it is printed.
  EXPECT_EQ(printable(c.shown), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableTest,
    ::testing::Values(
        PrintableCase{"Plain", "camera 1 (F/5.6) \\ 50% #1 @2x", "camera 1 (F/5.6) \\ 50% #1 @2x"},
        PrintableCase{"AccentsAndJapanese", "café カメラ ß 😀", "café カメラ ß 😀"},
        // A title change, a bell and a screen clearing, as a hostile scene file would hold them.
        PrintableCase{"TerminalCommands", "cam\x1b]0;owned\x07\x1b[2J",
                      "cam\\x1b]0;owned\\x07\\x1b[2J"},
        PrintableCase{"LineBreaksAndTabs", "a\nb\r\tc", "a\\nb\\r\\tc"},
        PrintableCase{"OtherControlsAndDel", std::string("\0\x01\x08\x7f", 4),
                      "\\x00\\x01\\x08\\x7f"},
        // U+009B is a one-character CSI on terminals that take 8-bit controls.
        PrintableCase{"C1Controls",
                      "a\xc2\x9b"
                      "2J\xc2\x85",
                      "a\\u009b2J\\u0085"},
        PrintableCase{"FirstCharacterAfterC1", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},
        PrintableCase{"BidirectionalOverrides",
                      "abc\xe2\x80\xae"
                      "gpj.exe\xe2\x81\xa6",
                      "abc\\u202egpj.exe\\u2066"},
        PrintableCase{"LineSeparator",
                      "a\xe2\x80\xa8"
                      "b",
                      "a\\u2028b"},
        PrintableCase{"StrayBytes",
                      "\xff\xfe"
                      "a\x80",
                      "\\xff\\xfea\\x80"},
        PrintableCase{"CutShort", "caf\xc3", "caf\\xc3"},
        PrintableCase{"CutShortBeforeAscii",
                      "\xe3\x82"
                      "a",
                      "\\xe3\\x82a"},
        PrintableCase{"Overlong", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
        PrintableCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        PrintableCase{"BeyondUnicode", "\xf4\x90\x80\x80\xf5\x80",
                      "\\xf4\\x90\\x80\\x80\\xf5\\x80"},
        PrintableCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeb::host
