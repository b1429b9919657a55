#include "app/library/folder_scan.hpp"

#include <atomic>

#include "app/state.hpp"

namespace quor_app {

Answer cancel_scan(Call& call) {
  call.state().scan_stop->store(true, std::memory_order_release);
  return null_answer();
}

}  // namespace quor_app
