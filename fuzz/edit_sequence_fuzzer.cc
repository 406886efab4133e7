// Edits instead of documents: the first byte picks the pooled DOM, the compact DOM or a
// dataset table, and every further group of bytes is one edit (insert, append, replace,
// remove, clone, attribute and namespace calls on trees; append, set, post and cancel on
// the table), with its nodes, names and values taken from the input. A refused edit is
// the library's own exception. After every step:
// - the tree or table is consistent: lists doubly linked (or indexed) with the right
//   parents and counts, every live record counted once, every value inside its store;
// - what is saved loads again and saves to the same bytes (for a tree whose top level
//   a reader accepts: one element, beside comments and instructions only; otherwise the
//   document element's subtree), and a table reads back equal in every packet format.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "compactxml/xml_document.h"
#include "compactxml/xml_node.h"
#include "dataset/engine/binary_packet.h"
#include "dataset/engine/table.h"
#include "dataset/engine/xml_packet_reader.h"
#include "dataset_compare.h"
#include "fuzz_support.h"
#include "pdom_live_nodes.h"
#include "platform/code_pages.h"
#include "platform/exception.h"
#include "tokenizer/pdom/node_lists.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/pdom/xml_node.h"
#include "tokenizer/reader/xml_reader_settings.h"

namespace {

using tolvane::fuzz::Check;
using tolvane::fuzz::FuzzInput;

constexpr int kMaxSteps = 64;

// TOLVANE_EDIT_TRACE=1 prints each edit before it is made, for reading a finding.
const bool kTrace = std::getenv("TOLVANE_EDIT_TRACE") != nullptr;
void Trace(const char* model, uint32_t op, int p, int q) {
  if (kTrace) std::fprintf(stderr, "%s edit %u on node type %d (other %d)\n", model, op, p, q);
}

// Names and values are picked from small sets so that edits meet each other: the same
// name twice, a prefix and its declaration, text that needs escaping or that a writer
// must refuse.
const char* const kNames[] = {"a",        "b",         "n1",        "p:a",    "q:b",
                              "xmlns",    "xmlns:p",   "xml:space", "xml:lang", "p:",
                              "\xC3\xA9", "\xE5\x90\x8D", "1x",      "a b",    ""};
const char* const kValues[] = {"",
                               "v",
                               " ",
                               "a  b",
                               "<&>\"'",
                               "]]>",
                               "--",
                               "x-",
                               "?>",
                               "\t\n\r",
                               "\r\n",
                               "preserve",
                               "default",
                               "urn:a",
                               "\xC3\xA9\xE4\xB8\xAD",
                               "\xF0\x9F\x98\x80",
                               "\x01",
                               "&amp;"};
const char* const kUris[] = {"", "urn:a", "urn:b", "http://www.w3.org/XML/1998/namespace",
                             "http://www.w3.org/2000/xmlns/"};

std::string_view Pick(FuzzInput& in, const char* const* pool, size_t count) {
  return pool[in.TakeIndex(static_cast<uint32_t>(count))];
}
std::string_view Name(FuzzInput& in) { return Pick(in, kNames, std::size(kNames)); }
std::string_view Value(FuzzInput& in) { return Pick(in, kValues, std::size(kValues)); }
std::string_view Uri(FuzzInput& in) { return Pick(in, kUris, std::size(kUris)); }
std::u16string Wide(std::string_view utf8) { return tolvane::platform::Utf8ToUtf16(utf8); }

// ---------------------------------------------------------------------------------------
// Pooled DOM.

namespace pdom {

using tolvane::pdom::CollectLiveNodes;
using tolvane::pdom::XMLChildNodeList;
using tolvane::pdom::XMLChildType;
using tolvane::pdom::XMLDocument;
using tolvane::pdom::XMLNode;
using tolvane::text::XMLNodeType;

class Edits {
 public:
  Edits() {
    doc_.SetWhiteSpaceHandling(tolvane::text::XMLWhiteSpaceHandling::kPreserveAll);
    Check(doc_.LoadFromXML_UTF8("<r a='1'><x><y/>t</x><z b='2'/><!--c--></r>"),
          "the start document loads");
  }

