// The marks converter: reads the marks packet with the compact document in SAX mode and,
// from the start-element events alone, fills a client dataset row by row. PARAMS creates
// the dataset from a fixed packet template; every ROW becomes one posted record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compactxml/compact_string.h"
#include "compactxml/xml_document.h"
#include "compactxml/string_list.h"
#include "dataset/client_data_set.h"
#include "driver/report_console.h"
#include "driver/timer.h"
#include "platform/build_variant.h"
#include "platform/code_pages.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::driver {

// The packet template with the fifteen marks fields, no rows and AUTOINCVALUE start.
std::string MarksPacketTemplate(int32_t autoinc_start);

class CompactXmlToDataSet {
 public:
  CompactXmlToDataSet();
  ~CompactXmlToDataSet();

  // Times the conversion of the whole stream and writes its line and an empty line. The
  // filled dataset is discarded.
  void Process(platform::Stream& stream, Timer& timer, Console& console);

  // The same conversion from the stream's start, untimed and silent, for measuring tools
  // and tests; the filled dataset stays until the next conversion.
  void Convert(platform::Stream& stream);
  const dataset::ClientDataSet* DataSet() const { return cds_marks_.get(); }

 private:
  void Prepare();
  std::unique_ptr<compact::XMLDocument> NewDocument();
  void HandleStartElement(const std::string& name, const compact::Strings& attributes);
  void HandleDeclaration(const std::string& target, const std::string& data);
  void RecreateDataSet(int32_t autoinc_start);
  void InsertRow(const compact::Strings& attributes);
  // The row attributes the converter reads, in the order of kRowAttributes.
  static constexpr int kRowAttributeCount = 14;
  // Fills row_values_ with what GetValue gives for each of them.
  void ReadRowValues(const compact::Strings& attributes);
  // Attribute bytes as the dataset's text, through the declared code page.
  const dataset::String& Text(std::string_view bytes);
  // Decoded binary bytes, one character per byte.
  const dataset::String& Bytes(std::string_view bytes);

  std::unique_ptr<dataset::ClientDataSet> cds_marks_;
  compact::FormatSettings format_settings_;
  bool seen_element_ = false;
  uint32_t code_page_ = 0;  // declared by the document; 0 until then (system default)
  std::unique_ptr<platform::CodePageConverter> converter_;
  dataset::String text_;
  std::string binary_;  // decoded Base64; grows, never shrinks
  std::string_view row_values_[kRowAttributeCount];
  std::string owned_values_[kRowAttributeCount];  // for lists not read in place
  std::vector<int8_t> last_match_;  // per list place: the attribute its name was, or -1
};

}  // namespace tolvane::driver
