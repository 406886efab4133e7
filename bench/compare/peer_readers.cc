// The well-known parsers, each in its fastest documented mode that still builds a full
// result, and the two references that show the physical limit of the machine.
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <tinyxml2.h>

#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <rapidxml/rapidxml.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader.h"
#include "tree_walk.h"

namespace tolvane::compare {

namespace {

// ---------------------------------------------------------------------------------------
// References

class MemchrRun : public ReaderRun {
 public:
  // Jumps from one '<' to the next and steps one past each hit, so "<a><b/>" gives 2. When the
  // last byte is a '<', the remaining length is 0 and memchr returns null, which ends the loop.
  void Parse(std::string_view data) override {
    const char* p = data.data();
    const char* end = p + data.size();
    int64_t found = 0;
    while ((p = static_cast<const char*>(std::memchr(p, '<', end - p))) != nullptr) {
      ++found;
      ++p;
    }
    found_ = found;
  }
  Counts Count(std::string_view) override { return {}; }

 private:
  // Volatile so that the store counts as an effect and the compiler cannot drop the whole scan as
  // unused. The loop counts in a local variable and stores once, which keeps volatile accesses out
  // of the measured work.
  volatile int64_t found_ = 0;
};

// memcpy into one buffer that every run reuses, so that only the copy is timed.
class MemcpyRun : public ReaderRun {
 public:
  explicit MemcpyRun(std::shared_ptr<std::vector<char>> buffer) : buffer_(std::move(buffer)) {}
  void Parse(std::string_view data) override {
    // Only ever grows. The untimed warm-up sees the same data first, so the timed runs find the
    // buffer large enough.
    if (buffer_->size() < data.size()) buffer_->resize(data.size());
    std::memcpy(buffer_->data(), data.data(), data.size());
  }
  Counts Count(std::string_view) override { return {}; }

