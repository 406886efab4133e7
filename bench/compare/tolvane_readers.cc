// Our readers, one entry each, under the names of the report's lines. Each entry runs
// exactly what the report's line of the same reader times, through the public API, over
// a memory stream on the same bytes the peers get. A library that is not built (yet)
// leaves its entries out: CMake defines TOLVANE_COMPARE_HAS_<LIBRARY> for each one that is.
//
// To add a reader: a ReaderRun whose Parse is the timed call and whose Count tells the
// elements and attributes (or the rows) it found, then one line in AddTolvaneReaders.
#include <memory>
#include <stdexcept>

#include "platform/stream.h"
#include "reader.h"

#ifdef TOLVANE_COMPARE_HAS_READER
#include "tokenizer/reader/sax_parser.h"
#endif

#ifdef TOLVANE_COMPARE_HAS_PDOM
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/text/text_reader.h"
#include "tree_walk.h"
#endif
#ifdef TOLVANE_COMPARE_HAS_DRIVER
#include "driver/marks_converter.h"
#endif

#ifdef TOLVANE_COMPARE_HAS_COMPACTXML
#include <vector>

#include "compactxml/xml_document.h"
#endif

#ifdef TOLVANE_COMPARE_HAS_DATASET
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dataset/client_data_set.h"
#include "platform/code_pages.h"
#endif

namespace tolvane::compare {

namespace {

#ifdef TOLVANE_COMPARE_HAS_READER
// The report's "Tokenizer in SAX mode" line: a parser with no handlers, made before the
// clock starts, reading the stream with the encoding left to the tokenizer.
class TokenizerSaxRun : public ReaderRun {
 public:
  explicit TokenizerSaxRun(bool well_formed = false) : well_formed_(well_formed) {
    parser_.ReaderSettings().SetWellFormed(well_formed);
  }
  void Parse(std::string_view data) override {
    platform::CustomMemoryStream stream(data.data(), static_cast<int64_t>(data.size()));
    if (!parser_.ParseStream(stream, nullptr)) {
      throw std::runtime_error("tokenizer-sax: " + parser_.ParseError()->Reason());
    }
  }
  Counts Count(std::string_view data) override {
    Counts counts{0, 0, std::nullopt};
    xml::SAXParser counter;
    counter.ReaderSettings().SetWellFormed(well_formed_);
    counter.SetOnStartElement(
        [&counts](xml::SAXParser&, const std::u16string&, xml::SAXAttributes& attributes) {
          ++*counts.elements;
          *counts.attributes += attributes.Count();
        });
    platform::CustomMemoryStream stream(data.data(), static_cast<int64_t>(data.size()));
    counter.ParseStream(stream, nullptr);
    return counts;
  }

 private:
  bool well_formed_;
  xml::SAXParser parser_;
};

// The same parser with the XML 1.0 well-formedness level on (tolvane-xml's default).
class TokenizerSaxWellFormedRun : public TokenizerSaxRun {
 public:
  TokenizerSaxWellFormedRun() : TokenizerSaxRun(true) {}
};
#endif

#ifdef TOLVANE_COMPARE_HAS_COMPACTXML
// The compact document as the report's run uses it: created with its small initial tree,
// then loaded in SAX mode (no handlers) or in DOM mode.
class CompactRun : public ReaderRun {
 public:
  explicit CompactRun(bool sax_mode) : sax_mode_(sax_mode), document_("root", "UTF-8") {}
  void Parse(std::string_view data) override {
    platform::CustomMemoryStream stream(data.data(), static_cast<int64_t>(data.size()));
    document_.LoadFromStream(stream, sax_mode_);
  }
  Counts Count(std::string_view data) override {
    Counts counts{0, 0, 0};
    if (sax_mode_) {
      compact::XMLDocument counter(false);
      counter.SetOnParseStartElement([&counts](compact::XMLDocument&, const std::string&,
                                               const std::string& name,
                                               const compact::Strings& attributes) {
        ++*counts.elements;
        *counts.attributes += attributes.Count();
        if (name == "ROW") ++*counts.rows;
      });
      platform::CustomMemoryStream stream(data.data(), static_cast<int64_t>(data.size()));
      counter.LoadFromStream(stream, true);
      return counts;
    }
    std::vector<compact::XMLNode*> work{document_.Node()};
    while (!work.empty()) {
      compact::XMLNode* node = work.back();
      work.pop_back();
      if (node->NodeType() == compact::XMLNodeType::kElement) {
        ++*counts.elements;
        *counts.attributes += node->AttributeNodes()->Count();
        if (node->NodeName() == "ROW") ++*counts.rows;
      }
      if (node->HasChildNodes()) {
        compact::XMLNodeList* children = node->ChildNodes();
        for (int i = 0; i < children->Count(); ++i) work.push_back(children->Nodes(i));
      }
    }
    return counts;
  }

