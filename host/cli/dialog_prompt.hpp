// The camera options dialog on a terminal: the host shows the dialog's title, items and current
// values (the texts the module took from its string tables, in the user-interface language) on
// one stream and reads the user's answers from another, line by line. The host's own words
// around them (the hints, the complaints, the question to confirm) follow the same language.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "host/app/memory_host.hpp"

namespace zeb::host {

// For each item: a choice item takes an index or one of its choice names, a number item (the
// F-value) a number the bloom takes (f_value_problem); an empty line keeps the shown value, a bad
// answer is asked again, saying why. Then the user confirms (Enter, y, yes, はい) or cancels (n,
// no, いいえ); any other answer is asked again likewise. End of input cancels. Numbers are shown in
// their shortest form, a float as the float it is (2.8). language: "en" or "ja".
DialogScript prompt_dialog(std::istream& in, std::ostream& out, const std::string& language = "en");

// Said when the user cancelled the dialog, so the scene at scene_path was left as it was.
std::string cancelled_note(const std::string& language, const std::string& scene_path);

// Said before the dialog when it edits a camera other than the active one: the module fills the
// dialog with the active camera's values, and the user should know whose values they see.
std::string other_camera_note(const std::string& language, int32_t active_index,
                              const std::string& active_name, int32_t edited_index,
                              const std::string& edited_name);

}  // namespace zeb::host
