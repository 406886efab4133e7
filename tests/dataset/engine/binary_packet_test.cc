// The binary format's guards: a truncated, corrupted, extended or newer file is refused
// with a message naming the byte, and the table stays as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dataset/engine/binary_packet.h"
#include "dataset/engine/memory.h"
#include "dataset/engine/value_text.h"
#include "engine_test_util.h"

namespace tolvane::dataset::engine {
namespace {

using testing::Def;
using testing::Format;
using testing::Save;

// Three rows of a number and a text, small enough for the tests to address bytes directly. The
// offsets used below depend on this shape: the header takes 48 bytes, then come a 4-byte length of
// an empty packet version, the 4-byte length of the first name and "n" itself at byte 56, so its
// type is at byte 57.
std::string SmallFile() {
  Table t;
  t.fields.push_back(Def("n", FieldType::kInt32));
  t.fields.push_back(Def("s", FieldType::kString));
  t.SetLogChanges(false);
  for (int i = 0; i < 3; ++i) {
    t.BeginAppend();
    t.SetInt(0, i);
    t.SetText(1, "text");
    t.Post();
  }
  return Save(t, Format::kBinary);
}

// Patches bytes and seals the file again, as a writer of another version would have.
std::string Patched(std::string file, size_t at, const std::string& bytes) {
  // The replacement has the length of what it covers, so later offsets stay put.
  file.replace(at, bytes.size(), bytes);
  // The checksum covers all but the last 8 bytes and is stored in the last 4, lowest byte first.
  // Without the new seal a patched file would be refused for its checksum and the check under test
  // would not be reached.
  uint32_t crc = Crc32c(0, file.data(), file.size() - 8);
  for (int i = 0; i < 4; ++i) file[file.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
  return file;
}

// The file in a block of the engine's memory, as the component reads a file.
RawBuffer<char> Block(const std::string& file) {
  char* data = static_cast<char*>(Allocate(file.size()));
  std::memcpy(data, file.data(), file.size());
  // The buffer takes over the block, so it must come from the engine's Allocate.
  return RawBuffer<char>::Adopt(data, file.size());
}

// The error of the copying read; the in-place read of a block must give the same one, keep
// the table as it was and release the block.
std::string Error(const std::string& file) {
  // Each call starts with a fresh table holding one field, so a field count other than 1 after an
  // error shows that the failed read touched it.
  const auto error_of = [&](bool in_place) -> std::string {
    Table t;
    t.fields.push_back(Def("old", FieldType::kInt16));
    try {
      if (in_place) {
        ReadBinaryPacket(Block(file), t);
      } else {
        ReadBinaryPacket(file.data(), file.size(), t);
      }
    } catch (const EngineError& e) {
      EXPECT_EQ(t.FieldCount(), 1u);
      return e.what();
    }
    return "no error";
  };
  // Taken before both reads; the tables and blocks made inside error_of are gone by the time it is
  // compared.
  const size_t blocks = LiveBlocks();
  const std::string copied = error_of(false);
  EXPECT_EQ(error_of(true), copied) << "in place";
  EXPECT_EQ(LiveBlocks(), blocks) << "a block is left behind";
  return copied;
}

TEST(BinaryPacket, StartsWithItsSignatureAndVersion) {
  std::string file = SmallFile();
  EXPECT_TRUE(LooksBinary(file.data(), file.size()));
  // The length is given because the literal ends in a zero byte. The last two bytes are version 1,
  // lowest byte first.
  EXPECT_EQ(file.substr(0, 10), std::string("\x89TVDS\r\n\x1A\x01\x00", 10));
  EXPECT_FALSE(LooksBinary("<?xml", 5));
}

TEST(BinaryPacket, BadFilesAreRefusedWithWhereAndWhy) {
  const std::string file = SmallFile();
  const std::string size = std::to_string(file.size());
  std::string flipped = file;
  // This one is deliberately not sealed again, so the checksum has to catch it.
  flipped[60] ^= 0x20;
  struct Case {
    const char* desc;
    std::string bytes;
    std::string message;
  } const kCases[] = {
      {"cut in the header", file.substr(0, 20),
       "Binary data packet: truncated: the file has 20 bytes at byte 20"},
      {"cut in the rows", file.substr(0, file.size() - 12),
       "Binary data packet: truncated: the file has " + std::to_string(file.size() - 12) +
           " of its " + size + " bytes"},
      {"bytes appended", file + "xx", "Binary data packet: 2 bytes after the end of the packet at byte " + size},
      {"a flipped bit", flipped, "Binary data packet: checksum mismatch: the file is corrupted"},
      {"a newer version", Patched(file, 8, std::string("\x02\x00", 2)),
       "Binary data packet: format version 2 is newer than this engine reads (1) at byte 8"},
      {"an unknown field type", Patched(file, 48 + 4 + 4 + 1, "\x09"),
       "Binary data packet: unknown field type 9 of field 'n' at byte 57"},
      {"a string length beyond the file", Patched(file, 48, std::string("\xff\xff\xff\x7f", 4)),
       "Binary data packet: truncated packet version at byte 52"},
      {"a row count beyond the file", Patched(file, 24, std::string("\xff\xff\xff\xff", 4)),
       "Binary data packet: row count beyond the file"},
      {"a header flag set", Patched(file, 12, std::string("\x01\x00\x00\x00", 4)),
       "Binary data packet: header flags 1 are not 0 at byte 12"},
      {"the highest header flag set", Patched(file, 12, std::string("\x00\x00\x00\x80", 4)),
       "Binary data packet: header flags 2147483648 are not 0 at byte 12"},
      // Sizes are unsigned: one above 2^63 is printed as it stands, not as a negative number.
      {"a file size above 2^63", Patched(file, 16, std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8)),
       "Binary data packet: truncated: the file has " + size +
           " of its 18446744073709551615 bytes at byte " + size},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    std::string message = Error(c.bytes);
    // Only the beginning is compared, since some expected messages leave out the byte offset that
    // may follow.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
  }
}

TEST(BinaryPacket, ABooleanByteOtherThanZeroOrOneIsRefusedWithItsOffset) {
  auto file_with = [](bool value) {
    Table t;
    t.fields.push_back(Def("b", FieldType::kBoolean));
    t.SetLogChanges(false);
    t.BeginAppend();
    t.SetBool(0, value);
    t.Post();
    return Save(t, Format::kBinary);
  };
  const std::string no = file_with(false), yes = file_with(true);
  ASSERT_EQ(no.size(), yes.size());
  // The two files differ only in the stored value, so the first difference locates its byte
  // without fixing the layout in the test.
  size_t at = 0;
  while (at < no.size() && no[at] == yes[at]) ++at;
  // The checksums differ as well; a first difference there would mean that the value itself was
  // not found.
  ASSERT_LT(at, no.size() - 8) << "the value byte comes before the checksum";
  EXPECT_EQ(Error(Patched(no, at, "\x02")),
            "Binary data packet: row 1, field 'b': 2 is not a boolean at byte " +
                std::to_string(at));
}

TEST(BinaryPacket, EveryTruncationFailsCleanly) {
  const std::string file = SmallFile();
  // Covers each length from 0 to one byte short of the whole. The direct read starts with an empty
  // table, while Error repeats the cut with a filled one and with the in-place read.
  for (size_t n = 0; n < file.size(); ++n) {
    std::string cut = file.substr(0, n);
    Table t;
    EXPECT_THROW(ReadBinaryPacket(cut.data(), cut.size(), t), EngineError) << n;
    EXPECT_EQ(t.FieldCount(), 0u);
    EXPECT_NE(Error(cut), "no error") << n;
  }
}

TEST(BinaryPacket, ABlockReadKeepsTheValuesWhereTheyLie) {
  Table original;
  original.fields.push_back(Def("n", FieldType::kInt32));
  original.fields.push_back(Def("s", FieldType::kString));
  original.fields.push_back(Def("b", FieldType::kBinary, "Binary"));
  original.SetLogChanges(false);
  const char* const kTexts[] = {"", "plain", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5"};
  for (int i = 0; i < 3; ++i) {
    original.BeginAppend();
    original.SetInt(0, i);
    original.SetText(1, kTexts[i]);
    // Row 1 leaves its binary field unset, so the file also holds an absent value. The explicit
    // length keeps the leading zero byte.
    if (i != 1) original.SetText(2, std::string("\0\x01\xFF", 3) + kTexts[i]);
    original.Post();
  }
  const std::string file = Save(original, Format::kBinary);
  // Counted while the original table is alive, so its own blocks are in both counts.
  const size_t blocks = LiveBlocks();
  {
    Table t;
    RawBuffer<char> block = Block(file);
    // Kept before the move below, after which the block belongs to the table.
    const char* const begin = block.Data();
    ReadBinaryPacket(std::move(block), t);
    EXPECT_EQ(Save(t, Format::kBinary), file);
    for (size_t r = 0; r < t.RowCount(); ++r) {
      // Starts at 1 because field 0 is a number, with no bytes to point into the block.
      for (size_t f = 1; f < t.FieldCount(); ++f) {
        const Cell& cell = t.Row(r)[f];
        if (!cell.present) continue;
        SCOPED_TRACE(::testing::Message() << "row " << r << ", field " << f);
        const std::string_view bytes = t.Bytes(cell);
        // Both ends of each value must lie inside the block, which shows that the text was not
        // copied elsewhere.
        EXPECT_GE(bytes.data(), begin);
        EXPECT_LE(bytes.data() + bytes.size(), begin + file.size());
      }
    }
    // A record appended afterwards is stored apart from the file's values and leaves them whole.
    t.BeginAppend();
    t.SetInt(0, 3);
    t.SetText(1, "appended");
    t.Post();
    // Saving and reading into a second table checks the old and the new values together, the ones
    // in the block and the one appended.
    Table back;
    const std::string saved = Save(t, Format::kBinary);
    ReadBinaryPacket(saved.data(), saved.size(), back);
    ASSERT_EQ(back.RowCount(), 4u);
    EXPECT_EQ(back.Bytes(back.Row(2)[1]), kTexts[2]);
    EXPECT_EQ(back.Bytes(back.Row(3)[1]), "appended");
  }
  EXPECT_EQ(LiveBlocks(), blocks) << "the table released its block";
}

TEST(BinaryPacket, AnOlderLayoutWithALongerHeaderIsSteppedOver) {
  // A header grown by 8 bytes (as a later version may write) keeps the body readable.
  std::string file = SmallFile();
  // The 8 zero bytes go between the header and the body, moving the body from byte 48 to 56.
  std::string longer = file.substr(0, 48) + std::string(8, '\0') + file.substr(48);
  // The header's length is at byte 10; 56 fits in its low byte.
  longer[10] = 56;
  uint64_t total = longer.size();
  // The total size at byte 16 must grow too, or the file would be refused as having bytes after
  // its end.
  for (int i = 0; i < 8; ++i) longer[16 + i] = static_cast<char>(total >> (8 * i));
  // Writes the first byte over itself, just to have the checksum renewed.
  longer = Patched(longer, 0, longer.substr(0, 1));
  Table t;
  ReadBinaryPacket(longer.data(), longer.size(), t);
  EXPECT_EQ(t.RowCount(), 3u);
}

}  // namespace
}  // namespace tolvane::dataset::engine

namespace tolvane::dataset::engine {
namespace {

TEST(BinaryPacket, ResealedMutationsNeverCrashOrHalfLoad) {
  // The checksum stops random damage; a file re-sealed after the damage reaches the
  // parser itself, which must refuse it cleanly or read a whole table.
  const std::string file = SmallFile();
  // A fixed seed and unsigned wrapping give the same 3000 mutations on each run, so a failure can
  // be repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    seed = seed * 1103515245u + 12345u;
    std::string bytes = file;
    // Picks a byte from 16 up to 9 before the end. The signature, version, header length and flags
    // stay whole, as do the last 8 bytes, so the damage falls on the sizes, counts and body.
    size_t at = 16 + (seed >> 8) % (bytes.size() - 24);
    bytes[at] = static_cast<char>(seed >> 3);
    bytes = Patched(bytes, 0, bytes.substr(0, 1));
    Table t;
    try {
      ReadBinaryPacket(bytes.data(), bytes.size(), t);
      // A mutation may be harmless, for instance another digit in a number or the same byte again.
      // The read may then succeed, but it must deliver both fields.
      EXPECT_EQ(t.FieldCount(), 2u);
    } catch (const EngineError& e) {
      EXPECT_EQ(e.Status(), kTvDsPacketError);
      // After a refusal the table must be as empty as before the read.
      EXPECT_EQ(t.FieldCount(), 0u);
    }
  }
}

}  // namespace
}  // namespace tolvane::dataset::engine
