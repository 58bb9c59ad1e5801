#include "core/linkmeta/link_previews.h"

#include <array>
#include <exception>
#include <future>
#include <random>
#include <utility>

#include "core/linkmeta/fetcher_testing.h"
#include "core/url/single_use.h"
#include "platform/item_path.h"

namespace vemra::linkmeta {

namespace {

std::string_view trim_ascii(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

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

std::expected<UrlMeta, std::string> LinkPreviews::meta(std::string_view link) {
  const std::string key(trim_ascii(link));
  std::shared_ptr<Slot> slot;
  {
    std::unique_lock lock(mutex_);
    if (auto found = slots_.find(key); found != slots_.end()) {
      std::shared_ptr<Slot> waiting = found->second;
      settled_.wait(lock, [&] { return waiting->done; });
      return waiting->result;
    }
    slot = std::make_shared<Slot>();
    slots_.emplace(key, slot);
    order_.push_back(key);
    make_room();
  }
  std::expected<UrlMeta, std::string> result = std::unexpected(std::string("Internal error"));
  try {
    result = fetch(key);
  } catch (const std::exception& error) {
    result = std::unexpected(std::string("Internal error: ") + error.what());
  } catch (...) {
  }
  std::size_t bytes = key.size();
  if (result) {
    for (const auto* text :
         {&result->title, &result->description, &result->image, &result->site_name, &result->favicon}) {
      if (*text) bytes += (*text)->size();
    }
  } else {
    bytes += result.error().size();
  }
  {
    std::lock_guard lock(mutex_);
    slot->result = result;
    slot->done = true;
    slot->bytes = bytes;
    link_bytes_ += bytes;
    make_room();
  }
  settled_.notify_all();
  return result;
}

void LinkPreviews::make_room() {
  // The oldest links that are settled go first; one being fetched stays.
  for (auto it = order_.begin(); (slots_.size() > kMaxLinks || link_bytes_ > kMaxLinkBytes) && it != order_.end();) {
    auto held = slots_.find(*it);
    if (held != slots_.end() && !held->second->done) {
      ++it;
      continue;
    }
    if (held != slots_.end()) {
      link_bytes_ -= held->second->bytes;
      slots_.erase(held);
    }
    it = order_.erase(it);
  }
}

std::expected<UrlMeta, std::string> LinkPreviews::fetch(const std::string& link) {
  auto meta = seam::fetch_url_meta(link, *options_);
  if (!meta) return meta;
  // The site icon is fetched beside the image.
  auto icon = std::async(std::launch::async, [this, source = meta->favicon] { return keep_image(source); });
  meta->image = keep_image(meta->image);
  meta->favicon = icon.get();
  return meta;
}

std::optional<std::string> LinkPreviews::keep_image(const std::optional<std::string>& source) {
  if (!source) return std::nullopt;
  std::optional<std::string> token = images_.token_for(*source);
  if (!token) {
    auto image = seam::fetch_image(*source, *options_);
    if (!image) return std::nullopt;
    token = images_.put(*source, std::move(*image));
  }
  if (!token) return std::nullopt;
  return std::string(platform::kLinkImagesPrefix) + *token;
}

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

namespace seam {

std::shared_ptr<LinkPreviews> make_link_previews(const FetchOptions& options) {
  return std::shared_ptr<LinkPreviews>(new LinkPreviews(std::make_unique<FetchOptions>(options)));
}

}  // namespace seam

}  // namespace vemra::linkmeta
