#include "plugin/exports.hpp"

#include "plugin/registry.hpp"
#include "plugin/version.hpp"

using zeb::find_entry;
using zeb::RegistryEntry;

namespace {

// A null kind, as a faulty host might pass, has no entry.
const RegistryEntry* entry_of(const IID* kind, int32_t index) {
  return kind ? find_entry(*kind, index) : nullptr;
}

}  // namespace

int32_t has_interface(const IID* kind, zeb::HostServices*) {
  return kind ? zeb::count_entries(*kind) : 0;
}

Uuid get_uuid(const IID* kind, int32_t index, void*) {
  const RegistryEntry* entry = entry_of(kind, index);
  return entry ? *entry->implementation_uuid : Uuid{};
}

// Without the host's services or its resources there is no text to answer with.
const char* get_name(const IID* kind, int32_t index, zeb::HostServices* host, void*) {
  const RegistryEntry* entry = entry_of(kind, index);
  if (!entry || !host) return nullptr;
  zeb::ModuleResources* resources = host->get_resources(nullptr);
  return resources ? resources->get_localized_string(entry->name_string_id) : nullptr;
}

// Without an entry, a slot or the host's services the slot is left as the host set it and 0 is
// answered: no object exists. Every object is refused without services, also the delete command,
// which keeps none: a host that has none to give cannot run it either.
int32_t create_interface(const IID* kind, int32_t index, sxsdk::plugin_interface** slot,
                         zeb::HostServices* host, void*) {
  const RegistryEntry* entry = entry_of(kind, index);
  if (!entry || !slot || !host) return 0;
  sxsdk::plugin_interface* object = entry->construct(*host);
  const auto count = static_cast<int32_t>(object->AddRef());
  *slot = object;
  return count;
}

int32_t get_info(ModuleInfo* info, zeb::HostServices*, void*) {
  if (!info) return 0;
  info->sdk_build = zeb::SDK_BUILD;
  info->host_build = zeb::HOST_BUILD;
  info->major_version = zeb::VERSION_MAJOR;
  info->minor_version = zeb::VERSION_MINOR;
  info->micro_version = zeb::VERSION_MICRO;
  info->build_number = zeb::VERSION_BUILD;
  return 0;
}

bool is_resident(const IID*, int32_t, zeb::HostServices*) { return false; }
