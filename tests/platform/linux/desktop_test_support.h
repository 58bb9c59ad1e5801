#pragma once

// Helpers of the desktop tests: child processes (other X clients) started
// and stopped by their own PID, and turning the GTK main loop while waiting.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vemra::test {

inline std::string test_client_path() { return std::string(VEMRA_TEST_BINARY_DIR) + "/x11_test_client"; }

// GTK on the test's display, once per process.
inline bool gtk_ready() {
  static const bool ready = [] { return gtk_init_check(nullptr, nullptr) != FALSE; }();
  return ready;
}

// Turns the default main context until `done` or `timeout`; true when done.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A child process with its standard output on a pipe. Stopped (SIGTERM,
// then SIGKILL) by its PID when destroyed.
class Child {
 public:
  // `merge_stderr`: the child's error output goes to the same pipe.
  explicit Child(std::vector<std::string> argv, bool merge_stderr = false) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (merge_stderr) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    stop();
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // The next line of output (without the newline), or nothing after `timeout`
  // or at end of output. Turns the GTK main loop while waiting when asked.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                       bool spin_gtk = false) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return std::nullopt;
      if (spin_gtk) g_main_context_iteration(nullptr, FALSE);
      pollfd fd{out_, POLLIN, 0};
      int ready = poll(&fd, 1, spin_gtk ? 5 : static_cast<int>(left.count()));
      if (ready <= 0) continue;
      char chunk[4096];
      ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // All output until the process ends (turning the GTK main loop meanwhile,
  // so that this process can answer the child's requests), and its status.
  std::optional<std::pair<std::string, int>> collect(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string all = buffer_;
    buffer_.clear();
    for (;;) {
      g_main_context_iteration(nullptr, FALSE);
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, 2) > 0) {
        char chunk[65536];
        ssize_t got = read(out_, chunk, sizeof chunk);
        if (got > 0) {
          all.append(chunk, static_cast<std::size_t>(got));
          continue;
        }
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
          g_main_context_iteration(nullptr, FALSE);
          if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return std::make_pair(all, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    }
  }

  void signal(int number) {
    if (pid_ > 0) kill(pid_, number);
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Waits for the process to end by itself; its exit status, or nothing.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// A temporary directory removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vemra-x11-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vemra::test
