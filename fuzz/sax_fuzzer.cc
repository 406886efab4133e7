// The SAX parser on any bytes with settings from the input:
// - a parse ends with true or false and a parse error, never with a foreign exception; in
//   the raising mode only the reader's own exception escapes;
// - memory and a stream that hands out a few bytes per read give the same events;
// - in strict mode a successful parse has balanced start and end events with matching
//   names; the attribute lookup by name (hash index from many attributes on) finds the
//   first of each name; with the well-formedness level no repeated name gets through;
// - a handler that stops the parse after any event ends it there: no later event.
#include <cstdint>
#include <string>
#include <vector>

#include "chunk_stream.h"
#include "fuzz_support.h"
#include "tokenizer/reader/sax_parser.h"
#include "tokenizer/text/text_reader.h"

namespace {

using tolvane::fuzz::Check;
using tolvane::text::TextReaderErrorHandling;
using tolvane::xml::SAXAttributes;
using tolvane::xml::SAXParser;

struct Run {
  std::u16string events;
  std::vector<std::u16string> open;
  bool balanced = true;
  bool ok = false;
  bool raised = false;
  int count = 0;
  int events_after_stop = 0;  // not counting the end of an empty element that stopped it
  char16_t stopped_in = 0;
  char16_t last_kind = 0;
  std::string reason;
};

void Add(Run& run, char16_t kind, std::u16string_view a, std::u16string_view b = {}) {
  if (kind != u'=') run.last_kind = kind;
  run.events += kind;
  run.events += static_cast<char16_t>(a.size() & 0xFFFF);
  run.events += a;
  run.events += static_cast<char16_t>(b.size() & 0xFFFF);
  run.events += b;
}

Run Parse(std::string_view bytes, uint8_t flags, int64_t chunk, int stop_after) {
  Run run;
  SAXParser parser;
  auto& settings = parser.ReaderSettings();
  settings.SetStrictXML(flags & 1);
  settings.SetBreakReading((flags & 2) ? tolvane::text::XMLBreakReading::kNone
                                       : tolvane::text::XMLBreakReading::kAfterDocumentElement);
  settings.SetExpandEntities(!(flags & 4));
  settings.SetWellFormed(flags & 32);
  const auto handling = static_cast<TextReaderErrorHandling>(((flags >> 3) & 3) % 3);
  settings.SetErrorHandling(handling);
  bool stopped = false;
  // The events of the token being read finish after StopParsing: "<a/>" gives its end
  // event in the same token as its start event.
  auto count = [&](SAXParser& sender) {
    const char16_t kind = run.last_kind;
    if (stopped) {
      if (run.stopped_in == u'<' && kind == u'>') {
        run.stopped_in = 0;
      } else {
        ++run.events_after_stop;
      }
    }
    if (++run.count == stop_after) {
      sender.StopParsing();
      stopped = true;
      run.stopped_in = kind;
    }
  };
  parser.SetOnStartDocument([&](SAXParser& p) { Add(run, u'S', u""); count(p); });
  parser.SetOnEndDocument([&](SAXParser& p) { Add(run, u'E', u""); count(p); });
  parser.SetOnCharacters([&](SAXParser& p, const std::u16string& text) {
    Add(run, u'T', text);
    count(p);
  });
  parser.SetOnComment([&](SAXParser& p, const std::u16string& text) {
    Add(run, u'C', text);
    count(p);
  });
  parser.SetOnProcessingInstruction(
      [&](SAXParser& p, const std::u16string& target, const std::u16string& content) {
        Add(run, u'P', target, content);
        count(p);
      });
  parser.SetOnStartElement(
      [&](SAXParser& p, const std::u16string& name, SAXAttributes& attributes) {
        Add(run, u'<', name);
        for (int32_t i = 0; i < attributes.Count(); ++i) {
          const auto* a = attributes.GetAttributeItem(i);
          Add(run, u'=', a->AttrName(), a->AttrValue());
          // Repeated names are delivered (the tokenizer does not test for them); the lookup
          // finds the first.
          int32_t first = i;
          for (int32_t k = 0; k < i && first == i; ++k) {
            if (attributes.GetAttributeItem(k)->AttrName() == a->AttrName()) first = k;
          }
          Check(first == i || !(flags & 32) || !(flags & 1),
                "the well-formedness level lets no repeated attribute through",
                tolvane::fuzz::Printable(a->AttrName()));
          const int32_t found = attributes.IndexOf(a->AttrName());
          Check(found == first, "an attribute is found by its name, the first of repeated ones",
                tolvane::fuzz::Printable(a->AttrName()) + " at " + std::to_string(i) + " found " +
                    std::to_string(found) + " of " + std::to_string(attributes.Count()));
        }
        run.open.push_back(name);
        count(p);
      });
  parser.SetOnEndElement([&](SAXParser& p, const std::u16string& name) {
    Add(run, u'>', name);
    if (run.open.empty() || run.open.back() != name) {
      run.balanced = false;
    } else {
      run.open.pop_back();
    }
    count(p);
  });
  tolvane::platform::CustomMemoryStream memory(bytes.data(), static_cast<int64_t>(bytes.size()));
  tolvane::fuzz::ChunkStream chunked(bytes, chunk);
  try {
    run.ok = chunk == 0 ? parser.ParseBuffer(bytes.data(), static_cast<int64_t>(bytes.size()))
                        : parser.ParseStream(chunked);
  } catch (const tolvane::text::TextReaderException& e) {
    Check(handling == TextReaderErrorHandling::kRaise,
          "only the raising mode lets a parse error out", e.what());
    run.raised = true;
  } catch (const tolvane::platform::ReadError&) {
    run.raised = true;  // a UTF-8 sequence cut short at the end of the data
  }
  if (parser.ParseError()) run.reason = parser.ParseError()->Reason();
  if (!run.ok && !run.raised && !stopped) {
    Check(parser.ParseError() != nullptr || handling == TextReaderErrorHandling::kRaise,
          "a failed parse leaves its error");
  }
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvane::fuzz::FuzzInput input(data, size);
  const uint8_t flags = input.TakeByte();
  const int64_t chunk = 1 + input.TakeIndex(32);
  const int stop_after = static_cast<int>(input.TakeIndex(64));  // 0: never
  const std::string_view bytes = input.Rest();

  const Run direct = Parse(bytes, flags, 0, 0);
  const Run buffered = Parse(bytes, flags, chunk, 0);
  Check(direct.events == buffered.events && direct.ok == buffered.ok &&
            direct.reason == buffered.reason,
        "the buffered stream gives the events of reading memory",
        tolvane::fuzz::FirstDifference(direct.events, buffered.events));
  if ((flags & 1) && direct.ok) {
    Check(direct.balanced && direct.open.empty(), "a strict parse balances its elements",
          tolvane::fuzz::Printable(direct.events));
  }
  if (stop_after > 0) {
    const Run stopped = Parse(bytes, flags, 0, stop_after);
    Check(stopped.events_after_stop == 0, "no event after StopParsing");
    Check(direct.events.compare(0, stopped.events.size(), stopped.events) == 0,
          "a stopped parse gives the first events of a full one");
  }
  return 0;
}
