#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "core/db/models.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vemra {

class Statement;

// The small picture of an entry, stored beside it.
struct Thumbnail {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::uint8_t> png;

  bool operator==(const Thumbnail&) const = default;
};

// One entry of the history list with its text cut short.
struct BoundedItem {
  ClipboardItem item;  // `content_text` at most the asked number of characters; no image bytes
  // The length of the whole text in characters; nothing when the entry has
  // no text.
  std::optional<std::int64_t> text_chars;
  bool pinned = false;

  bool operator==(const BoundedItem&) const = default;
};

// Where a pinned entry stands among the pins: pins are listed by
// `position`, ascending (the order they were pinned in).
struct Pin {
  std::int64_t pinned_at = 0;  // whole seconds since the Unix epoch
  std::int64_t position = 0;

  bool operator==(const Pin&) const = default;
};

// Everything a deleted entry had: the whole row (image bytes included), its
// thumbnail and its pin.
struct RemovedItem {
  ClipboardItem item;
  std::optional<Thumbnail> thumbnail;
  std::optional<Pin> pin;

  bool operator==(const RemovedItem&) const = default;
};

// The entries matching a search: how many of the whole history match, and
// the ids to show in their list order.
// An entry's rows in `item_search` and `item_summary` (see Database);
// made and written by the store (core/db/rows.h) only.
struct SearchRow;

struct SearchHits {
  std::int64_t total = 0;
  std::vector<BoundedItem> items;
};

// What a list's `limit` counts. The popup's list shows every pin and then
// `limit` more entries (pins are never left out); a caller asking for "at
// most N entries" (the command line, the session bus) gets N in all, pins
// first.
enum class LimitCounts { unpinned, all };

// The history and settings store: one SQLite connection behind one lock.
//
// Thread safety: every method may be called from any thread. Each takes
// `mutex_` for its whole run (all of its statements) and calls no other
// method while holding it. Consecutive calls are separate holds.
//
// Writing while another program holds the file's write lock: a write waits
// for the lock at most `write_wait()` (kDefaultWriteWait unless changed),
// trying again every few milliseconds *without* holding `mutex_`, so reads
// and other callers go on meanwhile; then it fails with kStoreBusyMessage.
//
// A store whose file or data directory is removed while the program runs
// (the user deleting the data directory) is noticed before the next write
// or list: the directory and an empty store are created again at the same
// path (reported once on stderr, naming the path), so that what is copied
// afterwards is kept. When that fails, writes and lists fail with a message
// naming the path until it works. A directory or file that is there but is
// no longer the one opened (another directory, a symbolic link to another
// profile's directory, another file) is never followed nor written to:
// writes and lists fail with a message that names it, says it was replaced
// and what to do (reported once on stderr too), until the original is back.
//
// Errors are base/error.h's Error, its kind set where the failure happens:
// the text is SQLite's own message, except kStoreBusyMessage and the
// messages about a lost file or a store this version cannot use. The kind
// follows SQLite's result code (sqlite_error_kind in statement.h): busy for
// a lock another connection holds (also kStoreBusyMessage), io for a full
// disk, a failed read or write, a file that cannot be opened or written, a
// damaged row; too_large for a value over SQLite's limits;
// invalid_argument for a value the schema refuses. A missing entry is no
// error: the methods answer nothing or false for it; a missing store file
// (open_read_only) is not_found.
//
// What is removed is gone from the files: the connection runs with
// secure_delete, which overwrites deleted content with zeros, and every
// operation that removes or replaces content (delete_by_id, delete_all, a
// trim in insert_or_update, update_text) then checkpoints the write-ahead
// log into the store and truncates it, so that no older copy of a page
// stays in the log. A reader in another process (a backup, the sqlite3
// shell) holding an older snapshot keeps that checkpoint from finishing;
// the store then tries it again on a thread of its own, first after
// kScrubFirstRetry and then at doubling intervals of at most
// kScrubRetryMax, until the log is empty, and then sleeps until the next
// checkpoint that cannot finish.
//
// The schema has a version, kept in the file's `PRAGMA user_version`:
// version 1 is the tables `clipboard_items` and `settings`; each later
// version is one numbered migration. A file without a version (0) is a new
// file or one written before versions existed, and is brought to version 1
// by creating whatever of the version-1 tables is missing.
//
// Search and lists: `item_search` holds one row per entry: its time, and
// the folded form (fold_for_search) of the first kSearchedChars characters
// of its text, a line feed, and the folded form of its source application.
// `item_summary` holds a copy of the entry's other small columns (size,
// digest, source, length of the text) with the first kHeadChars characters
// of a longer text. Lists and searches read these instead of the entry's
// row, whose large text or image SQLite would read through to reach the
// columns after it. This program keeps both in step with `clipboard_items`
// in the same transaction as every insert, move to the top and edit;
// deletes reach them through their foreign keys. Opening the store adds the
// rows of every entry that misses one (entries written before the tables
// existed, or by another tool), so a migrated store is searchable at once;
// until then an entry without them is listed from its own row. A search
// word is looked for with memmem() over the search rows: a scan of at most
// kSearchedChars characters per entry, which keeps deleting as thorough as
// for the entries themselves (a full-text index keeps deleted terms in older
// segments until it merges them, which costs seconds on a large history)
// and keeps a large text's insert cheap.
//
// Pins: `item_pins` holds one row per pinned entry. Pinned entries are
// listed first, never trimmed, and kept by delete_all.
class Database {
 public:
  // The schema version this program writes, and the newest it can open.
  static constexpr int kSchemaVersion = 4;

