// The character source of the tokenizer family: TextReader turns a byte stream into UTF-16
// code units block by block, counts lines, columns and characters, gives back one code
// unit on request and shows the text around its position for error messages. Beside it
// live the growable TextBuffer into which token text is collected and the parse-error
// record with its exceptions.
//
// Hot path: ReadNextChar is inline and reads from the decoded block; the column and the
// character count are derived from the read pointer, so a delivered code unit costs one
// pointer step and one compare unless it is CR or LF. Tokenizers may take whole runs with
// RemainingBlock() and Consume(n).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/build_variant.h"
#include "platform/exception.h"
#include "platform/format.h"
#include "platform/stream.h"
#include "tokenizer/text/buffered_streams.h"
#include "tokenizer/text/encodings.h"

namespace TOLVANE_NAMESPACE::text {

class TextReader;
class TextParseError;

enum class TextReaderErrorHandling { kSilent, kRaiseAndEat, kRaise };

// Misuse of the reader (an undo twice in a row).
TOLVANE_EXCEPTION(TextReaderError, platform::Exception);

// A parse error turned into an exception. Its message is the reason, CR LF, CR LF and the
// formatted error text. Kinds of error derive from it and give their own error code:
//   TOLVANE_TEXT_READER_EXCEPTION(XMLReaderInvalidCharacter, TextReaderException, 5);
class TextReaderException : public platform::Exception {
 public:
  TextReaderException(const TextParseError& error, const std::string& reason);

  static int32_t GetErrorCode() { return 0; }
  virtual int32_t ErrorCode() const { return GetErrorCode(); }
  const char* ClassName() const noexcept override { return "TextReaderException"; }

  const std::string& Reason() const { return reason_; }
  int64_t FilePos() const { return file_pos_; }
  int64_t LinePos() const { return line_pos_; }
  int64_t Line() const { return line_; }
  const std::u16string& SrcText() const { return src_text_; }
  int32_t SrcTextPos() const { return src_text_pos_; }
  // "Reading at:\r\nLine: %d\r\nChar: %d\r\nPosition in source stub: %d\r\nSource stub:\r\n%s"
  std::string GetFormattedErrorText() const;

 private:
  std::string reason_;
  int64_t file_pos_;
  int64_t line_pos_;
  int64_t line_;
  std::u16string src_text_;
  int32_t src_text_pos_;
};

#define TOLVANE_TEXT_READER_EXCEPTION(Name, Base, code)                     \
  class Name : public Base {                                               \
   public:                                                                 \
    using Base::Base;                                                      \
    static int32_t GetErrorCode() { return code; }                         \
    int32_t ErrorCode() const override { return GetErrorCode(); }          \
    const char* ClassName() const noexcept override { return #Name; }      \
  }

// The record of one parse error: reason (UTF-8), line and column of the reader when it was
// made, and a source stub (the text just before the position, then up to 10 code units
// after it, read from the reader). Shared between the reader and whoever keeps it.
// A kind of error names the exception it raises by deriving from TextParseErrorOf<E>.
class TextParseError {
 public:
  // Records the reader's position and reads the source stub from it (this consumes up to
  // 10 further code units of the input, stopping before a line break).
  TextParseError(TextReader& reader, std::string reason);
  virtual ~TextParseError() = default;

  // Throws the exception of this kind of error, made with this error and Reason().
  [[noreturn]] virtual void RaiseException() const = 0;
  // RaiseException, catching the exception at once when it is a TextReaderException.
  void RaiseAndEatException() const;
  virtual int32_t ErrorCode() const = 0;

  const std::string& URL() const { return url_; }
  const std::string& Reason() const { return reason_; }
  const std::u16string& SrcText() const { return src_text_; }
  int32_t SrcTextPos() const { return src_text_pos_; }
  int64_t Line() const { return line_; }
  int64_t LinePos() const { return line_pos_; }
  int64_t FilePos() const { return file_pos_; }

