// Keeps a worker pool's workers busy for a test, so that whatever a command does on them waits.
#pragma once

#include <future>

#include "quor-core/base/workers.hpp"

namespace quor_app::testing {

// Holds one worker until the holder goes out of scope.
class HeldWorker {
 public:
  explicit HeldWorker(quor_core::workers::Pool& pool) {
    posted_ = static_cast<bool>(pool.post([held = release_.get_future()] { held.wait(); }));
  }
  ~HeldWorker() { release_.set_value(); }
  HeldWorker(const HeldWorker&) = delete;
  HeldWorker& operator=(const HeldWorker&) = delete;
  bool posted() const { return posted_; }

 private:
  std::promise<void> release_;
  bool posted_ = false;
};

}  // namespace quor_app::testing
