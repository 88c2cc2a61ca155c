// Under AddressSanitizer, allocations are traced with the fast unwinder, which stops at the first
// library built without frame pointers (libstdc++): a leak inside OpenImageIO then shows no
// OpenImageIO frame, and tests/lsan.supp cannot name it. Tests that make such a library leak (a
// cut-short PNG) ask the processes they start for full stacks; elsewhere this changes nothing.
#pragma once

#include <cstdlib>
#include <string>

namespace zeb::testing {

inline void full_allocation_stacks_for_children() {
  const char* options = std::getenv("ASAN_OPTIONS");
  if (!options) return;
  std::string text = options;
  if (text.find("fast_unwind_on_malloc") != std::string::npos) return;
  ::setenv("ASAN_OPTIONS", (text + ":fast_unwind_on_malloc=0").c_str(), 1);
}

}  // namespace zeb::testing
