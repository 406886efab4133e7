// Console output and input. Every write is checked: a failed write throws InOutError.
#pragma once

#include <string>
#include <string_view>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::platform {

// Writes text and "\n" to standard output and flushes.
void WriteLine(std::string_view text = {});
// Reads one line from standard input (without its line break). Returns false at end of
// input, at once.
bool ReadLine(std::string* line = nullptr);

}  // namespace tolvane::platform