 private:
  std::string url_;
  std::string reason_;
  std::u16string src_text_;
  int32_t src_text_pos_ = 0;
  int64_t line_ = 0;
  int64_t line_pos_ = 0;
  int64_t file_pos_ = 0;
};

template <class ExceptionClass>
class TextParseErrorOf : public TextParseError {
 public:
  using TextParseError::TextParseError;
  [[noreturn]] void RaiseException() const override { throw ExceptionClass(*this, Reason()); }
  int32_t ErrorCode() const override { return ExceptionClass::GetErrorCode(); }
};

namespace internal {
// Format arguments of parse errors: UTF-16 text is turned into UTF-8, everything else
// passes unchanged to platform::Format.
std::string ToUtf8(std::u16string_view text);
// Document text in a message is shortened and its control characters escaped
// (platform::MessageText).
inline std::string FormatText(std::u16string_view text) {
  return platform::MessageText(ToUtf8(text));
}
inline std::string FormatText(const std::u16string& text) {
  return platform::MessageText(ToUtf8(text));
}
inline std::string FormatText(const char16_t* text) { return platform::MessageText(ToUtf8(text)); }
inline std::string FormatText(char16_t c) {
  return platform::MessageText(ToUtf8(std::u16string_view(&c, 1)));
}
inline std::string FormatText(const std::string& text) { return platform::MessageText(text); }
inline std::string FormatText(const char* text) { return platform::MessageText(text ? text : ""); }
template <typename T>
const T& FormatText(const T& value) {
  return value;
}
}  // namespace internal

class TextReader {
 public:
  explicit TextReader(int32_t buffer_size);
  TextReader(platform::Stream& stream, text::EncodingHandle default_encoding,
             int32_t buffer_size);
  virtual ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Memory streams (VirtualMemoryStream included) and file streams are read directly and
  // not owned; any other stream is read through an owned BufferedReadStream. A stream that
  // cannot seek (its Size is negative: a pipe, a FIFO, standard input) is read as it comes,
  // block by block until its Read gives 0; see "Sequential reading" below. A null
  // default encoding means the system default code page. The reader keeps the default
  // encoding when no byte-order mark overrides it, owning it when the handle did.
  void InitStream(platform::Stream& stream, text::EncodingHandle default_encoding = nullptr);
  // Opens the file for reading (others may read and write it) and owns the stream.
  void InitFile(const std::string& file_name, text::EncodingHandle default_encoding = nullptr);
  // Copy the bytes into an owned memory stream.
  void InitBuffer(const void* buffer, int64_t buffer_length,
                  text::EncodingHandle default_encoding = nullptr);
  void InitBuffer(const ByteArray& buffer, text::EncodingHandle default_encoding = nullptr);
  // Copies the code units and reads them as UTF-16 LE (a leading U+FEFF is a BOM).
  void InitString(std::u16string_view text);
  // Copies the bytes and reads them as UTF-8 (a leading EF BB BF is a BOM).
  void InitString_UTF8(std::string_view text);

  // The next code unit; false with code unit 0 at the end of the data (the stream is then
  // released).
  bool ReadNextChar(char16_t& out_char) {
    if (cur_ == end_) return ReadNextCharSlow(out_char);
    char16_t c = *cur_++;
    if (c <= 13 && (c == 10 || c == 13)) CountLineBreak(c);
    out_char = c;
    return true;
  }
  // The next ReadNextChar delivers the last code unit again; throws TextReaderError when a
  // code unit is already given back.
  void UndoRead();

  // The decoded code units of the current block that have not been delivered yet. Empty at
  // a block end and while a code unit is given back: ReadNextChar goes on from there.
  std::u16string_view RemainingBlock() const {
    return std::u16string_view(cur_, static_cast<size_t>(end_ - cur_));
  }
  // Whether the last code unit delivered stands in the block just before p (p being where
  // RemainingBlock() starts): not when it was given back and delivered again at the start of
  // a block, nor while a code unit is given back.
  bool LastDeliveredBefore(const char16_t* p) const {
    return !read_from_undo_ && p == cur_ && cur_ > begin_;
  }
  // Delivers the first n code units of RemainingBlock() at once, counted as ReadNextChar
  // would count them. None of them may be CR or LF, and n must not exceed the view.
  void Consume(size_t n) { cur_ += n; }

  // Up to max_chars code units; with break_at_new_line a CR or LF stops it and stays next.
  std::u16string ReadString(int32_t max_chars, bool break_at_new_line);
  // Up to max_chars code units just before the position, within the current block, without
  // moving; with break_at_new_line only what follows the last CR or LF.
  std::u16string ReadPreviousString(int32_t max_chars, bool break_at_new_line) const;

  // Switches the encoding and restarts decoding at the start position (before any BOM);
  // the counters are not reset. The reader owns the new object when the handle did; a plain
  // pointer stays its caller's and must outlive the document. A stream read as it comes
  // goes back only while its bytes since the start are held (throws TextReaderError
  // otherwise, the encoding unchanged).
  void SetEncoding(text::EncodingHandle encoding);
  text::Encoding* Encoding() const { return encoding_.get(); }
  // Whether the reader frees its encoding object (it was handed over in an owning handle).
  bool OwnsEncoding() const { return encoding_.Owns(); }

