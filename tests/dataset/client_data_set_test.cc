// The client dataset component as the benchmark and the converter use it: the packet
// calls, inserting through fields found by name, the three file formats recognised on
// load, atomic saves, and where the engine comes from.
#include "dataset/client_data_set.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "../tools/child_process.h"
#include "platform/code_pages.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::dataset {
namespace {

using tolvane::testing::ReadWholeFile;
using tolvane::testing::TempFolder;
using tolvane::testing::WriteWholeFile;

#define TS(s) TOLVANE_DS_TEXT(s)
#ifdef TOLVANE_8BIT
String Widen(const std::string& s) { return s; }
#else
String Widen(const std::string& s) { return platform::Utf8ToUtf16(s); }
#endif

const char kTemplate[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\">"
    "<METADATA><FIELDS>"
    "<FIELD attrname=\"id\" fieldtype=\"i4\" readonly=\"true\" SUBTYPE=\"Autoinc\"/>"
    "<FIELD attrname=\"name\" fieldtype=\"string\" WIDTH=\"255\"/>"
    "<FIELD attrname=\"lonlatarr\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>"
    "<FIELD attrname=\"lonL\" fieldtype=\"r8\"/>"
    "<FIELD attrname=\"visible\" fieldtype=\"boolean\"/>"
    "<FIELD attrname=\"scale1\" fieldtype=\"i4\"/>"
    "</FIELDS><PARAMS AUTOINCVALUE=\"7\"/></METADATA><ROWDATA/></DATAPACKET>";

// Two rows inserted the way the converter inserts them.
void FillTwoRows(ClientDataSet& cds) {
  cds.SetXMLData(Widen(kTemplate));
  cds.SetLogChanges(false);
  for (int i = 0; i < 2; ++i) {
    cds.Insert();
    cds.FieldByName(TS("Visible")).SetAsBoolean(i == 0);
    cds.FieldByName(TS("name")).SetAsString(Widen(i == 0 ? "Озеро & <Lake>" : ""));
    cds.FieldByName(TS("LonL")).SetAsFloat(37.5 + i);
    cds.FieldByName(TS("Scale1")).SetAsInteger(-i);
    // Binary content: each byte widened to one character, zero bytes included.
    cds.FieldByName(TS("LonLatArr")).SetAsString(String(TS("\0\x01\xff"), 3));
    cds.Post();
  }
}

TEST(ClientDataSet, StartsClosedWithoutFields) {
  ClientDataSet cds;
  cds.SetName(TS("Test"));
  cds.DisableControls();
  EXPECT_EQ(cds.Name(), TS("Test"));
  EXPECT_FALSE(cds.Active());
  EXPECT_EQ(cds.FieldCount(), 0);
  EXPECT_EQ(cds.RecordCount(), 0);
}

TEST(ClientDataSet, XmlDataOpensWithThePacketsFields) {
  ClientDataSet cds;
  cds.Close();  // closing a closed dataset is fine
  cds.SetXMLData(Widen(kTemplate));
  cds.Open();  // already open: nothing changes
  EXPECT_TRUE(cds.Active());
  EXPECT_EQ(cds.FieldCount(), 6);
  EXPECT_EQ(cds.FieldByName(TS("LONL")).FieldName(), TS("lonL"));
  EXPECT_EQ(cds.FieldByName(TS("LonLatArr")).DataType(), FieldType::kBlob);
  try {
    cds.FieldByName(TS("Colour"));
    ADD_FAILURE();
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Colour' not found");
  }
}

TEST(ClientDataSet, FieldLookupFindsTheFirstFieldOfThatNameInAnyCase) {
  // Names that differ only in case, and names that share length and first and last
  // letters: the lookup still gives the first field, in field order, that matches.
  ClientDataSet cds;
  cds.SetXMLData(Widen(
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"aab\" fieldtype=\"i4\"/><FIELD attrname=\"Ab\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"ab\" fieldtype=\"i4\"/><FIELD attrname=\"acb\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"ACB\" fieldtype=\"i4\"/>"
      "</FIELDS></METADATA><ROWDATA/></DATAPACKET>"));
  struct Case {
    String asked;
    String found;
  } const kCases[] = {
      {TS("AB"), TS("Ab")}, {TS("ab"), TS("Ab")}, {TS("acb"), TS("acb")},
      {TS("AcB"), TS("acb")}, {TS("AAB"), TS("aab")},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(cds.FieldByName(c.asked).FieldName(), c.found);
  }
  EXPECT_THROW(cds.FieldByName(TS("adb")), DatabaseError);
  EXPECT_THROW(cds.FieldByName(TS("")), DatabaseError);
  cds.Close();
  EXPECT_THROW(cds.FieldByName(TS("ab")), DatabaseError);
}

TEST(ClientDataSet, InsertedRowsAreNumberedAndConverted) {
  TempFolder folder;
  ClientDataSet cds;
  FillTwoRows(cds);
  EXPECT_EQ(cds.RecordCount(), 2);
  const std::string file = folder.Path() + "/rows.sml";
  cds.SaveToFile(file, DataPacketFormat::kXMLUTF8);
  std::string xml = ReadWholeFile(file);
  EXPECT_NE(xml.find("<ROW id=\"7\" name=\"Озеро &amp; &lt;Lake&gt;\" lonlatarr=\"AAH/\" "
                     "lonL=\"37.5\" visible=\"TRUE\" scale1=\"0\"/>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<ROW id=\"8\" name=\"\" lonlatarr=\"AAH/\" lonL=\"38.5\" visible=\"FALSE\" "
                     "scale1=\"-1\"/>"),
            std::string::npos);
  EXPECT_NE(xml.find("<PARAMS AUTOINCVALUE=\"9\"/>"), std::string::npos);
}

TEST(ClientDataSet, ConversionErrorsAndStateErrorsAreRaised) {
  ClientDataSet cds;
  cds.SetXMLData(Widen(kTemplate));
  cds.Insert();
  try {
    cds.FieldByName(TS("scale1")).SetAsString(TS("ten"));
    ADD_FAILURE();
  } catch (const DBClientError& e) {
    EXPECT_STREQ(e.what(), "'ten' is not a valid integer value for field 'scale1'");
  }
  EXPECT_THROW(cds.FieldByName(TS("id")).SetAsInteger(1), DBClientError);
  cds.SetXMLData(String());
  EXPECT_FALSE(cds.Active());
  EXPECT_EQ(cds.FieldCount(), 0);
  try {
    cds.Insert();
    ADD_FAILURE();
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on a closed dataset");
  }
  EXPECT_THROW(cds.Open(), DatabaseError);
}

TEST(ClientDataSet, ABadPacketLeavesTheDataAsItWas) {
  ClientDataSet cds;
  FillTwoRows(cds);
  try {
    cds.SetXMLData(TS("<DATAPACKET><METADATA>"));
    ADD_FAILURE();
  } catch (const DBClientError& e) {
    EXPECT_STREQ(e.what(),
                 "Data packet: unclosed element <METADATA> (the input ends) at "
#ifdef TOLVANE_8BIT
                 "byte 12");
#else
                 "character 12");
#endif
  }
  EXPECT_TRUE(cds.Active());
  EXPECT_EQ(cds.RecordCount(), 2);
}

TEST(ClientDataSet, EachSavedFormatLoadsBackFromFileAndStream) {
  TempFolder folder;
  ClientDataSet cds;
  FillTwoRows(cds);
  struct Case {
    const char* name;
    DataPacketFormat format;
    const char* starts;
  } const kCases[] = {
      {"tmp.cds", DataPacketFormat::kBinary, "\x89TVDS"},
      {"tmp.sml", DataPacketFormat::kXML, "<?xml version=\"1.0\" standalone=\"yes\"?>"},
      {"tmp.utf8.sml", DataPacketFormat::kXMLUTF8, "<?xml version=\"1.0\" encoding=\"UTF-8\""},
  };
  std::string reference;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder.Path() + "/" + c.name;
    cds.SaveToFile(file, c.format);
    std::string bytes = ReadWholeFile(file);
    EXPECT_EQ(bytes.rfind(c.starts, 0), 0u);

    ClientDataSet from_file;
    from_file.LoadFromFile(file);
    EXPECT_EQ(from_file.RecordCount(), 2);
    const std::string again = folder.Path() + "/again.sml";
    from_file.SaveToFile(again, DataPacketFormat::kXMLUTF8);
    if (reference.empty()) reference = ReadWholeFile(again);
    EXPECT_EQ(ReadWholeFile(again), reference);

    platform::MemoryStream stream;
    stream.LoadFromFile(file);
    ClientDataSet from_stream;
    from_stream.LoadFromStream(stream);
    EXPECT_EQ(from_stream.RecordCount(), 2);
    EXPECT_EQ(stream.Position(), stream.Size());
  }
}

