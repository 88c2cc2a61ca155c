// Frame patterns and frame ranges, written as renderers and oiiotool write them.
//
// A frame pattern stands for the frame number in a file name:
//   #  or ####   four digits, zero-padded:           render.#.exr    -> render.0007.exr
//                (renderers' ####; oiiotool 2.4 takes every # as four digits, #### as sixteen)
//   @, @@, ...   one digit per @, zero-padded:        render.@@@.exr  -> render.007.exr
//   %0Nd, %d     printf's zero-padded N digits, or as many as the number has
// Negative frames are written as printf writes them: -7 in four digits is "-007". Only the file
// name is looked at: the folders a path goes through are never patterns, so a sequence may live
// in "Shot #12/" or in a home folder "jdoe@corp.example.com/". A file name holds at most one
// pattern; other runs of # (##, ###), # next to @, and printf conversions other than %d and
// %0Nd are refused rather than guessed at.
//
// A frame range is a comma-separated list of items, each a frame N, a range A-B (both ends
// included, counting down when B < A) or A-BxS (every S-th frame from A): "1-240", "1-240x4",
// "1,5,9", "1-10,20-30", "-5--1". Frames come out in the order given; a frame listed twice is
// done once, where it first appears.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zeb::host {

struct FramePattern {
  std::string path;    // the whole path as given
  std::size_t at = 0;  // where the pattern starts in path
  std::string text;    // the pattern as written: "#", "@@@", "%04d"
  int digits = 0;      // zero-padded to this many digits (0: as many as the number has)

  // path with the pattern replaced by frame.
  std::string frame_path(int frame) const;
};

// The frame pattern in path's file name, or none. Throws std::runtime_error naming the path and
// the pattern for a pattern it cannot take (ambiguous, two in one file name, a width above 32).
std::optional<FramePattern> find_frame_pattern(const std::string& path);

// The most frames one range may name.
inline constexpr std::size_t MAX_FRAMES = 1000000;

// The frames of a range, in order, each once. Throws std::runtime_error quoting the range and
// naming what is wrong.
std::vector<int> parse_frame_range(const std::string& text);

// A frame range that parse_frame_range reads back as frames, in their order: runs of three or
// more frames a fixed step apart as A-B or A-BxSTEP, the rest listed ("1-10", "1-37x4",
// "3,7,20-22"). frames must not repeat a frame.
std::string frame_range_text(const std::vector<int>& frames);

// frames cut into chunks of size (the last may be shorter), each as frame_range_text writes it:
// what a farm hands to one task. size must be 1 or more.
std::vector<std::string> frame_chunks(const std::vector<int>& frames, std::size_t size);

}  // namespace zeb::host
