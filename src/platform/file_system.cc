/*
 * Wraps POSIX and C library file calls: folder creation and renaming turn errno into an OSError
 * that names the path, while the existence checks and removal reduce every failure to false.
 */
#include "platform/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/exception.h"
#include "platform/format.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::platform {

// Walks the path slash by slash: "a/b/c" tries "a", then "a/b", then "a/b/c". Folders made before
// a failure stay in place.
void ForceDirectories(const std::string& path) {
  if (path.empty()) return;
  std::string prefix;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string::npos ? path.size() : slash;
    prefix = path.substr(0, end);
    if (!prefix.empty() && prefix != "." && prefix != "..") {
      if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
        throw OSError(Format("Cannot create folder \"%s\". %s", prefix, SystemErrorText(errno)));
      }
      // mkdir gives EEXIST for a regular file too, so the prefix must still prove to be a folder.
      if (!DirectoryExists(prefix)) {
        throw OSError(Format("Cannot create folder \"%s\". %s", prefix,
                             SystemErrorText(ENOTDIR)));
      }
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// stat follows symbolic links, so a link to a folder counts as one.
bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void RenameFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    throw OSError(Format("Cannot rename \"%s\" to \"%s\". %s", from, to, SystemErrorText(errno)));
  }
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace tolvane::platform