TEST(ClientDataSet, TextSetThroughFieldsIsWrittenAsUtf8InEveryFormat) {
  TempFolder folder;
  ClientDataSet cds;
  cds.SetXMLData(Widen(kTemplate));
  cds.SetLogChanges(false);
  const std::string utf8 = "Озеро 日本 \xF0\x9F\x98\x80 Åre";
  String text = Widen(utf8);
#ifndef TOLVANE_8BIT
  text += char16_t{0xD800};  // a lone surrogate, which UTF-8 writes as U+FFFD
#endif
  cds.Insert();
  cds.FieldByName(TS("name")).SetAsString(text);
  cds.FieldByName(TS("scale1")).SetAsString(TS("42"));  // text converted to the field's type
  cds.Post();
#ifdef TOLVANE_8BIT
  const std::string expected = "name=\"" + utf8 + "\"";
#else
  const std::string expected = "name=\"" + utf8 + "\xEF\xBF\xBD\"";
#endif
  const std::string reference = folder.Path() + "/reference.sml";
  cds.SaveToFile(reference, DataPacketFormat::kXMLUTF8);
  const std::string written = ReadWholeFile(reference);
  EXPECT_NE(written.find(expected), std::string::npos) << written;
  EXPECT_NE(written.find("scale1=\"42\""), std::string::npos) << written;
  for (DataPacketFormat format : {DataPacketFormat::kBinary, DataPacketFormat::kXML}) {
    const std::string file = folder.Path() + "/saved";
    cds.SaveToFile(file, format);
    ClientDataSet loaded;
    loaded.LoadFromFile(file);
    const std::string again = folder.Path() + "/again.sml";
    loaded.SaveToFile(again, DataPacketFormat::kXMLUTF8);
    EXPECT_EQ(ReadWholeFile(again), written);
  }
}

