/*
 * Maps the detector's description to and from JSON, decides whether this build can use it, and
 * decodes the two filterbanks from bytes. `accept` is meant to run right after parsing, before
 * anything relies on the description.
 */
#include "quor-core/cutdown/judge/judge_meta.hpp"

#include "quor-core/json/record.hpp"
#include "quor-core/model/music_model.hpp"
#include "quor-core/model/usize.hpp"

namespace quor_core::cutdown::judge {

const json::Table& json_table(const ViewSpec*) {
  // clang-format off
  static const json::Record<ViewSpec> t = json::record<ViewSpec>("ViewSpec")
      .field<&ViewSpec::nfft>("nfft").with<model::Usize>()
      .field<&ViewSpec::hop>("hop").with<model::Usize>()
      .field<&ViewSpec::frames>("frames").with<model::Usize>()
      .field<&ViewSpec::mels>("mels").with<model::Usize>();
  // clang-format on
  return t;
}

const json::Table& json_table(const Meta*) {
  // clang-format off
  static const json::Record<Meta> t = json::record<Meta>("Meta")
      .field<&Meta::format>("format").defaulted()
      .field<&Meta::rate>("rate")
      .field<&Meta::wide>("wide")
      .field<&Meta::zoom>("zoom")
      .field<&Meta::line>("line");
  // clang-format on
  return t;
}

// The rate and both view shapes must equal the built-in constants exactly, since the front end
// computes its views with those.
Result<void> accept(const Meta& meta) {
  if (meta.rate != kRate || meta.format > 1 || meta.wide != kWide || meta.zoom != kZoom)
    return std::unexpected(QuorError::internal("the join detector's front end isn't this one"));
  // Written as a negated range test so that a NaN line is refused too: both comparisons are false
  // for NaN. The ends 0 and 1 are allowed.
  if (!(meta.line >= 0.0f && meta.line <= 1.0f))
    return std::unexpected(QuorError::internal("the join detector's line isn't a share"));
  return {};
}

// The expected count is fixed at compile time, so bytes of another size give an error that names
// the view.
Result<std::vector<float>> wide_filterbank(std::span<const std::byte> bytes) {
  return music_model::filterbank_from_bytes(bytes, kWideFilterbankFloats,
                                            "join detector filterbank (wide) is the wrong size");
}

Result<std::vector<float>> zoom_filterbank(std::span<const std::byte> bytes) {
  return music_model::filterbank_from_bytes(bytes, kZoomFilterbankFloats,
                                            "join detector filterbank (zoom) is the wrong size");
}

}  // namespace quor_core::cutdown::judge
