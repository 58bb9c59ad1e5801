/*
 * Stands in for a desktop by logging the start-up calls and keeping what they pass for tests to
 * inspect. Calls that go through step() share one log, and those returning a status can be made to
 * fail there before they have any other effect. mutex_ guards the log, the scripted failures and
 * the stored settings, reports and pointers; the two notification counters are atomics instead.
 * run() drains the host's task queue and turns the recorded exit status into its result.
 */
#include "platform/fake/fake_platform.h"

#include <utility>

namespace vemra::platform {

namespace fake {

namespace {

// The `vemra` command's client when no program runs.
class AbsentClient final : public RemoteClient {
 public:
  bool is_running() override { return false; }
  RemoteResult<void> call(std::string_view) override { return absent(); }
  RemoteResult<std::string> state_json() override { return absent(); }
  RemoteResult<std::string> list_json(std::int64_t, std::int64_t) override { return absent(); }
  RemoteResult<std::string> search_json(std::string_view, std::int64_t, std::int64_t) override { return absent(); }
  RemoteResult<std::string> text(std::int64_t) override { return absent(); }
  RemoteResult<std::vector<std::uint8_t>> image(std::int64_t) override { return absent(); }
  RemoteResult<void> copy(std::int64_t) override { return absent(); }
  RemoteResult<std::int64_t> add(std::string_view) override { return absent(); }
  RemoteResult<bool> remove(std::int64_t) override { return absent(); }

 private:
  // A bare std::unexpected converts to each of the result types above, so one helper serves them
  // all.
  static std::unexpected<RemoteError> absent() {
    return std::unexpected(RemoteError{RemoteErrorKind::not_running, "Vemra is not running"});
  }
};

}  // namespace

FakePlatform::FakePlatform(PlatformOptions options) : options_(std::move(options)) {}

// The record is logged before the failure lookup, so steps() shows failing calls too. The lookup
// uses the bare name: a failure set for "claim_data_dir" hits a call logged as "claim_data_dir
// /tmp/a", and stays in force for later calls.
Status FakePlatform::step(const std::string& name, const std::string& record) {
  std::lock_guard lock(mutex_);
  steps_.push_back(record);
  if (auto failure = failures_.find(name); failure != failures_.end()) return std::unexpected(failure->second);
  return {};
}

// The step's status is dropped, so a failure scripted under this name changes nothing here.
std::unique_ptr<RemoteClient> FakePlatform::connect_remote(const std::string& data_dir) {
  (void)step("connect_remote", "connect_remote " + data_dir);
  return std::make_unique<AbsentClient>();
}

Status FakePlatform::open() { return step("open", "open"); }

Result<Platform::Claim> FakePlatform::claim_data_dir(const std::filesystem::path& dir) {
  if (auto claimed = step("claim_data_dir", "claim_data_dir " + dir.string()); !claimed) {
    return std::unexpected(claimed.error());
  }
  return Claim::claimed;
}

Status FakePlatform::start(const ShellSettings& shell) {
  if (auto started = step("start", "start"); !started) return started;
  // step() has released mutex_ by now; holding it across that call would deadlock, as std::mutex
  // is not recursive.
  std::lock_guard lock(mutex_);
  shell_ = shell;
  return {};
}

Status FakePlatform::create_page(CommandSink& sink) {
  if (auto created = step("create_page", "create_page"); !created) return created;
  // The popup, as the real shell makes it.
  (void)host_.add_window("main");
  std::lock_guard lock(mutex_);
  // Only the address is kept, so the caller's sink must outlive any use of page_sink().
  sink_ = &sink;
  return {};
}

void FakePlatform::serve_remote(RemoteService& service) {
  (void)step("serve_remote", "serve_remote");
  std::lock_guard lock(mutex_);
  served_ = &service;
}

void FakePlatform::history_changed() { history_changes_.fetch_add(1); }

void FakePlatform::before_remote_show() { remote_shows_.fetch_add(1); }

int FakePlatform::run() {
  (void)step("run", "run");
  // Tasks run before the status is read, so an exit(3) made by a queued task makes run() return 3.
  host_.run_pending();
  return host_.exit_status().value_or(0);
}

void FakePlatform::report_startup(const StartupReport& report) {
  std::lock_guard lock(mutex_);
  reports_.push_back(report);
}

std::vector<StartupReport> FakePlatform::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

void FakePlatform::fail(const std::string& step_name, std::string message) {
  std::lock_guard lock(mutex_);
  failures_[step_name] = std::move(message);
}

std::vector<std::string> FakePlatform::steps() const {
  std::lock_guard lock(mutex_);
  return steps_;
}

std::optional<ShellSettings> FakePlatform::shell() const {
  std::lock_guard lock(mutex_);
  return shell_;
}

RemoteService* FakePlatform::served() const {
  std::lock_guard lock(mutex_);
  return served_;
}

CommandSink* FakePlatform::page_sink() const {
  std::lock_guard lock(mutex_);
  return sink_;
}

}  // namespace fake

Result<std::unique_ptr<Platform>> create_platform(const PlatformOptions& options) {
  return std::make_unique<fake::FakePlatform>(options);
}

}  // namespace vemra::platform
