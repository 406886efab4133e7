// The two builds stay apart: the 8-bit one answers kEightBit, and its names carry a
// namespace of their own down to the symbols, in this unit and in the library alike, so
// that code compiled for one build cannot link against the other build's libraries.
#include "platform/build_variant.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::platform {
namespace {

#ifdef TOLVANE_8BIT
constexpr bool kCompiledEightBit = true;
#else
constexpr bool kCompiledEightBit = false;
#endif

bool CarriesTheVariant(const std::string& mangled) {
  return mangled.find("7tolvane5v8bit") != std::string::npos;
}

TEST(BuildVariantTest, SwitchAndSymbolNamesFollowTheBuild) {
  EXPECT_EQ(kEightBit, kCompiledEightBit);
  const std::string here = typeid(MemoryStream).name();
  EXPECT_EQ(CarriesTheVariant(here), kCompiledEightBit) << here;
  // The type of an exception the library throws is the library's own, compiled there.
  std::string thrown;
  try {
    FileStream missing("/nonexistent-folder-of-tolvane/file", FileMode::kOpenRead);
  } catch (const Exception& error) {
    thrown = typeid(error).name();
  }
  ASSERT_FALSE(thrown.empty());
  EXPECT_EQ(CarriesTheVariant(thrown), kCompiledEightBit) << thrown;
}

}  // namespace
}  // namespace TOLVANE_NAMESPACE::platform
