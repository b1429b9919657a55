// The tidy plan: names, numbers, folders, clashes, repeated mentions and files already in place.
#include "quor-core/samples/tidy/tidy_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor-core/testing/assets.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::tidy {
namespace {

namespace fs = std::filesystem;

// Assets for `paths` (ids "id-{path}"), each also written to `dir` so that the folder holds them.
std::vector<model::Asset> plan_assets(const temp_dir::TempDir& dir, const std::vector<std::string>& paths) {
  std::vector<model::Asset> out;
  for (const std::string& p : paths) {
    dir.write(p, "abc");
    model::Asset a = assets::audio_asset("id-" + p, p);
    a.size_bytes = 3;
    out.push_back(std::move(a));
  }
  return out;
}

build::BuildTrack plan_track(const std::string& path, const std::string& name,
                             lexicon::Group group = lexicon::Group::Unknown) {
  return {"id-" + path, name, group, std::nullopt};
}

std::vector<std::string> plan_targets(const TidyPlan& p) {
  std::vector<std::string> out;
  for (const TidyMove& m : p.moves) out.push_back(m.from + " -> " + m.to);
  return out;
}

TEST(TidyPlan, NamesNumbersAndFolders) {
  const temp_dir::TempDir dir("tidy-plan");
  auto assets = plan_assets(dir, {"a.wav", "b.aif", "c", ".hidden", "take.final.wav", "pl.wav", "pr.wav"});
  TidyRequest req;
  req.number_files = true;
  req.tracks = {plan_track("a.wav", "Kick"),     plan_track("gone.wav", "Missing"),
                plan_track("b.aif", "Snare"),    plan_track("c", "Hat"),
                plan_track(".hidden", "Hidden"), plan_track("take.final.wav", "Vox")};
  build::BuildTrack piano = plan_track("pl.wav", "Piano", lexicon::Group::Keys);
  piano.pair_with = "id-pr.wav";
  req.tracks.push_back(piano);
  auto p = plan(dir.path(), req, assets);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(plan_targets(*p),
            (std::vector<std::string>{"a.wav -> 01 Kick.wav", "b.aif -> 03 Snare.aif", "c -> 04 Hat",
                                      ".hidden -> 05 Hidden", "take.final.wav -> 06 Vox.wav",
                                      "pl.wav -> 07 Piano L.wav", "pr.wav -> 07 Piano R.wav"}));
  EXPECT_TRUE(p->notes.empty());
  EXPECT_EQ(p->untouched, 0U);

  req.group_folders = true;
  req.style.names[lexicon::Group::Unknown] = "  Other Things ";
  p = plan(dir.path(), req, assets);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->moves[0].to, "Other Things/01 Kick.wav");
  EXPECT_EQ(p->moves[5].to, "Keys/07 Piano L.wav");

  // 99 tracks take two digits, 100 take three.
  for (std::size_t count : {99U, 100U}) {
    TidyRequest many;
    many.number_files = true;
    many.tracks.assign(count - 1, plan_track("nothing", "x"));
    many.tracks.push_back(plan_track("a.wav", "Last"));
    auto m = plan(dir.path(), many, assets);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->moves.size(), 1U);
    EXPECT_EQ(m->moves[0].to, count == 99 ? "99 Last.wav" : "100 Last.wav");
    EXPECT_EQ(m->untouched, assets.size() - 1);
  }
}

