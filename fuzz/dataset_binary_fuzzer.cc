// The dataset engine's binary packet reader on any bytes. The first input byte chooses
// whether the file size, the trailer and the CRC are set right before reading, so that the
// fuzzer gets past the seal into the field, parameter and row decoding. A file it reads
// survives a save and load in every format unchanged.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "dataset/engine/binary_packet.h"
#include "dataset/engine/value_text.h"
#include "dataset_compare.h"
#include "fuzz_support.h"

using namespace tolvane::dataset::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvane::fuzz::FuzzInput input(data, size);
  const uint8_t mode = input.TakeByte();
  std::string file(input.Rest());
  if ((mode & 1) && file.size() >= 8) std::memcpy(file.data(), kBinaryMagic, 8);
  if ((mode & 2) && file.size() >= 56) {
    uint64_t file_size = file.size();
    for (int i = 0; i < 8; ++i) file[16 + i] = static_cast<char>(file_size >> (8 * i));
    std::memcpy(file.data() + file.size() - 8, "TVDE", 4);
    uint32_t crc = Crc32c(0, file.data(), file.size() - 8);
    for (int i = 0; i < 4; ++i) file[file.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
  }
  // An exact-size heap copy: the reader must not look past the file's end.
  std::unique_ptr<char[]> exact(new char[file.size()]);
  if (!file.empty()) std::memcpy(exact.get(), file.data(), file.size());
  Table table;
  try {
    ReadBinaryPacket(exact.get(), file.size(), table);
  } catch (const EngineError&) {
    tolvane::fuzz::Check(table.FieldCount() == 0 && table.RowCount() == 0,
                         "a file that fails leaves the target table empty");
    return 0;
  }
  tolvane::fuzz::CheckRoundTrips(table);
  return 0;
}
