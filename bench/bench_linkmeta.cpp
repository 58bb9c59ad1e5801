// Figures for the link-metadata scanner on pages at the 1 MiB limit: the
// extraction of all fields (every fallback searched through the whole page
// when the page has no metadata) and the lossy UTF-8 decoding.

#include <string>

#include <benchmark/benchmark.h>

#include "base/utf8.h"
#include "core/linkmeta/fetcher.h"
#include "core/linkmeta/scanner.h"

namespace {

using vemra::linkmeta::kMaxPageBytes;

// Ordinary markup without any metadata: every search runs to the end.
std::string plain_page() {
  const std::string piece = "<div class=\"card\"><p>Some text with <a href=\"/x\">a link</a> &amp; more.</p></div>\n";
  std::string page;
  while (page.size() + piece.size() <= kMaxPageBytes) page += piece;
  return page;
}

// Markup full of meta tags that never match and content attributes: the
// worst case for the backward search for "<meta".
std::string meta_heavy_page() {
  const std::string piece = "<meta property=\"og:other\" content=\"value\" name=\"x\">\n";
  std::string page;
  while (page.size() + piece.size() <= kMaxPageBytes - 100) page += piece;
  page += "<meta property=\"og:title\" content=\"Found at the end\">";
  return page;
}

void BM_ExtractUrlMeta_PlainPage(benchmark::State& state) {
  const std::string page = plain_page();
  for (auto _ : state) {
    benchmark::DoNotOptimize(vemra::linkmeta::extract_url_meta(page, "https://example.com"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_ExtractUrlMeta_PlainPage)->Unit(benchmark::kMillisecond);

void BM_ExtractUrlMeta_MetaHeavyPage(benchmark::State& state) {
  const std::string page = meta_heavy_page();
  for (auto _ : state) {
    benchmark::DoNotOptimize(vemra::linkmeta::extract_url_meta(page, "https://example.com"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_ExtractUrlMeta_MetaHeavyPage)->Unit(benchmark::kMillisecond);

void BM_ToValidUtf8(benchmark::State& state) {
  std::string bytes;
  while (bytes.size() < kMaxPageBytes) bytes += "caf\xC3\xA9 \xE2\x82\xAC text \xFF ";
  bytes.resize(kMaxPageBytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vemra::to_valid_utf8(bytes));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ToValidUtf8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
