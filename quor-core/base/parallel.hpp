// Data-parallel work over many items (files, chunks, jobs) on a pool of the width the job asks for.
//
// Results keep the order of the input whatever order the items finish in. The stop flag is read
// before each item: an item that has begun always finishes, later ones do not start. No exception
// leaves an item; it becomes an Internal error. The helpers may be called from inside an item of
// another parallel job (the nested work gets a pool of its own).
//
//   parallel::Options options{.width = 4, .stop = &stop};
//   QUOR_TRY(auto sizes, parallel::map(paths, options, [](const auto& p) { return file_size(p); }));
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/base/sync.hpp"

namespace quor_core::parallel {

struct Options {
  // The most threads that work at once, the calling thread included; 0 or 1 runs every item on
  // the calling thread, one after another.
  std::size_t width = 0;
  // Read before each item; once it is set no further item starts. May be null.
  const std::atomic<bool>* stop = nullptr;
};

// Runs `item(i)` for every i in [0, count), each exactly once or not at all, several at once.
// Once an item fails no further item starts. Errors, in this order:
// - the error of the failed item with the lowest index (an escaped exception becomes Internal);
// - Cancelled, when the stop flag kept an item from starting;
// - Internal with the library's description, when the threads can't be started or scheduled.
// The items that ran have run in full whatever the outcome.
[[nodiscard]] Result<void> for_each(std::size_t count, const Options& options,
                                    const std::function<Result<void>(std::size_t)>& item);

// `f(i)` for every i in [0, count), the results in index order. `f` returns a value or a `Result`;
// the errors are those of `for_each`, and no result is given when there is one.
template <class F>
[[nodiscard]] auto map_index(std::size_t count, const Options& options, F&& f) -> Result<
    std::vector<typename sync::internal::ResultValue<std::invoke_result_t<F&, std::size_t>>::type>> {
  using R = typename sync::internal::ResultValue<std::invoke_result_t<F&, std::size_t>>::type;
  static_assert(!std::is_void_v<R>, "map_index needs a value per item; use for_each");
  std::vector<std::optional<R>> slots(count);
  QUOR_TRY_VOID(for_each(count, options, [&](std::size_t i) -> Result<void> {
    auto call = [&] { return f(i); };
    auto result = sync::internal::call_as_result(call);
    if (!result) return std::unexpected(std::move(result).error());
    slots[i].emplace(std::move(*result));
    return {};
  }));
  std::vector<R> out;
  out.reserve(count);
  for (auto& slot : slots) out.push_back(std::move(*slot));
  return out;
}

// `f(item)` for every item, the results in input order; as `map_index`.
template <class T, class F>
[[nodiscard]] auto map(std::span<const T> items, const Options& options, F&& f) {
  return map_index(items.size(), options, [&](std::size_t i) { return f(items[i]); });
}
template <class T, class F>
[[nodiscard]] auto map(const std::vector<T>& items, const Options& options, F&& f) {
  return map(std::span<const T>(items), options, std::forward<F>(f));
}

}  // namespace quor_core::parallel
