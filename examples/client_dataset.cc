// Loads a client dataset from an XML data packet, adds a row, saves it in the three packet
// formats and loads the binary copy back.
//
//   client_dataset FOLDER      (writes FOLDER/lakes.cds, lakes.xml, lakes.utf8.xml)
//
// The data lives in the dataset engine, a shared library (libtolvane_dsengine.so) that the
// component opens on first use: from the program's own folder, else through the library
// search path, which for an installed copy includes the RUNPATH that find_package and
// pkg-config link into the program. A missing engine is an EngineLoadError. Field names
// and string values are UTF-16 (TOLVANE_DS_TEXT makes literals of that type).
#include <cstdio>
#include <string>

#include <tolvane/dataset.h>

namespace dataset = tolvane::dataset;

constexpr char kPacket[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
    "<FIELD attrname=\"id\" fieldtype=\"i4\" readonly=\"true\" SUBTYPE=\"Autoinc\"/>"
    "<FIELD attrname=\"name\" fieldtype=\"string\" WIDTH=\"40\"/>"
    "<FIELD attrname=\"depth\" fieldtype=\"r8\"/>"
    "<FIELD attrname=\"frozen\" fieldtype=\"boolean\"/>"
    "</FIELDS><PARAMS AUTOINCVALUE=\"3\"/></METADATA><ROWDATA>"
    "<ROW id=\"1\" name=\"Mj\xC3\xB8sa\" depth=\"453\" frozen=\"False\"/>"
    "<ROW id=\"2\" name=\"Hornindalsvatnet\" depth=\"514\" frozen=\"False\"/>"
    "</ROWDATA></DATAPACKET>";

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: client_dataset FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  try {
    dataset::ClientDataSet lakes;
    lakes.SetXMLData(tolvane::platform::Utf8ToUtf16(kPacket));
    std::printf("loaded %lld rows, %d fields\n", static_cast<long long>(lakes.RecordCount()),
                lakes.FieldCount());

    lakes.SetLogChanges(false);
    lakes.Insert();
    lakes.FieldByName(TOLVANE_DS_TEXT("NAME")).SetAsString(TOLVANE_DS_TEXT("Tyrifjorden"));
    lakes.FieldByName(TOLVANE_DS_TEXT("depth")).SetAsFloat(295.0);
    lakes.FieldByName(TOLVANE_DS_TEXT("frozen")).SetAsBoolean(true);
    lakes.Post();
    std::printf("after insert: %lld rows\n", static_cast<long long>(lakes.RecordCount()));

    lakes.SaveToFile(folder + "/lakes.cds", dataset::DataPacketFormat::kBinary);
    lakes.SaveToFile(folder + "/lakes.xml", dataset::DataPacketFormat::kXML);
    lakes.SaveToFile(folder + "/lakes.utf8.xml", dataset::DataPacketFormat::kXMLUTF8);

    dataset::ClientDataSet copy;
    copy.LoadFromFile(folder + "/lakes.cds");
    std::printf("binary copy: %lld rows\n", static_cast<long long>(copy.RecordCount()));

    try {
      copy.FieldByName(TOLVANE_DS_TEXT("area"));
    } catch (const tolvane::platform::Exception& e) {
      std::printf("%s: %s\n", e.ClassName(), e.what());
    }
  } catch (const tolvane::platform::Exception& e) {
    std::fprintf(stderr, "%s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}
