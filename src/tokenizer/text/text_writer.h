// The output counterpart of the text reader: UTF-16 text is collected in a fixed-size
// buffer, each full buffer is encoded and written to the stream, preceded once per
// document by the encoding's byte-order mark when asked to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/build_variant.h"
#include "platform/stream.h"
#include "tokenizer/text/encodings.h"

namespace TOLVANE_NAMESPACE::text {

class TextWriter {
 public:
  // The encoding starts as the shared system-default instance and WriteBOM as true.
  explicit TextWriter(int32_t char_buffer_size);
  TextWriter(platform::Stream& stream, text::EncodingHandle encoding, bool write_bom,
             int32_t char_buffer_size);
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Releases the current document and attaches stream (not owned). A null encoding keeps
  // the encoding and WriteBOM as they are; otherwise both are taken.
  void InitStream(platform::Stream& stream, text::EncodingHandle encoding, bool write_bom);
  // The same over a created (or truncated) file, owned.
  void InitFile(const std::string& file_name, text::EncodingHandle encoding, bool write_bom);

  void WriteChar(char16_t c) {
    if (temp_string_position_ == temp_string_length_) WriteFullBuffer();
    temp_string_[static_cast<size_t>(temp_string_position_++)] = c;
  }
  void WriteString(std::u16string_view text);
  // Encodes and writes what the buffer holds.
  void EnsureTempStringWritten();

  // Writes the buffered text with the old encoding first. The writer owns the new object
  // when the handle did; a plain pointer stays its caller's.
  void SetEncoding(text::EncodingHandle encoding);
  text::Encoding* Encoding() const { return encoding_.get(); }
  // Whether the writer frees its encoding object (it was handed over in an owning handle).
  bool OwnsEncoding() const { return encoding_.Owns(); }
  bool WriteBOM() const { return write_bom_; }
  void SetWriteBOM(bool write_bom) { write_bom_ = write_bom; }

  // Writes what the buffer holds (when a stream is attached), frees an owned stream and
  // detaches it.
  void ReleaseDocument();

  // 0-based index of the next free character of the buffer.
  int32_t TempStringPosition() const { return temp_string_position_; }
  int32_t TempStringLength() const { return temp_string_length_; }

 private:
  void SetupCharBuffer(int32_t char_buffer_size);
  void AttachStream(platform::Stream* stream, bool owns_stream, text::EncodingHandle encoding,
                    bool write_bom);
  void WriteToStream(std::u16string_view text);
  // Writes the buffer to make room, keeping a trailing high surrogate back so that a pair
  // is never encoded in two pieces.
  void WriteFullBuffer();

  std::u16string temp_string_;
  int32_t temp_string_position_ = 0;
  int32_t temp_string_length_ = 0;
  platform::Stream* stream_ = nullptr;
  bool owns_stream_ = false;
  text::EncodingHandle encoding_;
  bool write_bom_ = true;
  bool bom_written_ = false;
  std::string bytes_;  // reused for every encoded piece
};

}  // namespace tolvane::text
