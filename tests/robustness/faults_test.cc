// Faults through every load and save entry point of both reader families and the client
// dataset: a source that stops delivering in the middle of the document, a target that
// fills up, and files that cannot be opened or created. The error must reach the caller
// with its message, and a failed save must leave an existing target file as it was.
// Leaks are caught by the sanitizer build this runs in.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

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

// A dataset loaded from the generated packet, saved in one of the packet formats.
void SaveDataSet(const std::string& file, dataset::DataPacketFormat format) {
  dataset::ClientDataSet cds;
  platform::CustomMemoryStream packet_stream;
  const std::string packet = Packet(3000);
  packet_stream.SetPointer(packet.data(), static_cast<int64_t>(packet.size()));
  cds.LoadFromStream(packet_stream);
  cds.SaveToFile(file, format);
}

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
     [](const std::string& file) { SaveDataSet(file, dataset::DataPacketFormat::kBinary); }},
    {"client dataset, XML",
     [](const std::string& file) { SaveDataSet(file, dataset::DataPacketFormat::kXML); }},
    {"client dataset, UTF-8 XML",
     [](const std::string& file) { SaveDataSet(file, dataset::DataPacketFormat::kXMLUTF8); }},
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
    // Every saver names the file it was asked for and gives the system's reason.
    EXPECT_EQ(outcome.what, "WriteError") << outcome.message;
    EXPECT_EQ(outcome.message, "Cannot write file \"" + target + "\". File too large");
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

// A pipe has no size and cannot seek (FileStream::Size is -1): every loader reads it to its
// end instead of taking it for empty. The writer is a thread, as the packet is larger than
// the pipe's buffer.
TEST(ReadFault, APipeIsReadToItsEnd) {
  const std::string packet = Packet(5000);
  const struct {
    const char* name;
    std::function<int64_t(platform::Stream&)> load;  // a measure of what the loader got
  } kCases[] = {
      {"memory stream",
       [](platform::Stream& s) {
         platform::MemoryStream copy;
         copy.LoadFromStream(s);
         return copy.Size();
       }},
      {"text reader",
       [](platform::Stream& s) {
         text::TextReader reader(16384);
         reader.InitStream(s, text::Encoding::UTF8());
         int64_t chars = 0;
         char16_t c;
         while (reader.ReadNextChar(c)) ++chars;
         return chars;
       }},
      {"tokenizer",
       [](platform::Stream& s) {
         xml::XMLReader reader;
         reader.InitStream(s);
         xml::XMLReaderToken* token;
         int64_t rows = 0;
         while (reader.ReadNextToken(token)) {
           rows += token->token_type == xml::XMLReaderTokenType::kOpenElement &&
                   token->token_name == u"ROW";
         }
         return reader.ParseError() ? -1 : rows;
       }},
      {"SAX parser",
       [](platform::Stream& s) { return int64_t{xml::SAXParser().ParseStream(s) ? 1 : 0}; }},
      {"pooled DOM",
       [](platform::Stream& s) {
         pdom::XMLDocument doc;
         if (!doc.LoadFromStream(s)) return int64_t{-1};
         return static_cast<int64_t>(doc.Node()->XML_UTF8().size());
       }},
      {"compact DOM",
       [](platform::Stream& s) {
         compact::XMLDocument doc;
         doc.LoadFromStream(s, false);
         int64_t nodes = 0;
         compact::XMLNodeList* top = doc.ChildNodes();
         for (int i = 0; i < top->Count(); ++i) {
           nodes += 1 + (top->Nodes(i)->HasChildNodes() ? top->Nodes(i)->ChildNodes()->Count() : 0);
         }
         return nodes;
       }},
      {"client dataset",
       [](platform::Stream& s) {
         dataset::ClientDataSet cds;
         cds.LoadFromStream(s);
         return cds.RecordCount();
       }},
  };
  const sighandler_t old_handler = std::signal(SIGPIPE, SIG_IGN);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
      const char* p = packet.data();
      size_t left = packet.size();
      while (left > 0) {
        const ssize_t n = ::write(ends[1], p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
      }
      ::close(ends[1]);
    });
    int64_t got = -2;
    {
      platform::FileStream pipe(ends[0], "pipe");
      EXPECT_EQ(pipe.Size(), -1);
      const Outcome outcome = Call([&] {
        got = c.load(pipe);
        return true;
      });
      EXPECT_EQ(outcome.what, "returned true") << outcome.message;
    }  // closes the reading end, so a writer still blocked gives up
    writer.join();
    // The same loader over the packet in memory.
    platform::CustomMemoryStream memory(packet.data(), static_cast<int64_t>(packet.size()));
    const int64_t expected = c.load(memory);
    EXPECT_GT(expected, 0);
    EXPECT_EQ(got, expected);
  }
  std::signal(SIGPIPE, old_handler);
}

