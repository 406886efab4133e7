#include "compactxml/xml_saver.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compactxml/compact_string.h"
#include "compactxml/xml_document.h"

namespace TOLVANE_NAMESPACE::compact {

NodeSaver::NodeSaver(platform::Stream& stream) : stream_(stream), buffer_(new char[kBufferSize]) {}

namespace {

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

// Text saved in one run with non-blank text (adjacent text nodes load as one) is not
// dropped and needs no references; writing them anyway would make a second save differ
// from the first. The run is followed both ways, not only to the next node.
bool NextToNonBlankText(const XMLNode* node) {
  for (int delta : {-1, 1}) {
    for (const XMLNode* n = delta < 0 ? node->PreviousSibling() : node->NextSibling();
         n != nullptr && n->NodeType() == XMLNodeType::kText;
         n = delta < 0 ? n->PreviousSibling() : n->NextSibling()) {
      if (!IsBlank(n->Text())) return true;
    }
  }
  return false;
}

}  // namespace

void NodeSaver::Save(const XMLNode* node, bool only_child_nodes) {
  XMLDocument* document = node->OwnerDocument();
  ignore_references_ = document != nullptr &&
                       document->ParseOptions().Contains(XMLParseOption::kIgnoreXMLReferences);
  // Blank text is written as it is where it is layout (automatic indentation adds it, and
  // loading drops it again) or where loading keeps white space.
  auto_indent_ = document != nullptr && document->Options().Contains(XMLDocOption::kNodeAutoIndent);
  keep_blank_text_raw_ =
      document != nullptr &&
      (document->ParseOptions().Contains(XMLParseOption::kPreserveWhiteSpace) || auto_indent_);
  const bool top_level = node->NodeType() == XMLNodeType::kDocument;
  if (top_level || only_child_nodes) {
    if (XMLNodeList* children = node->InternalGetChildNodes()) {
      for (int i = 0; i < children->count_; ++i) {
        const XMLNode* child = children->At(i);
        SaveTree(child);
        if (top_level && child->NodeType() != XMLNodeType::kElement) Put("\r\n");
      }
    }
  } else {
    SaveTree(node);
  }
  Flush();
}

void NodeSaver::SaveTree(const XMLNode* root) {
  struct Frame {
    const XMLElementNode* element;
    int next;
  };
  std::vector<Frame> stack;
  if (Open(root)) stack.push_back({static_cast<const XMLElementNode*>(root), 0});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const XMLNodeList* children = frame.element->InternalGetChildNodes();
    if (frame.next < children->count_) {
      const XMLNode* child = children->At(frame.next++);
      if (Open(child)) stack.push_back({static_cast<const XMLElementNode*>(child), 0});
    } else {
      Put("</");
      Put(frame.element->name_.View());
      Put(">");
      stack.pop_back();
    }
  }
}