  // Each edit takes its input from left to right, one argument before the next: the order
  // in which a call's arguments are worked out differs between compilers, and so would what
  // a corpus file means in the replay build and in the fuzzing build.
  void Step(FuzzInput& in) {
    std::vector<XMLNode*> nodes = Collect();
    auto pick = [&]() { return nodes[in.TakeIndex(static_cast<uint32_t>(nodes.size()))]; };
    const uint32_t op = in.TakeIndex(24);
    XMLNode* p = pick();
    XMLNode* q = pick();
    Trace("pdom", op, static_cast<int>(p->NodeType()), static_cast<int>(q->NodeType()));
    try {
      switch (op) {
        case 0: p->AppendChild(q); break;
        case 1: p->InsertBefore(q, in.TakeBool() ? nullptr : pick()); break;
        case 2: Keep(p->ReplaceChild(q, pick())); break;
        case 3: Keep(p->RemoveChild(q)); break;
        case 4: q->DeleteSelf(); break;
        case 5: Keep(p->CloneNode(in.TakeBool())); break;
        case 6: {
          const std::u16string name = Wide(Name(in));
          p->SetAttribute(name, Wide(Value(in)));
          break;
        }
        case 7: p->DeleteAttribute(Wide(Name(in))); break;
        case 8: Keep(doc_.CreateElement(Wide(Name(in)))); break;
        case 9: p->AddChild(Wide(Name(in))); break;
        case 10: p->AddText(Wide(Value(in))); break;
        case 11: p->AddCDATASection(Wide(Value(in))); break;
        case 12: p->AddComment(Wide(Value(in))); break;
        case 13: {
          const std::u16string target = Wide(Name(in));
          p->AddProcessingInstruction(target, Wide(Value(in)));
          break;
        }
        case 14: {
          const std::u16string uri = Wide(Uri(in));
          const std::u16string name = Wide(Name(in));
          p->SetAttributeNS(uri, name, Wide(Value(in)));
          break;
        }
        case 15: {
          const std::u16string uri = Wide(Uri(in));
          p->DeleteAttributeNS(uri, Wide(Name(in)));
          break;
        }
        case 16: {
          // The namespace queries read what the edits wrote; they must not change it.
          std::u16string out;
          p->FindNameSpaceURIByPrefix(Wide(Name(in)), out);
          const std::u16string uri = Wide(Uri(in));
          p->GetAttributeNS(uri, Wide(Name(in)));
          const std::u16string other_uri = Wide(Uri(in));
          p->NameSpaceExists(other_uri, Wide(Name(in)));
          p->NameSpaceURI();
          p->LocalName();
          break;
        }
        case 17: {
          const std::u16string uri = Wide(Uri(in));
          Keep(doc_.CreateElementNS(uri, Wide(Name(in))));
          break;
        }
        case 18: {
          const std::u16string uri = Wide(Uri(in));
          const std::u16string name = Wide(Name(in));
          Keep(p->SetAttributeNode(in.TakeBool() ? q
                                                 : doc_.CreateAttributeNS(uri, name, Wide(Value(in)))));
          break;
        }
        case 19:
          if (XMLChildNodeList* list = p->ChildNodes()) {
            const int32_t count = list->Count();
            const int32_t index = static_cast<int32_t>(in.TakeIndex(count + 2));
            if (in.TakeBool()) {
              list->Insert(index, q);
            } else if (count > 0) {
              list->Get(index % count);
            }
          }
          break;
        case 20:
          if (XMLChildNodeList* list = p->AttributeNodes(); list && list->Count() > 0) {
            XMLNode* removed = nullptr;
            if (list->Remove(list->Get(0)->NodeName(), removed)) Keep(removed);
          }
          break;
        case 21: {
          // An insertion makes its node before it checks the reference; a refused one
          // leaves that node allocated and detached, out of every caller's reach.
          const size_t before = doc_.AbsoluteNodeCount();
          try {
            const std::u16string name = Wide(Name(in));
            p->InsertChild(name, in.TakeBool() ? p->FirstChild() : q);
          } catch (const tolvane::platform::Exception&) {
            stranded_ += doc_.AbsoluteNodeCount() - before;
            throw;
          }
          break;
        }
        case 22: p->SetText(Wide(Value(in))); break;
        case 23: p->Normalize(); break;
      }
    } catch (const tolvane::platform::Exception&) {
      // Refused edits raise the DOM's own errors and must leave the tree whole.
    }
    CheckLinks();
    CheckRoundTrip();
  }

