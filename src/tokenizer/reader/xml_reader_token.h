// The token record that the XML tokenizer fills and hands out, and the pooled list of such
// records. The pool serves as the attribute list of the SAX parser: records are reused by
// position, so a warm pool allocates nothing. (The open elements are kept apart, as names
// only: a record per level made deep documents cost several times their size.)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::xml {

enum class XMLReaderTokenType : uint8_t {
  kDocumentStart,
  kOpenXMLDeclaration,
  kXMLDeclarationAttribute,
  kFinishXMLDeclarationClose,
  kOpenElement,
  kAttribute,
  kFinishOpenElement,
  kFinishOpenElementClose,
  kCloseElement,
  kText,
  kEntityReference,
  kCData,
  kComment,
  kProcessingInstruction,
  kDocType,
};

struct XMLReaderToken {
  std::u16string token_name;
  std::u16string token_value;
  XMLReaderTokenType token_type = XMLReaderTokenType::kDocumentStart;

  // The names under which a SAX handler reads an attribute token (SAXAttribute).
  const std::u16string& AttrName() const { return token_name; }
  const std::u16string& AttrValue() const { return token_value; }
};

class XMLReaderTokenList {
 public:
  XMLReaderTokenList() = default;
  XMLReaderTokenList(const XMLReaderTokenList&) = delete;
  XMLReaderTokenList& operator=(const XMLReaderTokenList&) = delete;

  int32_t Count() const { return count_; }
  void Clear() { count_ = 0; }

  // The record at position Count(), allocated when the pool has no spare one. It is not in
  // use until CommitToken and still holds what its previous use left in it.
  XMLReaderToken* ReserveToken() {
    if (static_cast<size_t>(count_) == reader_tokens_.size()) {
      reader_tokens_.push_back(std::make_unique<XMLReaderToken>());
    }
    return reader_tokens_[static_cast<size_t>(count_)].get();
  }
  void CommitToken() { ++count_; }
  void DeleteLast() {
    if (count_ > 0) --count_;
  }

  // Tested against the pool, not against Count(); throws ListIndexError outside it.
  XMLReaderToken* GetToken(int32_t index) const;
  XMLReaderToken* Items(int32_t index) const { return GetToken(index); }
  // The position of the record among the records in use, or -1.
  int32_t IndexOf(const XMLReaderToken* token) const;

  // Unchecked access to a record in use, for the hot paths of the tokenizer and SAX.
  XMLReaderToken* At(int32_t index) const {
    return reader_tokens_[static_cast<size_t>(index)].get();
  }
  XMLReaderToken* Last() const { return At(count_ - 1); }
  size_t PoolSize() const { return reader_tokens_.size(); }

 private:
  std::vector<std::unique_ptr<XMLReaderToken>> reader_tokens_;
  int32_t count_ = 0;
};

}  // namespace tolvane::xml
