// The terminal dialog of zeb-host.
#include "host/cli/dialog_prompt.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace zeb::host {
namespace {

// A dialog built the way the camera attribute builds it, already filled by the responder.
class DialogPromptTest : public ::testing::Test {
 protected:
  // The choice item's text carries its choices after " /", separated by "/". Item 0 starts at
  // choice 1 (Hexagon), and item 1 starts at 16.
  DialogPromptTest() : dialog(ledger, Uuid{}, nullptr, nullptr) {
    dialog.set_dialog_title("zeb camera options", nullptr);
    dialog.append_dialog_item(HostDialog::CHOICE_ITEM, "Aperture shape /Circle/Hexagon/Heptagon",
                              -1, nullptr);
    dialog.append_dialog_item(HostDialog::NUMBER_ITEM, "F-value ", -1, nullptr);
    dialog.set_item_int(0, 1, nullptr);
    dialog.set_item_float(1, 16.0, nullptr);
  }

  // prompt_dialog reads answers line by line from in, writes to shown and returns a callable that
  // is applied to the dialog. The result says whether the answers were confirmed. shown keeps
  // accumulating across calls.
  bool answer(const std::string& input, const std::string& language = "en") {
    std::istringstream in(input);
    return prompt_dialog(in, shown, language)(dialog);
  }

