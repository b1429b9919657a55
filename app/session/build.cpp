#include "app/session/build.hpp"

#include <atomic>

#include "app/state.hpp"

namespace quor_app {

Answer cancel_build(Call& call) {
  call.state().build_cancel->store(true, std::memory_order_release);
  call.state().build_jobs.raise_all();
  return null_answer();
}

}  // namespace quor_app