 private:
  void Keep(XMLNode* node) {
    if (node != nullptr) detached_.push_back(node);
  }

  std::vector<XMLNode*> Collect() { return CollectLiveNodes(doc_, detached_); }

  void CheckLinks() {
    std::vector<XMLNode*> nodes = Collect();
    std::unordered_set<XMLNode*> seen;
    for (XMLNode* n : nodes) {
      Check(seen.insert(n).second, "a node hangs in one place only");
      Check(n->NodeNameId() >= 0, "no freed record is still linked");
      Check(n->OwnerDocument() == &doc_, "every node belongs to the document");
      for (XMLChildType t : {XMLChildType::kChild, XMLChildType::kAttribute}) {
        XMLNode* previous = nullptr;
        int32_t count = 0;
        for (XMLNode* c = n->FirstCustomChild(t); c; c = c->NextSibling()) {
          Check(c->ParentNode() == n, "a child's parent is the node whose list holds it");
          Check(c->PreviousSibling() == previous, "the list is linked both ways");
          Check((c->NodeType() == XMLNodeType::kAttribute) == (t == XMLChildType::kAttribute),
                "attributes and children stay in their own lists");
          previous = c;
          ++count;
        }
        Check(n->LastCustomChild(t) == previous, "the last link ends the list");
        if (t == XMLChildType::kChild) {
          if (XMLChildNodeList* list = n->ChildNodes()) {
            Check(list->Count() == count, "the child list counts its children");
          }
        } else {
          Check(n->AttributeCount() == count, "the attribute count follows the list");
        }
      }
    }
    Check(doc_.AbsoluteNodeCount() == nodes.size() - 1 + stranded_,
          "the document counts every live node");
  }

  // Whether a reader takes the document's top level as it stands.
  bool TopLevelReads() const {
    int elements = 0;
    for (XMLNode* c = doc_.Node()->FirstChild(); c; c = c->NextSibling()) {
      switch (c->NodeType()) {
        case XMLNodeType::kElement: ++elements; break;
        case XMLNodeType::kComment:
        case XMLNodeType::kProcessingInstruction: break;
        default: return false;
      }
    }
    return elements == 1;
  }

  void CheckRoundTrip() {
    const XMLNode* element = doc_.DocumentElement();
    if (element == nullptr) return;
    const bool whole = TopLevelReads();
    std::string saved;
    try {
      saved = whole ? doc_.XML_UTF8() : element->XML_UTF8();
    } catch (const tolvane::platform::Exception&) {
      return;  // the strict writer refuses what it cannot write as well-formed XML
    }
    const std::string twice = Reloaded(saved);
    bool settles = false;
    for (XMLNode* n : Collect()) {
      settles |= n->NodeType() == XMLNodeType::kText && n->NodeValue().empty();
      // The attribute list's Add and ReplaceChild do not look at names, so an element
      // may hold two attributes of one name; both are saved, a load keeps one.
      std::unordered_set<int32_t> names;
      for (XMLNode* a = n->FirstAttribute(); a != nullptr; a = a->NextSibling()) {
        settles |= !names.insert(a->NodeNameId()).second;
      }
    }
    if (settles) {
      // An empty text node saves as nothing and loads as no node; a repeated attribute
      // loads once. After one load the bytes must stay as they are.
      const std::string thrice = Reloaded(twice);
      Check(thrice == twice, "a loaded save saves to the same bytes (after one load)",
            tolvane::fuzz::FirstDifference(twice, thrice));
    } else {
      Check(twice == saved, "a loaded save saves to the same bytes",
            tolvane::fuzz::FirstDifference(saved, twice));
    }
  }

  static std::string Reloaded(const std::string& saved) {
    XMLDocument again;
    again.SetWhiteSpaceHandling(tolvane::text::XMLWhiteSpaceHandling::kPreserveAll);
    again.ReaderSettings().SetBreakReading(tolvane::text::XMLBreakReading::kNone);
    const bool loaded = again.LoadFromXML_UTF8(saved);
    Check(loaded, "what the writer saved loads again",
          again.ParseError() ? again.ParseError()->Reason() + " in " + saved : saved);
    return again.XML_UTF8();
  }