  // How many characters of an entry's text search looks at: a text longer
  // than this is found by its first kSearchedChars characters only.
  static constexpr std::int64_t kSearchedChars = 32768;
  // A text longer than this many characters keeps its first kHeadChars
  // characters in its search row, where a list that asks for no more is
  // served from without reading the whole text.
  static constexpr std::int64_t kHeadChars = 4096;

  // How long a write waits for another program's write lock by default.
  static constexpr std::chrono::milliseconds kDefaultWriteWait{2000};
  // The first and the longest wait before the checkpoint after a removal
  // is tried again, while another program's reader keeps it from finishing.
  static constexpr std::chrono::milliseconds kScrubFirstRetry{20};
  static constexpr std::chrono::milliseconds kScrubRetryMax{1000};

  // The error of a write that did not get the lock in time.
  static constexpr std::string_view kStoreBusyMessage =
      "the history store is locked by another program; nothing was changed, try again";

  // Opens (creating when missing) the database file at `path` read-write,
  // brings its schema up to kSchemaVersion, each migration in its own
  // transaction, and adds the default settings rows that are missing. A
  // new file is created with mode 0600. The parent directory must exist.
  // A file whose schema is newer than kSchemaVersion is refused without
  // being written to: "The database was written by a newer version of
  // Vemra (schema N; this version reads up to M)".
  //
  // `sync` is how commits reach the disk: Sync::full (the program's) syncs
  // the write-ahead log at every commit, as the class comment says;
  // Sync::off leaves writing out to the system, so that a power cut may
  // lose the last commits (a killed process still loses nothing). Only for
  // tests that do not test durability.
  enum class Sync { full, off };
  static Outcome<std::shared_ptr<Database>> open(const std::filesystem::path& path, Sync sync = Sync::full);

  // Opens an existing store for reading only (SQLite's read-only mode, with
  // query_only on): nothing is created, migrated or written, and closing
  // it never checkpoints the write-ahead log, so a program that has the
  // same store open goes on undisturbed. A missing file and a schema other
  // than kSchemaVersion are refused with a message that says so; nothing
  // else of this connection notices a removed file. Every write method of
  // such a store fails.
  static Outcome<std::shared_ptr<Database>> open_read_only(const std::filesystem::path& path);

  // The number of entries in the history.
  Outcome<std::int64_t> count_items();

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Stores `item` (whose id is ignored) and returns the id of the row that
  // now holds its content. Content whose hash is already stored only moves
  // that row to `item.created_at` and returns its id, without trimming. New
  // content is inserted, then the unpinned history is trimmed to the
  // `max_items` setting (200 when missing or not an integer); pinned
  // entries neither count nor go. A failed duplicate lookup
  // counts as "not found"; a failed UPDATE, INSERT or trim is returned.
  // With `thumbnail`, the entry's thumbnail is stored (or replaced) too.
  // All of it is one transaction: on any failure nothing has changed.
  Outcome<std::int64_t> insert_or_update(const ClipboardItem& item, const Thumbnail* thumbnail = nullptr);

