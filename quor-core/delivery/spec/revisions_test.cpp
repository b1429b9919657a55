// Revisions of a delivery specification: the same specification or not, the change lines, the
// gap between two revisions, and the copies remembered of every specification seen.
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

TEST(Revisions, RuleChanges) {
  DeliverySpec old_spec = named("Ads", "x", 2);
  old_spec.audio.formats = {spec::FileFormat::Wav};
  old_spec.loudness = spec::LoudnessRule{.preset = std::nullopt,
                                         .target_lufs = -23.0,
                                         .tolerance_lu = 1.0,
                                         .applies_to = spec::LevelScope::Mixes,
                                         .dialogue_gated = false,
                                         .max_short_term_lufs = std::nullopt,
                                         .max_range_lu = std::nullopt,
                                         .min_range_lu = std::nullopt};
  // Only bookkeeping differs: no line.
  DeliverySpec renamed = old_spec;
  renamed.name = "Ads (new)";
  renamed.notes = "n";
  renamed.author = "me";
  renamed.id = "y";
  renamed.revision = 5;
  renamed.origin = spec::Origin{};
  renamed.changelog = {{3, "2026-01-01", {"x"}}};
  EXPECT_EQ(rule_changes(old_spec, renamed), Lines{});

  DeliverySpec new_spec = old_spec;
  new_spec.audio.formats = {};
  new_spec.audio.sample_rates = {48000};
  new_spec.loudness->target_lufs = -14.5;
  new_spec.true_peak =
      spec::TruePeakRule{.max_dbtp = -1, .tolerance_db = 0, .applies_to = spec::LevelScope::Mixes};
  new_spec.require_stems = false;  // false where there was false: nothing
  EXPECT_EQ(
      rule_changes(old_spec, new_spec),
      (Lines{"Audio, formats: no longer checked (was wav)", "Audio, sample rates: now 48000 (wasn't checked)",
             "Loudness, target LUFS: -23 \u2192 -14.5", "True peak, applies to: now mixes (wasn't checked)",
             "True peak, max dBTP: now -1 (wasn't checked)"}));
  EXPECT_EQ(rule_changes(new_spec, old_spec).front(), "Audio, formats: now wav (wasn't checked)");
}

TEST(Revisions, Texts) {
  EXPECT_EQ(words("maxDcOffsetPct"), "max DC offset pct");
  EXPECT_EQ(words("maxLengthVarianceSecs"), "max length variance seconds");
  EXPECT_EQ(words("mp3MinKbps"), "MP3 min kbps");
  EXPECT_EQ(short_text("mustPass"), "must pass");
  EXPECT_EQ(short_text("Must Pass"), "Must Pass");
  const std::string sixty(60, 'p');
  EXPECT_EQ(short_text(sixty), sixty);
  EXPECT_EQ(short_text(sixty + "q"), std::string(57, 'p') + "...");
  using json::Value;
  EXPECT_EQ(value_text(Value(std::uint64_t{48000})), "48000");
  EXPECT_EQ(value_text(Value(-23.0)), "-23");
  EXPECT_EQ(value_text(Value(-14.5)), "-14.5");
  EXPECT_EQ(value_text(Value(1e15)), "1000000000000000.0");  // not below 10^15: the JSON text
  EXPECT_EQ(value_text(Value(true)), "yes");
  EXPECT_EQ(value_text(Value(Value::Array{})), "none");
  EXPECT_EQ(value_text(Value(Value::Array{Value("wav"), Value("flac"), Value(nullptr)})),
            "wav, flac, not set");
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
