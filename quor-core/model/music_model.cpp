/*
 * Ties the music model's records to their JSON keys and turns filterbank bytes into floats. The
 * json_enum and json_table overloads ignore their pointer argument, which only picks the type, and
 * return a function-local static that is built on the first call. The order of the fields in a
 * table also gives their positions in the array form, so moving one changes which value lands in
 * it. music_filterbank hands its fixed count and message to filterbank_from_bytes, which does the
 * decoding.
 */
#include "quor-core/model/music_model.hpp"

#include <bit>
#include <cstring>

#include "quor-core/json/record.hpp"

namespace quor_core::music_model {

const json::Enum& json_enum(const Confidence*) {
  // Words are matched to enumerators by position, so this list must keep the order Low, Medium,
  // High.
  static const json::Enum e("Confidence", {"low", "medium", "high"});
  return e;
}

const json::Table& json_table(const StyleGuess*) {
  // clang-format off
  static const json::Record<StyleGuess> t = json::record<StyleGuess>("StyleGuess")
      .field<&StyleGuess::label>("label")
      .field<&StyleGuess::score>("score")
      .field<&StyleGuess::confidence>("confidence");
  // clang-format on
  return t;
}

const json::Table& json_table(const Style*) {
  // clang-format off
  static const json::Record<Style> t = json::record<Style>("Style")
      .field<&Style::genres>("genres")
      .field<&Style::moods>("moods");
  // clang-format on
  return t;
}

const json::Table& json_table(const Hidden*) {
  // clang-format off
  static const json::Record<Hidden> t = json::record<Hidden>("Hidden")
      .field<&Hidden::w>("w")
      .field<&Hidden::b>("b");
  // clang-format on
  return t;
}

const json::Table& json_table(const Cues*) {
  // clang-format off
  static const json::Record<Cues> t = json::record<Cues>("Cues")
      .field<&Cues::mean>("mean")
      .field<&Cues::std>("std")
      .field<&Cues::w>("w")
      .field<&Cues::b>("b")
      .field<&Cues::weight>("weight");
  // clang-format on
  return t;
}

// Without `multi`, a task reads as false in both forms: `[["later"],[]]` is enough, while
// `[["a"]]` fails for want of `emb`.
const json::Table& json_table(const TaskLabels*) {
  // clang-format off
  static const json::Record<TaskLabels> t = json::record<TaskLabels>("TaskLabels")
      .field<&TaskLabels::labels>("labels")
      .field<&TaskLabels::emb>("emb")
      .field<&TaskLabels::multi>("multi").defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const Labels*) {
  // clang-format off
  static const json::Record<Labels> t = json::record<Labels>("Labels")
      .field<&Labels::logit_scale>("logit_scale")
      .field<&Labels::tasks>("tasks");
  // clang-format on
  return t;
}

Result<std::vector<float>> filterbank_from_bytes(std::span<const std::byte> bytes, std::size_t count,
                                                 std::string_view wrong_size) {
  // Whole division drops one to three spare bytes: 131331 / 4 is 32832. Checking first also keeps
  // the loop's indexes inside the span.
  if (bytes.size() / 4 != count) return std::unexpected(QuorError::internal(std::string(wrong_size)));
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t bits = 0;
    // Taking the highest byte first gives the same number on any host: 00 00 80 3f becomes
    // 0x3f800000, which is 1.0f.
    for (int k = 3; k >= 0; --k) bits = (bits << 8) | std::to_integer<std::uint32_t>(bytes[i * 4 + k]);
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

Result<std::vector<float>> music_filterbank(std::span<const std::byte> bytes) {
  return filterbank_from_bytes(bytes, kFilterbankFloats, "music model filterbank is the wrong size");
}

}  // namespace quor_core::music_model