bool NodeSaver::Open(const XMLNode* node) {
  switch (node->NodeType()) {
    case XMLNodeType::kElement: {
      auto* element = static_cast<const XMLElementNode*>(node);
      Put("<");
      Put(element->name_.View());
      if (XMLNodeList* attributes = element->InternalGetAttributeNodes()) {
        for (int i = 0; i < attributes->count_; ++i) {
          const XMLNode* attribute = attributes->At(i);
          // The list takes any node an element takes; only an attribute has a form here
          // (a text node would be written as an attribute named "#text").
          if (attribute->NodeType() != XMLNodeType::kAttribute) {
            throw XMLDocError("Invalid node type");
          }
          WriteAttribute(attribute->NameView(), attribute->Text());
        }
      } else {
        element->ForEachPacked([this](std::string_view name, std::string_view value) {
          WriteAttribute(name, value);
          return true;
        });
      }
      XMLNodeList* children = element->InternalGetChildNodes();
      if (children != nullptr && children->count_ > 0) {
        Put(">");
        return true;
      }
      Put("/>");
      return false;
    }
    case XMLNodeType::kText: {
      const std::string& text = static_cast<const XMLCharacterDataNode*>(node)->text_;
      // A text node of white space only (read from references such as "&#13;", or set
      // through the API) would be dropped as blank when the saved text is loaded again:
      // inside an element it is written as references, which pass the blank test.
      const XMLNode* parent = node->ParentNode();
      if (!ignore_references_ && !keep_blank_text_raw_ && !text.empty() && parent != nullptr &&
          parent->NodeType() != XMLNodeType::kDocument && IsBlank(text) &&
          !NextToNonBlankText(node)) {
        for (char c : text) {
          Put("&#");
          Put(std::to_string(static_cast<unsigned char>(c)));
          Put(";");
        }
        return false;
      }
      if (auto_indent_ && IsBlank(text)) {
        Put(text);  // layout (its CR LF included), which loading drops again
        return false;
      }
      WriteText(text);
      return false;
    }
    // Content that would end its construct early is refused: written as it is, it would
    // load as something else, or not at all.
    case XMLNodeType::kCData: {
      const std::string& text = static_cast<const XMLCharacterDataNode*>(node)->text_;
      if (text.find("]]>") != std::string::npos) {
        throw XMLDocError("A CDATA section cannot hold \"]]>\"");
      }
      Put("<![CDATA[");
      Put(text);
      Put("]]>");
      return false;
    }
    case XMLNodeType::kComment: {
      const std::string& text = static_cast<const XMLCharacterDataNode*>(node)->text_;
      if (text.find("-->") != std::string::npos || (!text.empty() && text.back() == '-')) {
        throw XMLDocError("A comment cannot hold \"-->\" or end with \"-\"");
      }
      Put("<!--");
      Put(text);
      Put("-->");
      return false;
    }
    case XMLNodeType::kProcessingInstr: {
      auto* instruction = static_cast<const XMLProcessingInstrNode*>(node);
      if (instruction->target_.find("?>") != std::string::npos ||
          instruction->data_.find("?>") != std::string::npos) {
        throw XMLDocError("A processing instruction cannot hold \"?>\"");
      }
      Put("<?");
      Put(instruction->target_);
      if (!instruction->data_.empty()) {
        Put(" ");
        Put(instruction->data_);
      }
      Put("?>");
      return false;
    }
    default:
      throw XMLDocError("Invalid node type");
  }
}

void NodeSaver::WriteAttribute(std::string_view name, std::string_view value) {
  Put(" ");
  Put(name);
  if (ignore_references_) {
    const char* quote = value.find('"') != std::string_view::npos ? "'" : "\"";
    Put("=");
    Put(quote);
    Put(value);
    Put(quote);
  } else {
    Put("=\"");
    WriteEscaped(value, true);
    Put("\"");
  }
}

void NodeSaver::WriteText(std::string_view text) {
  if (ignore_references_) {
    Put(text);
    return;
  }
  WriteEscaped(text, false);
}

void NodeSaver::WriteEscaped(std::string_view text, bool value) {
  // XML readers turn a raw TAB, LF or CR in a quoted value into a space, and a raw CR (or
  // CR LF) in text into LF; as references they come back as they were.
  scratch_.clear();
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* reference;
    if (c == '\r') {
      reference = "&#13;";
    } else if (value && c == '\n') {
      reference = "&#10;";
    } else if (value && c == '\t') {
      reference = "&#9;";
    } else {
      continue;
    }
    AppendXmlTextEncode(text.substr(run, i - run), true, scratch_);
    scratch_.append(reference);
    run = i + 1;
  }
  AppendXmlTextEncode(text.substr(run), true, scratch_);
  Put(scratch_);
}

void NodeSaver::Put(std::string_view s) {
  if (s.size() >= kBufferSize) {
    Flush();
    stream_.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
    return;
  }
  if (used_ + s.size() > kBufferSize) Flush();
  std::memcpy(buffer_.get() + used_, s.data(), s.size());
  used_ += s.size();
}

void NodeSaver::Flush() {
  if (used_ == 0) return;
  stream_.WriteBuffer(buffer_.get(), static_cast<int64_t>(used_));
  used_ = 0;
}

}  // namespace tolvane::compact