TEST(ClientDataSet, FilesThatCannotBeLoadedRaiseAndKeepTheData) {
  TempFolder folder;
  ClientDataSet cds;
  FillTwoRows(cds);
  // A missing file fails as the platform's file streams fail, with the same message.
  const std::string missing = folder.Path() + "/missing.cds";
  std::string expected;
  try {
    platform::MemoryStream stream;
    stream.LoadFromFile(missing);
  } catch (const platform::FileOpenError& e) {
    expected = e.what();
  }
  ASSERT_FALSE(expected.empty());
  try {
    cds.LoadFromFile(missing);
    ADD_FAILURE();
  } catch (const platform::FileOpenError& e) {
    EXPECT_EQ(e.what(), expected);
  }
  // An empty file and a cut binary file are packets the engine cannot read.
  const std::string whole = folder.Path() + "/whole.cds";
  cds.SaveToFile(whole, DataPacketFormat::kBinary);
  const std::string bytes = ReadWholeFile(whole);
  for (const std::string& content : {std::string(), bytes.substr(0, bytes.size() - 3)}) {
    const std::string bad = folder.Path() + "/bad.cds";
    WriteWholeFile(bad, content);
    EXPECT_THROW(cds.LoadFromFile(bad), DBClientError);
    EXPECT_EQ(cds.RecordCount(), 2);
  }
}

