/*
 * Writes two texts about a specification: instructions to send along with it, and a sentence on
 * how a receipt's specification differs from the reader's own. Both build their text from their
 * arguments alone. The second goes from the closest match to the furthest, and the first case that
 * fits decides the sentence.
 */
#include "quor-core/delivery/receipts/spec_notes.hpp"

#include <fmt/format.h>

#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/delivery/spec/spec_check.hpp"

namespace quor_core::delivery::receipt {

// The id appears in the heading only when there is one, and the origin gets a paragraph of its own
// only when it is set. The attachment is called by the specification's name as it stands, so the
// file sent along has to carry that same name.
std::string share_note(const spec::DeliverySpec& spec) {
  std::string out =
      spec.id.empty()
          ? fmt::format("Delivery spec: {} (revision {})\n\n", spec.name, spec.revision)
          : fmt::format("Delivery spec: {} (revision {}, id {})\n\n", spec.name, spec.revision, spec.id);
  if (spec.origin) out += fmt::format("Where it comes from: {}\n\n", spec::origin_line(*spec.origin));
  out += fmt::format("Please check your delivery against the attached \"{}.zelvspec\" before you send it:\n",
                     spec.name);
  out += "1. Open the .zelvspec with Zelv Audio. Double-click it, or Check with a spec \u203a Open a spec.\n";
  out += "2. Choose your delivery folder and Check. Fix anything marked Fail.\n";
  out += "3. Save the receipt into the delivery folder and send it with the files.\n";
  out += "\n";
  out +=
      "We'll re-check it with Zelv when it arrives: the receipt tells us if any file changed after your "
      "check.\n";
  return out;
}

std::optional<std::string> spec_note(const Receipt& receipt, const spec::DeliverySpec& yours) {
  // The hash is compared first: equal hashes mean there is nothing to tell, whatever the names or
  // revisions.
  if (spec_sha256(yours) == receipt.spec_sha256) return std::nullopt;
  if (revisions::same_spec(receipt.spec, yours)) {
    if (const auto g = revisions::gap(receipt.spec, yours))
      return fmt::format("Checked against revision {} of \"{}\", you are on {}.", g->from, g->name, g->to);
    // Reached when no gap was reported. With a receipt at revision 3 and yours at 2, the reader is
    // the one who is behind.
    if (yours.revision < receipt.spec_revision)
      return fmt::format(
          "The sender checked against revision {} of \"{}\", newer than yours ({}): open the newer spec.",
          receipt.spec_revision, receipt.spec_name, yours.revision);
    // Still the same specification, yet the hashes differ and yours isn't older, so the sentence
    // names both revisions and says the rules differ.
    return fmt::format(
        "The sender checked against revision {} of \"{}\"; yours is revision {} but its rules differ from "
        "theirs.",
        receipt.spec_revision, receipt.spec_name, yours.revision);
  }
  // Names and revisions can be equal here, since specifications may be told apart by id.
  return fmt::format(
      "The sender checked against \"{}\" (revision {}), which isn't the same as your \"{}\" (revision {}).",
      receipt.spec_name, receipt.spec_revision, yours.name, yours.revision);
}

}  // namespace quor_core::delivery::receipt