  XMLDocument doc_;
  std::vector<XMLNode*> detached_;
  size_t stranded_ = 0;
};

}  // namespace pdom

// ---------------------------------------------------------------------------------------
// Compact DOM. A list owns the nodes in it; nodes taken out are held here until they go
// back into a list or the run ends.

namespace compact {

using tolvane::compact::XMLDocument;
using tolvane::compact::XMLDocOption;
using tolvane::compact::XMLNode;
using tolvane::compact::XMLNodeList;
using tolvane::compact::XMLNodeType;

const XMLNodeType kCreatable[] = {XMLNodeType::kElement, XMLNodeType::kText,
                                  XMLNodeType::kCData,   XMLNodeType::kComment,
                                  XMLNodeType::kProcessingInstr, XMLNodeType::kAttribute};

class Edits {
 public:
  Edits() : doc_("r", "UTF-8") {
    XMLNode* r = doc_.DocumentElement();
    r->SetAttribute("a", "1");
    r->AddChild("x")->SetText("t");
    r->AddChild("z")->SetAttribute("b", "2");
  }

  void Step(FuzzInput& in) {
    std::vector<XMLNode*> nodes = Collect();
    auto pick = [&]() { return nodes[in.TakeIndex(static_cast<uint32_t>(nodes.size()))]; };
    const uint32_t op = in.TakeIndex(16);
    XMLNode* p = pick();
    Trace("compact", op, static_cast<int>(p->NodeType()), -1);
    try {
      switch (op) {
        case 0: {
          const std::string_view name = Name(in);
          p->AddChild(name, static_cast<int>(in.TakeIndex(4)) - 1);
          break;
        }
        case 1: {
          const std::string_view name = Name(in);
          p->SetAttribute(name, Value(in));
          break;
        }
        case 2: p->SetText(Value(in)); break;
        case 3:
          p->SetNodeName(Name(in));
          p->LocalName();
          p->Prefix();
          break;
        case 4: {
          const XMLNodeType type = kCreatable[in.TakeIndex(std::size(kCreatable))];
          const std::string_view name = type == XMLNodeType::kElement ||
                                                type == XMLNodeType::kProcessingInstr ||
                                                type == XMLNodeType::kAttribute
                                            ? Name(in)
                                            : Value(in);
          std::unique_ptr<XMLNode> node = doc_.CreateNode(name, type, Value(in));
          if (node) free_.push_back(std::move(node));
          break;
        }
        case 5:
        case 6: {
          // Into a child or attribute list: only a node held here, which the list then owns
          // (and which stays here when the list refuses it).
          XMLNodeList* list = op == 5 ? p->ChildNodes() : p->AttributeNodes();
          if (list == nullptr || free_.empty()) break;
          const size_t which = in.TakeIndex(static_cast<uint32_t>(free_.size()));
          const int index = static_cast<int>(in.TakeIndex(list->Count() + 3)) - 1;
          XMLNode* node = free_[which].get();
          list->Insert(index, node);
          free_[which].release();
          free_.erase(free_.begin() + which);
          break;
        }
        case 7:
        case 8: {
          XMLNodeList* list = op == 7 ? p->ChildNodes() : p->AttributeNodes();
          if (list == nullptr) break;
          const int index = static_cast<int>(in.TakeIndex(list->Count() + 1));
          if (in.TakeBool()) {
            free_.emplace_back(list->Extract(index));
          } else {
            list->Delete(index);
          }
          break;
        }
        case 9: {
          XMLNodeList* list = p->ChildNodes();
          if (list == nullptr || list->Count() == 0 || free_.empty()) break;
          const size_t which = in.TakeIndex(static_cast<uint32_t>(free_.size()));
          XMLNode* old_node = list->Nodes(static_cast<int>(in.TakeIndex(list->Count())));
          XMLNode* node = free_[which].get();
          std::unique_ptr<XMLNode> back = list->ReplaceNode(old_node, node);
          free_[which].release();
          free_[which] = std::move(back);
          break;
        }
        case 10:
          if (XMLNodeList* list = p->ChildNodes(); list && list->Count() > 0) {
            const int first = static_cast<int>(in.TakeIndex(list->Count()));
            const int second = static_cast<int>(in.TakeIndex(list->Count()));
            list->Exchange(first, second);
          }
          break;
        case 11:
          if (XMLNodeList* list = p->ChildNodes()) list->Delete(Name(in));
          break;
        case 12:
          if (XMLNodeList* list = p->AttributeNodes()) list->Delete(Name(in));
          break;
        case 13: {
          // A copy through the node's own text, the compact document's way of cloning.
          std::string xml = p->XML();
          std::unique_ptr<XMLNode> copy = doc_.CreateElement("c");
          copy->SetXML(xml);
          free_.push_back(std::move(copy));
          break;
        }
        case 14: {
          tolvane::compact::XMLDocOptions options = doc_.Options();
          if (options.Contains(XMLDocOption::kNodeAutoIndent)) {
            options.Exclude(XMLDocOption::kNodeAutoIndent);
          } else {
            options.Include(XMLDocOption::kNodeAutoIndent);
          }
          doc_.SetOptions(options);
          break;
        }
        case 15:
          if (XMLNodeList* list = p->ChildNodes(); list && in.TakeBool()) list->Clear();
          break;
      }
    } catch (const tolvane::platform::Exception&) {
    }
    if (free_.size() > 16) free_.erase(free_.begin());
    CheckLinks();
    CheckRoundTrip();
  }

