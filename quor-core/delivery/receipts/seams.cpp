#include "quor-core/delivery/receipts/seams.hpp"

#include "quor-core/base/text.hpp"

namespace quor_core::delivery::seam {

std::vector<std::string> spec_lines(const spec::DeliverySpec&) { return {}; }

namespace {
std::string folded(std::string_view name) {
  std::string out(text::trim_white_space(name));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
}  // namespace

bool same_spec(const spec::DeliverySpec& theirs, const spec::DeliverySpec& yours) {
  if (!theirs.id.empty() && !yours.id.empty()) return theirs.id == yours.id;
  return folded(theirs.name) == folded(yours.name);
}

std::optional<revisions::RevisionGap> gap(const spec::DeliverySpec& theirs, const spec::DeliverySpec& yours) {
  if (!same_spec(theirs, yours) || theirs.revision >= yours.revision) return std::nullopt;
  revisions::RevisionGap g{.name = yours.name,
                           .id = yours.id,
                           .from = theirs.revision,
                           .to = yours.revision,
                           .changes = {},
                           .log = {}};
  // Which rules changed between the two isn't worked out yet: no change is named.
  for (const auto& entry : yours.changelog)
    if (entry.revision > g.from && entry.revision <= g.to) g.log.push_back(entry);
  return g;
}

}  // namespace quor_core::delivery::seam
