// Run-time loading: libraries already in the process, symbols, and a clear load error.
#include "platform/dynamic_library.h"

#include <gnu/lib-names.h>
#include <gtest/gtest.h>

#include <string>

namespace TOLVANE_NAMESPACE::platform {
namespace {

TEST(DynamicLibraryTest, AlreadyLoadedNeverLoads) {
  auto libc = DynamicLibrary::AlreadyLoaded(LIBC_SO);
  ASSERT_NE(libc, nullptr);
  EXPECT_NE(libc->Symbol("clock_gettime"), nullptr);
  EXPECT_EQ(libc->Symbol("no_such_symbol_in_libc"), nullptr);
  // A real library that this test does not link.
  EXPECT_EQ(DynamicLibrary::AlreadyLoaded(LIBRESOLV_SO), nullptr);
}

TEST(DynamicLibraryTest, LoadFailureNamesTheLibrary) {
  try {
    DynamicLibrary::Load("/no/such/libtolvane_missing.so");
    FAIL() << "loaded";
  } catch (const DynamicLibraryError& error) {
    EXPECT_EQ(std::string(error.what())
                  .rfind("Cannot load library \"/no/such/libtolvane_missing.so\". ", 0),
              0u)
        << error.what();
  }
}

TEST(DynamicLibraryTest, ExecutableDirectoryEndsWithASlash) {
  const std::string folder = ExecutableDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(folder.front(), '/');
}

}  // namespace
}  // namespace tolvane::platform
