// Specification notes: the share note with and without an id and an origin,
// and the one sentence on the specification behind a receipt.
#include "quor-core/delivery/receipts/spec_notes.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::delivery::receipt {
namespace {

// The fields not set here keep their defaults, so two specifications made with equal arguments
// have the same text and hash.
spec::DeliverySpec named(std::string name, std::uint32_t revision, std::string id = "") {
  spec::DeliverySpec s;
  s.name = std::move(name);
  s.revision = revision;
  s.id = std::move(id);
  return s;
}

// The first part compares the whole note for a specification with neither id nor origin, so no
// stray gap may be left where the origin would go.
TEST(ShareNote, WithAndWithoutIdAndOrigin) {
  EXPECT_EQ(
      share_note(named("TV ads", 3)),
      "Delivery spec: TV ads (revision 3)\n"
      "\n"
      "Please check your delivery against the attached \"TV ads.zelvspec\" before you send it:\n"
      "1. Open the .zelvspec with Zelv Audio. Double-click it, or Check with a spec \u203a Open a spec.\n"
      "2. Choose your delivery folder and Check. Fix anything marked Fail.\n"
      "3. Save the receipt into the delivery folder and send it with the files.\n"
      "\n"
      "We'll re-check it with Zelv when it arrives: the receipt tells us if any file changed after your "
      "check.\n");
  auto s = named("TV ads", 3, "spec-1");
  // An origin with nothing filled in is enough to bring in its paragraph. What that line says
  // isn't checked, only its opening and the blank line after it.
  s.origin = spec::Origin{};
  const auto note = share_note(s);
  EXPECT_TRUE(note.starts_with("Delivery spec: TV ads (revision 3, id spec-1)\n\nWhere it comes from: "))
      << note;
  EXPECT_NE(note.find("\n\nPlease check your delivery"), std::string::npos);
}

// A receipt as a sender would have it after checking against `s`. The name, revision, id and hash
// are all taken from the same specification; a hash from elsewhere would make the note see a
// difference where there is none.
Receipt checked_against(const spec::DeliverySpec& s) {
  Receipt r;
  r.spec = s;
  r.spec_name = s.name;
  r.spec_revision = s.revision;
  r.spec_id = s.id;
  r.spec_sha256 = spec_sha256(s);
  return r;
}

// Goes through each outcome of the note in the order the code tries them, starting with identical
// texts, which give none.
TEST(SpecNote, SameTextRevisionsAndOtherSpecs) {
  const auto theirs = named("TV ads", 3);
  EXPECT_EQ(spec_note(checked_against(theirs), theirs), std::nullopt);

  // Without ids the names decide, and letter case and outer spaces don't count. The sentence shows
  // the name as the receiver has it.
  EXPECT_EQ(spec_note(checked_against(theirs), named(" tv ADS ", 5)),
            "Checked against revision 3 of \" tv ADS \", you are on 5.");
  // The revisions the other way round: yours is 2 and the receipt's 3.
  EXPECT_EQ(
      spec_note(checked_against(theirs), named("TV ads", 2)),
      "The sender checked against revision 3 of \"TV ads\", newer than yours (2): open the newer spec.");
  // Same name and revision with one rule changed, so only the hash gives the difference away.
  auto other_rules = theirs;
  other_rules.require_stems = true;
  EXPECT_EQ(spec_note(checked_against(theirs), other_rules),
            "The sender checked against revision 3 of \"TV ads\"; yours is revision 3 but its rules differ "
            "from theirs.");

  // Different ids: another specification whatever the names say.
  EXPECT_EQ(spec_note(checked_against(named("TV ads", 3, "spec-a")), named("TV ads", 3, "spec-b")),
            "The sender checked against \"TV ads\" (revision 3), which isn't the same as your \"TV ads\" "
            "(revision 3).");
}

}  // namespace
}  // namespace quor_core::delivery::receipt
