// The studio profile read as a command argument, the way the dispatcher reads it.
#include <gtest/gtest.h>

#include "app/test_arguments.hpp"
#include "quor-core/studio/profile.hpp"

namespace quor_app {
namespace {

using testing::check_cases;
using testing::read_arg;

// The marker must be written as an integer: 1.0 and 1e3 are refused as floating point although
// their values are whole. -1 and 4294967296, one past the largest unsigned 32-bit number, are
// refused as integers out of range. "naming", "style" and "lexicon" may be left out but not given
// as null.
TEST(ProfileArgument, NeedsOnlyItsMarkerAndName) {
  check_cases<quor_core::profile::StudioProfile>({
      {R"({"zelvprofile":1,"name":"Studio profile"})", ""},
      {R"({"zelvprofile":99,"name":"Newer"})", ""},  // not compared with our version here
      {R"({"zelvprofile":1})", "missing field `name`"},
      {R"({"name":"x"})", "missing field `zelvprofile`"},
      {R"({"zelvprofile":1.5,"name":"x"})", "floating point `1.5`"},
      {R"({"zelvprofile":1.0,"name":"x"})", "floating point"},
      {R"({"zelvprofile":1e3,"name":"x"})", "floating point"},
      {R"({"zelvprofile":-1,"name":"x"})", "integer `-1`"},
      {R"({"zelvprofile":4294967296,"name":"x"})", "integer `4294967296`"},
      {R"({"zelvprofile":1,"name":"x","naming":null})", "invalid type: null"},
      {R"({"zelvprofile":1,"name":"x","style":null})", "invalid type: null"},
      {R"({"zelvprofile":1,"name":"x","lexicon":null})", "invalid type: null"},
      {R"({"zelvprofile":1,"name":"x","build":null,"branding":null})", ""},
      {R"({"zelvprofile":1,"name":"x","note":"ignored"})", ""},
      {R"([1,"Studio profile"])", ""},
      {R"([1])", "invalid length 1"},
      {"null", "invalid type: null"},
  });
  // With just the two required keys, the revision starts at 1, the lists are empty, and "build"
  // and "branding" are absent.
  auto minimal = read_arg<quor_core::profile::StudioProfile>(R"({"zelvprofile":1,"name":"Studio profile"})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->revision, 1u);
  EXPECT_EQ(minimal->author, "");
  EXPECT_EQ(minimal->naming, (quor_core::profile::NamingRules{true, true, ""}));
  EXPECT_FALSE(minimal->build);
  EXPECT_FALSE(minimal->branding);
  EXPECT_TRUE(minimal->lexicon.empty());
  EXPECT_TRUE(minimal->specs.empty());
  // A revision of 0 that is written out is kept; the default of 1 applies only when the key is
  // missing.
  auto zero = read_arg<quor_core::profile::StudioProfile>(R"({"zelvprofile":1,"name":"x","revision":0})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->revision, 0u);
  // An array fills the fields by position, marker first and name second. Two elements are enough,
  // while the single one in `[1]` is refused for its length.
  EXPECT_EQ(read_arg<quor_core::profile::StudioProfile>(R"([1,"Studio profile"])")->name, "Studio profile");
}

}  // namespace
}  // namespace quor_app
