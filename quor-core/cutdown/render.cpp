/*
 * Finds how far a sound's onset lies from an expected time, and describes the render results to
 * the JSON layer. attack_time reduces the samples to a peak envelope and looks for its steepest
 * rise. The json_table overloads are independent of it: each ties the fields of one result type to
 * their names.
 */
#include "quor-core/cutdown/render.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::render {

double attack_time(std::span<const float> samples, std::int64_t start, std::uint32_t rate, double x) {
  if (std::ranges::all_of(samples, [](float v) { return v == 0.0F; })) return 0.0;
  // Blocks last about a millisecond, 44 samples at 44100 Hz, and never less than one sample.
  // Samples left over after the last whole block are ignored.
  const auto block = std::max<std::size_t>(static_cast<std::size_t>(0.001 * rate), 1);
  const std::size_t blocks = samples.size() / block;
  if (blocks < 2) return 0.0;
  std::vector<float> env(blocks);
  for (std::size_t k = 0; k < blocks; ++k) {
    float peak = 0.0F;
    for (float v : samples.subspan(k * block, block)) peak = std::max(peak, std::fabs(v));
    env[k] = peak;
  }
  // The first block of the steepest rise wins a tie, so an onset is placed at its earliest.
  std::size_t best = 0;
  float steepest = env[1] - env[0];
  for (std::size_t k = 1; k + 1 < blocks; ++k) {
    if (const float r = env[k + 1] - env[k]; r > steepest) {
      steepest = r;
      best = k;
    }
  }
  // Too small a rise gives 0.0, the same value as silence or too few blocks, so callers cannot
  // tell these from an onset exactly on time.
  if (steepest <= 0.02F) return 0.0;
  // best is the block before the rise. With start 44100, rate 44100, best 10 and x = 1.0, the
  // onset is at 1.00998 s and the result is about 0.007.
  return static_cast<double>(start + static_cast<std::int64_t>(best * block)) / rate - x - 0.003;
}

// The pointer only selects the overload and is not read. The table is built once, on the first
// call, and shared by later ones.
const json::Table& json_table(const Join*) {
  // clang-format off
  static const json::Record<Join> t = json::record<Join>("Join")
      .field<&Join::edit_at>("edit_at")
      .field<&Join::step>("step")
      .field<&Join::ref_step>("ref_step")
      .field<&Join::click>("click")
      .field<&Join::level_step>("level_step")
      .field<&Join::natural_out>("natural_out")
      .field<&Join::natural_in>("natural_in")
      .field<&Join::level_err>("level_err")
      .field<&Join::level_ok>("level_ok")
      .field<&Join::tone>("tone")
      .field<&Join::tone_natural>("tone_natural")
      .field<&Join::tone_ok>("tone_ok")
      .field<&Join::tail>("tail")
      .field<&Join::vocal_chop>("vocal_chop");
  // clang-format on
  return t;
}

const json::Table& json_table(const MixTypeResult*) {
  // clang-format off
  static const json::Record<MixTypeResult> t = json::record<MixTypeResult>("MixTypeResult")
      .field<&MixTypeResult::made>("made")
      .field<&MixTypeResult::why>("why")
      .field<&MixTypeResult::joins_ok>("joins_ok")
      .field<&MixTypeResult::joins>("joins");
  // clang-format on
  return t;
}

// Unlike the two tables above, this one marks five fields that may be left out: three when absent
// and two when empty.
const json::Table& json_table(const Made*) {
  // clang-format off
  static const json::Record<Made> t = json::record<Made>("Made")
      .field<&Made::length>("length")
      .field<&Made::refused>("refused")
      .field<&Made::candidate_rank>("candidate_rank")
      .field<&Made::candidate>("candidate")
      .field<&Made::joins>("joins")
      .field<&Made::fixes>("fixes")
      .field<&Made::final_hit>("final_hit")
      .field<&Made::samples>("samples")
      .field<&Made::rate>("rate")
      .field<&Made::mix_types>("mix_types")
      .field<&Made::judge>("judge").omit_when_absent()
      .field<&Made::passed_over>("passed_over").defaulted().omit_when_empty()
      .field<&Made::facts>("facts").defaulted().omit_when_empty()
      .field<&Made::peak_db>("peak_db").omit_when_absent()
      .field<&Made::asked>("asked").omit_when_absent();
  // clang-format on
  return t;
}

}  // namespace quor_core::cutdown::render
