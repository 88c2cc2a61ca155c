/*
 * Drives the module's interfaces for the host. HostSession loads the module and builds a
 * MemoryHost whose message sink notes the last "[error] " line and passes every message on to the
 * report, if one is set. Each command creates its interface by kind and index, keeps the single
 * reference in an InterfaceHold, and runs it inside call_module, which turns escaping exceptions
 * into one runtime_error naming the operation. apply_effect clears the error flag first and fails
 * when the effector logged an error line. Teardown drops the host before the module.
 */
#include "host/app/host_session.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host/app/module_info.hpp"
#include "host/files/message_text.hpp"
#include "plugin/identifiers.hpp"
#include "sxsdk/plugin_interface.hpp"

namespace zeb::host {
namespace {

// The host's own hold on an interface object the module created: one reference, given back on
// every path, also when the module's call throws.
struct InterfaceHold {
  // Filled by create_interface through &hold.object; it stays null when the module creates
  // nothing.
  sxsdk::plugin_interface* object = nullptr;
  InterfaceHold() = default;
  InterfaceHold(const InterfaceHold&) = delete;
  InterfaceHold& operator=(const InterfaceHold&) = delete;
  ~InterfaceHold() {
    if (object) object->Release();
  }
};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void create(LoadedModule& module, MemoryHost& host, const InterfaceKindId& kind, int32_t index,
            const char* what, InterfaceHold& hold) {
  module.create_interface(&kind, index, &hold.object, &host, nullptr);
  // A call that returns without an object is refused with the module's path and the kind asked
  // for.
  if (!hold.object)
    throw std::runtime_error(module.path() + ": the module created no " + what + " interface");
}

// What the module lets escape (allocation failures, the image library's errors, the SDK's
// reserved operations' texts) ends the command with one line naming the operation.
template <class Call>
void call_module(const std::string& what, Call call) {
  // bad_alloc is caught before std::exception because it derives from it; in the other order, the
  // memory message would never be chosen.
  try {
    call();
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(what + " failed: not enough memory");
  } catch (const std::exception& error) {
    throw std::runtime_error(what + " failed: " + one_line(error.what()));
  } catch (const char* text) {
    // A thrown null text still gives a line, "(no text)", rather than reading through the null
    // pointer.
    throw std::runtime_error(what + " failed: " + one_line(text ? text : "(no text)"));
  }
}

}  // namespace

std::string missing_camera(int32_t index, int32_t count) {
  // An empty answer means the camera exists. Index 3 with count 1 gives "no camera 3 (the scene
  // has 1 camera)"; a negative index is refused the same way.
  if (index >= 0 && index < count) return std::string();
  return "no camera " + std::to_string(index) + " (the scene has " + std::to_string(count) +
         (count == 1 ? " camera)" : " cameras)");
}

HostSession::HostSession(const std::string& module_path, const std::string& language)
    : module_(std::make_unique<LoadedModule>(module_path)),
      host_(std::make_unique<MemoryHost>(
          ResourceSettings{resource_dir_for_module(module_path), language})) {
  host_->message_sink = [this](const char* text) {
    // Only lines starting with the eight characters "[error] ", trailing space included, count as
    // errors.
    if (std::strncmp(text, "[error] ", 8) == 0) {
      error_seen_ = true;
      error_line_ = text;
    }
    // With no report set, messages are still checked for errors but go nowhere else.
    if (report_) report_->message(text);
  };
}

HostSession::~HostSession() {
  // The host's objects must go before the module's code is unloaded.
  host_.reset();
  module_.reset();
}

int32_t HostSession::effector_index(const std::string& effect) {
  const char* wanted = effect == BLOOM_EFFECT     ? BLOOM_UUID_TEXT
                       : effect == TONEMAP_EFFECT ? TONEMAP_UUID_TEXT
                                                  : nullptr;
  if (!wanted) throw std::runtime_error("unknown effect \"" + effect + "\" (bloom or tonemap)");
  // The count that has_interface returns bounds the search; a UUID found at no index ends in the
  // error below.
  const int32_t count = module_->has_interface(&EFFECTOR_KIND_ID, host_.get());
  for (int32_t index = 0; index < count; ++index) {
    if (uuid_to_text(module_->get_uuid(&EFFECTOR_KIND_ID, index, nullptr)) == upper(wanted))
      return index;
  }
  throw std::runtime_error(module_->path() + ": the module offers no " + effect + " effector");
}

bool HostSession::apply_effect(const std::string& effect, MemoryImage& image) {
  const int32_t index = effector_index(effect);
  MemoryEffectContext& context = host_->make_effect_context(image);
  const ReportedStep step(report_, effect);

  // The flag and the last error line are cleared first, so an error logged before this call cannot
  // fail this effect.
  take_error();
  error_line_.clear();
  InterfaceHold effector;
  call_module("the " + effect + " effector", [&] {
    create(*module_, *host_, EFFECTOR_KIND_ID, index, "effector", effector);
    auto* object = static_cast<sxsdk::effector_interface*>(effector.object);
    object->set_effect_context(&context, nullptr);
    object->apply_effect(nullptr);
  });
  return !take_error();
}

bool HostSession::edit_camera_options(int32_t camera_index, DialogScript script) {
  // The index is checked before the module is loaded into the call, so an out-of-range camera
  // never reaches the dialog.
  if (const std::string missing = missing_camera(camera_index, scene().size()); !missing.empty())
    throw std::runtime_error(missing);
  host_->dialog_script = std::move(script);
  InterfaceHold attribute;
  bool written = false;
  call_module("the camera options dialog", [&] {
    create(*module_, *host_, ATTRIBUTE_KIND_ID, 0, "camera attribute", attribute);
    auto* object = static_cast<sxsdk::attribute_interface*>(attribute.object);
    written = object->edit_camera_options(scene().camera(camera_index), nullptr);
  });
  // Once the dialog returns, later dialogs are answered by confirm_unchanged again.
  host_->dialog_script = confirm_unchanged();
  return written;
}

void HostSession::run_delete_command() {
  InterfaceHold command;
  call_module("the delete command", [&] {
    create(*module_, *host_, PLUGIN_KIND_ID, 0, "plugin command", command);
    command.object->run_command(*host_, nullptr);
  });
}

bool HostSession::take_error() {
  // Reads and clears in one step, so each error is reported once.
  const bool seen = error_seen_;
  error_seen_ = false;
  return seen;
}

void HostSession::check_references() {
  const RefLedger& ledger = host_->ledger();
  // Unbalanced references only produce a warning on stderr; the command's result is not changed.
  if (ledger.outstanding() != 0 || ledger.over_releases != 0)
    std::fprintf(stderr,
                 "zeb-host: warning: the module left %lld host references unreleased and released "
                 "%lld too many\n",
                 static_cast<long long>(ledger.outstanding()),
                 static_cast<long long>(ledger.over_releases));
}

}  // namespace zeb::host
