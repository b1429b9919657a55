// Revisions of a delivery specification: the same specification or not, the gap between two
// revisions, and the copies remembered of every specification seen.
#include "quor-core/delivery/spec/revisions.hpp"

#include <gtest/gtest.h>

#include "quor-core/delivery/spec/spec_file.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::delivery::revisions {
namespace {

using spec::DeliverySpec;
using Lines = std::vector<std::string>;

DeliverySpec named(std::string name, std::string id = {}, std::uint32_t revision = 1) {
  DeliverySpec s;
  s.name = std::move(name);
  s.id = std::move(id);
  s.revision = revision;
  return s;
}

TEST(Revisions, SameSpec) {
  EXPECT_TRUE(same_spec(named("Ad Spec "), named("ad spec")));
  EXPECT_TRUE(same_spec(named("Ad Spec", "a-1"), named("Ad spec")));  // one without id: by name
  EXPECT_FALSE(same_spec(named("Ad spec", "a-1"), named("Ad spec", "a-2")));
  EXPECT_TRUE(same_spec(named("One", "a-1"), named("Other", "a-1")));
  EXPECT_FALSE(same_spec(named("Straße"), named("STRASSE")));  // only ASCII case is ignored
}

TEST(Revisions, Gap) {
  DeliverySpec older = named("Ads", "x", 2), newer = named("Ads", "x", 5);
  newer.changelog = {{1, "a", {}}, {3, "b", {}}, {4, "c", {}}, {5, "d", {}}, {6, "e", {}}};
  auto g = gap(older, newer);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->from, 2u);
  EXPECT_EQ(g->to, 5u);
  EXPECT_EQ(g->changes, Lines{"No rule changed between them (only the name, notes or origin)."});
  ASSERT_EQ(g->log.size(), 3u);
  EXPECT_EQ(g->log[0].revision, 3u);
  EXPECT_EQ(g->log[2].revision, 5u);
  EXPECT_FALSE(gap(newer, older));
  EXPECT_FALSE(gap(older, older));
  EXPECT_FALSE(gap(older, named("Other", "z", 9)));
}

TEST(Revisions, Remember) {
  temp_dir::TempDir dir("seen");
  const auto folder = dir.path() / "Seen specs";
  DeliverySpec six = named("Ads", "ads-1", 6), four = named("Ads", "ads-1", 4);
  six.audio.sample_rates = {48000};
  auto r = remember(folder, six);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(r->newer);
  EXPECT_FALSE(r->older_than);
  r = remember(folder, four);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->older_than, 6u);
  EXPECT_EQ(spec::load(folder / "ads-1.zelvspec")->revision, 6u);  // the newer copy stays

  std::filesystem::remove(folder / "ads-1.zelvspec");
  ASSERT_TRUE(remember(folder, four));
  r = remember(folder, six);
  ASSERT_TRUE(r && r->newer);
  EXPECT_EQ(r->newer->from, 4u);
  EXPECT_EQ(r->newer->changes, Lines{"Audio, sample rates: now 48000 (wasn't checked)"});
  EXPECT_EQ(spec::load(folder / "ads-1.zelvspec")->revision, 6u);

  // Keys: only letters, digits and '-' of the id, at most 64; an id with none of them falls back
  // to the name, so two such specifications don't share one hidden file.
  EXPECT_EQ(memory_key(named("x", "Spéc 2 / ñ-a")), "Spc2-a");
  EXPECT_EQ(memory_key(named("x", std::string(100, 'a'))), std::string(64, 'a'));
  EXPECT_EQ(memory_key(named("Ads", "")), memory_key(named(" ads ", "!!!")));
  EXPECT_NE(memory_key(named("Ads", "!!!")), memory_key(named("Other", "###")));
  EXPECT_TRUE(memory_key(named("Ads")).starts_with("name-"));
  EXPECT_EQ(memory_key(named("Ads")).size(), 21u);
  ASSERT_TRUE(remember(folder, named("One", "!!!")));
  ASSERT_TRUE(remember(folder, named("Two", "???")));
  EXPECT_FALSE(std::filesystem::exists(folder / ".zelvspec"));

  // A folder that can't be made.
  std::ofstream(dir.path() / "file") << "x";
  r = remember(dir.path() / "file" / "sub", six);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("Couldn't access")) << r.error().display();
}

}  // namespace
}  // namespace quor_core::delivery::revisions
