/*
 * Owns dlopen handles, one dlclose per object, and finds the running program's directory.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace TOLVANE_NAMESPACE::platform {

DynamicLibrary::~DynamicLibrary() {
  if (handle_) ::dlclose(handle_);
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::string& path) {
  // RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL keeps the
  // symbols from libraries loaded later.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    throw DynamicLibraryError("Cannot load library \"" + path + "\". " +
                              (reason ? reason : "unknown reason"));
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::AlreadyLoaded(const std::string& name) {
  // RTLD_NOLOAD loads nothing, but success still adds a reference, which the destructor's dlclose
  // gives back.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return nullptr;
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

void* DynamicLibrary::Symbol(const char* name) const { return ::dlsym(handle_, name); }

std::string ExecutableDirectory() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "./";
  // readlink writes no terminating zero, so the length must come from n.
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  // The slash is kept: "/opt/app/tool" gives "/opt/app/".
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

}  // namespace tolvane::platform
