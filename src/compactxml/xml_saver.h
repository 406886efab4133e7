// Writes a node tree as XML through a 32768-byte buffer: depth first with an explicit
// stack, so the depth of a tree costs memory, not call stack.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "compactxml/xml_node.h"
#include "platform/build_variant.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::compact {

class NodeSaver {
 public:
  static constexpr size_t kBufferSize = 32768;

  explicit NodeSaver(platform::Stream& stream);
  // An element (itself, or only its children) or the document node (its children, with
  // CR LF after each one that is not an element).
  void Save(const XMLNode* node, bool only_child_nodes);

 private:
  void SaveTree(const XMLNode* root);
  // Writes a leaf, or the start of an element; returns true when the element's children
  // and end tag are still to come.
  bool Open(const XMLNode* node);
  void WriteAttribute(std::string_view name, std::string_view value);
  void WriteText(std::string_view text);
  // Text (value false) or an attribute value, escaped with numeric references.
  void WriteEscaped(std::string_view text, bool value);
  void Put(std::string_view s);
  void Flush();

  platform::Stream& stream_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  bool ignore_references_ = false;
  bool keep_blank_text_raw_ = false;
  bool auto_indent_ = false;
  std::string scratch_;
};

}  // namespace tolvane::compact
