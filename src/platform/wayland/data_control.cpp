#include "platform/wayland/data_control.h"

#include <wayland-client.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace vemra::platform::wayland {

namespace {

// The two protocols' requests have the same opcodes, and their events the
// same listener layout as ours: one code path drives both.
static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE == ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_DESTROY == ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION == ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_DESTROY == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION == ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_OFFER == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_DESTROY == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_OFFER_V1_RECEIVE == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE);
static_assert(EXT_DATA_CONTROL_OFFER_V1_DESTROY == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);

#define VEMRA_SAME_LAYOUT(ours, ext, wlr, field)                        \
  static_assert(offsetof(ours, field) == offsetof(ext, field), #field); \
  static_assert(offsetof(ours, field) == offsetof(wlr, field), #field); \
  static_assert(sizeof(ours) == sizeof(ext) && sizeof(ours) == sizeof(wlr), #ours)
VEMRA_SAME_LAYOUT(DeviceEvents, ext_data_control_device_v1_listener, zwlr_data_control_device_v1_listener, data_offer);
VEMRA_SAME_LAYOUT(DeviceEvents, ext_data_control_device_v1_listener, zwlr_data_control_device_v1_listener, selection);
VEMRA_SAME_LAYOUT(DeviceEvents, ext_data_control_device_v1_listener, zwlr_data_control_device_v1_listener, finished);
VEMRA_SAME_LAYOUT(DeviceEvents, ext_data_control_device_v1_listener, zwlr_data_control_device_v1_listener,
                  primary_selection);
VEMRA_SAME_LAYOUT(OfferEvents, ext_data_control_offer_v1_listener, zwlr_data_control_offer_v1_listener, offer);
VEMRA_SAME_LAYOUT(SourceEvents, ext_data_control_source_v1_listener, zwlr_data_control_source_v1_listener, send);
VEMRA_SAME_LAYOUT(SourceEvents, ext_data_control_source_v1_listener, zwlr_data_control_source_v1_listener, cancelled);
#undef VEMRA_SAME_LAYOUT

struct Interfaces {
  const wl_interface* manager;
  const wl_interface* device;
  const wl_interface* source;
  const wl_interface* offer;
};

constexpr Interfaces kExt{&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
                          &ext_data_control_source_v1_interface, &ext_data_control_offer_v1_interface};
constexpr Interfaces kWlr{&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
                          &zwlr_data_control_source_v1_interface, &zwlr_data_control_offer_v1_interface};

const Interfaces& interfaces(DataControlProtocol protocol) {
  return protocol == DataControlProtocol::ext ? kExt : kWlr;
}

// The globals found while the registry is first listed.
struct Globals {
  std::uint32_t seat = 0;
  std::uint32_t ext_manager = 0;
  std::uint32_t wlr_manager = 0;
};

void on_global(void* data, wl_registry* /*registry*/, std::uint32_t name, const char* interface,
               std::uint32_t /*version*/) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0) {
    // The first seat; a desktop with several is rare, and the others'
    // clipboards are theirs.
    if (globals->seat == 0) globals->seat = name;
  } else if (std::strcmp(interface, ext_data_control_manager_v1_interface.name) == 0) {
    globals->ext_manager = name;
  } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    globals->wlr_manager = name;
  }
}

void on_global_remove(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {}

constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

}  // namespace

std::expected<std::unique_ptr<DataControl>, std::string> DataControl::open(const DeviceEvents* events, void* data) {
  std::unique_ptr<DataControl> control(new DataControl());
  control->display_ = wl_display_connect(nullptr);
  if (control->display_ == nullptr) {
    return std::unexpected(std::string("cannot connect to the Wayland display: ") + std::strerror(errno));
  }
  wl_registry* registry = wl_display_get_registry(control->display_);
  control->registry_ = reinterpret_cast<wl_proxy*>(registry);
  Globals globals;
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  if (wl_display_roundtrip(control->display_) < 0) {
    return std::unexpected(std::string("the Wayland display did not answer"));
  }
  if (globals.seat == 0) return std::unexpected(std::string("the Wayland compositor has no seat"));
  std::uint32_t manager_name = 0;
  if (globals.ext_manager != 0) {
    control->protocol_ = DataControlProtocol::ext;
    manager_name = globals.ext_manager;
  } else if (globals.wlr_manager != 0) {
    control->protocol_ = DataControlProtocol::wlr;
    manager_name = globals.wlr_manager;
  } else {
    return std::unexpected(std::string(
        "the Wayland compositor offers no clipboard access for clipboard managers (neither ext-data-control-v1 "
        "nor zwlr-data-control-unstable-v1)"));
  }
  const Interfaces& ifaces = interfaces(control->protocol_);
  control->seat_ = static_cast<wl_proxy*>(wl_registry_bind(registry, globals.seat, &wl_seat_interface, 1));
  // Version 1 of either: the wlroots protocol's version 2 only adds the
  // primary selection, which is not recorded.
  control->manager_ = static_cast<wl_proxy*>(wl_registry_bind(registry, manager_name, ifaces.manager, 1));
  control->device_ =
      wl_proxy_marshal_flags(control->manager_, EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE, ifaces.device,
                             wl_proxy_get_version(control->manager_), 0, nullptr, control->seat_);
  if (control->device_ == nullptr) return std::unexpected(std::string("could not make a data-control device"));
  wl_proxy_add_listener(control->device_, reinterpret_cast<void (**)(void)>(const_cast<DeviceEvents*>(events)), data);
  if (wl_display_flush(control->display_) < 0 && errno != EAGAIN) {
    return std::unexpected(std::string("the Wayland connection failed: ") + std::strerror(errno));
  }
  return control;
}

