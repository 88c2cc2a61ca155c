/*
 * Builds the terminal dialog script. The returned closure prints the dialog's title and each item
 * with its current value, then asks each choice and number item in turn, writing accepted answers
 * back into the dialog. It ends with a yes/no question whose answer it returns. The host's fixed
 * phrases come from a per-language table chosen once, and the module's texts pass through
 * printable before they are shown. The closure keeps references to in and out, so both streams
 * must outlive it.
 */
#include "host/cli/dialog_prompt.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "host/files/message_text.hpp"
#include "host/jobs/optics_answers.hpp"

namespace zeb::host {
namespace {

// The host's own words around the module's texts, in the user-interface language.
struct PromptWords {
  // Shown after "[0-N", as in "[0-2 or a name, Enter keeps Circle]: "; the keep pair wraps the
  // current choice's name.
  const char* choice_range;  // "[0-2" then this
  const char* choice_keep;   // before the current choice's name
  const char* choice_keep_end;
  // This pair wraps the current number, as in "[Enter keeps 2.8]: "; the Japanese table puts its
  // words after the value.
  const char* number_keep;  // before the current number
  const char* number_keep_end;
  const char* not_a_choice;
  const char* not_a_number;
  const char* not_an_f_value;  // then why, in English as the command line says it
  const char* confirm;
  const char* not_yes_or_no;
};

constexpr PromptWords ENGLISH = {" or a name",
                                 ", Enter keeps ",
                                 "",
                                 "[Enter keeps ",
                                 "",
                                 "  not a choice: ",
                                 "  not a number: ",
                                 "  not an F-value the bloom takes: ",
                                 "OK? [Y/n]: ",
                                 "  not y or n: "};
constexpr PromptWords JAPANESE = {" または名前",
                                  "、Enterで「",
                                  "」のまま",
                                  "[Enterで",
                                  "のまま",
                                  "  選択肢にありません: ",
                                  "  数値ではありません: ",
                                  "  ブルームが受け付けるF値ではありません: ",
                                  "よろしいですか？ [Y/n]: ",
                                  "  y または n ではありません: "};

// Any language other than "ja" gets the English words.
const PromptWords& words_for(const std::string& language) {
  return language == "ja" ? JAPANESE : ENGLISH;
}

// The label's caption: the text before the choice list, without the blank that ends it. The
// module's texts come from its string tables, files like any other: shown escaped.
std::string caption(const std::string& label) {
  // With no '/', find returns npos and substr keeps the whole label; "Shape / a / b" gives "Shape"
  // once the trailing blanks go.
  std::string text = label.substr(0, label.find('/'));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return printable(text);
}

std::string lower(std::string text) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
  // which would be undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  // Strips blanks, tabs and the \r that a CRLF line ending leaves; an all-blank line becomes
  // empty, so it counts as Enter.
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The shortest text that reads back as the value. A value that is a float widened (the module
// stores the F-value as one) is written as that float, 2.8 rather than 2.79999995, as scene show
// writes it.
std::string number_text(double value) {
  char text[64];
  const auto narrow = static_cast<float>(value);
  // 2.8f widened equals its float again, so it is printed from the float as 2.8; a double such as
  // 0.1, which no float equals, is printed as a double.
  const std::to_chars_result end = static_cast<double>(narrow) == value
                                       ? std::to_chars(text, text + sizeof text, narrow)
                                       : std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

bool read_line(std::istream& in, std::string& line) {
  // False only at end of input or on a stream error; the callers treat that as a cancel.
  if (!std::getline(in, line)) return false;
  line = trim(line);
  return true;
}

// -1: end of input.
int ask_choice(std::istream& in, std::ostream& out, const PromptWords& words,
               const MemoryDialog::Item& item) {
  const int count = static_cast<int>(item.choices.size());
  // When the current index lies outside the list, no keep hint is shown and Enter cannot keep it.
  const bool current_valid = item.int_value >= 0 && item.int_value < count;
  while (true) {
    out << caption(item.label) << " [0-" << count - 1 << words.choice_range;
    if (current_valid)
      out << words.choice_keep << printable(item.choices[item.int_value]) << words.choice_keep_end;
    out << "]: " << std::flush;
    std::string answer;
    if (!read_line(in, answer)) return -1;
    if (answer.empty() && current_valid) return item.int_value;
    char* end = nullptr;
    const long index = std::strtol(answer.c_str(), &end, 10);
    // Numbers come first: with count 3, "2" and "02" give 2, while "5" or "2a" fall through to the
    // names.
    if (!answer.empty() && *end == '\0' && index >= 0 && index < count)
      return static_cast<int>(index);
    for (int c = 0; c < count; ++c) {
      // Names match without regard to case after trimming, so "circle" picks a choice shown as "
      // Circle".
      if (lower(trim(item.choices[c])) == lower(answer)) return c;
    }
    out << words.not_a_choice << "\"" << printable(answer) << "\"\n";
  }
}

bool ask_number(std::istream& in, std::ostream& out, const PromptWords& words,
                const MemoryDialog::Item& item, double& value) {
  while (true) {
    out << caption(item.label) << " " << words.number_keep << number_text(item.float_value)
        << words.number_keep_end << "]: " << std::flush;
    std::string answer;
    if (!read_line(in, answer)) return false;
    if (answer.empty()) {
      value = item.float_value;
      return true;
    }
    char* end = nullptr;
    const double number = std::strtod(answer.c_str(), &end);
    // strtod stops at the first character it cannot use, so "2.8x" is refused here; inf and nan
    // parse but are refused as not finite.
    if (*end != '\0' || !std::isfinite(number)) {
      out << words.not_a_number << "\"" << printable(answer) << "\"\n";
      continue;
    }
    // The dialog's one number is the F-value: what the bloom would refuse is not stored.
    const std::string problem = f_value_problem(number);
    if (problem.empty()) {
      value = number;
      return true;
    }
    out << words.not_an_f_value << "\"" << printable(answer) << "\" (" << problem << ")\n";
  }
}

}  // namespace

DialogScript prompt_dialog(std::istream& in, std::ostream& out, const std::string& language) {
  const PromptWords& words = words_for(language);
  // in and out are held by reference; words refers to a static table and stays valid.
  return [&in, &out, &words](MemoryDialog& dialog) {
    out << printable(dialog.title) << "\n";
    for (const MemoryDialog::Item& item : dialog.items) {
      out << "  " << caption(item.label) << ": ";
      if (item.kind == HostDialog::CHOICE_ITEM) {
        for (std::size_t c = 0; c < item.choices.size(); ++c) {
          const bool chosen = static_cast<int32_t>(c) == item.int_value;
          out << (c ? "  " : "") << (chosen ? "(*) " : "( ) ") << c << " "
              << printable(item.choices[c]);
        }
      } else {
        out << number_text(item.float_value);
      }
      out << "\n";
    }
    for (MemoryDialog::Item& item : dialog.items) {
      // A choice item with no choices is listed above but never asked, and items of any other kind
      // are skipped as well.
      if (item.kind == HostDialog::CHOICE_ITEM && !item.choices.empty()) {
        const int choice = ask_choice(in, out, words, item);
        // End of input during any question cancels the whole dialog; items answered before it keep
        // their new values in the dialog.
        if (choice < 0) return false;
        item.int_value = choice;
      } else if (item.kind == HostDialog::NUMBER_ITEM) {
        double value = 0.0;
        if (!ask_number(in, out, words, item, value)) return false;
        item.float_value = value;
      }
    }
    while (true) {
      out << words.confirm << std::flush;
      std::string answer;
      if (!read_line(in, answer)) return false;
      // Lowered, so Y and YES also confirm; an empty line confirms, matching the capital Y in the
      // prompt.
      answer = lower(answer);
      if (answer.empty() || answer == "y" || answer == "yes" || answer == "はい") return true;
      if (answer == "n" || answer == "no" || answer == "いいえ") return false;
      out << words.not_yes_or_no << "\"" << printable(answer) << "\"\n";
    }
  };
}

std::string cancelled_note(const std::string& language, const std::string& scene_path) {
  if (language == "ja") return "キャンセルしました。" + scene_path + " は変更されていません";
  return "cancelled; " + scene_path + " unchanged";
}

std::string other_camera_note(const std::string& language, int32_t active_index,
                              const std::string& active_name, int32_t edited_index,
                              const std::string& edited_name) {
  const std::string active = std::to_string(active_index), edited = std::to_string(edited_index);
  if (language == "ja")
    return "ダイアログにはアクティブなカメラ" + active + "（" + active_name +
           "）の値が表示されます。確定した値はカメラ" + edited + "（" + edited_name +
           "）に保存されます。";
  return "the dialog shows the values of the active camera " + active + " (" + active_name +
         "); what you confirm is stored on camera " + edited + " (" + edited_name + ")";
}

}  // namespace zeb::host