  RefLedger ledger;
  MemoryDialog dialog;
  std::ostringstream shown;
};

TEST_F(DialogPromptTest, ShowsTitleItemsAndCurrentValues) {
  // Empty input ends before any answer, but the listing is printed first. rfind with position 0
  // checks that the text starts with the expected block.
  answer("");
  const std::string text = shown.str();
  EXPECT_EQ(text.rfind("zeb camera options\n"
                       "  Aperture shape: ( ) 0 Circle  (*) 1 Hexagon  ( ) 2 Heptagon\n"
                       "  F-value: 16\n",
                       0),
            0u)
      << text;
}

// The module stores the F-value as a float; the dialog gets it widened to a double.
TEST_F(DialogPromptTest, ShowsAStoredFloatAsTheFloatItIs) {
  // Widened, 2.8f is not the double 2.8. The prompt still prints 2.8 both in the listing and in
  // the Enter hint.
  dialog.set_item_float(1, static_cast<double>(2.8f), nullptr);
  answer("\n\n\n");
  EXPECT_NE(shown.str().find("  F-value: 2.8\n"), std::string::npos) << shown.str();
  EXPECT_NE(shown.str().find("F-value [Enter keeps 2.8]: "), std::string::npos) << shown.str();
  // Exact equality shows that Enter keeps the stored double itself, not a reparse of the 2.8
  // shown.
  EXPECT_EQ(dialog.items[1].float_value, static_cast<double>(2.8f));  // kept as it was

  // A number typed is a double; it is shown as one.
  dialog.set_item_float(1, 5.6, nullptr);
  // Clearing the stream lets the finds below see only the second prompt.
  shown.str("");
  answer("\n\n\n");
  EXPECT_NE(shown.str().find("  F-value: 5.6\n"), std::string::npos) << shown.str();
}

// The texts come from the module's string tables, files like any other; so do answers typed.
TEST_F(DialogPromptTest, ShowsTheTextsAndAnswersEscaped) {
  // Control bytes appear in the title, in a choice and in the typed answer. None may reach the
  // output raw: each is shown as a \x escape, including the BEL after "owned".
  dialog.title = "zeb\x1b]0;owned\x07";
  dialog.items[0].choices[1] = "Hexagon\x1b[2J";
  // The escaped input is rejected as not a choice. The next three Enters keep the choice, keep the
  // F-value and confirm; one newline is left over.
  answer("\x1b[H\n\n\n\n");
  const std::string text = shown.str();
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_NE(text.find("zeb\\x1b]0;owned\\x07\n"), std::string::npos) << text;
  EXPECT_NE(text.find("(*) 1 Hexagon\\x1b[2J"), std::string::npos) << text;
  EXPECT_NE(text.find("not a choice: \"\\x1b[H\""), std::string::npos) << text;
}

// Each line of input answers one question in turn: the shape, the F-value, then "OK?". shape and
// f_value are checked only when confirmed is true.
struct AnswerCase {
  const char* name;
  const char* language;
  const char* input;
  bool confirmed;
  int32_t shape;
  double f_value;
  std::vector<const char*> said;  // what the prompt must have said about the answers
};
// Without this, gtest would print the case as raw bytes; here it prints the case name.
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class DialogAnswerTest : public DialogPromptTest,
                         public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(DialogAnswerTest, SetsTheItems) {
  const AnswerCase& c = GetParam();
  EXPECT_EQ(answer(c.input, c.language), c.confirmed) << shown.str();
  for (const char* said : c.said) EXPECT_NE(shown.str().find(said), std::string::npos) << said;
  if (c.confirmed) {
    EXPECT_EQ(dialog.items[0].int_value, c.shape);
    EXPECT_EQ(dialog.items[1].float_value, c.f_value);
  }
}

// In BadAnswers, "7" is out of range, "square" names no choice and "0" picks Circle. "abc" and
// "inf" are refused as numbers before "4" is taken, and "maybe" is refused before an empty line
// confirms with the Y default. 1e39 is refused because it exceeds the float maximum 3.4028235e+38
// of the camera record. "-0" is refused as not above 0. In Japanese, "はい" is taken as yes.
// EndOfInputCancels answers only the shape, then input runs out, which returns false.
INSTANTIATE_TEST_SUITE_P(
    Answers, DialogAnswerTest,
    ::testing::Values(
        AnswerCase{"EnterKeepsEverything", "en", "\n\n\n", true, 1, 16.0, {}},
        AnswerCase{"ByIndex", "en", "2\n5.6\ny\n", true, 2, 5.6, {}},
        AnswerCase{"ByNameInAnyCase", "en", "circle\n 8 \nyes\n", true, 0, 8.0, {}},
        AnswerCase{
            "BadAnswersAreAskedAgainSayingWhy",
            "en",
            "7\nsquare\n0\nabc\ninf\n4\nmaybe\n\n",
            true,
            0,
            4.0,
            {"  not a choice: \"7\"\n", "  not a choice: \"square\"\n", "  not a number: \"abc\"\n",
             "  not a number: \"inf\"\n", "  not y or n: \"maybe\"\nOK? [Y/n]: "}},
        AnswerCase{"BadAnswersInJapanese",
                   "ja",
                   "7\n\nabc\n\nたぶん\nはい\n",
                   true,
                   1,
                   16.0,
                   {"  選択肢にありません: \"7\"\n", "  数値ではありません: \"abc\"\n",
                    "  y または n ではありません: \"たぶん\"\nよろしいですか？ [Y/n]: "}},
        // The dialog's number is the F-value: what the bloom would refuse is not
        // stored, and the prompt says why.
        AnswerCase{"FValuesTheBloomRefuses",
                   "en",
                   "\n-5\n0\n1e39\n4\n\n",
                   true,
                   1,
                   4.0,
                   {"  not an F-value the bloom takes: \"-5\" (not above 0)\n",
                    "  not an F-value the bloom takes: \"0\" (not above 0)\n",
                    "  not an F-value the bloom takes: \"1e39\" (too large for the "
                    "camera record (at most 3.4028235e+38))\n"}},
        AnswerCase{"FValueRefusedInJapanese",
                   "ja",
                   "\n-0\n2.8\n\n",
                   true,
                   1,
                   2.8,
                   {"  ブルームが受け付けるF値ではありません: \"-0\" (not above 0)\n"}},
        AnswerCase{"No", "en", "\n\nn\n", false, 0, 0, {}},
        AnswerCase{"EndOfInputCancels", "en", "2\n", false, 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeb::host
