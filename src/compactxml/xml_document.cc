/*
 * Owns at most one document node and passes most tree work on to it; without that node the
 * document is inactive, and operations that go through Node raise. A load first gives up the
 * current tree, then hands the parser either a new document node to fill or null, in which case
 * only events are raised. The XML declaration is kept as an ordinary first child, so its values
 * are read by searching that node's text and changed by building a new node.
 */
#include "compactxml/xml_document.h"

#include <new>

#include "compactxml/xml_parser.h"

namespace TOLVANE_NAMESPACE::compact {

// For encoding in version="1.0" encoding="UTF-8", the name is found at 14, the quotes at 23 and
// 29, and the five characters between them are returned.
std::string DeclarationAttribute(std::string_view data, std::string_view name) {
  size_t at = data.find(name);
  if (at == std::string_view::npos) return {};
  size_t open = data.find_first_of("\"'", at + name.size());
  if (open == std::string_view::npos) return {};
  size_t close = data.find_first_of("\"'", open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(data.substr(open + 1, close - open - 1));
}

XMLDocument::XMLDocument(bool active) {
  if (active) document_node_ = std::make_unique<XMLDocumentNode>(this);
}

XMLDocument::XMLDocument(std::string_view root_name, std::string_view encoding)
    : XMLDocument(true) {
  // Each setter rereads the other two values and rebuilds the declaration, so the order of these
  // calls does not affect the text. An empty encoding is left out.
  SetVersion("1.0");
  SetStandAlone("yes");
  SetEncoding(encoding);
  AddChild(root_name);
}

XMLDocument::~XMLDocument() = default;

void XMLDocument::ReleaseTree() {
  if (loads_running_ > 0 && document_node_ != nullptr) {
    // The running load may still hold pointers into this tree, so it is parked rather than freed.
    // Either way document_node_ ends up null.
    released_trees_.push_back(std::move(document_node_));
  } else {
    document_node_.reset();
  }
}

void XMLDocument::Clear(std::string_view root_name, std::string_view encoding) {
  ReleaseTree();
  document_node_ = std::make_unique<XMLDocumentNode>(this);
  SetVersion("1.0");
  SetStandAlone("yes");
  SetEncoding(encoding);
  // A root name that is empty or contains white space raises here, after the old tree has gone,
  // leaving a document with just its declaration.
  AddChild(root_name);
}

void XMLDocument::SetActive(bool active) {
  // Activating an already active document keeps its tree.
  if (active && document_node_ == nullptr) {
    document_node_ = std::make_unique<XMLDocumentNode>(this);
  } else if (!active) {
    ReleaseTree();
  }
}

void XMLDocument::LoadFromStream(platform::Stream& stream, bool sax_mode) {
  // The old tree goes before any input is read, so a failed load does not bring it back.
  ReleaseTree();
  if (sax_mode) {
    ParseStream(this, stream, nullptr, false);
  } else {
    document_node_ = std::make_unique<XMLDocumentNode>(this);
    // Event handlers may replace document_node_ during the parse. This pointer is kept to tell
    // whether the document still holds the tree this load was filling; a tree put there by a
    // handler is left alone.
    XMLDocumentNode* node = document_node_.get();
    try {
      ParseStream(this, stream, node, false);
    } catch (const std::bad_alloc&) {
      // A parse error leaves the nodes built so far, which show how far the input was
      // good. Memory running out says nothing about the input, and the first part of a
      // document is not to be told from a whole one, so the tree goes (freeing takes no
      // memory) and the document stays active and empty.
      if (document_node_.get() == node) {
        if (XMLNodeList* children = static_cast<XMLNode*>(node)->InternalGetChildNodes()) {
          children->Clear();
        }
      }
      throw;
    }
  }
}

void XMLDocument::LoadFromFile(const std::string& file_name, bool sax_mode) {
  platform::FileStream stream(file_name, platform::FileMode::kOpenRead);
  LoadFromStream(stream, sax_mode);
}

void XMLDocument::LoadFromXML(std::string_view xml, bool sax_mode) {
  platform::CustomMemoryStream stream(xml.data(), static_cast<int64_t>(xml.size()));
  LoadFromStream(stream, sax_mode);
}

void XMLDocument::SaveToStream(platform::Stream& stream) const { Node()->SaveToStream(stream); }

void XMLDocument::SaveToFile(const std::string& file_name) const {
  // Node raises on an inactive document before the file is touched.
  Node()->SaveToFile(file_name);
}

void XMLDocument::SaveToXML(std::string& xml) const { Node()->SaveToXML(xml); }

XMLDocumentNode* XMLDocument::Node() const {
  if (document_node_ == nullptr) throw XMLDocError("No active document");
  return document_node_.get();
}

XMLNodeList* XMLDocument::ChildNodes() const { return Node()->ChildNodes(); }

XMLNode* XMLDocument::DocumentElement() const {
  if (document_node_ == nullptr) return nullptr;
  XMLNodeList* children = document_node_->ChildNodes();
  // Going backwards reaches the root without passing the declaration and the comments before it.
  // Insertion refuses a second top level element, so the direction does not decide between two
  // inserted roots.
  for (int i = children->Count() - 1; i >= 0; --i) {
    XMLNode* node = children->Nodes(i);
    if (node->NodeType() == XMLNodeType::kElement) return node;
  }
  return nullptr;
}

bool XMLDocument::IsEmptyDoc() const {
  // A document that holds nothing but its declaration does not count as empty.
  return document_node_ == nullptr || !document_node_->HasChildNodes();
}

XMLNode* XMLDocument::AddChild(std::string_view tag_name) { return Node()->AddChild(tag_name); }

std::unique_ptr<XMLNode> XMLDocument::CreateNode(std::string_view name_or_data,
                                                 XMLNodeType node_type,
                                                 std::string_view addl_data) {
  // Element, attribute and processing instruction names are checked by their constructors, which
  // raise on an empty name or one with white space. The additional data is used for processing
  // instructions only.
  switch (node_type) {
    case XMLNodeType::kElement:
      return std::make_unique<XMLElementNode>(name_or_data);
    case XMLNodeType::kAttribute:
      return std::make_unique<XMLAttributeNode>(name_or_data);
    case XMLNodeType::kText:
      return std::make_unique<XMLTextNode>(name_or_data);
    case XMLNodeType::kCData:
      return std::make_unique<XMLCDataNode>(name_or_data);
    case XMLNodeType::kComment:
      return std::make_unique<XMLCommentNode>(name_or_data);
    case XMLNodeType::kProcessingInstr:
      return std::make_unique<XMLProcessingInstrNode>(name_or_data, addl_data);
    case XMLNodeType::kEntityRef:
    case XMLNodeType::kDocFragment:
      return nullptr;
    default:
      throw XMLDocError("Invalid node type");
  }
}

std::unique_ptr<XMLNode> XMLDocument::CreateElement(std::string_view tag_or_data) {
  return CreateNode(tag_or_data, XMLNodeType::kElement);
}

XMLNode* XMLDocument::Declaration() const {
  if (document_node_ == nullptr) return nullptr;
  // Unlike ChildNodes, this does not create a missing list, so reading the declaration leaves the
  // tree unchanged.
  XMLNodeList* children =
      static_cast<const XMLNode*>(document_node_.get())->InternalGetChildNodes();
  if (children == nullptr || children->Count() == 0) return nullptr;
  // Only the very first child counts; with a comment ahead of it, an "xml" instruction is not
  // found and the values read as empty.
  XMLNode* first = children->Nodes(0);
  if (first->NodeType() != XMLNodeType::kProcessingInstr || first->NameView() != "xml") {
    return nullptr;
  }
  return first;
}

std::string XMLDocument::DeclarationValue(std::string_view name) const {
  XMLNode* declaration = Declaration();
  return declaration == nullptr ? std::string() : DeclarationAttribute(declaration->Text(), name);
}

void XMLDocument::WriteDeclaration(std::string_view version, std::string_view encoding,
                                   std::string_view standalone) {
  std::string data = "version=\"";
  // An empty version falls back to 1.0, whereas an empty encoding or standalone drops that entry.
  // The text is built from these three values alone, so anything else the old declaration held is
  // not carried over.
  data.append(version.empty() ? std::string_view("1.0") : version);
  data.push_back('"');
  if (!encoding.empty()) {
    data.append(" encoding=\"");
    data.append(encoding);
    data.push_back('"');
  }
  if (!standalone.empty()) {
    data.append(" standalone=\"");
    data.append(standalone);
    data.push_back('"');
  }
  // Raises on an inactive document, although reading the same values there just gives empty
  // strings.
  XMLNodeList* children = Node()->ChildNodes();
  auto node = std::make_unique<XMLProcessingInstrNode>("xml", data);
  if (XMLNode* old = Declaration()) {
    // The old node comes back as a discarded owning pointer and is freed at once, so pointers to
    // the declaration do not survive a setter call. If the replacement raises, the old node stays
    // in place.
    children->ReplaceNode(old, std::move(node));
  } else {
    children->Insert(0, std::move(node));
  }
}

void XMLDocument::SetVersion(std::string_view value) {
  WriteDeclaration(value, Encoding(), StandAlone());
}

void XMLDocument::SetEncoding(std::string_view value) {
  WriteDeclaration(Version(), value, StandAlone());
}

void XMLDocument::SetStandAlone(std::string_view value) {
  WriteDeclaration(Version(), Encoding(), value);
}

}  // namespace tolvane::compact
