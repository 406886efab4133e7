// Appending rows: values converted to the field's type or refused with a clear error,
// autoincrement numbering from AUTOINCVALUE, the change log, case-insensitive lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dataset/engine/table.h"
#include "dataset/engine/memory.h"
#include "engine_test_util.h"

namespace tolvane::dataset::engine {
namespace {

using testing::Def;
using testing::S;

// Gives each test a fresh table with six columns, addressed by number in the tests: 0 id, 1 small,
// 2 real, 3 flag, 4 name, 5 blob. The counter starts at 100, and the change log keeps its default.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.fields.push_back(Def("id", FieldType::kInt32, "Autoinc"));
    t.fields.back().autoinc = t.fields.back().readonly = true;
    t.fields.push_back(Def("small", FieldType::kInt16));
    t.fields.push_back(Def("real", FieldType::kDouble));
    t.fields.push_back(Def("flag", FieldType::kBoolean));
    t.fields.push_back(Def("name", FieldType::kString));
    t.fields.push_back(Def("blob", FieldType::kBinary, "Binary"));
    t.params.push_back({Str("AUTOINCVALUE"), Str("100")});
    // Reads the parameter pushed just above, so the two lines cannot change places.
    t.TakeAutoincParam();
  }
  // A cell keeps a double as its raw 64 bits, so the value is copied out byte for byte instead of
  // being converted from an integer.
  double Real(size_t row) {
    double d;
    std::memcpy(&d, &t.Row(row)[2].bits, 8);
    return d;
  }
  Table t;
};

// Three rows cross the setters with field types other than their own: texts into numbers and a
// boolean, numbers into text, and booleans into both. Columns left unset stay out of the checks.
TEST_F(TableTest, ValuesConvertToTheFieldType) {
  t.BeginAppend();
  t.SetText(1, "-12");
  t.SetText(2, "12.5");
  t.SetText(3, "TRUE");
  t.SetInt(4, 42);
  t.Post();
  t.BeginAppend();
  t.SetDouble(1, 7.0);
  t.SetInt(2, 3);
  t.SetInt(3, 0);
  t.SetDouble(4, 0.25);
  t.Post();
  t.BeginAppend();
  t.SetBool(1, true);
  t.SetBool(4, false);
  t.Post();
  // The cell holds a small integer widened to 64 bits with its sign, so the cast gives -12 back
  // even for a sixteen-bit field.
  EXPECT_EQ(static_cast<int64_t>(t.Row(0)[1].bits), -12);
  EXPECT_EQ(Real(0), 12.5);
  EXPECT_EQ(t.Row(0)[3].bits, 1u);
  EXPECT_EQ(t.Bytes(t.Row(0)[4]), "42");
  EXPECT_EQ(static_cast<int64_t>(t.Row(1)[1].bits), 7);
  EXPECT_EQ(Real(1), 3.0);
  EXPECT_EQ(t.Row(1)[3].bits, 0u);
  EXPECT_EQ(t.Bytes(t.Row(1)[4]), "0.25");
  EXPECT_EQ(static_cast<int64_t>(t.Row(2)[1].bits), 1);
  EXPECT_EQ(t.Bytes(t.Row(2)[4]), "False");
}

