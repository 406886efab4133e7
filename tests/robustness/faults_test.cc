// Faults through every load and save entry point of both reader families and the client
// dataset: a source that stops delivering in the middle of the document, a target that
// fills up, and files that cannot be opened or created. The error must reach the caller
// with its message, and a failed save must leave an existing target file as it was.
// Leaks are caught by the sanitizer build this runs in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "compactxml/xml_document.h"
#include "dataset/client_data_set.h"
#include "fault_streams.h"
#include "platform/exception.h"
#include "platform/file_system.h"
#include "platform/stream.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/reader/sax_parser.h"
#include "tokenizer/reader/xml_reader.h"
#include "tokenizer/reader/xml_reader_settings.h"
#include "tokenizer/text/text_reader.h"

namespace tolvane::robustness {
namespace {

// A data packet of rows, readable by all three: about 40 bytes per row.
std::string Packet(int rows) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"id\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"name\" fieldtype=\"string\" WIDTH=\"40\"/>"
      "</FIELDS><PARAMS/></METADATA><ROWDATA>\n";
  for (int i = 1; i <= rows; ++i) {
    s += "<ROW id=\"" + std::to_string(i) + "\" name=\"row &amp; " + std::to_string(i) +
         "\"/>\n";
  }
  return s + "</ROWDATA></DATAPACKET>\n";
}

// The outcome of one call: the class name and message of what it threw, or "returned
// true"/"returned false".
struct Outcome {
  std::string what;
  std::string message;
};

Outcome Call(const std::function<bool()>& call) {
  try {
    return {call() ? "returned true" : "returned false", ""};
  } catch (const platform::Exception& e) {
    return {e.ClassName(), e.what()};
  } catch (const std::exception& e) {
    return {"std::exception", e.what()};
  }
}

std::string ReadFile(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/tolvane-faults-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~Folder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Every file in the folder, to find leftovers of a failed save.
  int FileCount() const {
    std::string listing;
    FILE* pipe = popen(("ls -A '" + path_ + "' | wc -l").c_str(), "r");
    char line[32] = {};
    if (pipe) {
      if (fgets(line, sizeof line, pipe)) listing = line;
      pclose(pipe);
    }
    return std::atoi(listing.c_str());
  }

 private:
  std::string path_;
};

// Loaders of every family over a stream; each returns whether the load succeeded.
struct StreamLoader {
  const char* name;
  std::function<bool(platform::Stream&)> load;
};

bool ReadAllTokens(xml::XMLReader& reader) {
  xml::XMLReaderToken* token;
  while (reader.ReadNextToken(token)) {
  }
  return reader.ParseError() == nullptr;
}

const StreamLoader kStreamLoaders[] = {
    {"compact DOM",
     [](platform::Stream& s) {
       compact::XMLDocument doc;
       doc.LoadFromStream(s, false);
       return true;
     }},
    {"compact SAX",
     [](platform::Stream& s) {
       compact::XMLDocument doc;
       doc.LoadFromStream(s, true);
       return true;
     }},
    {"text reader",
     [](platform::Stream& s) {
       text::TextReader reader(16384);
       reader.InitStream(s, text::Encoding::UTF8());
       char16_t c;
       while (reader.ReadNextChar(c)) {
       }
       return true;
     }},
    {"tokenizer",
     [](platform::Stream& s) {
       xml::XMLReader reader;
       reader.InitStream(s);
       return ReadAllTokens(reader);
     }},
    {"SAX parser", [](platform::Stream& s) { return xml::SAXParser().ParseStream(s); }},
    {"DTD reader",
     [](platform::Stream& s) {
       xml::XMLReaderSettings settings;
       return settings.LoadDTDFromStream(s, nullptr);
     }},
    {"pooled DOM", [](platform::Stream& s) { return pdom::XMLDocument().LoadFromStream(s); }},
    {"client dataset",
     [](platform::Stream& s) {
       dataset::ClientDataSet cds;
       cds.LoadFromStream(s);
       return true;
     }},
    {"memory stream",
     [](platform::Stream& s) {
       platform::MemoryStream copy;
       copy.LoadFromStream(s);
       return true;
     }},
};

TEST(ReadFault, EveryLoaderReportsTheReadError) {
  const std::string packet = Packet(5000);  // about 200 KB: several blocks of every reader
  for (const StreamLoader& loader : kStreamLoaders) {
    for (int64_t fail_at : {int64_t{0}, int64_t{1000}, static_cast<int64_t>(packet.size() / 2),
                            static_cast<int64_t>(packet.size() - 3)}) {
      SCOPED_TRACE(std::string(loader.name) + ", reads stop at byte " + std::to_string(fail_at));
      FailingReadStream stream(packet, fail_at);
      const Outcome outcome = Call([&] { return loader.load(stream); });
      EXPECT_EQ(outcome.what, "ReadError");
      EXPECT_EQ(outcome.message, "Stream read error");
    }
  }
}

TEST(ReadFault, TheWholeStreamStillLoads) {
  // The same loaders over a stream that does not fail: the fault above is the only cause.
  const std::string packet = Packet(5000);
  for (const StreamLoader& loader : kStreamLoaders) {
    SCOPED_TRACE(loader.name);
    FailingReadStream stream(packet, static_cast<int64_t>(packet.size()));
    EXPECT_EQ(Call([&] { return loader.load(stream); }).what, "returned true");
  }
}

// Savers of every family into a stream.
struct StreamSaver {
  const char* name;
  std::function<void(platform::Stream&)> save;
};

const StreamSaver kStreamSavers[] = {
    {"compact document",
     [](platform::Stream& s) {
       compact::XMLDocument doc;
       doc.LoadFromXML(Packet(3000));
       doc.SaveToStream(s);
     }},
    {"pooled DOM",
     [](platform::Stream& s) {
       pdom::XMLDocument doc;
       ASSERT_TRUE(doc.LoadFromXML_UTF8(Packet(3000)));
       doc.SaveToStream(s);
     }},
    {"memory stream",
     [](platform::Stream& s) {
       platform::MemoryStream copy;
       const std::string packet = Packet(3000);
       copy.WriteBuffer(packet.data(), static_cast<int64_t>(packet.size()));
       copy.SaveToStream(s);
     }},
};

TEST(WriteFault, EverySaverReportsTheFullTarget) {
  for (const StreamSaver& saver : kStreamSavers) {
    for (int64_t capacity : {int64_t{0}, int64_t{100}, int64_t{50000}}) {
      SCOPED_TRACE(std::string(saver.name) + ", room for " + std::to_string(capacity));
      FullDiskStream stream(capacity);
      const Outcome outcome = Call([&] {
        saver.save(stream);
        return true;
      });
      EXPECT_EQ(outcome.what, "WriteError");
      EXPECT_EQ(outcome.message, "Stream write error");
    }
  }
}

// Savers of every family into a file; each must fail cleanly under a full disk and leave
// an existing target whole.
struct FileSaver {
  const char* name;
  std::function<void(const std::string&)> save;
};

const FileSaver kFileSavers[] = {
    {"compact document",
     [](const std::string& file) {
       compact::XMLDocument doc;
       doc.LoadFromXML(Packet(3000));
       doc.SaveToFile(file);
     }},
    {"pooled DOM",
     [](const std::string& file) {
       pdom::XMLDocument doc;
       ASSERT_TRUE(doc.LoadFromXML_UTF8(Packet(3000)));
       doc.SaveToFile(file);
     }},
    {"client dataset, binary",
     [](const std::string& file) {
       dataset::ClientDataSet cds;
       platform::CustomMemoryStream packet_stream;
       const std::string packet = Packet(3000);
       packet_stream.SetPointer(packet.data(), static_cast<int64_t>(packet.size()));
       cds.LoadFromStream(packet_stream);
       cds.SaveToFile(file, dataset::DataPacketFormat::kBinary);
     }},
    {"client dataset, XML",
     [](const std::string& file) {
       dataset::ClientDataSet cds;
       platform::CustomMemoryStream packet_stream;
       const std::string packet = Packet(3000);
       packet_stream.SetPointer(packet.data(), static_cast<int64_t>(packet.size()));
       cds.LoadFromStream(packet_stream);
       cds.SaveToFile(file, dataset::DataPacketFormat::kXML);
     }},
    {"client dataset, UTF-8 XML",
     [](const std::string& file) {
       dataset::ClientDataSet cds;
       platform::CustomMemoryStream packet_stream;
       const std::string packet = Packet(3000);
       packet_stream.SetPointer(packet.data(), static_cast<int64_t>(packet.size()));
       cds.LoadFromStream(packet_stream);
       cds.SaveToFile(file, dataset::DataPacketFormat::kXMLUTF8);
     }},
    {"memory stream",
     [](const std::string& file) {
       platform::MemoryStream copy;
       const std::string packet = Packet(3000);
       copy.WriteBuffer(packet.data(), static_cast<int64_t>(packet.size()));
       copy.SaveToFile(file);
     }},
};

TEST(WriteFault, AFullDiskLeavesTheOldFileWhole) {
  for (const FileSaver& saver : kFileSavers) {
    SCOPED_TRACE(saver.name);
    Folder folder;
    const std::string target = folder.File("target.xml");
    const std::string old_content = "the previous, complete file\n";
    {
      std::ofstream(target, std::ios::binary) << old_content;
    }
    Outcome outcome;
    {
      FileSizeLimit limit(20000);  // the saves write about 100 KB
      outcome = Call([&] {
        saver.save(target);
        return true;
      });
    }
    // The stream's "Stream write error", or the dataset's message naming the file and
    // the system's reason.
    EXPECT_EQ(outcome.what, "WriteError") << outcome.message;
    EXPECT_TRUE(outcome.message == "Stream write error" ||
                outcome.message == "Cannot write file \"" + target + "\". File too large")
        << outcome.message;
    EXPECT_EQ(ReadFile(target), old_content);
    EXPECT_EQ(folder.FileCount(), 1) << "a temporary file was left behind";
  }
}

TEST(WriteFault, ASaveWithRoomWritesTheWholeFile) {
  for (const FileSaver& saver : kFileSavers) {
    SCOPED_TRACE(saver.name);
    Folder folder;
    const std::string target = folder.File("target.xml");
    EXPECT_EQ(Call([&] {
                saver.save(target);
                return true;
              }).what,
              "returned true");
    EXPECT_GT(ReadFile(target).size(), 50000u);
    EXPECT_EQ(folder.FileCount(), 1);
  }
}

// Loaders of every family from a file name.
struct FileLoader {
  const char* name;
  std::function<bool(const std::string&)> load;
};

const FileLoader kFileLoaders[] = {
    {"compact DOM",
     [](const std::string& f) {
       compact::XMLDocument doc;
       doc.LoadFromFile(f, false);
       return true;
     }},
    {"compact SAX",
     [](const std::string& f) {
       compact::XMLDocument doc;
       doc.LoadFromFile(f, true);
       return true;
     }},
    {"text reader",
     [](const std::string& f) {
       text::TextReader reader(16384);
       reader.InitFile(f);
       return true;
     }},
    {"tokenizer",
     [](const std::string& f) {
       xml::XMLReader reader;
       reader.InitFile(f);
       return ReadAllTokens(reader);
     }},
    {"SAX parser", [](const std::string& f) { return xml::SAXParser().ParseFile(f); }},
    {"DTD reader",
     [](const std::string& f) {
       xml::XMLReaderSettings settings;
       return settings.LoadDTDFromFile(f, nullptr);
     }},
    {"pooled DOM", [](const std::string& f) { return pdom::XMLDocument().LoadFromFile(f); }},
    {"client dataset",
     [](const std::string& f) {
       dataset::ClientDataSet cds;
       cds.LoadFromFile(f);
       return true;
     }},
    {"memory stream",
     [](const std::string& f) {
       platform::MemoryStream copy;
       copy.LoadFromFile(f);
       return true;
     }},
};

TEST(OpenFault, AFileThatCannotBeOpenedIsReportedByName) {
  Folder folder;
  const struct {
    const char* desc;
    std::string file;
    const char* reason;
  } kCases[] = {
      {"missing file", folder.File("missing.xml"), "No such file or directory"},
      {"missing folder", folder.File("no/such/folder.xml"), "No such file or directory"},
      {"a folder", folder.File(""), ""},
  };
  for (const FileLoader& loader : kFileLoaders) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(loader.name) + ", " + c.desc);
      const Outcome outcome = Call([&] { return loader.load(c.file); });
      EXPECT_EQ(outcome.what, "FileOpenError");
      EXPECT_EQ(outcome.message.rfind("Cannot open file \"" + c.file + "\". ", 0), 0u)
          << outcome.message;
      EXPECT_NE(outcome.message.find(c.reason), std::string::npos) << outcome.message;
    }
  }
}

TEST(OpenFault, AFileThatCannotBeCreatedIsReportedByName) {
  Folder folder;
  const std::string target = folder.File("no/such/folder/target.xml");
  for (const FileSaver& saver : kFileSavers) {
    SCOPED_TRACE(saver.name);
    const Outcome outcome = Call([&] {
      saver.save(target);
      return true;
    });
    EXPECT_EQ(outcome.what, "FileCreateError");
    EXPECT_EQ(outcome.message, "Cannot create file \"" + target + "\". No such file or directory");
  }
}

}  // namespace
}  // namespace tolvane::robustness
