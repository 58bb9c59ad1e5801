/*
 * Simulates a clipboard and a list of running applications in memory. FakeSystem owns the state,
 * and FakeClipboard handles, one kept as the writer and one made per opened reader, work on that
 * same state through with_system(). That helper first checks a shared flag which the system's
 * destructor clears, so a handle may outlive its system and then gets an error or an empty answer.
 * Test setters and handle writes advance one change counter, which a handle reports only when told
 * to. Application queries and activations call their hook first and take the lock for the real
 * work afterwards.
 */
#include "platform/fake/fake_system.h"

#include <thread>
#include <utility>

namespace vemra::platform::fake {

// --------------------------------------------------------------- FakeSystem

FakeSystem::FakeSystem()
    : alive_mutex_(std::make_shared<std::mutex>()),
      alive_(std::make_shared<bool>(true)),
      writer_(std::make_unique<FakeClipboard>(this, alive_mutex_, alive_)) {}

// with_system() holds the alive mutex for its whole call, so this waits for a running handle call
// to finish before the fields go away. Calls that start later find the flag false.
FakeSystem::~FakeSystem() {
  std::lock_guard lock(*alive_mutex_);
  *alive_ = false;
}

std::expected<std::unique_ptr<ClipboardReader>, std::string> FakeSystem::open_clipboard_reader() {
  std::lock_guard lock(system_mutex_);
  // Counted before the failure check, so refused opens show up in counts() as well.
  ++counts_.opens;
  if (open_failure_) return std::unexpected(*open_failure_);
  // The new handle shares the mutex and flag with the system instead of owning the board, so
  // several readers see the same content.
  return std::make_unique<FakeClipboard>(this, alive_mutex_, alive_);
}

ClipboardWriter& FakeSystem::clipboard_writer() { return *writer_; }

std::optional<std::string> FakeSystem::get_frontmost_bundle_id() {
  std::function<void()> hook;
  {
    std::lock_guard lock(system_mutex_);
    // The hook is copied under the lock and called after it is released. It can therefore call
    // this object's methods, which lock the same non-recursive mutex, and replacing the hook
    // meanwhile does not disturb the running copy.
    hook = frontmost_hook_;
  }
  if (hook) hook();
  std::lock_guard lock(system_mutex_);
  ++frontmost_queries_;
  // Read after the hook has run, so a hook that changes the front application changes this answer.
  // The result is also empty when the front application has no identifier.
  if (!frontmost_ || *frontmost_ >= apps_.size()) return std::nullopt;
  return apps_[*frontmost_].bundle_id;
}

void FakeSystem::activate_app_by_bundle_id_safe(std::string_view bundle_id) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(system_mutex_);
    hook = activate_hook_;
  }
  if (hook) hook(bundle_id);
  std::lock_guard lock(system_mutex_);
  // The request is logged whether or not an application matches; activations_ and the front
  // application change only on a match.
  activation_requests_.emplace_back(bundle_id);
  for (std::size_t i = 0; i < apps_.size(); ++i) {
    if (apps_[i].bundle_id && *apps_[i].bundle_id == bundle_id) {
      frontmost_ = i;
      activations_.emplace_back(bundle_id);
      return;
    }
  }
}

void FakeSystem::set_text(std::optional<std::string> text) {
  std::lock_guard lock(system_mutex_);
  text_ = std::move(text);
  // The counter advances even when the same text is set again. The image stays on the board,
  // unlike in write_text(), which drops it.
  ++change_count_;
}

void FakeSystem::set_image(std::optional<RgbaImage> image) {
  std::lock_guard lock(system_mutex_);
  image_ = std::move(image);
  ++change_count_;
}

void FakeSystem::clear_board() {
  std::lock_guard lock(system_mutex_);
  text_.reset();
  image_.reset();
  ++change_count_;
}

std::optional<std::string> FakeSystem::text() const {
  std::lock_guard lock(system_mutex_);
  return text_;
}

std::optional<RgbaImage> FakeSystem::image() const {
  std::lock_guard lock(system_mutex_);
  return image_;
}

ClipboardCounts FakeSystem::counts() const {
  std::lock_guard lock(system_mutex_);
  return counts_;
}

