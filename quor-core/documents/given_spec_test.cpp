// A received specification described: the cautions its origin and its problems raise.
#include "quor-core/documents/given_spec.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::receipt {
namespace {

// Sets the name and the revision alone, so a test starts from a specification with no origin and
// no loudness rule and adds just what it is about.
spec::DeliverySpec given_named(std::string name, std::uint32_t revision) {
  spec::DeliverySpec s;
  s.name = std::move(name);
  s.revision = revision;
  return s;
}

TEST(Given, CautionsByOrigin) {
  const auto bare = given(given_named("TV ads", 1));
  EXPECT_EQ(bare.origin, "Not stated");
  EXPECT_EQ(bare.cautions,
            std::vector<std::string>{
                "The spec doesn't say where it came from: ask whoever sent it if you're unsure."});

  auto example = given_named("TV ads", 1);
  // Two facts here each raise a caution of their own: the kind of origin comes first in the list,
  // the edit after it.
  example.origin = spec::Origin{.kind = spec::OriginKind::ZelvExample,
                                .source = "",
                                .checked = "",
                                .changed_by_you = true,
                                .changed_on = "",
                                .based_on_revision = std::nullopt};
  const auto g = given(example);
  ASSERT_EQ(g.cautions.size(), 2u);
  EXPECT_TRUE(g.cautions[0].starts_with("A Zelv example, not the destination's own requirements"));
  EXPECT_TRUE(g.cautions[1].starts_with("This copy was edited after it came from its source"));

  // Of the specification's problems only an unknown loudness preset is a caution.
  example.name = "";
  // The two origin cautions are still there, so the preset's comes third, at index 2. The name
  // emptied just above is a problem too, and a count of 4 here would mean it had leaked in.
  example.loudness = spec::LoudnessRule{};
  example.loudness->preset = "my-preset";
  example.loudness->target_lufs = -14;
  example.loudness->tolerance_lu = 1;
  const auto with_preset = given(example);
  ASSERT_EQ(with_preset.cautions.size(), 3u);
  EXPECT_NE(with_preset.cautions[2].find("\"my-preset\" isn't one this version of Zelv knows"),
            std::string::npos);

  // The name is still empty, yet a customer's unedited specification without a loudness rule
  // leaves nothing to caution about.
  example.loudness.reset();
  example.origin->kind = spec::OriginKind::Customer;
  example.origin->changed_by_you = false;
  EXPECT_TRUE(given(example).cautions.empty());

  // News is left empty, so the interface sees {}.
  const auto text = json::write(g.news);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{}");
}

}  // namespace
}  // namespace quor_core::delivery::receipt
