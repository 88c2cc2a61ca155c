// The host reports one line per problem, while the texts it passes on (a library's error, an
// exception from the module) may span several.
#pragma once

#include <string>

namespace zeb::host {

// The reason a refusal gives where a library gave none.
inline constexpr const char* UNKNOWN_REASON = "unknown reason";

// text on one line: line breaks become blanks and trailing blanks go. An empty result is
// fallback, so that a refusal never ends in a bare colon where a reason was expected.
std::string one_line(std::string text, const std::string& fallback = std::string());

}  // namespace zeb::host
