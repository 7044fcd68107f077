#include "common/plugin.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace common::plugin {

Result<void*, std::string> open_entry(std::string_view file_name, const char* entry) {
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err("cannot find the running executable: " + ec.message());
  const std::filesystem::path path = executable.parent_path() / file_name;
  // RTLD_LOCAL: the plug-in's libraries resolve among themselves and do not join the process's
  // global scope, where a later library could bind to them by accident.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // The loader's text names the file and why (missing, or a library it needs is missing).
    const char* reason = ::dlerror();
    return err(reason != nullptr ? std::string(reason) : path.string() + ": cannot be opened");
  }
  void* address = ::dlsym(handle, entry);
  if (address == nullptr) {
    const char* reason = ::dlerror();
    return err(reason != nullptr ? std::string(reason) : path.string() + ": no entry " + entry);
  }
  return address;
}

}  // namespace common::plugin
