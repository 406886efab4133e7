// The marks converter: the packet template, rows turned into posted records, and the
// failures of odd packets (rows before PARAMS, a second PARAMS, lower-case rows, comma
// decimals, missing attributes).
#include "driver/marks_converter.h"

#include <gtest/gtest.h>

#include <string>

#include "../tools/child_process.h"
#include "platform/exception.h"
#include "platform/stream.h"
#include "recording_console.h"

namespace TOLVANE_NAMESPACE::driver {
namespace {

using tolvane::testing::ReadWholeFile;
using tolvane::testing::TempFolder;

// Feeds small hand-written packets to the marks converter and checks the dataset it builds.
// ConvertedRows writes a packet into a memory stream, converts it, saves the dataset as UTF-8 XML
// and returns the row part, so the tests compare text; ConversionError returns the error line
// instead. Row supplies one complete row element that tests use whole, alter or repeat. StepTimer
// moves one tick per reading, which makes the time that Process prints exact.
class StepTimer : public Timer {
 public:
  int64_t GetFrequency() override { return 1000; }
  int64_t GetCounter() override { return ++counter_; }

 private:
  int64_t counter_ = 0;
};

const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><DATAPACKET>";
const char kTail[] = "</DATAPACKET>";

// extra goes after the other attributes, so a name repeated there loses to the first one unless
// the caller removes that. The id of 1 does not reach the dataset: ids are counted from
// AUTOINCVALUE.
std::string Row(const std::string& extra = "") {
  return "<ROW id=\"1\" Visible=\"True\" name=\"Lake &amp; Pier\" categoryid=\"3\" "
         "descr=\"a&#13;&#10;b\" LonL=\"37.5\" LatT=\"55.75\" LonR=\"37.625\" LatB=\"55.5\" "
         "PicName=\"pin.png\" LonLatArr=\"AAAAAAAA8D8AAAAAAAAAQA==\" Color1=\"-1\" "
         "Color2=\"$FF\" Scale1=\"0\" Scale2=\"10\"" + extra + "/>";
}

// Converts the packet and returns the dataset's rows as its UTF-8 XML says them.
std::string ConvertedRows(const std::string& packet, size_t* rows = nullptr) {
  platform::MemoryStream stream;
  stream.WriteBuffer(packet.data(), static_cast<int64_t>(packet.size()));
  CompactXmlToDataSet converter;
  converter.Convert(stream);
  TempFolder folder;
  const std::string file = folder.Path() + "/out.sml";
  const_cast<dataset::ClientDataSet*>(converter.DataSet())
      ->SaveToFile(file, dataset::DataPacketFormat::kXMLUTF8);
  if (rows) *rows = static_cast<size_t>(converter.DataSet()->RecordCount());
  std::string xml = ReadWholeFile(file);
  // The result starts with the opening ROWDATA tag and stops before the closing one. The saved
  // file must hold such a pair: if the opening tag is not found, start is npos and substr throws.
  size_t start = xml.find("<ROWDATA>");
  return xml.substr(start, xml.find("</ROWDATA>") - start);
}

std::string ConversionError(const std::string& packet) {
  platform::MemoryStream stream;
  stream.WriteBuffer(packet.data(), static_cast<int64_t>(packet.size()));
  try {
    // Only platform exceptions become text, as class name, colon and message; others pass through
    // and fail the test. A packet that converts gives "no error", so a failed comparison is
    // readable.
    CompactXmlToDataSet().Convert(stream);
  } catch (const platform::Exception& e) {
    return std::string(e.ClassName()) + ": " + e.what();
  }
  return "no error";
}

TEST(MarksConverter, TemplateIsBuiltPieceByPiece) {
  // The template is compared byte for byte, so the runs of 11 and 19 spaces between the tags count
  // too. The parameter -12 goes in with its sign.
  const std::string b11(11, ' '), b19(19, ' ');
  std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\">"
      "   <METADATA>" + b11 + "<FIELDS>" +
      b19 + "<FIELD attrname=\"id\" fieldtype=\"i4\" readonly=\"true\" SUBTYPE=\"Autoinc\"/>" +
      b19 + "<FIELD attrname=\"name\" fieldtype=\"string\" WIDTH=\"255\"/>" +
      b19 + "<FIELD attrname=\"descr\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>" +
      b19 + "<FIELD attrname=\"scale1\" fieldtype=\"i4\"/>" +
      b19 + "<FIELD attrname=\"scale2\" fieldtype=\"i4\"/>" +
      b19 + "<FIELD attrname=\"lonlatarr\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>" +
      b19 + "<FIELD attrname=\"lonL\" fieldtype=\"r8\"/>" +
      b19 + "<FIELD attrname=\"latT\" fieldtype=\"r8\"/>" +
      b19 + "<FIELD attrname=\"LonR\" fieldtype=\"r8\"/>" +
      b19 + "<FIELD attrname=\"LatB\" fieldtype=\"r8\"/>" +
      b19 + "<FIELD attrname=\"color1\" fieldtype=\"i4\"/>" +
      b19 + "<FIELD attrname=\"color2\" fieldtype=\"i4\"/>" +
      b19 + "<FIELD attrname=\"visible\" fieldtype=\"boolean\"/>" +
      b19 + "<FIELD attrname=\"picname\" fieldtype=\"string\" WIDTH=\"255\"/>" +
      b19 + "<FIELD attrname=\"categoryid\" fieldtype=\"i4\"/>" +
      b11 + "</FIELDS>" + b11 + "<PARAMS AUTOINCVALUE=\"-12\"/>" +
      "   </METADATA>   <ROWDATA/></DATAPACKET>";
  EXPECT_EQ(MarksPacketTemplate(-12), expected);
}

TEST(MarksConverter, RowsBecomeRecordsNumberedFromTheParameter) {
  size_t rows = 0;
  // PARAMS sits in METADATA and the rows in ROWDATA here, while other tests put both straight
  // under DATAPACKET and still get records: the converter goes by element name, not by nesting.
  std::string out = ConvertedRows(std::string(kHead) + "<METADATA><PARAMS AUTOINCVALUE=\"40\"/>"
                                  "</METADATA><ROWDATA>" + Row() + Row() + "</ROWDATA>" + kTail,
                                  &rows);
  EXPECT_EQ(rows, 2u);
  // Fields come out in the template's order, not the order of Row. Color2 is read as hexadecimal,
  // $FF to 255, and True is saved as TRUE.
  const std::string expected_row =
      " name=\"Lake &amp; Pier\" descr=\"a&#13;&#10;b\" scale1=\"0\" scale2=\"10\" "
      "lonlatarr=\"AAAAAAAA8D8AAAAAAAAAQA==\" lonL=\"37.5\" latT=\"55.75\" LonR=\"37.625\" "
      "LatB=\"55.5\" color1=\"-1\" color2=\"255\" visible=\"TRUE\" picname=\"pin.png\" "
      "categoryid=\"3\"/>";
  // AUTOINCVALUE 40 numbers the two rows 40 and 41, though both say id 1.
  EXPECT_EQ(out, "<ROWDATA>\n<ROW id=\"40\"" + expected_row + "\n<ROW id=\"41\"" + expected_row +
                     "\n");
}

TEST(MarksConverter, EachRowReadsItsOwnAttributesWhateverTheirOrderAndCase) {
  // Attribute names match without case and the first of two such names wins, as when
  // each is looked up on its own; the order may change from row to row.
  const std::string second =
      "<ROW SCALE2=\"7\" NAME=\"Upper\" name=\"lower\" picname=\"p.png\" Color2=\"2\" "
      "visible=\"false\" LATB=\"1.5\" latt=\"2.5\" lonr=\"3.5\" lonl=\"4.5\" "
      "CategoryID=\"9\" Scale1=\"6\" color1=\"1\" descr=\"d\" lonlatarr=\"AQI=\"/>";
  // The reordered row stands between two ordinary ones, so attribute positions remembered from one
  // row and not checked for the next would mix up values in row 2 or 3.
  std::string out = ConvertedRows(std::string(kHead) + "<PARAMS AUTOINCVALUE=\"1\"/>" + Row() +
                                  second + Row() + kTail);
  const std::string first_row =
      " name=\"Lake &amp; Pier\" descr=\"a&#13;&#10;b\" scale1=\"0\" scale2=\"10\" "
      "lonlatarr=\"AAAAAAAA8D8AAAAAAAAAQA==\" lonL=\"37.5\" latT=\"55.75\" LonR=\"37.625\" "
      "LatB=\"55.5\" color1=\"-1\" color2=\"255\" visible=\"TRUE\" picname=\"pin.png\" "
      "categoryid=\"3\"/>";
  EXPECT_NE(out.find("<ROW id=\"1\"" + first_row), std::string::npos) << out;
  EXPECT_NE(out.find("<ROW id=\"3\"" + first_row), std::string::npos) << out;
  EXPECT_NE(out.find("<ROW id=\"2\" name=\"Upper\" descr=\"d\" scale1=\"6\" scale2=\"7\" "
                     "lonlatarr=\"AQI=\" lonL=\"4.5\" latT=\"2.5\" LonR=\"3.5\" LatB=\"1.5\" "
                     "color1=\"1\" color2=\"2\" visible=\"FALSE\" picname=\"p.png\" "
                     "categoryid=\"9\"/>"),
            std::string::npos)
      << out;
}

TEST(MarksConverter, ProcessPrintsItsTimedLineAndAnEmptyLine) {
  std::string packet = std::string(kHead) + "<PARAMS AUTOINCVALUE=\"1\"/>" + Row() + kTail;
  platform::MemoryStream stream;
  stream.WriteBuffer(packet.data(), static_cast<int64_t>(packet.size()));
  StepTimer timer;
  testing::RecordingConsole console;
  CompactXmlToDataSet().Process(stream, timer, console);
  // The readings are 1 and 2, and one tick at 1000 per second is 0.001. The second newline is the
  // empty line that follows the group.
  EXPECT_EQ(console.text,
            "CompactXmlToDataSet in SAX mode: 0.00100000 sec.\n\n");
}

TEST(MarksConverter, OddPacketsBehaveAsTheConverterDefines) {
  const std::string params = "<PARAMS AUTOINCVALUE=\"5\"/>";
  {
    SCOPED_TRACE("a second PARAMS starts again, empty");
    size_t rows = 0;
    std::string out = ConvertedRows(std::string(kHead) + params + Row() + Row() +
                                        "<PARAMS AUTOINCVALUE=\"90\"/>" + Row() + kTail,
                                    &rows);
    EXPECT_EQ(rows, 1u);
    // The opening tag takes 9 characters and the newline 1, so the first row starts at offset 10.
    EXPECT_EQ(out.find("<ROW id=\"90\""), 10u) << out;
  }
  {
    SCOPED_TRACE("a lower-case row element is a row");
    size_t rows = 0;
    std::string row = Row();
    // Index 0 is the angle bracket, so the three letters at 1 to 3 are the element name.
    row.replace(1, 3, "row");
    ConvertedRows(std::string(kHead) + params + row + kTail, &rows);
    EXPECT_EQ(rows, 1u);
  }
  {
    SCOPED_TRACE("missing Visible, strings and LonLatArr read as false and empty");
    std::string out = ConvertedRows(std::string(kHead) + params +
                                    "<ROW categoryid=\"1\" LonL=\"1\" LatT=\"2\" LonR=\"3\" "
                                    "LatB=\"4\" Color1=\"5\" Color2=\"6\" Scale1=\"7\" "
                                    "Scale2=\"8\"/>" + kTail);
    EXPECT_NE(out.find("<ROW id=\"5\" name=\"\" descr=\"\" scale1=\"7\" scale2=\"8\" "
                       "lonlatarr=\"\" lonL=\"1\" latT=\"2\" LonR=\"3\" LatB=\"4\" color1=\"5\" "
                       "color2=\"6\" visible=\"FALSE\" picname=\"\" categoryid=\"1\"/>"),
              std::string::npos)
        << out;
  }
  struct Case {
    const char* desc;
    std::string packet;
    const char* error;
  } const kCases[] = {
      {"rows before PARAMS", std::string(kHead) + Row() + params + kTail,
       "DatabaseError: Cannot perform this operation on a closed dataset"},
      {"a comma decimal separator", std::string(kHead) + params + Row(" LonL=\"1,5\"").replace(
                                                                      Row().find(" LonL=\"37.5\""), 12, "") + kTail,
       "ConvertError: '1,5' is not a valid floating point value"},
      {"a missing integer", std::string(kHead) + params + "<ROW LonL=\"1\"/>" + kTail,
       "ConvertError: '' is not a valid integer value"},
      {"a missing coordinate", std::string(kHead) + params + "<ROW categoryid=\"1\"/>" + kTail,
       "ConvertError: '' is not a valid floating point value"},
      {"PARAMS without AUTOINCVALUE", std::string(kHead) + "<PARAMS/>" + kTail,
       "ConvertError: '' is not a valid integer value"},
  };
  // The cases pin an order as well. With only LonL present the integer error comes first, so
  // categoryid is converted before the missing LatT; with only categoryid present the coordinate
  // error comes before the missing colours and scales. In the comma case the 12 characters of the
  // good LonL are cut out, since otherwise it would win over the appended 1,5.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    EXPECT_EQ(ConversionError(c.packet), c.error);
  }
}

TEST(MarksConverter, TextIsWidenedThroughTheDeclaredCodePage) {
  // "Мост" in windows-1251 bytes: widened through the declared code page, not as UTF-8.
  std::string packet = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><DATAPACKET>"
                       "<PARAMS AUTOINCVALUE=\"1\"/>" + Row() + kTail;
  // 15 is the length of the escaped name in the packet. The four bytes are four letters in
  // windows-1251 but not valid UTF-8, so a wrong decoding can't pass.
  packet.replace(packet.find("Lake &amp; Pier"), 15, "\xCC\xEE\xF1\xF2");
  std::string out = ConvertedRows(packet);
  EXPECT_NE(out.find("name=\"Мост\""), std::string::npos) << out;
  // Only the opening declaration names the code page; a second one inside is not obeyed.
  packet.insert(packet.find("<PARAMS"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  // The inserted declaration claims UTF-8 while the name's bytes are still windows-1251, so
  // obeying it would spoil the name.
  out = ConvertedRows(packet);
  EXPECT_NE(out.find("name=\"Мост\""), std::string::npos) << out;
}

}  // namespace
}  // namespace tolvane::driver
