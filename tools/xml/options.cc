#include "xml/options.h"

#include <string_view>

namespace tolvane::xmltool {

const char kHelpText[] =
    "NAME\n"
    "    tolvane-xml - check, print and re-save XML documents with the tolvane readers\n"
    "\n"
    "SYNOPSIS\n"
    "    tolvane-xml [OPTIONS] FILE...\n"
    "\n"
    "DESCRIPTION\n"
    "    Reads each FILE with one of the two XML reader families of tolvane (a FILE of -\n"
    "    is the standard input). Without an output option it only checks: the exit code\n"
    "    says whether every file was read.\n"
    "\n"
    "READERS\n"
    "    --reader=pdom          the tokenizer family's pooled DOM (default)\n"
    "    --reader=sax           the tokenizer family's SAX parser\n"
    "    --reader=compact-dom   the compact document, building its node tree\n"
    "    --reader=compact-sax   the compact document, events only\n"
    "    The tokenizer family checks the well-formedness of XML 1.0 (fifth edition): the\n"
    "    document's structure, the internal subset, entities, characters and names;\n"
    "    attribute values are normalised and the subset's defaults added. External\n"
    "    entities are never opened. The compact document checks balanced tags and\n"
    "    quoted attributes only.\n"
    "    Both read the whole input, also what follows the document element.\n"
    "\n"
    "READING\n"
    "    --lenient              tokenizer family: read malformed markup as text instead of\n"
    "                           failing (StrictXML off); no effect on the compact document\n"
    "    --plain-strict         tokenizer family: the lighter strict mode (StrictXML without\n"
    "                           WellFormed): markup, names, characters, references and\n"
    "                           nesting only, the subset read for its entities only\n"
    "    --preserve-space       keep white-space-only text: the pooled DOM preserves all\n"
    "                           white space, the compact document keeps blank text\n"
    "\n"
    "OUTPUT (at most one)\n"
    "    --canonical            the document in James Clark's canonical form (the form of\n"
    "                           the W3C conformance suite's out/ files): processing\n"
    "                           instructions and the document element only, attributes\n"
    "                           sorted, & < > \" TAB LF CR escaped, CDATA as text, comments,\n"
    "                           the document type and the XML declaration dropped. The\n"
    "                           tokenizer family reads with white space preserved and line\n"
    "                           breaks as LF for it\n"
    "    --events               one line per event: start NAME a=\"v\" ..., end NAME,\n"
    "                           text \"...\", comment \"...\", pi TARGET \"...\"; quoted parts\n"
    "                           escape \\ \" \\n \\r \\t and other control bytes as \\xHH\n"
    "    --xpath=EXPR           pooled DOM: the nodes that EXPR selects, one per line,\n"
    "                           each saved as XML\n"
    "    --indent=none|flat|indent\n"
    "                           the document saved again: through the XML writer (pdom)\n"
    "                           or the compact document's saver (compact-dom, where flat\n"
    "                           and indent re-indent the tree while it is read)\n"
    "    -h, --help             this text\n"
    "\n"
    "OUTPUT ENCODING\n"
    "    --canonical, --events and --xpath print UTF-8; --indent writes the encoding that\n"
    "    the document declares (pdom) or the bytes as read (compact-dom).\n"
    "\n"
    "EXIT STATUS\n"
    "    0  every file was read\n"
    "    1  a file is not well-formed, or a reader failed\n"
    "    2  bad usage, or a file could not be read or the output not written\n"
    "\n"
    "DIAGNOSTICS\n"
    "    Errors go to standard error, one line per file: FILE:LINE:COLUMN: reason for the\n"
    "    tokenizer family (the position of the parse error), FILE: reason for the compact\n"
    "    document (which reports no position).\n"
    "\n"
    "EXAMPLES\n"
    "    tolvane-xml doc.xml                       check with the pooled DOM\n"
    "    tolvane-xml --reader=compact-sax *.xml    check many files, events only\n"
    "    tolvane-xml --canonical --reader=sax doc.xml\n"
    "    tolvane-xml --events doc.xml | grep '^start ROW '\n"
    "    tolvane-xml --xpath=//ROW[@id=\"7\"] marks.sml\n"
    "    tolvane-xml --indent=indent doc.xml > pretty.xml\n";

namespace {

bool TakeValue(std::string_view arg, std::string_view option, std::string_view& value) {
  if (arg.size() <= option.size() || arg.substr(0, option.size()) != option ||
      arg[option.size()] != '=') {
    return false;
  }
  value = arg.substr(option.size() + 1);
  return true;
}

bool SetMode(Options& options, OutputMode mode, std::string& error) {
  if (options.mode != OutputMode::kCheck && options.mode != mode) {
    error = "choose one of --canonical, --events, --xpath and --indent";
    return false;
  }
  options.mode = mode;
  return true;
}

}  // namespace

const char* ReaderName(ReaderKind reader) {
  switch (reader) {
    case ReaderKind::kPdom:
      return "pdom";
    case ReaderKind::kSax:
      return "sax";
    case ReaderKind::kCompactDom:
      return "compact-dom";
    case ReaderKind::kCompactSax:
      return "compact-sax";
  }
  return "?";
}

bool ParseArguments(int argc, const char* const* argv, Options& options, std::string& error) {
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view value;
    if (only_files || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.emplace_back(arg);
    } else if (arg == "--") {
      only_files = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (TakeValue(arg, "--reader", value)) {
      if (value == "pdom") {
        options.reader = ReaderKind::kPdom;
      } else if (value == "sax") {
        options.reader = ReaderKind::kSax;
      } else if (value == "compact-dom") {
        options.reader = ReaderKind::kCompactDom;
      } else if (value == "compact-sax") {
        options.reader = ReaderKind::kCompactSax;
      } else {
        error =
            "unknown reader \"" + std::string(value) + "\" (pdom, sax, compact-dom or compact-sax)";
        return false;
      }
    } else if (arg == "--lenient") {
      options.lenient = true;
    } else if (arg == "--plain-strict") {
      options.plain_strict = true;
    } else if (arg == "--preserve-space") {
      options.preserve_space = true;
    } else if (arg == "--canonical") {
      if (!SetMode(options, OutputMode::kCanonical, error)) return false;
    } else if (arg == "--events") {
      if (!SetMode(options, OutputMode::kEvents, error)) return false;
    } else if (TakeValue(arg, "--xpath", value)) {
      if (value.empty()) {
        error = "--xpath needs an expression";
        return false;
      }
      if (!SetMode(options, OutputMode::kXPath, error)) return false;
      options.xpath.assign(value);
    } else if (TakeValue(arg, "--indent", value)) {
      if (value == "none") {
        options.indent = IndentStyle::kNone;
      } else if (value == "flat") {
        options.indent = IndentStyle::kFlat;
      } else if (value == "indent") {
        options.indent = IndentStyle::kIndent;
      } else {
        error = "unknown indentation \"" + std::string(value) + "\" (none, flat or indent)";
        return false;
      }
      if (!SetMode(options, OutputMode::kIndent, error)) return false;
    } else {
      error = "unknown option " + std::string(arg);
      return false;
    }
  }
  if (options.help) return true;
  if (options.mode == OutputMode::kXPath && options.reader != ReaderKind::kPdom) {
    error = "--xpath needs --reader=pdom";
    return false;
  }
  if (options.mode == OutputMode::kIndent && options.reader != ReaderKind::kPdom &&
      options.reader != ReaderKind::kCompactDom) {
    error = "--indent needs a document: --reader=pdom or --reader=compact-dom";
    return false;
  }
  if (options.files.empty()) {
    error = "no input file";
    return false;
  }
  return true;
}

}  // namespace tolvane::xmltool
