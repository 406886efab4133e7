#include "tokenizer/text/text_writer.h"

#include <algorithm>
#include <cstring>

namespace TOLVANE_NAMESPACE::text {

TextWriter::TextWriter(int32_t char_buffer_size) { SetupCharBuffer(char_buffer_size); }

TextWriter::TextWriter(platform::Stream& stream, text::EncodingHandle encoding, bool write_bom,
                       int32_t char_buffer_size) {
  SetupCharBuffer(char_buffer_size);
  InitStream(stream, std::move(encoding), write_bom);
}

TextWriter::~TextWriter() {
  try {
    ReleaseDocument();
  } catch (...) {
    // A destructor cannot report a failed final write; callers that care end the
    // document with ReleaseDocument themselves.
  }
}

void TextWriter::SetupCharBuffer(int32_t char_buffer_size) {
  // At least two characters: WriteChar needs a place to store, and a surrogate pair must
  // fit so that it is never encoded in two pieces.
  temp_string_length_ = std::max<int32_t>(char_buffer_size, 2);
  temp_string_.assign(static_cast<size_t>(temp_string_length_), u'\0');
  temp_string_position_ = 0;
  encoding_ = text::Encoding::Default();
  write_bom_ = true;
}

void TextWriter::InitStream(platform::Stream& stream, text::EncodingHandle encoding,
                            bool write_bom) {
  AttachStream(&stream, false, std::move(encoding), write_bom);
}

void TextWriter::InitFile(const std::string& file_name, text::EncodingHandle encoding,
                          bool write_bom) {
  auto file = std::make_unique<platform::FileStream>(file_name, platform::FileMode::kCreate);
  AttachStream(file.get(), true, std::move(encoding), write_bom);
  file.release();
}

void TextWriter::AttachStream(platform::Stream* stream, bool owns_stream,
                              text::EncodingHandle encoding, bool write_bom) {
  ReleaseDocument();
  stream_ = stream;
  owns_stream_ = owns_stream;
  temp_string_position_ = 0;
  bom_written_ = false;
  if (encoding) {
    SetEncoding(std::move(encoding));
    write_bom_ = write_bom;
  }
}

void TextWriter::WriteString(std::u16string_view text) {
  if (text.empty()) return;
  const size_t length = text.size();
  if (static_cast<size_t>(temp_string_position_) + length >
      static_cast<size_t>(temp_string_length_)) {
    WriteFullBuffer();
  }
  if (length > static_cast<size_t>(temp_string_length_) - temp_string_position_) {
    // Too long for the buffer: written at once, except a trailing high surrogate, which
    // waits in the buffer for its other half.
    const char16_t last = text.back();
    const size_t tail = last >= 0xD800 && last <= 0xDBFF ? 1 : 0;
    if (temp_string_position_ == 0) {
      WriteToStream(text.substr(0, length - tail));
    } else {
      // Only a held-back high surrogate can be left; it goes out with the string.
      std::u16string joined(temp_string_.data(), static_cast<size_t>(temp_string_position_));
      joined.append(text.substr(0, length - tail));
      temp_string_position_ = 0;
      WriteToStream(joined);
    }
    if (tail) temp_string_[static_cast<size_t>(temp_string_position_++)] = last;
    return;
  }
  std::memcpy(temp_string_.data() + temp_string_position_, text.data(),
              length * sizeof(char16_t));
  temp_string_position_ += static_cast<int32_t>(length);
}

void TextWriter::WriteFullBuffer() {
  if (temp_string_position_ == 0) return;
  const char16_t last = temp_string_[static_cast<size_t>(temp_string_position_ - 1)];
  if (last < 0xD800 || last > 0xDBFF) {
    EnsureTempStringWritten();
    return;
  }
  WriteToStream(std::u16string_view(temp_string_.data(),
                                    static_cast<size_t>(temp_string_position_ - 1)));
  temp_string_[0] = last;
  temp_string_position_ = 1;
}

void TextWriter::EnsureTempStringWritten() {
  if (temp_string_position_ == 0) return;
  WriteToStream(std::u16string_view(temp_string_.data(),
                                    static_cast<size_t>(temp_string_position_)));
  temp_string_position_ = 0;
}

void TextWriter::WriteToStream(std::u16string_view text) {
  // Text with nowhere to go is an error, not something to drop.
  if (!stream_) throw platform::WriteError("Stream write error");
  if (write_bom_ && !bom_written_) {
    const std::string_view preamble = text::Encoding::EncodingPreamble(encoding_.get());
    if (!preamble.empty()) {
      stream_->WriteBuffer(preamble.data(), static_cast<int64_t>(preamble.size()));
    }
  }
  // Also without a preamble: a later change of WriteBOM or of the encoding must not put
  // one into the middle of the document.
  bom_written_ = true;
  encoding_->Encode(text, bytes_);
  if (!bytes_.empty()) stream_->WriteBuffer(bytes_.data(), static_cast<int64_t>(bytes_.size()));
}

void TextWriter::SetEncoding(text::EncodingHandle encoding) {
  if (!encoding) encoding = text::Encoding::Default();
  if (encoding.get() == encoding_.get()) {
    // The same object handed over to keep: the writer takes it on.
    if (encoding.Owns() && !encoding_.Owns()) encoding_ = std::move(encoding);
    return;
  }
  // Without a stream the buffered text waits and is written in the new encoding.
  if (stream_) EnsureTempStringWritten();
  encoding_ = std::move(encoding);
}

void TextWriter::ReleaseDocument() {
  if (!stream_) return;
  struct Detach {
    TextWriter* writer;
    ~Detach() {
      if (writer->owns_stream_) delete writer->stream_;
      writer->stream_ = nullptr;
      writer->owns_stream_ = false;
    }
  } detach{this};
  EnsureTempStringWritten();
}

}  // namespace tolvane::text
