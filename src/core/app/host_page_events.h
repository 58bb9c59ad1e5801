#pragma once

// The page's side of the history events (PageEvents) on the host: each
// event goes to every page through Host::emit.

#include <string_view>

#include "core/db/history_change.h"
#include "platform/host.h"

namespace vemra {

// Thread rules: as Host::emit, any thread. `host` must outlive it.
class HostPageEvents final : public PageEvents {
 public:
  explicit HostPageEvents(platform::Host& host) : host_(host) {}

  // A failure (no page to hear it) is ignored: the page loads the list
  // again when it opens.
  void emit(std::string_view event, std::string_view payload_json) override { (void)host_.emit(event, payload_json); }

 private:
  platform::Host& host_;
};

}  // namespace vemra
