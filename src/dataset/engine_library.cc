#include "dataset/engine_library.h"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/file_system.h"
#include "platform/format.h"

namespace TOLVANE_NAMESPACE::dataset {

using platform::Format;

const TvDsEngineApi& LoadEngineLibrary(const std::string& path) {
  // Engines stay loaded: datasets may be alive in static objects until the process ends.
  static std::mutex mutex;
  static std::vector<std::unique_ptr<platform::DynamicLibrary>> loaded;
  std::unique_ptr<platform::DynamicLibrary> library;
  try {
    library = platform::DynamicLibrary::Load(path);
  } catch (const platform::DynamicLibraryError& e) {
    throw EngineLoadError(Format("Cannot load the dataset engine: %s", e.what()));
  }
  auto entry = reinterpret_cast<TvDsEntryFn>(library->Symbol(TOLVANE_DSENGINE_ENTRY));
  if (!entry) {
    throw EngineLoadError(Format("\"%s\" is not a dataset engine: it has no %s", path,
                                 TOLVANE_DSENGINE_ENTRY));
  }
  const TvDsEngineApi* api = entry(TOLVANE_DSENGINE_ABI_VERSION);
  if (!api || api->struct_size < sizeof(TvDsEngineApi)) {
    throw EngineLoadError(Format("The dataset engine \"%s\" does not offer interface version %d",
                                 path, TOLVANE_DSENGINE_ABI_VERSION));
  }
  std::lock_guard<std::mutex> lock(mutex);
  loaded.push_back(std::move(library));
  return *api;
}

#ifndef TOLVANE_8BIT

namespace {

// The folders the dynamic loader searches for the program's own dependencies, in its
// order: LD_LIBRARY_PATH, the program's RUNPATH (with $ORIGIN filled in), the system's
// folders. The engine is looked for there by full path rather than left to dlopen's
// search, because a dlopen that a sanitizer's runtime relays no longer searches the
// program's RUNPATH.
std::vector<std::string> ProgramSearchFolders() {
  std::vector<std::string> folders;
  void* self = ::dlopen(nullptr, RTLD_LAZY);
  if (self == nullptr) return folders;
  Dl_serinfo size;
  if (::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
    *info = size;
    if (::dlinfo(self, RTLD_DI_SERINFOSIZE, info) == 0 &&
        ::dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
      for (unsigned i = 0; i < info->dls_cnt; ++i) {
        const char* name = info->dls_serpath[i].dls_name;
        if (name != nullptr && *name != '\0') folders.emplace_back(name);
      }
    }
  }
  ::dlclose(self);
  return folders;
}

}  // namespace

std::string FindEngineLibrary() {
  const std::string beside = platform::ExecutableDirectory() + kEngineLibraryName;
  if (platform::FileExists(beside)) return beside;
  for (std::string folder : ProgramSearchFolders()) {
    if (folder.back() != '/') folder += '/';
    const std::string candidate = folder + kEngineLibraryName;
    if (platform::FileExists(candidate)) return candidate;
  }
  return kEngineLibraryName;  // the loader's own search (its cache) has the last word
}

const TvDsEngineApi& EngineApi() {
  static const TvDsEngineApi& api = LoadEngineLibrary(FindEngineLibrary());
  return api;
}

#else

const TvDsEngineApi& EngineApi() {
  static const TvDsEngineApi* api = tolvane_dsengine_api(TOLVANE_DSENGINE_ABI_VERSION);
  if (!api) throw EngineLoadError("The linked dataset engine does not offer this interface");
  return *api;
}

namespace {

// The program's memory manager as the engine's allocator table. Each block carries its
// size in front, so that reallocation can copy and zero-fill without asking the engine.
constexpr size_t kHeader = alignof(std::max_align_t);
std::atomic<size_t> g_routed_blocks{0};

void* ProgramAllocate(size_t size) {
  if (size > SIZE_MAX - kHeader) return nullptr;
  char* block = static_cast<char*>(::operator new(size + kHeader, std::nothrow));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  g_routed_blocks.fetch_add(1, std::memory_order_relaxed);
  return block + kHeader;
}

void ProgramRelease(void* p) {
  if (!p) return;
  g_routed_blocks.fetch_sub(1, std::memory_order_relaxed);
  ::operator delete(static_cast<char*>(p) - kHeader);
}

void* ProgramAllocateZeroed(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* p = ProgramAllocate(count * size);
  if (p) std::memset(p, 0, count * size);
  return p;
}

void* ProgramReallocate(void* p, size_t old_size, size_t new_size) {
  void* grown = ProgramAllocate(new_size);
  if (!grown) return nullptr;  // the old block stays valid, as realloc leaves it
  if (p) {
    size_t kept;
    std::memcpy(&kept, static_cast<char*>(p) - kHeader, sizeof kept);
    if (kept > new_size) kept = new_size;
    std::memcpy(grown, p, kept);
    if (new_size > kept) std::memset(static_cast<char*>(grown) + kept, 0, new_size - kept);
    ProgramRelease(p);
  } else {
    std::memset(grown, 0, new_size);
  }
  (void)old_size;
  return grown;
}

// The start-up step: runs before main, as part of this unit's static initialisation.
struct EngineMemoryRouting {
  EngineMemoryRouting() { RouteEngineMemory(stderr); }
};
const EngineMemoryRouting g_engine_memory_routing;

}  // namespace

const TvDsAllocator& ProgramAllocatorTable() {
  static const TvDsAllocator table = {sizeof(TvDsAllocator), ProgramAllocate, ProgramRelease,
                                      ProgramAllocateZeroed, ProgramReallocate};
  return table;
}

bool RouteEngineMemory(std::FILE* diagnostics) {
  const TvDsEngineApi* api = tolvane_dsengine_api(TOLVANE_DSENGINE_ABI_VERSION);
  if (api && api->set_allocator(&ProgramAllocatorTable()) == kTvDsOk) return true;
  if (diagnostics) {
    std::fputs("tolvane: the dataset engine keeps its own memory manager (routing failed)\n",
               diagnostics);
    std::fflush(diagnostics);
  }
  return false;
}

size_t RoutedBlocksInUse() { return g_routed_blocks.load(); }

#endif

}  // namespace tolvane::dataset