 private:
  // Shared with the lambda in the reader's entry, so the buffer outlives each single run object.
  std::shared_ptr<std::vector<char>> buffer_;
};

// ---------------------------------------------------------------------------------------
// expat

struct SaxCounts {
  // Plain integers that the handlers can increment directly; Counts has optional fields, for which
  // "not counted" differs from 0.
  int64_t elements = 0;
  int64_t attributes = 0;
  int64_t rows = 0;
};

void XMLCALL ExpatCountStart(void* user, const XML_Char*, const XML_Char** attributes) {
  auto* counts = static_cast<SaxCounts*>(user);
  ++counts->elements;
  // Expat passes names and values alternately and ends the array with a null pointer, hence the
  // step of 2: id, "1", n, "2", null makes 2 attributes.
  for (const XML_Char** a = attributes; *a != nullptr; a += 2) ++counts->attributes;
}

// Kept apart from ExpatCountStart so that the name comparison burdens only the reference count,
// not the timed expat reader.
void XMLCALL ExpatReferenceStart(void* user, const XML_Char* name, const XML_Char** attributes) {
  ExpatCountStart(user, name, attributes);
  if (std::strcmp(name, "ROW") == 0) ++static_cast<SaxCounts*>(user)->rows;
}

// Shared by the timed expat reader and ReferenceCounts, which differ only in the handler. The
// unique_ptr frees the parser on the throwing paths too.
void ExpatParse(std::string_view data, XML_StartElementHandler handler, SaxCounts& counts) {
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                 XML_ParserFree);
  if (!parser) throw std::runtime_error("expat: cannot create a parser");
  XML_SetUserData(parser.get(), &counts);
  XML_SetStartElementHandler(parser.get(), handler);
  // XML_Parse takes the length as an int, so a larger size must be refused before the cast below.
  if (data.size() > INT32_MAX) throw std::runtime_error("expat: file too large for one call");
  // XML_TRUE marks this as the last piece of input, so a document that ends too early is reported
  // as an error.
  if (XML_Parse(parser.get(), data.data(), static_cast<int>(data.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    throw std::runtime_error(std::string("expat: ") +
                             XML_ErrorString(XML_GetErrorCode(parser.get())) + " at line " +
                             std::to_string(XML_GetCurrentLineNumber(parser.get())));
  }
}

class ExpatSaxRun : public ReaderRun {
 public:
  // The handler adds to counts_, which is not reset here. Measure creates a new object for each
  // parse, and a second Parse on the same one would add to the first.
  void Parse(std::string_view data) override { ExpatParse(data, ExpatCountStart, counts_); }
  Counts Count(std::string_view) override {
    // Rows are left empty rather than 0, so that the comparison skips them.
    return {counts_.elements, counts_.attributes, std::nullopt};
  }

 private:
  SaxCounts counts_;
};

// ---------------------------------------------------------------------------------------
// libxml2

void IgnoreStructuredError(void*, xmlErrorPtr) {}

std::string LibxmlError(const char* what) {
  // This is libxml2's own record of the last error, not part of a parser context, so it can still
  // be read after the context was freed.
  const xmlError* error = xmlGetLastError();
  std::string text = std::string("libxml2: ") + what;
  if (error != nullptr && error->message != nullptr) {
    text += ": ";
    text += error->message;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Added after the message's trailing newlines were removed, so that the whole text stays on
    // one line.
    text += " at line " + std::to_string(error->line);
  }
  return text;
}

void Libxml2CountStart(void* user, const xmlChar*, const xmlChar*, const xmlChar*, int,
                       const xmlChar**, int attribute_count, int, const xmlChar**) {
  auto* counts = static_cast<SaxCounts*>(user);
  ++counts->elements;
  counts->attributes += attribute_count;
}

class Libxml2SaxRun : public ReaderRun {
 public:
  void Parse(std::string_view data) override {
    if (data.size() > INT32_MAX) throw std::runtime_error("libxml2: file too large");
    xmlParserCtxtPtr context =
        xmlCreateMemoryParserCtxt(data.data(), static_cast<int>(data.size()));
    if (context == nullptr) throw std::runtime_error(LibxmlError("cannot create a parser"));
    // Lifts the parser's built-in limits, which could otherwise reject very large input.
    xmlCtxtUseOptions(context, XML_PARSE_HUGE);
    // The context owns a handler of its own; ours replaces its content, so that
    // nothing but the counting start-element event (SAX2) is called.
    xmlSAXHandler handler;
    // Zeroing leaves all other callbacks null, and libxml2 skips those. The magic number is what
    // makes it use startElementNs, a SAX2 callback.
    std::memset(&handler, 0, sizeof handler);
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = Libxml2CountStart;
    handler.serror = IgnoreStructuredError;
    std::memcpy(context->sax, &handler, sizeof handler);
    // libxml2 hands this pointer to the callbacks as their first argument, where Libxml2CountStart
    // casts it back to SaxCounts.
    context->userData = &counts_;
    xmlParseDocument(context);
    // Saved first because the context is about to be freed. Freeing the context does not free its
    // document, so that is done separately, and the throw comes last so that nothing leaks.
    const bool well_formed = context->wellFormed != 0;
    if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
    xmlFreeParserCtxt(context);
    if (!well_formed) throw std::runtime_error(LibxmlError("not well-formed"));
  }
  Counts Count(std::string_view) override {
    return {counts_.elements, counts_.attributes, std::nullopt};
  }

 private:
  SaxCounts counts_;
};

class Libxml2DomRun : public ReaderRun {
 public:
  ~Libxml2DomRun() override {
    if (document_ != nullptr) xmlFreeDoc(document_);
  }
  void Parse(std::string_view data) override {
    if (data.size() > INT32_MAX) throw std::runtime_error("libxml2: file too large");
    // Overwrites document_ without freeing an earlier tree, so an object is good for one Parse.
    // Without the recover option, xmlReadMemory returns null for text that is not well-formed.
    document_ =
        xmlReadMemory(data.data(), static_cast<int>(data.size()), nullptr, nullptr, XML_PARSE_HUGE);
    if (document_ == nullptr) throw std::runtime_error(LibxmlError("not well-formed"));
  }
  Counts Count(std::string_view) override {
    // The fields start at 0 rather than empty because the visitor increments them through *, which
    // needs a value to be there.
    Counts counts{0, 0, 0};
    WalkTree(
        reinterpret_cast<xmlNodePtr>(document_), [](xmlNodePtr n) { return n->children; },
        [](xmlNodePtr n) { return n->next; }, [](xmlNodePtr n) { return n->parent; },
        [&](xmlNodePtr n) {
          if (n->type != XML_ELEMENT_NODE) return;
          ++*counts.elements;
          for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) ++*counts.attributes;
          if (xmlStrEqual(n->name, BAD_CAST "ROW")) ++*counts.rows;
        });
    return counts;
  }

 private:
  xmlDocPtr document_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// pugixml

class PugixmlDomRun : public ReaderRun {
 public:
  void Parse(std::string_view data) override {
    // load_buffer leaves the input untouched and parses a private copy, so making that copy is
    // part of the measured time.
    const pugi::xml_parse_result parsed = document_.load_buffer(data.data(), data.size());
    if (!parsed) {
      throw std::runtime_error(std::string("pugixml: ") + parsed.description() + " at offset " +
                               std::to_string(parsed.offset));
    }
  }
  Counts Count(std::string_view) override {
    Counts counts{0, 0, 0};
    WalkTree(
        pugi::xml_node(document_), [](pugi::xml_node n) { return n.first_child(); },
        [](pugi::xml_node n) { return n.next_sibling(); },
        [](pugi::xml_node n) { return n.parent(); },
        [&](pugi::xml_node n) {
          if (n.type() != pugi::node_element) return;
          ++*counts.elements;
          for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            ++*counts.attributes;
          }
          if (std::strcmp(n.name(), "ROW") == 0) ++*counts.rows;
        });
    return counts;
  }

 private:
  pugi::xml_document document_;
};

// ---------------------------------------------------------------------------------------
// tinyxml2

class Tinyxml2DomRun : public ReaderRun {
 public:
  void Parse(std::string_view data) override {
    // tinyxml2 also copies the text into the document, so the caller's data is not modified.
    if (document_.Parse(data.data(), data.size()) != tinyxml2::XML_SUCCESS) {
      throw std::runtime_error(std::string("tinyxml2: ") + document_.ErrorStr());
    }
  }
  Counts Count(std::string_view) override {
    using tinyxml2::XMLNode;
    Counts counts{0, 0, 0};
    WalkTree(
        static_cast<XMLNode*>(&document_), [](XMLNode* n) { return n->FirstChild(); },
        [](XMLNode* n) { return n->NextSibling(); }, [](XMLNode* n) { return n->Parent(); },
        [&](XMLNode* n) {
          // ToElement returns null for anything but an element, which filters out the document,
          // text and comments.
          const tinyxml2::XMLElement* element = n->ToElement();
          if (element == nullptr) return;
          ++*counts.elements;
          for (auto* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
            ++*counts.attributes;
          }
          if (std::strcmp(element->Name(), "ROW") == 0) ++*counts.rows;
        });
    return counts;
  }

