#include "quor-core/base/workers.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

#include <fmt/format.h>

namespace quor_core::workers {

Result<std::unique_ptr<Pool>> Pool::start(std::size_t threads) {
  std::unique_ptr<Pool> pool(new Pool());
  try {
    pool->threads_.reserve(std::max<std::size_t>(threads, 1));
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
      pool->threads_.emplace_back([raw = pool.get()] { raw->work(); });
  } catch (...) {
    const QuorError error = sync::current_exception_error();
    pool->shutdown();
    return std::unexpected(
        QuorError::internal(fmt::format("couldn't start the background workers: {}", error.text())));
  }
  return pool;
}

Pool::~Pool() { shutdown(); }

bool Pool::post(std::move_only_function<void()> job) {
  return enqueue([job = std::move(job)](bool run) mutable {
    if (run) job();
  });
}

bool Pool::enqueue(std::move_only_function<void(bool run)> job) {
  {
    std::unique_lock lock(mutex_);
    if (!closed_) {
      queue_.push_back(std::move(job));
      lock.unlock();
      wake_.notify_one();
      return true;
    }
  }
  try {
    job(false);
  } catch (...) {
    // The refusal's callback threw; the caller learns of the refusal from the answer.
  }
  return false;
}

void Pool::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

void Pool::shutdown() {
  close();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

void Pool::work() {
  for (;;) {
    std::move_only_function<void(bool run)> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      // A closed pool still runs what was queued before it closed.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      job(true);
    } catch (...) {
      // Nobody waits for this outcome (the job was posted, or its callback threw); the worker
      // must live on for the jobs behind it.
    }
  }
}

QuorError Pool::closed_error() {
  return QuorError::internal("the background workers have stopped taking new work");
}

}  // namespace quor_core::workers
