#include "host/files/message_text.hpp"

#include <algorithm>

namespace zeb::host {

std::string one_line(std::string text, const std::string& fallback) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? fallback : text;
}

}  // namespace zeb::host
