// The client dataset component: an in-memory table that is filled from a data packet (XML
// text, an XML or binary stream or file) or row by row, and saved in the three packet
// formats. The data lives in the engine (dataset/engine/); this class is the thin,
// typed face the program uses, with exactly the calls the benchmark and the marks
// converter make.
//
//   ClientDataSet cds;
//   cds.SetXMLData(packet_text);            // open, with the packet's fields and rows
//   cds.Insert();
//   cds.FieldByName(u"name").SetAsString(u"Lake");
//   cds.Post();
//   cds.SaveToFile("./tmp/tmp.cds", DataPacketFormat::kBinary);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/engine/engine_abi.h"
#include "dataset/engine_library.h"
#include "platform/build_variant.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::dataset {

// The program's string type: UTF-16 in tolvane, 8-bit (UTF-8) in tolvane-static.
// TOLVANE_DS_TEXT("Name") is a literal of that type.
#ifdef TOLVANE_8BIT
using String = std::string;
using StringView = std::string_view;
#define TOLVANE_DS_TEXT(literal) literal
#else
using String = std::u16string;
using StringView = std::u16string_view;
#define TOLVANE_DS_TEXT(literal) u##literal
#endif

enum class DataPacketFormat { kBinary, kXML, kXMLUTF8 };

enum class FieldType {
  kSmallint = kTvDsInt16,
  kInteger = kTvDsInt32,
  kLargeint = kTvDsInt64,
  kFloat = kTvDsDouble,
  kBoolean = kTvDsBoolean,
  kString = kTvDsString,
  kMemo = kTvDsText,
  kBlob = kTvDsBinary,
};

class ClientDataSet;

// One field of an open dataset; valid until the dataset is closed or reloaded. The
// setters work on the record being inserted and convert the value to the field's type.
class Field {
 public:
  const String& FieldName() const { return name_; }
  FieldType DataType() const { return type_; }

  void SetAsBoolean(bool value);
  // Text for text fields; for a binary field every character is one byte (0 to 255).
  void SetAsString(StringView value);
  void SetAsInteger(int32_t value);
  void SetAsFloat(double value);

 private:
  friend class ClientDataSet;
  Field(ClientDataSet* owner, int32_t index, String name, FieldType type)
      : owner_(owner), index_(index), name_(std::move(name)), type_(type) {}

  ClientDataSet* owner_;
  int32_t index_;
  String name_;
  FieldType type_;
};

class ClientDataSet {
 public:
  // A closed dataset without fields (no owner: the creator frees it). Loads the engine
  // on first use; throws EngineLoadError when it cannot.
  ClientDataSet();
  ~ClientDataSet();
  ClientDataSet(const ClientDataSet&) = delete;
  ClientDataSet& operator=(const ClientDataSet&) = delete;

  const String& Name() const { return name_; }
  void SetName(StringView name) { name_ = String(name); }
  // Kept so that callers written for datasets with attached controls read the same; this
  // dataset has no controls to notify, so there is nothing to do.
  void DisableControls() {}

  bool Active() const { return active_; }
  // Closes the dataset and discards its data, whether it was open or not.
  void Close();
  // Opens the dataset; it must hold data (a dataset whose data was discarded cannot).
  void Open();

  // Parses the packet and opens the dataset with its fields and rows; an empty text
  // discards the data and leaves the dataset closed. A packet that cannot be read raises
  // DBClientError and leaves the dataset as it was.
  void SetXMLData(StringView packet);
  // The packet from the stream's position to its end; binary or XML, recognised from
  // its first bytes.
  void LoadFromStream(platform::Stream& stream);
  void LoadFromFile(const std::string& file_name);
  // Writes a temporary file beside the target and renames it over the target when it is
  // complete, so that a failed save leaves the previous file whole.
  void SaveToFile(const std::string& file_name, DataPacketFormat format);

  // Off: inserted rows are merged into the data directly.
  void SetLogChanges(bool on);

  // Starts a new record (posting one that is pending); Post appends it, numbering the
  // autoincrement field from the packet's AUTOINCVALUE.
  void Insert();
  void Post();
  // The field of that name, comparing ASCII letters without case; throws DatabaseError.
  Field& FieldByName(StringView name);

  int FieldCount() const { return static_cast<int>(fields_.size()); }
  int64_t RecordCount() const;

 private:
  friend class Field;
  void CheckActive() const;
  [[noreturn]] void RaiseEngineError() const;
  void Check(int32_t status) const {
    if (status != kTvDsOk) RaiseEngineError();
  }
  void Opened();
  void LoadBytes(const char* data, size_t size, bool xml_only);

  const TvDsEngineApi& api_;
  TvDsEngine* engine_;
  String name_;
  bool active_ = false;
  std::vector<std::unique_ptr<Field>> fields_;
  // FieldByName's start: for each key of a name (its length and first and last letters
  // without case), the first field with that key, or -1. A name can only match a field
  // with its key, so the search starts there and finds the same field a scan from the
  // first would.
  static constexpr size_t kLookupSize = 256;
  int16_t lookup_[kLookupSize];
  std::string scratch_;  // bytes of the value being set
};

}  // namespace tolvane::dataset