  // Sequential reading: a stream of unknown size is read in blocks of BufferSize bytes
  // (filled whole unless the data ends, so that blocks, positions, errors and excerpts are
  // those of the same bytes in memory), the BOM detected from the start of the first block.
  // Only the current block and a few bytes read ahead are kept, so memory does not grow
  // with the input, except while a flush block is held: then every byte since the start is
  // kept, so that SetEncoding can decode again from there. StreamSize is -1.
  bool Sequential() const { return sequential_; }
  // The bytes sequential reading holds in memory now (for tests and diagnostics).
  int64_t HeldByteCount() const { return static_cast<int64_t>(held_.size()); }

  // Forwarded to the stream when it is a BufferedReadStream; in sequential reading they
  // hold and release the bytes read since the start.
  void BlockFlushTempBuffer() {
    if (buffered_stream_) buffered_stream_->BlockFlushTempBuffer();
    ++hold_count_;
  }
  void UnblockFlushTempBuffer() {
    if (buffered_stream_) buffered_stream_->UnblockFlushTempBuffer();
    if (hold_count_ > 0) --hold_count_;
  }

  // From StartCapture to StopCapture every code unit delivered is also appended to *out,
  // across block ends: the raw text of markup that may span many decoded blocks (the
  // look-back of ReadPreviousString ends at the start of the current block).
  void StartCapture(std::u16string* out) {
    capture_ = out;
    capture_from_ = cur_ - UndoPending();
  }
  void StopCapture() {
    if (capture_ == nullptr) return;
    const char16_t* to = cur_ - UndoPending();
    if (to > capture_from_) capture_->append(capture_from_, static_cast<size_t>(to - capture_from_));
    capture_ = nullptr;
  }
  // Creates an error of ErrorClass (a TextParseErrorOf<...>) at the current position,
  // stores it as ParseError() and applies the error handling.
  template <class ErrorClass>
  void RaiseException(std::string reason) {
    HandleParseError(std::make_shared<ErrorClass>(*this, std::move(reason)));
  }
  // The same with the reason made by platform::Format; UTF-16 arguments are written as
  // UTF-8.
  template <class ErrorClass, typename... Args>
  void RaiseExceptionFmt(std::string_view format, const Args&... args) {
    RaiseException<ErrorClass>(platform::Format(format, internal::FormatText(args)...));
  }

  // Makes the parse error for an invalid byte sequence of strict UTF-8 input; given the
  // reason (naming the bytes in hex and the encoding).
  using ParseErrorMaker = std::shared_ptr<TextParseError> (*)(TextReader&, std::string reason);
  // With a maker set, the reader makes that error (and applies the error handling) when it
  // delivers the U+FFFD of an invalid byte sequence of a strict UTF-8 encoding, at the
  // position of that sequence. Without one (the default) the U+FFFD just comes as text.
  void SetInvalidBytesError(ParseErrorMaker make_error);

  // Frees the stream when owned; the reader then has no stream.
  void ReleaseDocument();

  bool BOMFound() const { return bom_found_; }
  // The end of the data was reached (EOF; the name avoids the C macro).
  bool Eof() const { return eof_; }
  // (bytes taken for decoding since attach) + (1-based index of the next code unit in the
  // block): a progress indication only.
  int64_t ApproxStreamPosition() const {
    return (stream_position_ - stream_start_position_) + (cur_ - begin_) + 1;
  }
  // Code units delivered since attach.
  int64_t FilePosition() const { return file_base_ + (cur_ - begin_) - UndoPending(); }
  // Code units delivered since the last line break (the first of a line has column 1).
  int64_t LinePosition() const { return line_base_ + (cur_ - line_start_) - UndoPending(); }
  int64_t Line() const { return line_; }
  // 0-based index in the current block of the next code unit to deliver (one less while a
  // code unit is given back). Differences of two readings count delivered code units.
  int32_t TempStringPosition() const {
    return static_cast<int32_t>(cur_ - begin_) - UndoPending();
  }
  int64_t StreamSize() const { return stream_size_; }
  const std::shared_ptr<TextParseError>& ParseError() const { return parse_error_; }
  TextReaderErrorHandling ErrorHandling() const { return error_handling_; }
  void SetErrorHandling(TextReaderErrorHandling handling) { error_handling_ = handling; }
  int32_t BufferSize() const { return buffer_size_; }
  // The last code unit delivered (code unit 0 before the first).
  char16_t PreviousChar() const { return cur_ > begin_ ? cur_[-1] : block_previous_char_; }

