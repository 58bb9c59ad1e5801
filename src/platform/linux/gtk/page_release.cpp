/*
 * Runs the cycle that ends a hidden page's web process and loads the page again later. Hiding
 * starts a timer; when it fires, the page is asked for its view state by an asynchronous script
 * call, and the answer decides between ending the process and asking again after a pause. Showing
 * stops the timer and, after a release, loads the page, while events for it can be queued until it
 * takes its state back. A generation number, changed at each hiding and showing, ties an answer to
 * the hiding that asked for it.
 */
#include "platform/linux/gtk/page_release.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "platform/linux/gtk/web_views.h"

namespace vemra::platform::linux_x11 {

namespace {

// How long to wait before asking again when the page must stay for now.
constexpr unsigned kRetrySeconds = 60;

// The page answers the JSON text of its view state, or "null" when it has
// none to keep; a page that has not started yet answers "null" too.
constexpr char kAskViewState[] = "typeof window.__vemraViewState === 'function' ? window.__vemraViewState() : 'null'";

// Carried through the script call as its user data. The generation is a copy from the time of
// asking, compared with the current one when the answer comes.
struct Question {
  PageRelease* release;
  unsigned generation;
};

}  // namespace

PageRelease::PageRelease(std::function<unsigned()> delay_seconds) : delay_seconds_(std::move(delay_seconds)) {}

// The timer and the weak pointer both refer to this object: the timer would call into it, and
// GObject would write null into view_.
PageRelease::~PageRelease() {
  disarm();
  if (view_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void PageRelease::hidden(WebKitWebView* view) {
  hidden_ = true;
  ++generation_;
  // The weak pointer moves only when the view changes, so hiding the same view again does not
  // register it twice.
  if (view != view_) {
    if (view_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    view_ = view;
    if (view_ != nullptr) g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  if (released_ || view_ == nullptr) return;
  const unsigned seconds = delay_seconds_ ? delay_seconds_() : 0;
  if (seconds > 0) arm(seconds);
}

void PageRelease::showing() {
  hidden_ = false;
  ++generation_;
  disarm();
  if (!released_) return;
  released_ = false;
  if (view_ == nullptr) return;
  // Set before the load begins, so that events are held from the start. Whatever was still queued
  // belonged to an earlier load and is dropped.
  loading_again_ = true;
  held_events_.clear();
  webkit_web_view_load_uri(view_, kPageUrl);
}

void PageRelease::release_now() {
  if (!hidden_ || released_ || view_ == nullptr) return;
  disarm();
  ask_view_state();
}

void PageRelease::hold_event(std::string name, std::string payload_json) {
  // With 16 events held, the 17th pushes out the oldest.
  if (held_events_.size() == kHeldEvents) held_events_.pop_front();
  held_events_.emplace_back(std::move(name), std::move(payload_json));
}

std::optional<std::string> PageRelease::take_view_state(std::vector<std::pair<std::string, std::string>>* held) {
  // Without `held`, the queued events are dropped. Either way the holding ends here, and the
  // exchange leaves no state for a second call.
  if (held != nullptr)
    held->assign(std::make_move_iterator(held_events_.begin()), std::make_move_iterator(held_events_.end()));
  held_events_.clear();
  loading_again_ = false;
  return std::exchange(view_state_, std::nullopt);
}

void PageRelease::arm(unsigned seconds) {
  disarm();
  timer_ = g_timeout_add_seconds(seconds, on_due, this);
}

void PageRelease::disarm() {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
}

gboolean PageRelease::on_due(gpointer data) {
  auto* self = static_cast<PageRelease*>(data);
  // The source is destroyed when this returns G_SOURCE_REMOVE, so its id is forgotten first; a
  // later disarm() would otherwise remove an id that no longer exists.
  self->timer_ = 0;
  self->ask_view_state();
  return G_SOURCE_REMOVE;
}

void PageRelease::ask_view_state() {
  if (!hidden_ || released_ || view_ == nullptr) return;
  auto* question = new Question{this, generation_};
  webkit_web_view_evaluate_javascript(view_, kAskViewState, -1, nullptr, nullptr, nullptr, on_view_state, question);
}

void PageRelease::on_view_state(GObject* source, GAsyncResult* result, gpointer data) {
  auto* question = static_cast<Question*>(data);
  PageRelease* self = question->release;
  const unsigned generation = question->generation;
  delete question;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::optional<std::string> answer;
  // A failed call or an answer that is not a string leaves `answer` empty, which finish() treats
  // as a reason to ask again.
  if (value != nullptr && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    if (text != nullptr) answer = text;
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  // Hidden, shown and hidden again counts 1, 2, 3: an answer to the question asked at 1 is dropped
  // at 3, where a new delay applies.
  if (generation != self->generation_) return;
  try {
    self->finish(std::move(answer));
  } catch (...) {
  }
}

// Decides by the answer: "null" releases with nothing stored, an object is stored and releases,
// and {"keep": true} waits another kRetrySeconds, as do a number, an array or broken JSON. The
// conditions are checked again because two questions of one hiding can both be answered, and the
// first may have released the page.
void PageRelease::finish(std::optional<std::string> answer) {
  if (!hidden_ || released_ || view_ == nullptr) return;
  const nlohmann::json state = answer ? nlohmann::json::parse(*answer, nullptr, /*allow_exceptions=*/false)
                                      : nlohmann::json(nlohmann::json::value_t::discarded);
  // No answer, or one that says the page must stay (an edit not saved
  // yet): asked again later.
  const bool keep = state.is_discarded() || (!state.is_null() && !state.is_object()) ||
                    (state.is_object() && state.contains("keep") && state["keep"] == true);
  if (keep) {
    arm(kRetrySeconds);
    return;
  }
  view_state_ = state.is_object() ? std::optional<std::string>(*answer) : std::nullopt;
  // Until the page has loaded again, the view shows its background colour
  // instead of the toolkit's.
  if (state.is_object() && state.contains("background") && state["background"].is_string()) {
    GdkRGBA colour{};
    if (gdk_rgba_parse(&colour, state["background"].get<std::string>().c_str())) {
      // Forced opaque, whatever alpha the page's colour has. A colour that does not parse leaves
      // the background as it was.
      colour.alpha = 1.0;
      webkit_web_view_set_background_color(view_, &colour);
    }
  }
  // The flags change before the process ends, so code that reacts to its end already finds
  // released() true.
  released_ = true;
  loading_again_ = false;
  held_events_.clear();
  webkit_web_view_terminate_web_process(view_);
}

}  // namespace vemra::platform::linux_x11
