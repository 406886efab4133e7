// The pooled DOM on any bytes, with the white-space handling and reader settings from the
// input:
// - a load ends with true, or false and a parse error; in the raising mode only the
//   reader's own exception escapes;
// - memory and a stream that hands out a few bytes per read build the same tree;
// - a tree that loads saves (a leniently read one may be refused by the strict writer with
//   its own error); after a strict, expanding load the saved bytes load back to the same tree
//   (adjacent text nodes taken as one) and save again unchanged;
// - clearing the document and loading again reuses the node store without fault.
#include <cstdint>
#include <string>
#include <vector>

#include "chunk_stream.h"
#include "fuzz_support.h"
#include "pdom_read_encoding.h"
#include "platform/stream.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/pdom/xml_node.h"
#include "tokenizer/reader/xml_reader_settings.h"
#include "tokenizer/reader/xml_writer.h"
#include "tokenizer/text/text_reader.h"

namespace {

using tolvane::fuzz::Check;
using tolvane::pdom::XMLDocument;
using tolvane::pdom::XMLNode;
using tolvane::text::XMLNodeType;

// Set when a name or value holds a character beyond ASCII.
bool beyond_ascii = false;

// Set when a name or value holds a lone surrogate. Those are text characters to the
// tokenizer, but UTF-8 and the code pages cannot hold them (they are written as U+FFFD),
// so such a tree is compared after a save only when it was saved as UTF-16.
bool lone_surrogate = false;

// The writer turns CR, LF and CR LF alike into its configured line break, and the reader
// turns each into its own: a round trip keeps the number of line breaks, not their kind.
std::u16string LineBreaksAsLF(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      out += u'\n';
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void Append(std::u16string& out, char16_t kind, std::u16string_view a,
            std::u16string_view b = {}) {
  lone_surrogate |= tolvane::fuzz::HasLoneSurrogate(a) || tolvane::fuzz::HasLoneSurrogate(b);
  for (char16_t c : a) beyond_ascii |= c > 0x7F;
  for (char16_t c : b) beyond_ascii |= c > 0x7F;
  const std::u16string value = LineBreaksAsLF(b);
  out += kind;
  out += static_cast<char16_t>(a.size() & 0xFFFF);
  out += a;
  out += static_cast<char16_t>(value.size() & 0xFFFF);
  out += value;
}

// The tree as text, with an explicit stack (documents may be deep).
std::u16string DescribeTree(const XMLDocument& doc) {
  std::u16string out;
  struct Item {
    const XMLNode* node;
    bool close;
  };
  std::vector<Item> stack;
  stack.push_back({doc.Node(), false});
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (item.close) {
      out += u')';
      continue;
    }
    const XMLNode* node = item.node;
    const XMLNodeType type = node->NodeType();
    if (type == XMLNodeType::kText) {
      // Neighbouring text nodes save as one run and load as one node.
      std::u16string text = node->NodeValue();
      for (const XMLNode* next = node->NextSibling();
           next != nullptr && next->NodeType() == XMLNodeType::kText;
           next = next->NextSibling()) {
        text += next->NodeValue();
        stack.pop_back();
      }
      Append(out, u't', u"", text);
      continue;
    }
    // A declaration's value is its attributes written out (compared below, one by one).
    Append(out, static_cast<char16_t>(u'A' + static_cast<int>(type)), node->NodeName(),
           type == XMLNodeType::kXMLDeclaration ? std::u16string() : node->NodeValue());
    for (const XMLNode* a = node->FirstAttribute(); a != nullptr; a = a->NextSibling()) {
      Append(out, u'@', a->NodeName(), a->NodeValue());
    }
    stack.push_back({node, true});
    std::vector<const XMLNode*> children;
    for (const XMLNode* c = node->FirstChild(); c != nullptr; c = c->NextSibling()) {
      children.push_back(c);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, false});
  }
  return out;
}

struct Load {
  bool ok = false;
  bool raised = false;
  std::string reason;
};

Load Run(XMLDocument& doc, std::string_view bytes, int64_t chunk) {
  Load load;
  tolvane::platform::CustomMemoryStream memory(bytes.data(), static_cast<int64_t>(bytes.size()));
  tolvane::fuzz::ChunkStream chunked(bytes, chunk);
  try {
    load.ok = chunk == 0 ? doc.LoadFromStream(memory) : doc.LoadFromStream(chunked);
  } catch (const tolvane::text::TextReaderException& e) {
    Check(doc.ReaderSettings().ErrorHandling() == tolvane::text::TextReaderErrorHandling::kRaise,
          "only the raising mode lets a parse error out", e.what());
    load.raised = true;
  } catch (const tolvane::platform::ReadError&) {
    load.raised = true;  // a UTF-8 sequence cut short at the end of the data
  }
  if (!load.ok && !load.raised) Check(doc.ParseError() != nullptr, "a failed load keeps its error");
  if (doc.ParseError()) load.reason = doc.ParseError()->Reason();
  return load;
}

