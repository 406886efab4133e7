#include "tokenizer/text/text_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/code_pages.h"
#include "platform/utf8.h"
#include "tokenizer/text/xml_messages.h"

namespace TOLVANE_NAMESPACE::text {

std::string internal::ToUtf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// --- TextReaderException and TextParseError -------------------------------------------------

namespace {

std::string FormattedErrorText(int64_t line, int64_t line_pos, int32_t src_text_pos,
                               std::u16string_view src_text) {
  return platform::Format(messages::kReadingAt, line, line_pos, src_text_pos,
                          internal::ToUtf8(src_text));
}

std::string ExceptionMessage(const TextParseError& error, const std::string& reason) {
  return reason + "\r\n\r\n" +
         FormattedErrorText(error.Line(), error.LinePos(), error.SrcTextPos(), error.SrcText());
}

}  // namespace

TextReaderException::TextReaderException(const TextParseError& error, const std::string& reason)
    : platform::Exception(ExceptionMessage(error, reason)),
      reason_(reason),
      file_pos_(error.FilePos()),
      line_pos_(error.LinePos()),
      line_(error.Line()),
      src_text_(error.SrcText()),
      src_text_pos_(error.SrcTextPos()) {}

std::string TextReaderException::GetFormattedErrorText() const {
  return FormattedErrorText(line_, line_pos_, src_text_pos_, src_text_);
}

TextParseError::TextParseError(TextReader& reader, std::string reason)
    : reason_(std::move(reason)),
      line_(reader.Line()),
      line_pos_(reader.LinePosition()),
      file_pos_(reader.FilePosition()) {
  src_text_ = reader.ReadPreviousString(30, true);
  src_text_pos_ = static_cast<int32_t>(src_text_.size());
  src_text_ += reader.ReadString(10, true);
}

void TextParseError::RaiseAndEatException() const {
  try {
    RaiseException();
  } catch (const TextReaderException&) {
    // Raised and swallowed at once: the caller goes on as with silent handling.
  }
}

// --- TextReader: attaching ------------------------------------------------------------------

TextReader::TextReader(int32_t buffer_size) { InitBufferSize(buffer_size); }

TextReader::TextReader(platform::Stream& stream, text::EncodingHandle default_encoding,
                       int32_t buffer_size) {
  InitBufferSize(buffer_size);
  InitStream(stream, std::move(default_encoding));
}

TextReader::~TextReader() { ReleaseDocument(); }

void TextReader::InitBufferSize(int32_t buffer_size) {
  // A block must hold at least one byte, or nothing could ever be read.
  buffer_size_ = std::max<int32_t>(buffer_size, 1);
}

void TextReader::InitStream(platform::Stream& stream, text::EncodingHandle default_encoding) {
  // What cannot seek is read as it comes (AttachStream sees its negative size); a buffered
  // stream over it could not be told its size either.
  if (stream.Size() < 0 || dynamic_cast<platform::CustomMemoryStream*>(&stream) ||
      dynamic_cast<platform::FileStream*>(&stream)) {
    AttachStream(&stream, false, std::move(default_encoding));
    return;
  }
  AttachStream(new BufferedReadStream(&stream, buffer_size_), true, std::move(default_encoding));
}

void TextReader::InitFile(const std::string& file_name, text::EncodingHandle default_encoding) {
  auto file = std::make_unique<platform::FileStream>(file_name, platform::FileMode::kOpenRead);
  AttachStream(file.release(), true, std::move(default_encoding));
}

void TextReader::InitBuffer(const void* buffer, int64_t buffer_length,
                            text::EncodingHandle default_encoding) {
  auto memory = std::make_unique<platform::MemoryStream>();
  if (buffer_length > 0) {
    memory->SetSize(buffer_length);
    std::memcpy(memory->Memory(), buffer, static_cast<size_t>(buffer_length));
  }
  memory->SetPosition(0);
  AttachStream(memory.release(), true, std::move(default_encoding));
}

void TextReader::InitBuffer(const ByteArray& buffer, text::EncodingHandle default_encoding) {
  InitBuffer(buffer.data(), static_cast<int64_t>(buffer.size()), std::move(default_encoding));
}

void TextReader::InitString(std::u16string_view text) {
  InitBuffer(text.data(), static_cast<int64_t>(text.size() * 2), nullptr);
  SetEncoding(text::Encoding::NativeStringEncoding());
}

void TextReader::InitString_UTF8(std::string_view text) {
  InitBuffer(text.data(), static_cast<int64_t>(text.size()), nullptr);
  SetEncoding(text::Encoding::UTF8());
}

void TextReader::AttachStream(platform::Stream* stream, bool owns_stream,
                              text::EncodingHandle default_encoding) {
  eof_ = false;
  ReleaseDocument();
  stream_ = stream;
  owns_stream_ = owns_stream;
  buffered_stream_ = dynamic_cast<BufferedReadStream*>(stream);
  memory_stream_ = dynamic_cast<platform::CustomMemoryStream*>(stream);
  parse_error_.reset();
  begin_ = cur_ = end_ = block_end_ = line_start_ = temp_string_.data();
  file_base_ = 0;
  line_base_ = 0;
  line_ = 1;
  block_previous_char_ = 0;
  read_from_undo_ = false;
  iso2022_designation_.clear();
  capture_ = nullptr;

  text::Encoding* detected;
  try {
    stream_size_ = stream->Size();
    // A stream read as it comes has no position to ask for: the document starts at 0.
    sequential_ = stream_size_ < 0;
    stream_position_ = sequential_ ? 0 : stream->Position();
    stream_start_position_ = stream_position_;
    if (sequential_) stream_size_ = -1;
    BlockFlushTempBuffer();
    try {
      detected = DetectStreamEncoding(default_encoding.get());
    } catch (...) {
      UnblockFlushTempBuffer();
      throw;
    }
    UnblockFlushTempBuffer();
  } catch (...) {
    // A stream that fails already here is dropped (and freed when it was handed over),
    // so the reader is left without a document rather than with a broken one.
    ReleaseDocument();
    eof_ = true;
    throw;
  }
  bom_found_ = stream_position_ > stream_start_position_;

  // The object held from a previous document goes (freed when it was ours), unless it is the
  // very one detected again; a default encoding that a byte-order mark overrode goes with
  // its handle.
  if (detected == default_encoding.get()) {
    if (detected != encoding_.get() || default_encoding.Owns()) {
      encoding_ = std::move(default_encoding);
    }
  } else if (detected != encoding_.get()) {
    encoding_ = detected;
  }
}

text::Encoding* TextReader::DetectStreamEncoding(text::Encoding* default_encoding) {
  text::Encoding* fallback = default_encoding ? default_encoding : text::Encoding::Default();
  if (sequential_) {
    // The BOM is looked for at the start of what the first block reads; the bytes stay
    // held for the block.
    HoldBytes(4);
    const int64_t held = HeldBeyondPosition();
    if (held < 2) return fallback;
    text::Encoding* detected;
    stream_position_ += text::Encoding::DetectBufferEncoding(
        std::string_view(held_.data(), static_cast<size_t>(std::min<int64_t>(held, 4))),
        detected, fallback);
    return detected;
  }
  const int64_t n = stream_size_ - stream_->Position();
  if (n < 2) return fallback;
  char head[4];
  const int64_t count = std::min<int64_t>(n, 4);
  stream_->ReadBuffer(head, count);
  text::Encoding* detected;
  const int32_t bom_length = text::Encoding::DetectBufferEncoding(
      std::string_view(head, static_cast<size_t>(count)), detected, fallback);
  stream_position_ += bom_length;
  stream_->SetPosition(stream_position_);
  return detected;
}

void TextReader::ReleaseDocument() {
  if (owns_stream_) delete stream_;
  stream_ = nullptr;
  buffered_stream_ = nullptr;
  memory_stream_ = nullptr;
  owns_stream_ = false;
  sequential_ = false;
  source_ended_ = false;
  held_start_ = 0;
  hold_count_ = 0;
  // A long prolog may have been held whole; its memory goes with the document.
  if (held_.capacity() > 4 * static_cast<size_t>(buffer_size_)) {
    std::string().swap(held_);
  } else {
    held_.clear();
  }
}

// --- TextReader: blocks ---------------------------------------------------------------------

namespace {

// How many bytes complete a UTF-8 sequence that the block end cut, looking back at most
// five bytes. A byte is looked at whenever the block holds it, also when it is the first
// byte of the block: a block shorter than the sequence it starts (block sizes of 1 to 5
// bytes) is completed too, instead of decoding the lead byte alone as an invalid sequence.
int MissingUtf8Bytes(const uint8_t* block, size_t length) {
  auto lead = [&](size_t k, int bytes) {
    if (length < k) return false;
    const uint8_t b = block[length - k];
    switch (bytes) {
      case 2: return (b & 0xE0) == 0xC0;
      case 3: return (b & 0xF0) == 0xE0;
      case 4: return (b & 0xF8) == 0xF0;
      case 5: return (b & 0xFC) == 0xF8;
      default: return (b & 0xFE) == 0xFC;
    }
  };
  if (block[length - 1] < 0x80) return 0;
  if (lead(1, 2) || lead(2, 3) || lead(3, 4) || lead(4, 5) || lead(5, 6)) return 1;
  if (lead(1, 3) || lead(2, 4) || lead(3, 5) || lead(4, 6)) return 2;
  if (lead(1, 4) || lead(2, 5) || lead(3, 6)) return 3;
  if (lead(1, 5) || lead(2, 6)) return 4;
  if (lead(1, 6)) return 5;
  return 0;
}

// Bytes missing from the last character of a double-byte code page block. Trail bytes of
// these code pages can look like lead bytes, so the block is walked from its start, which
// always stands on a character boundary (the previous block was completed the same way).
int MissingShiftJisBytes(const uint8_t* block, size_t length) {
  size_t i = 0;
  while (i < length) {
    const uint8_t b = block[i];
    i += (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC) ? 2 : 1;
  }
  return static_cast<int>(i - length);
}

int MissingEucJpBytes(const uint8_t* block, size_t length) {
  size_t i = 0;
  while (i < length) {
    const uint8_t b = block[i];
    i += b == 0x8F ? 3 : (b == 0x8E || (b >= 0xA1 && b <= 0xFE)) ? 2 : 1;
  }
  return static_cast<int>(i - length);
}

// ISO-2022-JP switches between character sets with escape sequences: ESC ( x selects a
// single-byte set, ESC $ @, ESC $ B and ESC $ ( x a double-byte one. Walks a block that
// starts under designation (the escape sequence in force, empty for the initial ASCII)
// and returns the bytes missing from an escape sequence or a double-byte character that
// the block end cut; designation becomes the one in force at the end of the block. An
// escape cut right after ESC or ESC $ asks for what it certainly lacks, so completing it
// may take a second look. out_text_bytes counts the bytes that are not designations.
int WalkIso2022Jp(const uint8_t* block, size_t length, std::string& designation,
                  size_t* out_text_bytes = nullptr) {
  size_t text_bytes = 0;
  bool double_byte = designation.size() > 1 && designation[1] == '$';
  size_t i = 0;
  while (i < length) {
    const uint8_t b = block[i];
    if (b == 0x1B) {
      size_t escape = 3;
      if (i + 1 >= length) return static_cast<int>(i + 3 - length);
      if (block[i + 1] == '$') {
        if (i + 2 >= length) return static_cast<int>(i + 3 - length);
        if (block[i + 2] == '(') escape = 4;
      } else if (block[i + 1] != '(') {
        escape = 1;  // not a designation: the converter deals with the byte itself
      }
      if (i + escape > length) return static_cast<int>(i + escape - length);
      if (escape > 1) {
        designation.assign(reinterpret_cast<const char*>(block + i), escape);
        double_byte = block[i + 1] == '$';
      } else {
        ++text_bytes;
      }
      i += escape;
    } else {
      const size_t step = double_byte && b >= 0x21 && b <= 0x7E ? 2 : 1;
      text_bytes += step;
      i += step;
    }
  }
  if (out_text_bytes) *out_text_bytes = text_bytes;
  return static_cast<int>(i - length);
}

}  // namespace

void TextReader::ResetBlock() {
  CaptureBlockRest();
  file_base_ += cur_ - begin_;
  line_base_ += cur_ - line_start_;
  block_previous_char_ = PreviousChar();
  begin_ = cur_ = end_ = block_end_ = line_start_ = temp_string_.data();
  invalid_.clear();
  next_invalid_ = 0;
}

int TextReader::MissingBytesAtBlockEnd(const uint8_t* block, int64_t n, int64_t rest) const {
  // A block is completed only with data that follows: a last character cut short by the
  // end of the data is the decoder's to judge. The encoding in force may be only the guess
  // made before the declaration is read, so a lead byte that ends a document in a
  // single-byte encoding ("caf\xE9" in ISO-8859-1) is no reason to fail the read.
  if (rest <= 0) return 0;
  if (encoding_->IsUtf8()) {
    return static_cast<int>(std::min<int64_t>(MissingUtf8Bytes(block, size_t(n)), rest));
  }
  int missing;
  switch (encoding_->CodePage()) {
    case 1200:
    case 1201:
      // A UTF-16 code unit split by an odd block size gets its second byte, so that every
      // block starts on a code unit.
      missing = static_cast<int>(n & 1);
      break;
    case 932:
      missing = MissingShiftJisBytes(block, static_cast<size_t>(n));
      break;
    case 51932:
      missing = MissingEucJpBytes(block, static_cast<size_t>(n));
      break;
    case 50220: {
      std::string designation = iso2022_designation_;
      missing = WalkIso2022Jp(block, static_cast<size_t>(n), designation);
      break;
    }
    default:
      return 0;
  }
  return static_cast<int>(std::min<int64_t>(missing, rest));
}

void TextReader::HoldBytes(int64_t want) {
  while (!source_ended_ && HeldBeyondPosition() < want) {
    // At least a block at a time, so that a pipe is not read in dribbles.
    const int64_t ask = std::max<int64_t>(want - HeldBeyondPosition(), buffer_size_);
    const size_t old_size = held_.size();
    held_.resize(old_size + static_cast<size_t>(ask));
    int64_t got = 0;
    try {
      got = stream_->Read(held_.data() + old_size, ask);
    } catch (...) {
      held_.resize(old_size);
      throw;
    }
    held_.resize(old_size + static_cast<size_t>(std::max<int64_t>(got, 0)));
    if (got <= 0) source_ended_ = true;
  }
}

bool TextReader::TakeSequentialBlock(int passes, const uint8_t*& out_bytes,
                                     int64_t& out_length) {
  // The bytes decoded already go unless a flush block keeps them for a restart.
  if (hold_count_ == 0 && stream_position_ > held_start_) {
    held_.erase(0, static_cast<size_t>(stream_position_ - held_start_));
    held_start_ = stream_position_;
  }
  HoldBytes(buffer_size_);
  int64_t n = std::min<int64_t>(buffer_size_, HeldBeyondPosition());
  if (n <= 0) return false;
  const auto* block = reinterpret_cast<const uint8_t*>(held_.data()) +
                      (stream_position_ - held_start_);
  // No completion asks for more than 5 bytes in one look; 8 read ahead tell whether as many
  // follow, as the known size tells it for a seekable stream.
  constexpr int64_t kLookAhead = 8;
  for (int pass = 0; pass < passes; ++pass) {
    HoldBytes(n + kLookAhead);
    block = reinterpret_cast<const uint8_t*>(held_.data()) + (stream_position_ - held_start_);
    const int missing = MissingBytesAtBlockEnd(block, n, HeldBeyondPosition() - n);
    if (missing <= 0) break;
    n += missing;
  }
  out_bytes = block;
  out_length = n;
  return true;
}

bool TextReader::LoadNextBlock() {
  if (!stream_) return false;
  // Only an ISO-2022-JP escape sequence may need a second look to be complete.
  const bool stateful = encoding_->CodePage() == 50220;
  const int passes = stateful ? 3 : 1;
  int64_t n;
  const uint8_t* bytes;
  if (sequential_) {
    if (!TakeSequentialBlock(passes, bytes, n)) return false;
  } else if ((n = std::min<int64_t>(buffer_size_, stream_size_ - stream_position_)) <= 0) {
    return false;
  } else if (memory_stream_) {
    // Memory is decoded where it lies; the checks are those of reading it exactly.
    const int64_t position = memory_stream_->Position();
    if (memory_stream_->Size() - position < n) throw platform::ReadError("Stream read error");
    bytes = reinterpret_cast<const uint8_t*>(memory_stream_->Memory()) + position;
    for (int pass = 0; pass < passes; ++pass) {
      const int missing = MissingBytesAtBlockEnd(bytes, n, stream_size_ - stream_position_ - n);
      if (missing <= 0) break;
      if (memory_stream_->Size() - position - n < missing) {
        memory_stream_->Seek(n, platform::SeekOrigin::kCurrent);
        throw platform::ReadError("Stream read error");
      }
      n += missing;
    }
    memory_stream_->Seek(n, platform::SeekOrigin::kCurrent);
  } else {
    byte_buffer_.resize(static_cast<size_t>(n) + 8);
    stream_->ReadBuffer(byte_buffer_.data(), n);
    for (int pass = 0; pass < passes; ++pass) {
      const int missing =
          MissingBytesAtBlockEnd(reinterpret_cast<const uint8_t*>(byte_buffer_.data()), n,
                                 stream_size_ - stream_position_ - n);
      if (missing <= 0) break;
      stream_->ReadBuffer(byte_buffer_.data() + n, missing);
      n += missing;
    }
    bytes = reinterpret_cast<const uint8_t*>(byte_buffer_.data());
  }
  stream_position_ += n;

  ResetBlock();
  const std::string_view block(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
  // A block that the encoding rejects (invalid UTF-8) is still delivered, byte by byte; an
  // ISO-2022-JP block of escape sequences alone rightly gives no text.
  bool fall_back = true;
  if (stateful) {
    // The converter starts every block in the initial state, so a block that begins under
    // another character set is decoded behind the escape sequence that selected it.
    std::string designation = iso2022_designation_;
    size_t text_bytes = 0;
    WalkIso2022Jp(bytes, static_cast<size_t>(n), designation, &text_bytes);
    fall_back = text_bytes > 0;
    if (iso2022_designation_.empty()) {
      encoding_->Decode(block, temp_string_);
    } else {
      prefixed_block_.assign(iso2022_designation_).append(block);
      encoding_->Decode(prefixed_block_, temp_string_);
    }
    iso2022_designation_ = std::move(designation);
  } else if (const auto* utf8 = dynamic_cast<const Utf8Encoding*>(encoding_.get())) {
    DecodeUtf8Block(block);
    stop_at_invalid_ = utf8->Strict() && invalid_bytes_error_ != nullptr;
  } else {
    encoding_->Decode(block, temp_string_);
  }
  if (temp_string_.empty() && fall_back) text::Encoding::ASCII()->Decode(block, temp_string_);
  begin_ = cur_ = line_start_ = temp_string_.data();
  block_end_ = begin_ + temp_string_.size();
  end_ = NextStop();
  capture_from_ = begin_;
  return true;
}

void TextReader::DecodeUtf8Block(std::string_view block) {
  // Only the ill-formed sequences become U+FFFD, one per maximal subpart; where they stand
  // is kept, so that strict reading can report each one when it gets there.
  temp_string_.resize(block.size());
  size_t read = 0;
  size_t written = 0;
  for (;;) {
    const platform::Utf8DecodeResult r =
        platform::DecodeUtf8(block.data() + read, block.size() - read,
                             temp_string_.data() + written, platform::Utf8Errors::kStop);
    read += r.read;
    written += r.written;
    if (r.invalid == 0) break;
    InvalidBytes bad;
    bad.unit = static_cast<uint32_t>(written);
    bad.length = static_cast<uint8_t>(r.invalid);
    std::memcpy(bad.bytes, block.data() + read, r.invalid);
    invalid_.push_back(bad);
    temp_string_[written++] = 0xFFFD;
    read += r.invalid;
  }
  temp_string_.resize(written);
}

void TextReader::SetInvalidBytesError(ParseErrorMaker make_error) {
  invalid_bytes_error_ = make_error;
  if (make_error == nullptr) stop_at_invalid_ = false;
  if (!read_from_undo_) end_ = NextStop();
}

void TextReader::ReportInvalidBytes(const InvalidBytes& bad) {
  // The first error of a document stands: the tokenizer may read on a little before it
  // looks, over further invalid bytes.
  if (invalid_bytes_error_ == nullptr || parse_error_ != nullptr) return;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t i = 0; i < bad.length; ++i) {
    if (i) hex += ' ';
    hex += kHex[bad.bytes[i] >> 4];
    hex += kHex[bad.bytes[i] & 0xF];
  }
  // The error is made in the middle of a read: the source stub it takes after the position
  // is only looked at (up to the block end or the next invalid sequence), and the reader is
  // put back where it was, so that the caller reads on, or gives a code unit back, as if
  // nothing had happened.
  const char16_t* const cur = cur_;
  const char16_t* const end = end_;
  const char16_t* const line_start = line_start_;
  const int64_t line = line_;
  const int64_t line_base = line_base_;
  const bool read_from_undo = read_from_undo_;
  std::shared_ptr<TextParseError> error;
  {
    struct Guard {
      bool& flag;
      ~Guard() { flag = false; }
    } guard{peek_only_};
    peek_only_ = true;
    error = invalid_bytes_error_(
        *this, platform::Format(messages::kInvalidByteSequence, hex,
                                platform::Utf16ToUtf8(Encoding::EncodingAlias(encoding_.get()))));
  }
  cur_ = cur;
  end_ = end;
  line_start_ = line_start;
  line_ = line;
  line_base_ = line_base;
  read_from_undo_ = read_from_undo;
  HandleParseError(std::move(error));
}

bool TextReader::ReadNextCharSlow(char16_t& out_char) {
  if (peek_only_) {
    out_char = 0;
    return false;
  }
  if (read_from_undo_) {
    read_from_undo_ = false;
    end_ = NextStop();
    out_char = PreviousChar();
    return true;
  }
  if (cur_ != block_end_) {
    // Stopped in front of an invalid byte sequence that strict reading reports: it is
    // delivered as U+FFFD and the error is made at its position.
    const InvalidBytes bad = invalid_[next_invalid_++];
    ++cur_;
    end_ = NextStop();
    out_char = 0xFFFD;
    ReportInvalidBytes(bad);
    return true;
  }
  while (cur_ == block_end_) {
    if (!LoadNextBlock()) {
      eof_ = true;
      out_char = 0;
      ReleaseDocument();
      return false;
    }
  }
  return ReadNextChar(out_char);
}

void TextReader::UndoRead() {
  if (read_from_undo_) throw TextReaderError(messages::kUndoTwice);
  read_from_undo_ = true;
  end_ = cur_;
}

// --- TextReader: strings and encoding -------------------------------------------------------

std::u16string TextReader::ReadString(int32_t max_chars, bool break_at_new_line) {
  std::u16string result;
  if (max_chars <= 0) return result;
  result.reserve(static_cast<size_t>(std::min(max_chars, 8192)));
  char16_t c;
  while (static_cast<int32_t>(result.size()) < max_chars && ReadNextChar(c)) {
    if (break_at_new_line && (c == 10 || c == 13)) {
      UndoRead();
      break;
    }
    // The string doubles its reserve by itself once the first reserve is full.
    result.push_back(c);
  }
  return result;
}

std::u16string TextReader::ReadPreviousString(int32_t max_chars, bool break_at_new_line) const {
  const int32_t p = TempStringPosition();
  const int32_t n = std::min(p, max_chars);
  if (n <= 0) return std::u16string();
  std::u16string_view result(begin_ + (p - n), static_cast<size_t>(n));
  if (break_at_new_line) {
    const size_t k = result.find_last_of(u"\r\n");
    if (k != std::u16string_view::npos) {
      if (k + 1 == result.size()) return std::u16string();
      result.remove_prefix(k + 1);
    }
  }
  return std::u16string(result);
}

void TextReader::SetEncoding(text::EncodingHandle encoding) {
  // No encoding at all cannot decode anything; it means the system default.
  if (!encoding) encoding = text::Encoding::Default();
  if (encoding.get() == encoding_.get()) {
    // The same object handed over to keep: the reader takes it on.
    if (encoding.Owns() && !encoding_.Owns()) encoding_ = std::move(encoding);
    return;
  }
  // Refused before anything changes, so that the reader reads on as it was.
  if (sequential_ && held_start_ != stream_start_position_) {
    throw TextReaderError(messages::kStreamCannotGoBack);
  }
  encoding_ = std::move(encoding);
  if (stream_ && !sequential_) stream_->SetPosition(stream_start_position_);
  stream_position_ = stream_start_position_;
  iso2022_designation_.clear();
  ResetBlock();
}

// --- TextReader: errors ---------------------------------------------------------------------

void TextReader::HandleParseError(std::shared_ptr<TextParseError> error) {
  parse_error_ = std::move(error);
  switch (error_handling_) {
    case TextReaderErrorHandling::kSilent:
      break;
    case TextReaderErrorHandling::kRaiseAndEat:
      parse_error_->RaiseAndEatException();
      break;
    case TextReaderErrorHandling::kRaise:
      parse_error_->RaiseException();
  }
}

// --- TextBuffer -----------------------------------------------------------------------------

TextBuffer::TextBuffer(int32_t buffer_length)
    : buffer_(static_cast<size_t>(std::max<int32_t>(buffer_length, 1)), u'\0'),
      alloc_length_(std::max<int32_t>(buffer_length, 1)),
      remaining_(alloc_length_),
      def_buffer_length_(alloc_length_) {}

void TextBuffer::TakeInto(std::u16string& out) {
  buffer_.resize(static_cast<size_t>(used_length_));
  out.swap(buffer_);
  // The buffer goes back to its first length, out's old storage freed with it.
  buffer_ = std::u16string(static_cast<size_t>(def_buffer_length_), u'\0');
  alloc_length_ = def_buffer_length_;
  used_length_ = 0;
  remaining_ = alloc_length_;
}

void TextBuffer::Grow(int32_t min_chars) {
  int64_t increment = 0;
  while (remaining_ + increment < min_chars) increment = increment * 2 + alloc_length_;
  if (alloc_length_ + increment > std::numeric_limits<int32_t>::max()) {
    throw TextBufferError(messages::kTextBufferFull);
  }
  remaining_ += static_cast<int32_t>(increment);
  alloc_length_ += static_cast<int32_t>(increment);
  buffer_.resize(static_cast<size_t>(alloc_length_));
}

void TextBuffer::WriteString(std::u16string_view text, int32_t& out_position,
                             int32_t& out_length) {
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw TextBufferError(messages::kTextBufferFull);
  }
  const int32_t length = static_cast<int32_t>(text.size());
  out_length = length;
  out_position = used_length_;
  if (length <= 0) return;
  if (remaining_ < length) Grow(length);
  std::memcpy(buffer_.data() + used_length_, text.data(), text.size() * sizeof(char16_t));
  used_length_ += length;
  remaining_ -= length;
}

void TextBuffer::RemoveLastString(int32_t length) {
  if (length <= 0) return;
  used_length_ -= length;
  remaining_ += length;
  if (used_length_ < 0) {
    used_length_ = 0;
    remaining_ = alloc_length_;
  }
}

void TextBuffer::Clear(bool full_clear) {
  if (full_clear && alloc_length_ > def_buffer_length_) {
    buffer_.resize(static_cast<size_t>(def_buffer_length_));
    buffer_.shrink_to_fit();
    alloc_length_ = def_buffer_length_;
  }
  used_length_ = 0;
  remaining_ = alloc_length_;
}

void TextBuffer::Assign(const TextBuffer& source) {
  if (&source == this) return;
  if (alloc_length_ < source.alloc_length_) {
    alloc_length_ = source.alloc_length_;
    buffer_.resize(static_cast<size_t>(alloc_length_));
  }
  used_length_ = source.used_length_;
  remaining_ = source.remaining_;
  std::memcpy(buffer_.data(), source.buffer_.data(),
              static_cast<size_t>(used_length_) * sizeof(char16_t));
}

}  // namespace tolvane::text