 private:
  bool sax_mode_;
  compact::XMLDocument document_;
};

struct CompactSaxRun : CompactRun {
  CompactSaxRun() : CompactRun(true) {}
};
struct CompactDomRun : CompactRun {
  CompactDomRun() : CompactRun(false) {}
};
#endif

#ifdef TOLVANE_COMPARE_HAS_DATASET
// A dataset named and with its controls disabled, as the report's run makes it before
// the clock starts.
class DataSetRun : public ReaderRun {
 public:
  DataSetRun() {
    data_set_.SetName(TOLVANE_DS_TEXT("Test"));
    data_set_.DisableControls();
  }
  Counts Count(std::string_view) override {
    return {std::nullopt, std::nullopt, data_set_.RecordCount()};
  }

 protected:
  dataset::ClientDataSet data_set_;
};

// The report's "DataSet SetXML" line, both of its parts: the stream read into an 8-bit
// string, then the string widened through the system's default code page and assigned
// as the dataset's XML data.
class DataSetSetXmlRun : public DataSetRun {
 public:
  void Parse(std::string_view data) override {
    platform::CustomMemoryStream stream(data.data(), static_cast<int64_t>(data.size()));
    std::string bytes;
    bytes.resize(static_cast<size_t>(stream.Size()));
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
#ifdef TOLVANE_8BIT
    data_set_.SetXMLData(bytes);
#else
    data_set_.SetXMLData(platform::MultiByteToWide(platform::SystemDefaultCodePage(), bytes));
#endif
  }
};

// The report's "DataSet LoadFromStream" line.
class DataSetLoadFromStreamRun : public DataSetRun {
 public:
  void Parse(std::string_view data) override {
    platform::CustomMemoryStream stream(data.data(), static_cast<int64_t>(data.size()));
    data_set_.LoadFromStream(stream);
  }
};

// The report's "DataSet LoadFromFile ./tmp/tmp.cds" line: the data discarded, then the
// binary copy of the packet loaded from its file. A run object is made for every run, so
// the file is shared: written on the first call (the untimed warm-up) into a fresh
// temporary folder, and removed when the program ends.
class DataSetLoadBinaryRun : public DataSetRun {
 public:
  void Parse(std::string_view data) override {
    const std::string& file = BinaryCopy(data);
    data_set_.SetXMLData(TOLVANE_DS_TEXT(""));
    data_set_.LoadFromFile(file);
  }

 private:
  struct Copy {
    const char* data = nullptr;
    size_t size = 0;
    std::string folder;
    std::string file;
    ~Copy() { Remove(); }
    void Remove() {
      if (file.empty()) return;
      std::remove(file.c_str());
      ::rmdir(folder.c_str());
      file.clear();
    }
  };