void Configure(XMLDocument& doc, uint8_t flags) {
  doc.SetWhiteSpaceHandling(static_cast<tolvane::text::XMLWhiteSpaceHandling>(flags & 3));
  auto& settings = doc.ReaderSettings();
  settings.SetStrictXML(flags & 4);
  settings.SetExpandEntities(!(flags & 8));
  if (flags & 16) settings.SetBreakReading(tolvane::text::XMLBreakReading::kNone);
  settings.SetErrorHandling(
      static_cast<tolvane::text::TextReaderErrorHandling>(((flags >> 5) & 3) % 3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvane::fuzz::FuzzInput input(data, size);
  const uint8_t flags = input.TakeByte();
  const int64_t chunk = 1 + input.TakeIndex(32);
  const std::string_view bytes = input.Rest();

  XMLDocument doc;
  Configure(doc, flags);
  const Load first = Run(doc, bytes, 0);
  lone_surrogate = beyond_ascii = false;
  const std::u16string tree = DescribeTree(doc);
  const bool tree_has_lone_surrogate = lone_surrogate;
  const bool tree_beyond_ascii = beyond_ascii;

  XMLDocument chunked;
  Configure(chunked, flags);
  const Load second = Run(chunked, bytes, chunk);
  Check(first.ok == second.ok && first.reason == second.reason &&
            DescribeTree(chunked) == tree,
        "the buffered stream builds the tree of reading memory",
        tolvane::fuzz::FirstDifference(tree, DescribeTree(chunked)));

  // The same document object again: Clear and the free-node reuse must not disturb it.
  // (Entities a DTD declared stay in the document's settings after a load, so that a later
  // document can use them without its own DTD; they are reset first so that the second
  // load starts from the same table.)
  chunked.ReaderSettings().EntityList().Clear();
  const Load reused = Run(chunked, bytes, 0);
  Check(reused.ok == first.ok && DescribeTree(chunked) == tree,
        "loading into a used document builds the same tree");
  if (!first.ok) return 0;

  // The writer refuses names and texts that are not XML; the lenient reader takes them.
  std::string saved;
  try {
    doc.SaveToBuffer(saved);
  } catch (const tolvane::xml::XmlWriterInvalidString& e) {
    // The strict reader does not validate the content of comments, CDATA sections and
    // processing instructions ("--" in a comment is delivered as it is), the strict
    // writer does; names and text it checks alike.
    const std::string message = e.what();
    const bool content = message.find("valid comment text") != std::string::npos ||
                         message.find("valid CData text") != std::string::npos ||
                         message.find("valid processing instruction") != std::string::npos;
    Check(!doc.ReaderSettings().StrictXML() || content, "a strictly read document saves",
          message);
    return 0;
  }
  // A lenient load guesses at a structure the text does not have (an unterminated DOCTYPE
  // takes in the rest of the input, for one); saving the guess and reading it again may
  // guess differently. The round trip is compared for strict loads.
  // Without entity expansion the escapes that the writer adds ("&gt;" for ">") come back
  // as entity reference nodes, so only expanding loads are compared.
  if (!doc.ReaderSettings().StrictXML() || !doc.ReaderSettings().ExpandEntities()) return 0;
  // A document saved in a code page (its declaration names one) gets "?" for every
  // character the code page cannot hold; that is compared only for ASCII trees.
  // UTF-7 output encodes the declaration's own "<" (as "+ADw-"), so the saved text is not
  // recognised as XML when it is read again without a forced encoding.
  // A name only the platform's converter knows may have no code page number (0): such a
  // document is not compared either.
  const uint32_t code_page = tolvane::fuzz::ReadCodePage(doc);
  if (code_page == 65000 || code_page == 0) return 0;
  if (tree_beyond_ascii && code_page != 65001 && code_page != 1200 && code_page != 1201) {
    return 0;
  }
  XMLDocument again;
  Configure(again, flags);
  const Load reload = Run(again, saved, 0);
  Check(reload.ok, "a saved document loads again",
        reload.reason + ": " + saved.substr(0, 400));
  if (tree_has_lone_surrogate && !(saved.size() >= 2 && (saved.substr(0, 2) == "\xFF\xFE" ||
                                                         saved.substr(0, 2) == "\xFE\xFF"))) {
    return 0;
  }
  const std::u16string tree_again = DescribeTree(again);
  Check(tree_again == tree, "a saved document loads to the same tree",
        tolvane::fuzz::FirstDifference(tree, tree_again));
  std::string saved_again;
  again.SaveToBuffer(saved_again);
  Check(saved_again == saved, "a reloaded document saves to the same bytes",
        tolvane::fuzz::FirstDifference(saved, saved_again));
  return 0;
}