DataControl::~DataControl() {
  if (device_ != nullptr) {
    wl_proxy_marshal_flags(device_, EXT_DATA_CONTROL_DEVICE_V1_DESTROY, nullptr, wl_proxy_get_version(device_),
                           WL_MARSHAL_FLAG_DESTROY);
  }
  if (manager_ != nullptr) {
    wl_proxy_marshal_flags(manager_, EXT_DATA_CONTROL_MANAGER_V1_DESTROY, nullptr, wl_proxy_get_version(manager_),
                           WL_MARSHAL_FLAG_DESTROY);
  }
  if (seat_ != nullptr) wl_proxy_destroy(seat_);
  if (registry_ != nullptr) wl_proxy_destroy(registry_);
  if (display_ != nullptr) {
    wl_display_flush(display_);
    wl_display_disconnect(display_);
  }
}

std::string_view DataControl::protocol_name() const {
  return protocol_ == DataControlProtocol::ext ? "ext-data-control-v1" : "zwlr-data-control-unstable-v1";
}

void DataControl::listen_to_offer(wl_proxy* offer, const OfferEvents* events, void* data) {
  wl_proxy_add_listener(offer, reinterpret_cast<void (**)(void)>(const_cast<OfferEvents*>(events)), data);
}

void DataControl::receive(wl_proxy* offer, const char* mime_type, int fd) {
  wl_proxy_marshal_flags(offer, EXT_DATA_CONTROL_OFFER_V1_RECEIVE, nullptr, wl_proxy_get_version(offer), 0, mime_type,
                         fd);
}

void DataControl::destroy_offer(wl_proxy* offer) {
  wl_proxy_marshal_flags(offer, EXT_DATA_CONTROL_OFFER_V1_DESTROY, nullptr, wl_proxy_get_version(offer),
                         WL_MARSHAL_FLAG_DESTROY);
}

wl_proxy* DataControl::create_source(const SourceEvents* events, void* data) {
  wl_proxy* source = wl_proxy_marshal_flags(manager_, EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE,
                                            interfaces(protocol_).source, wl_proxy_get_version(manager_), 0, nullptr);
  if (source != nullptr) {
    wl_proxy_add_listener(source, reinterpret_cast<void (**)(void)>(const_cast<SourceEvents*>(events)), data);
  }
  return source;
}

void DataControl::offer(wl_proxy* source, const char* mime_type) {
  wl_proxy_marshal_flags(source, EXT_DATA_CONTROL_SOURCE_V1_OFFER, nullptr, wl_proxy_get_version(source), 0, mime_type);
}

void DataControl::set_selection(wl_proxy* source) {
  wl_proxy_marshal_flags(device_, EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION, nullptr, wl_proxy_get_version(device_), 0,
                         source);
}

void DataControl::set_primary_selection(wl_proxy* source) {
  // Version 1 of the wlroots protocol, the one bound, has none.
  if (protocol_ == DataControlProtocol::wlr) return;
  wl_proxy_marshal_flags(device_, EXT_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION, nullptr,
                         wl_proxy_get_version(device_), 0, source);
}

void DataControl::destroy_source(wl_proxy* source) {
  wl_proxy_marshal_flags(source, EXT_DATA_CONTROL_SOURCE_V1_DESTROY, nullptr, wl_proxy_get_version(source),
                         WL_MARSHAL_FLAG_DESTROY);
}

}  // namespace vemra::platform::wayland
