// The blocking worker pool that command tasks run on, so that the main thread never waits on a file.
//
// A fixed number of threads take jobs from one queue in the order they were submitted. A job gives
// its outcome through a future or a completion callback; an exception that escapes a job becomes
// that job's Internal error and the worker goes on with the next job. `shutdown` finishes every job
// already queued before the threads end.
//
//   QUOR_TRY(auto pool, workers::Pool::start(4));
//   std::future<Result<Report>> report = pool->submit([=] { return check(folder, spec); });
//
// A job must not wait for another job of the same pool: with every thread waiting, the job waited
// for never starts. A job does its blocking work inline, or hands it to a data-parallel job.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/base/sync.hpp"

namespace quor_core::workers {

class Pool {
 public:
  // Starts `threads` workers (at least one). Error: Internal with the system's description when a
  // thread can't be created; the threads already started are ended again.
  [[nodiscard]] static Result<std::unique_ptr<Pool>> start(std::size_t threads);

  // Shuts down as `shutdown` does.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues a job whose outcome nobody reads; an exception it throws is dropped. False, and the job
  // is dropped unrun, once the pool is closed.
  [[nodiscard]] bool post(std::move_only_function<void()> job);

  // Queues `f` (returning a value, a `Result` or nothing) and gives its outcome through the future:
  // the job's own error, Internal for an escaped exception, or Internal when the pool is closed
  // (the job is not run; the future is ready at once).
  template <class F>
  [[nodiscard]] auto submit(F f)
      -> std::future<Result<typename sync::internal::ResultValue<std::invoke_result_t<F&>>::type>> {
    using R = Result<typename sync::internal::ResultValue<std::invoke_result_t<F&>>::type>;
    std::promise<R> promise;
    std::future<R> future = promise.get_future();
    submit(std::move(f),
           [promise = std::move(promise)](R outcome) mutable { promise.set_value(std::move(outcome)); });
    return future;
  }

  // Queues `f` and calls `done` with its outcome (as `submit` gives it) on the worker thread, or at
  // once on the calling thread with the closed pool's error. An exception from `done` is dropped.
  template <class F, class Done>
  void submit(F f, Done done) {
    enqueue([f = std::move(f), done = std::move(done)](bool run) mutable {
      if (run) {
        done(sync::internal::call_as_result(f));
      } else {
        done(decltype(sync::internal::call_as_result(f))(std::unexpected(closed_error())));
      }
    });
  }

  // Stops taking jobs; queued jobs still run. Does not wait.
  void close();

  // Closes the pool, waits until every queued job has run, and ends the threads. Must not be called
  // from one of the pool's own jobs.
  void shutdown();

  [[nodiscard]] std::size_t size() const noexcept { return threads_.size(); }

 private:
  Pool() = default;
  // Queues `job`, which the worker calls with true; once the pool is closed, calls it at once with
  // false instead and answers false.
  bool enqueue(std::move_only_function<void(bool run)> job);
  void work();
  [[nodiscard]] static QuorError closed_error();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void(bool run)>> queue_;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quor_core::workers
