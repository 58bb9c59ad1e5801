#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/db/database.h"
#include "core/db/history_change.h"
#include "core/db/undo_holder.h"
#include "core/linkmeta/link_previews.h"

namespace vemra {

// The state shared by the commands, the shell's handlers and the watcher,
// created once at start-up and alive until the process ends.
//
// Thread rules: `db`, `deleted_items` and `is_paused` may be used from any thread (the store
// has its own lock; the flag is atomic, relaxed). `previous_app` is read and
// written only with `previous_app_mutex` held, never together with the
// store's lock. `pause_listener` is set once by the tray set-up, before
// any command runs, and may be called from any thread; so is
// `run_on_store`.
struct AppState {
  std::shared_ptr<Database> db;
  std::shared_ptr<std::atomic<bool>> is_paused;

  std::mutex previous_app_mutex;
  std::optional<std::string> previous_app;  // guarded by previous_app_mutex

  // Told the new pause state whenever it changes (core/app/pause.h), so
  // the tray's text follows. Any thread.
  std::function<void(bool paused)> pause_listener;

  // Told the hotkey in force whenever update_hotkey changes it (nullopt
  // when none could be registered), so the tray shows the combination that
  // really opens the popup. Set once by the tray set-up; any thread.
  std::function<void(std::optional<std::string> hotkey)> hotkey_listener;

  // The global hotkey that really opens the popup (nullopt when none could
  // be registered), and why the stored one is not it when it is not (its
  // text does not parse, it may not be grabbed, or it could not be
  // registered again): set by the setup step and update_hotkey, read by
  // get_hotkey. Any thread, with `hotkey_mutex` held.
  std::mutex hotkey_mutex;
  std::optional<std::string> hotkey_in_force;  // guarded by hotkey_mutex
  std::string hotkey_problem;                  // guarded by hotkey_mutex
  // The combination last handed to the registrar, which a desktop that
  // answers later (HotkeyMode::portal) reports about, and the desktop's text
  // for its trigger once it told ("" before, or when it gives none). Set on
  // the main thread, where the reports arrive.
  std::optional<std::string> hotkey_asked;  // guarded by hotkey_mutex
  std::string hotkey_trigger;               // guarded by hotkey_mutex

  // Whether the settings panel is recording a new hotkey: the hotkey is
  // unregistered and the popup has the whole keyboard meanwhile
  // (core/commands/settings_commands.h). Main thread only.
  bool recording_hotkey = false;

  // Runs a task on the store worker, after the tasks already queued there;
  // set once when the program is wired, before any command runs. Callers on
  // the main thread hand their store writes to it, so that a store locked
  // by another program never freezes the window. Empty in programs without
  // a worker (tests), where such writes run on the calling thread.
  std::function<void(std::function<void()> task)> run_on_store;

  // Wakes the clipboard watcher for a pass at once; called when the pause
  // flag changes. Set by the setup step; any thread. Empty without a
  // watcher.
  std::function<void()> wake_watcher;

  // Counts the changes of the pause state, so that a store write that had
  // to be tried again gives way to a newer one (core/app/pause.cpp).
  std::atomic<std::uint64_t> pause_changes{0};

  // Minutes the hidden popup keeps its page before releasing it (0: never),
  // from the setting "release_page_after": read at start-up, replaced by
  // set_setting. Any thread (atomic, relaxed).
  std::atomic<std::int64_t> release_page_minutes{0};

  // The first start's welcome, shown with the popup and waiting for the
  // page to take it (core/app/welcome.h). Any thread.
  std::atomic<bool> welcome_pending{false};

  // The entries delete_item removed in the last few seconds, in memory
  // only, for undo_delete. Any thread (it has its own lock).
  UndoHolder deleted_items;

  // The link previews' shared cache: each link's page fetched once per run,
  // its image and icon kept for "/link-images/". Any thread (it has its own
  // locks).
  std::shared_ptr<linkmeta::LinkPreviews> link_previews = std::make_shared<linkmeta::LinkPreviews>();

  // Where every committed change of the history goes out (to the page and
  // the session bus); its listener is set once when the program is wired.
  // Shared with the clipboard watcher.
  std::shared_ptr<HistoryEvents> history_events = std::make_shared<HistoryEvents>();
};

}  // namespace vemra
