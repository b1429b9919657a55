#include "quor-core/tagging/own_tags.hpp"

#include <fmt/format.h>

#include "quor-core/json/record.hpp"
#include "quor-core/model/finite.hpp"
#include "quor-core/model/usize.hpp"

namespace quor_core::own_tags {

// The first nine values of the array form are needed; the reason, weights and bias may be left off.
const json::Table& json_table(const TagLayer*) {
  // clang-format off
  static const json::Record<TagLayer> t = json::record<TagLayer>("TagLayer")
      .field<&TagLayer::field>("field")
      .field<&TagLayer::value>("value")
      .field<&TagLayer::examples>("examples").with<model::Usize>()
      .field<&TagLayer::others>("others").with<model::Usize>()
      .field<&TagLayer::held_out_right>("heldOutRight")
      .field<&TagLayer::held_out_found>("heldOutFound")
      .field<&TagLayer::threshold>("threshold")
      .field<&TagLayer::sure>("sure")
      .field<&TagLayer::used>("used")
      .field<&TagLayer::why_not>("whyNot").array_defaulted()
      .field<&TagLayer::w>("w").defaulted()
      .field<&TagLayer::b>("b").defaulted();
  // clang-format on
  return t;
}

// A missing mean or scale is an empty list; the array form needs all eight values.
const json::Table& json_table(const OwnTags*) {
  // clang-format off
  static const json::Record<OwnTags> t = json::record<OwnTags>("OwnTags")
      .field<&OwnTags::format>("format")
      .field<&OwnTags::learnt_at_unix>("learntAtUnix")
      .field<&OwnTags::folder>("folder")
      .field<&OwnTags::files>("files")
      .field<&OwnTags::corrections>("corrections")
      .field<&OwnTags::mean>("mean").defaulted().array_required()
      .field<&OwnTags::scale>("scale").defaulted().array_required()
      .field<&OwnTags::tags>("tags");
  // clang-format on
  return t;
}

namespace {

std::string first_non_finite(const OwnTags& m) {
  using model::internal::finite;
  if (!finite(m.mean)) return "mean";
  if (!finite(m.scale)) return "scale";
  for (std::size_t i = 0; i < m.tags.size(); ++i) {
    const TagLayer& l = m.tags[i];
    const char* bad = !finite(l.held_out_right)   ? "heldOutRight"
                      : !finite(l.held_out_found) ? "heldOutFound"
                      : !finite(l.threshold)      ? "threshold"
                      : !finite(l.w)              ? "w"
                      : !finite(l.b)              ? "b"
                                                  : nullptr;
    if (bad) return fmt::format("tags[{}].{}", i, bad);
  }
  return {};
}

}  // namespace

json::Expected<std::string> write_own_tags(const OwnTags& model) {
  if (auto where = first_non_finite(model); !where.empty())
    return std::unexpected(model::internal::non_finite_error(where));
  return json::write(model);
}

std::optional<OwnTags> usable_own_tags(std::string_view text) {
  auto model = json::read_text<OwnTags>(text);
  if (!model || model->format != kFormat || model->mean.size() != kEmbeddingSize) return std::nullopt;
  return std::move(*model);
}

}  // namespace quor_core::own_tags
