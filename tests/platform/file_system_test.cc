// Folders with their missing parents, existence checks, rename over a target.
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/exception.h"

namespace TOLVANE_NAMESPACE::platform {
namespace {

namespace fs = std::filesystem;

// The process id in the folder name keeps test processes that run at the same time apart. Tests in
// one process share the name, so each relies on the previous TearDown having removed the tree.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = (fs::temp_directory_path() / ("tolvane-fs-" + std::to_string(::getpid()))).string();
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string root_;
};

TEST_F(FileSystemTest, ForceDirectoriesMakesEveryMissingParent) {
  const std::string deep = root_ + "/a/b/c/";
  ForceDirectories(deep);
  EXPECT_TRUE(DirectoryExists(root_ + "/a/b/c"));
  ForceDirectories(deep);  // already there: nothing to do, no error
  // The path exists but is a folder, so the file check must say no.
  EXPECT_FALSE(FileExists(root_ + "/a"));

  std::ofstream(root_ + "/plain") << "x";
  EXPECT_TRUE(FileExists(root_ + "/plain"));
  try {
    ForceDirectories(root_ + "/plain/sub");
    FAIL() << "made a folder under a file";
  } catch (const OSError& error) {
    // The message names the parent that blocked the call, root_/plain, and not the requested
    // root_/plain/sub.
    EXPECT_EQ(error.what(), "Cannot create folder \"" + root_ + "/plain\". Not a directory");
  }
}

TEST_F(FileSystemTest, RenameReplacesTheTargetAndReportsFailures) {
  std::ofstream(root_ + "/new") << "new";
  std::ofstream(root_ + "/old") << "old";
  RenameFile(root_ + "/new", root_ + "/old");
  EXPECT_FALSE(FileExists(root_ + "/new"));
  std::ifstream in(root_ + "/old");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "new");

  // The failed rename must leave its target alone: the next line still finds "old" to remove, and
  // the second removal reports false because nothing is left.
  EXPECT_THROW(RenameFile(root_ + "/missing", root_ + "/old"), OSError);
  EXPECT_TRUE(RemoveFile(root_ + "/old"));
  EXPECT_FALSE(RemoveFile(root_ + "/old"));
}

}  // namespace
}  // namespace tolvane::platform