 protected:
  virtual void InitBufferSize(int32_t buffer_size);
  virtual void AttachStream(platform::Stream* stream, bool owns_stream,
                            text::EncodingHandle default_encoding);

 private:
  bool ReadNextCharSlow(char16_t& out_char);
  void CountLineBreak(char16_t c) {
    // cur_ already stands behind c.
    if (c == 13 || PreviousBefore(cur_ - 1) != 13) ++line_;
    line_base_ = 0;
    line_start_ = cur_;
  }
  char16_t PreviousBefore(const char16_t* p) const {
    return p > begin_ ? p[-1] : block_previous_char_;
  }
  int UndoPending() const { return read_from_undo_ ? 1 : 0; }
  // The part of the block that goes to the capture before the block is replaced.
  void CaptureBlockRest() {
    if (capture_ != nullptr && block_end_ > capture_from_) {
      capture_->append(capture_from_, static_cast<size_t>(block_end_ - capture_from_));
    }
  }
  // An ill-formed UTF-8 sequence of the block: the index of its U+FFFD and its bytes.
  struct InvalidBytes {
    uint32_t unit;
    uint8_t length;
    uint8_t bytes[3];
  };
  // Where the fast path has to stop: the next invalid sequence to report, else the end of
  // the block.
  const char16_t* NextStop() const {
    return stop_at_invalid_ && next_invalid_ < invalid_.size()
               ? begin_ + invalid_[next_invalid_].unit
               : block_end_;
  }
  void DecodeUtf8Block(std::string_view block);
  void ReportInvalidBytes(const InvalidBytes& bad);
  // Decodes the next block; false when no bytes are left (the old block then stays).
  bool LoadNextBlock();
  // Sequential reading: the next block of up to buffer_size_ bytes, completed at its end
  // like the others, from the held bytes; false when the data has ended.
  bool TakeSequentialBlock(int passes, const uint8_t*& out_bytes, int64_t& out_length);
  // Reads until `want` bytes beyond stream_position_ are held or the data ends.
  void HoldBytes(int64_t want);
  int64_t HeldBeyondPosition() const {
    return held_start_ + static_cast<int64_t>(held_.size()) - stream_position_;
  }
  // Bytes to read beyond a block of n bytes so that it ends on a character boundary: a
  // UTF-8 sequence cut by the block end, the second byte of a UTF-16 code unit, or the
  // rest of a Shift-JIS (932) or EUC-JP (51932) character, or of an ISO-2022-JP (50220)
  // escape sequence or double-byte character. rest is how many bytes follow the block (at
  // least as many as can be missing, when that many are there).
  int MissingBytesAtBlockEnd(const uint8_t* block, int64_t n, int64_t rest) const;
  // Empties the block, folding what it delivered into the counters.
  void ResetBlock();
  void HandleParseError(std::shared_ptr<TextParseError> error);
  text::Encoding* DetectStreamEncoding(text::Encoding* default_encoding);

  // The decoded block; begin_..block_end_ are its code units, cur_ the next one to deliver.
  // end_ equals block_end_ except while a code unit is given back, when it equals cur_ so
  // that the fast path falls into ReadNextCharSlow.
  std::u16string temp_string_;
  const char16_t* begin_ = nullptr;
  const char16_t* cur_ = nullptr;
  const char16_t* end_ = nullptr;
  const char16_t* block_end_ = nullptr;
  // Counters of the delivered code units: FilePosition is file_base_ plus the units of this
  // block, LinePosition line_base_ plus the units since line_start_.
  int64_t file_base_ = 0;
  int64_t line_base_ = 0;
  const char16_t* line_start_ = nullptr;
  int64_t line_ = 1;
  char16_t block_previous_char_ = 0;  // the last code unit delivered before this block
  std::u16string* capture_ = nullptr;
  const char16_t* capture_from_ = nullptr;

