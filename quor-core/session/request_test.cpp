/*
 * Checks how a build request is read from JSON: what missing keys become, that the object and
 * array forms agree, and which message a refused text gives. The tests build their texts from a
 * shared minimal request and pass them through one helper that parses and then reads, so a case
 * states only what differs from that request.
 */
#include "quor-core/session/request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quor-core/json/record.hpp"

namespace quor_core::build {
namespace {

// A complete profile kept as raw JSON, so that it can be spliced into the object form and the
// array form alike.
constexpr std::string_view kProfile = R"({"daw":"reaper","format":"i24","numberFiles":true})";

// The extra text lands just before the closing brace, so it must be empty or start with a comma:
// `,"tempo":120` gives a request with five keys.
std::string with_base(std::string_view extra) {
  std::string text = R"({"projectName":"Song","destination":"/out","profile":)";
  text += kProfile;
  text += R"(,"tracks":[{"assetId":"a1","name":"Kick","group":"drums"}])";
  text += extra;
  text += "}";
  return text;
}

// Each text must be well-formed JSON, as the parsed value is used right after the check; the
// errors under test come from reading the record, not from parsing.
json::Expected<BuildRequest> read(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return json::read_value<BuildRequest>(*value);
}

// A text that is accepted yields "(read)", which matches no expected message, so the comparison
// fails with a readable difference instead of touching an absent error.
std::string error_of(std::string_view text) {
  auto out = read(text);
  return out ? std::string("(read)") : out.error().message;
}

// The minimal request is checked field by field once and then serves as the yardstick: the other
// spellings only have to compare equal to it.
TEST(BuildRequest, MissingOptionalKeysTakeTheirEmptyValues) {
  auto minimal = read(with_base(""));
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_EQ(minimal->project_name, "Song");
  EXPECT_EQ(minimal->destination, std::filesystem::path("/out"));
  EXPECT_EQ(minimal->profile.daw, Daw::Reaper);
  ASSERT_EQ(minimal->tracks.size(), 1U);
  EXPECT_EQ(minimal->tracks[0].group, lexicon::Group::Drums);
  EXPECT_TRUE(minimal->set_aside.empty());
  EXPECT_FALSE(minimal->video || minimal->tempo || minimal->key || minimal->genre || minimal->mood ||
               minimal->branding);
  EXPECT_EQ(minimal->style, style::GroupStyle{});

  // Nulls, an empty set-aside list, an empty style and an unknown key read as if left out.
  for (std::string_view extra : {
           R"(,"video":null,"tempo":null,"key":null,"genre":null,"mood":null,"branding":null)",
           R"(,"setAside":[],"style":{})",
           R"(,"sessionNotes":{"any":["thing"]})",
       }) {
    auto same = read(with_base(extra));
    ASSERT_TRUE(same) << extra << ": " << same.error().message;
    EXPECT_EQ(*same, *minimal) << extra;
  }

  // The array form with the four required values is the same request.
  auto array = read(std::string(R"(["Song","/out",)") + std::string(kProfile) +
                    R"(,[{"assetId":"a1","name":"Kick","group":"drums"}]])");
  // Four values fill the first four fields in table order; the remaining eight take the same empty
  // values as missing keys do.
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(*array, *minimal);
}

TEST(BuildRequest, ReadsEveryField) {
  auto full = read(with_base(
      R"(,"setAside":["x"],"video":"v1","tempo":120,"key":{"tonic":"F#","mode":"minor"},"genre":"Pop",)"
      R"("mood":"Calm","style":{"names":{"drums":"DRM"}},"branding":{"name":"Studio"})"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->set_aside, std::vector<std::string>{"x"});
  EXPECT_EQ(full->video, "v1");
  EXPECT_EQ(full->tempo, 120.0F);
  EXPECT_EQ(full->key, (lexicon::MusicalKey{"F#", lexicon::Mode::Minor}));
  EXPECT_EQ(full->genre, "Pop");
  EXPECT_EQ(full->mood, "Calm");
  EXPECT_EQ(full->style.names.at(lexicon::Group::Drums), "DRM");
  // Must stop the test here when branding is absent, since the next line looks inside it.
  ASSERT_TRUE(full->branding);
  EXPECT_EQ(full->branding->name, "Studio");

  // A whole and a fractional tempo read alike; an empty track list is the planner's matter.
  EXPECT_EQ(read(with_base(R"(,"tempo":120.0)"))->tempo, full->tempo);
  // 92.5 has an exact binary form, so comparing floats with plain equality holds.
  EXPECT_EQ(read(with_base(R"(,"tempo":92.5)"))->tempo, 92.5F);
  auto no_tracks = read(R"({"projectName":"S","destination":"/o","profile":{"daw":"logic","format":"f32",)"
                        R"("numberFiles":false},"tracks":[]})");
  ASSERT_TRUE(no_tracks) << no_tracks.error().message;
  EXPECT_TRUE(no_tracks->tracks.empty());
}

TEST(BuildRequest, RefusedRequests) {
  // A `std::string` rather than the view, because the cases below join it to literals with `+`.
  const std::string profile(kProfile);
  struct Case {
    std::string text;
    std::string_view want;
  };
  // Messages are compared in full, so a change of wording breaks these cases. When several
  // required keys are missing, the first in table order is named: the text without destination and
  // tracks reports `destination`. The array cases sit on either side of the allowed four to twelve
  // values, with three and thirteen.
  const Case cases[] = {
      {with_base(R"(,"tempo":"120")"), R"(invalid type: string "120", expected f32)"},
      {with_base(R"(,"setAside":null)"), "invalid type: null, expected a sequence"},
      {with_base(R"(,"style":null)"), "invalid type: null, expected struct GroupStyle"},
      {R"({"projectName":"S","destination":"/o","profile":)" + profile + R"(,"tracks":null})",
       "invalid type: null, expected a sequence"},
      {R"({"projectName":"S","destination":"/o","tracks":[]})", "missing field `profile`"},
      {R"({"projectName":"S","profile":)" + profile + "}", "missing field `destination`"},
      {R"({"projectName":"S","destination":"/o","profile":)" + profile +
           R"(,"tracks":[{"name":"K","group":"drums"}]})",
       "missing field `assetId`"},
      {R"({"projectName":"S","destination":"/o","profile":{"daw":"garage","format":"i24","numberFiles":true},)"
       R"("tracks":[]})",
       "unknown variant `garage`, expected one of `reaper`, `bitwig`, `studioOne`, `cubase`, `logic`, "
       "`proTools`, `ableton`, `flStudio`, `other`"},
      {R"(["S","/o",)" + profile + "]", "invalid length 3, expected struct BuildRequest with 12 elements"},
      {R"(["S","/o",)" + profile + R"(,[],[],null,null,null,null,null,{},null,1])",
       "invalid length 13, expected fewer elements in array"},
      {R"("{\"projectName\":\"S\"}")",
       R"(invalid type: string "{\"projectName\":\"S\"}", expected struct BuildRequest)"},
      {"null", "invalid type: null, expected struct BuildRequest"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace quor_core::build
