#include "host/files/scene_json.hpp"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace zeb::host {
namespace {

using json = nlohmann::ordered_json;

// nlohmann's messages start with "[json.exception.parse_error.101] "; the tag helps no user.
std::string plain_json_message(const std::exception& error) {
  std::string what = error.what();
  if (!what.empty() && what[0] == '[') {
    const std::size_t end = what.find("] ");
    if (end != std::string::npos) what.erase(0, end + 2);
  }
  return what;
}

// A name as JSON writes it, quotes and escapes included: a message stays one line whatever the
// name holds.
std::string json_text(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Builds the document from the parser's events into a value the caller owns. What is still
// open (the lists and objects the parser is inside) lies in frames_, and is taken apart when the
// builder goes, so that no way out lets a half-built document go by its own destructor.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(json& root) : root_(root) {}
  ~DocumentBuilder() {
    for (Frame& frame : frames_) {
      take_apart(frame.value);
      for (auto& member : frame.members) take_apart(member.second);
    }
  }
  DocumentBuilder(const DocumentBuilder&) = delete;
  DocumentBuilder& operator=(const DocumentBuilder&) = delete;

  bool null() { return add(json(nullptr)); }
  bool boolean(bool value) { return add(json(value)); }
  bool number_integer(json::number_integer_t value) { return add(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return add(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) { return add(json(value)); }
  bool string(json::string_t& value) { return add(json(std::move(value))); }
  bool binary(json::binary_t& value) { return add(json::binary(std::move(value))); }
  bool start_object(std::size_t) {
    frames_.emplace_back();
    frames_.back().object = true;
    return true;
  }
  bool key(json::string_t& name) {
    frames_.back().name = std::move(name);
    return true;
  }
  bool end_object();
  bool start_array(std::size_t) {
    frames_.emplace_back();
    frames_.back().value = json::array();
    return true;
  }
  bool end_array() {
    json done = std::move(frames_.back().value);
    frames_.pop_back();
    return add(std::move(done));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    problem_ = "not a valid JSON document: " + plain_json_message(error);
    return false;
  }

  const std::string& problem() const { return problem_; }

 private:
  struct Frame {
    bool object = false;
    json value;                                         // a list: its items so far
    std::vector<std::pair<std::string, json>> members;  // an object: its members so far
    std::string name;                                   // an object: the name of the next member
  };

  // A complete value into the innermost list or object, or as the document.
  bool add(json&& value) {
    try {
      if (frames_.empty()) {
        root_ = std::move(value);
      } else if (Frame& top = frames_.back(); top.object) {
        top.members.emplace_back(std::move(top.name), std::move(value));
      } else {
        top.value.get_ref<json::array_t&>().push_back(std::move(value));
      }
    } catch (...) {
      take_apart(value);  // not moved anywhere: the caller's, which must not free it itself
      throw;
    }
    return true;
  }

  std::string where() const;
  std::string repeated_name(const std::vector<std::pair<std::string, json>>& members) const;

  json& root_;
  std::vector<Frame> frames_;
  std::string problem_;
};

bool DocumentBuilder::end_object() {
  Frame& top = frames_.back();
  problem_ = repeated_name(top.members);
  if (!problem_.empty()) return false;
  json object = json::object();
  object.get_ref<json::object_t&>().reserve(top.members.size());
  for (auto& [name, value] : top.members) add_member(object, std::move(name), std::move(value));
  frames_.pop_back();
  return add(std::move(object));
}

// The problem with the object's members when one name is given twice, else nothing.
std::string DocumentBuilder::repeated_name(
    const std::vector<std::pair<std::string, json>>& members) const {
  std::vector<const std::string*> names;
  names.reserve(members.size());
  for (const auto& member : members) names.push_back(&member.first);
  std::sort(names.begin(), names.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  const auto twice =
      std::adjacent_find(names.begin(), names.end(),
                         [](const std::string* a, const std::string* b) { return *a == *b; });
  if (twice == names.end()) return "";
  const std::string place = where();
  return "the member " + json_text(**twice) + " is given twice in " +
         (place.empty() ? std::string("the top-level object") : place) +
         "; a scene names each member of an object once";
}

// Where the innermost object stands, as a JSON pointer ("/cameras/0/streams"); empty at the top.
std::string DocumentBuilder::where() const {
  std::string pointer;
  for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
    const Frame& frame = frames_[i];
    std::string step = frame.object
                           ? frame.name
                           : std::to_string(frame.value.get_ref<const json::array_t&>().size());
    for (std::size_t at = 0; (at = step.find_first_of("~/", at)) != std::string::npos; at += 2)
      step.replace(at, 1, step[at] == '~' ? "~0" : "~1");
    pointer += "/" + step;
  }
  if (pointer.empty()) return pointer;
  const std::string text = json_text(pointer);
  return text.substr(1, text.size() - 2);
}

}  // namespace

json parse_scene_json(const std::string& text, const std::string& origin) {
  json document;
  try {
    DocumentBuilder builder(document);
    if (!json::sax_parse(text, &builder)) throw SceneFileError(origin + ": " + builder.problem());
  } catch (const std::bad_alloc&) {
    take_apart(document);
    throw SceneFileError(origin + ": not enough memory to parse the scene");
  } catch (...) {
    take_apart(document);
    throw;
  }
  return document;
}

void take_apart(json& value) noexcept {
  if (value.is_array()) {
    json::array_t& items = value.get_ref<json::array_t&>();
    for (json& item : items) take_apart(item);
    items.clear();
  } else if (value.is_object()) {
    json::object_t& members = value.get_ref<json::object_t&>();
    for (auto& member : members) take_apart(member.second);
    members.clear();
  }
  value = nullptr;
}

void add_member(json& object, std::string name, json&& value) {
  json::object_t::Container& members = object.get_ref<json::object_t&>();
  members.emplace_back(std::move(name), std::move(value));
}

void IndentedJson::open(char bracket) {
  text_ += bracket;
  firsts_ += 'y';
}

void IndentedJson::close(char bracket) {
  const bool empty = firsts_.back() == 'y';
  firsts_.pop_back();
  if (!empty) {
    text_ += '\n';
    text_.append(firsts_.size() * 2, ' ');
  }
  text_ += bracket;
}

void IndentedJson::name(const std::string& text) {
  next();
  text_ += json_text(text);
  text_ += ": ";
}

void IndentedJson::item() { next(); }

void IndentedJson::value(const json& value) {
  const std::string dumped = value.dump(2, ' ', false, json::error_handler_t::replace);
  const std::size_t indent = firsts_.size() * 2;
  for (const char c : dumped) {
    text_ += c;
    if (c == '\n') text_.append(indent, ' ');
  }
}

void IndentedJson::next() {
  text_ += firsts_.back() == 'y' ? "\n" : ",\n";
  firsts_.back() = 'n';
  text_.append(firsts_.size() * 2, ' ');
}

}  // namespace zeb::host
