// The tokenizer on any bytes with settings from the input (strict or lenient, break
// reading, entity expansion, line breaks, error handling, a forced encoding):
// - it ends, with tokens or a parse error; raising modes raise only the reader's own
//   exceptions, the other modes never raise;
// - reading memory directly and through the buffered stream (a source that hands out a few
//   bytes per read) gives the same tokens;
// - moving the text reader's 16384-byte block seams through the document (a comment in
//   front pads it) gives the same tokens after the comment.
#include <cstdint>
#include <string>

#include "chunk_stream.h"
#include "fuzz_support.h"
#include "platform/stream.h"
#include "tokenizer/reader/xml_reader.h"
#include "tokenizer/text/buffered_streams.h"
#include "tokenizer/text/encodings.h"
#include "tokenizer/text/text_reader.h"

namespace {

using tolvane::fuzz::Check;
using tolvane::text::Encoding;
using tolvane::text::TextReaderErrorHandling;
using tolvane::xml::XMLReader;
using tolvane::xml::XMLReaderToken;
using tolvane::xml::XMLReaderTokenType;

constexpr int64_t kBlockSize = 16384;

struct Settings {
  bool strict;
  bool break_after_root;
  bool expand_entities;
  bool recognize_declaration;
  tolvane::text::XMLLineBreak line_break;
  TextReaderErrorHandling error_handling;
  int forced;  // 0 none, 1 UTF-8, 2 UTF-16 LE, 3 windows-1252
};

struct Result {
  std::u16string tokens;
  bool declaration = false;
  bool error = false;
  std::string reason;
  bool raised = false;
};

void Append(std::u16string& out, const XMLReaderToken& token) {
  out += static_cast<char16_t>(u'A' + static_cast<int>(token.token_type));
  out += std::u16string(1, static_cast<char16_t>(token.token_name.size() & 0xFFFF));
  out += token.token_name;
  // The internal subset in a DOCTYPE value is taken from the text reader's look-back, which
  // ends at the start of the current block: where the seams lie decides how much of it the
  // value holds (documented behaviour). The entities it declares are compared through the
  // references that use them.
  if (token.token_type == XMLReaderTokenType::kDocType) return;
  out += std::u16string(1, static_cast<char16_t>(token.token_value.size() & 0xFFFF));
  out += token.token_value;
}

// chunk 0 reads memory in place; a chunked stream is read through the buffered stream, or
// in sequence when it is made to look like a pipe.
Result Tokenize(std::string_view bytes, const Settings& s, int64_t chunk,
                bool sequential = false) {
  Result result;
  XMLReader reader;
  auto& settings = reader.ReaderSettings();
  settings.SetStrictXML(s.strict);
  settings.SetBreakReading(s.break_after_root
                               ? tolvane::text::XMLBreakReading::kAfterDocumentElement
                               : tolvane::text::XMLBreakReading::kNone);
  settings.SetExpandEntities(s.expand_entities);
  settings.SetRecognizeXMLDeclaration(s.recognize_declaration);
  settings.SetLineBreak(s.line_break);
  settings.SetErrorHandling(s.error_handling);
  // A forced code-page object stays ours: the reader only borrows a plain pointer.
  tolvane::text::EncodingHandle owned;
  tolvane::text::Encoding* forced = nullptr;
  if (s.forced == 1) forced = tolvane::text::Encoding::UTF8();
  if (s.forced == 2) forced = tolvane::text::Encoding::Unicode();
  if (s.forced == 3) {
    owned = tolvane::text::Encoding::EncodingFromCodePage(1252);
    forced = owned.get();
  }
  tolvane::text::VirtualMemoryStream memory;
  memory.SetPointer(bytes.data(), static_cast<int64_t>(bytes.size()));
  tolvane::fuzz::ChunkStream chunked(bytes, chunk, sequential);
  try {
    if (chunk == 0) {
      reader.InitStream(memory, forced);
    } else {
      reader.InitStream(chunked, forced);
    }
    XMLReaderToken* token = nullptr;
    while (reader.ReadNextToken(token)) {
      Append(result.tokens, *token);
      result.declaration |= token->token_type == XMLReaderTokenType::kOpenXMLDeclaration;
    }
  } catch (const tolvane::text::TextReaderException& e) {
    Check(s.error_handling == TextReaderErrorHandling::kRaise,
          "only the raising mode lets a parse error out", e.what());
    result.raised = true;
  } catch (const tolvane::platform::ReadError&) {
    // A UTF-8 sequence cut short at the very end of the data reads as a stream read error.
    result.raised = true;
    result.reason = "read error";
  }
  if (reader.ParseError()) {
    result.error = true;
    result.reason = reader.ParseError()->Reason();
  }
  return result;
}

bool StartsLikeDeclaration(std::string_view bytes) {
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                            (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    return true;
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return true;
  return bytes.substr(0, 2) == "<?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvane::fuzz::FuzzInput input(data, size);
  const uint8_t flags = input.TakeByte();
  const uint8_t more = input.TakeByte();
  Settings s;
  s.strict = flags & 1;
  s.break_after_root = flags & 2;
  s.expand_entities = !(flags & 4);
  s.recognize_declaration = !(flags & 8);
  s.line_break = static_cast<tolvane::text::XMLLineBreak>((flags >> 4) & 3);
  s.error_handling = static_cast<TextReaderErrorHandling>(((flags >> 6) & 3) % 3);
  s.forced = more & 3;
  const int64_t chunk = 1 + ((more >> 2) & 31);
  const int64_t seam = input.TakeIndex(256);
  const std::string_view bytes = input.Rest();

  const Result direct = Tokenize(bytes, s, 0);
  const Result buffered = Tokenize(bytes, s, chunk);
  Check(direct.tokens == buffered.tokens && direct.reason == buffered.reason,
        "the buffered stream gives the tokens of reading memory",
        tolvane::fuzz::FirstDifference(direct.tokens, buffered.tokens) + " " + direct.reason +
            " / " + buffered.reason);
  const Result piped = Tokenize(bytes, s, chunk, true);
  Check(direct.tokens == piped.tokens && direct.reason == piped.reason &&
            direct.error == piped.error && direct.raised == piped.raised,
        "a stream that cannot seek gives the tokens and the error of reading memory",
        tolvane::fuzz::FirstDifference(direct.tokens, piped.tokens) + " " + direct.reason +
            " / " + piped.reason);

  // The same document behind a comment that puts a block seam seam code units into it.
  // Only where that cannot change the document is the result compared: not with a
  // byte-order mark or a declaration (the comment would come first, and a declared
  // encoding decodes the comment too), not with forced UTF-16 (bytes are not code units),
  // and only for valid UTF-8 or a single-byte code page (a block with an invalid sequence
  // is delivered as US-ASCII as a whole, so where the seams lie decides what changes).
  std::string padded = "<!--";
  padded.append(static_cast<size_t>(kBlockSize - seam - 7), '.');
  padded += "-->";
  padded.append(bytes);
  const Result moved = Tokenize(padded, s, 0);
  if (StartsLikeDeclaration(bytes) || s.forced == 2 || direct.reason == "read error" ||
      direct.declaration || (s.forced != 3 && Encoding::UTF8()->GetString(bytes).empty() &&
                             !bytes.empty())) {
    return 0;
  }
  // The comment is the first token; what follows must be the document's own tokens.
  std::u16string expected;
  XMLReaderToken comment;
  comment.token_type = XMLReaderTokenType::kComment;
  comment.token_value.assign(static_cast<size_t>(kBlockSize - seam - 7), u'.');
  Append(expected, comment);
  expected += direct.tokens;
  Check(moved.tokens == expected && moved.error == direct.error &&
            moved.reason == direct.reason && moved.raised == direct.raised,
        "moving the block seams changes no token and no error",
        tolvane::fuzz::FirstDifference(expected, moved.tokens) + " " + direct.reason + " / " +
            moved.reason);
  return 0;
}
