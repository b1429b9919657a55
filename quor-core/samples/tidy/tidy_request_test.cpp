/*
 * Pins down which JSON texts are read as a TidyRequest and the exact message given for those that
 * aren't. Both tests go through read, which parses the text and then converts the value, so the
 * messages checked come from the conversion.
 */
#include "quor-core/samples/tidy/tidy_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quor-core/json/record.hpp"

namespace quor_core::tidy {
namespace {

json::Expected<TidyRequest> read(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return json::read_value<TidyRequest>(*value);
}

TEST(TidyRequest, ReadsObjectAndArrayForms) {
  auto bare = read(R"({"tracks":[],"setAside":[],"groupFolders":false,"numberFiles":false})");
  ASSERT_TRUE(bare) << bare.error().message;
  // A missing "style" leaves the request equal to a default one.
  EXPECT_EQ(*bare, TidyRequest{});

  // The unknown key "extra" is there to show that such keys are ignored, whatever their value.
  auto full = read(R"({"tracks":[{"assetId":"a","name":"Bass","group":"bass","pairWith":"b"}],)"
                   R"("setAside":["z"],"groupFolders":true,"numberFiles":true,)"
                   R"("style":{"names":{"bass":"Low End"}},"extra":[1,2]})");
  ASSERT_TRUE(full) << full.error().message;
  ASSERT_EQ(full->tracks.size(), 1U);
  EXPECT_EQ(full->tracks[0].pair_with, "b");
  EXPECT_EQ(full->set_aside, std::vector<std::string>{"z"});
  EXPECT_TRUE(full->group_folders && full->number_files);
  EXPECT_EQ(full->style.names.at(lexicon::Group::Bass), "Low End");

  // The two flags differ so that an array form read in the wrong order would fail the comparison.
  for (std::string_view same :
       {R"({"tracks":[],"setAside":[],"groupFolders":true,"numberFiles":false,"style":{}})",
        R"([[],[],true,false])", R"([[],[],true,false,{}])"}) {
    auto r = read(same);
    ASSERT_TRUE(r) << same << ": " << r.error().message;
    EXPECT_EQ(*r, (TidyRequest{{}, {}, true, false, {}})) << same;
  }
}

TEST(TidyRequest, RefusedRequests) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // Where two keys are missing, the error names the one that comes first in the table: "setAside"
  // before "numberFiles". In the array form three values are too few and six too many, though the
  // first message speaks of all 5 fields.
  const Case cases[] = {
      {R"({"tracks":[],"setAside":[],"groupFolders":false})", "missing field `numberFiles`"},
      {R"({"tracks":[],"groupFolders":false})", "missing field `setAside`"},
      {R"({"tracks":[],"setAside":[],"groupFolders":"true","numberFiles":false})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"tracks":[],"setAside":[],"groupFolders":1,"numberFiles":false})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"tracks":[],"setAside":[],"groupFolders":true,"numberFiles":false,"style":null})",
       "invalid type: null, expected struct GroupStyle"},
      {R"({"tracks":[{"assetId":"a","group":"bass"}],"setAside":[],"groupFolders":true,"numberFiles":false})",
       "missing field `name`"},
      {R"([[],[],true])", "invalid length 3, expected struct TidyRequest with 5 elements"},
      {R"([[],[],true,false,{},null])", "invalid length 6, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct TidyRequest"},
  };
  for (const Case& c : cases) {
    auto r = read(c.text);
    // A text that is wrongly accepted shows up as "(read)" in the failure, and no error is asked
    // of a successful result.
    EXPECT_EQ(r ? std::string("(read)") : r.error().message, c.want) << c.text;
  }
}

}  // namespace
}  // namespace quor_core::tidy
