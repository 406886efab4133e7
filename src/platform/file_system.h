// Small file-system services: folders with their missing parents, existence checks and
// the rename that makes a finished temporary file take the place of its target.
#pragma once

#include <string>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::platform {

// Creates the folder and every missing parent; throws OSError with the system's reason.
void ForceDirectories(const std::string& path);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Renames atomically over an existing target; throws OSError.
void RenameFile(const std::string& from, const std::string& to);
// Removes a file; returns false when it could not (no exception).
bool RemoveFile(const std::string& path);

}  // namespace tolvane::platform
