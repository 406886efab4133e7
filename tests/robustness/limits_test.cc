// Resource limits of every reader, each input built here: a document nested 1,000,000
// deep, a start tag with 100,000 attributes, an attribute value and a text node of 256 MB,
// 10 million sibling elements, names of 1 MB and the entity-expansion bomb. Each reader
// must finish with the right result or a clear error; none may recurse on the depth or
// take quadratic time (the benchmark in bench/robustness checks the time; these tests
// would simply not finish).
//
// Sizes: the 256 MB values and the 10 million siblings run in the Release test build
// (make test-release, where CMake defines TOLVANE_FULL_LIMITS); the sanitizer build uses
// 16 MB and 1 million, which exercise the same code paths in a time and memory the
// sanitizers allow.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dataset/engine/table.h"
#include "dataset/engine/xml_packet_reader.h"
#include "reader_summary.h"

namespace tolvane::robustness {
namespace {

#ifdef TOLVANE_FULL_LIMITS
constexpr int64_t kLongValue = 256LL << 20;
constexpr int64_t kSiblings = 10'000'000;
#else
constexpr int64_t kLongValue = 16LL << 20;
constexpr int64_t kSiblings = 1'000'000;
#endif
constexpr int64_t kDepth = 1'000'000;
constexpr int64_t kAttributes = 100'000;
constexpr int64_t kLongName = 1LL << 20;

std::string Repeat(std::string_view piece, int64_t count) {
  std::string s;
  s.reserve(piece.size() * static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) s.append(piece);
  return s;
}

void ExpectEveryReader(const std::string& doc, const Summary& want) {
  for (const Reader& reader : XmlReaders()) {
    SCOPED_TRACE(reader.name);
    const Summary got = reader.read(doc);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.elements, want.elements);
    EXPECT_EQ(got.max_depth, want.max_depth);
    EXPECT_EQ(got.max_attributes, want.max_attributes);
    EXPECT_EQ(got.longest_name, want.longest_name);
    EXPECT_EQ(got.longest_value, want.longest_value);
  }
}

Summary Want(int64_t elements, int64_t depth, int64_t attributes, int64_t name, int64_t value) {
  Summary s;
  s.ok = true;
  s.elements = elements;
  s.max_depth = depth;
  s.max_attributes = attributes;
  s.longest_name = name;
  s.longest_value = value;
  return s;
}

TEST(Limits, NestedAMillionDeep) {
  const std::string doc = Repeat("<a>", kDepth) + "x" + Repeat("</a>", kDepth);
  ExpectEveryReader(doc, Want(kDepth, kDepth, 0, 1, 1));
}

TEST(Limits, AHundredThousandAttributes) {
  std::string doc = "<r";
  for (int64_t i = 0; i < kAttributes; ++i) {
    doc += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  }
  doc += "/>";
  const int64_t longest = std::to_string(kAttributes - 1).size();
  ExpectEveryReader(doc, Want(1, 1, kAttributes, longest + 1, longest));
}

TEST(Limits, ALongAttributeValueAndText) {
  const std::string value(static_cast<size_t>(kLongValue), 'v');
  const std::string doc = "<r a=\"" + value + "\">" + value + "</r>";
  ExpectEveryReader(doc, Want(1, 1, 1, 1, kLongValue));
}

TEST(Limits, TenMillionSiblings) {
  const std::string doc = "<r>" + Repeat("<a/>", kSiblings) + "</r>";
  ExpectEveryReader(doc, Want(kSiblings + 1, 2, 0, 1, 0));
}

TEST(Limits, NamesOfAMegabyte) {
  const std::string element(static_cast<size_t>(kLongName), 'e');
  const std::string attribute(static_cast<size_t>(kLongName), 'n');
  const std::string doc =
      "<" + element + " " + attribute + "=\"v\"><x/></" + element + ">";
  ExpectEveryReader(doc, Want(2, 2, 1, kLongName, 1));
}

// Ten levels of ten references each: 10^10 characters if expanded.
std::string EntityBomb() {
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
  for (int i = 1; i <= 10; ++i) {
    doc += "<!ENTITY lol" + std::to_string(i) + " \"" +
           Repeat("&lol" + std::to_string(i - 1) + ";", 10) + "\">\n";
  }
  return doc + "]>\n<lolz>&lol10;</lolz>";
}

TEST(Limits, TheEntityBombFailsFast) {
  const std::string doc = EntityBomb();
  for (const Reader& reader : XmlReaders()) {
    SCOPED_TRACE(reader.name);
    const Summary got = reader.read(doc);
    if (std::string(reader.name).rfind("compact", 0) == 0) {
      // The compact document expands no declared entity. It skips a DOCTYPE up to the
      // first ">", which here lies inside the internal subset, and the rest of the
      // subset is then malformed markup.
      EXPECT_EQ(got.error, "XMLDocError: Xml Parse error");
    } else {
      EXPECT_FALSE(got.ok);
      EXPECT_NE(got.error.find("parse error: "), std::string::npos) << got.error;
    }
  }
}

// The dataset engine's packet reader on packets shaped like the limits above.
struct PacketOutcome {
  bool ok;
  std::string error;
  size_t rows = 0;
  size_t fields = 0;
  size_t longest = 0;
};

PacketOutcome ReadPacket(const std::string& packet) {
  PacketOutcome out{false, ""};
  dataset::engine::Table table;
  try {
    dataset::engine::ReadXmlPacket(packet.data(), packet.size(), table);
  } catch (const dataset::engine::EngineError& e) {
    out.error = e.what();
    return out;
  }
  out.ok = true;
  out.rows = table.RowCount();
  out.fields = table.FieldCount();
  for (size_t r = 0; r < table.RowCount(); ++r) {
    for (size_t f = 0; f < table.FieldCount(); ++f) {
      const dataset::engine::Cell& cell = table.Row(r)[f];
      if (cell.present && dataset::engine::HoldsBytes(table.fields[f].type)) {
        out.longest = std::max<size_t>(out.longest, cell.size);
      }
    }
  }
  return out;
}

std::string PacketWith(const std::string& fields, const std::string& rows) {
  return "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA>"
         "<FIELDS>" +
         fields + "</FIELDS><PARAMS/></METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET>";
}

TEST(DatasetLimits, TenMillionRows) {
  const PacketOutcome got = ReadPacket(PacketWith("<FIELD attrname=\"a\" fieldtype=\"i4\"/>",
                                                  Repeat("<ROW a=\"7\"/>", kSiblings)));
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.rows, static_cast<size_t>(kSiblings));
}