// Names in a folder (no "." and "..").
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(dir);
  }
  return names;
}

// A save killed at any moment (SIGKILL, as the OOM killer or a power cut of the process
// does it) leaves the target as the old or the new file, whole, and no temporary file
// beside it but at most the one fixed name that the next save replaces. A child process
// saves two different documents in turn until it is killed after a random time. Both
// ways of saving are driven: through an unnamed temporary file, and through the fixed
// temporary name that file systems without O_TMPFILE get.
TEST(WriteFault, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  using SaveFn = std::function<void(const std::string&, int)>;
  auto packet_stream = [](const std::string& packet) {
    return platform::CustomMemoryStream(packet.data(), static_cast<int64_t>(packet.size()));
  };
  const std::string packets[2] = {Packet(1500), Packet(2500)};
  const struct {
    const char* name;
    std::function<SaveFn()> prepare;  // loads both documents, returns the saver
  } kCases[] = {
      {"compact document",
       [&] {
         std::shared_ptr<compact::XMLDocument[]> docs(new compact::XMLDocument[2]);
         for (int i = 0; i < 2; ++i) docs[i].LoadFromXML(packets[i]);
         return SaveFn([docs](const std::string& f, int i) { docs[i].SaveToFile(f); });
       }},
      {"pooled DOM",
       [&] {
         std::shared_ptr<pdom::XMLDocument[]> docs(new pdom::XMLDocument[2]);
         for (int i = 0; i < 2; ++i) EXPECT_TRUE(docs[i].LoadFromXML_UTF8(packets[i]));
         return SaveFn([docs](const std::string& f, int i) { docs[i].SaveToFile(f); });
       }},
      {"client dataset, binary",
       [&] {
         std::shared_ptr<dataset::ClientDataSet[]> sets(new dataset::ClientDataSet[2]);
         for (int i = 0; i < 2; ++i) {
           platform::CustomMemoryStream stream = packet_stream(packets[i]);
           sets[i].LoadFromStream(stream);
         }
         return SaveFn([sets](const std::string& f, int i) {
           sets[i].SaveToFile(f, dataset::DataPacketFormat::kBinary);
         });
       }},
      {"client dataset, XML",
       [&] {
         std::shared_ptr<dataset::ClientDataSet[]> sets(new dataset::ClientDataSet[2]);
         for (int i = 0; i < 2; ++i) {
           platform::CustomMemoryStream stream = packet_stream(packets[i]);
           sets[i].LoadFromStream(stream);
         }
         return SaveFn([sets](const std::string& f, int i) {
           sets[i].SaveToFile(f, dataset::DataPacketFormat::kXML);
         });
       }},
      {"memory stream",
       [&] {
         std::shared_ptr<platform::MemoryStream[]> copies(new platform::MemoryStream[2]);
         for (int i = 0; i < 2; ++i) {
           copies[i].WriteBuffer(packets[i].data(), static_cast<int64_t>(packets[i].size()));
         }
         return SaveFn([copies](const std::string& f, int i) { copies[i].SaveToFile(f); });
       }},
  };
  std::mt19937 random(20261221);
  struct Restore {
    ~Restore() { platform::SetUnnamedTemporaryFiles(true); }
  } restore;
  for (const bool unnamed : {true, false}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) +
                   (unnamed ? ", unnamed temporary file" : ", fixed temporary name"));
      platform::SetUnnamedTemporaryFiles(unnamed);
      Folder folder;
      const std::string target = folder.File("target.xml");
      const SaveFn save = c.prepare();
      std::string contents[2];
      for (int i = 0; i < 2; ++i) {
        save(target, i);
        contents[i] = ReadFile(target);
      }
      ASSERT_NE(contents[0], contents[1]);
      const std::string temp_name = platform::TemporaryFileName("target.xml");
      for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          for (int i = 0; i < 100000; ++i) save(target, i & 1);
          ::_exit(0);
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string now = ReadFile(target);
        EXPECT_TRUE(now == contents[0] || now == contents[1]) << now.size() << " bytes";
        const std::set<std::string> names = NamesIn(folder.File(""));
        EXPECT_TRUE(names == std::set<std::string>{"target.xml"} ||
                    names == (std::set<std::string>{"target.xml", temp_name}))
            << names.size() << " files";
      }
      // The next save takes the place of whatever a kill left.
      save(target, 0);
      EXPECT_EQ(ReadFile(target), contents[0]);
      EXPECT_EQ(NamesIn(folder.File("")), std::set<std::string>{"target.xml"});
    }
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
