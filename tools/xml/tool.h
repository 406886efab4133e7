// tolvane-xml as a function: the command line in, the exit code out, so that tests run
// it in process as well as through the executable.
#pragma once

#include <string>

#include "xml/options.h"
#include "xml/output.h"

namespace tolvane::xmltool {

// Reads one input ("-" is standard input) with the reader the options name. Returns 0,
// 1 (not well-formed, reader error) or 2 (input could not be read); for 1 and 2 the
// diagnostic line is in error.
int RunFile(const Options& options, const std::string& file, Output& out, std::string& error);

// The whole command: options, every file, diagnostics to err_fd; the process exit code.
int RunTool(int argc, const char* const* argv, int out_fd = 1, int err_fd = 2);

}  // namespace tolvane::xmltool
