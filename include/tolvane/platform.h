// tolvane: what every library shares - exceptions, byte streams and the UTF-8/UTF-16
// conversion helpers. Included by each of the other public headers.
//
// Exceptions
//   Every exception the libraries throw derives from tolvane::platform::Exception, a
//   std::runtime_error whose what() is a UTF-8 message and whose ClassName() names the
//   class ("FileOpenError", "XMLDocError", ...). Catch it to catch everything the
//   libraries raise on purpose; std::bad_alloc passes through as usual.
//
// Streams
//   platform::Stream is the seekable byte stream every Load/Save... (Stream&) call takes:
//   - FileStream(name, FileMode::kOpenRead / kCreate): a file. Opening throws FileOpenError
//     "Cannot open file \"NAME\". REASON" or FileCreateError; a failed read or write throws
//     ReadError / WriteError.
//   - MemoryStream: owns its bytes (LoadFromFile, LoadFromStream, Memory(), Size()).
//   - CustomMemoryStream and text::VirtualMemoryStream: a read-only view of memory that the
//     caller owns and keeps alive for as long as the stream is read.
//   A load starts at the stream's current position; the libraries never close or free a
//   stream they were handed.
//
// Strings
//   The tokenizer family and the client dataset hold text as UTF-16: std::u16string and
//   std::u16string_view, one char16_t per code unit (positions and lengths count code
//   units). The compact document holds 8-bit strings (std::string) with the document's
//   own bytes. Convert with:
//     std::u16string Utf8ToUtf16(std::string_view utf8);   // invalid bytes become U+FFFD
//     std::string    Utf16ToUtf8(std::u16string_view text);
//   and the appending forms AppendUtf8ToUtf16 / AppendUtf16ToUtf8, which reuse the
//   output's memory.
#pragma once

#include "platform/code_pages.h"
#include "platform/exception.h"
#include "platform/stream.h"
#include "tolvane/version.h"