  static const std::string& BinaryCopy(std::string_view data) {
    static Copy copy;
    if (!copy.file.empty() && copy.data == data.data() && copy.size == data.size()) {
      return copy.file;
    }
    copy.Remove();
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tolvane-compare-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    copy.folder = pattern;
    platform::CustomMemoryStream stream(data.data(), static_cast<int64_t>(data.size()));
    dataset::ClientDataSet source;
    source.LoadFromStream(stream);
    copy.file = copy.folder + "/tmp.cds";
    copy.data = data.data();
    copy.size = data.size();
    source.SaveToFile(copy.file, dataset::DataPacketFormat::kBinary);
    return copy.file;
  }
};
#endif

#ifdef TOLVANE_COMPARE_HAS_DRIVER
// The report's "CompactXmlToDataSet in SAX mode" line: the marks converter over the
// stream, its dataset kept until the rows are counted.
class ConverterRun : public ReaderRun {
 public:
  void Parse(std::string_view data) override {
    platform::CustomMemoryStream stream(data.data(), static_cast<int64_t>(data.size()));
    converter_.Convert(stream);
  }
  Counts Count(std::string_view) override {
    return {std::nullopt, std::nullopt,
            converter_.DataSet() ? converter_.DataSet()->RecordCount() : 0};
  }

 private:
  driver::CompactXmlToDataSet converter_;
};
#endif

#ifdef TOLVANE_COMPARE_HAS_PDOM
// The report's "Tokenizer in DOM mode" line: a document made with an empty root name
// and no declaration before the clock starts, loading the stream with the encoding left
// to the tokenizer; the tree stays alive for counting and for the memory figure.
class TokenizerDomRun : public ReaderRun {
 public:
  void Parse(std::string_view data) override {
    platform::CustomMemoryStream stream(data.data(), static_cast<int64_t>(data.size()));
    if (!document_->LoadFromStream(stream, nullptr)) {
      throw std::runtime_error("tokenizer-dom: " + document_->ParseError()->Reason());
    }
  }
  Counts Count(std::string_view) override {
    Counts counts{0, 0, 0};
    const int32_t row_id = document_->IndexOfString(u"ROW");
    WalkTree(
        document_->Node(), [](pdom::XMLNode* n) { return n->FirstChild(); },
        [](pdom::XMLNode* n) { return n->NextSibling(); },
        [](pdom::XMLNode* n) { return n->ParentNode(); },
        [&](pdom::XMLNode* n) {
          if (n->NodeType() != pdom::XMLNodeType::kElement) return;
          ++*counts.elements;
          *counts.attributes += n->AttributeCount();
          if (row_id >= 0 && n->NodeNameId() == row_id) ++*counts.rows;
        });
    return counts;
  }

 private:
  // Made before the clock starts, as the report's run makes it.
  std::unique_ptr<pdom::XMLDocument> document_ = std::make_unique<pdom::XMLDocument>();
};
#endif

}  // namespace

void AddTolvaneReaders(ReaderList& list) {
  // In the order of the report.
#ifdef TOLVANE_COMPARE_HAS_COMPACTXML
  list.push_back(Entry<CompactSaxRun>("compact-sax", ReaderKind::kTolvane));
  list.push_back(Entry<CompactDomRun>("compact-dom", ReaderKind::kTolvane));
#endif
#ifdef TOLVANE_COMPARE_HAS_READER
  list.push_back(Entry<TokenizerSaxRun>("tokenizer-sax", ReaderKind::kTolvane));
  list.push_back(Entry<TokenizerSaxWellFormedRun>("tokenizer-sax-wf", ReaderKind::kTolvane));
#endif
#ifdef TOLVANE_COMPARE_HAS_PDOM
  list.push_back(Entry<TokenizerDomRun>("tokenizer-dom", ReaderKind::kTolvane));
#endif
#ifdef TOLVANE_COMPARE_HAS_DATASET
  list.push_back(Entry<DataSetSetXmlRun>("dataset-setxml", ReaderKind::kTolvane));
  list.push_back(Entry<DataSetLoadFromStreamRun>("dataset-loadfromstream", ReaderKind::kTolvane));
  list.push_back(Entry<DataSetLoadBinaryRun>("dataset-loadbinary", ReaderKind::kTolvane));
#endif
#ifdef TOLVANE_COMPARE_HAS_DRIVER
  list.push_back(Entry<ConverterRun>("converter", ReaderKind::kTolvane));
#endif
  (void)list;
}

}  // namespace tolvane::compare
