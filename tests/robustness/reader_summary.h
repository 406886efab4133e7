// Every XML reader of the project behind one call: read a document from memory and sum up
// what it delivered (elements, depth, attributes, the longest name and value), or the
// error it reported. The limit tests and the linear-time benchmark run each reader through
// this, with explicit stacks in the tree walks, so that the summing never recurses.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compactxml/xml_document.h"
#include "compactxml/xml_node.h"
#include "platform/exception.h"
#include "platform/stream.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/pdom/xml_node.h"
#include "tokenizer/reader/sax_parser.h"
#include "tokenizer/reader/xml_reader.h"

namespace tolvane::robustness {

// Each adapter runs one reader inside Guard, which hands it a fresh Summary, and reports through
// Element, Name and Value, so the figures of different readers can be compared field by field. The
// callback and token adapters follow the depth while parsing; the two DOM adapters load the
// document first and then walk it with a vector of node and depth pairs. The outermost element has
// depth 1 throughout. A failure arrives either as a platform exception or as a parse error object
// read after the run, and both end up in ok and error. XmlReaders hands the adapters out under
// fixed names.
struct Summary {
  bool ok = false;
  std::string error;  // class name, ": " and message, when the reader failed
  int64_t elements = 0;
  int64_t max_depth = 0;
  int64_t max_attributes = 0;
  int64_t longest_name = 0;
  int64_t longest_value = 0;  // attribute values and text