 private:
  tinyxml2::XMLDocument document_;
};

// ---------------------------------------------------------------------------------------
// RapidXML parses in place, so it gets a fresh copy each time; the copy is part of what
// its figure stands for.

class RapidxmlDomRun : public ReaderRun {
 public:
  void Parse(std::string_view data) override {
    // One byte more than the text, for the terminating zero by which RapidXML finds the end of its
    // input.
    copy_.reset(new char[data.size() + 1]);
    std::memcpy(copy_.get(), data.data(), data.size());
    copy_[data.size()] = '\0';
    try {
      // Flag 0 is the full default parse, which writes terminators into the buffer. The nodes
      // point into that buffer instead of owning their strings, so copy_ has to live as long as
      // the tree.
      document_.parse<0>(copy_.get());
    } catch (const rapidxml::parse_error& e) {
      throw std::runtime_error(std::string("rapidxml: ") + e.what() + " at offset " +
                               std::to_string(e.where<char>() - copy_.get()));
    }
  }
  Counts Count(std::string_view) override {
    using Node = rapidxml::xml_node<>*;
    Counts counts{0, 0, 0};
    WalkTree(
        static_cast<Node>(&document_), [](Node n) { return n->first_node(); },
        [](Node n) { return n->next_sibling(); }, [](Node n) { return n->parent(); },
        [&](Node n) {
          if (n->type() != rapidxml::node_element) return;
          ++*counts.elements;
          for (auto* a = n->first_attribute(); a != nullptr; a = a->next_attribute()) {
            ++*counts.attributes;
          }
          // The length is tested first, so memcmp never reads past a shorter name.
          if (n->name_size() == 3 && std::memcmp(n->name(), "ROW", 3) == 0) ++*counts.rows;
        });
    return counts;
  }

 private:
  // Declared before document_ and therefore destroyed after it, so the tree never outlives the
  // text it points into.
  std::unique_ptr<char[]> copy_;
  rapidxml::xml_document<> document_;
};

}  // namespace

// Throws when expat rejects the text. CompareFile and CompareScaling take that as "not
// well-formed" and measure nothing for it.
Counts ReferenceCounts(std::string_view data) {
  SaxCounts counts;
  ExpatParse(data, ExpatReferenceStart, counts);
  return {counts.elements, counts.attributes, counts.rows};
}

void AddReferenceReaders(ReaderList& list) {
  list.push_back(Entry<MemchrRun>("memchr-lt", ReaderKind::kReference));
  // Created once per list and captured by value, so the entry keeps the buffer alive for all of
  // its runs.
  auto buffer = std::make_shared<std::vector<char>>();
  list.push_back(
      {"memcpy", ReaderKind::kReference, [buffer] { return std::make_unique<MemcpyRun>(buffer); }});
}

// The order here is the order in which readers run and appear in the output.
void AddPeerReaders(ReaderList& list) {
  xmlInitParser();
  // Keeps libxml2 from printing errors to stderr. The last error is still recorded, so LibxmlError
  // can put it into the exception.
  xmlSetStructuredErrorFunc(nullptr, IgnoreStructuredError);
  list.push_back(Entry<ExpatSaxRun>("expat-sax", ReaderKind::kPeer));
  list.push_back(Entry<Libxml2SaxRun>("libxml2-sax", ReaderKind::kPeer));
  list.push_back(Entry<Libxml2DomRun>("libxml2-dom", ReaderKind::kPeer));
  list.push_back(Entry<PugixmlDomRun>("pugixml-dom", ReaderKind::kPeer));
  list.push_back(Entry<Tinyxml2DomRun>("tinyxml2-dom", ReaderKind::kPeer));
  list.push_back(Entry<RapidxmlDomRun>("rapidxml-dom", ReaderKind::kPeer));
}

}  // namespace tolvane::compare
