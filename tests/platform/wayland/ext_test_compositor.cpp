// A compositor for the tests of ext-data-control-v1, which the headless
// sway of the suite does not offer: a Wayland server with one seat and the
// ext data-control manager, nothing else (no outputs, no surfaces). It keeps
// the clipboard and the primary selection as the protocol describes: a
// source set by a client is offered to every device, a receive request is
// passed on to the source, and a replaced source is cancelled.
//
//   ext_test_compositor SOCKET-NAME [--toplevel APP_ID]
//
// With --toplevel, it also offers zwlr-foreign-toplevel-management and lists
// one activated window with that app id (there is no such window: requests
// on it do nothing), as a wlroots compositor would list its windows.
//
// Listens on SOCKET-NAME in XDG_RUNTIME_DIR, prints "ready", and runs until
// SIGTERM or SIGINT (then removes its socket).

#include <signal.h>
#include <unistd.h>
#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "ext-data-control-v1-server-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-server-protocol.h"

namespace {

// The server side of a client's data source. The struct belongs to its wl_resource:
// manager_create_data_source allocates it as user data and source_gone deletes it, on a destroy
// request as well as on a client disconnect. The selection slots and the offers only borrow
// pointers to it, so source_gone has to clear them first.
struct Source {
  wl_resource* resource = nullptr;
  std::vector<std::string> types;
  // Set once by take_source and not reset. It ends both the adding of types and any second use of
  // the source.
  bool used = false;
};

struct Offer {
  Source* source = nullptr;  // nullptr once the source is gone
};

// The state that the request handlers share, all of it touched from the one event loop. The
// devices and offers are entered when their resources are created and taken out by device_gone and
// offer_gone, so no loop here reaches a destroyed one.
struct Compositor {
  wl_display* display = nullptr;
  std::vector<wl_resource*> devices;
  // Offers across all clients, kept so that set and source_gone can find those that still point to
  // a source that is replaced or destroyed.
  std::set<Offer*> offers;
  // Null while nothing is offered. A source can be in this slot or in primary but not in both,
  // because take_source accepts it once.
  Source* selection = nullptr;
  Source* primary = nullptr;
};

Compositor compositor;

// --- offers ---

void offer_receive(wl_client* /*client*/, wl_resource* resource, const char* mime_type, std::int32_t fd) {
  auto* offer = static_cast<Offer*>(wl_resource_get_user_data(resource));
  // The event carries a duplicate of fd, so the server's own copy has to be closed in either case.
  // Left open, it would keep the pipe's write end alive and the reader would never see the end of
  // the data. With no source left, the close alone gives the reader an empty result.
  if (offer->source != nullptr) ext_data_control_source_v1_send_send(offer->source->resource, mime_type, fd);
  ::close(fd);
}

void offer_destroy(wl_client* /*client*/, wl_resource* resource) { wl_resource_destroy(resource); }

const struct ext_data_control_offer_v1_interface kOfferImplementation = {offer_receive, offer_destroy};

// Runs whenever the offer's resource goes, by request or with its client. The set entry must go
// together with the Offer, or later loops over the set would use freed memory.
void offer_gone(wl_resource* resource) {
  auto* offer = static_cast<Offer*>(wl_resource_get_user_data(resource));
  compositor.offers.erase(offer);
  delete offer;
}

// Tells one device of a selection (or of none).
void announce(wl_resource* device, Source* source, bool primary) {
  wl_resource* offer_resource = nullptr;
  if (source != nullptr) {
    // Id 0 lets libwayland pick a server-side id; the client learns of the new object through the
    // data_offer event below.
    offer_resource = wl_resource_create(wl_resource_get_client(device), &ext_data_control_offer_v1_interface,
                                        wl_resource_get_version(device), 0);
    // Going on with a null offer would tell the device that the selection is empty, which is
    // something else than a failed allocation.
    if (offer_resource == nullptr) return;
    auto* offer = new Offer{source};
    compositor.offers.insert(offer);
    wl_resource_set_implementation(offer_resource, &kOfferImplementation, offer, offer_gone);
    // The order is part of the protocol: data_offer introduces the object, the offer events list
    // its types, and only then does the selection event refer to it. A null source skips all this
    // and sends the selection event with no offer.
    ext_data_control_device_v1_send_data_offer(device, offer_resource);
    for (const std::string& type : source->types) ext_data_control_offer_v1_send_offer(offer_resource, type.c_str());
  }
  if (primary) {
    ext_data_control_device_v1_send_primary_selection(device, offer_resource);
  } else {
    ext_data_control_device_v1_send_selection(device, offer_resource);
  }
}

// Puts a source, or null to clear, in one of the two slots and tells every device, including the
// one that asked. If A is the clipboard and a client sets B, A is cancelled, the offers made for A
// lose their source, so that a receive on them just closes the descriptor, and each device gets a
// fresh offer for B. A itself lives on until its client destroys it.
void set(Source*& slot, Source* source, bool primary) {
  Source* old = slot;
  slot = source;
  if (old != nullptr && old != source) {
    ext_data_control_source_v1_send_cancelled(old->resource);
    // Its offers are not answered any more.
    for (Offer* offer : compositor.offers) {
      if (offer->source == old) offer->source = nullptr;
    }
  }
  for (wl_resource* device : compositor.devices) announce(device, source, primary);
}

// --- sources ---

void source_offer(wl_client* /*client*/, wl_resource* resource, const char* mime_type) {
  auto* source = static_cast<Source*>(wl_resource_get_user_data(resource));
  // The types were announced to the devices when the source was set, so the list is frozen from
  // then on and later devices see the same one.
  if (source->used) {
    wl_resource_post_error(resource, EXT_DATA_CONTROL_SOURCE_V1_ERROR_INVALID_OFFER, "offer after set_selection");
    return;
  }
  source->types.emplace_back(mime_type);
}

void source_destroy(wl_client* /*client*/, wl_resource* resource) { wl_resource_destroy(resource); }

const struct ext_data_control_source_v1_interface kSourceImplementation = {source_offer, source_destroy};

// Detaches everything that points to the source before deleting it. Each slot is emptied before
// the devices are told, and they get a null selection. A source that was already replaced matches
// neither slot, so its end is announced to nobody.
void source_gone(wl_resource* resource) {
  auto* source = static_cast<Source*>(wl_resource_get_user_data(resource));
  for (Offer* offer : compositor.offers) {
    if (offer->source == source) offer->source = nullptr;
  }
  if (compositor.selection == source) {
    compositor.selection = nullptr;
    for (wl_resource* device : compositor.devices) announce(device, nullptr, false);
  }
  if (compositor.primary == source) {
    compositor.primary = nullptr;
    for (wl_resource* device : compositor.devices) announce(device, nullptr, true);
  }
  delete source;
}

// --- devices ---

Source* take_source(wl_resource* device, wl_resource* source_resource) {
  // A null source is a valid request: it clears the selection.
  if (source_resource == nullptr) return nullptr;
  auto* source = static_cast<Source*>(wl_resource_get_user_data(source_resource));
  if (source->used) {
    wl_resource_post_error(device, EXT_DATA_CONTROL_DEVICE_V1_ERROR_USED_SOURCE, "source already used");
    return nullptr;
  }
  source->used = true;
  return source;
}

void device_set_selection(wl_client* /*client*/, wl_resource* resource, wl_resource* source) {
  set(compositor.selection, take_source(resource, source), false);
}

void device_set_primary_selection(wl_client* /*client*/, wl_resource* resource, wl_resource* source) {
  set(compositor.primary, take_source(resource, source), true);
}

void device_destroy(wl_client* /*client*/, wl_resource* resource) { wl_resource_destroy(resource); }

const struct ext_data_control_device_v1_interface kDeviceImplementation = {device_set_selection, device_destroy,
                                                                           device_set_primary_selection};

// Without this, the next announce would send events to a destroyed resource. Offers already given
// to the device have resources of their own and stay usable.
void device_gone(wl_resource* resource) {
  auto& devices = compositor.devices;
  devices.erase(std::remove(devices.begin(), devices.end(), resource), devices.end());
}

// --- the manager ---

void manager_create_data_source(wl_client* client, wl_resource* resource, std::uint32_t id) {
  wl_resource* source_resource =
      wl_resource_create(client, &ext_data_control_source_v1_interface, wl_resource_get_version(resource), id);
  if (source_resource == nullptr) {
    wl_client_post_no_memory(client);
    return;
  }
  auto* source = new Source{source_resource, {}, false};
  wl_resource_set_implementation(source_resource, &kSourceImplementation, source, source_gone);
}

void manager_get_data_device(wl_client* client, wl_resource* resource, std::uint32_t id, wl_resource* /*seat*/) {
  wl_resource* device =
      wl_resource_create(client, &ext_data_control_device_v1_interface, wl_resource_get_version(resource), id);
  if (device == nullptr) {
    wl_client_post_no_memory(client);
    return;
  }
  // The destructor is attached before the device joins the list, so that each listed device is
  // removed again when it goes.
  wl_resource_set_implementation(device, &kDeviceImplementation, nullptr, device_gone);
  compositor.devices.push_back(device);
  // The first selection events come with the device.
  announce(device, compositor.selection, false);
  announce(device, compositor.primary, true);
}

// Ends only the manager object; sources and devices made through it keep working.
void manager_destroy(wl_client* /*client*/, wl_resource* resource) { wl_resource_destroy(resource); }

const struct ext_data_control_manager_v1_interface kManagerImplementation = {manager_create_data_source,
                                                                             manager_get_data_device, manager_destroy};

void bind_manager(wl_client* client, void* /*data*/, std::uint32_t version, std::uint32_t id) {
  wl_resource* resource =
      wl_resource_create(client, &ext_data_control_manager_v1_interface, static_cast<int>(version), id);
  if (resource == nullptr) {
    wl_client_post_no_memory(client);
    return;
  }
  wl_resource_set_implementation(resource, &kManagerImplementation, nullptr, nullptr);
}

// --- the seat: no input devices ---

void seat_get_device(wl_client* /*client*/, wl_resource* /*resource*/, std::uint32_t /*id*/) {}
void seat_release(wl_client* /*client*/, wl_resource* resource) { wl_resource_destroy(resource); }

// The entries follow the protocol's request order: pointer, keyboard, touch, release. The first
// three share a handler that does nothing, as bind_seat announces no capabilities.
const struct wl_seat_interface kSeatImplementation = {seat_get_device, seat_get_device, seat_get_device, seat_release};

void bind_seat(wl_client* client, void* /*data*/, std::uint32_t version, std::uint32_t id) {
  wl_resource* resource = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
  if (resource == nullptr) {
    wl_client_post_no_memory(client);
    return;
  }
  wl_resource_set_implementation(resource, &kSeatImplementation, nullptr, nullptr);
  wl_seat_send_capabilities(resource, 0);
  // The name event came with a later version of wl_seat, so a client bound at version 1 must not
  // be sent it.
  if (version >= WL_SEAT_NAME_SINCE_VERSION) wl_seat_send_name(resource, "seat0");
}

// --- the window list (--toplevel): one activated window ---

std::string listed_app_id;

void handle_request(wl_client* /*client*/, wl_resource* /*resource*/) {}
void handle_activate(wl_client* /*client*/, wl_resource* /*resource*/, wl_resource* /*seat*/) {}
void handle_set_rectangle(wl_client* /*client*/, wl_resource* /*resource*/, wl_resource* /*surface*/,
                          std::int32_t /*x*/, std::int32_t /*y*/, std::int32_t /*width*/, std::int32_t /*height*/) {}
void handle_destroy(wl_client* /*client*/, wl_resource* resource) { wl_resource_destroy(resource); }
void handle_set_fullscreen(wl_client* /*client*/, wl_resource* /*resource*/, wl_resource* /*output*/) {}

// Position decides which request a handler serves. handle_destroy has the same signature as
// handle_request, so a swap of the two would compile, and the wrong request would then destroy the
// handle.
const struct zwlr_foreign_toplevel_handle_v1_interface kHandleImplementation = {
    handle_request, handle_request,       handle_request, handle_request,        handle_activate,
    handle_request, handle_set_rectangle, handle_destroy, handle_set_fullscreen, handle_request};

void toplevel_manager_stop(wl_client* /*client*/, wl_resource* resource) {
  // The finished event is the last one on this object, so it has to go out before the resource is
  // destroyed.
  zwlr_foreign_toplevel_manager_v1_send_finished(resource);
  wl_resource_destroy(resource);
}

const struct zwlr_foreign_toplevel_manager_v1_interface kToplevelManagerImplementation = {toplevel_manager_stop};

// Every bind gets a handle of its own for the one window, with its whole description sent at once.
void bind_toplevel_manager(wl_client* client, void* /*data*/, std::uint32_t version, std::uint32_t id) {
  wl_resource* manager =
      wl_resource_create(client, &zwlr_foreign_toplevel_manager_v1_interface, static_cast<int>(version), id);
  if (manager == nullptr) {
    wl_client_post_no_memory(client);
    return;
  }
  wl_resource_set_implementation(manager, &kToplevelManagerImplementation, nullptr, nullptr);
  wl_resource* handle =
      wl_resource_create(client, &zwlr_foreign_toplevel_handle_v1_interface, static_cast<int>(version), 0);
  if (handle == nullptr) {
    wl_client_post_no_memory(client);
    return;
  }
  wl_resource_set_implementation(handle, &kHandleImplementation, nullptr, nullptr);
  zwlr_foreign_toplevel_manager_v1_send_toplevel(manager, handle);
  zwlr_foreign_toplevel_handle_v1_send_app_id(handle, listed_app_id.c_str());
  zwlr_foreign_toplevel_handle_v1_send_title(handle, "listed window");
  wl_array states;
  wl_array_init(&states);
  // The state event carries an array of 32-bit values. A window is activated if that value is in
  // it, so the array with this one entry marks the window as the one in front.
  if (auto* state = static_cast<std::uint32_t*>(wl_array_add(&states, sizeof(std::uint32_t)))) {
    *state = ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
  }
  zwlr_foreign_toplevel_handle_v1_send_state(handle, &states);
  wl_array_release(&states);
  // Clients apply the app id, title and state together on done; before it, the description counts
  // as incomplete.
  zwlr_foreign_toplevel_handle_v1_send_done(handle);
}

// The event loop calls this as an ordinary callback, not inside a signal handler. It makes
// wl_display_run return, and main then cleans up.
int stop(int /*signal*/, void* /*data*/) {
  wl_display_terminate(compositor.display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The program's name counts in argc: "prog sock" gives 2 and "prog sock --toplevel app" gives 4.
  // A --toplevel without an app id gives 3 and ends in the usage message with exit code 2.
  const bool with_toplevel = argc == 4 && std::string(argv[2]) == "--toplevel";
  if (argc != 2 && !with_toplevel) {
    std::fprintf(stderr, "usage: ext_test_compositor SOCKET-NAME [--toplevel APP_ID]\n");
    return 2;
  }
  compositor.display = wl_display_create();
  if (compositor.display == nullptr) return 1;
  wl_global_create(compositor.display, &wl_seat_interface, 5, nullptr, bind_seat);
  wl_global_create(compositor.display, &ext_data_control_manager_v1_interface, 1, nullptr, bind_manager);
  if (with_toplevel) {
    listed_app_id = argv[3];
    wl_global_create(compositor.display, &zwlr_foreign_toplevel_manager_v1_interface, 3, nullptr,
                     bind_toplevel_manager);
  }
  wl_event_loop* loop = wl_display_get_event_loop(compositor.display);
  // Both signals are hooked up before "ready" is printed, so a parent that stops the program right
  // after reading that line still gets the orderly shutdown.
  wl_event_source* term = wl_event_loop_add_signal(loop, SIGTERM, stop, nullptr);
  wl_event_source* interrupt = wl_event_loop_add_signal(loop, SIGINT, stop, nullptr);
  if (wl_display_add_socket(compositor.display, argv[1]) != 0) {
    std::fprintf(stderr, "ext_test_compositor: cannot listen on %s\n", argv[1]);
    return 1;
  }
  std::printf("ready\n");
  // On a pipe stdout is buffered, and the loop below does not return until shutdown, so without
  // the flush a parent waiting for "ready" would hang.
  std::fflush(stdout);
  wl_display_run(compositor.display);
  wl_event_source_remove(term);
  wl_event_source_remove(interrupt);
  // Destroying the clients runs the destructors above, which still use the compositor's lists. It
  // comes before wl_display_destroy, which does not disconnect clients itself.
  wl_display_destroy_clients(compositor.display);
  wl_display_destroy(compositor.display);
  return 0;
}