void FakeSystem::reset_counts() {
  std::lock_guard lock(system_mutex_);
  // This also zeroes reads_not_released, but leaves the change counter alone.
  counts_ = {};
}

void FakeSystem::fail_reads(std::optional<std::string> message) {
  std::lock_guard lock(system_mutex_);
  read_failure_ = std::move(message);
  ++change_count_;  // reads answer differently from now on
}

void FakeSystem::fail_writes(std::optional<std::string> message) {
  std::lock_guard lock(system_mutex_);
  write_failure_ = std::move(message);
}

void FakeSystem::fail_open(std::optional<std::string> message) {
  std::lock_guard lock(system_mutex_);
  open_failure_ = std::move(message);
}

void FakeSystem::set_wait_sleeps(bool sleeps) {
  std::lock_guard lock(system_mutex_);
  wait_sleeps_ = sleeps;
}

void FakeSystem::set_running_apps(std::vector<RunningApp> apps) {
  std::lock_guard lock(system_mutex_);
  apps_ = std::move(apps);
  // The front application is kept as an index, not as an identity. With index 2 and a new list of
  // two, nothing is in front any more; with index 1, whichever application is now second is in
  // front.
  if (frontmost_ && *frontmost_ >= apps_.size()) frontmost_.reset();
}

void FakeSystem::set_frontmost_index(std::optional<std::size_t> index) {
  std::lock_guard lock(system_mutex_);
  if (index && *index >= apps_.size()) index.reset();
  frontmost_ = index;
}

void FakeSystem::set_frontmost(std::string_view bundle_id) {
  std::lock_guard lock(system_mutex_);
  for (std::size_t i = 0; i < apps_.size(); ++i) {
    if (apps_[i].bundle_id && *apps_[i].bundle_id == bundle_id) {
      frontmost_ = i;
      return;
    }
  }
  // The identifier doubles as the window name for an application added this way.
  apps_.push_back({std::string(bundle_id), std::string(bundle_id)});
  frontmost_ = apps_.size() - 1;
}

std::vector<RunningApp> FakeSystem::running_apps() const {
  std::lock_guard lock(system_mutex_);
  return apps_;
}

std::optional<std::size_t> FakeSystem::frontmost_index() const {
  std::lock_guard lock(system_mutex_);
  return frontmost_;
}

std::vector<std::string> FakeSystem::activations() const {
  std::lock_guard lock(system_mutex_);
  return activations_;
}

std::vector<std::string> FakeSystem::activation_requests() const {
  std::lock_guard lock(system_mutex_);
  return activation_requests_;
}

std::size_t FakeSystem::frontmost_queries() const {
  std::lock_guard lock(system_mutex_);
  return frontmost_queries_;
}

// The number of frontmost queries is kept.
void FakeSystem::clear_activations() {
  std::lock_guard lock(system_mutex_);
  activations_.clear();
  activation_requests_.clear();
}

void FakeSystem::on_activate(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(system_mutex_);
  activate_hook_ = std::move(hook);
}

void FakeSystem::on_frontmost_query(std::function<void()> hook) {
  std::lock_guard lock(system_mutex_);
  frontmost_hook_ = std::move(hook);
}

// ------------------------------------------------------------ FakeClipboard

namespace {
constexpr const char* kGoneMessage = "the clipboard service is gone";
}

FakeClipboard::FakeClipboard(FakeSystem* system, std::shared_ptr<std::mutex> alive_mutex, std::shared_ptr<bool> alive)
    : system_(system), alive_mutex_(std::move(alive_mutex)), alive_(std::move(alive)) {}

// Lock order is the alive mutex first, then system_mutex_. Both are held while `f` runs, so `f`
// must use the fields directly: a FakeSystem method that locks system_mutex_ would deadlock.
// `gone` is built by the caller on every call, even if the system still exists.
template <typename F, typename R>
R FakeClipboard::with_system(F&& f, R gone) {
  std::lock_guard alive_lock(*alive_mutex_);
  if (!*alive_) return gone;
  std::lock_guard lock(system_->system_mutex_);
  return f(*system_);
}