TEST(DatasetLimits, AHundredThousandFieldsInOneRow) {
  std::string fields, row = "<ROW";
  for (int64_t i = 0; i < kAttributes; ++i) {
    const std::string name = "f" + std::to_string(i);
    fields += "<FIELD attrname=\"" + name + "\" fieldtype=\"string\"/>";
    row += " " + name + "=\"" + std::to_string(i) + "\"";
  }
  // The row names its fields in reverse order too, which no position hint can follow.
  std::string reversed = "<ROW";
  for (int64_t i = kAttributes - 1; i >= 0; --i) {
    reversed += " f" + std::to_string(i) + "=\"x\"";
  }
  const PacketOutcome got = ReadPacket(PacketWith(fields, row + "/>" + reversed + "/>"));
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.fields, static_cast<size_t>(kAttributes));
  EXPECT_EQ(got.rows, 2u);
}

TEST(DatasetLimits, ALongValueAndALongName) {
  const std::string name(static_cast<size_t>(kLongName), 'n');
  const std::string value(static_cast<size_t>(kLongValue), 'v');
  const PacketOutcome got =
      ReadPacket(PacketWith("<FIELD attrname=\"" + name + "\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>",
                            "<ROW " + name + "=\"" + value + "\"/>"));
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.longest, static_cast<size_t>(kLongValue));
}

TEST(DatasetLimits, DeepNestingAndTheBombAreRefused) {
  const struct {
    const char* desc;
    std::string packet;
  } kCases[] = {
      {"nested a million deep", "<DATAPACKET Version=\"2.0\">" + Repeat("<a>", kDepth) +
                                    Repeat("</a>", kDepth) + "</DATAPACKET>"},
      {"entity bomb", EntityBomb()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.desc);
    const PacketOutcome got = ReadPacket(c.packet);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error.rfind("Data packet: ", 0), 0u) << got.error;
  }
}

}  // namespace
}  // namespace tolvane::robustness
