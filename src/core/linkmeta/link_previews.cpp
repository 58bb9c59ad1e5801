#include "core/linkmeta/link_previews.h"

#include <exception>
#include <future>
#include <utility>

#include "core/linkmeta/fetcher_testing.h"
#include "core/linkmeta/text.h"
#include "platform/item_path.h"

namespace vemra::linkmeta {

// ---------------------------------------------------------------------------
// LinkPreviews: the fetching (the rest is in link_cache.cpp)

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

namespace seam {

std::shared_ptr<LinkPreviews> make_link_previews(const FetchOptions& options) {
  return std::shared_ptr<LinkPreviews>(new LinkPreviews(std::make_unique<FetchOptions>(options)));
}

}  // namespace seam

}  // namespace vemra::linkmeta
