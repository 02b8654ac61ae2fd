// Loading a library at run time (LoadLibrary / GetProcAddress / FreeLibrary).
// A library is opened with all its symbols bound at once and kept local, so
// its names never resolve another library's calls.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace plat {

class SharedLibrary {
 public:
  // Opens the library file; null with `error` filled when it cannot be loaded.
  static std::unique_ptr<SharedLibrary> Open(const std::filesystem::path& file, std::string& error);
  // Closes the library: nothing of it may run afterwards.
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of the exported symbol; null when the library lacks it.
  void* Symbol(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* const handle_;
};

// The folder of the loaded file (program or library) that holds `address`;
// empty when it cannot be told.
std::filesystem::path ModuleFolder(const void* address);

}  // namespace plat
