// The store on a real file: inserts with trimming, duplicate hits, and the
// history list with its JSON form.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/util/sha256.h"

namespace vemra {
namespace {

class StoreFile {
 public:
  StoreFile() {
    std::string pattern = "/tmp/vemra-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern.data());
    db_ = Database::open(dir_ / "vemra.db").value();
  }
  ~StoreFile() {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  Database& db() { return *db_; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<Database> db_;
};

ClipboardItem text_item(std::string text, std::int64_t created_at) {
  ClipboardItem item;
  item.hash = sha256_hex(text);
  item.byte_size = static_cast<std::int64_t>(text.size());
  item.content_text = std::move(text);
  item.created_at = created_at;
  item.source_app = "org.example.Editor";
  return item;
}

// New content with `rows` rows present and max_items = rows, so every insert trims one.
void BM_InsertNew(benchmark::State& state) {
  StoreFile file;
  const auto rows = state.range(0);
  file.db().set_setting(kMaxItemsKey, std::to_string(rows)).value();
  std::int64_t n = 0;
  for (; n < rows; ++n) file.db().insert_or_update(text_item("seed " + std::to_string(n), n)).value();
  for (auto _ : state) {
    ++n;
    benchmark::DoNotOptimize(file.db().insert_or_update(text_item("new " + std::to_string(n), n)).value());
  }
}
BENCHMARK(BM_InsertNew)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_DuplicateHit(benchmark::State& state) {
  StoreFile file;
  for (int i = 0; i < 200; ++i) file.db().insert_or_update(text_item("seed " + std::to_string(i), i)).value();
  const auto item = text_item("seed 100", 0);
  std::int64_t t = 1000;
  for (auto _ : state) {
    auto copy = item;
    copy.created_at = ++t;
    benchmark::DoNotOptimize(file.db().insert_or_update(copy).value());
  }
}
BENCHMARK(BM_DuplicateHit)->Unit(benchmark::kMicrosecond);

// get_recent_without_blobs(200) and the JSON text the page receives.
// Arg 0: 200 texts of 100 bytes. Arg 1: the same with ten 1 MB texts among them.
void BM_ListWithJson(benchmark::State& state) {
  StoreFile file;
  for (int i = 0; i < 200; ++i) {
    const bool big = state.range(0) == 1 && i % 20 == 0;
    const char letter = static_cast<char>('a' + i % 26);
    std::string text = big ? std::string(1 << 20, letter) : std::string(100, letter);
    text += std::to_string(i);
    file.db().insert_or_update(text_item(std::move(text), i)).value();
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto items = file.db().get_recent_without_blobs(200).value();
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& item : items) array.push_back(to_json(item));
    const std::string text = array.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListWithJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vemra

BENCHMARK_MAIN();