std::expected<std::string, std::string> FakeClipboard::read_text() {
  using R = std::expected<std::string, std::string>;
  return with_system(
      [](FakeSystem& s) -> R {
        // Both counters rise before any failure check, so a read that fails or finds nothing still
        // counts as not released.
        ++s.counts_.text_reads;
        ++s.counts_.reads_not_released;
        if (s.read_failure_) return std::unexpected(*s.read_failure_);
        if (!s.text_) return std::unexpected("no text on the clipboard");
        return *s.text_;
      },
      R(std::unexpected(kGoneMessage)));
}

std::expected<RgbaImage, std::string> FakeClipboard::read_image() {
  using R = std::expected<RgbaImage, std::string>;
  return with_system(
      [](FakeSystem& s) -> R {
        ++s.counts_.image_reads;
        ++s.counts_.reads_not_released;
        if (s.read_failure_) return std::unexpected(*s.read_failure_);
        if (!s.image_) return std::unexpected("no image on the clipboard");
        return *s.image_;
      },
      R(std::unexpected(kGoneMessage)));
}

std::expected<PngImage, std::string> FakeClipboard::read_png() {
  using R = std::expected<PngImage, std::string>;
  return with_system(
      [](FakeSystem& s) -> R {
        ++s.counts_.png_reads;
        ++s.counts_.reads_not_released;
        if (s.read_failure_) return std::unexpected(*s.read_failure_);
        // An image set without PNG bytes can be read by read_image() but fails here.
        if (!s.image_ || s.image_->png.empty()) return std::unexpected("no PNG on the clipboard");
        return PngImage{s.image_->width, s.image_->height, s.image_->png};
      },
      R(std::unexpected(kGoneMessage)));
}

std::expected<void, std::string> FakeClipboard::write_text(std::string_view text) {
  using R = std::expected<void, std::string>;
  return with_system(
      [text](FakeSystem& s) -> R {
        ++s.counts_.text_writes;
        // A refused write is counted, yet leaves the board and the change counter as they were.
        if (s.write_failure_) return std::unexpected(*s.write_failure_);
        s.text_ = std::string(text);
        // A successful write replaces the whole board, so text and image never remain together
        // after it.
        s.image_.reset();
        ++s.change_count_;
        return {};
      },
      R(std::unexpected(kGoneMessage)));
}

std::expected<void, std::string> FakeClipboard::write_image(const RgbaImage& image) {
  using R = std::expected<void, std::string>;
  return with_system(
      [&image](FakeSystem& s) -> R {
        ++s.counts_.image_writes;
        if (s.write_failure_) return std::unexpected(*s.write_failure_);
        s.image_ = image;
        s.text_.reset();
        ++s.change_count_;
        return {};
      },
      R(std::unexpected(kGoneMessage)));
}

void FakeClipboard::wait_for_change(std::chrono::milliseconds timeout) {
  bool sleeps = with_system(
      [](FakeSystem& s) {
        ++s.counts_.waits;
        return s.wait_sleeps_;
      },
      false);
  // The sleep comes after with_system() has released both mutexes; sleeping inside it would block
  // the other handles and the system's destructor for the whole timeout. Once the system is gone,
  // `sleeps` is false and the call returns at once.
  if (sleeps) std::this_thread::sleep_for(timeout);
}

}  // namespace vemra::platform::fake

namespace vemra::platform::fake {

void FakeSystem::set_reports_change_count(bool reports) {
  std::lock_guard lock(system_mutex_);
  reports_change_count_ = reports;
}

std::optional<std::uint64_t> FakeClipboard::change_count() {
  return with_system(
      [](FakeSystem& s) -> std::optional<std::uint64_t> {
        // The counter advances even while reporting is off. After three changes made unreported
        // from the start, switching reporting on gives 3, not 0.
        if (!s.reports_change_count_) return std::nullopt;
        return s.change_count_;
      },
      std::optional<std::uint64_t>());
}

void FakeClipboard::release_content() {
  with_system(
      [](FakeSystem& s) {
        // Two reads followed by this call take the count from 2 to 0, however many handles made
        // them, as the count belongs to the board. The returned bool only gives with_system() a
        // result type.
        s.counts_.reads_not_released = 0;
        return true;
      },
      false);
}

}  // namespace vemra::platform::fake