  // Must be called once per element, when its attribute count is final. For <r a="1"><x/></r> the
  // calls are (1, 1, 1) and (1, 2, 0), giving 2 elements, depth 2 and 1 attribute. Attribute names
  // are not covered here; the adapters pass them to Name themselves.
  void Element(size_t name_length, int64_t depth, int64_t attributes) {
    ++elements;
    max_depth = std::max(max_depth, depth);
    max_attributes = std::max(max_attributes, attributes);
    Name(name_length);
  }
  void Name(size_t length) { longest_name = std::max<int64_t>(longest_name, length); }
  // Lengths are in the units of the reader's own strings, bytes for std::string and UTF-16 units
  // for std::u16string, so the readers agree on ASCII documents but need not on others.
  void Value(size_t length) { longest_value = std::max<int64_t>(longest_value, length); }
};

struct Reader {
  const char* name;
  std::function<Summary(const std::string&)> read;
};

namespace internal {

// The body writes straight into s, so whatever was counted before an exception is still in the
// result. Exceptions not derived from platform::Exception pass through to the caller.
template <typename F>
Summary Guard(F&& f) {
  Summary s;
  try {
    f(s);
  } catch (const platform::Exception& e) {
    s.ok = false;
    s.error = std::string(e.ClassName()) + ": " + e.what();
  }
  return s;
}

// An empty result stands for no error, and Tokenizer derives ok from that. The prefix keeps a real
// error non-empty even if its reason has no text.
inline std::string ParseErrorText(const std::shared_ptr<text::TextParseError>& error) {
  return error ? "parse error: " + error->Reason() : "";
}

inline Summary CompactSax(const std::string& doc) {
  return Guard([&](Summary& s) {
    compact::XMLDocument d;
    int64_t depth = 0;
    d.SetOnParseStartElement([&](compact::XMLDocument&, const std::string&,
                                 const std::string& name, const compact::Strings& attributes) {
      // The increment comes first, so the root reports depth 1. The end callback takes it back,
      // and it has to fire for empty elements too, or each <a/> would push its next sibling one
      // level deeper.
      s.Element(name.size(), ++depth, attributes.Count());
      for (int i = 0; i < attributes.Count(); ++i) {
        const std::string& entry = attributes[i];
        // An entry has the form name=value and is split at the first equals sign, so further ones
        // stay in the value. For "a10=10" eq is 3, which gives a name of 3 and a value of 6 - 3 -
        // 1 = 2.
        const size_t eq = entry.find('=');
        s.Name(eq);
        s.Value(entry.size() - eq - 1);
      }
    });
    d.SetOnParseEndElement(
        [&](compact::XMLDocument&, const std::string&, const std::string&) { --depth; });
    d.SetOnParseText([&](compact::XMLDocument&, const std::string&, const std::string& text) {
      s.Value(text.size());
    });
    platform::CustomMemoryStream stream(doc.data(), static_cast<int64_t>(doc.size()));
    d.LoadFromStream(stream, true);
    // Reached only when the load did not throw; this reader has no error object to ask afterwards.
    s.ok = true;
  });
}

inline Summary CompactDom(const std::string& doc) {
  return Guard([&](Summary& s) {
    compact::XMLDocument d;
    platform::CustomMemoryStream stream(doc.data(), static_cast<int64_t>(doc.size()));
    d.LoadFromStream(stream, false);
    std::vector<std::pair<compact::XMLNode*, int64_t>> stack;
    compact::XMLNodeList* top = d.ChildNodes();
    // The top-level nodes start at depth 1, since the document itself is not pushed. Nodes are
    // popped last to first, which does not matter for counts and maxima.
    for (int i = 0; i < top->Count(); ++i) stack.push_back({top->Nodes(i), 1});
    while (!stack.empty()) {
      auto [node, depth] = stack.back();
      stack.pop_back();
      if (node->NodeType() == compact::XMLNodeType::kText) {
        s.Value(node->NodeValue().size());
        continue;
      }
      // Nodes that are neither text nor elements add nothing, and their children are not visited.
      if (node->NodeType() != compact::XMLNodeType::kElement) continue;
      compact::XMLNodeList* attributes = node->AttributeNodes();
      // A null attribute list counts as zero attributes, which also keeps the loop below from
      // touching it.
      const int count = attributes ? attributes->Count() : 0;
      s.Element(node->NodeName().size(), depth, count);
      for (int i = 0; i < count; ++i) {
        s.Name(attributes->Nodes(i)->NodeName().size());
        s.Value(attributes->Nodes(i)->Text().size());
      }
      if (!node->HasChildNodes()) continue;
      compact::XMLNodeList* children = node->ChildNodes();
      for (int i = 0; i < children->Count(); ++i) stack.push_back({children->Nodes(i), depth + 1});
    }
    s.ok = true;
  });
}

// An element is spread over several tokens, so its name length, depth and attribute count are held
// in locals until the token that ends the start tag, where finish reports them together.
inline Summary Tokenizer(const std::string& doc) {
  return Guard([&](Summary& s) {
    xml::XMLReader reader;
    platform::CustomMemoryStream stream(doc.data(), static_cast<int64_t>(doc.size()));
    reader.InitStream(stream);
    xml::XMLReaderToken* token;
    int64_t attributes = 0, depth = 0;
    size_t name_length = 0;
    auto finish = [&] { s.Element(name_length, depth, attributes); };
    while (reader.ReadNextToken(token)) {
      switch (token->token_type) {
        case xml::XMLReaderTokenType::kOpenElement:
          attributes = 0;
          name_length = token->token_name.size();
          // Taken at the opening token and kept, so finish does not depend on what the path holds
          // once an empty element is closed.
          depth = reader.NodePathCount();  // the element is on the stack from here
          break;
        case xml::XMLReaderTokenType::kAttribute:
          ++attributes;
          s.Name(token->token_name.size());
          s.Value(token->token_value.size());
          break;
        case xml::XMLReaderTokenType::kFinishOpenElement:
          finish();
          break;
        // An empty element such as <a/> ends its start tag with this token instead of the one
        // above, so either way it is counted once.
        case xml::XMLReaderTokenType::kFinishOpenElementClose:
          finish();
          break;
        case xml::XMLReaderTokenType::kText:
          s.Value(token->token_value.size());
          break;
        default:
          break;
      }
    }
    // The loop stops at the end of the input and on an error alike; only the parse error tells the
    // two apart.
    s.error = ParseErrorText(reader.ParseError());
    s.ok = s.error.empty();
  });
}

inline Summary Sax(const std::string& doc) {
  return Guard([&](Summary& s) {
    xml::SAXParser parser;
    int64_t depth = 0;
    parser.SetOnStartElement(
        [&](xml::SAXParser&, const std::u16string& name, xml::SAXAttributes& attributes) {
          s.Element(name.size(), ++depth, attributes.Count());
          for (int32_t i = 0; i < attributes.Count(); ++i) {
            s.Name(attributes.GetAttributeItem(i)->AttrName().size());
            s.Value(attributes.GetAttributeItem(i)->AttrValue().size());
          }
        });
    parser.SetOnEndElement([&](xml::SAXParser&, const std::u16string&) { --depth; });
    parser.SetOnCharacters(
        [&](xml::SAXParser&, const std::u16string& text) { s.Value(text.size()); });
    // Success comes from the return value here, and the error text is filled in separately, unlike
    // in Tokenizer, where ok follows from the text.
    s.ok = parser.ParseBuffer(doc.data(), static_cast<int64_t>(doc.size()));
    s.error = ParseErrorText(parser.ParseError());
  });
}

inline Summary PooledDom(const std::string& doc) {
  return Guard([&](Summary& s) {
    pdom::XMLDocument d;
    platform::CustomMemoryStream stream(doc.data(), static_cast<int64_t>(doc.size()));
    s.ok = d.LoadFromStream(stream);
    s.error = ParseErrorText(d.ParseError());
    // After a failed load the tree is not walked, so the counts stay at zero.
    if (!s.ok) return;
    // The walk starts at the document node with depth 0, which puts the root element at 1. That
    // node is not an element, so it is not counted, but its children are still pushed.
    std::vector<std::pair<const pdom::XMLNode*, int64_t>> stack{{d.Node(), 0}};
    while (!stack.empty()) {
      auto [node, depth] = stack.back();
      stack.pop_back();
      if (node->NodeType() == text::XMLNodeType::kText) {
        s.Value(node->NodeValue().size());
        continue;
      }
      if (node->NodeType() == text::XMLNodeType::kElement) {
        int64_t count = 0;
        // Attributes form a sibling chain of their own, apart from the children, so they are
        // counted here and never reach the stack.
        for (const pdom::XMLNode* a = node->FirstAttribute(); a; a = a->NextSibling()) {
          ++count;
          s.Name(a->NodeName().size());
          s.Value(a->NodeValue().size());
        }
        s.Element(node->NodeName().size(), depth, count);
      }
      for (const pdom::XMLNode* c = node->FirstChild(); c; c = c->NextSibling()) {
        stack.push_back({c, depth + 1});
      }
    }
  });
}

}  // namespace internal

inline const std::vector<Reader>& XmlReaders() {
  // Built on the first call and shared from then on. The entity bomb test picks out the compact
  // readers by the start of these names, so renaming one changes what is expected of it.
  static const std::vector<Reader> readers = {
      {"compact SAX", internal::CompactSax}, {"compact DOM", internal::CompactDom},
      {"tokenizer", internal::Tokenizer},    {"SAX parser", internal::Sax},
      {"pooled DOM", internal::PooledDom},
  };
  return readers;
}

}  // namespace tolvane::robustness
