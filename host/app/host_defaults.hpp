// What a host falls back on when it is not told: where the module is, which language it speaks,
// and what a module argument names. zeb-host and the zebcamera package for Python find the module
// and choose the language alike.
#pragma once

#include <filesystem>
#include <string>

namespace zeb::host {

// The module a host in folder dir loads by default: zeb_camera.x64.so beside it (a build folder,
// a package that carries the module), else PREFIX/lib/zeb-camera/zeb_camera.x64.so of the
// installation whose prefix is prefix. When neither exists, the one beside dir, so that the
// refusal names the first place looked at. Never throws.
std::string default_module_path(const std::filesystem::path& dir,
                                const std::filesystem::path& prefix);

// The language of the messages as the C library's locale variables choose it: the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty; "ja" when it begins with "ja" (ja_JP,
// ja_JP.UTF-8, ...), "en" for anything else or when none is set. Arguments may be null.
std::string language_from_environment(const char* lc_all, const char* lc_messages,
                                      const char* lang);
std::string language_from_environment();  // from this process's environment

// A module argument as a path: a name without a slash is a file in the current folder, like
// every other file argument, not a name for the dynamic loader's search path.
std::string module_path_argument(const std::string& text);

}  // namespace zeb::host
