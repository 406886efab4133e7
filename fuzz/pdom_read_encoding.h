// The encoding the tokenizer read a pooled DOM document in, for the fuzz targets that
// compare a save with the tree it came from.
#ifndef TOLVANE_FUZZ_PDOM_READ_ENCODING_H_
#define TOLVANE_FUZZ_PDOM_READ_ENCODING_H_

#include <cstdint>
#include <string>

#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/text/encodings.h"

namespace tolvane::fuzz {

// The code page of the declared encoding as the reader resolved it: through the alias
// table, else through the platform's converter, which may know a name ("UTF7", "TIS-620")
// without a number; that gives 0, where the document's CodePage says UTF-8 (65001). A name
// neither knows leaves the reading in UTF-8.
inline uint32_t ReadCodePage(const tolvane::pdom::XMLDocument& doc) {
  const std::u16string declared = doc.Encoding();
  if (declared.empty() || tolvane::text::Encoding::CodePageFromAlias(declared) != 0) {
    return doc.CodePage();
  }
  tolvane::text::EncodingHandle encoding;
  if (!tolvane::text::Encoding::EncodingFromConverterName(declared, encoding)) return 65001;
  return encoding->CodePage();
}

}  // namespace tolvane::fuzz

#endif  // TOLVANE_FUZZ_PDOM_READ_ENCODING_H_
