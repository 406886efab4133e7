// Path selection over one marks file loaded into a pooled document: a descendant search
// (general mode, which numbers the reachable nodes), and two direct paths that walk only
// the children they name. Each benchmark checks its result after the timed loop.
//
//   tolvane-bench-xpath [marks-file] [benchmark flags]
// The file is the first argument that is not a flag, else $TOLVANE_MARKS, else
// run/marks.sml.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "marks_arguments.h"
#include "platform/stream.h"
#include "tokenizer/pdom/xml_document.h"

namespace {

using tolvane::pdom::XMLDocument;
using tolvane::pdom::XMLNode;
using tolvane::pdom::XMLNodeList;

std::unique_ptr<XMLDocument> g_doc;
int32_t g_rows = 0;  // ROW elements, counted by walking the tree
XMLNode* g_last_row = nullptr;
XMLNode* g_row_5000 = nullptr;

void BM_AllRows(benchmark::State& state) {
  std::shared_ptr<XMLNodeList> list;
  for (auto _ : state) {
    list = g_doc->Node()->SelectNodes(u"//ROW");
    benchmark::DoNotOptimize(list.get());
  }
  if (list->Count() != g_rows || list->GetLast() != g_last_row) {
    state.SkipWithError("//ROW did not give every ROW element in document order");
  }
  state.counters["nodes"] = list->Count();
}

void BM_RowById(benchmark::State& state) {
  std::shared_ptr<XMLNodeList> list;
  for (auto _ : state) {
    list = g_doc->DocumentElement()->SelectNodes(u"ROWDATA/ROW[@id='5000']");
    benchmark::DoNotOptimize(list.get());
  }
  if (g_row_5000 == nullptr || list->Count() != 1 || list->Get(0) != g_row_5000) {
    state.SkipWithError("ROWDATA/ROW[@id='5000'] did not give the row with id 5000");
  }
}

void BM_LastRow(benchmark::State& state) {
  std::shared_ptr<XMLNodeList> list;
  for (auto _ : state) {
    list = g_doc->DocumentElement()->SelectNodes(u"ROWDATA/ROW[last()]");
    benchmark::DoNotOptimize(list.get());
  }
  if (list->Count() != 1 || list->Get(0) != g_last_row) {
    state.SkipWithError("ROWDATA/ROW[last()] did not give the last row");
  }
}

BENCHMARK(BM_AllRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowById)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastRow)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tolvane::bench::MarksArguments parsed = tolvane::bench::ParseMarksArguments(argc, argv);
  const std::string& path = parsed.path;
  std::vector<char*>& args = parsed.benchmark_args;
  g_doc = std::make_unique<XMLDocument>();
  try {
    tolvane::platform::MemoryStream file;
    file.LoadFromFile(path);
    if (!g_doc->LoadFromStream(file)) {
      std::fprintf(stderr, "tolvane-bench-xpath: %s is not well-formed\n", path.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolvane-bench-xpath: %s\n", e.what());
    return 1;
  }
  // The expected results, found by walking the lists directly.
  XMLNode* row_data = nullptr;
  if (XMLNode* root = g_doc->DocumentElement()) root->FindChild(u"ROWDATA", row_data);
  const int32_t row_id = g_doc->IndexOfString(u"ROW");
  for (XMLNode* n = row_data ? row_data->FirstChild() : nullptr; n; n = n->NextSibling()) {
    if (n->NodeNameId() != row_id) continue;
    ++g_rows;
    g_last_row = n;
    if (g_row_5000 == nullptr && n->GetAttribute(u"id") == u"5000") g_row_5000 = n;
  }
  std::printf("file: %s, %lld nodes, %d ROW elements\n", path.c_str(),
              static_cast<long long>(g_doc->AbsoluteNodeCount()), g_rows);

  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
