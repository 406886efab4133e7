#include "compactxml/xml_node.h"

#include <cstring>

#include "compactxml/xml_document.h"
#include "compactxml/xml_parser.h"
#include "compactxml/xml_saver.h"
#include "platform/format.h"

namespace TOLVANE_NAMESPACE::compact {

namespace {

constexpr const char* kParameterIncorrect = "The parameter is incorrect";
constexpr const char* kWrongNodeType = "This operation can not be performed with a node of type %s";

std::string_view LocalPart(std::string_view name) {
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

const char* NodeTypeName(XMLNodeType type) {
  static constexpr const char* kNames[] = {
      "ntElement",         "ntAttribute", "ntText",     "ntCData",   "ntEntityRef",   "ntEntity",
      "ntProcessingInstr", "ntComment",   "ntDocument", "ntDocType", "ntDocFragment", "ntNotation"};
  return kNames[static_cast<int>(type)];
}

// ---------------------------------------------------------------------------------------
// XMLNode

XMLNode::~XMLNode() = default;

XMLNodeList* XMLNode::NonEmptyOwnedList() const {
  XMLNodeList* attributes = InternalGetAttributeNodes();
  if (attributes != nullptr && attributes->count_ > 0) return attributes;
  XMLNodeList* children = InternalGetChildNodes();
  if (children != nullptr && children->count_ > 0) return children;
  return nullptr;
}

void XMLNode::FreeOwnedNodes() noexcept {
  // Every node in a list has the list's owner as its parent link, and the last node of
  // a node's first non-empty list stays the last until it is freed; so the walk finds its
  // way back up without remembering anything.
  XMLNode* node = this;
  for (;;) {
    if (XMLNodeList* list = node->NonEmptyOwnedList()) {
      node = list->At(list->count_ - 1);
      continue;
    }
    if (node == this) return;
    XMLNode* owner = node->parent_;
    // The node owns nothing now, so freeing it frees no more than itself.
    owner->NonEmptyOwnedList()->TakeSlot(owner->NonEmptyOwnedList()->count_ - 1).reset();
    node = owner;
  }
}

void XMLNode::CheckChildNode(int index, XMLNode* node) {}

void XMLNode::CheckName(std::string_view name) {
  if (name.empty() || name.find_first_of(" \t\r\n") != std::string_view::npos) {
    throw XMLDocError(kParameterIncorrect);
  }
}

void XMLNode::ThrowWrongType(const char* type_name) const {
  throw XMLDocError(platform::Format(kWrongNodeType, type_name));
}

namespace {

// The first node that node owns: its first attribute, else its first child.
XMLNode* FirstOwned(const XMLNodeList* attributes, const XMLNodeList* children) {
  if (attributes != nullptr && attributes->Count() > 0) return attributes->First();
  if (children != nullptr && children->Count() > 0) return children->First();
  return nullptr;
}

}  // namespace

void XMLNode::SetParentNode(XMLNode* parent) noexcept {
  parent_ = parent;
  XMLDocument* document = parent != nullptr ? parent->document_ : nullptr;
  // A subtree always shares one document, so an equal document means nothing to do.
  if (document_ == document) return;
  // A walk in document order by the parent links, so that it allocates nothing (a node
  // taken out of its list must never be lost to a failing allocation). Each visited node's
  // index hint is set to its place, which finds the next node in constant time.
  XMLNode* node = this;
  node->document_ = document;
  for (;;) {
    if (XMLNode* first =
            FirstOwned(node->InternalGetAttributeNodes(), node->InternalGetChildNodes())) {
      first->index_hint_ = 0;
      first->document_ = document;
      node = first;
      continue;
    }
    for (;;) {
      if (node == this) return;
      XMLNode* owner = node->parent_;
      XMLNodeList* attributes = owner->InternalGetAttributeNodes();
      XMLNodeList* children = owner->InternalGetChildNodes();
      const int at = node->index_hint_;
      XMLNode* next = nullptr;
      int next_at = at + 1;
      if (attributes != nullptr && at < attributes->count_ && attributes->At(at) == node) {
        if (next_at < attributes->count_) {
          next = attributes->At(next_at);
        } else if (children != nullptr && children->count_ > 0) {
          next = children->At(0);
          next_at = 0;
        }
      } else if (next_at < children->count_) {
        next = children->At(next_at);
      }
      if (next != nullptr) {
        next->index_hint_ = next_at;
        next->document_ = document;
        node = next;
        break;
      }
      node = owner;
    }
  }
}

bool XMLNode::OwnsNodes() const {
  XMLNodeList* children = InternalGetChildNodes();
  XMLNodeList* attributes = InternalGetAttributeNodes();
  return (children != nullptr && children->count_ > 0) ||
         (attributes != nullptr && attributes->count_ > 0);
}

bool XMLNode::IsSelfOrAncestor(const XMLNode* node) const {
  for (const XMLNode* n = this; n != nullptr; n = n->parent_) {
    if (n == node) return true;
  }
  return false;
}

std::string_view XMLNode::NameView() const {
  switch (type_) {
    case XMLNodeType::kElement:
    case XMLNodeType::kAttribute:
    case XMLNodeType::kProcessingInstr:
      return GetInternalValue();
    case XMLNodeType::kText:
      return "#text";
    case XMLNodeType::kCData:
      return "#cdata-section";
    case XMLNodeType::kComment:
      return "#comment";
    case XMLNodeType::kDocument:
      return "#document";
    case XMLNodeType::kDocFragment:
      return "#document-fragment";
    default:
      return {};
  }
}

std::string XMLNode::NodeName() const { return std::string(NameView()); }

void XMLNode::SetNodeName(std::string_view name) {
  CheckName(name);
  switch (type_) {
    case XMLNodeType::kAttribute:
      // Two attributes of one name in a list would be saved twice, and a load keeps one.
      if (parent_ != nullptr) {
        if (XMLNodeList* list = parent_->InternalGetAttributeNodes()) {
          const int same = list->IndexOf(name);
          if (same >= 0 && list->Nodes(same) != this) throw XMLDocError(kParameterIncorrect);
          const int at = list->IndexOf(this);
          if (at >= 0 && !list->AttributeLoadsBackAt(name, at, this)) {
            throw XMLDocError(kParameterIncorrect);
          }
        }
      }
      SetInternalValue(name);
      return;
    case XMLNodeType::kElement:
    case XMLNodeType::kProcessingInstr:
      SetInternalValue(name);
      return;
    case XMLNodeType::kText:
      ThrowWrongType("TEXT");
    case XMLNodeType::kCData:
      ThrowWrongType("CDATA");
    case XMLNodeType::kComment:
      ThrowWrongType("COMMENT");
    case XMLNodeType::kDocument:
      ThrowWrongType("DOCUMENT");
    default:
      ThrowWrongType("DOCFRAGMENT");
  }
}

std::string XMLNode::LocalName() const {
  if (type_ != XMLNodeType::kElement && type_ != XMLNodeType::kAttribute) return {};
  return std::string(LocalPart(GetInternalValue()));
}

std::string XMLNode::Prefix() const {
  if (type_ != XMLNodeType::kElement && type_ != XMLNodeType::kAttribute) return {};
  std::string_view name = GetInternalValue();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon));
}

void XMLNode::SetAttributeNodes(XMLNodeList* list) { ThrowWrongType(NodeTypeName(type_)); }

void XMLNode::SetChildNodes(XMLNodeList* list) { ThrowWrongType(NodeTypeName(type_)); }

bool XMLNode::HasChildNodes() const {
  if (type_ == XMLNodeType::kAttribute) {
    auto* attribute = static_cast<const XMLAttributeNode*>(this);
    if (attribute->has_value_) return true;
  }
  XMLNodeList* list = InternalGetChildNodes();
  return list != nullptr && list->Count() > 0;
}

bool XMLNode::IsTextElement() const {
  if (type_ != XMLNodeType::kElement) return false;
  XMLNodeList* list = InternalGetChildNodes();
  if (list == nullptr) return true;
  if (list->Count() != 1) return false;
  XMLNodeType child = list->At(0)->type_;
  return child == XMLNodeType::kText || child == XMLNodeType::kCData;
}

std::string XMLNode::Text() const {
  switch (type_) {
    case XMLNodeType::kElement: {
      if (!IsTextElement()) throw XMLDocError("Element does not contain a single text node");
      XMLNodeList* list = InternalGetChildNodes();
      return list == nullptr ? std::string() : list->At(0)->Text();
    }
    case XMLNodeType::kAttribute: {
      auto* attribute = static_cast<const XMLAttributeNode*>(this);
      if (attribute->has_value_) return attribute->value_;
      XMLNodeList* list = attribute->child_nodes_.get();
      return list == nullptr || list->Count() == 0 ? std::string() : list->At(0)->Text();
    }
    case XMLNodeType::kText:
    case XMLNodeType::kCData:
    case XMLNodeType::kComment:
      return std::string(GetInternalValue());
    case XMLNodeType::kProcessingInstr:
      return static_cast<const XMLProcessingInstrNode*>(this)->data_;
    default:
      return {};
  }
}

void XMLNode::SetText(std::string_view text) {
  switch (type_) {
    case XMLNodeType::kElement: {
      if (!IsTextElement()) throw XMLDocError("Element does not contain a single text node");
      XMLNodeList* list = InternalGetChildNodes();
      if (list != nullptr && list->Count() == 1) {
        list->At(0)->SetText(text);
      } else {
        ChildNodes()->Add(std::make_unique<XMLTextNode>(text));
      }
      return;
    }
    case XMLNodeType::kAttribute: {
      auto* attribute = static_cast<XMLAttributeNode*>(this);
      XMLNodeList* list = attribute->child_nodes_.get();
      if (list == nullptr) {
        attribute->value_.assign(text);
        attribute->has_value_ = true;
      } else if (list->Count() == 1) {
        list->At(0)->SetText(text);
      } else {
        list->Add(std::make_unique<XMLTextNode>(text));
      }
      return;
    }
    case XMLNodeType::kText:
    case XMLNodeType::kCData:
    case XMLNodeType::kComment:
      SetInternalValue(text);
      return;
    case XMLNodeType::kProcessingInstr:
      static_cast<XMLProcessingInstrNode*>(this)->data_.assign(text);
      return;
    case XMLNodeType::kDocument:
      ThrowWrongType("DOCUMENT");
    default:
      throw XMLDocError("Invalid node type");
  }
}

std::string XMLNode::GetAttribute(std::string_view name) const {
  if (type_ != XMLNodeType::kElement) return {};
  auto* element = static_cast<const XMLElementNode*>(this);
  XMLNodeList* list = element->InternalGetAttributeNodes();
  if (list == nullptr) {
    std::string_view value;
    return element->FindPacked(name, &value) >= 0 ? std::string(value) : std::string();
  }
  XMLNode* node = list->FindNode(name);
  return node == nullptr ? std::string() : node->Text();
}

bool XMLNode::HasAttribute(std::string_view name) const {
  if (type_ != XMLNodeType::kElement) return false;
  auto* element = static_cast<const XMLElementNode*>(this);
  XMLNodeList* list = element->InternalGetAttributeNodes();
  if (list == nullptr) return element->FindPacked(name, nullptr) >= 0;
  return list->FindNode(name) != nullptr;
}

void XMLNode::SetAttribute(std::string_view name, std::string_view value) {
  XMLNodeList* list = AttributeNodes();
  if (list == nullptr) ThrowWrongType(NodeTypeName(type_));
  if (XMLNode* node = list->FindNode(name)) {
    node->SetText(value);
    return;
  }
  auto attribute = std::make_unique<XMLAttributeNode>(name);
  attribute->SetText(value);
  list->Add(std::move(attribute));
}

XMLNode* XMLNode::AddChild(std::string_view tag_name, int index) {
  XMLNodeList* list = ChildNodes();
  if (list == nullptr) ThrowWrongType(NodeTypeName(type_));
  auto element = std::make_unique<XMLElementNode>(tag_name);
  XMLNode* node = element.get();
  list->Insert(index, std::move(element));
  return node;
}

XMLNode* XMLNode::NextSibling() const {
  XMLNode* parent = ParentNode();
  if (parent == nullptr) return nullptr;
  XMLNodeList* list = parent->InternalGetChildNodes();
  return list == nullptr ? nullptr : list->FindSibling(this, 1);
}

XMLNode* XMLNode::PreviousSibling() const {
  XMLNode* parent = ParentNode();
  if (parent == nullptr) return nullptr;
  XMLNodeList* list = parent->InternalGetChildNodes();
  return list == nullptr ? nullptr : list->FindSibling(this, -1);
}

void XMLNode::LoadFromStream(platform::Stream& stream, bool only_child_nodes,
                             bool clear_child_nodes) {
  if (type_ != XMLNodeType::kElement && type_ != XMLNodeType::kDocument) {
    ThrowWrongType(NodeTypeName(type_));
  }
  auto clear = [this] {
    if (XMLNodeList* children = InternalGetChildNodes()) children->Clear();
    if (type_ == XMLNodeType::kElement) static_cast<XMLElementNode*>(this)->ClearAttributes();
  };
  if (clear_child_nodes || !only_child_nodes) clear();
  try {
    ParseStream(document_, stream, this, !only_child_nodes);
  } catch (...) {
    clear();
    throw;
  }
}

void XMLNode::LoadFromFile(const std::string& file_name, bool only_child_nodes,
                           bool clear_child_nodes) {
  platform::FileStream stream(file_name, platform::FileMode::kOpenRead);
  LoadFromStream(stream, only_child_nodes, clear_child_nodes);
}

void XMLNode::LoadFromXML(std::string_view xml, bool only_child_nodes, bool clear_child_nodes) {
  platform::CustomMemoryStream stream(xml.data(), static_cast<int64_t>(xml.size()));
  LoadFromStream(stream, only_child_nodes, clear_child_nodes);
}

void XMLNode::SaveToStream(platform::Stream& stream, bool only_child_nodes) const {
  if (type_ != XMLNodeType::kElement && type_ != XMLNodeType::kDocument) {
    ThrowWrongType(NodeTypeName(type_));
  }
  NodeSaver saver(stream);
  saver.Save(this, only_child_nodes);
}

void XMLNode::SaveToFile(const std::string& file_name, bool only_child_nodes) const {
  // Through a temporary file, so that a save that fails (a full disk) leaves an existing
  // file as it was.
  platform::WriteFileReplacing(
      file_name, [&](platform::Stream& stream) { SaveToStream(stream, only_child_nodes); });
}

void XMLNode::SaveToXML(std::string& xml, bool only_child_nodes) const {
  platform::MemoryStream stream;
  SaveToStream(stream, only_child_nodes);
  xml.assign(stream.Memory(), static_cast<size_t>(stream.Size()));
}

std::string XMLNode::XML() const {
  std::string xml;
  SaveToXML(xml, false);
  return xml;
}

void XMLNode::SetXML(std::string_view xml) { LoadFromXML(xml, false, true); }

// ---------------------------------------------------------------------------------------
// XMLNodeList

XMLNodeList::~XMLNodeList() {
  Clear();
  std::destroy_at(&slots_.one);
}

void XMLNodeList::ThrowIndexError(int index) {
  throw XMLDocError(platform::Format("Node list index out of bounds (%d)", index));
}

void XMLNodeList::Grow() {
  int64_t delta = capacity_ > 64 ? capacity_ / 4 : (capacity_ > 8 ? 16 : 4);
  int64_t capacity = capacity_ + delta;
  if (capacity > kMaxCapacity) {
    if (capacity_ >= kMaxCapacity) {
      throw XMLDocError(platform::Format("Node list capacity out of bounds (%d)", capacity));
    }
    capacity = kMaxCapacity;
  }
  if (count_ > 1) {
    auto many = std::make_unique<std::unique_ptr<XMLNode>[]>(static_cast<size_t>(capacity));
    std::move(&slots_.many[0], &slots_.many[count_], &many[0]);
    slots_.many = std::move(many);
  }
  capacity_ = static_cast<int>(capacity);
}

void XMLNodeList::PutSlot(int index, std::unique_ptr<XMLNode>&& node, SlotArray* spare) {
  if (count_ == capacity_) Grow();
  if (count_ == 0) {
    slots_.one = std::move(node);
  } else if (count_ == 1) {
    // The second node: from here on the nodes live in an array of Capacity() slots.
    SlotArray many = spare != nullptr && *spare != nullptr
                         ? std::move(*spare)
                         : std::make_unique<std::unique_ptr<XMLNode>[]>(
                               static_cast<size_t>(capacity_));
    many[index == 0 ? 1 : 0] = std::move(slots_.one);
    many[index] = std::move(node);
    std::destroy_at(&slots_.one);
    std::construct_at(&slots_.many, std::move(many));
  } else {
    std::move_backward(&slots_.many[index], &slots_.many[count_], &slots_.many[count_ + 1]);
    slots_.many[index] = std::move(node);
  }
  ++count_;
}

std::unique_ptr<XMLNode> XMLNodeList::TakeSlot(int index, SlotArray* spare) noexcept {
  if (count_ == 1) {
    count_ = 0;
    return std::move(slots_.one);
  }
  std::unique_ptr<XMLNode> node = std::move(slots_.many[index]);
  std::move(&slots_.many[index + 1], &slots_.many[count_], &slots_.many[index]);
  if (--count_ == 1) {
    // Back to one node: it moves into the list and the array goes.
    std::unique_ptr<XMLNode> last = std::move(slots_.many[0]);
    if (spare != nullptr) *spare = std::move(slots_.many);
    std::destroy_at(&slots_.many);
    std::construct_at(&slots_.one, std::move(last));
  }
  return node;
}

int XMLNodeList::IndexOf(const XMLNode* node) const {
  if (node == nullptr) return -1;
  const int hint = node->index_hint_;
  if (hint >= 0 && hint < count_ && At(hint) == node) return hint;
  for (int i = 0; i < count_; ++i) {
    if (At(i) == node) {
      node->index_hint_ = i;
      return i;
    }
  }
  return -1;
}

namespace {
bool MatchesName(const XMLNode* node, std::string_view nodename, std::string_view name) {
  if (nodename == name) return true;
  XMLNodeType type = node->NodeType();
  if (type != XMLNodeType::kElement && type != XMLNodeType::kAttribute) return name.empty();
  return LocalPart(nodename) == name;
}
}  // namespace

int XMLNodeList::IndexOf(std::string_view name) const {
  for (int i = 0; i < count_; ++i) {
    if (MatchesName(At(i), At(i)->NameView(), name)) return i;
  }
  return -1;
}

XMLNode* XMLNodeList::FindNode(std::string_view node_name) const {
  int index = IndexOf(node_name);
  return index < 0 ? nullptr : At(index);
}

XMLNode* XMLNodeList::GetNodeByName(std::string_view name) {
  if (XMLNode* node = FindNode(name)) return node;
  XMLDocument* document = owner_->document_;
  if (document != nullptr && document->Options().Contains(XMLDocOption::kNodeAutoCreate) &&
      (owner_->NodeType() != XMLNodeType::kDocument || document->DocumentElement() == nullptr)) {
    return owner_->AddChild(name);
  }
  throw XMLDocError(platform::Format("Node \"%s\" not found", name));
}

XMLNode* XMLNodeList::FindSibling(const XMLNode* node, int delta) const {
  int index = IndexOf(node);
  if (index < 0) return nullptr;
  int64_t sibling = static_cast<int64_t>(index) + delta;
  return sibling >= 0 && sibling < count_ ? At(static_cast<int>(sibling)) : nullptr;
}

bool XMLNodeList::AutoIndentApplies(const XMLNode* node) const {
  if (owner_->ParentNode() == nullptr) return false;
  XMLDocument* document = owner_->document_;
  if (document == nullptr || !document->Options().Contains(XMLDocOption::kNodeAutoIndent)) {
    return false;
  }
  return node->NodeType() != XMLNodeType::kAttribute && node->NodeType() != XMLNodeType::kText;
}

namespace {
int Level(const XMLNode* node) {
  int level = 0;
  for (const XMLNode* n = node->ParentNode(); n != nullptr; n = n->ParentNode()) ++level;
  return level;
}

// The text costs its own length: an empty indentation string adds nothing per level.
std::unique_ptr<XMLNode> Indent(const XMLDocument& document, int level, bool with_break) {
  const std::string& unit = document.NodeIndentStr();
  std::string text = with_break ? "\r\n" : "";
  if (!unit.empty()) {
    text.reserve(text.size() + unit.size() * static_cast<size_t>(level));
    for (int i = 0; i < level; ++i) text += unit;
  }
  return std::make_unique<XMLTextNode>(text);
}
}  // namespace

int XMLNodeList::Insert(int index, XMLNode* node) {
  // The caller's node: the list takes it only when the insertion succeeds.
  std::unique_ptr<XMLNode> owned(node);
  try {
    return InsertOwned(index, std::move(owned));
  } catch (...) {
    owned.release();
    throw;
  }
}

int XMLNodeList::Insert(int index, std::unique_ptr<XMLNode> node) {
  return InsertOwned(index, std::move(node));
}

int XMLNodeList::InsertOwned(int index, std::unique_ptr<XMLNode>&& node) {
  if (node == nullptr || !AutoIndentApplies(node.get())) return InsertPlain(index, std::move(node));
  return InsertIndented(index, std::move(node), Level(owner_));
}

int XMLNodeList::InsertIndented(int index, std::unique_ptr<XMLNode>&& node, int owner_level) {
  // Refuse before anything is made, so that a refused node costs nothing. On an empty
  // list the leading line break comes first, so index 1 is valid there too.
  CheckInsertable(index, node.get());
  if (index != -1 && (index < 0 || index > (count_ == 0 ? 1 : count_))) ThrowIndexError(index);
  Indents indents = PrepareIndents(index, count_, owner_level);
  return PlaceIndented(index, std::move(node), indents);
}

XMLNodeList::Indents XMLNodeList::PrepareIndents(int index, int count, int owner_level) {
  const XMLDocument& document = *owner_->document_;
  Indents indents;
  // The owner has a parent here, so its parent's level is one less than its own.
  if (count == 0) indents.lead = Indent(document, owner_level - 1, true);
  if (index == -1) indents.before = Indent(document, 1, false);
  indents.after = Indent(document, index == -1 ? owner_level - 1 : owner_level, true);
  const int extra = 2 + (indents.lead != nullptr ? 1 : 0) + (indents.before != nullptr ? 1 : 0);
  indents.spare = Reserve(count, extra);
  return indents;
}

int XMLNodeList::PlaceIndented(int index, std::unique_ptr<XMLNode>&& node, Indents& indents) {
  // Only a refusal can raise from here on: the room is reserved and the texts are made.
  int lead_at = -1;
  int before_at = -1;
  int at = -1;
  try {
    if (indents.lead != nullptr) lead_at = InsertPlain(-1, std::move(indents.lead), &indents.spare);
    if (indents.before != nullptr) {
      before_at = InsertPlain(-1, std::move(indents.before), &indents.spare);
    }
    at = InsertPlain(index, std::move(node), &indents.spare);
    InsertPlain(at + 1, std::move(indents.after), &indents.spare);
  } catch (...) {
    // Out again in the reverse order, so that each one is where it went in. The caller
    // still owns the node when the insertion raises.
    if (at >= 0) {
      node = TakeSlot(at, &indents.spare);
      node->SetParentNode(nullptr);
    }
    if (before_at >= 0) TakeSlot(before_at, &indents.spare).reset();
    if (lead_at >= 0) TakeSlot(lead_at, &indents.spare).reset();
    throw;
  }
  return at;
}

XMLNodeList::SlotArray XMLNodeList::Reserve(int count, int extra) {
  const int capacity = capacity_;
  try {
    while (static_cast<int64_t>(capacity_) < static_cast<int64_t>(count) + extra) Grow();
    if (count_ < 2 && count + extra >= 2) {
      return std::make_unique<std::unique_ptr<XMLNode>[]>(static_cast<size_t>(capacity_));
    }
  } catch (...) {
    // Without an array the capacity is only a number; a grown array holds the same nodes.
    if (count_ < 2) capacity_ = capacity;
    throw;
  }
  return nullptr;
}

void XMLNodeList::CheckInsertable(int index, XMLNode* node) const {
  owner_->CheckChildNode(index, node);
  // A node belongs to one list at a time, and a node cannot hold itself. Only a node that
  // owns others can be an ancestor of the owner, so a fresh node costs no walk up.
  if (node == nullptr || node->parent_ != nullptr || node->type_ == XMLNodeType::kDocument ||
      node == owner_ || (node->OwnsNodes() && owner_->IsSelfOrAncestor(node))) {
    throw XMLDocError(kParameterIncorrect);
  }
  // A second attribute of one name would be saved twice, and a load keeps only one; nor
  // may an attribute go where a load would merge it with another.
  if (node->type_ == XMLNodeType::kAttribute && this == owner_->InternalGetAttributeNodes() &&
      (IndexOf(node->NameView()) >= 0 ||
       !AttributeLoadsBackAt(node->NameView(), index == -1 ? count_ : index, node))) {
    throw XMLDocError(kParameterIncorrect);
  }
}

int XMLNodeList::InsertPlain(int index, std::unique_ptr<XMLNode>&& node, SlotArray* spare) {
  CheckInsertable(index, node.get());
  if (index == -1) {
    index = count_;
  } else if (index < 0 || index > count_) {
    ThrowIndexError(index);
  }
  XMLNode* raw = node.get();
  PutSlot(index, std::move(node), spare);
  raw->index_hint_ = index;
  raw->SetParentNode(owner_);
  return index;
}

void XMLNodeList::Delete(int index) {
  Nodes(index);  // checks the index
  TakeSlot(index).reset();
}

int XMLNodeList::Delete(std::string_view name) {
  int index = IndexOf(name);
  if (index >= 0) Delete(index);
  return index;
}

int XMLNodeList::Remove(XMLNode* node) {
  int index = IndexOf(node);
  if (index >= 0) Delete(index);
  return index;
}

std::unique_ptr<XMLNode> XMLNodeList::Unlink(int index) {
  Nodes(index);  // checks the index
  std::unique_ptr<XMLNode> node = TakeSlot(index);
  node->SetParentNode(nullptr);
  return node;
}

std::unique_ptr<XMLNode> XMLNodeList::Extract(int index) { return Unlink(index); }

std::unique_ptr<XMLNode> XMLNodeList::Extract(XMLNode* node) {
  int index = IndexOf(node);
  return index < 0 ? nullptr : Extract(index);
}

std::unique_ptr<XMLNode> XMLNodeList::ReplaceNode(XMLNode* old_node, XMLNode* new_node) {
  std::unique_ptr<XMLNode> owned(new_node);
  try {
    return ReplaceOwned(old_node, std::move(owned));
  } catch (...) {
    owned.release();
    throw;
  }
}

std::unique_ptr<XMLNode> XMLNodeList::ReplaceNode(XMLNode* old_node,
                                                  std::unique_ptr<XMLNode> new_node) {
  return ReplaceOwned(old_node, std::move(new_node));
}

std::unique_ptr<XMLNode> XMLNodeList::ReplaceOwned(XMLNode* old_node,
                                                   std::unique_ptr<XMLNode>&& new_node) {
  int index = IndexOf(old_node);
  if (index < 0) ThrowIndexError(index);
  // What the replacement needs is made before the list changes: the indentation texts,
  // the capacity, and the slot array for two nodes when the list has none to hand over.
  // The old node leaves first, so that the new one is checked against the list without
  // it; when the new one is refused, what went in comes out again and the old node goes
  // back into the slots it left, none of which allocates, so it never leaves the list.
  const bool indented = new_node != nullptr && AutoIndentApplies(new_node.get());
  Indents indents;
  if (indented) {
    indents = PrepareIndents(index, count_ - 1, Level(owner_));
  } else {
    indents.spare = Reserve(count_ - 1, 1);
  }
  std::unique_ptr<XMLNode> old = TakeSlot(index, &indents.spare);
  old->SetParentNode(nullptr);
  try {
    if (indented) {
      PlaceIndented(index, std::move(new_node), indents);
    } else {
      InsertPlain(index, std::move(new_node), &indents.spare);
    }
  } catch (...) {
    XMLNode* raw = old.get();
    PutSlot(index, std::move(old), &indents.spare);
    raw->index_hint_ = index;
    raw->SetParentNode(owner_);
    throw;
  }
  return old;
}

void XMLNodeList::Exchange(int index1, int index2) {
  XMLNode* first = Nodes(index1);
  XMLNode* second = Nodes(index2);
  std::swap(Slot(index1), Slot(index2));
  auto loads_back = [this](const XMLNode* node, int index) {
    return node->NodeType() != XMLNodeType::kAttribute ||
           AttributeLoadsBackAt(node->NameView(), index, node);
  };
  if (this == owner_->InternalGetAttributeNodes() &&
      !(loads_back(second, index1) && loads_back(first, index2))) {
    std::swap(Slot(index1), Slot(index2));
    throw XMLDocError(kParameterIncorrect);
  }
}

namespace {
// A load sets attributes one after the other, and a later name overwrites an earlier
// attribute of that name or of that local name (b overwrites q:b).
bool LaterMergesIntoEarlier(std::string_view earlier, std::string_view later) {
  return later == earlier ||
         (earlier.find(':') != std::string_view::npos && later == LocalPart(earlier));
}
}  // namespace

bool XMLNodeList::AttributeLoadsBackAt(std::string_view name, int index,
                                       const XMLNode* self) const {
  for (int i = 0; i < count_; ++i) {
    const XMLNode* other = At(i);
    if (other == self || other->NodeType() != XMLNodeType::kAttribute) continue;
    const bool merges = i < index ? LaterMergesIntoEarlier(other->NameView(), name)
                                  : LaterMergesIntoEarlier(name, other->NameView());
    if (merges) return false;
  }
  return true;
}

void XMLNodeList::Clear() {
  // From the last node to the first; a node's destructor frees its own subtree without
  // recursion, so a list of deep subtrees is freed in constant stack and no memory.
  while (count_ > 0) TakeSlot(count_ - 1).reset();
  capacity_ = 0;
}

// ---------------------------------------------------------------------------------------
// ShortName

void ShortName::Assign(std::string_view name) {
  if (name.size() <= kInline) {
    // name may lie in this very object, so it is copied out before anything changes.
    char bytes[sizeof bytes_];
    bytes[0] = static_cast<char>((name.size() << 1) | 1);
    std::memcpy(bytes + 1, name.data(), name.size());
    Release();
    std::memcpy(bytes_, bytes, sizeof bytes_);
    return;
  }
  const size_t size = name.size();
  std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(sizeof size + size);
  std::memcpy(block.get(), &size, sizeof size);
  std::memcpy(block.get() + sizeof size, name.data(), size);
  Release();
  char* raw = block.release();
  std::memcpy(bytes_, &raw, sizeof raw);
}

void ShortName::Release() noexcept {
  if (IsInline()) return;
  // The block came from a std::unique_ptr<char[]> in Assign; it goes back through one.
  std::unique_ptr<char[]>(Block()).reset();
  bytes_[0] = 1;
}

// ---------------------------------------------------------------------------------------
// Element

XMLElementNode::XMLElementNode(std::string_view name) : XMLNode(XMLNodeType::kElement) {
  CheckName(name);
  name_.Assign(name);
}

XMLElementNode::~XMLElementNode() {
  FreeOwnedNodes();
  if (packed_) {
    std::destroy_at(&attributes_.packed);
  } else {
    std::destroy_at(&attributes_.list);
  }
}

XMLNodeList* XMLElementNode::ChildNodes() {
  if (child_nodes_.owner_ == nullptr) child_nodes_.owner_ = this;
  return &child_nodes_;
}

XMLNodeList* XMLElementNode::AttributeNodes() {
  MaterializeAttributes();
  return attributes_.list.get();
}

void XMLElementNode::CheckChildNode(int index, XMLNode* node) {
  switch (node == nullptr ? XMLNodeType::kNotation : node->NodeType()) {
    case XMLNodeType::kElement:
    case XMLNodeType::kAttribute:
    case XMLNodeType::kText:
    case XMLNodeType::kCData:
    case XMLNodeType::kEntityRef:
    case XMLNodeType::kProcessingInstr:
    case XMLNodeType::kComment:
      return;
    default:
      throw XMLDocError(kParameterIncorrect);
  }
}

namespace {

// Copies n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two overlapping words.
template <class Word>
inline void CopyEnds(char* to, const char* from, size_t n) {
  Word head, tail;
  std::memcpy(&head, from, sizeof(Word));
  std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
  std::memcpy(to, &head, sizeof(Word));
  std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

// Names and most values are a few bytes long, where a call to memcpy costs more than the
// copy: up to sixteen bytes go as two overlapping moves of a fixed size.
inline void CopyBytes(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    CopyEnds<uint64_t>(to, from, n);
  } else if (n >= 4) {
    CopyEnds<uint32_t>(to, from, n);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

}  // namespace

std::unique_ptr<char[]> XMLElementNode::PackAttributes(const std::string_view* names,
                                                       const std::string_view* values,
                                                       uint32_t count) {
  size_t bytes = sizeof(uint32_t) * (1 + 2 * static_cast<size_t>(count));
  for (uint32_t i = 0; i < count; ++i) bytes += names[i].size() + values[i].size();
  // Every byte is written below, so the block is not cleared first.
  std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(bytes);
  char* lengths = block.get();
  std::memcpy(lengths, &count, sizeof count);
  lengths += sizeof count;
  char* text = block.get() + sizeof(uint32_t) * (1 + 2 * static_cast<size_t>(count));
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t name_length = static_cast<uint32_t>(names[i].size());
    uint32_t value_length = static_cast<uint32_t>(values[i].size());
    std::memcpy(lengths, &name_length, sizeof name_length);
    std::memcpy(lengths + sizeof name_length, &value_length, sizeof value_length);
    lengths += 2 * sizeof(uint32_t);
    CopyBytes(text, names[i].data(), name_length);
    text += name_length;
    CopyBytes(text, values[i].data(), value_length);
    text += value_length;
  }
  return block;
}

void XMLElementNode::SetPacked(std::unique_ptr<char[]> packed) noexcept {
  // Only on an element without attributes in either form.
  std::destroy_at(&attributes_.list);
  std::construct_at(&attributes_.packed, std::move(packed));
  packed_ = true;
}

int XMLElementNode::FindPacked(std::string_view name, std::string_view* value) const {
  int found = -1;
  int index = 0;
  ForEachPacked([&](std::string_view n, std::string_view v) {
    if (n == name || LocalPart(n) == name) {
      found = index;
      if (value != nullptr) *value = v;
      return false;
    }
    ++index;
    return true;
  });
  return found;
}

void XMLElementNode::MaterializeAttributes() {
  if (!packed_) {
    if (attributes_.list == nullptr) attributes_.list = std::make_unique<XMLNodeList>(this);
    return;
  }
  // Built aside: when memory runs out half way, the packed block still holds every
  // attribute and the nodes made so far go with the list.
  auto list = std::make_unique<XMLNodeList>(this);
  ForEachPacked([&](std::string_view name, std::string_view value) {
    auto attribute = std::make_unique<XMLAttributeNode>(name);
    attribute->value_.assign(value);
    attribute->has_value_ = true;
    XMLNode* raw = attribute.get();
    list->AppendUnchecked(std::move(attribute));
    raw->SetParentNode(this);
    return true;
  });
  std::destroy_at(&attributes_.packed);
  std::construct_at(&attributes_.list, std::move(list));
  packed_ = false;
}

void XMLElementNode::ClearAttributes() {
  // Attributes still packed go with their block; an attribute list stays, emptied.
  if (packed_) {
    std::destroy_at(&attributes_.packed);
    std::construct_at(&attributes_.list);
    packed_ = false;
  } else if (attributes_.list != nullptr) {
    attributes_.list->Clear();
  }
}

// ---------------------------------------------------------------------------------------
// Attribute

XMLAttributeNode::XMLAttributeNode(std::string_view name) : XMLNode(XMLNodeType::kAttribute) {
  CheckName(name);
  name_.assign(name);
}

XMLAttributeNode::~XMLAttributeNode() { FreeOwnedNodes(); }

XMLNodeList* XMLAttributeNode::ChildNodes() {
  if (child_nodes_ == nullptr) {
    auto list = std::make_unique<XMLNodeList>(this);
    if (has_value_) {
      // The text node is made before the value leaves, so that running out of memory
      // here loses nothing.
      auto text = std::make_unique<XMLTextNode>(value_);
      XMLNode* raw = text.get();
      list->AppendUnchecked(std::move(text));
      raw->SetParentNode(this);
      has_value_ = false;
      value_.clear();
      value_.shrink_to_fit();
    }
    child_nodes_ = std::move(list);
  }
  return child_nodes_.get();
}

void XMLAttributeNode::CheckChildNode(int index, XMLNode* node) {
  XMLNodeType type = node == nullptr ? XMLNodeType::kNotation : node->NodeType();
  if (type != XMLNodeType::kText && type != XMLNodeType::kEntityRef) {
    throw XMLDocError(kParameterIncorrect);
  }
  if (HasChildNodes()) throw XMLDocError("Only one child is allowed in an attribute node");
}


// ---------------------------------------------------------------------------------------
// Processing instruction and document node

XMLProcessingInstrNode::XMLProcessingInstrNode(std::string_view target, std::string_view data)
    : XMLNode(XMLNodeType::kProcessingInstr) {
  CheckName(target);
  target_.assign(target);
  data_.assign(data);
}

XMLDocumentNode::XMLDocumentNode(XMLDocument* owner_document) : XMLNode(XMLNodeType::kDocument) {
  document_ = owner_document;
}

XMLDocumentNode::~XMLDocumentNode() { FreeOwnedNodes(); }

XMLNodeList* XMLDocumentNode::ChildNodes() {
  if (child_nodes_ == nullptr) child_nodes_ = std::make_unique<XMLNodeList>(this);
  return child_nodes_.get();
}

void XMLDocumentNode::CheckChildNode(int index, XMLNode* node) {
  switch (node == nullptr ? XMLNodeType::kNotation : node->NodeType()) {
    case XMLNodeType::kElement:
      if (child_nodes_ != nullptr) {
        for (int i = 0; i < child_nodes_->Count(); ++i) {
          if (child_nodes_->Nodes(i)->NodeType() == XMLNodeType::kElement) {
            throw XMLDocError("Only one top level element is allowed in an XML document");
          }
        }
      }
      return;
    case XMLNodeType::kProcessingInstr:
    case XMLNodeType::kComment:
    case XMLNodeType::kDocType:
      return;
    default:
      throw XMLDocError(kParameterIncorrect);
  }
}


}  // namespace tolvane::compact
