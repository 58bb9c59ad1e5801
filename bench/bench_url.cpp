// URL parser throughput, and its scaling on long inputs (the complexity
// figures show time growing linearly with input length).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "core/url/public_url.h"
#include "core/url/url.h"

namespace {

std::string repeat(std::string_view unit, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

void BM_ParseTypicalLink(benchmark::State& state) {
  const std::string input = "https://www.example.com/articles/2024/05/some-title?ref=feed&utm=x#top";
  for (auto _ : state) benchmark::DoNotOptimize(vemra::url::parse(input));
}
BENCHMARK(BM_ParseTypicalLink);

void BM_ParseRelative(benchmark::State& state) {
  const auto base = vemra::url::parse("https://www.example.com/a/b/c/page.html?q=1");
  for (auto _ : state) benchmark::DoNotOptimize(vemra::url::parse("../../img/pic.png", &*base));
}
BENCHMARK(BM_ParseRelative);

void BM_ParseInternationalHost(benchmark::State& state) {
  const std::string input = "https://bücher.例え.テスト/パス?クエリ";
  for (auto _ : state) benchmark::DoNotOptimize(vemra::url::parse(input));
}
BENCHMARK(BM_ParseInternationalHost);

void BM_ValidatePublicUrl(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(vemra::url::validate_public_url("http://0x7f.1/x", false));
  }
}
BENCHMARK(BM_ValidatePublicUrl);

void BM_LongPath(benchmark::State& state) {
  const std::string input = "https://example.com/" + repeat("segment/", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vemra::url::parse(input));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LongPath)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Complexity();

void BM_LongInternationalDomain(benchmark::State& state) {
  const std::string input = "https://" +
                            repeat(
                                "b\xC3\xBC"
                                "cher.",
                                static_cast<std::size_t>(state.range(0))) +
                            "example/";
  for (auto _ : state) benchmark::DoNotOptimize(vemra::url::parse(input));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LongInternationalDomain)->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Complexity();

void BM_ManyAtSigns(benchmark::State& state) {
  const std::string input = "https://" + std::string(static_cast<std::size_t>(state.range(0)), '@') + "host/";
  for (auto _ : state) benchmark::DoNotOptimize(vemra::url::parse(input));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ManyAtSigns)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Complexity();

}  // namespace

BENCHMARK_MAIN();
