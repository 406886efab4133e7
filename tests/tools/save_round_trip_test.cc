// What the writers of both families save must read back, in expat and in our own readers,
// with the values of the original: line breaks and tabs in values and text, references to
// them, and characters that the output encoding cannot hold. And tolvane-xml's re-saves of
// a marks file keep every value of every row.
#include <expat.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "compactxml/xml_document.h"
#include "genmarks/marks_generator.h"
#include "platform/stream.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/reader/xml_reader_settings.h"
#include "tokenizer/reader/xml_writer.h"
#include "xml/options.h"
#include "xml/output.h"
#include "xml/tool.h"

namespace tolvane {
namespace {

using testing::ChildResult;
using testing::ReadWholeFile;
using testing::RunChild;
using testing::TempFolder;
using testing::WriteWholeFile;

// --- expat -----------------------------------------------------------------------------

// Encodings that expat does not know itself are given to it as byte tables made by iconv.
int UnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return XML_STATUS_ERROR;
  for (int b = 0; b < 256; ++b) {
    char in_byte = static_cast<char>(b);
    char* in = &in_byte;
    size_t in_left = 1;
    uint32_t cp = 0;
    char* out = reinterpret_cast<char*>(&cp);
    size_t out_left = sizeof cp;
    const bool ok = iconv(cd, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1) &&
                    out_left == 0;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    info->map[b] = ok ? static_cast<int>(cp) : -1;
  }
  iconv_close(cd);
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// What expat reads: each start and end of an element, its attributes in document order and
// its text, one entry each; empty when the document is not well-formed.
using Values = std::vector<std::string>;

struct ExpatState {
  Values values;
  std::string text;
  void FlushText() {
    if (!text.empty()) values.push_back("T " + text);
    text.clear();
  }
};

Values ReadWithExpat(const std::string& bytes) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  ExpatState state;
  XML_SetUserData(parser, &state);
  XML_SetUnknownEncodingHandler(parser, UnknownEncoding, nullptr);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* s = static_cast<ExpatState*>(data);
        s->FlushText();
        s->values.push_back(std::string("E ") + name);
        for (int i = 0; attributes[i] != nullptr; i += 2) {
          s->values.push_back(std::string("A ") + attributes[i] + "=" + attributes[i + 1]);
        }
      },
      [](void* data, const XML_Char* name) {
        auto* s = static_cast<ExpatState*>(data);
        s->FlushText();
        s->values.push_back(std::string("/ ") + name);
      });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int length) {
    static_cast<ExpatState*>(data)->text.append(s, static_cast<size_t>(length));
  });
  const bool ok = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) ==
                  XML_STATUS_OK;
  XML_ParserFree(parser);
  if (!ok) return {};
  return state.values;
}

// --- the project's own readers -----------------------------------------------------------

// tolvane-xml's canonical form of the bytes with the given reader: the form every reader
// of the project gives, compared with the form expat's values give.
std::string OurCanonical(const std::string& bytes, xmltool::ReaderKind reader) {
  TempFolder folder;
  const std::string in = folder.File("in.xml"), out_name = folder.File("out.txt");
  WriteWholeFile(in, bytes);
  const int fd = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  xmltool::Options options;
  options.reader = reader;
  options.mode = xmltool::OutputMode::kCanonical;
  std::string error;
  int code;
  {
    xmltool::Output out(fd);
    code = xmltool::RunFile(options, in, out, error);
    out.Flush();
  }
  ::close(fd);
  EXPECT_EQ(code, 0) << error;
  return ReadWholeFile(out_name);
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

// The canonical form of expat's values (documents of elements, attributes and text only).
std::string CanonicalOf(const Values& values) {
  std::string out;
  std::vector<std::pair<std::string, std::string>> attributes;
  bool in_start_tag = false;
  const auto finish_start_tag = [&] {
    if (!in_start_tag) return;
    std::stable_sort(attributes.begin(), attributes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, value] : attributes) out += " " + name + "=\"" + Escaped(value) + "\"";
    out += ">";
    attributes.clear();
    in_start_tag = false;
  };
  for (const std::string& v : values) {
    if (v[0] == 'A') {
      const size_t eq = v.find('=');
      attributes.emplace_back(v.substr(2, eq - 2), v.substr(eq + 1));
      continue;
    }
    finish_start_tag();
    if (v[0] == 'E') {
      out += "<" + v.substr(2);
      in_start_tag = true;
    } else if (v[0] == '/') {
      out += "</" + v.substr(2) + ">";
    } else {
      out += Escaped(v.substr(2));
    }
  }
  return out;
}

// --- saving ------------------------------------------------------------------------------

std::string SavedByPdom(const std::string& original) {
  pdom::XMLDocument document;
  document.ReaderSettings().SetBreakReading(text::XMLBreakReading::kNone);
  document.ReaderSettings().SetLineBreak(text::XMLLineBreak::kLF);
  document.SetWhiteSpaceHandling(pdom::XMLWhiteSpaceHandling::kPreserveAll);
  platform::MemoryStream in;
  in.WriteBuffer(original.data(), static_cast<int64_t>(original.size()));
  in.SetPosition(0);
  EXPECT_TRUE(document.LoadFromStream(in));
  // The settings that lose nothing: line breaks of text kept (a CR as a reference).
  document.WriterSettings().SetLineBreak(text::XMLLineBreak::kDoNotProcess);
  document.WriterSettings().SetWriteBOM(false);
  platform::MemoryStream out;
  document.SaveToStream(out);
  return std::string(out.Memory(), static_cast<size_t>(out.Size()));
}

