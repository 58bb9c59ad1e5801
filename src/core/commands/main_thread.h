#pragma once

// Runs a piece of work on the host's main thread and waits for its result,
// for commands that run on a worker but must touch something that belongs
// to the main thread (the clipboard's owner, the hotkey registrar, the tray).
//
// Thread rules: call from a worker thread only, never from the main thread
// (which would wait for itself). An exception thrown by `work` is carried
// back and rethrown in the caller.

#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/host.h"

namespace vemra {

template <typename Work>
auto call_on_main(platform::Host& host, Work work) -> std::invoke_result_t<Work&> {
  using Result = std::invoke_result_t<Work&>;
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  host.run_on_main([promise, work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_void_v<Result>) {
        work();
        promise->set_value();
      } else {
        promise->set_value(work());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future.get();
}

}  // namespace vemra