  // What insert_or_update did: the id of the row that holds the content,
  // whether that row was already there (and only moved to the top), and
  // the ids of the entries the history limit trimmed.
  struct Stored {
    std::int64_t id = 0;
    bool moved = false;
    std::vector<std::int64_t> trimmed;
  };
  // insert_or_update, telling what it did.
  Outcome<Stored> store(const ClipboardItem& item, const Thumbnail* thumbnail = nullptr);

  // Newest first, at most `limit` rows (a negative limit means all), with
  // `content_blob` always empty. A row that does not map fails the call.
  Outcome<std::vector<ClipboardItem>> get_recent_without_blobs(std::int64_t limit);

  // The list: every pinned entry first, in pin order, then the newest
  // `limit` unpinned entries (a negative limit means all), newest first;
  // each text cut by SQLite to its first `max_chars` characters (a
  // negative count counts as 0), so that a long text is never read whole,
  // and with the whole text's length beside it. Characters are Unicode code
  // points of the stored UTF-8. With LimitCounts::all, the same list cut
  // to its first `limit` entries.
  Outcome<std::vector<BoundedItem>> get_recent_bounded(std::int64_t limit, std::int64_t max_chars,
                                                       LimitCounts counts = LimitCounts::unpinned);

  // The entries whose search row (see the class comment) holds every one
  // of `folded_words` (already folded; none matches every entry): `total`
  // counts all of them; `items` holds, in list order, every pinned match and
  // the newest `limit` unpinned ones (a negative limit means all), cut as
  // get_recent_bounded cuts them; with LimitCounts::all, the first `limit`
  // of those.
  Outcome<SearchHits> search(const std::vector<std::string>& folded_words, std::int64_t limit, std::int64_t max_chars,
                             LimitCounts counts = LimitCounts::unpinned);

  // Pins entry `id` at `pinned_at`, after every other pin; an entry already
  // pinned keeps its pin. False when no entry has that id.
  Outcome<bool> pin(std::int64_t id, std::int64_t pinned_at);
  // Removes the pin of entry `id`; false when no entry has that id.
  Outcome<bool> unpin(std::int64_t id);
  // The pin of entry `id`, or nothing.
  Outcome<std::optional<Pin>> get_pin(std::int64_t id);

  // The entry's text, cut by SQLite to its first `max_chars` characters when
  // given (a negative count counts as 0); nothing when no row has that id or
  // the entry has no text.
  Outcome<std::optional<std::string>> get_text(std::int64_t id, std::optional<std::int64_t> max_chars);

  // The entry with its image bytes, or nothing when no row has that id.
  Outcome<std::optional<ClipboardItem>> get_by_id(std::int64_t id);

  // The entry with id `id` as get_recent_bounded lists it; nothing when no
  // entry has that id.
  Outcome<std::optional<BoundedItem>> get_bounded_by_id(std::int64_t id, std::int64_t max_chars);

  // The id of the first row with that hash, or nothing.
  Outcome<std::optional<std::int64_t>> find_id_by_hash(std::string_view hash);

  // Sets text, hash and byte size of one row; true when a row changed.
  Outcome<bool> update_text(std::int64_t id, std::string_view text, std::string_view hash, std::int64_t byte_size);

  // True when a row was deleted.
  Outcome<bool> delete_by_id(std::int64_t id);

  // Deletes entry `id` as delete_by_id does and returns all it had; nothing
  // when no entry has that id.
  Outcome<std::optional<RemovedItem>> take_by_id(std::int64_t id);

  // Puts back an entry that take_by_id removed: with its id when no entry
  // has it, else a new one; with its created_at, content, thumbnail and
  // pin. When an entry with the same hash exists meanwhile nothing is
  // added: that entry is pinned when the removed one was, and its id is
  // returned. No trimming (the entry was within the history before).
  Outcome<std::int64_t> restore(const RemovedItem& removed);

  // Deletes every unpinned history row; pinned entries, their thumbnails
  // and the settings stay. Ids are never reused. The file is then
  // compacted (VACUUM), so that it gives the space back.
  Outcome<void> delete_all();

  // Stores (or replaces) the thumbnail of entry `id`; false, storing
  // nothing, when no entry has that id. A thumbnail goes with its entry
  // when the entry is deleted, trimmed or cleared.
  Outcome<bool> put_thumbnail(std::int64_t id, std::int64_t width, std::int64_t height,
                              std::span<const std::uint8_t> png);

  // The thumbnail of entry `id`, or nothing.
  Outcome<std::optional<Thumbnail>> get_thumbnail(std::int64_t id);

