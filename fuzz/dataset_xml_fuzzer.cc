// The dataset engine's XML packet reader on any bytes, and on the same bytes widened to
// UTF-16 text: it either reads a table or reports a packet error, and a table it reads
// survives a save and load in every format unchanged. ASCII bytes read the same through
// both readers: the same table, or the same error at the same place.
#include <cstdint>
#include <string>
#include <string_view>

#include "dataset/engine/xml_packet_reader.h"
#include "dataset_compare.h"
#include "fuzz_support.h"

using tolvane::dataset::engine::EngineError;
using tolvane::dataset::engine::ReadXmlPacket;
using tolvane::dataset::engine::Table;

namespace {

// The outcome of one read: the error text, or empty and the table. The byte reader's
// position ("at byte N", the last words) is spelt as the UTF-16 reader's.
std::string Outcome(const auto& read, Table& table, bool bytes) {
  try {
    read(table);
  } catch (const EngineError& e) {
    std::string message = e.what();
    const size_t at = message.rfind(" at byte ");
    if (bytes && at != std::string::npos) message.replace(at, 9, " at character ");
    return message.empty() ? "?" : message;
  }
  return {};
}

// ASCII text read as bytes and as UTF-16 code units. Text that may declare an encoding is
// left out: the byte reader decodes it by that code page first (some read ASCII otherwise).
void CheckBothWidths(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return;
  }
  if (bytes.find("encoding") != std::string_view::npos) return;
  Table narrow, wide;
  const std::string narrow_outcome = Outcome(
      [&](Table& t) { ReadXmlPacket(bytes.data(), bytes.size(), t); }, narrow, true);
  const std::u16string text(bytes.begin(), bytes.end());
  const std::string wide_outcome =
      Outcome([&](Table& t) { ReadXmlPacket(text.data(), text.size(), t); }, wide, false);
  tolvane::fuzz::Check(narrow_outcome == wide_outcome,
                       "ASCII reads with the same outcome as bytes and as UTF-16",
                       (narrow_outcome + " | " + wide_outcome).c_str());
  if (narrow_outcome.empty()) {
    tolvane::fuzz::Check(tolvane::fuzz::TableDifference(narrow, wide).empty(),
                         "ASCII reads to the same table as bytes and as UTF-16",
                         tolvane::fuzz::TableDifference(narrow, wide).c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvane::fuzz::FuzzInput input(data, size);
  const bool as_utf16 = input.TakeBool();
  std::string_view bytes = input.Rest();
  Table table;
  try {
    if (as_utf16) {
      // Each byte one code unit, plus pairs of bytes as code units beyond Latin-1 when the
      // input says so, so that surrogates and any character reach the reader.
      std::u16string text;
      for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = bytes[i];
        if (c == 0xFF && i + 2 < bytes.size()) {
          text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                               static_cast<unsigned char>(bytes[i + 2])));
          i += 2;
        } else {
          text.push_back(c);
        }
      }
      ReadXmlPacket(text.data(), text.size(), table);
    } else {
      CheckBothWidths(bytes);
      ReadXmlPacket(bytes.data(), bytes.size(), table);
    }
  } catch (const EngineError&) {
    tolvane::fuzz::Check(table.FieldCount() == 0 && table.RowCount() == 0,
                         "a packet that fails leaves the target table empty");
    return 0;
  }
  tolvane::fuzz::CheckRoundTrips(table);
  return 0;
}
