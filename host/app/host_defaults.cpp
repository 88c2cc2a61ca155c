/*
 * Chooses a host's defaults: the module file to load, the message language from the locale
 * variables, and how a bare module name becomes a path.
 */
#include "host/app/host_defaults.hpp"

#include <cstdlib>

namespace zeb::host {

std::string default_module_path(const std::filesystem::path& dir,
                                const std::filesystem::path& prefix) {
  // The error_code overload of exists does not throw: a candidate whose check fails counts as
  // absent, and the next one is tried.
  std::error_code error;
  for (const std::filesystem::path& candidate :
       {dir / "zeb_camera.x64.so", prefix / "lib" / "zeb-camera" / "zeb_camera.x64.so"}) {
    if (std::filesystem::exists(candidate, error)) return candidate.lexically_normal().string();
  }
  return (dir / "zeb_camera.x64.so").string();
}

std::string language_from_environment(const char* lc_all, const char* lc_messages,
                                      const char* lang) {
  for (const char* value : {lc_all, lc_messages, lang}) {
    // Short-circuit keeps value[1] from being read past a one-letter value: "j" stops at its
    // terminator and gives "en", while "ja_JP.UTF-8" gives "ja".
    if (value && *value) return value[0] == 'j' && value[1] == 'a' ? "ja" : "en";
  }
  return "en";
}

std::string language_from_environment() {
  return language_from_environment(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                   std::getenv("LANG"));
}

std::string module_path_argument(const std::string& text) {
  // "zeb.so" becomes "./zeb.so"; "lib/zeb.so" and "/opt/zeb.so" are returned unchanged.
  if (text.find('/') != std::string::npos) return text;
  return "./" + text;
}

}  // namespace zeb::host
