// Where the component gets its engine. In tolvane the engine is libtolvane_dsengine.so,
// opened once per process from the first of these places that has it:
//   1. the folder of the program's executable;
//   2. the folders the dynamic loader searches for the program itself, in its order:
//      LD_LIBRARY_PATH, the program's RUNPATH ($ORIGIN filled in), the system's folders.
//      Installed programs carry the RUNPATH $ORIGIN/../lib, where the engine is installed,
//      and programs linked against an installed copy (find_package(tolvane), pkg-config)
//      carry that copy's lib folder;
//   3. the loader's search for the bare name (its cache of system libraries).
// In tolvane-static the engine is linked in, and a start-up step hands it the program's
// memory manager before main runs.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "dataset/engine/engine_abi.h"
#include "platform/build_variant.h"
#include "platform/exception.h"

namespace TOLVANE_NAMESPACE::dataset {

// Misuse of the component: a closed dataset, an unknown field, a missing engine.
TOLVANE_EXCEPTION(DatabaseError, platform::Exception);
// An error the engine reports: a packet it cannot read, a value that does not convert.
TOLVANE_EXCEPTION(DBClientError, DatabaseError);
// The engine library is missing or is not an engine of this interface version.
TOLVANE_EXCEPTION(EngineLoadError, DatabaseError);

inline constexpr char kEngineLibraryName[] = "libtolvane_dsengine.so";

#ifndef TOLVANE_8BIT
// The path of the engine the search order above finds (the bare name when none has it).
std::string FindEngineLibrary();
#endif

// The process's engine, loaded on first use from FindEngineLibrary(); throws
// EngineLoadError.
const TvDsEngineApi& EngineApi();

// Opens the engine at path (a file name without a folder goes through the library search
// path) and returns its table; the library stays loaded for the rest of the process.
// Throws EngineLoadError naming the path and the loader's reason.
const TvDsEngineApi& LoadEngineLibrary(const std::string& path);

#ifdef TOLVANE_8BIT
// Routes the linked-in engine's memory through the program's memory manager (operator new
// and delete). Done once by a start-up object before main; when it cannot be done (the
// engine already holds memory) it writes one line to diagnostics and returns false.
bool RouteEngineMemory(std::FILE* diagnostics);
// Blocks the engine holds from the program's memory manager now.
size_t RoutedBlocksInUse();
// The table RouteEngineMemory hands over: operator new and delete, with calloc-like zeroed
// allocation and a reallocation that zero-fills the grown part.
const TvDsAllocator& ProgramAllocatorTable();
#endif

}  // namespace tolvane::dataset
