/*
 * Wraps dlopen, dlsym and dlclose in an owning object, and finds the folder of a loaded module
 * from an address inside it.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace plat {

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::filesystem::path& file, std::string& error) {
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* text = dlerror();
    error = text ? text : "cannot load " + file.string();
    return nullptr;
  }
  error.clear();
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

SharedLibrary::~SharedLibrary() { dlclose(handle_); }

void* SharedLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

std::filesystem::path ModuleFolder(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
  std::error_code ec;
  // Links are resolved, so the folder is the real file's.
  const std::filesystem::path file = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path() : file.parent_path();
}

}  // namespace plat
