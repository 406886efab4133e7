// Byte-string toolkit of the compact XML document: number and boolean conversion,
// case-insensitive comparison, trimming and searching, the quoted-field splitter, XML
// reference decoding and encoding, code page conversion and Base64 decoding. Positions in
// the 1-based functions (BytePos, BytePosEx, ByteCopy) count from 1, as callers expect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/build_variant.h"
#include "platform/exception.h"

namespace TOLVANE_NAMESPACE::compact {

// A text that is not a number of the requested kind.
using platform::Exception;
TOLVANE_EXCEPTION(ConvertError, Exception);

class Strings;

// Locale settings for 8-bit text; only the decimal separator is read.
struct FormatSettings {
  char decimal_separator = '.';
};

bool ByteSameText(std::string_view a, std::string_view b);
std::string ByteTrim(std::string_view s);
std::string ByteTrimRight(std::string_view s);
// 1-based position of sub in s, 0 when absent.
int64_t BytePos(std::string_view sub, std::string_view s);
int64_t BytePosEx(std::string_view sub, std::string_view s, int64_t offset);
std::string ByteCopy(std::string_view s, int64_t from, int64_t count);

bool TryByteStrToInt(std::string_view s, int32_t& value);
int32_t ByteStrToInt(std::string_view s);
// Leaves value unchanged (and returns false) when s is neither an integer nor True/False.
bool TryByteStrToBool(std::string_view s, bool& value);
bool ByteStrToBool(std::string_view s);
long double ByteStrToFloat(std::string_view s, const FormatSettings& settings);

// Adds the fields of content to list: fields end at a separator outside quotes or at a
// closing quote; a field that starts with a quote loses its quotes.
void SplitQuotedFields(std::string_view separators, std::string_view white_space,
                       std::string_view quotes, Strings& list, std::string_view content);

// Replaces the five predefined entities and numeric character references by their bytes
// (numeric ones written as UTF-8); anything that is not such a reference stays as it is.
std::string XmlTextDecodeUtf8(std::string_view s);
void AppendXmlTextDecodeUtf8(std::string_view s, std::string& out);
// The same decoding of [p, end) written to out, which needs room for end - p bytes (the
// decoded form is never longer); returns the end of what was written.
char* DecodeXmlTextUtf8To(const char* p, const char* end, char* out);
std::string XmlTextEncode(std::string_view s, bool use_numeric_references);
void AppendXmlTextEncode(std::string_view s, bool use_numeric_references, std::string& out);

// Code page number of an encoding name; 0 for an empty or unknown name.
uint32_t CodePageFromName(std::string_view name);
// Code page 0 stands for the system's default 8-bit code page.
std::string ByteStrToUtf8(std::string_view s, uint32_t code_page);
std::string Utf8ToByteStr(std::string_view s, uint32_t code_page);

std::string Base64DecodeByteStr(std::string_view s);

}  // namespace tolvane::compact
