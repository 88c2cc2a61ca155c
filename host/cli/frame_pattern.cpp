/*
 * Finds the single frame-number placeholder in a file name's last component, either a run of # or
 * @ or a printf %d or %0Nd. It records the placeholder's offset, text and digit count so
 * frame_path can replace that span with a padded number. Range texts such as 1-10x3,15 become
 * distinct frames in written order, capped at MAX_FRAMES. Frame lists are written back as compact
 * range text, whole or in chunks, and each malformed pattern or range throws runtime_error quoting
 * the text.
 */
#include "host/cli/frame_pattern.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <unordered_set>

namespace zeb::host {
namespace {

// Wider than any frame number has digits; a larger width is a typing slip, not a wish.
constexpr int MAX_DIGITS = 32;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void refuse_pattern(const std::string& path, const std::string& pattern,
                                 const std::string& problem) {
  throw std::runtime_error(path + ": frame pattern \"" + pattern + "\" " + problem);
}

// The pattern of the run of # and @ starting at begin; end is one past the run.
FramePattern hash_pattern(const std::string& path, std::size_t begin, std::size_t end) {
  FramePattern pattern;
  pattern.path = path;
  pattern.at = begin;
  pattern.text = path.substr(begin, end - begin);
  const std::size_t hashes = std::count(pattern.text.begin(), pattern.text.end(), '#');
  // "#@" is refused here; "@@@" is three digits, and "#" or "####" is four.
  if (hashes > 0 && hashes < pattern.text.size())
    refuse_pattern(path, pattern.text, "mixes # and @: write # for four digits or one @ per digit");
  if (hashes > 0) {
    // oiiotool reads each # as four digits, other tools read #### so: both agree on # and ####.
    if (hashes != 1 && hashes != 4)
      refuse_pattern(path, pattern.text,
                     "is ambiguous: write # or #### for four digits, or one @ per digit");
    pattern.digits = 4;
  } else {
    if (pattern.text.size() > static_cast<std::size_t>(MAX_DIGITS))
      refuse_pattern(path, pattern.text, "is wider than 32 digits");
    pattern.digits = static_cast<int>(pattern.text.size());
  }
  return pattern;
}

// A printf conversion starting at the % at begin: a pattern for %d and %0Nd, none for a % that
// starts no conversion ("50%off.exr"); refused for other conversions with a width.
std::optional<FramePattern> printf_pattern(const std::string& path, std::size_t begin,
                                           std::size_t& end) {
  std::size_t i = begin + 1;
  while (i < path.size() && is_digit(path[i])) ++i;
  const std::string width = path.substr(begin + 1, i - begin - 1);
  // "%04d" and "%d" become patterns. "50%off" (no digits, no d) and "%5.exr" (digits, then no
  // letter) start no conversion, while "%5s" is a conversion and is refused below.
  if (i >= path.size() ||
      (path[i] != 'd' && (width.empty() || !std::isalpha(static_cast<unsigned char>(path[i]))))) {
    end = begin + 1;
    return std::nullopt;
  }
  end = i + 1;
  FramePattern pattern;
  pattern.path = path;
  pattern.at = begin;
  pattern.text = path.substr(begin, end - begin);
  if (path[i] != 'd')
    refuse_pattern(path, pattern.text, "is not a frame number: write %d or %0Nd, e.g. %04d");
  // "%5d" would pad with spaces, so only a width that starts with 0 is taken.
  if (!width.empty() && width[0] != '0')
    refuse_pattern(path, pattern.text,
                   "pads with spaces: write %0" + width + "d for zero-padded frame numbers");
  // Widths of more than three digits are refused before atoi can overflow; "%033d" passes the
  // length check but fails the 32-digit one. "%d" has width 0, meaning no padding.
  if (width.size() > 3 || std::atoi(width.c_str()) > MAX_DIGITS)
    refuse_pattern(path, pattern.text, "is wider than 32 digits");
  pattern.digits = std::atoi(width.c_str());
  return pattern;
}

[[noreturn]] void refuse_range(const std::string& text, const std::string& problem) {
  throw std::runtime_error("frame range \"" + text + "\": " + problem);
}

// One frame number at p, moving p past it.
int parse_frame(const std::string& range, const std::string& item, const char*& p,
                const char* end) {
  int value = 0;
  // from_chars takes a leading minus, so "-5" is frame -5; a plus sign or a blank is not a number.
  const auto result = std::from_chars(p, end, value);
  if (result.ec == std::errc::result_out_of_range)
    refuse_range(range,
                 "\"" + item + "\" holds a number beyond the frames -2147483648 to 2147483647");
  if (result.ec != std::errc())
    refuse_range(range, "\"" + item + "\" is not a frame N, a range A-B or A-BxSTEP");
  p = result.ptr;
  return value;
}

// One item of a range: first alone, or first to last by step (first + k x step, k >= 0).
std::string range_item(int first, int last, int64_t step) {
  if (first == last) return std::to_string(first);
  std::string text = std::to_string(first) + "-" + std::to_string(last);
  // Only the step's size is written: a descending range such as 10-4x3 shows its direction by its
  // first frame being above its last.
  const int64_t size = step < 0 ? -step : step;
  if (size != 1) text += "x" + std::to_string(size);
  return text;
}

}  // namespace

std::string FramePattern::frame_path(int frame) const {
  const bool negative = frame < 0;
  std::string number = std::to_string(std::llabs(static_cast<long long>(frame)));
  // With digits 4, frame -7 pads to 3 digits and becomes "-007", as %04d prints it; 12345 is kept
  // whole and never cut to the width.
  const int width = digits - (negative ? 1 : 0);  // printf counts the sign in the width
  if (static_cast<int>(number.size()) < width)
    number.insert(0, static_cast<std::size_t>(width) - number.size(), '0');
  if (negative) number.insert(0, 1, '-');
  std::string result = path;
  // Only the recorded span changes; everything else in path, a %% included, stays as written.
  result.replace(at, text.size(), number);
  return result;
}

std::optional<FramePattern> find_frame_pattern(const std::string& path) {
  std::optional<FramePattern> found;
  const auto take = [&](FramePattern pattern) {
    if (found)
      refuse_pattern(
          path, pattern.text,
          "is a second frame pattern after \"" + found->text + "\"; a file name holds one");
    found = std::move(pattern);
  };
  const std::size_t slash = path.rfind('/');
  // The scan starts after the last '/', so a # or % in a folder name is never taken as the frame
  // pattern.
  for (std::size_t i = slash == std::string::npos ? 0 : slash + 1; i < path.size();) {
    if (path[i] == '#' || path[i] == '@') {
      std::size_t end = i;
      while (end < path.size() && (path[end] == '#' || path[end] == '@')) ++end;
      take(hash_pattern(path, i, end));
      i = end;
    } else if (path[i] == '%' && i + 1 < path.size() && path[i + 1] == '%') {
      i += 2;  // printf's literal percent sign
    } else if (path[i] == '%') {
      std::size_t end = i + 1;
      if (std::optional<FramePattern> pattern = printf_pattern(path, i, end))
        take(std::move(*pattern));
      i = end;
    } else {
      ++i;
    }
  }
  return found;
}

std::vector<int> parse_frame_range(const std::string& text) {
  if (text.empty()) refuse_range(text, "names no frames");
  struct Item {
    int first, last, step;
  };
  std::vector<Item> items;
  uint64_t total = 0;
  std::size_t begin = 0;
  // The <= lets a trailing comma produce a last, empty item, so "1," is refused rather than read
  // as 1.
  while (begin <= text.size()) {
    std::size_t comma = text.find(',', begin);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(begin, comma - begin);
    if (item.empty()) refuse_range(text, "an empty item between commas");
    const char* p = item.data();
    const char* end = p + item.size();
    Item range{};
    // "10-1" counts down and "-5--1" takes negative frames; "5-" fails in parse_frame on the
    // missing number.
    range.first = range.last = parse_frame(text, item, p, end);
    range.step = 1;
    if (p < end && *p == '-') {
      ++p;
      range.last = parse_frame(text, item, p, end);
      if (p < end && *p == 'x') {
        ++p;
        range.step = parse_frame(text, item, p, end);
        if (range.step < 1) refuse_range(text, "\"" + item + "\": the step must be 1 or more");
      }
    }
    if (p != end) refuse_range(text, "\"" + item + "\" is not a frame N, a range A-B or A-BxSTEP");
    const int64_t span = static_cast<int64_t>(range.last) - range.first;
    // Worked in 64 bits so that -2147483648-2147483647 cannot overflow; 1-10x3 has span 9, and 9/3
    // + 1 = 4 frames (1, 4, 7, 10). Overlapping items count in full toward the cap.
    total += static_cast<uint64_t>((span < 0 ? -span : span) / range.step) + 1;
    // Checked for each item before any frame is stored, so a huge range is refused without being
    // built.
    if (total > MAX_FRAMES)
      refuse_range(text, "more than " + std::to_string(MAX_FRAMES) + " frames in one run");
    items.push_back(range);
    begin = comma + 1;
  }

  std::vector<int> frames;
  frames.reserve(static_cast<std::size_t>(total));
  std::unordered_set<int> seen;
  for (const Item& range : items) {
    const int64_t direction = range.last < range.first ? -1 : 1;
    for (int64_t frame = range.first; direction > 0 ? frame <= range.last : frame >= range.last;
         frame += direction * range.step) {
      // A frame already listed is dropped and its first place kept: "5,1-6" gives 5, 1, 2, 3, 4,
      // 6.
      if (seen.insert(static_cast<int>(frame)).second) frames.push_back(static_cast<int>(frame));
    }
  }
  return frames;
}

std::string frame_range_text(const std::vector<int>& frames) {
  std::vector<std::string> items;
  for (std::size_t i = 0; i < frames.size();) {
    std::size_t last = i;
    int64_t step = 0;
    if (i + 1 < frames.size()) {
      step = static_cast<int64_t>(frames[i + 1]) - frames[i];
      // A step that is no frame number cannot be written as one.
      if (step > INT32_MAX || step < -static_cast<int64_t>(INT32_MAX)) step = 0;
      while (step != 0 && last + 1 < frames.size() &&
             static_cast<int64_t>(frames[last + 1]) - frames[last] == step)
        ++last;
    }
    // Two frames a step apart read better listed; a step of 1 reads well as a range.
    if (last - i < 2 && !(last > i && (step == 1 || step == -1))) last = i;
    items.push_back(range_item(frames[i], frames[last], step));
    i = last + 1;
  }
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

std::vector<std::string> frame_chunks(const std::vector<int>& frames, std::size_t size) {
  // A size of 0 would never move begin on.
  if (size == 0) throw std::invalid_argument("frame_chunks: a chunk of 0 frames");
  std::vector<std::string> chunks;
  for (std::size_t begin = 0; begin < frames.size(); begin += size) {
    // The last chunk takes whatever is left: 10 frames in chunks of 4 give chunks of 4, 4 and 2.
    const std::size_t end = std::min(frames.size(), begin + size);
    chunks.push_back(
        frame_range_text(std::vector<int>(frames.begin() + begin, frames.begin() + end)));
  }
  return chunks;
}

}  // namespace zeb::host
