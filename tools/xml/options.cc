/*
 * Turns the command line into an Options value or an error message, and holds the help text and
 * the names that the program prints. The parser splits each argument into name and value, looks
 * the name up in one table of options, and hands the entry to a single function that stores the
 * setting. Most rules that tie several options together are checked after the last argument, so
 * the order of the options does not matter to them. On failure error is set and Options keeps what
 * was stored up to then.
 */
#include "xml/options.h"

#include <string_view>

#include "tolvane/version.h"

namespace tolvane::xmltool {

// One literal, joined by the compiler from adjacent pieces, so each line needs its own \n. Nothing
// here is derived from kOptionSpecs or from the checks below: a new option or a changed rule has
// to be written in by hand.
const char kHelpText[] =
    "NAME\n"
    "    tolvane-xml - check, print and re-save XML documents with the tolvane readers\n"
    "\n"
    "SYNOPSIS\n"
    "    tolvane-xml [OPTIONS] FILE...\n"
    "    tolvane-xml --help | --version\n"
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
    "\n"
    "WHERE TO\n"
    "    -o FILE, --output=FILE write the output to FILE instead of standard output (FILE\n"
    "                           must not be one of the inputs). With several FILEs,\n"
    "                           --canonical and --indent write one document per input:\n"
    "                           -o then names an existing folder that receives each one\n"
    "                           under its input's file name, and they are refused without\n"
    "                           -o (the documents would run together)\n"
    "    -q, --noout            discard the output: only the exit code and the errors tell\n"
    "\n"
    "OTHER\n"
    "    -h, --help             this text\n"
    "    --version              the version of tolvane-xml\n"
    "    --                     every argument after it is a FILE\n"
    "    Options that take a value accept it as --name=VALUE or as --name VALUE.\n"
    "\n"
    "OUTPUT ENCODING\n"
    "    --canonical, --events and --xpath print UTF-8; --indent writes the encoding that\n"
    "    the document declares (pdom) or the bytes as read (compact-dom). Every line\n"
    "    break that tolvane-xml writes is LF.\n"
    "\n"
    "EXIT STATUS\n"
    "    0  every file was read\n"
    "    1  a file is not well-formed, or a reader failed\n"
    "    2  bad usage, or a file could not be read or the output not written (a full\n"
    "       disk, a file-size limit or a closed pipe; the reason goes to standard error)\n"
    "\n"
    "DIAGNOSTICS\n"
    "    Errors go to standard error, one line per file: FILE:LINE:COLUMN: reason when the\n"
    "    document is not well-formed, FILE: reason when it could not be read. The tokenizer\n"
    "    family gives the position of its parse error (the column counts UTF-16 code\n"
    "    units); for the compact document tolvane-xml counts the line and the column (in\n"
    "    bytes) of the markup or text it was reading when it failed.\n"
    "\n"
    "MEMORY\n"
    "    --reader=sax and --reader=compact-sax read a FILE, a pipe or the standard input\n"
    "    block by block as they parse, so their memory does not grow with its size.\n"
    "    The pooled DOM and compact-dom hold the input and the document in memory.\n"
    "\n"
    "EXAMPLES\n"
    "    tolvane-xml doc.xml                       check with the pooled DOM\n"
    "    tolvane-xml --reader=compact-sax *.xml    check many files, events only\n"
    "    tolvane-xml --canonical --reader=sax doc.xml\n"
    "    tolvane-xml --events doc.xml | grep '^start ROW '\n"
    "    tolvane-xml --xpath=//ROW[@id=\"7\"] marks.sml\n"
    "    tolvane-xml --indent=indent -o pretty.xml doc.xml\n"
    "    tolvane-xml --canonical -o out/ a.xml b.xml   writes out/a.xml and out/b.xml\n";

namespace {

// Ties a table entry to its case in Apply. A new option needs an enumerator here, an entry in
// kOptionSpecs and a case there.
enum class Key { kHelp, kVersion, kReader, kLenient, kPlainStrict, kPreserve, kCanonical, kEvents, kXPath,
                 kIndent, kOutput, kQuiet };

struct OptionSpec {
  const char* name;  // the long name without "--"
  char letter;       // the short name, 0 for none
  // Decides whether ParseArguments may take the following argument as the value, and whether an
  // attached value is an error.
  bool takes_value;
  Key key;
};

// Searched from the front and the first match wins, so names and letters have to stay distinct.
constexpr OptionSpec kOptionSpecs[] = {
    {"help", 'h', false, Key::kHelp},
    {"version", 0, false, Key::kVersion},
    {"reader", 0, true, Key::kReader},
    {"lenient", 0, false, Key::kLenient},
    {"plain-strict", 0, false, Key::kPlainStrict},
    {"preserve-space", 0, false, Key::kPreserve},
    {"canonical", 0, false, Key::kCanonical},
    {"events", 0, false, Key::kEvents},
    {"xpath", 0, true, Key::kXPath},
    {"indent", 0, true, Key::kIndent},
    {"output", 'o', true, Key::kOutput},
    {"noout", 'q', false, Key::kQuiet},
};

// Stores the output mode; kCheck counts as none chosen yet. Naming the same mode again passes, so
// --indent=flat --indent=none ends with none, while --events after --canonical fails.
bool SetMode(Options& options, OutputMode mode, std::string& error) {
  if (options.mode != OutputMode::kCheck && options.mode != mode) {
    error = "choose one of --canonical, --events, --xpath and --indent";
    return false;
  }
  options.mode = mode;
  return true;
}

// Stores one option that is already matched and has its value split off; flags ignore value. A
// repeated setting overwrites the earlier one, so the last --reader wins. value is a view of an
// argument, and the strings kept in options are copies of it.
bool Apply(const OptionSpec& spec, std::string_view value, Options& options,
           std::string& error) {
  switch (spec.key) {
    case Key::kHelp:
      options.help = true;
      return true;
    case Key::kVersion:
      options.version = true;
      return true;
    case Key::kReader:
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
      return true;
    case Key::kLenient:
      options.lenient = true;
      return true;
    case Key::kPlainStrict:
      options.plain_strict = true;
      return true;
    case Key::kPreserve:
      options.preserve_space = true;
      return true;
    case Key::kCanonical:
      return SetMode(options, OutputMode::kCanonical, error);
    case Key::kEvents:
      return SetMode(options, OutputMode::kEvents, error);
    case Key::kXPath:
      // Both --xpath= and an empty following argument end up here, before the mode is touched.
      if (value.empty()) {
        error = "--xpath needs an expression";
        return false;
      }
      if (!SetMode(options, OutputMode::kXPath, error)) return false;
      options.xpath.assign(value);
      return true;
    case Key::kIndent:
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
      // The style is already stored when SetMode refuses a second mode; that does no harm, as
      // ParseArguments then fails as a whole.
      return SetMode(options, OutputMode::kIndent, error);
    case Key::kOutput:
      if (value.empty()) {
        error = "--output needs a file name";
        return false;
      }
      options.output.assign(value);
      return true;
    case Key::kQuiet:
      options.quiet = true;
      return true;
  }
  // Each enumerator returns above, so only a value outside Key gets here. With no default case, a
  // compiler that checks switches can report a forgotten enumerator.
  return false;
}

// Matches the whole name only: an abbreviation such as --canon finds nothing. Returns a pointer
// into the static table, or null, which the caller reports as an unknown option.
const OptionSpec* FindLong(std::string_view name) {
  for (const OptionSpec& spec : kOptionSpecs) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

const OptionSpec* FindShort(char letter) {
  for (const OptionSpec& spec : kOptionSpecs) {
    // Entries without a short name hold 0, which must not match as a letter.
    if (spec.letter != 0 && spec.letter == letter) return &spec;
  }
  return nullptr;
}

}  // namespace

// Gives the spelling that --reader accepts in Apply; the two lists have to agree.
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

// Starting from a std::string makes each + append text instead of adding to a pointer.
std::string VersionText() { return std::string("tolvane-xml ") + TOLVANE_VERSION + "\n"; }

// Walks argv once from index 1, past the program name, then checks the options against each other.
// Returns false with error set at the first problem found.
bool ParseArguments(int argc, const char* const* argv, Options& options, std::string& error) {
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone - is a file, and so is an empty argument. Past this test arg has at least two
    // characters, which makes arg[1] below valid.
    if (only_files || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    const OptionSpec* spec = nullptr;
    std::string_view value;
    bool has_value = false;
    std::string shown;  // the option as the user wrote it, for messages
    if (arg.substr(0, 2) == "--") {
      // Only the first = divides, so --xpath=//a[@b=1] keeps the second one in its value. For
      // --reader=sax equal is 8, and the name is the 6 characters from index 2.
      const size_t equal = arg.find('=');
      spec = FindLong(arg.substr(2, equal == std::string_view::npos ? arg.npos : equal - 2));
      shown = std::string(arg.substr(0, equal));
      if (equal != std::string_view::npos) {
        value = arg.substr(equal + 1);
        has_value = true;
      }
    } else {
      spec = FindShort(arg[1]);
      shown = std::string(arg.substr(0, 2));
      // What follows the letter is taken whole as the value, so -o=x names the file =x.
      if (arg.size() > 2) {
        // -oFILE; a flag glued to more letters is not understood.
        if (spec == nullptr || !spec->takes_value) spec = nullptr;
        value = arg.substr(2);
        has_value = true;
      }
    }
    if (spec == nullptr) {
      error = "unknown option " + std::string(arg);
      return false;
    }
    // An attached value counts even when it is empty: --output= does not reach for the next
    // argument, and Apply refuses it.
    if (spec->takes_value && !has_value) {
      if (i + 1 >= argc) {
        error = shown + " needs a value";
        return false;
      }
      // Taken whatever it looks like, even with a leading dash: -o --events names a file --events.
      // The increment keeps the loop from reading it again as an argument of its own.
      value = argv[++i];
    } else if (!spec->takes_value && has_value) {
      // Only long options get here, as --lenient=1 does; a short flag with letters attached has
      // had its spec cleared above.
      error = shown + " takes no value";
      return false;
    }
    if (!Apply(*spec, value, options, error)) return false;
  }
  // Help and version need no file and skip the checks below. The whole command line has been
  // parsed by now, so an unknown option beside --help still fails.
  if (options.help || options.version) return true;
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
  if (options.quiet && !options.output.empty()) {
    error = "-q and -o exclude each other";
    return false;
  }
  // With -q no document is written, so neither a folder nor usable file names are needed to place
  // it.
  if (options.OutputPerFile() && !options.quiet) {
    if (options.output.empty()) {
      error = std::string(options.mode == OutputMode::kCanonical ? "--canonical" : "--indent") +
              " of several files needs -o FOLDER, one document per file";
      return false;
    }
    // Also catches a - given after --, since that is stored in files just the same.
    for (const std::string& file : options.files) {
      if (file == "-") {
        error = "the standard input has no name to write its document under in -o FOLDER";
        return false;
      }
    }
  }
  return true;
}

}  // namespace tolvane::xmltool