TEST(TidyPlan, ClashesAreNumberedAndPlacesKept) {
  const temp_dir::TempDir dir("tidy-plan");
  auto assets = plan_assets(
      dir, {"kick.wav", "one.wav", "two.wav", "three.wav", "Bass.wav", "keep.wav", "Same.wav", "A/b.wav"});
  TidyRequest req;
  req.tracks = {
      plan_track("kick.wav", "Kick"),    // only the case changes: a move
      plan_track("one.wav", "Snare"),    //
      plan_track("two.wav", "Snare"),    // (2)
      plan_track("three.wav", "Snare"),  // (3)
      plan_track("one.wav", "Again"),    // a repeated mention: noted, no second move
      plan_track("Bass.wav", "keep"),    // "keep.wav" stays where it is (untouched): (2)
      plan_track("Same.wav", "Same"),    // already in place
  };
  req.set_aside = {"id-A/b.wav", "id-none", "id-two.wav"};
  auto p = plan(dir.path(), req, assets);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(plan_targets(*p),
            (std::vector<std::string>{"kick.wav -> Kick.wav", "one.wav -> Snare.wav",
                                      "two.wav -> Snare (2).wav", "three.wav -> Snare (3).wav",
                                      "Bass.wav -> keep (2).wav", "A/b.wav -> Set aside/A/b.wav"}));
  EXPECT_TRUE(p->moves.back().set_aside);
  EXPECT_EQ(p->unchanged, 1U);
  EXPECT_EQ(p->untouched, 1U);
  EXPECT_EQ(p->notes,
            (std::vector<std::string>{
                "\u201cone.wav\u201d was named more than once, so it only goes to its first place.",
                "\u201ctwo.wav\u201d was named more than once, so it only goes to its first place.",
                "\u201cSnare.wav\u201d was already used, so one file is \u201cSnare (2).wav\u201d.",
                "\u201cSnare.wav\u201d was already used, so one file is \u201cSnare (3).wav\u201d.",
                "\u201ckeep.wav\u201d was already used, so one file is \u201ckeep (2).wav\u201d."}));
}

// A Mac's drive takes a name with a composed accent and one with a combining mark for one: the
// second is numbered apart, as a name differing only in case is.
TEST(TidyPlan, NamesThatDifferOnlyInHowAccentsAreStoredClash) {
  const temp_dir::TempDir dir("tidy-plan");
  auto assets = plan_assets(dir, {"Caf\u00e9.wav", "take.wav"});
  TidyRequest req;
  req.tracks = {plan_track("take.wav", "Cafe\u0301")};
  auto p = plan(dir.path(), req, assets);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(plan_targets(*p), (std::vector<std::string>{"take.wav -> Cafe\u0301 (2).wav"}));
}

TEST(TidyPlan, PlacesOfMovingAndStayingFiles) {
  const temp_dir::TempDir dir("tidy-plan");
  auto assets = plan_assets(dir, {"x.wav", "y.wav", "z.wav"});
  // x takes y's place, which y leaves; z names itself, so the earlier wish for "z.wav" must not
  // take its place (the run would find it occupied every time).
  TidyRequest req;
  req.tracks = {plan_track("x.wav", "y"), plan_track("y.wav", "z"), plan_track("z.wav", "z")};
  auto p = plan(dir.path(), req, assets);
  ASSERT_TRUE(p);
  EXPECT_EQ(plan_targets(*p), (std::vector<std::string>{"x.wav -> y.wav", "y.wav -> z (2).wav"}));
  EXPECT_EQ(p->unchanged, 1U);

  // The same asset as a track and set aside moves once, to the track's place.
  TidyRequest both;
  both.tracks = {plan_track("x.wav", "Lead")};
  both.set_aside = {"id-x.wav"};
  p = plan(dir.path(), both, assets);
  ASSERT_TRUE(p);
  EXPECT_EQ(plan_targets(*p), (std::vector<std::string>{"x.wav -> Lead.wav"}));
  EXPECT_EQ(p->notes.size(), 1U);

  auto empty = plan(dir.path(), req, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->moves.empty() && empty->notes.empty());
  EXPECT_EQ(empty->unchanged + empty->untouched, 0U);
  EXPECT_EQ(plan_json(*empty), R"({"moves":[],"unchanged":0,"untouched":0,"notes":[]})");
}

TEST(TidyPlan, PathsOutsideTheFolderAreRefused) {
  const temp_dir::TempDir dir("tidy-plan");
  for (std::string bad : {"../x.wav", "/etc/x.wav", "a//b.wav", "a/./b.wav"}) {
    model::Asset a = assets::audio_asset("bad", bad);
    TidyRequest req;
    req.set_aside = {"bad"};
    auto p = plan(dir.path(), req, {a});
    ASSERT_FALSE(p) << bad;
    EXPECT_EQ(p.error().display(), "\u201c" + bad + "\u201d isn't inside the folder.");
  }
}

}  // namespace
}  // namespace quor_core::tidy
