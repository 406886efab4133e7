// Growth checks for input built to be slow: names chosen to collide in the hash tables, wide
// tags under the well-formedness level, deep trees indented flat, XPath expressions with many
// steps, long unions and runs of slashes. Each case runs at three sizes four times apart,
// each size in a child process of its own (best of three runs), so that the child's peak
// memory belongs to that size alone.
// The program prints time and peak memory per unit of size and exits with 1 when the time
// per unit at the largest size is more than kMaxTimeGrowth times that at the smallest
// (quadratic work gives 16), or, for the cases whose memory must not follow the size, when
// the peak grows by more than kMaxMemoryGrowth.
//
// Then the memory cases ("memory/..."): a document of balanced nested elements and one
// with a single long text node, at three sizes ten times apart, each loaded once from
// memory by a reader in a child process. Each prints the child's peak memory per input
// byte (the input's own copy counts as 1) and fails when that figure at the largest size
// is more than kMaxMemoryGrowth times that at the smallest, which memory that grows faster
// than the input gives. --targets also fails every reader whose figure at the largest size
// misses its target; --quick runs every memory case at a tenth of its sizes.
//
//   tolvane-bench-hostile [--targets] [--quick] [CASE-PREFIX]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compactxml/xml_document.h"
#include "compactxml/xml_node.h"
#include "platform/code_pages.h"
#include "platform/stream.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/pdom/xml_node.h"
#include "tokenizer/reader/sax_parser.h"
#include "tokenizer/reader/xml_reader_settings.h"
#include "tokenizer/text/hashed_strings.h"