  int32_t buffer_size_ = 0;
  platform::Stream* stream_ = nullptr;
  BufferedReadStream* buffered_stream_ = nullptr;        // stream_ when it is one
  platform::CustomMemoryStream* memory_stream_ = nullptr;  // stream_ when it is one
  int64_t stream_size_ = 0;
  int64_t stream_position_ = 0;
  int64_t stream_start_position_ = 0;
  bool owns_stream_ = false;
  // Sequential reading: the bytes held, from offset held_start_ of the data (the start of
  // the document is 0); the data has ended once a Read gave nothing. hold_count_ counts the
  // flush blocks held.
  bool sequential_ = false;
  bool source_ended_ = false;
  std::string held_;
  int64_t held_start_ = 0;
  int32_t hold_count_ = 0;
  text::EncodingHandle encoding_;
  bool bom_found_ = false;
  bool eof_ = false;
  bool read_from_undo_ = false;
  TextReaderErrorHandling error_handling_ = TextReaderErrorHandling::kSilent;
  std::shared_ptr<TextParseError> parse_error_;
  std::string byte_buffer_;
  // ISO-2022-JP: the escape sequence in force at the start of the next block (empty for
  // the initial ASCII), and the block behind it as it is handed to the converter.
  std::string iso2022_designation_;
  std::string prefixed_block_;
  // The invalid UTF-8 sequences of the block, in order, and the next one not delivered.
  std::vector<InvalidBytes> invalid_;
  size_t next_invalid_ = 0;
  bool stop_at_invalid_ = false;
  // Set while a parse error made in the middle of a read takes its source excerpt: reads then
  // end at the loaded block instead of loading the next one or stopping at invalid bytes.
  bool peek_only_ = false;
  ParseErrorMaker invalid_bytes_error_ = nullptr;
};

// Replaces the contents of out by the n code units at p, which must not lie in out. Clear
// and append spare the overlap handling of assign, which the tokenizer would pay on every
// token it fills.
inline void AssignUnits(std::u16string& out, const char16_t* p, size_t n) {
  out.clear();
  out.append(p, n);
}
inline void AssignUnits(std::u16string& out, std::u16string_view text) {
  AssignUnits(out, text.data(), text.size());
}

// A text buffer asked to hold more than its signed 32-bit lengths can count.
TOLVANE_EXCEPTION(TextBufferError, platform::Exception);

// A growable buffer of UTF-16 code units into which token text is collected. It doubles
// when full and is reused with Clear; a full clear shrinks it back to its first length.
class TextBuffer {
 public:
  explicit TextBuffer(int32_t buffer_length);  // at least 1

  void WriteChar(char16_t c) {
    if (remaining_ == 0) Grow(1);
    buffer_[static_cast<size_t>(used_length_)] = c;
    ++used_length_;
    --remaining_;
  }
  void WriteString(std::u16string_view text) {
    // The runs between references are short: the common case, which fits, stays inline.
    if (text.empty()) return;
    if (text.size() <= static_cast<size_t>(remaining_)) {
      std::memcpy(buffer_.data() + used_length_, text.data(), text.size() * sizeof(char16_t));
      used_length_ += static_cast<int32_t>(text.size());
      remaining_ -= static_cast<int32_t>(text.size());
      return;
    }
    int32_t position, length;
    WriteString(text, position, length);
  }
  // out_position is the 0-based index where text starts, out_length its length.
  void WriteString(std::u16string_view text, int32_t& out_position, int32_t& out_length);

  std::u16string GetBuffer() const { return std::u16string(View()); }
  void GetBuffer(std::u16string& out_string) const { out_string.assign(View()); }
  // length code units from the 0-based position; the range must lie in the used part.
  void GetBuffer(std::u16string& out_string, int32_t position, int32_t length) const {
    out_string.assign(buffer_.data() + position, static_cast<size_t>(length));
  }
  std::u16string_view View() const {
    return std::u16string_view(buffer_.data(), static_cast<size_t>(used_length_));
  }

  // Gives out the collected text. A small one is copied and stays in the buffer, so that
  // ordinary tokens never cost an allocation; a large one is handed over without a copy
  // and the buffer starts again, empty, at its first length.
  void MoveInto(std::u16string& out) {
    if (used_length_ < kMoveLength) {
      AssignUnits(out, View());
    } else {
      TakeInto(out);
    }
  }
  static constexpr int32_t kMoveLength = 1 << 20;

  void RemoveLastChar() { RemoveLastString(1); }
  void RemoveLastString(int32_t length);
  void Clear(bool full_clear);
  void Grow(int32_t min_chars);
  void Assign(const TextBuffer& source);
  void TakeInto(std::u16string& out);

  int32_t UsedLength() const { return used_length_; }
  int32_t AllocLength() const { return alloc_length_; }
  int32_t Remaining() const { return remaining_; }

 private:
  std::u16string buffer_;
  int32_t alloc_length_;
  int32_t used_length_ = 0;
  int32_t remaining_;
  int32_t def_buffer_length_;
};

}  // namespace tolvane::text
