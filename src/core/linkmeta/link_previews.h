#pragma once

// The link previews the page shows: each link's metadata, its image and its
// site icon, fetched by the core once per run and shared by the card's
// lookup (fetch_og_image) and the preview panel's (fetch_url_meta). The
// page never loads a remote address: the image and the icon are fetched
// here under the fetcher's address rules and handed to the page as paths
// of its own scheme, "/link-images/<token>", served from a bounded cache
// in memory.
//
// Thread rules: every member may be called from any thread at once.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/linkmeta/fetcher.h"
#include "core/linkmeta/url_meta.h"
#include "platform/host.h"

namespace vemra::linkmeta {

class LinkPreviews;

namespace seam {
struct FetchOptions;
// Previews whose fetches use test options (see fetcher_testing.h); the
// program's are default-constructed.
std::shared_ptr<LinkPreviews> make_link_previews(const FetchOptions& options);
}  // namespace seam

// The setting "link_previews": whether a link's page is fetched on its own.
enum class LinkPolicy {
  always,             // "always"
  except_single_use,  // "except_single_use": not for links that look single-use
  never,              // "never": only when the user asks for it
};

// The policy a stored text names; anything else (no row included) is
// except_single_use.
LinkPolicy link_policy_from_text(std::optional<std::string_view> text);

// Why a fetch of `link` is held back, as the commands answer it in
// {"deferred": ...}: "off" when the policy is never, "single_use" when it is
// except_single_use and the link looks single-use (url/single_use.h);
// nothing when `load` (the user asked) or the fetch may go ahead.
std::optional<std::string_view> deferral(LinkPolicy policy, std::string_view link, bool load);

// The images of link previews by token, in memory. At most `max_images`
// images and `max_bytes` bytes are kept; the least recently used go first.
class LinkImageCache {
 public:
  LinkImageCache(std::size_t max_images, std::size_t max_bytes);

  // Keeps `image`, fetched from `source`, under a new random token
  // ([0-9a-f]{32}), and gives the token; an image larger than the whole
  // cache is not kept (nothing).
  std::optional<std::string> put(const std::string& source, FetchedImage image);
  // The token of an image fetched from `source` that is still kept.
  std::optional<std::string> token_for(std::string_view source);
  // The image kept under `token`, which counts as a use.
  std::optional<FetchedImage> get(std::string_view token);

  std::size_t count() const;
  std::size_t bytes() const;

 private:
  struct Entry {
    std::string token;
    std::string source;
    FetchedImage image;
  };
  using Entries = std::list<Entry>;

  void touch(Entries::iterator entry);

  const std::size_t max_images_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  Entries entries_;                                                  // most recently used first; guarded by mutex_
  std::map<std::string, Entries::iterator, std::less<>> by_token_;   // guarded by mutex_
  std::map<std::string, Entries::iterator, std::less<>> by_source_;  // guarded by mutex_
  std::size_t total_bytes_ = 0;                                      // guarded by mutex_
};

class LinkPreviews {
 public:
  static constexpr std::size_t kMaxLinks = 1024;
  // The texts of the links remembered, at most (a page's description can
  // be long).
  static constexpr std::size_t kMaxLinkBytes = 8 * 1024 * 1024;
  static constexpr std::size_t kMaxImages = 128;
  static constexpr std::size_t kMaxImageCacheBytes = 48 * 1024 * 1024;

  LinkPreviews();
  ~LinkPreviews();
  LinkPreviews(const LinkPreviews&) = delete;
  LinkPreviews& operator=(const LinkPreviews&) = delete;

  // The metadata of `link` (trimmed of ASCII white space) as fetch_url_meta
  // gives it, except that `image` and `favicon` are "/link-images/<token>"
  // paths, or none when there is none or it could not be fetched as an
  // image. The page is fetched once per link for the life of this object
  // (the latest links are remembered, failures too, up to kMaxLinks links
  // and kMaxLinkBytes of their texts): a call for a link being fetched waits
  // for that fetch.
  std::expected<UrlMeta, std::string> meta(std::string_view link);

  // The image at a "/link-images/<token>" path, or nothing for any other
  // path and for a token that is unknown or no longer kept.
  std::optional<platform::PageResource> resource(std::string_view path);

  // Links remembered (fetched or being fetched).
  std::size_t links() const;

 private:
  friend std::shared_ptr<LinkPreviews> seam::make_link_previews(const seam::FetchOptions& options);
  explicit LinkPreviews(std::unique_ptr<seam::FetchOptions> options);

  struct Slot {
    bool done = false;
    std::expected<UrlMeta, std::string> result = std::unexpected(std::string());
    std::size_t bytes = 0;  // of the link and the result's texts
  };

  // Forgets the oldest settled links while more than the limits are kept.
  void make_room();

  std::expected<UrlMeta, std::string> fetch(const std::string& link);
  std::optional<std::string> keep_image(const std::optional<std::string>& source);

  std::unique_ptr<seam::FetchOptions> options_;
  LinkImageCache images_;
  mutable std::mutex mutex_;
  std::condition_variable settled_;                     // with mutex_
  std::map<std::string, std::shared_ptr<Slot>> slots_;  // guarded by mutex_
  std::deque<std::string> order_;                       // first asked first; guarded by mutex_
  std::size_t link_bytes_ = 0;                          // the slots' bytes; guarded by mutex_
};

}  // namespace vemra::linkmeta
