/*
 * Implements the Host class: the constructor resolves the module path and language, records the
 * creating thread and loads the module at once through a JobSession with the GIL released, raising
 * a file error if loading fails. Each later call runs its job through run, which brackets it with
 * enter and leave. enter refuses foreign threads and reentrant calls, and leave copies the
 * report's lines into messages_ and clears the busy flag. The scene calls copy a scene's data, run
 * a scene job on the copy, and write it back only when the job succeeds.
 */
#include "python_host.hpp"

#include <dlfcn.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "arguments.hpp"
#include "host/app/host_defaults.hpp"
#include "host/app/module_info.hpp"
#include "host/app/resources.hpp"
#include "host/app/version_block.hpp"
#include "host/jobs/scene_jobs.hpp"

namespace zeb::python {
namespace {

// The folder of this extension: the package's folder.
std::filesystem::path package_folder() {
  // dladdr on a function of this library names the shared object that holds it; if the lookup
  // fails, the relative folder "." is answered.
  Dl_info found{};
  if (::dladdr(reinterpret_cast<void*>(&package_folder), &found) == 0 || !found.dli_fname)
    return std::filesystem::path(".");
  return std::filesystem::path(found.dli_fname).parent_path();
}

// None takes the default path built from the package folder and the compiled prefix offset; any
// other value goes through path_argument, so a wrong type is refused under the name "module".
std::string module_argument(py::handle value) {
  if (value.is_none()) {
    // Installed, the package lies in PREFIX/<Python's folder>/zebcamera.
    const std::filesystem::path here = package_folder();
    return host::default_module_path(here, here / ZEB_PACKAGE_TO_PREFIX);
  }
  return host::module_path_argument(path_argument(value, "module"));
}

// The thread object itself is kept, so enter can compare by identity rather than by name or system
// id.
py::object current_thread() { return py::module_::import("threading").attr("current_thread")(); }

std::string thread_name(const py::object& thread) { return py::str(thread.attr("name")); }

// The dialog as the module built it and filled it, once the responder has run.
CameraDialogData read_dialog(const host::MemoryDialog& dialog) {
  CameraDialogData read;
  read.title = dialog.title;
  for (const host::MemoryDialog::Item& item : dialog.items) {
    DialogItemData data;
    data.kind = item.kind;
    data.label = item.label;
    // find gives npos when the label has no '/', and substr(0, npos) keeps the whole label;
    // "Shape/circle/hexagon" gives "Shape".
    data.caption = item.label.substr(0, item.label.find('/'));
    data.choices = item.choices;
    data.int_value = item.int_value;
    data.float_value = item.float_value;
    read.items.push_back(std::move(data));
  }
  return read;
}

py::list lines_list(const std::vector<std::string>& lines) {
  py::list list;
  for (const std::string& line : lines) list.append(text(line));
  return list;
}

}  // namespace

// Members initialise in declaration order, so owner_ is set before owner_name_ reads it.
PythonHost::PythonHost(py::handle module, py::handle lang)
    : module_path_(module_argument(module)),
      language_(language_argument(lang)),
      owner_(current_thread()),
      owner_name_(thread_name(owner_)) {
  jobs_ = std::make_unique<host::JobSession>(module_path_, language_, report_);
  // The first session() call loads the module; the GIL is released so other Python threads can run
  // during the load.
  try {
    const py::gil_scoped_release unlocked;
    jobs_->session();
  } catch (const std::runtime_error& error) {
    // The non-throwing exists overload is used, and a failed check counts as missing: ENOENT then
    // gives FileNotFoundError, while an existing file gets errno 0 with the host's own message.
    std::error_code missing;
    const bool exists = std::filesystem::exists(module_path_, missing);
    raise(file_error(exists ? 0 : ENOENT, exists ? error.what() : std::strerror(ENOENT),
                     module_path_, error.what()));
  }
}

void PythonHost::enter() {
  if (const py::object thread = current_thread(); !thread.is(owner_))
    throw std::runtime_error("zebcamera.Host: called from the thread \"" + thread_name(thread) +
                             "\"; the Host loaded the module on the thread \"" + owner_name_ +
                             "\" and takes calls from that thread only");
  // busy_ is true only between enter and leave, so a callback that calls back into the Host lands
  // here.
  if (busy_)
    throw std::runtime_error(
        "zebcamera.Host: called while it works (from one of its own callbacks); call it again "
        "once the call under way has returned");
  // Set only after both checks pass; run builds its Leave guard after enter returns, so a refused
  // call never runs leave and leaves the outer call's state alone.
  busy_ = true;
}

void PythonHost::leave() {
  // leave runs from run's guard even when the job throws, so messages_ always holds the latest
  // call's lines.
  messages_ = report_.lines();
  report_.stop();
  busy_ = false;
}

py::list PythonHost::messages() const { return lines_list(messages_); }

py::dict PythonHost::info() {
  ModuleInfo about{};
  bool resident = false;
  std::vector<host::InterfaceListing> interfaces;
  std::optional<host::VersionBlock> block;
  // No callbacks are given, but the report's lines still reach messages_.
  run(py::none(), py::none(), [&] {
    host::HostSession& session = jobs_->session();
    session.module().get_info(&about, &session.host(), nullptr);
    resident = session.module().is_resident(nullptr, 0, &session.host());
    interfaces = host::list_interfaces(session.module(), session.host());
    // Only runtime_error is swallowed here; block then stays empty and the answer holds None under
    // "version_block".
    try {
      block = host::read_version_block(
          host::version_block_path(host::resource_dir_for_module(module_path_)));
    } catch (const std::runtime_error&) {
      // A module without its version block still tells the rest, as zeb-host info does.
    }
  });
  py::dict version;
  version["major"] = about.major_version;
  version["minor"] = about.minor_version;
  version["micro"] = about.micro_version;
  version["build"] = about.build_number;
  version["sdk_build"] = about.sdk_build;
  version["host_build"] = about.host_build;
  py::list listing;
  for (const host::InterfaceListing& entry : interfaces) {
    py::dict item;
    item["kind"] = entry.kind;
    item["index"] = entry.index;
    item["uuid"] = host::uuid_to_text(entry.id);
    item["name"] = text(entry.name);
    listing.append(item);
  }
  py::dict answer;
  answer["module"] = text(module_path_);
  answer["version"] = version;
  answer["resident"] = resident;
  if (block) {
    py::dict items;
    for (const auto& [key, value] : *block) items[text(key)] = text(value);
    answer["version_block"] = items;
  } else {
    answer["version_block"] = py::none();
  }
  answer["interfaces"] = listing;
  return answer;
}

CameraDialogData PythonHost::camera_dialog(PyScene& scene, py::handle camera) {
  host::SceneData data = *scene.data;
  const int32_t index = camera_argument(camera, data);
  CameraDialogData dialog;
  host::DialogAnswers answers;
  // The responder records the dialog the module built and answers false, so the module treats it
  // as cancelled.
  answers.ask = [&dialog](const host::SceneData&, int32_t) -> host::DialogScript {
    return [&dialog](host::MemoryDialog& shown) {
      dialog = read_dialog(shown);
      return false;  // cancelled: the module changes nothing
    };
  };
  // The job runs on a copy and its result is dropped, so the Scene is never written.
  run(py::none(), py::none(),
      [&] { host::edit_camera_options(*jobs_, data, index, answers, "the scene"); });
  // Read after run returns, because leave has just filled messages_ with this call's lines.
  dialog.lines = messages_;
  return dialog;
}

py::list PythonHost::camera_options(PyScene& scene, py::handle camera, py::handle shape,
                                    py::handle f_value, bool cancel, py::object on_message) {
  // The job runs on a copy so a failed or cancelled edit leaves the Scene untouched; the copy is
  // stored back only when the job reports it stored.
  host::SceneData data = *scene.data;
  const int32_t index = camera_argument(camera, data);
  host::DialogAnswers answers;
  answers.optics = optics_arguments(shape, f_value);
  answers.cancel = cancel;
  // The optics are parsed first, so a malformed shape or F-value is reported before this conflict.
  if (cancel && answers.optics.any())
    throw py::value_error("cancel: a cancelled dialog takes no shape and no f_value");
  bool stored = false;
  run(std::move(on_message), py::none(),
      [&] { stored = host::edit_camera_options(*jobs_, data, index, answers, "the scene"); });
  if (stored) *scene.data = std::move(data);
  return messages();
}

py::list PythonHost::delete_attributes(PyScene& scene, py::object on_message) {
  host::SceneData data = *scene.data;
  // If run throws, the copy is never written back.
  run(std::move(on_message), py::none(), [&] { host::delete_attributes(*jobs_, data); });
  *scene.data = std::move(data);
  return messages();
}

}  // namespace zeb::python
