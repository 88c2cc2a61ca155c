// The host reports one line per problem, while the texts it passes on (a library's error, an
// exception from the module) may span several; and names it did not choose (a camera's name in a
// scene file received from elsewhere, a layer name in an image, a file name) may hold what a
// terminal takes as commands.
#pragma once

#include <string>

namespace zeb::host {

// The reason a refusal gives where a library gave none.
inline constexpr const char* UNKNOWN_REASON = "unknown reason";

// text on one line: line breaks become blanks and trailing blanks go. An empty result is
// fallback, so that a refusal never ends in a bare colon where a reason was expected.
std::string one_line(std::string text, const std::string& fallback = std::string());

// text as it may be shown on a terminal: every character that could move the cursor, change
// the title, clear the screen or reorder the line is written as an escape, and printable UTF-8
// (accents, Japanese) stays as it is:
//   \n \r \t           line feed, carriage return, tab
//   \x1b \x7f ...       the other C0 controls and DEL
//   \u009b \u202e ...   C1 controls, the line and paragraph separators, the bidirectional
//                       embeddings, overrides and isolates
//   \xff \xc3 ...       each byte that is not part of valid UTF-8 (overlong forms and
//                       surrogates included)
// A backslash stays a backslash, so that printable(printable(t)) == printable(t): a text escaped
// once where it was made passes unchanged where it is printed.
std::string printable(const std::string& text);

}  // namespace zeb::host