namespace {

constexpr double kMaxTimeGrowth = 4.0;
constexpr double kMaxMemoryGrowth = 2.0;

// Names of "aa"/"bm" blocks, which change the rotate-and-XOR hash alike: all names of one
// length share one hash.
std::string CollidingName(int64_t i, const char* prefix) {
  std::string s = prefix;
  for (int bit = 19; bit >= 0; --bit) s += (i >> bit) & 1 ? "bm" : "aa";
  return s;
}

// One case: prepare(n) builds the input outside the timing, run() does the work once and
// returns a check value that must equal expect(n).
struct Case {
  const char* name;
  int64_t base;
  bool memory_flat;  // peak memory must not grow with n
  std::function<std::function<int64_t()>(int64_t)> prepare;
  std::function<int64_t(int64_t)> expect;
};

std::unique_ptr<tolvane::pdom::XMLDocument> XPathDocument() {
  // About 10^5 nodes: 20,000 a elements with an attribute, a b with text and an empty c.
  std::string xml = "<r>";
  for (int i = 0; i < 20000; ++i) {
    xml += "<a k=\"" + std::to_string(i) + "\"><b>tttttttttttttttttttttt</b><c/></a>\n";
  }
  xml += "</r>";
  auto doc = std::make_unique<tolvane::pdom::XMLDocument>();
  if (!doc->LoadFromXML_UTF8(xml)) std::abort();
  return doc;
}

int64_t CountSelected(tolvane::pdom::XMLDocument& doc, const std::string& xpath) {
  auto list = doc.Node()->SelectNodes(tolvane::platform::Utf8ToUtf16(xpath));
  return list ? list->Count() : 0;
}

const Case kCases[] = {
    {"hash/sax-attribute-index", 25'000, false,
     [](int64_t n) {
       auto xml = std::make_shared<std::string>("<r");
       for (int64_t i = 0; i < n; ++i) *xml += " " + CollidingName(i, "x") + "=\"v\"";
       *xml += "/>";
       return std::function<int64_t()>([xml] {
         tolvane::xml::SAXParser parser;
         int64_t found = 0;
         parser.SetOnStartElement([&](tolvane::xml::SAXParser&, const std::u16string&,
                                      tolvane::xml::SAXAttributes& a) {
           found = a.IndexOf(a.GetAttributeItem(a.Count() - 1)->token_name) + 1;
         });
         if (!parser.ParseXML_UTF8(*xml)) std::abort();
         return found;
       });
     },
     [](int64_t n) { return n; }},
    {"hash/well-formed-attributes", 25'000, false,
     [](int64_t n) {
       // Distinct names, past what the quick filter of repeated names can tell apart.
       auto xml = std::make_shared<std::string>("<r");
       for (int64_t i = 0; i < n; ++i) *xml += " a" + std::to_string(i) + "=\"v\"";
       *xml += "/>";
       return std::function<int64_t()>([xml] {
         tolvane::xml::SAXParser parser;
         parser.ReaderSettings().SetWellFormed(true);
         int64_t count = 0;
         parser.SetOnStartElement([&](tolvane::xml::SAXParser&, const std::u16string&,
                                      tolvane::xml::SAXAttributes& a) { count = a.Count(); });
         if (!parser.ParseXML_UTF8(*xml)) std::abort();
         return count;
       });
     },
     [](int64_t n) { return n; }},
    {"hash/hashed-strings", 25'000, false,
     [](int64_t n) {
       auto names = std::make_shared<std::vector<std::u16string>>();
       for (int64_t i = 0; i < n; ++i) {
         names->push_back(tolvane::platform::Utf8ToUtf16(CollidingName(i, "s")));
       }
       return std::function<int64_t()>([names] {
         tolvane::text::HashedStrings table;
         for (const auto& s : *names) table.Add(s);
         return static_cast<int64_t>(table.Count());
       });
     },
     [](int64_t n) { return n; }},
    {"hash/entity-table", 10'000, false,
     [](int64_t n) {
       auto dtd = std::make_shared<std::string>();
       for (int64_t i = 0; i < n; ++i) *dtd += "<!ENTITY " + CollidingName(i, "e") + " 'v'>";
       return std::function<int64_t()>([dtd] {
         tolvane::xml::XMLReaderSettings settings;
         if (!settings.LoadDTDFromString_UTF8(*dtd)) std::abort();
         return static_cast<int64_t>(settings.EntityList().Count() - 5);
       });
     },
     [](int64_t n) { return n; }},
    {"save/compact-indent-flat", 10'000, false,
     [](int64_t n) {
       auto xml = std::make_shared<std::string>();
       for (int64_t i = 0; i < n; ++i) *xml += "<a>";
       *xml += "x";
       for (int64_t i = 0; i < n; ++i) *xml += "</a>";
       return std::function<int64_t()>([xml, n] {
         tolvane::compact::XMLDocument document(false);
         document.SetOptions(
             tolvane::compact::XMLDocOptions{tolvane::compact::XMLDocOption::kNodeAutoIndent});
         document.SetNodeIndentStr("");
         document.LoadFromXML(*xml);
         std::string saved;
         document.SaveToXML(saved);
         int64_t opened = 0;
         for (size_t at = saved.find("<a>"); at != std::string::npos;
              at = saved.find("<a>", at + 3)) {
           ++opened;
         }
         const bool indented = saved.find("<a>\r\n<a>") != std::string::npos;
         return indented ? opened : -1;
       });
     },
     [](int64_t n) { return n; }},
    {"xpath/steps", 5, true,
     [](int64_t n) {
       std::shared_ptr<tolvane::pdom::XMLDocument> doc = XPathDocument();
       std::string xpath = "//*";
       for (int64_t i = 0; i < n; ++i) xpath += "//*/..";
       return std::function<int64_t()>([doc, xpath, n] {
         return CountSelected(*doc, xpath) == 20001 ? n : -1;
       });
     },
     [](int64_t n) { return n; }},
    {"xpath/union", 125, true,
     [](int64_t n) {
       std::shared_ptr<tolvane::pdom::XMLDocument> doc = XPathDocument();
       // Distinct paths, so that none is left out as a copy of another.
       std::string xpath = "//c";
       for (int64_t i = 1; i < n; ++i) xpath += " | //a[@k='" + std::to_string(i) + "']/c";
       return std::function<int64_t()>([doc, xpath] { return CountSelected(*doc, xpath); });
     },
     [](int64_t) { return int64_t{20000}; }},
    {"xpath/slashes", 8'000, false,  // the expression itself grows
     [](int64_t n) {
       auto doc = std::make_shared<tolvane::pdom::XMLDocument>();
       if (!doc->LoadFromXML_UTF8("<r><a><b/></a><c>text</c><d e=\"1\"/></r>")) std::abort();
       const std::string xpath = std::string(static_cast<size_t>(n), '/') + "b";
       return std::function<int64_t()>([doc, xpath, n] {
         return CountSelected(*doc, xpath) == 1 ? n : -1;
       });
     },
     [](int64_t n) { return n; }},
};

struct Measure {
  double seconds = 0;
  long peak_kb = 0;
  bool ok = false;
};

// Runs one size in a child: best of three, the check value compared after the runs.
Measure MeasureInChild(const Case& c, int64_t n) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::function<int64_t()> run = c.prepare(n);
    double best = 1e30;
    int64_t got = 0;
    for (int i = 0; i < 3; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      got = run();
      const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
      best = std::min(best, d.count());
    }
    const double out[2] = {best, got == c.expect(n) ? 1.0 : 0.0};
    if (write(fds[1], out, sizeof out) != static_cast<ssize_t>(sizeof out)) _exit(3);
    _exit(0);
  }
  close(fds[1]);
  double in[2] = {0, 0};
  const bool read_all = read(fds[0], in, sizeof in) == static_cast<ssize_t>(sizeof in);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Measure m;
  m.seconds = in[0];
  m.peak_kb = usage.ru_maxrss;
  m.ok = read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0 && in[1] == 1.0;
  return m;
}

