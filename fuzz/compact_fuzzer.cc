// The compact XML document on any bytes, with the parse options taken from the input:
// - SAX mode and DOM mode raise the same events, and DOM mode fails only where SAX mode
//   fails or for its own tree rules;
// - reading from memory and from a stream that hands out a few bytes per read gives the
//   same events, so the sliding buffer's seams lose nothing;
// - a memory stream, scanned in place, gives the events, error, tree and final stream
//   position of the same bytes read through the sliding window;
// - SAX mode without handlers fails exactly where SAX mode with them fails;
// - a tree that loads saves to text that loads back to the same tree (adjacent text nodes
//   taken as one), and that text saves again unchanged.
// Every failure must be the document's own error, never anything else.
#include <cstdint>
#include <string>
#include <vector>

#include "chunk_stream.h"
#include "compactxml/xml_document.h"
#include "compactxml/xml_node.h"
#include "fuzz_support.h"
#include "platform/code_pages.h"
#include "platform/stream.h"

namespace {


using tolvane::compact::XMLDocError;
using tolvane::compact::XMLDocument;
using tolvane::compact::XMLNode;
using tolvane::compact::XMLNodeList;
using tolvane::compact::XMLParseOption;
using tolvane::compact::XMLParseOptions;
using tolvane::compact::XMLNodeType;
using tolvane::fuzz::Check;

void Append(std::string& out, char kind, const std::string& a, const std::string& b = {}) {
  out.push_back(kind);
  out += std::to_string(a.size());
  out.push_back(':');
  out += a;
  out += std::to_string(b.size());
  out.push_back(':');
  out += b;
  out.push_back('\n');
}

// Every event with its arguments, in order.
void Record(XMLDocument& doc, std::string& log) {
  doc.SetOnParseStartDocument([&log](XMLDocument&) { log += "S\n"; });
  doc.SetOnParseEndDocument([&log](XMLDocument&) { log += "E\n"; });
  doc.SetOnParseProcessingInstruction(
      [&log](XMLDocument&, const std::string& path, const std::string& target,
             const std::string& data) { Append(log, 'P', path, target + "\x01" + data); });
  doc.SetOnParseStartElement([&log](XMLDocument&, const std::string& path,
                                    const std::string& name,
                                    const tolvane::compact::Strings& attributes) {
    std::string all = name;
    for (int i = 0; i < attributes.Count(); ++i) all += "\x01" + attributes[i];
    Append(log, '<', path, all);
  });
  doc.SetOnParseEndElement([&log](XMLDocument&, const std::string& path,
                                  const std::string& name) { Append(log, '>', path, name); });
  doc.SetOnParseText([&log](XMLDocument&, const std::string& path, const std::string& s) {
    Append(log, 'T', path, s);
  });
  doc.SetOnParseComment([&log](XMLDocument&, const std::string& path, const std::string& s) {
    Append(log, 'C', path, s);
  });
  doc.SetOnParseCData([&log](XMLDocument&, const std::string& path, const std::string& s) {
    Append(log, 'D', path, s);
  });
}

struct Load {
  bool ok = false;
  std::string events;
  int64_t position = -1;  // the stream's position after the load
};

Load Run(std::string_view bytes, XMLParseOptions options, bool sax, int64_t chunk,
         XMLDocument& doc) {
  Load result;
  doc.SetParseOptions(options);
  Record(doc, result.events);
  tolvane::platform::CustomMemoryStream memory(bytes.data(), static_cast<int64_t>(bytes.size()));
  tolvane::fuzz::ChunkStream chunked(bytes, chunk);
  tolvane::platform::Stream& stream =
      chunk == 0 ? static_cast<tolvane::platform::Stream&>(memory) : chunked;
  try {
    doc.LoadFromStream(stream, sax);
    result.ok = true;
  } catch (const XMLDocError&) {
  }
  result.position = stream.Position();
  return result;
}

// The tree as text, walked with an explicit stack (documents may be deep).
std::string DescribeTree(XMLDocument& doc) {
  std::string out;
  struct Item {
    XMLNode* node;
    bool close;
  };
  std::vector<Item> stack;
  XMLNodeList* top = doc.ChildNodes();
  for (int i = top->Count() - 1; i >= 0; --i) stack.push_back({top->Nodes(i), false});
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    XMLNode* node = item.node;
    if (item.close) {
      out += ")\n";
      continue;
    }
    const XMLNodeType type = node->NodeType();
    out += std::to_string(static_cast<int>(type));
    if (type == XMLNodeType::kElement) {
      Append(out, 'e', node->NodeName());
      XMLNodeList* attributes = node->AttributeNodes();
      for (int i = 0; attributes && i < attributes->Count(); ++i) {
        Append(out, 'a', attributes->Nodes(i)->NodeName(), attributes->Nodes(i)->Text());
      }
      stack.push_back({node, true});
      XMLNodeList* children = node->HasChildNodes() ? node->ChildNodes() : nullptr;
      for (int i = children ? children->Count() - 1 : -1; i >= 0; --i) {
        stack.push_back({children->Nodes(i), false});
      }
    } else if (type == XMLNodeType::kText) {
      // Text nodes next to each other (a DOCTYPE inside an element leaves no node between
      // them) are saved as one run and read back as one node: compare them merged.
      std::string text = node->NodeValue();
      while (!stack.empty() && !stack.back().close &&
             stack.back().node->NodeType() == XMLNodeType::kText) {
        text += stack.back().node->NodeValue();
        stack.pop_back();
      }
      Append(out, 't', text);
    } else {
      Append(out, 'n', node->NodeName(), node->NodeValue());
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvane::fuzz::FuzzInput input(data, size);
  const uint8_t flags = input.TakeByte();
  const int64_t chunk = 1 + input.TakeIndex(64);
  XMLParseOptions options;
  if (flags & 1) options.Include(XMLParseOption::kPreserveWhiteSpace);
  if (flags & 2) options.Include(XMLParseOption::kIgnoreXMLReferences);
  const std::string_view bytes = input.Rest();

  XMLDocument sax_doc;
  const Load sax = Run(bytes, options, true, 0, sax_doc);
  Check(!sax_doc.Active(), "a SAX load leaves the document inactive");
  XMLDocument chunked_doc;
  const Load chunked = Run(bytes, options, true, chunk, chunked_doc);
  Check(sax.ok == chunked.ok && sax.events == chunked.events,
        "short reads from a stream give the events of reading memory",
        tolvane::fuzz::FirstDifference(sax.events, chunked.events));
  Check(sax.position == chunked.position, "memory in place ends where the window ends");
  {
    // With no handler at all nobody sees a value or a text, so the parser only checks
    // them: the load must fail or succeed as it does with every handler set.
    XMLDocument silent_doc;
    silent_doc.SetParseOptions(options);
    tolvane::platform::CustomMemoryStream memory(bytes.data(), static_cast<int64_t>(bytes.size()));
    bool silent_ok = false;
    try {
      silent_doc.LoadFromStream(memory, true);
      silent_ok = true;
    } catch (const XMLDocError&) {
    }
    Check(silent_ok == sax.ok && memory.Position() == sax.position,
          "SAX mode without handlers fails where SAX mode with them fails");
  }

  XMLDocument dom_doc;
  const Load dom = Run(bytes, options, false, 0, dom_doc);
  {
    // The same bytes through the window, in whole reads: the tree, kept or partial, and
    // where the stream stands must not tell the two ways apart.
    XMLDocument window_doc;
    const Load window =
        Run(bytes, options, false, static_cast<int64_t>(bytes.size()) + 1, window_doc);
    Check(dom.ok == window.ok && dom.events == window.events && dom.position == window.position,
          "DOM mode in place gives the window's events and position",
          tolvane::fuzz::FirstDifference(dom.events, window.events));
    Check(DescribeTree(dom_doc) == DescribeTree(window_doc),
          "DOM mode in place builds the window's tree");
    // With no start-element handler the tree takes attribute values straight from the
    // input instead of through the attribute list: the same tree either way.
    // Its start tags are read in one pass, searching the input as far as it goes in place
    // and within the window otherwise: both must stop where DOM mode with handlers stops.
    for (const bool in_place : {true, false}) {
      XMLDocument quiet_doc;
      quiet_doc.SetParseOptions(options);
      tolvane::platform::CustomMemoryStream memory(bytes.data(),
                                                   static_cast<int64_t>(bytes.size()));
      tolvane::fuzz::ChunkStream window(bytes, static_cast<int64_t>(bytes.size()) + 1);
      tolvane::platform::Stream& stream =
          in_place ? static_cast<tolvane::platform::Stream&>(memory) : window;
      bool quiet_ok = false;
      try {
        quiet_doc.LoadFromStream(stream, false);
        quiet_ok = true;
      } catch (const XMLDocError&) {
      }
      Check(quiet_ok == dom.ok && DescribeTree(quiet_doc) == DescribeTree(dom_doc) &&
                stream.Position() == dom.position,
            "DOM mode without handlers builds the tree of DOM mode with them");
    }
  }
  if (dom.ok) {
    Check(sax.ok && sax.events == dom.events, "DOM mode raises the events of SAX mode",
          dom.events);
  } else if (!sax.ok) {
    Check(sax.events.compare(0, std::string::npos, dom.events, 0, sax.events.size()) == 0 ||
              dom.events.compare(0, std::string::npos, sax.events, 0, dom.events.size()) == 0,
          "both modes agree up to the first error");
  }
  if (!dom.ok) return 0;

  // Round trip: the saved text loads to the same tree and saves unchanged.
  const std::string tree = DescribeTree(dom_doc);
  std::string saved;
  try {
    dom_doc.SaveToXML(saved);
  } catch (const XMLDocError&) {
    return 0;  // a comment, CDATA section or instruction whose text no markup can hold
  }
  // The stateful UTF-7 and ISO-2022-JP encode each text piece with its own shifts, which
  // the saved references cannot reproduce. The platform's converters for Hebrew (1255) and
  // Vietnamese (1258) compose a letter and the combining mark behind it: a reference can
  // spell the two apart ("A&#x301;"), the tree keeps them as two bytes, and the reload
  // reads them composed ("\xC1", the same text in canonical terms). Not compared.
  XMLNode* first_child = dom_doc.ChildNodes()->First();
  if (first_child != nullptr && first_child->NodeType() == XMLNodeType::kProcessingInstr) {
    const uint32_t code_page = tolvane::platform::CodePageFromName(
        tolvane::compact::DeclarationAttribute(first_child->NodeValue(), "encoding"));
    if (code_page == 65000 || code_page == 50220 || code_page == 1255 || code_page == 1258) {
      return 0;
    }
  }
  XMLDocument again;
  again.SetParseOptions(options);
  try {
    again.LoadFromXML(saved);
  } catch (const XMLDocError&) {
    tolvane::fuzz::Fail("a saved document loads again", saved);
  }
  const std::string tree_again = DescribeTree(again);
  Check(tree_again == tree, "a saved document loads to the same tree",
        tolvane::fuzz::FirstDifference(tree, tree_again));
  std::string saved_again;
  again.SaveToXML(saved_again);
  Check(saved_again == saved, "a reloaded document saves to the same text",
        tolvane::fuzz::FirstDifference(saved, saved_again));
  return 0;
}
