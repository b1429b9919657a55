/*
 * Pins which queries are accepted and the exact message for those that are not. Accepted forms are
 * compared as whole `AuditQuery` values, so a field filled by mistake would show. Refusals are
 * listed as pairs of input and message, and a last check sends a bad action name through the text
 * reader, which has its own `read` overload.
 */
#include "quor-core/studio/audit_query.hpp"

#include <gtest/gtest.h>

#include "quor-core/testing/json_expect.hpp"

namespace quor_core::audit {
namespace {

using json_expect::from_value;

TEST(AuditQuery, ReadsEveryFormTheInterfaceSends) {
  EXPECT_EQ(*from_value<AuditQuery>("{}"), AuditQuery{});
  EXPECT_EQ(*from_value<AuditQuery>("[]"), AuditQuery{});
  EXPECT_EQ(*from_value<AuditQuery>(R"({"fromUnix":null,"toUnix":null,"folder":null,"actions":[]})"),
            AuditQuery{});
  // The time -1 shows that seconds before 1970 are allowed, and the extra "note" key in the object
  // is ignored.
  const AuditQuery full{-1, 1700000000, "/Music/Song", {Action::Build, Action::Tidy}};
  EXPECT_EQ(
      *from_value<AuditQuery>(
          R"({"fromUnix":-1,"toUnix":1700000000,"folder":"/Music/Song","actions":["build","tidy"],"note":"x"})"),
      full);
  EXPECT_EQ(*from_value<AuditQuery>(R"([-1,1700000000,"/Music/Song",["build","tidy"]])"), full);
  // A short array fills the fields from the front and leaves the rest at their defaults.
  EXPECT_EQ(*from_value<AuditQuery>("[5]"), (AuditQuery{5, std::nullopt, std::nullopt, {}}));
  EXPECT_EQ(from_value<AuditQuery>(R"({"actions":["trackDetails","makeItPassUndo"]})")->actions,
            (std::vector<Action>{Action::TrackDetails, Action::MakeItPassUndo}));
}

// In the log "other", "nope" and "Build" all read as `Other`; here each is an error that quotes
// the word as it was sent.
TEST(AuditQuery, RefusesWhatTheLogReaderWouldLetThrough) {
  const std::string names =
      ", expected one of `build`, `buildUndo`, `tidy`, `tidyUndo`, `organise`, `organiseUndo`, `sendStems`, "
      "`convert`, `metadataWrite`, `metadataUndo`, `deliveryCheck`, `batchCheck`, `watchCheck`, "
      "`proToolsSession`, `profileApplied`, `makeItPass`, `makeItPassUndo`, `cutdowns`, `cutdownsUndo`, "
      "`trackDetails`";
  // Two rows sit just past a limit: 9223372036854775808 is one more than the largest signed 64-bit
  // value, and the array of five has one item more than the query has fields.
  json_expect::expect_reads<AuditQuery>(
      {
          {R"({"fromUnix":1700000000.5})", "invalid type: floating point `1700000000.5`, expected i64"},
          {R"({"toUnix":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
          {R"({"actions":["build","nope"]})", "unknown variant `nope`" + names},
          {R"({"actions":["other"]})", "unknown variant `other`" + names},
          {R"({"actions":["Build"]})", "unknown variant `Build`" + names},
          {R"({"actions":null})", "invalid type: null, expected a sequence"},
          {"null", "invalid type: null, expected struct AuditQuery"},
          {R"("build")", "invalid type: string \"build\", expected struct AuditQuery"},
          {"[null,null,null,[],null]", "invalid length 5, expected fewer elements in array"},
      },
      false, json_expect::Position::Dropped);
  // The text form refuses the same names.
  EXPECT_FALSE(json::read_text<AuditQuery>(R"({"actions":["nope"]})"));
}

}  // namespace
}  // namespace quor_core::audit
