// Throughput of reading notes, in MB/s of note file text: parse_note,
// cover::derive, searchable_text of a body on its own, and all three together
// (what indexing does per note, reusing the parse), with plain gumbo (parse,
// then free with its defaults) as the reference run.
//
//   core_bench [--vault=DIR] [benchmark flags]
//
// Without --vault it generates 1,000 synthetic notes in memory.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "brenik/vault/cover.h"
#include "brenik/vault/parser.h"
#include "brenik/vault/text.h"
#include "synthetic_vault.h"

namespace {

std::vector<std::string> g_notes;
std::vector<brenik::vault::ParsedNote> g_parsed;
std::int64_t g_bytes = 0;

void BM_GumboParseAndFree(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& note : g_notes) {
      GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, note.data(), note.size());
      benchmark::DoNotOptimize(out->root);
      gumbo_destroy_output(&kGumboDefaultOptions, out);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * g_bytes);
}

void BM_ParseNote(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& note : g_notes) benchmark::DoNotOptimize(brenik::vault::parse_note(note));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * g_bytes);
}

void BM_CoverDerive(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& note : g_parsed) benchmark::DoNotOptimize(brenik::vault::cover::derive(note.meta, note.body));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * g_bytes);
}

void BM_ParseNoteAndCover(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& note : g_notes) {
      auto parsed = brenik::vault::parse_note(note);
      benchmark::DoNotOptimize(brenik::vault::cover::derive(parsed->meta, parsed->body));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * g_bytes);
}

// From the body alone, as a caller without a fresh parse pays for it.
void BM_SearchableText(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& note : g_parsed) benchmark::DoNotOptimize(brenik::vault::searchable_text(note.body));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * g_bytes);
}

// The walk alone, over bodies parsed beforehand: what parse_note adds to
// every parse so that indexing needs no second one.
void BM_SearchableTextWalk(benchmark::State& state) {
  std::vector<brenik::html::Document> docs;
  for (const auto& note : g_parsed) docs.push_back(brenik::html::Document::parse_fragment(note.body));
  for (auto _ : state) {
    for (const auto& doc : docs) benchmark::DoNotOptimize(brenik::vault::searchable_text(doc.root()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * g_bytes);
}

void BM_IndexNote(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& note : g_notes) {
      auto parsed = brenik::vault::parse_note(note);
      benchmark::DoNotOptimize(brenik::vault::cover::derive(parsed->meta, parsed->body));
      benchmark::DoNotOptimize(brenik::vault::searchable_text(parsed->body));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * g_bytes);
}

BENCHMARK(BM_GumboParseAndFree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoverDerive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNoteAndCover)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchableText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchableTextWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexNote)->Unit(benchmark::kMillisecond);

// A note of n attributes, all on one element or one on each of n elements:
// reading it must cost the same either way (the parser compares each new
// attribute of an element with all before it).
std::string attribute_note(std::int64_t n, bool one_element) {
  std::string body = one_element ? "<p" : "";
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string attribute = " data-a" + std::to_string(i) + "=\"v\"";
    body += one_element ? attribute : "<p" + attribute + ">x</p>";
  }
  if (one_element) body += ">x</p>";
  return "<!DOCTYPE html><html><head><title>A</title></head><body>" + body + "</body></html>";
}

void attribute_parse(benchmark::State& state, bool one_element) {
  const std::string note = attribute_note(state.range(0), one_element);
  for (auto _ : state) benchmark::DoNotOptimize(brenik::vault::parse_note(note));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(note.size()));
}
void BM_AttributesOnOneElement(benchmark::State& state) { attribute_parse(state, true); }
void BM_AttributesOnManyElements(benchmark::State& state) { attribute_parse(state, false); }
BENCHMARK(BM_AttributesOnOneElement)->Arg(10'000)->Arg(40'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttributesOnManyElements)->Arg(10'000)->Arg(40'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each benchmark's rate (the median when repeated)
// for the ratios at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  RateReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates[run.run_name.function_name] = it->second.value;
      if (!run.run_name.args.empty()) seconds[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> rates;
  std::map<std::string, double> seconds;  // by "function/argument", in the benchmark's unit
};

}  // namespace

int main(int argc, char** argv) {
  std::string vault;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--vault=")) {
      vault = std::string(arg.substr(8));
    } else {
      args.push_back(argv[i]);
    }
  }
  if (vault.empty()) {
    for (int i = 0; i < 1000; ++i) g_notes.push_back(brenik::bench::synthetic_note(i, 1000, 1).html);
  } else {
    g_notes = brenik::bench::read_notes(vault);
  }
  if (g_notes.empty()) {
    std::fprintf(stderr, "core_bench: no notes in %s\n", vault.c_str());
    return 1;
  }
  for (const auto& note : g_notes) {
    g_bytes += static_cast<std::int64_t>(note.size());
    g_parsed.push_back(*brenik::vault::parse_note(note));
  }
  std::printf("%zu notes, %.1f MB, %.0f bytes per note\n", g_notes.size(), static_cast<double>(g_bytes) / 1e6,
              static_cast<double>(g_bytes) / static_cast<double>(g_notes.size()));

  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double reference = reporter.rates["BM_GumboParseAndFree"];
  if (reference > 0) {
    for (const char* name : {"BM_ParseNote", "BM_ParseNoteAndCover", "BM_IndexNote"}) {
      const double rate = reporter.rates[name];
      if (rate > 0) {
        std::printf("%s: %.1f MB/s, %.2fx the throughput of gumbo parse+free (%.1f MB/s)\n", name, rate / 1e6,
                    rate / reference, reference / 1e6);
      }
    }
  }
  for (const char* n : {"10000", "40000", "200000"}) {
    const double one = reporter.seconds[std::string("BM_AttributesOnOneElement/") + n];
    const double many = reporter.seconds[std::string("BM_AttributesOnManyElements/") + n];
    if (one > 0 && many > 0) {
      std::printf("%s attributes: on one element %.1f ms, on as many elements %.1f ms: %.2fx\n", n, one, many,
                  one / many);
    }
  }
  return 0;
}
