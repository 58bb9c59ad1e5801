// search_items on a real store file: median and p99 time per call for 1-,
// 2-, 3- and 10-character queries over (a) 2,000 entries of which 50 are
// 1 MB texts and (b) 20,000 short entries; and the time to store a 1 MB
// text (with its search row) and a 50 MB one. Prints a table.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "core/app/app_state.h"
#include "core/commands/history_commands.h"
#include "core/commands/search_commands.h"

namespace vemra {
namespace {

using Clock = std::chrono::steady_clock;

// Words of 2 to 9 letters from a fixed seed, some with accents.
class Words {
 public:
  Words() : random_(7) {
    const char* letters[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k",      "l",     "m",
                             "n", "o", "p", "r", "s", "t", "u", "v", "w", "y", "\u00e9", "\u00fc"};
    for (int i = 0; i < 5000; ++i) {
      std::string word;
      const int length = 2 + static_cast<int>(random_() % 8);
      for (int j = 0; j < length; ++j) word += letters[random_() % std::size(letters)];
      words_.push_back(word);
    }
  }
  std::string text(std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 16);
    while (out.size() < bytes) {
      out += words_[random_() % words_.size()];
      out += ' ';
    }
    return out;
  }

 private:
  std::mt19937_64 random_;
  std::vector<std::string> words_;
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

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Store {
  std::filesystem::path dir;
  AppState state;
  explicit Store(const char* name) {
    std::string pattern = std::string("/tmp/vemra-bench-") + name + "-XXXXXX";
    dir = ::mkdtemp(pattern.data());
    state.db = Database::open(dir / "vemra.db").value();
    state.db->set_setting("max_items", "100000").value();
  }
  ~Store() {
    state.db.reset();
    std::filesystem::remove_all(dir);
  }
};

void run_queries(const char* store_name, AppState& state) {
  {
    // For comparison: the list the page shows without a search.
    std::vector<double> times;
    for (int round = 0; round < 20; ++round) {
      const auto start = Clock::now();
      auto list = get_clipboard_items(state, std::nullopt, 2000);
      times.push_back(ms(Clock::now() - start));
      if (!list) return;
    }
    std::sort(times.begin(), times.end());
    std::printf("%-34s %-9s median %7.2f ms   p99 %7.2f ms   (get_clipboard_items, chars 2000)\n", store_name, "list",
                times[times.size() / 2], times.back());
  }
  struct Kind {
    const char* label;
    std::vector<std::string> queries;
  };
  const Kind kinds[] = {
      {"1 char", {"e", "a", "q", "z", "\u00e9", "x"}},
      {"2 chars", {"ab", "ke", "zq", "\u00fcm", "xx", "th"}},
      {"3 chars", {"abc", "ing", "kem", "zzq", "\u00e9ta", "mor"}},
      {"10 chars", {"background", "abcdefghij", "kemor tabu", "\u00e9l\u00e8vestuv", "zzzzzzzzzz", "tion of th"}},
  };
  for (const Kind& kind : kinds) {
    std::vector<double> times;
    std::int64_t matched = 0;
    for (int round = 0; round < 20; ++round) {
      for (const std::string& query : kind.queries) {
        const auto start = Clock::now();
        auto answer = search_items(state, query, std::nullopt, 2000);
        times.push_back(ms(Clock::now() - start));
        if (!answer) {
          std::fprintf(stderr, "search failed: %s\n", answer.error().text.c_str());
          return;
        }
        if (round == 0) matched += (*answer)["total"].get<std::int64_t>();
      }
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    std::printf("%-34s %-9s median %7.2f ms   p99 %7.2f ms   (%zu calls, %lld matches per query on average)\n",
                store_name, kind.label, median, p99, times.size(),
                static_cast<long long>(matched / static_cast<std::int64_t>(kind.queries.size())));
  }
}

}  // namespace
}  // namespace vemra

// With an argument "a" or "b", only that store is measured.
int main(int argc, char** argv) {
  using namespace vemra;
  const std::string only = argc > 1 ? argv[1] : "";
  Words words;
  if (only.empty() || only == "a") {
    Store store("a");
    std::int64_t t = 0;
    for (int i = 0; i < 2000; ++i) {
      const bool big = i % 40 == 0;  // 50 of 2,000
      store.state.db
          ->insert_or_update(
              text_item(words.text(big ? std::size_t{1} << 20 : static_cast<std::size_t>(20 + i % 200)), ++t))
          .value();
    }
    run_queries("(a) 2,000 entries, 50 of 1 MB", store.state);

    for (std::size_t size : {std::size_t{1} << 20, std::size_t{50} << 20}) {
      std::vector<double> times;
      for (int i = 0; i < (size > (1u << 20) ? 2 : 5); ++i) {
        auto item = text_item(words.text(size), ++t);
        const auto start = Clock::now();
        store.state.db->insert_or_update(item).value();
        times.push_back(ms(Clock::now() - start));
      }
      std::sort(times.begin(), times.end());
      std::printf("insert of a %2zu MB text (search row included): median %7.1f ms\n", size >> 20,
                  times[times.size() / 2]);
    }
    std::error_code ignored;
    std::printf("store file after all that: %.1f MB\n",
                static_cast<double>(std::filesystem::file_size(store.dir / "vemra.db", ignored)) / 1e6);
  }
  if (only.empty() || only == "b") {
    Store store("b");
    std::int64_t t = 0;
    for (int i = 0; i < 20000; ++i) {
      store.state.db->insert_or_update(text_item(words.text(static_cast<std::size_t>(20 + i % 120)), ++t)).value();
    }
    run_queries("(b) 20,000 short entries", store.state);
  }
  return 0;
}
