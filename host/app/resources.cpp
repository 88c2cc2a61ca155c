/*
 * Answers the module's resource requests from files under the configured resource folder. Strings
 * come from a table that is loaded on the first request. Images are decoded on each call and
 * handed out with a reference already taken.
 */
#include "host/app/resources.hpp"

#include <filesystem>
#include <stdexcept>

#include "host/app/memory_host.hpp"
#include "host/app/resource_image.hpp"
#include "host/app/string_table.hpp"

namespace zeb::host {

std::string resource_dir_for_module(const std::string& module_path) {
  // A module path with no folder gives plain "resources", relative to the current folder.
  return (std::filesystem::path(module_path).parent_path() / "resources").string();
}

MemoryResources::MemoryResources(RefLedger& ledger, ResourceSettings settings)
    : ledger_(ledger), settings_(std::move(settings)) {}

const char* MemoryResources::get_localized_string(const char* string_id) {
  ++string_requests;
  // When loading throws, strings_loaded_ stays false, so the next request tries the file again.
  if (!strings_loaded_) {
    strings_ = load_string_table(string_table_path(settings_.resource_dir, settings_.language));
    strings_loaded_ = true;
  }
  auto found = strings_.find(string_id);
  // A missing id is stored too, so the pointer returned stays valid for as long as this object,
  // like the pointers of found entries.
  if (found == strings_.end()) found = strings_.emplace(string_id, missing_string(string_id)).first;
  return found->second.c_str();
}

HostImage* MemoryResources::load_resource_image(const char* resource_name) {
  // Recorded before the fault check, so loads answered with null still appear in the journal.
  if (journal) journal->push_back(std::string("load_resource_image ") + resource_name);
  if (null_images) return nullptr;
  const std::string path = settings_.resource_dir + "/TARGA/" + resource_name + ".tga";
  std::unique_ptr<MemoryImage> image = read_resource_image(ledger_, path);
  image->label = std::string("aperture ") + resource_name;
  image->journal = journal;
  // The image returned carries the reference taken here; release() only gives up the unique_ptr's
  // hold on it.
  image->AddRef();
  return image.release();
}

}  // namespace zeb::host
