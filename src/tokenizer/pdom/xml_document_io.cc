// Loading a pooled document from the tokenizer's tokens and saving it through the XML
// writer. Loading is one flat loop over tokens with a moving current node; saving is a
// walk along the parent links, so neither recurses on the depth of the document.
#include <cstring>
#include <new>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/stream.h"
#include "tokenizer/pdom/dom_types.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/reader/xml_reader.h"
#include "tokenizer/reader/xml_reader_settings.h"
#include "tokenizer/reader/xml_writer.h"
#include "tokenizer/text/buffered_streams.h"
#include "tokenizer/text/encodings.h"

namespace TOLVANE_NAMESPACE::pdom {

using xml::XMLReaderTokenType;

namespace {

// A view over memory that the caller describes by pointer and length; a length that no
// memory can have is refused before anything changes.
void CheckBuffer(const void* buffer, int32_t buffer_length) {
  if (buffer_length < 0) throw XMLDOMException("The buffer length can't be negative.");
  if (buffer == nullptr && buffer_length != 0) {
    throw XMLDOMException("The buffer can't be null when its length is not 0.");
  }
}

// Clears the document's loading flag however the load ends.
class LoadingFlag {
 public:
  explicit LoadingFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~LoadingFlag() { flag_ = false; }

 private:
  bool& flag_;
};

}  // namespace

// ---------------------------------------------------------------- loading

// What a load keeps beside its current node.
class XMLNode::LoadState {
 public:
  LoadState(XMLDocument& doc, bool auto_tag) : doc_(doc), auto_tag_(auto_tag) {
    fresh_attributes_.reserve(kFewAttributes);
  }

  // Under kAutoTag, whether each open node's parent preserves white space, so that a text
  // costs no walk over its ancestors (which would be quadratic in the depth). -1 when the
  // handling is not kAutoTag (the text decides by itself).
  int KnownPreserves(const XMLNode* node) const { return auto_tag_ ? Preserves(node) : -1; }
  void Enter(const XMLNode* parent) {
    if (auto_tag_) parent_preserves_.push_back(static_cast<uint8_t>(Preserves(parent)));
  }
  void Leave() {
    if (auto_tag_ && !parent_preserves_.empty()) parent_preserves_.pop_back();
  }

  // The attributes of the element this load made last, for the repeated-name check of the
  // attribute rule: a scan of a short array instead of a walk of the attribute list. A
  // wide element goes back to the list walk, which binds the attribute index.
  XMLNode* Made(XMLNode* node) {
    fresh_element_ = node;
    fresh_attributes_.clear();
    position_ = 0;
    names_as_known_ = true;
    return node;
  }
  void AddAttribute(XMLNode* current, const xml::XMLReaderToken& token) {
    if (current == fresh_element_ && fresh_attributes_.size() < kFewAttributes) {
      AddFreshAttribute(current, token.token_name, token.token_value);
    } else {
      current->AddAttribute(token.token_name, token.token_value);
    }
  }