// Each case makes one setter fail on an open append. The values sit close to the limit where there
// is one: 32768 is one above the largest i2, and E2 82 is a three-byte sequence lacking its last
// byte.
TEST_F(TableTest, ValuesThatDoNotConvertAreRefused) {
  struct Case {
    const char* desc;
    void (*set)(Table&);
    const char* message;
  } const kCases[] = {
      {"text into i2", [](Table& t) { t.SetText(1, "12a"); },
       "'12a' is not a valid integer value for field 'small'"},
      {"out of i2 range", [](Table& t) { t.SetInt(1, 32768); },
       "Value 32768 is out of range for field 'small' (i2)"},
      {"a fraction into i2", [](Table& t) { t.SetDouble(1, 1.5); },
       "1.5 is not an integer value for field 'small' (i2)"},
      {"comma decimal", [](Table& t) { t.SetText(2, "1,5"); },
       "'1,5' is not a valid floating point value for field 'real'"},
      {"a word into boolean", [](Table& t) { t.SetText(3, "maybe"); },
       "'maybe' is not a valid boolean value for field 'flag'"},
      {"a number into binary", [](Table& t) { t.SetInt(5, 1); },
       "Field 'blob' is binary and cannot take an integer"},
      {"the readonly id", [](Table& t) { t.SetInt(0, 1); }, "Field 'id' cannot be modified"},
      {"broken UTF-8", [](Table& t) { t.SetText(4, "\xE2\x82"); },
       "The text for field 'name' is not valid UTF-8"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    t.BeginAppend();
    try {
      c.set(t);
      ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_NE(e.Status(), kTvDsOk);
    }
    // A refused value leaves the append open, so it is cancelled here before the next case begins
    // its own. The row count after the loop confirms that nothing was posted.
    t.CancelAppend();
  }
  EXPECT_EQ(t.RowCount(), 0u);
}

TEST_F(TableTest, ValuesKeepTheirBytesAcrossTheStoreChunks) {
  // Values of every size class, enough of them to fill many chunks of the byte store, one
  // larger than any chunk, and cancelled records whose values opened a chunk of their own:
  // each kept value reads back whole, and the cancelled bytes are given back.
  std::vector<std::string> kept;
  t.SetLogChanges(false);
  // Builds a text that depends only on its length and seed, so the expected value can be made
  // again later. As 7 and 26 share no factor, 26 letters pass before the pattern repeats, and
  // another seed shifts it, which exposes bytes taken from a neighbouring value.
  const auto value = [](size_t n, size_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
    return s;
  };
  for (size_t i = 0; i < 400; ++i) {
    // Row 150 gets 1572864 bytes, the value larger than a chunk. The others run from 0 up to 8999
    // and wrap: row 243 would give 8991, and row 244 starts again at 28.
    const size_t n = i == 150 ? (size_t{3} << 20) / 2 : (i * 37) % 9000;
    t.BeginAppend();
    t.SetText(4, value(n, i));
    t.SetText(5, value(n / 3, i + 1));
    // True for rows 49, 99 and so on up to 399, eight in all, so 392 rows are kept. Row 150 is not
    // among them.
    if (i % 50 == 49) {
      // Large enough to need a chunk of its own wherever the last one stands.
      const size_t before = t.ByteCount();
      // Replaces the blob already set in this same append, so the cancel has to deal with both the
      // replaced value and its successor.
      t.SetText(5, value(size_t{1} << 20, i));
      t.CancelAppend();
      // The count before already included the pending name and blob, and both must go. For row 49
      // that is 1813 + 604 = 2417 bytes less.
      ASSERT_EQ(t.ByteCount(), before - (i * 37) % 9000 - (i * 37) % 9000 / 3) << i;
      continue;
    }
    t.Post();
    kept.push_back(value(n, i) + "|" + value(n / 3, i + 1));
  }
  ASSERT_EQ(t.RowCount(), kept.size());
  size_t total = 0;
  for (size_t r = 0; r < t.RowCount(); ++r) {
    const std::string_view name = t.Bytes(t.Row(r)[4]);
    const std::string_view blob = t.Bytes(t.Row(r)[5]);
    ASSERT_EQ(std::string(name) + "|" + std::string(blob), kept[r]) << "row " << r;
    total += name.size() + blob.size();
  }
  // The store counts the bytes of kept values alone; replaced and cancelled ones leave no trace in
  // the total.
  EXPECT_EQ(t.ByteCount(), total);
}

TEST_F(TableTest, AutoincrementNumbersFromTheParameter) {
  for (int i = 0; i < 3; ++i) {
    t.BeginAppend();
    t.Post();
  }
  EXPECT_EQ(t.Row(0)[0].bits, 100u);
  EXPECT_EQ(t.Row(2)[0].bits, 102u);
  // The parameter is not kept up to date while rows are added. This call writes the next free
  // number, 103 after ids 100 to 102, back as text.
  t.SyncAutoincParam();
  EXPECT_EQ(S(t.params[0].value), "103");
}

TEST_F(TableTest, TheChangeLogMarksInsertedRowsUntilSwitchedOff) {
  EXPECT_TRUE(t.LogChanges());
  t.BeginAppend();
  t.Post();
  EXPECT_EQ(t.RowState(0), kRowInserted);
  // Switching the log off resets the state of the row posted before, not just of later ones.
  t.SetLogChanges(false);
  EXPECT_EQ(t.RowState(0), 0);
  t.BeginAppend();
  t.Post();
  EXPECT_EQ(t.RowState(1), 0);
}

TEST_F(TableTest, SettingWithoutInsertIsAnError) {
  try {
    t.SetInt(1, 1);
    ADD_FAILURE();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.Status(), kTvDsStateError);
    EXPECT_STREQ(e.what(), "Dataset not in insert mode");
  }
  EXPECT_THROW(t.Post(), EngineError);
}

// The -1 results show that a prefix is no match and that FindField, unlike its sibling, compares
// letter case exactly.
TEST_F(TableTest, FieldLookupIgnoresAsciiCase) {
  EXPECT_EQ(t.FindFieldIgnoringCase("NAME"), 4);
  EXPECT_EQ(t.FindFieldIgnoringCase("Real"), 2);
  EXPECT_EQ(t.FindFieldIgnoringCase("nam"), -1);
  EXPECT_EQ(t.FindField("NAME"), -1);
}

TEST(EngineMemory, TheAllocatorSwitchesOnlyWhileNothingIsHeld) {
  // Static because the allocator's members are plain function pointers, so the lambdas below
  // cannot capture. It also has to outlive the test, as the counting allocator remains installed
  // afterwards.
  static size_t calls = 0;
  TvDsAllocator counting = {
      sizeof(TvDsAllocator),
      [](size_t n) -> void* { ++calls; return std::malloc(n); },
      [](void* p) { std::free(p); },
      [](size_t c, size_t n) -> void* { ++calls; return std::calloc(c, n); },
      [](void* p, size_t, size_t n) -> void* { ++calls; return std::realloc(p, n); },
  };
  {
    Table held;
    held.fields.push_back(Def("x", FieldType::kString));
    // The field's name holds a block from the current allocator. A switch now would hand that
    // block to another allocator's release function, so it must be refused.
    EXPECT_FALSE(SetAllocator(counting));
  }
  // The count must be back at zero before the switch can succeed, which also requires that earlier
  // tests in the same process released their tables.
  ASSERT_EQ(LiveBlocks(), 0u);
  ASSERT_TRUE(SetAllocator(counting));
  {
    Table t;
    t.fields.push_back(Def("a rather long field name that needs memory", FieldType::kString));
    t.BeginAppend();
    t.SetText(0, "x");
    t.Post();
  }
  EXPECT_GT(calls, 0u);
  // An allocator with a missing function is refused even though no table is alive at this point.
  TvDsAllocator incomplete = counting;
  incomplete.reallocate = nullptr;
  EXPECT_FALSE(SetAllocator(incomplete));
}

}  // namespace
}  // namespace tolvane::dataset::engine
