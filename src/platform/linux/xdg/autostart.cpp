#include "platform/linux/xdg/autostart.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vemra::platform::linux_x11 {

namespace {

constexpr std::string_view kEntryName = "vemra.desktop";

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// Undoes the string escapes of a desktop-entry value.
std::string unescape_string(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    switch (value[++i]) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:
        out.push_back('\\');
        out.push_back(value[i]);
    }
  }
  return out;
}

// The program of an Exec= value (already string-unescaped): the first
// argument, unquoted, with "%%" as "%".
std::string exec_program(std::string_view exec) {
  std::string program;
  std::size_t i = 0;
  while (i < exec.size() && exec[i] == ' ') ++i;
  if (i < exec.size() && exec[i] == '"') {
    for (++i; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      program.push_back(exec[i]);
    }
  } else {
    for (; i < exec.size() && exec[i] != ' '; ++i) program.push_back(exec[i]);
  }
  std::string out;
  for (std::size_t k = 0; k < program.size(); ++k) {
    out.push_back(program[k]);
    if (program[k] == '%' && k + 1 < program.size() && program[k + 1] == '%') ++k;
  }
  return out;
}

std::string error_text(const std::error_code& error) { return error.message(); }

}  // namespace

std::string desktop_exec_value(std::string_view program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value.push_back(c);
    }
  }
  return value;
}

Result<std::filesystem::path> XdgAutostart::entry_path() const {
  std::filesystem::path config = options_.config_home;
  if (config.empty()) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // The base-directory rules ignore a relative XDG_CONFIG_HOME.
    if (xdg != nullptr && xdg[0] == '/') {
      config = xdg;
    } else {
      const char* home = std::getenv("HOME");
      std::string home_dir = home != nullptr ? home : "";
      if (home_dir.empty()) {
        if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
          home_dir = entry->pw_dir;
        }
      }
      if (home_dir.empty()) return std::unexpected(std::string("cannot find the home directory for launch at login"));
      config = std::filesystem::path(home_dir) / ".config";
    }
  }
  return config / "autostart" / kEntryName;
}

Result<std::string> XdgAutostart::executable() const {
  if (!options_.executable.empty()) return options_.executable.string();
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return std::unexpected("cannot find the path of the running program: " + error_text(error));
  return path.string();
}

Status XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  auto program = executable();
  if (!program) return std::unexpected(program.error());

  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  if (error) {
    return std::unexpected("cannot create the directory " + path->parent_path().string() + ": " + error_text(error));
  }
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Vemra\n"
      "Comment=Clipboard history\n"
      "Exec=" +
      desktop_exec_value(*program) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";

  // Written beside the entry and renamed over it, so the entry is never
  // seen half-written.
  std::filesystem::path temporary = *path;
  temporary += ".tmp-" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << entry;
    out.flush();
    if (!out) {
      std::filesystem::remove(temporary, error);
      return std::unexpected("cannot write " + path->string() + ": " + std::strerror(errno));
    }
  }
  std::filesystem::rename(temporary, *path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::unexpected("cannot write " + path->string() + ": " + error_text(error));
  }
  return {};
}

Status XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  std::filesystem::remove(*path, error);
  if (error) return std::unexpected("cannot remove " + path->string() + ": " + error_text(error));
  return {};
}

Result<bool> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::ifstream in(*path, std::ios::binary);
  if (!in) return false;
  auto program = executable();
  if (!program) return std::unexpected(program.error());

  bool in_main_group = false;
  bool points_at_us = false;
  bool switched_off = false;
  std::string line;
  while (std::getline(in, line)) {
    std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    if (text[0] == '[') {
      in_main_group = text == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trim(std::string_view(text).substr(0, equals));
    const std::string value = trim(std::string_view(text).substr(equals + 1));
    if (key == "Exec") points_at_us = exec_program(unescape_string(value)) == *program;
    if (key == "Hidden" && value == "true") switched_off = true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") switched_off = true;
  }
  return points_at_us && !switched_off;
}

}  // namespace vemra::platform::linux_x11
