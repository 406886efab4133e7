// The dataset engine's binary packet reader on any bytes. The first input byte chooses
// whether the file size, the trailer and the CRC are set right before reading, so that the
// fuzzer gets past the seal into the field, parameter and row decoding. A file it reads
// survives a save and load in every format unchanged, and reading it in place from a block
// of the engine's memory gives the same table or the same error.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "dataset/engine/binary_packet.h"
#include "dataset/engine/memory.h"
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
  std::string error;
  try {
    ReadBinaryPacket(exact.get(), file.size(), table);
  } catch (const EngineError& e) {
    tolvane::fuzz::Check(table.FieldCount() == 0 && table.RowCount() == 0,
                         "a file that fails leaves the target table empty");
    error = e.what();
  }
  // The same file read in place, from an exact-size block of the engine's memory as the
  // component reads files: the same table or the same error, and no block left behind.
  const size_t blocks = LiveBlocks();
  {
    char* block = static_cast<char*>(Allocate(file.size()));
    if (!file.empty()) std::memcpy(block, file.data(), file.size());
    Table in_place;
    std::string in_place_error;
    try {
      ReadBinaryPacket(RawBuffer<char>::Adopt(block, file.size()), in_place);
    } catch (const EngineError& e) {
      in_place_error = e.what();
    }
    tolvane::fuzz::Check(in_place_error == error, "the in-place read fails as the copying one");
    if (error.empty()) {
      tolvane::fuzz::Check(tolvane::fuzz::TableDifference(table, in_place).empty(),
                           "the in-place read gives the copying read's table");
      tolvane::fuzz::CheckRoundTrips(in_place);
    }
  }
  tolvane::fuzz::Check(LiveBlocks() == blocks, "the in-place read releases its block");
  if (error.empty()) tolvane::fuzz::CheckRoundTrips(table);
  return 0;
}
