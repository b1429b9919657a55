#include "quor-core/release/update.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_core::update {
namespace {

TEST(UpdateManifest, ReadsWhatTheServerSends) {
  auto only = parse(R"({"version":"1.2.0"})");
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, (Manifest{"1.2.0", "", "", {}}));

  auto full = parse(R"({"version":"1.2.0","notes":"Faster","url":"https://x/1.2","extra":[1],
    "platforms":{
      "darwin-universal":{"url":"https://a","signature":"s1","size":10},
      "linux-x86_64":{"url":"https://b","signature":"s2","size":null},
      "linux-x86_64":["https://c","s3"],
      "Linux-X86_64":{"url":"https://d","signature":"s4"}}})");
  ASSERT_TRUE(full) << full.error().display();
  ASSERT_EQ(full->platforms.size(), 3u);
  EXPECT_EQ(full->platforms.at(std::string(kPlatformKey)), (PlatformUpdate{"https://c", "s3", std::nullopt}));
  EXPECT_EQ(full->platforms.at(std::string(kMacPlatformKey)).size, 10u);
  EXPECT_TRUE(full->platforms.contains("Linux-X86_64"));

  auto array = parse(R"(["2.0", "n"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->notes, "n");
}

TEST(UpdateManifest, DamagedInformationSaysWhy) {
  struct Case {
    std::string_view text, clause;
  };
  const Case cases[] = {
      {R"({"version":"1","platforms":{"linux-x86_64":{"url":"https://a"}}})",
       "missing field `signature` at line 1"},
      {R"({"notes":"x"})", "missing field `version`"},
      {R"({"version":"1"} {"version":"2"})", "trailing characters"},
      {R"({"version":"1","platforms":[]})", "expected a map"},
      {R"({"version":"1","platforms":{"k":"https://a"}})", "expected struct PlatformUpdate"},
      {R"({"version":"1","platforms":{"k":{"url":"u","signature":"s","size":-1}}})", "expected u64"},
      {R"({"version":"1","platforms":{"k":["u"]}})",
       "invalid length 1, expected struct PlatformUpdate with 3 elements"},
      {R"([])", "invalid length 0, expected struct Manifest with 4 elements"},
      {R"({"version":"1","version":"2"})", "duplicate field `version`"},
  };
  for (const Case& c : cases) {
    auto m = parse(c.text);
    ASSERT_FALSE(m) << c.text;
    const std::string said = m.error().display();
    EXPECT_EQ(said.rfind("The update information is damaged (", 0), 0u) << said;
    EXPECT_NE(said.find(c.clause), std::string::npos) << said;
    EXPECT_EQ(said.substr(said.size() - 2), ").");
  }
}

}  // namespace
}  // namespace quor_core::update
