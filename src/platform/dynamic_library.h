// Loading shared libraries and looking up their symbols at run time.
#pragma once

#include <memory>
#include <string>

#include "platform/build_variant.h"
#include "platform/exception.h"

namespace TOLVANE_NAMESPACE::platform {

TOLVANE_EXCEPTION(DynamicLibraryError, Exception);

class DynamicLibrary {
 public:
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the library; throws DynamicLibraryError with the loader's reason.
  static std::unique_ptr<DynamicLibrary> Load(const std::string& path);
  // A handle on a library that is already loaded in the process, or nullptr; it never
  // loads anything (dlopen with RTLD_NOLOAD).
  static std::unique_ptr<DynamicLibrary> AlreadyLoaded(const std::string& name);

  // The address of an exported symbol, or nullptr.
  void* Symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// The folder of the running executable, with a trailing '/'.
std::string ExecutableDirectory();

}  // namespace tolvane::platform
