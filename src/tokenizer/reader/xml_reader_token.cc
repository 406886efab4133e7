/*
 * Checked lookup of a pooled record by position, and the reverse search from a record's address to
 * its position.
 */
#include "tokenizer/reader/xml_reader_token.h"

#include "platform/exception.h"
#include "tokenizer/text/xml_messages.h"

namespace TOLVANE_NAMESPACE::xml {

XMLReaderToken* XMLReaderTokenList::GetToken(int32_t index) const {
  // With five pooled records and Count() at 2, index 4 still returns a spare record; 5 throws.
  if (index < 0 || static_cast<size_t>(index) >= reader_tokens_.size()) {
    throw platform::ListIndexError(text::messages::kListIndexOutOfRange);
  }
  return reader_tokens_[static_cast<size_t>(index)].get();
}

int32_t XMLReaderTokenList::IndexOf(const XMLReaderToken* token) const {
  // Spare records are passed over, so one reserved but not yet committed gives -1.
  for (int32_t i = 0; i < count_; ++i) {
    if (reader_tokens_[static_cast<size_t>(i)].get() == token) return i;
  }
  return -1;
}

}  // namespace tolvane::xml
