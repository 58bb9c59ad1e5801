// The link previews' parts that fetch nothing: the setting, the images'
// cache, making and ending the previews and serving their images. Kept
// apart from the fetching (link_previews.cpp), so that what uses only these
// (the `vemra` command, through the store's state) does not bring libcurl in.

#include "core/linkmeta/link_previews.h"

#include <array>
#include <exception>
#include <future>
#include <random>
#include <utility>

#include "core/linkmeta/fetcher_testing.h"
#include "core/linkmeta/text.h"
#include "core/url/single_use.h"
#include "platform/item_path.h"

namespace vemra::linkmeta {

namespace {

std::string new_token() {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::random_device source;
  std::string token;
  for (int i = 0; i < 8; ++i) {
    std::uint32_t bits = source();
    for (int j = 0; j < 4; ++j) {
      token.push_back(kDigits[bits & 0xf]);
      bits >>= 4;
    }
  }
  return token;
}

}  // namespace

LinkPolicy link_policy_from_text(std::optional<std::string_view> text) {
  if (text == "always") return LinkPolicy::always;
  if (text == "never") return LinkPolicy::never;
  return LinkPolicy::except_single_use;
}

std::optional<std::string_view> deferral(LinkPolicy policy, std::string_view link, bool load) {
  if (load) return std::nullopt;
  if (policy == LinkPolicy::never) return "off";
  if (policy == LinkPolicy::except_single_use && url::looks_single_use(trim_ascii(link))) return "single_use";
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// LinkImageCache

LinkImageCache::LinkImageCache(std::size_t max_images, std::size_t max_bytes)
    : max_images_(max_images), max_bytes_(max_bytes) {}

std::optional<std::string> LinkImageCache::put(const std::string& source, FetchedImage image) {
  if (image.bytes.size() > max_bytes_ || max_images_ == 0) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (auto found = by_source_.find(source); found != by_source_.end()) {
    touch(found->second);
    return found->second->token;
  }
  std::string token = new_token();
  while (by_token_.contains(token)) token = new_token();
  total_bytes_ += image.bytes.size();
  entries_.push_front(Entry{token, source, std::move(image)});
  by_token_.emplace(token, entries_.begin());
  by_source_.emplace(source, entries_.begin());
  while (entries_.size() > max_images_ || total_bytes_ > max_bytes_) {
    const Entry& last = entries_.back();
    total_bytes_ -= last.image.bytes.size();
    by_token_.erase(last.token);
    by_source_.erase(last.source);
    entries_.pop_back();
  }
  return token;
}

std::optional<std::string> LinkImageCache::token_for(std::string_view source) {
  std::lock_guard lock(mutex_);
  auto found = by_source_.find(source);
  if (found == by_source_.end()) return std::nullopt;
  touch(found->second);
  return found->second->token;
}

std::optional<FetchedImage> LinkImageCache::get(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto found = by_token_.find(token);
  if (found == by_token_.end()) return std::nullopt;
  touch(found->second);
  return found->second->image;
}

std::size_t LinkImageCache::count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t LinkImageCache::bytes() const {
  std::lock_guard lock(mutex_);
  return total_bytes_;
}

void LinkImageCache::touch(Entries::iterator entry) { entries_.splice(entries_.begin(), entries_, entry); }

// ---------------------------------------------------------------------------
// LinkPreviews

LinkPreviews::LinkPreviews() : LinkPreviews(std::make_unique<seam::FetchOptions>()) {}

LinkPreviews::LinkPreviews(std::unique_ptr<seam::FetchOptions> options)
    : options_(std::move(options)), images_(kMaxImages, kMaxImageCacheBytes) {}

LinkPreviews::~LinkPreviews() = default;

std::optional<platform::PageResource> LinkPreviews::resource(std::string_view path) {
  const auto token = platform::parse_link_image_path(path);
  if (!token) return std::nullopt;
  auto image = images_.get(*token);
  if (!image) return std::nullopt;
  return platform::PageResource{std::move(image->mime), std::move(image->bytes)};
}

std::size_t LinkPreviews::links() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

}  // namespace vemra::linkmeta