// ---------------------------------------------------------------------------------------
// Memory against the input's size

// Builds the input in the child, so that nothing of it is in the parent's memory (a child's
// peak starts from what it shares with its parent).
std::string DeepDocument(int64_t levels) {
  std::string xml;
  xml.reserve(static_cast<size_t>(levels) * 7);
  for (int64_t i = 0; i < levels; ++i) xml += "<a>";
  for (int64_t i = 0; i < levels; ++i) xml += "</a>";
  return xml;
}

std::string LongTextDocument(int64_t bytes) {
  std::string xml;
  xml.reserve(static_cast<size_t>(bytes) + 7);
  xml += "<r>";
  xml.append(static_cast<size_t>(bytes), 'x');
  xml += "</r>";
  return xml;
}

// One reader over one input: load returns a check value, which must equal n (the number of
// nested elements, or of text characters).
struct MemoryCase {
  const char* name;
  int64_t base;                                  // the smallest n
  std::string (*make_input)(int64_t n);
  double target;                                 // peak bytes per input byte; 0 for none
  std::function<int64_t(tolvane::platform::Stream&)> load;
};

int64_t SaxElements(tolvane::platform::Stream& stream) {
  tolvane::xml::SAXParser parser;
  int64_t elements = 0;
  parser.SetOnStartElement([&](tolvane::xml::SAXParser&, const std::u16string&,
                               tolvane::xml::SAXAttributes&) { ++elements; });
  return parser.ParseStream(stream) ? elements : -1;
}

int64_t PdomDepth(tolvane::platform::Stream& stream) {
  tolvane::pdom::XMLDocument doc;
  if (!doc.LoadFromStream(stream)) return -1;
  int64_t depth = 0;
  for (const tolvane::pdom::XMLNode* node = doc.DocumentElement(); node;
       node = node->FirstChild()) {
    ++depth;
  }
  return depth;
}

