#pragma once

// One running Vemra per data directory: an advisory lock (flock) on a lock
// file beside the database, held for the life of the process and released
// by the system however the process ends.

#include <expected>
#include <filesystem>
#include <string>

namespace vemra::platform::linux_x11 {

enum class LockOutcome { acquired, held_by_another };

// Opens (creating, mode 0600) `lock_path` and takes the lock without
// waiting. On `acquired` the descriptor stays open until the process ends.
// The error is the system's text for a lock file that cannot be opened.
std::expected<LockOutcome, std::string> acquire_instance_lock(const std::filesystem::path& lock_path);

}  // namespace vemra::platform::linux_x11