  // Adds the value that the last attribute left waiting. Every token's handling begins
  // with it (the table must hold the value before anything else is staged or added), and
  // so does the end of the load.
  void Flush() {
    if (waiting_ == nullptr) return;
    waiting_->value_id_ = doc_.strings_.AddStaged(waiting_hash_, waiting_length_);
    waiting_ = nullptr;
  }
  // Flush for a load that is failing: false when memory ran out for the value too.
  bool FlushIfItCan() noexcept {
    try {
      Flush();
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

 private:
  static constexpr size_t kFewAttributes = 64;
  // The empty string, the first of every cleared table.
  static constexpr int32_t kEmptyStringId = 0;

  int Preserves(const XMLNode* node) const {
    switch (node->PreserveWhiteSpace()) {
      case XMLPreserveWhiteSpace::kPreserve:
        return 1;
      case XMLPreserveWhiteSpace::kDefault:
        return 0;
      case XMLPreserveWhiteSpace::kInherit:
        break;
    }
    if (parent_preserves_.empty()) return node->PreservesWhiteSpace() ? 1 : 0;
    return parent_preserves_.back();
  }

  // The id of an attribute name, or -1 when the table does not hold it. Elements of a
  // data file repeat their attribute names in the same order, so the name at the same
  // position of the element before is tried first; a match spares the hash and probe.
  // unique: the name cannot be among the element's earlier attributes, since they all
  // had the names of the element before, where this one came first.
  int32_t NameId(std::u16string_view name, bool& unique) {
    if (position_ < known_names_.size()) {
      const KnownName& known = known_names_[position_];
      if (known.text == name) {
        unique = names_as_known_ && known.first;
        return known.id;
      }
    }
    names_as_known_ = false;
    unique = false;
    return doc_.strings_.IndexOf(name);
  }
  void KnowName(std::u16string_view name, int32_t id, bool first) {
    if (position_ >= known_names_.size()) {
      if (position_ > known_names_.size()) return;
      known_names_.emplace_back();
    }
    KnownName& known = known_names_[position_];
    if (known.id != id) {
      known.text.assign(name);
      known.id = id;
    }
    known.first = first;
  }

  // The attribute rule for the element this load made last, whose attributes are all in
  // fresh_attributes_. A value stored narrow waits in its staged copy until the next
  // token (Flush): its slot, fetched now, has arrived by then.
  void AddFreshAttribute(XMLNode* element, std::u16string_view name,
                         std::u16string_view value) {
    if (auto_tag_ && platform::EqualsIgnoringAsciiCase(name, kXmlSpaceAttr)) {
      element->SetPreserveWhiteSpace(text::PreserveWhiteSpaceFromText(value));
      return;
    }
    StringTable& strings = doc_.strings_;
    // Most values are new strings whose slot is nowhere in the cache.
    const StringTable::Hashed value_hash = strings.HashAndPrefetch(value);
    bool unique;
    int32_t name_id = NameId(name, unique);
    XMLNode* attr = nullptr;
    if (name_id >= 0 && !unique) {
      for (XMLNode* made : fresh_attributes_) {
        if (made->name_id_ == name_id) {
          attr = made;
          break;
        }
      }
    }
    // A value that cannot wait is added before its attribute is made, so that running out
    // of memory leaves no attribute without its value.
    bool waits = strings.StillStaged(value_hash);
    const bool first = attr == nullptr;
    if (first) {
      if (name_id < 0 || !waits) {
        // The value goes into the table before the name, as with every created node.
        const int32_t value_id = strings.AddHashed(value, value_hash);
        if (name_id < 0) name_id = strings.Add(name);
        attr = doc_.CreateNode(XMLNodeType::kAttribute, name_id, value_id);
        waits = false;
      } else {
        attr = doc_.CreateNode(XMLNodeType::kAttribute, name_id, kEmptyStringId);
      }
      element->AppendCustomChild(attr, XMLChildType::kAttribute);
      fresh_attributes_.push_back(attr);  // never allocates: reserved
    } else if (!waits) {
      attr->value_id_ = strings.AddHashed(value, value_hash);
    }
    if (waits) {
      waiting_ = attr;
      waiting_hash_ = value_hash;
      waiting_length_ = value.size();
    }
    KnowName(name, name_id, first);
    ++position_;
  }

  struct KnownName {
    std::u16string text;
    int32_t id = -1;
    bool first = false;  // not a repeat of an earlier name of its element
  };

  XMLDocument& doc_;
  const bool auto_tag_;
  std::vector<uint8_t> parent_preserves_;
  XMLNode* fresh_element_ = nullptr;
  std::vector<XMLNode*> fresh_attributes_;
  size_t position_ = 0;  // of the next attribute in the fresh element
  // Whether every attribute of the fresh element so far had the known name of its position.
  bool names_as_known_ = true;
  std::vector<KnownName> known_names_;
  XMLNode* waiting_ = nullptr;
  StringTable::Hashed waiting_hash_{};
  size_t waiting_length_ = 0;
};

namespace {

// Whether a token, once handled, lets a load that stops at a node end there: the tokens
// that open a node or add to one just opened do not.
bool MayEndLoadAtStop(XMLReaderTokenType type) {
  return type != XMLReaderTokenType::kOpenXMLDeclaration &&
         type != XMLReaderTokenType::kXMLDeclarationAttribute &&
         type != XMLReaderTokenType::kOpenElement && type != XMLReaderTokenType::kAttribute;
}

}  // namespace

XMLDocument* XMLNode::BeginLoad() {
  XMLDocument* doc = Owner();
  doc->parse_error_.reset();
  if (NodeType() != XMLNodeType::kDocument && NodeType() != XMLNodeType::kElement) {
    throw XMLDOMException("Node must be a DOMDocument or an element.");
  }
  DeleteChildren(true);
  return doc;
}

bool XMLNode::EndLoad(const xml::XMLReader& reader, XMLDocument* doc) {
  if (!reader.ParseError()) return true;
  doc->parse_error_ = reader.ParseError();
  DeleteChildren(true);
  return false;
}

bool XMLNode::LoadFromReader(xml::XMLReader& reader, xml::XMLReaderToken*& io_reader_token,
                             XMLNode* break_when_ref_node_reached) {
  XMLDocument* doc = BeginLoad();
  XMLNode* const stop = break_when_ref_node_reached;
  LoadState state(*doc, doc->WhiteSpaceHandling() == XMLWhiteSpaceHandling::kAutoTag);
  {
    LoadingFlag loading(doc->loading_);
    try {
      LoadTokens(reader, io_reader_token, stop, state);
      state.Flush();
    } catch (...) {
      // The tree keeps no attribute without its value: the waiting one is added, or, when
      // even that fails, the partial tree goes.
      if (!state.FlushIfItCan()) DeleteChildren(true);
      throw;
    }
  }
  return EndLoad(reader, doc);
}

void XMLNode::LoadTokens(xml::XMLReader& reader, xml::XMLReaderToken*& io_reader_token,
                         XMLNode* stop, LoadState& state) {
  XMLDocument* doc = Owner();
  {
    XMLNode* current = this;
    while (reader.ReadNextToken(io_reader_token)) {
      state.Flush();
      const xml::XMLReaderToken& token = *io_reader_token;
      switch (token.token_type) {
        case XMLReaderTokenType::kOpenXMLDeclaration:
          state.Enter(current);
          current = state.Made(current->AddXMLDeclaration());
          break;
        case XMLReaderTokenType::kXMLDeclarationAttribute:
        case XMLReaderTokenType::kAttribute:
          state.AddAttribute(current, token);
          break;
        case XMLReaderTokenType::kFinishXMLDeclarationClose:
        case XMLReaderTokenType::kFinishOpenElementClose:
        case XMLReaderTokenType::kCloseElement:
          // A stray end tag of lenient reading must not lift the load out of its node.
          if (current != this || stop != nullptr) {
            current = current->ParentNode();
            state.Leave();
          }
          break;
        case XMLReaderTokenType::kOpenElement:
          state.Enter(current);
          current = state.Made(current->AddChild(token.token_name));
          break;
        case XMLReaderTokenType::kText:
          // A text that the white-space handling dropped does not count for the stop.
          if (current->AddTextKnowing(token.token_value, state.KnownPreserves(current)) ==
              nullptr) {
            continue;
          }
          break;
        case XMLReaderTokenType::kEntityReference:
          current->AppendCustomChild(
              doc->CreateNode(XMLNodeType::kEntityReference, token.token_name, token.token_value),
              XMLChildType::kChild);
          break;
        case XMLReaderTokenType::kCData:
          current->AddCDATASection(token.token_value);
          break;
        case XMLReaderTokenType::kComment:
          current->AddComment(token.token_value);
          break;
        case XMLReaderTokenType::kDocType:
          current->AddDocType(token.token_value);
          break;
        case XMLReaderTokenType::kProcessingInstruction:
          current->AddProcessingInstruction(token.token_name, token.token_value);
          break;
        case XMLReaderTokenType::kDocumentStart:
        case XMLReaderTokenType::kFinishOpenElement:
          break;
      }
      if (current == nullptr) break;
      if (stop != nullptr && current == stop && MayEndLoadAtStop(token.token_type)) break;
    }
  }
}

bool XMLNode::LoadFromStream(platform::Stream& stream, text::Encoding* force_encoding) {
  XMLDocument* doc = Owner();
  xml::XMLReader reader;
  reader.ReaderSettings().Assign(doc->ReaderSettings());
  reader.InitStream(stream, force_encoding);
  xml::XMLReaderToken* token = nullptr;
  bool loaded;
  try {
    loaded = LoadFromReader(reader, token, nullptr);
    if (loaded) doc->ReaderSettings().EntityList().Assign(reader.ReaderSettings().EntityList());
  } catch (const std::bad_alloc&) {
    // Memory ran out in the middle (or while the entities were taken over): the nodes
    // built so far are not the document, so they go, as after a parse error.
    DeleteChildren(true);
    throw;
  }
  return loaded;
}

bool XMLNode::LoadFromFile(const std::string& file_name, text::Encoding* force_encoding) {
  platform::FileStream file(file_name, platform::FileMode::kOpenRead);
  return LoadFromStream(file, force_encoding);
}

bool XMLNode::LoadFromXML(std::u16string_view xml) {
  text::VirtualMemoryStream view;
  view.SetString(xml);
  return LoadFromStream(view, text::Encoding::NativeStringEncoding());
}

bool XMLNode::LoadFromXML_UTF8(std::string_view xml) {
  text::VirtualMemoryStream view;
  view.SetString_UTF8(xml);
  return LoadFromStream(view, text::Encoding::UTF8());
}

bool XMLNode::LoadFromBuffer(const std::vector<uint8_t>& buffer, text::Encoding* force_encoding) {
  text::VirtualMemoryStream view;
  view.SetBuffer(buffer);
  return LoadFromStream(view, force_encoding);
}

bool XMLNode::LoadFromBuffer(const void* buffer, int32_t buffer_length,
                             text::Encoding* force_encoding) {
  CheckBuffer(buffer, buffer_length);
  text::VirtualMemoryStream view;
  view.SetPointer(buffer, buffer_length);
  return LoadFromStream(view, force_encoding);
}

bool XMLDocument::LoadFromReader(xml::XMLReader& reader, xml::XMLReaderToken*& io_reader_token) {
  return Node()->LoadFromReader(reader, io_reader_token, nullptr);
}

bool XMLDocument::LoadFromStream(platform::Stream& stream, text::Encoding* force_encoding) {
  Clear(true);
  return Node()->LoadFromStream(stream, force_encoding);
}

bool XMLDocument::LoadFromFile(const std::string& file_name, text::Encoding* force_encoding) {
  Clear(true);
  return Node()->LoadFromFile(file_name, force_encoding);
}

bool XMLDocument::LoadFromXML(std::u16string_view xml) {
  Clear(true);
  return Node()->LoadFromXML(xml);
}

bool XMLDocument::LoadFromXML_UTF8(std::string_view xml) {
  Clear(true);
  return Node()->LoadFromXML_UTF8(xml);
}

bool XMLDocument::LoadFromBuffer(const std::vector<uint8_t>& buffer,
                                 text::Encoding* force_encoding) {
  Clear(true);
  return Node()->LoadFromBuffer(buffer, force_encoding);
}

bool XMLDocument::LoadFromBuffer(const void* buffer, int32_t buffer_length,
                                 text::Encoding* force_encoding) {
  CheckBuffer(buffer, buffer_length);
  Clear(true);
  return Node()->LoadFromBuffer(buffer, buffer_length, force_encoding);
}

// ---------------------------------------------------------------- saving

namespace {

class NodeSaver {
 public:
  NodeSaver(const XMLDocument& doc, xml::XMLWriter& writer)
      : strings_(doc.Strings()),
        writer_(writer),
        indent_(writer.WriterSettings().IndentType() != XMLIndentType::kNone),
        auto_tag_(doc.WhiteSpaceHandling() == XMLWhiteSpaceHandling::kAutoTag) {}

  // Writes what comes before the node's children; true when they are to be written.
  bool Enter(const XMLNode* node) {
    switch (node->NodeType()) {
      case XMLNodeType::kDocument:
        return node->HasChildNodes();
      case XMLNodeType::kDocType:
        writer_.DocType(Value(node));
        return false;
      case XMLNodeType::kXMLDeclaration:
        writer_.OpenXMLDeclaration();
        WriteAttributes(node);
        writer_.FinishOpenXMLDeclaration();
        return false;
      case XMLNodeType::kElement: {
        writer_.OpenElement(Name(node), xml::XMLWriterElementMode::kOpenOnly);
        WriteAttributes(node);
        XMLPreserveWhiteSpace preserve = node->PreserveWhiteSpace();
        if (auto_tag_ && preserve != XMLPreserveWhiteSpace::kInherit) {
          // A detached element compares with an inheriting parent, so its own setting is
          // written out.
          const XMLNode* parent = node->ParentNode();
          XMLPreserveWhiteSpace parent_preserve =
              parent ? parent->PreserveWhiteSpace() : XMLPreserveWhiteSpace::kInherit;
          if (preserve != parent_preserve) {
            writer_.Attribute(kXmlSpaceAttr, text::PreserveWhiteSpaceToText(preserve));
          }
        }
        if (node->HasChildNodes()) {
          writer_.FinishOpenElement(u"");
          return true;
        }
        writer_.FinishOpenElementClose(u"");
        return false;
      }
      case XMLNodeType::kAttribute:
        writer_.Attribute(Name(node), Value(node, 1));
        return false;
      case XMLNodeType::kText:
        writer_.Text(Value(node), HasSibling(node));
        return false;
      case XMLNodeType::kCData:
        writer_.CData(Value(node), HasSibling(node));
        return false;
      case XMLNodeType::kEntityReference:
        writer_.EntityReference(Name(node));
        return false;
      case XMLNodeType::kComment:
        writer_.Comment(Value(node));
        return false;
      case XMLNodeType::kProcessingInstruction:
        writer_.ProcessingInstruction(Name(node), Value(node, 1));
        return false;
    }
    return false;
  }

  // Writes what comes after the children of a node that Enter descended into.
  void Leave(const XMLNode* node) {
    if (node->NodeType() != XMLNodeType::kElement) return;
    bool indent = indent_;
    const XMLNode* only = node->FirstChild();
    if (only != nullptr && only->NextSibling() == nullptr &&
        (only->NodeType() == XMLNodeType::kText || only->NodeType() == XMLNodeType::kCData)) {
      indent = false;
    }
    writer_.CloseElement(Name(node), indent);
  }

 private:
  static bool HasSibling(const XMLNode* node) {
    return node->PreviousSibling() != nullptr || node->NextSibling() != nullptr;
  }
  std::u16string_view Name(const XMLNode* node) { return View(node->NodeNameId(), 0); }
  std::u16string_view Value(const XMLNode* node, int slot = 0) {
    return View(node->NodeValueId(), slot);
  }
  std::u16string_view View(int32_t id, int slot) {
    if (id < 0) return {};
    return strings_.View(id, scratch_[slot]);
  }
  void WriteAttributes(const XMLNode* node) {
    for (const XMLNode* a = node->FirstAttribute(); a != nullptr; a = a->NextSibling()) {
      writer_.Attribute(Name(a), Value(a, 1));
    }
  }

  const StringTable& strings_;
  xml::XMLWriter& writer_;
  bool indent_;
  bool auto_tag_;
  std::u16string scratch_[2];
};

// Restores the document's indent type however the save ends.
class IndentTypeSwitch {
 public:
  IndentTypeSwitch(xml::XMLWriterSettings& settings, XMLIndentType indent_type)
      : settings_(settings), saved_(settings.IndentType()) {
    settings_.SetIndentType(indent_type);
  }
  ~IndentTypeSwitch() { settings_.SetIndentType(saved_); }

 private:
  xml::XMLWriterSettings& settings_;
  XMLIndentType saved_;
};

}  // namespace

void XMLNode::SaveToWriter(xml::XMLWriter& writer) const {
  NodeSaver saver(*Owner(), writer);
  const XMLNode* node = this;
  for (;;) {
    if (saver.Enter(node)) {
      node = node->FirstChild();
      continue;
    }
    for (;;) {
      if (node == this) return;
      if (node->NextSibling() != nullptr) {
        node = node->NextSibling();
        break;
      }
      node = node->ParentNode();
      saver.Leave(node);
    }
  }
}

void XMLNode::SaveToStream(platform::Stream& stream) const {
  xml::XMLWriter writer(stream);
  writer.WriterSettings().Assign(Owner()->WriterSettings());
  // A declared name beyond the alias table that the platform's converter knows (the reader
  // decoded the document by it) is written in that encoding too, so that the bytes agree
  // with the declaration.
  text::EncodingHandle encoding;
  const std::u16string declared = Owner()->Encoding();
  if (declared.empty() || text::Encoding::CodePageFromAlias(declared) != 0 ||
      !text::Encoding::EncodingFromConverterName(declared, encoding)) {
    encoding = text::Encoding::EncodingFromCodePage(Owner()->CodePage());
  }
  writer.SetEncoding(std::move(encoding));
  SaveToWriter(writer);
  writer.ReleaseDocument();
}

void XMLNode::SaveToFile(const std::string& file_name) const {
  // Through a temporary file, so that a save that fails (a full disk) leaves an existing
  // file as it was.
  platform::WriteFileReplacing(file_name, [this](platform::Stream& file) { SaveToStream(file); });
}

void XMLNode::SaveToBuffer(std::vector<uint8_t>& out_buffer) const {
  platform::MemoryStream stream;
  SaveToStream(stream);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stream.Memory());
  out_buffer.assign(bytes, bytes + stream.Size());
}

void XMLNode::SaveToBuffer(std::string& out_buffer) const {
  platform::MemoryStream stream;
  SaveToStream(stream);
  out_buffer.assign(stream.Memory(), static_cast<size_t>(stream.Size()));
}

void XMLNode::SaveToXML(std::u16string& out_xml) const {
  platform::MemoryStream stream;
  {
    xml::XMLWriter writer(stream);
    writer.WriterSettings().Assign(Owner()->WriterSettings());
    writer.SetEncoding(text::Encoding::NativeStringEncoding());
    writer.WriterSettings().SetWriteBOM(false);
    SaveToWriter(writer);
    writer.ReleaseDocument();
  }
  size_t units = static_cast<size_t>(stream.Size()) / 2;
  out_xml.resize(units);
  if (units != 0) std::memcpy(out_xml.data(), stream.Memory(), units * 2);
}

void XMLNode::SaveToXML(std::u16string& out_xml, XMLIndentType indent_type) const {
  IndentTypeSwitch indent(Owner()->WriterSettings(), indent_type);
  SaveToXML(out_xml);
}

void XMLNode::SaveToXML_UTF8(std::string& out_xml) const {
  platform::MemoryStream stream;
  {
    xml::XMLWriter writer(stream);
    writer.WriterSettings().Assign(Owner()->WriterSettings());
    writer.SetEncoding(text::Encoding::UTF8());
    writer.WriterSettings().SetWriteBOM(false);
    SaveToWriter(writer);
    writer.ReleaseDocument();
  }
  out_xml.assign(stream.Memory(), static_cast<size_t>(stream.Size()));
}

void XMLNode::SaveToXML_UTF8(std::string& out_xml, XMLIndentType indent_type) const {
  IndentTypeSwitch indent(Owner()->WriterSettings(), indent_type);
  SaveToXML_UTF8(out_xml);
}

std::u16string XMLNode::XML() const {
  std::u16string xml;
  SaveToXML(xml);
  return xml;
}

std::u16string XMLNode::XML(XMLIndentType indent_type) const {
  std::u16string xml;
  SaveToXML(xml, indent_type);
  return xml;
}

std::string XMLNode::XML_UTF8() const {
  std::string xml;
  SaveToXML_UTF8(xml);
  return xml;
}

std::string XMLNode::XML_UTF8(XMLIndentType indent_type) const {
  std::string xml;
  SaveToXML_UTF8(xml, indent_type);
  return xml;
}

}  // namespace tolvane::pdom