 private:
  std::vector<XMLNode*> Roots() const {
    std::vector<XMLNode*> roots = {doc_.Node()};
    for (const auto& node : free_) roots.push_back(node.get());
    return roots;
  }

  std::vector<XMLNode*> Collect() {
    std::vector<XMLNode*> all;
    std::vector<XMLNode*> work = Roots();
    while (!work.empty()) {
      XMLNode* n = work.back();
      work.pop_back();
      all.push_back(n);
      for (XMLNodeList* list : {n->HasChildNodes() ? n->ChildNodes() : nullptr,
                                n->NodeType() == XMLNodeType::kElement ? n->AttributeNodes()
                                                                       : nullptr}) {
        if (list == nullptr) continue;
        for (int i = 0; i < list->Count(); ++i) work.push_back(list->Nodes(i));
      }
    }
    return all;
  }

  void CheckLinks() {
    std::unordered_set<const XMLNode*> seen;
    for (XMLNode* root : Roots()) {
      Check(root->ParentNode() == nullptr, "a node held outside every list has no parent");
    }
    std::unordered_set<const XMLNode*> in_document;
    for (XMLNode* n : Collect()) {
      Check(seen.insert(n).second, "a node is owned by one list only");
      // A node in the document's tree belongs to it; a free node and its subtree to none.
      const bool attached = n == doc_.Node() || in_document.count(n) != 0;
      Check(n->OwnerDocument() == (attached ? &doc_ : nullptr),
            "the owner document follows the tree a node is in");
      XMLNodeList* children = n->HasChildNodes() ? n->ChildNodes() : nullptr;
      for (XMLNodeList* list : {children, n->NodeType() == XMLNodeType::kElement
                                              ? n->AttributeNodes()
                                              : nullptr}) {
        if (list == nullptr) continue;
        Check(list->Owner() == n, "a list knows its owner");
        for (int i = 0; i < list->Count(); ++i) {
          XMLNode* c = list->Nodes(i);
          Check(c != nullptr, "a list holds no null node");
          if (attached) in_document.insert(c);
          Check(list->IndexOf(c) == i, "a node's index is its place in the list");
          // An element takes any node but a document into either of its lists; siblings
          // are counted in the child list, and an attribute names no parent.
          if (c->NodeType() != XMLNodeType::kAttribute) {
            Check(c->ParentNode() == n, "a node's parent owns the list it is in");
          }
          if (list == children && c->NodeType() != XMLNodeType::kAttribute) {
            Check(c->PreviousSibling() == (i > 0 ? list->Nodes(i - 1) : nullptr),
                  "siblings follow the list order");
          }
        }
      }
    }
  }

