// The JSON of scene files, read strictly and handled so that running out of memory is an error
// like any other, never the end of the process.
//
// - Reading: one document, every object's members named once. nlohmann's own parser lets the
//   last of two equal names win without a word, and the next save drops the first value (a
//   camera's record with it); here a name given twice is refused, naming it and where it is.
// - Memory: a JSON value's destructor takes memory of its own (a list of the children still to
//   free), and a destructor that cannot have it ends the process (std::terminate). A document
//   that is being built when memory runs out, or that is let go while it is short, is first
//   taken apart here, leaf by leaf, which takes none. So the reading builds its document in a
//   value the caller owns, and the scene's text is written piece by piece from the values in
//   place, never from a copy of them.
// - Objects are built whole: ordered_json keeps its members in a vector of pairs with a const
//   name, which copies (rather than moves) every member, deep, each time it grows. The members of
//   an object are gathered first and moved into an object of the right size once it is complete.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace zeb::host {

struct SceneFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses text as one JSON document. Throws SceneFileError "ORIGIN: problem" for malformed JSON
// ("not a valid JSON document: ..."), for a member named twice in one object ("the member
// \"NAME\" is given twice in /cameras/0/streams"), and when memory runs out ("not enough memory
// to parse the scene"), its partial document taken apart first.
nlohmann::ordered_json parse_scene_json(const std::string& text, const std::string& origin);

// Empties value (it becomes null) without taking memory: every list and object below it is
// emptied from the leaves up. Recurses once per level of nesting.
void take_apart(nlohmann::ordered_json& value) noexcept;

// Moves value into object as a member named name, without looking for that name (the caller
// knows it is new). With room reserved for it in object, nothing is copied and nothing can fail;
// value is left alone when the name cannot be had.
void add_member(nlohmann::ordered_json& object, std::string name, nlohmann::ordered_json&& value);

// Writes a JSON document as nlohmann's dump(2) writes it (two spaces a level, invalid UTF-8
// replaced), a member or an item at a time, so that the values need not be gathered into one
// document first.
class IndentedJson {
 public:
  // Opens an object ('{') or a list ('[') as the next value.
  void open(char bracket);
  // Closes the innermost one ('}' or ']').
  void close(char bracket);
  // Starts the next member of the innermost object; its value comes next.
  void name(const std::string& text);
  // Starts the next item of the innermost list; its value comes next.
  void item();
  // Writes a whole value, indented to where it stands.
  void value(const nlohmann::ordered_json& value);

  std::string& text() { return text_; }

 private:
  void next();

  std::string text_;
  std::string firsts_;  // one character for each open bracket: 'y' until its first member
};

}  // namespace zeb::host
