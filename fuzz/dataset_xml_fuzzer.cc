// The dataset engine's XML packet reader on any bytes, and on the same bytes widened to
// UTF-16 text: it either reads a table or reports a packet error, and a table it reads
// survives a save and load in every format unchanged.
#include <cstdint>
#include <string>

#include "dataset/engine/xml_packet_reader.h"
#include "dataset_compare.h"
#include "fuzz_support.h"

using tolvane::dataset::engine::EngineError;
using tolvane::dataset::engine::ReadXmlPacket;
using tolvane::dataset::engine::Table;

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
