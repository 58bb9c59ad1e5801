// The cost of one watcher pass, and of the PNG settings it encodes with.
//
// The images are screenshot-like and deterministic: flat window backgrounds,
// title-bar and button gradients, and lines of small glyph-like marks.

#include <benchmark/benchmark.h>

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "base/png_codec.h"
#include "base/sha256.h"
#include "core/app/host_page_events.h"
#include "core/clipboard/watcher.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "platform/fake/fake_host.h"
#include "platform/fake/fake_system.h"

namespace vemra {
namespace {

platform::RgbaImage screenshot(std::uint32_t w, std::uint32_t h, bool with_photo = true, std::uint32_t seed = 1) {
  platform::RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0xFF)};
  auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = &image.pixels[(std::size_t{y} * w + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
  };
  // Desktop: a vertical gradient.
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      put(x, y, static_cast<std::uint8_t>(40 + y * 60 / h), static_cast<std::uint8_t>(70 + y * 50 / h),
          static_cast<std::uint8_t>(120 + x * 40 / w));
    }
  }
  std::mt19937 engine(seed);
  // mt19937 draws 32-bit values (in a wider result type on LP64).
  auto random = [&engine] { return static_cast<std::uint32_t>(engine()); };
  // Windows: flat bodies, gradient title bars, text lines.
  for (int win = 0; win < 6; ++win) {
    const std::uint32_t wx = random() % (w * 2 / 3), wy = random() % (h * 2 / 3);
    const std::uint32_t ww = w / 4 + random() % (w / 3), wh = h / 4 + random() % (h / 3);
    const std::uint8_t shade = static_cast<std::uint8_t>(230 + random() % 25);
    for (std::uint32_t y = wy; y < std::min(h, wy + wh); ++y) {
      for (std::uint32_t x = wx; x < std::min(w, wx + ww); ++x) {
        if (y < wy + 36) {
          const auto t = static_cast<std::uint8_t>(200 - (y - wy) * 2);
          put(x, y, t, t, static_cast<std::uint8_t>(t + 20));
        } else {
          put(x, y, shade, shade, shade);
        }
      }
    }
    // Text: rows of 7×12 glyph cells with a few dark, antialiased marks each.
    for (std::uint32_t ty = wy + 50; ty + 12 < std::min(h, wy + wh); ty += 20) {
      std::uint32_t tx = wx + 12;
      const std::uint32_t line_end = std::min(w, wx + ww) - 12 - random() % (ww / 3 + 1);
      while (tx + 7 < line_end) {
        if (random() % 6 == 0) {
          tx += 7;  // a space
          continue;
        }
        for (int mark = 0; mark < 14; ++mark) {
          const std::uint32_t gx = tx + random() % 6, gy = ty + random() % 12;
          const auto ink = static_cast<std::uint8_t>(20 + random() % 120);
          put(gx, gy, ink, ink, ink);
        }
        tx += 7;
      }
    }
  }
  if (!with_photo) return image;
  // A photo in one window: smooth colour fields with a little sensor noise.
  const std::uint32_t px = w / 2, py = h / 8, pw = w / 3, ph = h / 3;
  for (std::uint32_t y = py; y < std::min(h, py + ph); ++y) {
    for (std::uint32_t x = px; x < std::min(w, px + pw); ++x) {
      const double u = static_cast<double>(x - px) / pw, v = static_cast<double>(y - py) / ph;
      auto noise = [&] { return static_cast<int>(random() % 7) - 3; };
      auto clamp = [](int c) { return static_cast<std::uint8_t>(std::clamp(c, 0, 255)); };
      put(x, y, clamp(static_cast<int>(120 + 90 * std::sin(u * 5 + v * 2)) + noise()),
          clamp(static_cast<int>(110 + 80 * std::cos(v * 4 - u)) + noise()),
          clamp(static_cast<int>(90 + 60 * std::sin(u * v * 9)) + noise()));
    }
  }
  return image;
}