  // The stored value, or nothing when the key has no row.
  Outcome<std::optional<std::string>> get_setting(std::string_view key);

  // Inserts the row or replaces the value of the existing one.
  Outcome<void> set_setting(std::string_view key, std::string_view value);

  // The file opened read-write (what open() was given); empty for a store
  // opened read-only. Any thread.
  const std::filesystem::path& path() const { return path_; }

  // How long a write waits for another program's write lock; any thread.
  void set_write_wait(std::chrono::milliseconds wait) { write_wait_ms_.store(wait.count()); }
  std::chrono::milliseconds write_wait() const { return std::chrono::milliseconds(write_wait_ms_.load()); }

 private:
  Outcome<bool> change_pin(std::int64_t id, std::optional<std::int64_t> pinned_at);
  explicit Database(sqlite3* db);

  // `mutex_` held and a write transaction begun on the file (defined in
  // store_internal.h, so that SQLite's header stays out of this one).
  struct Write;
  // Takes `mutex_` and begins an immediate transaction, waiting for another
  // program's write lock as the class comment says.
  Outcome<Write> begin_write();
  // With `mutex_` held: checks that `path_` is still the file this
  // connection has open, in the directory it was opened in, and opens it
  // afresh when it was removed (see the class comment).
  Outcome<void> keep_file_present();
  // The error for a data directory or store file that was replaced
  // (`what` names it), reported on stderr once. `mutex_` held.
  Outcome<void> replaced(const std::string& what);

  // A use of the cached prepared statement for `sql`. Must be called, and
  // the result used and dropped, with `mutex_` held.
  Outcome<Statement> statement(const char* sql);
  // Copies the write-ahead log into the store and truncates it, without
  // waiting for readers in other processes; when a reader keeps it from
  // finishing, the scrubber thread tries again later. `mutex_` held.
  void scrub_log();
  // One such checkpoint: true when the log was copied and emptied; false,
  // with `scrub_pending_` left to the caller, when a lock held elsewhere
  // kept it from finishing. Another failure (the disk) ends the retries:
  // it answers true. `mutex_` held.
  bool try_scrub();
  // The scrubber thread: waits for `scrub_pending_`, then retries the
  // checkpoint with growing pauses until it finishes, or `closing_`.
  void scrub_until_done();
  // Adds the default settings rows that are missing, in one transaction.
  Outcome<void> insert_default_settings();
  // Adds the search and summary rows of every entry that misses one, in one
  // transaction.
  Outcome<void> fill_search_rows();
  // Writes (or replaces) the search and summary rows of entry `id`, inside
  // the caller's write.
  Outcome<void> put_search_row(std::int64_t id, const SearchRow& row);
  // Stores or replaces entry `id`'s thumbnail inside the caller's write;
  // false when no entry has that id.
  Outcome<bool> write_thumbnail(std::int64_t id, std::int64_t width, std::int64_t height,
                                std::span<const std::uint8_t> png);

  std::mutex mutex_;
  sqlite3* db_;                                                // guarded by mutex_
  std::unordered_map<const char*, sqlite3_stmt*> statements_;  // guarded by mutex_
  std::deque<std::string> search_sql_;                         // guarded by mutex_; [n] searches n words
  std::atomic<std::int64_t> write_wait_ms_{kDefaultWriteWait.count()};
  std::filesystem::path path_;  // set by open(), then constant
  Sync sync_ = Sync::full;      // set by open(), then constant
  // What a name led to when the store was opened: the device and inode of
  // the name itself (lstat) and of what it leads to (stat), which differ for
  // a symbolic link the user made.
  struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
  };
  struct Place {
    FileId directory_name;
    FileId directory;
    FileId file_name;
    FileId file;
  };
  static Place place_of(const std::filesystem::path& path);
  // The data directory and the file at `path_` as opened; guarded by mutex_.
  Place place_;
  // The replacement of either was reported on stderr; guarded by mutex_.
  bool replacement_reported_ = false;
  // A checkpoint after a removal is still to finish; guarded by mutex_.
  bool scrub_pending_ = false;
  // The destructor runs: the scrubber stops; guarded by mutex_.
  bool closing_ = false;
  std::condition_variable scrub_wake_;
  // Started at the first checkpoint that cannot finish; joined by the
  // destructor.
  std::thread scrubber_;
};

}  // namespace vemra
