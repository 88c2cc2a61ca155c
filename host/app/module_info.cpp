/*
 * Turns a loaded module's announced interfaces into listing rows and formats their identifiers as
 * text. Each kind's count comes from has_interface, and each row's identifier and name come from
 * get_uuid and get_name, called per index.
 */
#include "host/app/module_info.hpp"

#include <cstdio>

#include "plugin/identifiers.hpp"

namespace zeb::host {

std::string uuid_to_text(const Uuid& id) {
  char text[40];
  // The 36 characters plus the terminating NUL fit the 40-byte buffer. w1 and w2 are split into
  // their high and low 16 bits, so w1 = 0x12345678 prints as 1234-5678.
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%04X%08X", id.w0, id.w1 >> 16,
                id.w1 & 0xFFFF, id.w2 >> 16, id.w2 & 0xFFFF, id.w3);
  return text;
}

std::vector<InterfaceListing> list_interfaces(LoadedModule& module, MemoryHost& host) {
  const struct {
    const char* name;
    const InterfaceKindId* kind;
  } kinds[] = {{"attribute", &ATTRIBUTE_KIND_ID},
               {"effector", &EFFECTOR_KIND_ID},
               {"plugin", &PLUGIN_KIND_ID}};
  std::vector<InterfaceListing> listing;
  for (const auto& kind : kinds) {
    const int32_t count = module.has_interface(kind.kind, &host);
    for (int32_t index = 0; index < count; ++index) {
      // A null name is stored as the empty string.
      const char* name = module.get_name(kind.kind, index, &host, nullptr);
      listing.push_back(
          {kind.name, index, module.get_uuid(kind.kind, index, nullptr), name ? name : ""});
    }
  }
  return listing;
}

}  // namespace zeb::host
