/*
 * Keeps the reference host's objects in memory, with every reference the module takes counted in
 * the shared RefLedger. Images store rows at a padded pitch and convert to and from the packed
 * layout tests use; streams read and write little-endian words in a byte vector owned by their
 * camera; cameras and the scene hand out AddRef'd pointers; dialogs gather items and let a
 * DialogScript play the user. MemoryHost owns the scene, the resources, the images and the effect
 * contexts, and records calls in its `calls` journal. Objects marked transient (streams, dialogs)
 * free themselves on the Release that brings them to zero, so the module must Release each one it
 * is given.
 */
#include "host/app/memory_host.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace zeb::host {

// --- images ---

namespace {

// Large pixel stores are asked for huge pages before their first touch: an effector that walks
// the image column by column (the tonemap does) meets a new row, and so a new 4 KiB page, at
// every pixel, which on ordinary pages costs a page-table walk per access.
void prefer_huge_pages(std::vector<float>& store, std::size_t count) {
  // 2 MiB: only whole huge pages lying inside the buffer are advised.
  constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
  // Reserving first means the later assign or inserts stay within capacity and never reallocate,
  // so the advised range remains the buffer that is filled.
  store.reserve(count);
  const auto begin = reinterpret_cast<std::uintptr_t>(store.data());
  // The start rounds up and the end rounds down to a huge-page boundary. Example: a 5 MiB store
  // beginning 4 KiB past a boundary advises only the one whole 2 MiB page inside it; a count of 0
  // gives last <= first and no call.
  const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t last = (begin + count * sizeof(float)) & ~(HUGE_PAGE - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Floats of padding after every row: one cache line (see pitch_).
constexpr std::size_t ROW_PADDING = 16;

}  // namespace

MemoryImage::MemoryImage(RefLedger& ledger, int32_t width, int32_t height, bool transient)
    : Counted<HostImage>(ledger, transient),
      width_(width),
      height_(height),
      pitch_(static_cast<std::size_t>(width > 0 ? width : 0) * 4 + ROW_PADDING) {
  // Zero floats when either side is zero or negative; then nothing is reserved or advised.
  const std::size_t count = height > 0 && width > 0 ? static_cast<std::size_t>(height) * pitch_ : 0;
  // pitch_ is always width x 4 + 16 floats, e.g. 15376 for width 3840, so each row is followed by
  // 16 zero floats.
  prefer_huge_pages(store_, count);
  store_.assign(count, 0.0f);
}

MemoryImage::MemoryImage(RefLedger& ledger, int32_t width, int32_t height,
                         const std::vector<float>& packed)
    : MemoryImage(ledger, width, height, packed.data(), packed.size()) {}

MemoryImage::MemoryImage(RefLedger& ledger, int32_t width, int32_t height, const float* packed,
                         std::size_t count)
    : Counted<HostImage>(ledger),
      width_(width),
      height_(height),
      pitch_(static_cast<std::size_t>(width > 0 ? width : 0) * 4 + ROW_PADDING) {
  const std::size_t row = static_cast<std::size_t>(width > 0 ? width : 0) * 4;
  const std::size_t rows = static_cast<std::size_t>(height > 0 ? height : 0);
  // Negative sides count as 0, so such an image accepts only an empty packed. Example: 2 x 3 needs
  // exactly 24 floats.
  if (count != row * rows) {
    std::ostringstream what;
    what << count << " floats for a " << width << "x" << height << " image";
    throw std::invalid_argument(what.str());
  }
  if (row == 0 || rows == 0) return;
  // Each float written once: no black first, as the other constructor's assign would.
  prefer_huge_pages(store_, rows * pitch_);
  for (std::size_t y = 0; y < rows; ++y) {
    store_.insert(store_.end(), &packed[y * row], &packed[y * row] + row);
    store_.insert(store_.end(), ROW_PADDING, 0.0f);
  }
}

std::vector<float> MemoryImage::pixels() const {
  const std::size_t row = static_cast<std::size_t>(width_ > 0 ? width_ : 0) * 4;
  std::vector<float> packed;
  // Filled row by row rather than zeroed first: a frame's floats are written once.
  packed.reserve(row * static_cast<std::size_t>(height_ > 0 ? height_ : 0));
  for (int32_t y = 0; y < height_ && row > 0; ++y) {
    // Row y begins y x pitch_ floats in; the padding after it is skipped.
    const float* first = &store_[static_cast<std::size_t>(y) * pitch_];
    packed.insert(packed.end(), first, first + row);
  }
  return packed;
}

void MemoryImage::copy_pixels_to(float* packed) const {
  const std::size_t row = static_cast<std::size_t>(width_ > 0 ? width_ : 0) * 4;
  // The destination is written densely at y x row, so a caller's buffer must hold width x height x
  // 4 floats; nothing is checked.
  for (int32_t y = 0; y < height_ && row > 0; ++y)
    std::copy_n(&store_[static_cast<std::size_t>(y) * pitch_], row,
                packed + static_cast<std::size_t>(y) * row);
}

std::vector<float> MemoryImage::take_pixels() {
  const std::size_t row = static_cast<std::size_t>(width_ > 0 ? width_ : 0) * 4;
  const std::size_t rows = static_cast<std::size_t>(height_ > 0 ? height_ : 0);
  // Row y moves down from y x pitch to y x row; the target never starts inside its source.
  for (std::size_t y = 1; y < rows && row > 0; ++y)
    std::copy_n(&store_[y * pitch_], row, &store_[y * row]);
  // Cuts off the padding that now lies past the last packed row.
  store_.resize(row * rows);
  std::vector<float> packed = std::move(store_);
  // Leaves the moved-from vector in a known empty state; with width and height at 0, pixel_offset
  // refuses every later access.
  store_.clear();
  width_ = height_ = 0;
  return packed;
}

namespace {

// Out of line and cold, so that the bounds test of every pixel access stays a few instructions
// inlined into the accessors.
[[noreturn]] __attribute__((noinline, cold)) void throw_outside(const std::string& label, int32_t x,
                                                                int32_t y, int32_t width,
                                                                int32_t height) {
  std::ostringstream what;
  what << label << ": pixel (" << x << ", " << y << ") outside " << width << "x" << height;
  throw std::out_of_range(what.str());
}

inline std::size_t pixel_offset(int32_t x, int32_t y, int32_t width, int32_t height,
                                std::size_t pitch, const std::string& label) {
  // Every pixel access, by the module or the host, goes through this test, so nothing outside
  // width x height reaches store_.
  if (x < 0 || y < 0 || x >= width || y >= height) throw_outside(label, x, y, width, height);
  // Example: at pitch 15376, pixel (2, 1) starts at float 15376 + 8 = 15384.
  return static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x) * 4;
}

}  // namespace

std::size_t MemoryImage::index(int32_t x, int32_t y) const {
  return pixel_offset(x, y, width_, height_, pitch_, label);
}

ImageSize MemoryImage::image_size(void*) {
  // Size queries are counted and journaled; pixel reads and writes are only counted.
  ++size_queries;
  if (journal) journal->push_back("image_size " + label);
  return {width_, height_};
}

void MemoryImage::get_pixel_rgba(int32_t x, int32_t y, float* rgba, void*) {
  std::memcpy(rgba, &store_[pixel_offset(x, y, width_, height_, pitch_, label)], 4 * sizeof(float));
  ++pixel_reads;
}

void MemoryImage::set_pixel_rgba(int32_t x, int32_t y, const float* rgba, void*) {
  std::memcpy(&store_[pixel_offset(x, y, width_, height_, pitch_, label)], rgba, 4 * sizeof(float));
  ++pixel_writes;
}

// --- attribute streams ---

MemoryStream::MemoryStream(RefLedger& ledger, std::vector<uint8_t>& bytes, Journal* log)
    : Counted<AttributeStream>(ledger, true), bytes_(bytes) {
  // Streams are transient: the Release that brings one to zero deletes it, while its bytes stay
  // with the camera.
  journal = log;
  label = "stream";
}

bool MemoryStream::read_word(uint32_t& word) {
  // The second test catches a cursor past the end, where the unsigned subtraction wraps to a large
  // value. A short read answers false and the caller leaves its target unchanged.
  if (bytes_.size() - cursor_ < 4 || cursor_ > bytes_.size()) return false;
  word = 0;
  // Little-endian: bytes 01 02 03 04 give 0x04030201.
  for (int i = 3; i >= 0; --i) word = (word << 8) | bytes_[cursor_ + static_cast<std::size_t>(i)];
  cursor_ += 4;
  return true;
}

void MemoryStream::write_word(uint32_t word) {
  // Always appends at the end, whatever the read cursor, so a record is written in the order of
  // the calls.
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

void MemoryStream::read_int(int32_t* value, void*) {
  if (journal) journal->push_back("read_int");
  uint32_t word;
  if (read_word(word)) *value = static_cast<int32_t>(word);
}

void MemoryStream::read_float(float* value, void*) {
  if (journal) journal->push_back("read_float");
  uint32_t word;
  // The float's bits are copied unchanged, matching write_float's encoding.
  if (read_word(word)) std::memcpy(value, &word, sizeof word);
}

void MemoryStream::write_int(const int32_t* value, void*) {
  if (journal) journal->push_back("write_int");
  write_word(static_cast<uint32_t>(*value));
}

void MemoryStream::write_float(const float* value, void*) {
  if (journal) journal->push_back("write_float");
  uint32_t word;
  std::memcpy(&word, value, sizeof word);
  write_word(word);
}

// --- cameras and scene ---

MemoryCamera::MemoryCamera(RefLedger& ledger, std::string camera_name, Journal* journal)
    : Counted<Camera>(ledger), name(std::move(camera_name)) {
  this->journal = journal;
  label = name;
}

AttributeStream* MemoryCamera::find_stream(int32_t flags, int32_t stream_id, void*) {
  if (journal)
    journal->push_back("find_stream " + name + " " + std::to_string(flags) + " " +
                       std::to_string(stream_id));
  auto found = streams.find(stream_id);
  if (found == streams.end()) return nullptr;
  // Each call makes a fresh stream with its cursor at byte 0 over the same stored bytes; flags are
  // only journaled.
  auto* stream = new MemoryStream(ledger(), found->second, journal);
  // The count starts at 1, so the module's single Release frees the stream.
  stream->AddRef();
  return stream;
}

AttributeStream* MemoryCamera::create_stream(int32_t flags, int32_t stream_id, void*) {
  if (journal)
    journal->push_back("create_stream " + name + " " + std::to_string(flags) + " " +
                       std::to_string(stream_id));
  // Returns before touching the map, so an existing record survives.
  if (null_created_stream) return nullptr;
  std::vector<uint8_t>& bytes = streams[stream_id];
  // operator[] creates the record when it is missing, and an existing one is emptied, so creating
  // a stream replaces what was stored under that id.
  bytes.clear();
  auto* stream = new MemoryStream(ledger(), bytes, journal);
  stream->AddRef();
  return stream;
}

void MemoryCamera::delete_stream(int32_t camera_index, int32_t stream_id, void*) {
  if (journal)
    journal->push_back("delete_stream " + name + " " + std::to_string(camera_index) + " " +
                       std::to_string(stream_id));
  // Only stream_id selects the record; camera_index is journaled and nothing more. An unknown id
  // changes nothing.
  streams.erase(stream_id);
}

MemoryScene::MemoryScene(RefLedger& ledger, Journal* journal)
    : Counted<Scene>(ledger), ledger_(ledger) {
  this->journal = journal;
  label = "scene";
}

int32_t MemoryScene::camera_count(void*) {
  if (journal) journal->push_back("camera_count");
  return size();
}

int32_t MemoryScene::active_camera_index(void*) {
  if (journal) journal->push_back("active_camera_index");
  return active_index;
}

Camera* MemoryScene::camera_at(int32_t index, void*) {
  if (journal) journal->push_back("camera_at " + std::to_string(index));
  // An index outside the scene throws rather than answering null; null_cameras applies only to
  // indices that exist.
  if (index < 0 || index >= size())
    throw std::out_of_range("scene: no camera at index " + std::to_string(index));
  if (null_cameras.count(index)) return nullptr;
  MemoryCamera* camera = cameras_[static_cast<std::size_t>(index)].get();
  // Cameras are not transient: a Release to zero leaves them owned by cameras_.
  camera->AddRef();
  return camera;
}

MemoryCamera& MemoryScene::add_camera(std::string name) {
  // New cameras share the scene's ledger and journal.
  cameras_.push_back(std::make_unique<MemoryCamera>(ledger_, std::move(name), journal));
  return *cameras_.back();
}

void MemoryScene::clear() {
  for (std::unique_ptr<MemoryCamera>& camera : cameras_)
    if (camera->ref_count() != 0) held_.push_back(std::move(camera));
  cameras_.clear();
  active_index = 0;
}

// --- dialogs ---

MemoryDialog::MemoryDialog(RefLedger& ledger, const Uuid& dialog_id, DialogScript script,
                           Journal* journal)
    : Counted<HostDialog>(ledger, true), id(dialog_id), script_(std::move(script)) {
  this->journal = journal;
  label = "dialog";
}

void MemoryDialog::set_dialog_title(const char* text, void*) {
  if (journal) journal->push_back("set_dialog_title");
  title = text;
}

int32_t MemoryDialog::append_dialog_item(int32_t kind, const char* label, int32_t item_id, void*) {
  if (journal) journal->push_back("append_dialog_item " + std::to_string(kind));
  // Item numbers are positions in items, as returned below; item_id is only stored.
  Item item{kind, label, item_id, {}, 0, 0.0};
  if (kind == CHOICE_ITEM) {
    std::string text = label;
    // The text after the first '/' is split on each later '/': "Shape/Round/Square" gives choices
    // Round and Square, a label without '/' gives none, and a trailing '/' adds an empty choice.
    std::size_t slash = text.find('/');
    while (slash != std::string::npos) {
      const std::size_t next = text.find('/', slash + 1);
      item.choices.push_back(
          text.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1));
      slash = next;
    }
  }
  items.push_back(std::move(item));
  return static_cast<int32_t>(items.size() - 1);
}

void MemoryDialog::set_dialog_responder(sxsdk::plugin_interface* responder, void*) {
  if (journal) journal->push_back("set_dialog_responder");
  responder_ = responder;
}

bool MemoryDialog::ask_dialog(int32_t, void*) {
  if (journal) journal->push_back("ask_dialog");
  shown = true;
  // The responder fills the items first, so the script sees and may change the values the module
  // put there.
  if (responder_) responder_->load_dialog_data(*this, nullptr);
  // With no script the dialog counts as cancelled.
  const bool confirmed = script_ ? script_(*this) : false;
  shown = false;
  return confirmed;
}

MemoryDialog::Item& MemoryDialog::item_at(int32_t item) {
  if (item < 0 || item >= static_cast<int32_t>(items.size()))
    throw std::out_of_range("dialog: no item " + std::to_string(item));
  return items[static_cast<std::size_t>(item)];
}

void MemoryDialog::get_item_int(int32_t item, int32_t* value, void*) {
  if (journal) journal->push_back("get_item_int " + std::to_string(item));
  *value = item_at(item).int_value;
}
void MemoryDialog::set_item_int(int32_t item, int32_t value, void*) {
  if (journal) journal->push_back("set_item_int " + std::to_string(item));
  item_at(item).int_value = value;
}
void MemoryDialog::get_item_float(int32_t item, double* value, void*) {
  if (journal) journal->push_back("get_item_float " + std::to_string(item));
  *value = item_at(item).float_value;
}
void MemoryDialog::set_item_float(int32_t item, double value, void*) {
  if (journal) journal->push_back("set_item_float " + std::to_string(item));
  item_at(item).float_value = value;
}

DialogScript confirm_unchanged() {
  return [](MemoryDialog&) { return true; };
}

DialogScript cancel_dialog() {
  return [](MemoryDialog&) { return false; };
}

DialogScript confirm_with(const int32_t* shape, const double* f_value) {
  // The values are read now and captured by copy, so the pointers need only live for this call.
  const bool has_shape = shape != nullptr, has_f = f_value != nullptr;
  const int32_t s = has_shape ? *shape : 0;
  const double f = has_f ? *f_value : 0.0;
  return [=](MemoryDialog& dialog) {
    // A given value is written only to the first item of its kind; later items of that kind keep
    // their values. The script always confirms.
    bool shape_done = !has_shape, f_done = !has_f;
    for (MemoryDialog::Item& item : dialog.items) {
      if (!shape_done && item.kind == HostDialog::CHOICE_ITEM) {
        item.int_value = s;
        shape_done = true;
      } else if (!f_done && item.kind == HostDialog::NUMBER_ITEM) {
        item.float_value = f;
        f_done = true;
      }
    }
    return true;
  };
}

// --- effect context ---

MemoryEffectContext::MemoryEffectContext(RefLedger& ledger, MemoryImage& effect_image,
                                         Journal* journal)
    : Counted<EffectContext>(ledger), image(&effect_image) {
  this->journal = journal;
  label = "effect context";
}

HostImage* MemoryEffectContext::get_effect_image(void*) {
  if (journal) journal->push_back("get_effect_image");
  if (null_image) return nullptr;
  // The context is not transient, but each image it hands out carries one more reference that the
  // module must give back.
  image->AddRef();
  return image;
}

// --- services ---

MemoryHost::MemoryHost(ResourceSettings settings)
    : Counted<HostServices>(ledger_storage),
      scene_(std::make_unique<MemoryScene>(ledger_storage, &calls)),
      resources_(std::make_unique<MemoryResources>(ledger_storage, std::move(settings))) {
  label = "host services";
  // The scene gets the journal at construction; the resources get it here.
  resources_->journal = &calls;
}

MemoryHost::~MemoryHost() = default;

void MemoryHost::show_message(const char* text, void*) {
  // Messages are kept and passed to the sink but not journaled in calls.
  messages.emplace_back(text);
  if (message_sink) message_sink(text);
}

Scene* MemoryHost::get_scene(void*) {
  calls.push_back("get_scene");
  if (null_scene) return nullptr;
  scene_->AddRef();
  return scene_.get();
}

ModuleResources* MemoryHost::get_resources(void*) {
  calls.push_back("get_resources");
  // 0 answers null from then on; a positive count answers and counts down, so 2 lets two calls
  // through and fails the third; a negative value never fails. No reference is taken here.
  if (resources_before_null == 0) return nullptr;
  if (resources_before_null > 0) --resources_before_null;
  return null_resources ? nullptr : resources_.get();
}

HostDialog* MemoryHost::create_dialog(const Uuid& id, void*) {
  calls.push_back("create_dialog");
  if (null_dialog) return nullptr;
  // Each dialog takes a copy of the script current at creation; it is transient and freed by its
  // last Release.
  auto* dialog = new MemoryDialog(ledger(), id, dialog_script, &calls);
  dialog->AddRef();
  return dialog;
}

MemoryImage& MemoryHost::make_image(int32_t width, int32_t height) {
  return keep_image(std::make_unique<MemoryImage>(ledger(), width, height));
}

MemoryImage& MemoryHost::make_image(int32_t width, int32_t height,
                                    const std::vector<float>& packed) {
  return keep_image(std::make_unique<MemoryImage>(ledger(), width, height, packed));
}

MemoryImage& MemoryHost::make_image(int32_t width, int32_t height, const float* packed) {
  // The count is derived from the sides, so the constructor's check always passes and packed must
  // hold that many floats.
  const std::size_t count = static_cast<std::size_t>(width > 0 ? width : 0) *
                            static_cast<std::size_t>(height > 0 ? height : 0) * 4;
  return keep_image(std::make_unique<MemoryImage>(ledger(), width, height, packed, count));
}

MemoryImage& MemoryHost::keep_image(std::unique_ptr<MemoryImage> image) {
  image->journal = &calls;
  image->label = "image";
  images_.push_back(std::move(image));
  return *images_.back();
}

MemoryEffectContext& MemoryHost::make_effect_context(MemoryImage& image) {
  contexts_.push_back(std::make_unique<MemoryEffectContext>(ledger(), image, &calls));
  return *contexts_.back();
}

bool MemoryHost::drop_image(MemoryImage& image) {
  bool held = image.ref_count() != 0;
  // An image is kept while the module holds it directly or holds any effect context around it.
  for (const auto& context : contexts_)
    held = held || (context->image == &image && context->ref_count() != 0);
  if (held) return false;
  // Contexts go before the image they point at, so none is left pointing at freed pixels.
  contexts_.erase(
      std::remove_if(contexts_.begin(), contexts_.end(),
                     [&image](const auto& context) { return context->image == &image; }),
      contexts_.end());
  images_.erase(std::remove_if(images_.begin(), images_.end(),
                               [&image](const auto& owned) { return owned.get() == &image; }),
                images_.end());
  return true;
}

}  // namespace zeb::host