int64_t CompactDomDepth(tolvane::platform::Stream& stream) {
  tolvane::compact::XMLDocument doc;
  doc.LoadFromStream(stream, false);
  int64_t depth = 0;
  for (tolvane::compact::XMLNode* node = doc.DocumentElement(); node;
       node = node->HasChildNodes() ? node->ChildNodes()->First() : nullptr) {
    ++depth;  // elements only: the document has nothing else
  }
  return depth;
}

int64_t CompactSaxElements(tolvane::platform::Stream& stream) {
  tolvane::compact::XMLDocument doc;
  int64_t elements = 0;
  doc.SetOnParseStartElement([&](tolvane::compact::XMLDocument&, const std::string&,
                                 const std::string&, const tolvane::compact::Strings&) {
    ++elements;
  });
  doc.LoadFromStream(stream, true);
  return elements;
}

int64_t SaxTextLength(tolvane::platform::Stream& stream) {
  tolvane::xml::SAXParser parser;
  int64_t length = 0;
  parser.SetOnCharacters([&](tolvane::xml::SAXParser&, const std::u16string& text) {
    length += static_cast<int64_t>(text.size());
  });
  return parser.ParseStream(stream) ? length : -1;
}

const MemoryCase kMemoryCases[] = {
    {"memory/deep-sax", 100'000, DeepDocument, 4.0, SaxElements},
    {"memory/deep-pdom", 100'000, DeepDocument, 12.0, PdomDepth},
    {"memory/deep-compact-dom", 100'000, DeepDocument, 16.0, CompactDomDepth},
    {"memory/deep-compact-sax", 100'000, DeepDocument, 0.0, CompactSaxElements},
    {"memory/text-sax", 5'000'000, LongTextDocument, 3.0, SaxTextLength},
};

struct MemoryMeasure {
  int64_t input_bytes = 0;
  double seconds = 0;
  double peak_bytes = 0;  // less what the child held before it made the input
  double per_input_byte = 0;
  bool ok = false;
};

// One load in a child: the child's peak less what it held before it made the input, over
// the input's size.
MemoryMeasure MeasureMemoryInChild(const MemoryCase& c, int64_t n) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const std::string xml = c.make_input(n);
    tolvane::platform::CustomMemoryStream view(xml.data(), static_cast<int64_t>(xml.size()));
    const auto t0 = std::chrono::steady_clock::now();
    int64_t got = -1;
    try {
      got = c.load(view);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", c.name, e.what());
    }
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    const double out[4] = {d.count(), got == n ? 1.0 : 0.0, static_cast<double>(xml.size()),
                           static_cast<double>(before.ru_maxrss)};
    if (write(fds[1], out, sizeof out) != static_cast<ssize_t>(sizeof out)) _exit(3);
    _exit(0);
  }
  close(fds[1]);
  double in[4] = {0, 0, 0, 0};
  const bool read_all = read(fds[0], in, sizeof in) == static_cast<ssize_t>(sizeof in);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  MemoryMeasure m;
  m.ok = read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0 && in[1] == 1.0;
  m.seconds = in[0];
  m.input_bytes = static_cast<int64_t>(in[2]);
  m.peak_bytes = (static_cast<double>(usage.ru_maxrss) - in[3]) * 1024.0;
  if (m.input_bytes > 0) m.per_input_byte = m.peak_bytes / static_cast<double>(m.input_bytes);
  return m;
}

bool RunMemoryCases(const char* only, bool check_targets, bool quick) {
  bool failed = false;
  bool header = false;
  for (const MemoryCase& c : kMemoryCases) {
    if (std::strncmp(c.name, only, std::strlen(only)) != 0) continue;
    if (!header) {
      std::printf("\n%-28s %10s %12s %12s %14s\n", "memory case", "n", "input bytes", "seconds",
                  "peak per byte");
      header = true;
    }
    // What the reader holds whatever the input (its buffers, the program's first heap),
    // which the growth leaves out: beside the smallest input it would hide the growth.
    const MemoryMeasure fixed = MeasureMemoryInChild(c, 1);
    failed |= !fixed.ok;
    std::vector<MemoryMeasure> sizes;
    for (int64_t n = quick ? c.base / 10 : c.base, k = 0; k < 3; ++k, n *= 10) {
      const MemoryMeasure m = MeasureMemoryInChild(c, n);
      sizes.push_back(m);
      std::printf("%-28s %10lld %12lld %12.6f %13.2fx%s\n", c.name, static_cast<long long>(n),
                  static_cast<long long>(m.input_bytes), m.seconds, m.per_input_byte,
                  m.ok ? "" : "  WRONG RESULT");
      failed |= !m.ok;
    }
    // Per input byte beyond the fixed part; at least 1, the input's own copy, so that a
    // smallest size that fits in the fixed part does not divide by nothing.
    auto beyond_fixed = [&](const MemoryMeasure& m) {
      return std::max((m.peak_bytes - fixed.peak_bytes) / static_cast<double>(m.input_bytes),
                      1.0);
    };
    const double growth = beyond_fixed(sizes[2]) / beyond_fixed(sizes[0]);
    const bool memory_bad = growth > kMaxMemoryGrowth;
    const bool target_missed = check_targets && c.target > 0 && sizes[2].per_input_byte > c.target;
    std::printf("%-28s fixed %.1f MB; beyond it, per byte x%.2f from the smallest to the largest",
                c.name, fixed.peak_bytes / 1e6, growth);
    if (c.target > 0) std::printf(", target %.0fx", c.target);
    std::printf("%s%s\n", memory_bad ? "  MEMORY GROWS FASTER THAN THE INPUT" : "",
                target_missed ? "  TARGET MISSED" : "");
    failed |= memory_bad || target_missed;
  }
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  bool check_targets = false;
  bool quick = false;
  const char* only = "";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--targets") == 0) {
      check_targets = true;
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "usage: %s [--targets] [--quick] [CASE-PREFIX]\n", argv[0]);
      return 2;
    } else {
      only = argv[i];
    }
  }
  bool failed = false;
  bool header = false;
  for (const Case& c : kCases) {
    if (std::strncmp(c.name, only, std::strlen(only)) != 0) continue;
    if (!header) {
      std::printf("%-28s %10s %12s %14s %10s\n", "case", "size", "seconds", "ns per unit",
                  "peak KB");
      header = true;
    }
    std::vector<Measure> sizes;
    for (int64_t n = c.base, k = 0; k < 3; ++k, n *= 4) {
      const Measure m = MeasureInChild(c, n);
      sizes.push_back(m);
      std::printf("%-28s %10lld %12.6f %14.2f %10ld%s\n", c.name, static_cast<long long>(n),
                  m.seconds, m.seconds * 1e9 / static_cast<double>(n), m.peak_kb,
                  m.ok ? "" : "  WRONG RESULT");
      failed |= !m.ok;
    }
    // Per unit of size; the smallest size may be too quick to time, so it counts as at
    // least a tenth of a millisecond.
    const double small = std::max(sizes[0].seconds, 1e-4) / static_cast<double>(c.base);
    const double large = sizes[2].seconds / static_cast<double>(c.base * 16);
    const double time_growth = large / small;
    const double memory_growth =
        static_cast<double>(sizes[2].peak_kb) / static_cast<double>(std::max(sizes[0].peak_kb, 1L));
    const bool time_bad = time_growth > kMaxTimeGrowth;
    const bool memory_bad = c.memory_flat && memory_growth > kMaxMemoryGrowth;
    std::printf("%-28s time per unit x%.2f, peak memory x%.2f%s%s\n", c.name, time_growth,
                memory_growth, time_bad ? "  SUPER-LINEAR TIME" : "",
                memory_bad ? "  MEMORY GROWS" : "");
    failed |= time_bad || memory_bad;
  }
  failed |= RunMemoryCases(only, check_targets, quick);
  return failed ? 1 : 0;
}
