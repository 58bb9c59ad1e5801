#include "core/db/undo_holder.h"

#include <algorithm>
#include <utility>

namespace vemra {
namespace {

std::size_t content_bytes(const RemovedItem& removed) {
  std::size_t bytes = removed.item.hash.size();
  if (removed.item.content_text) bytes += removed.item.content_text->size();
  if (removed.item.content_blob) bytes += removed.item.content_blob->size();
  if (removed.item.source_app) bytes += removed.item.source_app->size();
  if (removed.thumbnail) bytes += removed.thumbnail->png.size();
  return bytes;
}

}  // namespace

std::chrono::steady_clock::time_point UndoHolder::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void UndoHolder::drop_expired_and_excess() {
  const auto cutoff = now() - std::chrono::seconds(kUndoHoldSeconds);
  while (!held_.empty() && (held_.front().deleted_at <= cutoff || held_.size() > kMaxEntries || bytes_ > kMaxBytes)) {
    bytes_ -= held_.front().bytes;
    held_.pop_front();
  }
}

void UndoHolder::hold(RemovedItem removed) {
  std::lock_guard lock(mutex_);
  const std::size_t bytes = content_bytes(removed);
  if (bytes > kMaxBytes) {
    drop_expired_and_excess();
    return;
  }
  bytes_ += bytes;
  held_.push_back(Held{std::move(removed), now(), bytes});
  drop_expired_and_excess();
}

std::optional<RemovedItem> UndoHolder::take(std::optional<std::int64_t> id) {
  std::lock_guard lock(mutex_);
  drop_expired_and_excess();
  auto found = held_.end();
  if (!id) {
    if (!held_.empty()) found = std::prev(held_.end());
  } else {
    found = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.removed.item.id == *id; });
  }
  if (found == held_.end()) return std::nullopt;
  RemovedItem removed = std::move(found->removed);
  taken_at_ = std::make_pair(removed.item.id, found->deleted_at);
  bytes_ -= found->bytes;
  held_.erase(found);
  return removed;
}

void UndoHolder::put_back(RemovedItem removed) {
  std::lock_guard lock(mutex_);
  auto deleted_at = now();
  if (taken_at_ && taken_at_->first == removed.item.id) deleted_at = taken_at_->second;
  const std::size_t bytes = content_bytes(removed);
  bytes_ += bytes;
  auto place = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.deleted_at > deleted_at; });
  held_.insert(place, Held{std::move(removed), deleted_at, bytes});
  drop_expired_and_excess();
}

std::size_t UndoHolder::size() {
  std::lock_guard lock(mutex_);
  drop_expired_and_excess();
  return held_.size();
}

void UndoHolder::set_clock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

}  // namespace vemra