TEST(ClientDataSet, SavesReplaceTheTargetOnlyWhenComplete) {
  TempFolder folder;
  ClientDataSet cds;
  FillTwoRows(cds);
  const std::string file = folder.Path() + "/keep.sml";
  WriteWholeFile(file, "previous content");
  // A file size limit makes the writes fail part way (root is not stopped by modes).
  struct rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit small = old_limit;
  small.rlim_cur = 64;
  signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  try {
    cds.SaveToFile(file, DataPacketFormat::kXML);
    ADD_FAILURE() << "the save did not fail";
  } catch (const platform::WriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write file \"" + file + "\". File too large");
  }
  setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_EQ(ReadWholeFile(file), "previous content");
  size_t entries = 0;
  for (auto& entry : std::filesystem::directory_iterator(folder.Path())) entries += !entry.is_directory();
  EXPECT_EQ(entries, 1u);  // no temporary file is left behind

  cds.SaveToFile(file, DataPacketFormat::kXML);
  EXPECT_NE(ReadWholeFile(file), "previous content");
  try {
    cds.SaveToFile(folder.Path() + "/missing/x.cds", DataPacketFormat::kBinary);
    ADD_FAILURE();
  } catch (const platform::FileCreateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + folder.Path() + "/missing/x.cds\". No such file or directory");
  }
}

#ifndef TOLVANE_8BIT
TEST(EngineLibrary, TheEngineIsLoadedAtRunTimeFromTheExecutablesFolder) {
  const TvDsEngineApi& api = EngineApi();
  Dl_info info;
  ASSERT_NE(dladdr(&api, &info), 0);
  EXPECT_EQ(std::string(info.dli_fname), std::string(TOLVANE_BIN_DIR) + "/" + kEngineLibraryName);
}

TEST(EngineLibrary, AMissingOrForeignLibraryIsAClearError) {
  try {
    LoadEngineLibrary("/nonexistent/libtolvane_dsengine.so");
    ADD_FAILURE();
  } catch (const EngineLoadError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot load the dataset engine: Cannot load library "
                                          "\"/nonexistent/libtolvane_dsengine.so\". ",
                                          0),
              0u)
        << e.what();
  }
  try {
    LoadEngineLibrary("libm.so.6");
    ADD_FAILURE();
  } catch (const EngineLoadError& e) {
    EXPECT_STREQ(e.what(), "\"libm.so.6\" is not a dataset engine: it has no tolvane_dsengine_api");
  }
}
#else
TEST(EngineLibrary, TheLinkedEngineUsesTheProgramsMemoryManager) {
  const size_t before = RoutedBlocksInUse();
  {
    ClientDataSet cds;
    FillTwoRows(cds);
    EXPECT_GT(RoutedBlocksInUse(), before);
    // While the engine holds memory the routing cannot change: one diagnostic line.
    std::FILE* diagnostics = std::tmpfile();
    EXPECT_FALSE(RouteEngineMemory(diagnostics));
    std::rewind(diagnostics);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, diagnostics), nullptr);
    EXPECT_STREQ(line, "tolvane: the dataset engine keeps its own memory manager (routing failed)\n");
    EXPECT_EQ(std::fgetc(diagnostics), EOF);
    std::fclose(diagnostics);
  }
  EXPECT_EQ(RoutedBlocksInUse(), before);
}

TEST(EngineLibrary, TheProgramsTableZeroFillsWhatItGrows) {
  const TvDsAllocator& table = ProgramAllocatorTable();
  auto* p = static_cast<unsigned char*>(table.allocate(4));
  std::memset(p, 0xAB, 4);
  p = static_cast<unsigned char*>(table.reallocate(p, 4, 64));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i], 0xAB);
  for (int i = 4; i < 64; ++i) EXPECT_EQ(p[i], 0) << i;
  p = static_cast<unsigned char*>(table.reallocate(p, 64, 2));
  EXPECT_EQ(p[1], 0xAB);
  table.release(p);
  auto* z = static_cast<unsigned char*>(table.allocate_zeroed(8, 8));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(z[i], 0);
  table.release(z);
  EXPECT_EQ(table.allocate_zeroed(SIZE_MAX / 2, 4), nullptr);
}
#endif

}  // namespace
}  // namespace tolvane::dataset
