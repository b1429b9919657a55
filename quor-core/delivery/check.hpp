// The delivery check: one delivery folder against one specification. It walks the folder, reads
// every audio file in parallel (measuring only when a rule needs it), groups the files into
// tracks, runs the file, track, book, metadata and null-test rules, and returns the whole report
// with its counts, notes and plain summary. It only reads: nothing is written anywhere.
//
//   std::atomic<bool> cancel{false};
//   QUOR_TRY(auto report, delivery::check(root, spec, [](CheckProgress p) { ... }, cancel));
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/delivery/spec/spec.hpp"

namespace quor_core::delivery {

// The most files one check reads.
inline constexpr std::size_t kMaxCheckedFiles = 5000;

// Checks `root` against `spec`. `progress` is called from several pool threads at once ("reading"
// every fourth file and after the last) and from the calling thread ("nullTest"). Files are taken
// in name order (lower-cased), and only the first kMaxCheckedFiles of them. Whatever the check
// couldn't look inside (a file or folder it can't open, a link, the files past the limit) is a
// notChecked "readable" result, and the report doesn't pass while there is one. Errors:
// NotAFolder for a root that isn't a folder; Message with the specification's problems joined by
// spaces, "Couldn't read the folder {root}: {why}" for a `root` that can't be listed, or "There's
// no audio in this folder to check." when it holds nothing to report on; Cancelled when `cancel`
// is set.
[[nodiscard]] Result<DeliveryReport> check(const std::filesystem::path& root, const spec::DeliverySpec& spec,
                                           const std::function<void(CheckProgress)>& progress,
                                           const std::atomic<bool>& cancel);

namespace internal {
// The check with `max_files` in place of kMaxCheckedFiles, so that tests reach the limit with a
// handful of files.
[[nodiscard]] Result<DeliveryReport> check(const std::filesystem::path& root, const spec::DeliverySpec& spec,
                                           const std::function<void(CheckProgress)>& progress,
                                           const std::atomic<bool>& cancel, std::size_t max_files);
}  // namespace internal

// True for a path inside a top-level folder named "reference" in any case ("Reference/mix.wav").
[[nodiscard]] bool is_reference_path(std::string_view rel_path) noexcept;

}  // namespace quor_core::delivery