std::string SavedByCompact(const std::string& original) {
  compact::XMLDocument document(false);
  document.SetParseOptions({compact::XMLParseOption::kPreserveWhiteSpace});
  document.LoadFromXML(original);
  std::string saved;
  document.SaveToXML(saved);
  return saved;
}

TEST(SaveRoundTrip, ValuesComeBackFromBothFamiliesThroughExpatAndOurReaders) {
  struct Case {
    const char* desc;
    std::string xml;
    bool compact;  // the compact family holds bytes of the document's code page only
  };
  // A real question mark beside the references, so that a stand-in one shows.
  const std::string kOutside = "&#x4E2D;&#x416;&#xE9;&#x1F600;&#x20AC;?";
  const Case kCases[] = {
      {"references to TAB, LF, CR and CR LF",
       "<r a=\"1&#9;2&#10;3&#13;4&#13;&#10;5\">t&#9;u&#10;v&#13;w&#13;&#10;x</r>", true},
      // Raw ones only where no reader normalises them (a raw CR or a raw break in a value
      // is the reader's business, not the writer's).
      {"raw LF and TAB in text, references in values",
       "<r a=\"p&#9;q&#13;&#10;s\">l1\nl2\tt<c b=\"&#13;\">&#13;</c></r>", true},
      {"a CR alone in text", "<r><c>&#13;</c>&#13;</r>", true},
      {"characters outside the output encoding, ISO-8859-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"" + kOutside + "\">" + kOutside +
           "</r>",
       false},
      {"characters outside the output encoding, windows-1251",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r a=\"" + kOutside + "\">" +
           kOutside + "</r>",
       false},
      {"characters outside the output encoding, US-ASCII",
       "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r a=\"" + kOutside + "\">" + kOutside +
           "</r>",
       false},
      {"supplementary characters in UTF-8",
       "<r a=\"\xF0\x9F\x98\x80&#x1F601;\">\xF0\x9F\x98\x80&#x1F601;</r>", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    const Values original = ReadWithExpat(c.xml);
    ASSERT_FALSE(original.empty());
    std::vector<std::pair<const char*, std::string>> saves = {{"pdom", SavedByPdom(c.xml)}};
    if (c.compact) saves.emplace_back("compact", SavedByCompact(c.xml));
    for (const auto& [family, saved] : saves) {
      SCOPED_TRACE(family);
      SCOPED_TRACE(saved);
      EXPECT_EQ(ReadWithExpat(saved), original);
      for (xmltool::ReaderKind reader : {xmltool::ReaderKind::kPdom, xmltool::ReaderKind::kSax,
                                         xmltool::ReaderKind::kCompactDom}) {
        if (reader == xmltool::ReaderKind::kCompactDom && !c.compact) continue;
        SCOPED_TRACE(xmltool::ReaderName(reader));
        EXPECT_EQ(OurCanonical(saved, reader), CanonicalOf(original));
      }
    }
  }
}

// --- tolvane-xml's re-saves of a marks file ----------------------------------------------

// The attributes of every ROW, in order, as expat reads them.
std::vector<std::map<std::string, std::string>> RowsOf(const std::string& bytes) {
  std::vector<std::map<std::string, std::string>> rows;
  std::map<std::string, std::string>* row = nullptr;
  for (const std::string& v : ReadWithExpat(bytes)) {
    if (v[0] == 'E') {
      row = v == "E ROW" ? &rows.emplace_back() : nullptr;
    } else if (v[0] == 'A' && row != nullptr) {
      const size_t eq = v.find('=');
      (*row)[v.substr(2, eq - 2)] = v.substr(eq + 1);
    }
  }
  return rows;
}

TEST(SaveRoundTrip, ResavedMarksFileKeepsEveryValueOfEveryRow) {
  genmarks::MarksSettings settings;
  settings.rows = 120;
  const std::string marks = genmarks::GenerateMarks(settings);
  const auto original = RowsOf(marks);
  ASSERT_EQ(original.size(), 120u);
  // The generated descriptions hold the line breaks that a careless save loses.
  ASSERT_TRUE(std::any_of(original.begin(), original.end(), [](const auto& row) {
    const auto it = row.find("descr");
    return it != row.end() && it->second.find("\r\n") != std::string::npos;
  }));
  TempFolder folder;
  WriteWholeFile(folder.File("marks.sml"), marks);
  for (const char* reader : {"pdom", "compact-dom"}) {
    SCOPED_TRACE(reader);
    const ChildResult result =
        RunChild({std::string(TOLVANE_BIN_DIR) + "/tolvane-xml", std::string("--reader=") + reader,
                  "--indent=none", "--preserve-space", "marks.sml"},
                 folder.Path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto resaved = RowsOf(result.out);
    ASSERT_EQ(resaved.size(), original.size());
    for (size_t i = 0; i < original.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(resaved[i], original[i]);
    }
  }
}

}  // namespace
}  // namespace tolvane
