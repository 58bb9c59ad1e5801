#pragma once

// One connection to the compositor with a data-control device on its first
// seat, over whichever of the two data-control protocols it offers:
// ext-data-control-v1 (preferred) or zwlr-data-control-unstable-v1. The two
// have the same requests and events in the same order with the same
// arguments, so one code path drives both: the objects are plain
// wl_proxy pointers, made with the interface tables of the protocol bound.
//
// Thread rules: a DataControl and its objects are used by one thread at a
// time (the one that dispatches its display's events).

#include <wayland-client-core.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vemra::platform::wayland {

enum class DataControlProtocol { ext, wlr };

// The listeners, laid out as libwayland calls them (the generated listener
// structs of both protocols, checked in data_control.cpp): every entry must
// be set. `data` is the pointer given with the listener.
struct DeviceEvents {
  // A new offer object, before its selection event; its MIME types follow
  // as OfferEvents to the listener set on it with listen_to_offer().
  void (*data_offer)(void* data, wl_proxy* device, wl_proxy* offer) = nullptr;
  // The clipboard's offer now (nullptr: empty).
  void (*selection)(void* data, wl_proxy* device, wl_proxy* offer) = nullptr;
  // The device is no longer valid (its seat went away).
  void (*finished)(void* data, wl_proxy* device) = nullptr;
  // The primary selection's offer now (nullptr: empty).
  void (*primary_selection)(void* data, wl_proxy* device, wl_proxy* offer) = nullptr;
};

struct OfferEvents {
  void (*offer)(void* data, wl_proxy* offer, const char* mime_type) = nullptr;
};

struct SourceEvents {
  // A reader wants the content as `mime_type`, written to `fd` (ours to close).
  void (*send)(void* data, wl_proxy* source, const char* mime_type, std::int32_t fd) = nullptr;
  // The source was replaced; destroy it.
  void (*cancelled)(void* data, wl_proxy* source) = nullptr;
};

class DataControl {
 public:
  // Connects to the compositor of WAYLAND_DISPLAY, binds the first seat and
  // a data-control manager, and makes the device with `events` listening
  // (they are first called by the next dispatch: the initial selection).
  // Fails with a message when there is no Wayland display, no seat or no
  // data-control protocol.
  static std::expected<std::unique_ptr<DataControl>, std::string> open(const DeviceEvents* events, void* data);
  ~DataControl();
  DataControl(const DataControl&) = delete;
  DataControl& operator=(const DataControl&) = delete;

  wl_display* display() const { return display_; }
  DataControlProtocol protocol() const { return protocol_; }
  // "ext-data-control-v1" or "zwlr-data-control-unstable-v1".
  std::string_view protocol_name() const;

  // The offer's requests, and the listener of its MIME types.
  void listen_to_offer(wl_proxy* offer, const OfferEvents* events, void* data);
  void receive(wl_proxy* offer, const char* mime_type, int fd);
  void destroy_offer(wl_proxy* offer);

  // A new source with `events` listening; offer its types, then select it.
  wl_proxy* create_source(const SourceEvents* events, void* data);
  void offer(wl_proxy* source, const char* mime_type);
  void set_selection(wl_proxy* source);
  // The primary selection (the program never sets it; the tests do).
  void set_primary_selection(wl_proxy* source);
  void destroy_source(wl_proxy* source);

 private:
  DataControl() = default;

  wl_display* display_ = nullptr;
  wl_proxy* registry_ = nullptr;
  wl_proxy* seat_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_proxy* device_ = nullptr;
  DataControlProtocol protocol_ = DataControlProtocol::ext;
};

}  // namespace vemra::platform::wayland
