// Writing a fixed copy's files into its (staging) folder: every planned file copied, converted,
// gain-adjusted, summed from stems or taken from a rendered file, then tagged, each proved right
// before it stays; then the delivery's other files and the copy's record. The delivery is only
// read. A file that would lose samples to clipping fails with nothing of it written.
//
//   QUOR_TRY_VOID(fix::write_copy(plan, on_progress, total, staging, cancel));
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/fix/plan.hpp"
#include "quor-core/model/pcm_format.hpp"

namespace quor_core::delivery::fix {

// What a run tells the user while it works.
struct FixProgress {
  enum class Kind : std::uint8_t { File, Checking, Receipt };
  Kind kind = Kind::File;
  std::uint64_t done = 0;   // File: planned files finished before this one
  std::uint64_t total = 0;  // File: planned files plus extras
  std::string name;         // File: the planned file's `out`
};
using ProgressFn = std::function<void(const FixProgress&)>;

// The working folder inside the copy for files that only feed others (stems of a sum).
inline constexpr std::string_view kWorkFolder = ".zelv/work";

// How many planned files are written at once.
inline constexpr std::size_t kWriteWidth = 4;

// Writes every planned file (file and rendered sources first, then sums, which read them), up to
// `width` at a time, one progress message as each starts (with the number finished so far, from
// any thread but one at a time); copies the extras without following links, removes the working
// folder and writes ".zelv/Make it pass.json". Errors: Cancelled as it is; any other error of a
// planned file as Message "{out}: {sentence}", the first in writing order when several fail; Io for
// an extra or the record. Files already under way finish before it returns. Leaves `dest` partly
// written on failure: the caller discards it.
[[nodiscard]] Result<void> write_copy(const FixPlan& plan, const ProgressFn& progress, std::uint64_t total,
                                      const std::filesystem::path& dest, const std::atomic<bool>& cancel,
                                      std::size_t width = kWriteWidth);

// Writes one planned file into `dest` (or its working folder when not kept). Errors: as the
// copy, conversion, check, gain, sum and tagging that make it; Message for a copy that differs
// from its source, for samples that would be clipped, for tagging that changed the bytes
// carrying the audio.
// The gain and tagging passes stage beside the file under the one staging name, gone when it
// returns.
[[nodiscard]] Result<void> write_file(const FixPlan& plan, const PlannedFile& file,
                                      const std::filesystem::path& dest, const std::atomic<bool>& cancel);

// Rewrites the WAV `src` into `dst` (which may be `src` itself) with `gain_db` applied, in
// `format` (dithered for integers), staged beside `dst` and put in its place only when whole
// (what was there, a link included, is replaced and never written through). Answers the samples
// the integer format would have to clamp: when there are any, nothing is written. Errors: opening
// and decoding `src`; Io at `dst`; Cancelled, checked before every block. A failure leaves `dst` as
// it was.
[[nodiscard]] Result<std::uint64_t> apply_gain(const std::filesystem::path& src,
                                               const std::filesystem::path& dst, build::PcmFormat format,
                                               double gain_db, const std::atomic<bool>& cancel);

// The file's total frames as its opened source reports them; 0 when it reports none. Errors:
// identifying or opening it.
[[nodiscard]] Result<std::uint64_t> frames_of(const std::filesystem::path& path);

// The sentence of a file that would clip: "{out}: {n} sample(s) would go over full scale as
// {16|24}-bit, so it would be clipped. Nothing was written: ...".
[[nodiscard]] std::string clipping_sentence(std::string_view out, std::uint64_t samples,
                                            build::PcmFormat format);

}  // namespace quor_core::delivery::fix