// A store, a fake backend and a watcher on them.
struct Rig {
  Rig() {
    dir = std::filesystem::temp_directory_path() / ("vemra-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    db = *Database::open(dir / "vemra.db");
    (void)db->set_setting(kMaxItemsKey, "10");
    system.set_running_apps({{"org.gnome.TextEditor", "Text Editor"}});
    system.set_frontmost("org.gnome.TextEditor");
    watcher = std::make_unique<ClipboardWatcher>(page, system, db, std::make_shared<std::atomic<bool>>(false),
                                                 std::move(*system.open_clipboard_reader()));
  }
  ~Rig() {
    watcher.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::shared_ptr<Database> db;
  platform::fake::FakeHost host;
  HostPageEvents page{host};
  platform::fake::FakeSystem system;
  std::unique_ptr<ClipboardWatcher> watcher;
};

void BM_PassUnchangedShortText(benchmark::State& state) {
  Rig rig;
  rig.system.set_text("https://example.com/some/page");
  rig.watcher->run_pass();
  for (auto _ : state) rig.watcher->run_pass();
}
BENCHMARK(BM_PassUnchangedShortText);

void BM_PassUnchanged1MBText(benchmark::State& state) {
  Rig rig;
  std::string text(1 << 20, 'x');
  for (std::size_t i = 0; i < text.size(); i += 61) text[i] = '\n';
  rig.system.set_text(text);
  rig.watcher->run_pass();
  for (auto _ : state) rig.watcher->run_pass();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_PassUnchanged1MBText)->Unit(benchmark::kMillisecond);

void BM_PassUnchanged4KImage(benchmark::State& state) {
  Rig rig;
  rig.system.set_image(screenshot(3840, 2160));
  rig.watcher->run_pass();
  for (auto _ : state) rig.watcher->run_pass();
}
BENCHMARK(BM_PassUnchanged4KImage)->Unit(benchmark::kMillisecond);

// The same with a backend that reports its change count (the X11 one does):
// passes while nothing changed end before reading anything.
void BM_PassUnchanged4KImageWithChangeCount(benchmark::State& state) {
  Rig rig;
  rig.system.set_reports_change_count(true);
  rig.system.set_image(screenshot(3840, 2160));
  rig.watcher->run_pass();
  rig.watcher->run_pass();
  for (auto _ : state) rig.watcher->run_pass();
}
BENCHMARK(BM_PassUnchanged4KImageWithChangeCount);

// What the fake clipboard alone costs per image read (a 33 MB copy), to
// subtract from the pass above.
void BM_FakeRead4KImage(benchmark::State& state) {
  Rig rig;
  rig.system.set_image(screenshot(3840, 2160));
  auto clipboard = std::move(*rig.system.open_clipboard_reader());
  for (auto _ : state) benchmark::DoNotOptimize(clipboard->read_image());
}
BENCHMARK(BM_FakeRead4KImage)->Unit(benchmark::kMillisecond);

void BM_PassNew4KImage(benchmark::State& state) {
  Rig rig;
  auto image = screenshot(3840, 2160);
  std::uint8_t tick = 0;
  for (auto _ : state) {
    state.PauseTiming();
    image.pixels[4 * 1000] = ++tick;  // a new copy of almost the same screen
    image.pixels[4 * 1001] = static_cast<std::uint8_t>(tick * 7);
    rig.system.set_image(image);
    state.ResumeTiming();
    rig.watcher->run_pass();
  }
  if (static_cast<std::int64_t>(rig.host.events().size()) != state.iterations())
    state.SkipWithError("an image was not recorded");
}
BENCHMARK(BM_PassNew4KImage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// PNG encoding of a 4K screenshot (with or without a photo in it) with one
// group of settings, plus the SHA-256 of the result. Counters: PNG size in
// bytes and in per cent of the raw pixels.
void BM_Encode4K(benchmark::State& state, PngSettings settings, bool with_photo) {
  static const auto plain = screenshot(3840, 2160, false);
  static const auto photo = screenshot(3840, 2160, true);
  const auto& image = with_photo ? photo : plain;
  std::size_t size = 0;
  for (auto _ : state) {
    auto png = encode_png_rgba(image.width, image.height, image.pixels, settings);
    if (!png) {
      state.SkipWithError(png.error().c_str());
      return;
    }
    size = png->size();
    benchmark::DoNotOptimize(sha256_hex(std::span<const std::uint8_t>(*png)));
  }
  state.counters["png_bytes"] = static_cast<double>(size);
  state.counters["pct_of_raw"] = 100.0 * static_cast<double>(size) / static_cast<double>(image.pixels.size());
}

#define VEMRA_ENCODE_BENCH(name, settings)                                                     \
  BENCHMARK_CAPTURE(BM_Encode4K, name##_text, settings, false)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(BM_Encode4K, name##_text_photo, settings, true)->Unit(benchmark::kMillisecond)

VEMRA_ENCODE_BENCH(libpng_default, kLibpngDefaultSettings);
VEMRA_ENCODE_BENCH(chosen, kClipboardPngSettings);
VEMRA_ENCODE_BENCH(l1_none, (PngSettings{1, PNG_FILTER_NONE, -1}));
VEMRA_ENCODE_BENCH(l1_sub, (PngSettings{1, PNG_FILTER_SUB, -1}));
VEMRA_ENCODE_BENCH(l1_up, (PngSettings{1, PNG_FILTER_UP, -1}));
VEMRA_ENCODE_BENCH(l1_paeth, (PngSettings{1, PNG_FILTER_PAETH, -1}));
VEMRA_ENCODE_BENCH(l1_adaptive, (PngSettings{1, PNG_ALL_FILTERS, -1}));
VEMRA_ENCODE_BENCH(l1_rle_sub, (PngSettings{1, PNG_FILTER_SUB, Z_RLE}));
VEMRA_ENCODE_BENCH(l2_sub, (PngSettings{2, PNG_FILTER_SUB, -1}));
VEMRA_ENCODE_BENCH(l3_sub, (PngSettings{3, PNG_FILTER_SUB, -1}));
VEMRA_ENCODE_BENCH(l3_adaptive, (PngSettings{3, PNG_ALL_FILTERS, -1}));
VEMRA_ENCODE_BENCH(l6_sub, (PngSettings{6, PNG_FILTER_SUB, -1}));

}  // namespace
}  // namespace vemra

BENCHMARK_MAIN();