  bool TopLevelReads() const {
    XMLNodeList* top = doc_.ChildNodes();
    int elements = 0;
    for (int i = 0; i < top->Count(); ++i) {
      const XMLNodeType type = top->Nodes(i)->NodeType();
      if (type == XMLNodeType::kElement) {
        ++elements;
      } else if (type != XMLNodeType::kComment && type != XMLNodeType::kProcessingInstr) {
        return false;
      }
    }
    return elements == 1;
  }

  void CheckRoundTrip() {
    XMLNode* element = doc_.DocumentElement();
    if (element == nullptr) return;
    const bool whole = TopLevelReads();
    std::string saved;
    try {
      if (whole) {
        doc_.SaveToXML(saved);
      } else {
        element->SaveToXML(saved);
      }
    } catch (const tolvane::platform::Exception&) {
      return;  // a node the saver has no form for (an attribute among children) is refused
    }
    const std::string twice = Reloaded(saved);
    if (doc_.Options().Contains(XMLDocOption::kNodeAutoIndent) || HasEmptyText()) {
      // Under automatic indentation blank text is layout: saved as it is and dropped by
      // the next load. An empty text node saves as nothing and loads as no node. What is
      // left after one load must then stay as it is.
      const std::string thrice = Reloaded(twice);
      Check(thrice == twice, "a loaded save saves to the same bytes (after layout is gone)",
            tolvane::fuzz::FirstDifference(twice, thrice));
    } else {
      Check(twice == saved, "a loaded save saves to the same bytes",
            tolvane::fuzz::FirstDifference(saved, twice));
    }
  }

  bool HasEmptyText() {
    for (XMLNode* n : Collect()) {
      if (n->NodeType() == XMLNodeType::kText && n->Text().empty()) return true;
    }
    return false;
  }

  // The bytes loaded into a document with the default options and saved again (a load
  // under automatic indentation would indent what it appends).
  static std::string Reloaded(const std::string& saved) {
    XMLDocument again(false);
    try {
      again.LoadFromXML(saved);
    } catch (const tolvane::platform::Exception& e) {
      tolvane::fuzz::Fail("what the compact document saved loads again",
                          std::string(e.what()) + " in " + saved);
    }
    std::string out;
    again.SaveToXML(out);
    return out;
  }

  XMLDocument doc_;
  std::vector<std::unique_ptr<XMLNode>> free_;
};

}  // namespace compact

// ---------------------------------------------------------------------------------------
// Dataset table.

namespace dataset {

using tolvane::dataset::engine::EngineError;
using tolvane::dataset::engine::FieldDef;
using tolvane::dataset::engine::FieldType;
using tolvane::dataset::engine::Str;
using tolvane::dataset::engine::Table;
using tolvane::fuzz::PacketFormat;

const FieldType kTypes[] = {FieldType::kInt16,  FieldType::kInt32,   FieldType::kInt64,
                            FieldType::kDouble, FieldType::kBoolean, FieldType::kString,
                            FieldType::kText,   FieldType::kBinary};

// The last one is binary content with a zero byte.
const std::string_view kTexts[] = {"",       "x",      "\xD0\x9C\xD0\xBE\xD1\x81\xD1\x82",
                                   "<&>\"'", "\r\n\t", "\xF0\x9F\x98\x80",
                                   "\xC3\x28", "1.5",    "-32768",
                                   "True",   "AAAAAAAA8D8=", std::string_view("\0z", 2)};

class Edits {
 public:
  explicit Edits(FuzzInput& in) {
    const uint32_t fields = 1 + in.TakeIndex(5);
    for (uint32_t f = 0; f < fields; ++f) {
      FieldDef def;
      def.name = "f" + std::to_string(f);
      def.type = kTypes[in.TakeIndex(std::size(kTypes))];
      if (def.type == FieldType::kText) def.subtype = "Text";
      if (def.type == FieldType::kBinary) def.subtype = "Binary";
      if (def.type == FieldType::kString) def.width = static_cast<int32_t>(in.TakeIndex(4)) * 8;
      if (def.type == FieldType::kInt32 && f == 0 && in.TakeBool()) {
        def.subtype = "Autoinc";
        def.autoinc = true;
        def.readonly = true;
      }
      if (!table_.FieldDefProblem(def).empty()) continue;
      table_.fields.push_back(std::move(def));
    }
    if (in.TakeBool()) {
      const std::string start = std::to_string(in.TakeByte());
      table_.params.push_back({Str("AUTOINCVALUE"), Str(start.data(), start.size())});
    }
    table_.TakeAutoincParam();
  }

