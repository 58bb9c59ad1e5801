#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/db/database.h"

namespace vemra {

// Password managers and keychain tools whose content is never recorded, by
// the bundle identifier their macOS builds report. Compared exactly.
inline constexpr std::array<std::string_view, 17> kBuiltinIgnoredApps = {
    "com.1password.1password",
    "com.1password.1password-launcher",
    "com.agilebits.onepassword7",
    "com.agilebits.onepassword4",
    "com.bitwarden.desktop",
    "org.keepassxc.keepassxc",
    "me.proton.pass.electron",
    "ch.protonmail.pass",
    "com.apple.Passwords",
    "com.lastpass.LastPass",
    "com.logmein.lastpass",
    "com.dashlane.Dashlane",
    "com.dashlane.dashlanephonefinal",
    "com.nordsec.nordpass",
    "com.callpod.KeeperDesktop",
    "com.enpass.Enpass-Desktop",
    "com.apple.keychainaccess",
};

// The same password managers as a Linux front-application query reports
// them: the window's application id (Wayland app id, Flatpak id) or its
// WM_CLASS instance and class names. Only managers with a Linux desktop
// build are listed. Compared exactly, like the list above.
inline constexpr std::array<std::string_view, 17> kBuiltinIgnoredLinuxApps = {
    "org.keepassxc.KeePassXC",  // KeePassXC: application id
    "KeePassXC",                // KeePassXC: WM_CLASS class
    "keepassxc",                // KeePassXC: WM_CLASS instance
    "Bitwarden",                // Bitwarden (its Flatpak id is com.bitwarden.desktop, above)
    "bitwarden",
    "1Password",  // 1Password
    "1password",
    "me.proton.Pass",  // Proton Pass: Flatpak id
    "Proton Pass",
    "proton pass",
    "NordPass",  // NordPass
    "nordpass",
    "Enpass",  // Enpass
    "enpass",
    "Keeper Password Manager",  // Keeper
    "keeper password manager",
    "keeper-password-manager",  // Keeper: snap name
};

// True when content copied while the application `bundle_id` is in front is
// to be left out of the history: the identifier is on one of the built-in
// lists or on the user's list in the setting `ignored_apps` (a JSON array of
// strings, or else a comma-separated list whose pieces are trimmed of
// Unicode white space). No identifier is never ignored. Never fails: an
// unreadable or empty setting just adds nothing. Reads the setting afresh on
// every call. Any thread.
bool is_ignored(std::optional<std::string_view> bundle_id, Database& db);

// The user-list part alone, for a given setting value; exposed for tests.
bool matches_user_ignore_list(std::string_view bundle_id, std::string_view setting_value);

}  // namespace vemra
