#pragma once

// The fake backend as a Platform (platform/platform.h), for tests of the
// program's assembly: a FakeHost, a FakeSystem and no desktop at all. Its
// steps are recorded; any of them can be told to fail.
//
// Thread rules: main thread, as Platform's; history_changed and
// before_remote_show from any thread.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_host.h"
#include "platform/fake/fake_system.h"
#include "platform/platform.h"

namespace vemra::platform::fake {

class FakePlatform final : public Platform {
 public:
  explicit FakePlatform(PlatformOptions options = {});

  std::unique_ptr<RemoteClient> connect_remote(const std::string& data_dir) override;
  Status open() override;
  Result<Claim> claim_data_dir(const std::filesystem::path& dir) override;
  Status start(const ShellSettings& shell) override;
  Host& host() override { return host_; }
  SystemServices& system() override { return system_; }
  HotkeyRegistrar& hotkeys() override { return host_.registrar(); }
  Autostart& autostart() override { return host_.fake_autostart(); }
  Status create_page(CommandSink& sink) override;
  void serve_remote(RemoteService& service) override;
  void history_changed() override;
  void before_remote_show() override;
  // Runs the host's queued tasks; answers the first exit() status, or 0.
  int run() override;
  // Recorded (reports()), nothing shown.
  void report_startup(const StartupReport& report) override;

  // --- scripting ---
  // The step named `step` ("open", "claim_data_dir", "start", "create_page")
  // fails with `message`.
  void fail(const std::string& step, std::string message);

  // --- inspection ---
  FakeHost& fake_host() { return host_; }
  FakeSystem& fake_system() { return system_; }
  const PlatformOptions& options() const { return options_; }
  // The steps taken, in order: "open", "claim_data_dir <dir>", "start",
  // "create_page", "serve_remote", "run", "connect_remote <dir>".
  std::vector<std::string> steps() const;
  std::optional<ShellSettings> shell() const;
  RemoteService* served() const;
  CommandSink* page_sink() const;
  // The start-up reports, in order.
  std::vector<StartupReport> reports() const;
  std::size_t history_changes() const { return history_changes_.load(); }
  std::size_t remote_shows() const { return remote_shows_.load(); }

 private:
  Status step(const std::string& name, const std::string& record);

  PlatformOptions options_;
  FakeHost host_;
  FakeSystem system_;
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
  std::map<std::string, std::string> failures_;
  std::vector<StartupReport> reports_;
  std::optional<ShellSettings> shell_;
  RemoteService* served_ = nullptr;
  CommandSink* sink_ = nullptr;
  std::atomic<std::size_t> history_changes_{0};
  std::atomic<std::size_t> remote_shows_{0};
};

}  // namespace vemra::platform::fake
