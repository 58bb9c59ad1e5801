// The store on a real file: inserts with trimming, duplicate hits, the
// history list with its JSON form, and deleting and clearing a store of
// images.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "core/db/database.h"
#include "core/db/settings.h"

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
  std::filesystem::path path() const { return dir_ / "vemra.db"; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<Database> db_;
};

// The size of the store's write-ahead log, 0 when there is none.
std::uintmax_t wal_size(const std::filesystem::path& db) {
  std::error_code missing;
  const auto size = std::filesystem::file_size(db.string() + "-wal", missing);
  return missing ? 0 : size;
}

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

// A store of 2000 image entries of 48 KiB each (about 100 MB), as a full
// history of screenshots gives.
constexpr int kImageRows = 2000;
constexpr std::size_t kImageBytes = 48 * 1024;

ClipboardItem image_item(int n) {
  ClipboardItem item;
  item.content_type = ContentType::image;
  std::vector<std::uint8_t> bytes(kImageBytes);
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(n);
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  item.hash = sha256_hex(std::string(bytes.begin(), bytes.end()));
  item.content_text = "640x480";
  item.byte_size = static_cast<std::int64_t>(bytes.size());
  item.content_blob = std::move(bytes);
  item.created_at = n;
  return item;
}

void fill_with_images(Database& db) {
  db.set_setting(kMaxItemsKey, std::to_string(kImageRows)).value();
  for (int n = 0; n < kImageRows; ++n) db.insert_or_update(image_item(n)).value();
}

// delete_by_id of one image entry in the full store of images.
void BM_DeleteImage(benchmark::State& state) {
  StoreFile file;
  fill_with_images(file.db());
  std::int64_t id = 1;
  for (auto _ : state) benchmark::DoNotOptimize(file.db().delete_by_id(id++).value());
}
BENCHMARK(BM_DeleteImage)->Iterations(300)->Unit(benchmark::kMillisecond);

// delete_all of the full store of images, with the file's size before and after.
void BM_ClearImages(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    StoreFile file;
    fill_with_images(file.db());
    const auto before = std::filesystem::file_size(file.path()) + wal_size(file.path());
    state.ResumeTiming();
    file.db().delete_all().value();
    state.PauseTiming();
    state.counters["bytes_before"] = static_cast<double>(before);
    state.counters["bytes_after"] =
        static_cast<double>(std::filesystem::file_size(file.path()) + wal_size(file.path()));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ClearImages)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vemra

BENCHMARK_MAIN();
