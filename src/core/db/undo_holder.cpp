#include "core/db/undo_holder.h"

#include <algorithm>
#include <utility>

#include "base/thread_name.h"
#include "base/wipe.h"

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

// Overwrites the deleted content before its memory goes back to the
// allocator.
void wipe(RemovedItem& removed) {
  if (removed.item.content_text) wipe_and_free(*removed.item.content_text);
  if (removed.item.content_blob) wipe_and_free(*removed.item.content_blob);
  if (removed.item.source_app) wipe_and_free(*removed.item.source_app);
  wipe_and_free(removed.item.hash);
  if (removed.thumbnail) wipe_and_free(removed.thumbnail->png);
}

}  // namespace

UndoHolder::~UndoHolder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (expirer_.joinable()) expirer_.join();
  for (Held& held : held_) wipe(held.removed);
}

std::chrono::steady_clock::time_point UndoHolder::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void UndoHolder::drop_expired_and_excess() {
  const auto cutoff = now() - std::chrono::seconds(kUndoHoldSeconds);
  while (!held_.empty() && (held_.front().deleted_at <= cutoff || held_.size() > kMaxEntries || bytes_ > kMaxBytes)) {
    bytes_ -= held_.front().bytes;
    wipe(held_.front().removed);
    held_.pop_front();
  }
}

void UndoHolder::watch_expiry() {
  if (!expirer_.joinable()) {
    expirer_ = std::thread([this] {
      set_current_thread_name("vemra-undo");
      expire_on_time();
    });
  }
  wake_.notify_all();
}

void UndoHolder::expire_on_time() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    drop_expired_and_excess();
    if (held_.empty()) {
      // Nothing to time: asleep until the next delete.
      wake_.wait(lock);
      continue;
    }
    const auto left = held_.front().deleted_at + std::chrono::seconds(kUndoHoldSeconds) - now();
    // A little past the end, so that the entry has expired when it is woken.
    wake_.wait_for(lock, std::max(left, std::chrono::steady_clock::duration::zero()) + std::chrono::milliseconds(1));
  }
}

void UndoHolder::hold(RemovedItem removed) {
  std::lock_guard lock(mutex_);
  const std::size_t bytes = content_bytes(removed);
  if (bytes > kMaxBytes) {
    wipe(removed);
    drop_expired_and_excess();
    return;
  }
  bytes_ += bytes;
  held_.push_back(Held{std::move(removed), now(), bytes});
  drop_expired_and_excess();
  watch_expiry();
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
  watch_expiry();
}

std::size_t UndoHolder::size() {
  std::lock_guard lock(mutex_);
  drop_expired_and_excess();
  return held_.size();
}

std::size_t UndoHolder::held_count() {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void UndoHolder::set_clock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
  wake_.notify_all();
}

void UndoHolder::clock_moved() {
  std::lock_guard lock(mutex_);
  wake_.notify_all();
}

}  // namespace vemra