  void Step(FuzzInput& in) {
    const int field =
        table_.FieldCount() == 0
            ? 0
            : static_cast<int>(in.TakeIndex(static_cast<uint32_t>(table_.FieldCount())));
    const uint32_t op = in.TakeIndex(10);
    Trace("dataset", op, field, static_cast<int>(table_.fields.empty() ? -1 : static_cast<int>(table_.fields[field].type)));
    try {
      switch (op) {
        case 0: table_.BeginAppend(); break;
        case 1: table_.Post(); break;
        case 2: table_.CancelAppend(); break;
        case 3: {
          int64_t value = static_cast<int8_t>(in.TakeByte());
          if (in.TakeBool()) value <<= 8 * in.TakeIndex(8);
          table_.SetInt(field, value);
          break;
        }
        case 4: {
          uint64_t bits = 0;
          for (int i = 0; i < 8; ++i) bits = bits << 8 | in.TakeByte();
          double value;
          std::memcpy(&value, &bits, sizeof value);
          table_.SetDouble(field, value);
          break;
        }
        case 5: table_.SetBool(field, in.TakeBool()); break;
        case 6: table_.SetText(field, kTexts[in.TakeIndex(std::size(kTexts))]); break;
        case 7: table_.SetText16(field, Wide(kTexts[in.TakeIndex(std::size(kTexts))])); break;
        case 8: table_.SetLogChanges(in.TakeBool()); break;
        case 9:
          // A lone surrogate: UTF-16 text that no UTF-8 packet can hold as it is.
          table_.SetText16(field, std::u16string(1, static_cast<char16_t>(0xD800 + in.TakeByte())));
          break;
      }
    } catch (const EngineError&) {
      // A refused call changes nothing that a save shows; the store is still checked.
      CheckStore();
      return;
    }
    CheckStore();
    if (!table_.Appending()) CheckRoundTrips();
  }

 private:
  void CheckStore() const {
    for (size_t r = 0; r < table_.RowCount(); ++r) {
      for (size_t f = 0; f < table_.FieldCount(); ++f) {
        const auto& cell = table_.Row(r)[f];
        Check(cell.present <= tolvane::dataset::engine::kCellUtf16, "a cell's state is known");
        if (cell.present && tolvane::dataset::engine::HoldsBytes(table_.fields[f].type)) {
          Check(table_.HoldsBytesOf(cell), "a value lies inside the byte store");
        }
      }
    }
  }

  void CheckRoundTrips() {
    tolvane::fuzz::CheckRoundTrips(table_);
    for (PacketFormat format : {PacketFormat::kBinary, PacketFormat::kXml, PacketFormat::kXmlUtf8}) {
      const std::string saved = tolvane::fuzz::SavePacket(table_, format);
      Table back;
      if (format == PacketFormat::kBinary) {
        tolvane::dataset::engine::ReadBinaryPacket(saved.data(), saved.size(), back);
      } else {
        tolvane::dataset::engine::ReadXmlPacket(saved.data(), saved.size(), back);
      }
      const std::string twice = tolvane::fuzz::SavePacket(back, format);
      Check(twice == saved, "a loaded packet saves to the same bytes",
            tolvane::fuzz::FirstDifference(saved, twice));
    }
  }

  Table table_;
};

}  // namespace dataset

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  switch (input.TakeIndex(3)) {
    case 0: {
      pdom::Edits edits;
      for (int i = 0; i < kMaxSteps && input.Remaining() > 0; ++i) edits.Step(input);
      break;
    }
    case 1: {
      compact::Edits edits;
      for (int i = 0; i < kMaxSteps && input.Remaining() > 0; ++i) edits.Step(input);
      break;
    }
    default: {
      dataset::Edits edits(input);
      for (int i = 0; i < kMaxSteps && input.Remaining() > 0; ++i) edits.Step(input);
      break;
    }
  }
  return 0;
}
