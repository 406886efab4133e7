// The reader drivers of tolvane-xml: each reads one input with one reader, as the
// options ask, and feeds the output. They return the exit code for the input (0 read,
// 1 not well-formed or a reader error) and leave the diagnostic line in error.
#pragma once

#include <string>

#include "platform/stream.h"
#include "xml/options.h"
#include "xml/output.h"

namespace tolvane::xmltool {

int RunCompact(const Options& options, platform::Stream& input, const std::string& file,
               Output& out, std::string& error);
int RunPdom(const Options& options, platform::Stream& input, const std::string& file, Output& out,
            std::string& error);
int RunSax(const Options& options, platform::Stream& input, const std::string& file, Output& out,
           std::string& error);

}  // namespace tolvane::xmltool
