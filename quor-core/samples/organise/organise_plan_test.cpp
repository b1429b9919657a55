// Planning an organise: targets, clashes, duplicates, counts, notes and the copy folder.
#include "quor-core/samples/organise/organise_plan.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "quor-core/json/record.hpp"
#include "quor-core/samples/duplicates.hpp"
#include "quor-core/samples/organise/organise_request.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::samples {
namespace {

namespace fs = std::filesystem;

// The id is built from the path, so items with different paths never share one. "Pack/Groove
// 120.wav" gets the pack "Pack" and the name "Suggested Groove 120", whose first word shows in a
// target that the cached suggestion was used. A path without a slash gets no pack.
SampleItem organise_item(const std::string& rel, SampleClass cls = SampleClass::Kick,
                         std::uint64_t size = 10) {
  SampleItem item;
  item.id = "id:" + rel;
  item.rel_path = rel;
  const auto slash = rel.rfind('/');
  item.file_name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (slash != std::string::npos) item.pack = rel.substr(0, rel.find('/'));
  item.size_bytes = size;
  item.sample_class = cls;
  item.confidence = music_model::Confidence::High;
  item.duration_secs = 0.5;
  // For a name without a dot, rfind gives npos and substr then takes the whole name.
  item.suggested_name = "Suggested " + item.file_name.substr(0, item.file_name.rfind('.'));
  return item;
}

// Sets the mode alone. Tests that switch nothing else on count on by_type and rename being off by
// default: with either on, Other.wav would not stay where it is.
OrganiseRequest organise_in_place() {
  OrganiseRequest r;
  r.mode = OrganiseInPlace{};
  return r;
}
OrganiseRequest organise_copy(const fs::path& to) {
  OrganiseRequest r;
  r.mode = CopyInto{to.string()};
  return r;
}

// Reduces each move to its two paths, so a test can compare the whole list, order included,
// without spelling out ids and sizes.
std::vector<std::pair<std::string, std::string>> organise_moves(const OrganisePlan& plan) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const OrganiseMove& m : plan.moves) out.emplace_back(m.from, m.to);
  return out;
}

TEST(PlanFolders, WrittenAsPairsOfFolderAndCount) {
  // The largest count must come out with all its digits, which a detour through a double would
  // lose, and the quotes in a folder name must be escaped.
  EXPECT_EQ(
      *json::write(PlanFolders{{"Kicks", 12}, {"Loops/120 bpm", 0}, {"\"Odd\"", 18446744073709551615u}}),
      R"([["Kicks",12],["Loops/120 bpm",0],["\"Odd\"",18446744073709551615]])");
  EXPECT_EQ(*json::write(PlanFolders{}), "[]");
}

// Same-named files aimed at one path are numbered, compared without regard to case or to how an
// accent is stored ("é" as one character or as "e" and a combining mark, one name on a Mac drive).
TEST(OrganisePlan, ClashingTargetsAreNumbered) {
  // The destination has to exist, or the plan ends with NotAFolder. The "Lib" root below is never
  // created, since a copy takes just the name from it.
  temp_dir::TempDir dest{"organise-clash"};
  struct Case {
    std::vector<std::string> rels;
    std::vector<std::string> targets;
    const char* note;
  };
  // The first item keeps the plain name and later ones are numbered in order. C/Kick.wav finds
  // "Kick.wav" and "Kick (2).wav" taken and ends at 3. Each numbered target keeps its own
  // spelling, so the clash key is used for comparing and never written out.
  const Case cases[] = {
      {{"A/Kick.wav", "B/Kick.wav"},
       {"Kicks/Kick.wav", "Kicks/Kick (2).wav"},
       "1 file would have had the same name as another, so they are numbered."},
      {{"A/Kick.wav", "B/Kick.wav", "C/Kick.wav"},
       {"Kicks/Kick.wav", "Kicks/Kick (2).wav", "Kicks/Kick (3).wav"},
       "2 files would have had the same name as another, so they are numbered."},
      {{"A/kick.wav", "B/Kick.wav"},
       {"Kicks/kick.wav", "Kicks/Kick (2).wav"},
       "1 file would have had the same name as another, so they are numbered."},
      {{"A/Kick", "B/Kick"},
       {"Kicks/Kick", "Kicks/Kick (2)"},
       "1 file would have had the same name as another, so they are numbered."},
      {{"A/Caf\u00e9.wav", "B/Cafe\u0301.wav", "C/CAF\u00c9.wav"},
       {"Kicks/Caf\u00e9.wav", "Kicks/Cafe\u0301 (2).wav", "Kicks/CAF\u00c9 (3).wav"},
       "2 files would have had the same name as another, so they are numbered."},
  };
  for (const Case& c : cases) {
    std::vector<SampleItem> items;
    for (const auto& rel : c.rels) items.push_back(organise_item(rel));
    OrganiseRequest request = organise_copy(dest.path());
    request.by_type = true;
    const auto plan = samples::plan(dest.path() / "Lib", items, request);
    ASSERT_TRUE(plan);
    std::vector<std::string> targets;
    for (const auto& m : plan->moves) targets.push_back(m.to);
    // The number of paths is printed on failure as a hint to which case it was.
    EXPECT_EQ(targets, c.targets) << c.rels.size();
    EXPECT_EQ(plan->notes, std::vector<std::string>{c.note});
    // A number changes the file name and not the folder, so one entry holds all the items.
    EXPECT_EQ(plan->folders, (PlanFolders{{"Kicks", c.rels.size()}}));
  }
}

TEST(OrganisePlan, InPlaceKeepsWhatIsPlacedAndRespectsTheDisk) {
  temp_dir::TempDir dir{"organise-inplace"};
  const fs::path root = dir.path();
  fs::create_directories(root / "Kicks");
  fs::create_directories(root / "Snares");
  std::ofstream(root / "Kicks/Stray.wav") << "x";  // not a scanned item
  // A folder with a sample's name blocks the path as a file would, because occupied asks whether
  // something exists and not what it is.
  fs::create_directories(root / "Kicks/Folder.wav");

  // Already placed: unchanged and counted, no move.
  std::vector<SampleItem> items = {organise_item("Kicks/A.wav"),
                                   organise_item("Snares/B.wav", SampleClass::Snare)};
  OrganiseRequest request = organise_in_place();
  request.by_type = true;
  auto plan = samples::plan(root, items, request);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->moves.empty());
  EXPECT_EQ(plan->unchanged, 2u);
  EXPECT_EQ(plan->folders, (PlanFolders{{"Kicks", 1}, {"Snares", 1}}));
  // Pins the whole text: key order, null for the two fields that belong to a copy, and an empty
  // list for moves and notes.
  EXPECT_EQ(*json::write(*plan),
            R"({"inPlace":true,"outDir":null,"folderName":null,"moves":[],"unchanged":2,"leftOut":0,)"
            R"("totalBytes":0,"spaceShort":false,"folders":[["Kicks",1],["Snares",1]],"notes":[]})");

  // A file or folder that is no item forces a number; a path another item leaves may be taken.
  items = {organise_item("Kicks/Snare.wav", SampleClass::Snare),
           organise_item("x/Snare.wav", SampleClass::Kick), organise_item("y/Stray.wav"),
           organise_item("z/Folder.wav")};
  request.rename = false;
  plan = samples::plan(root, items, request);
  ASSERT_TRUE(plan);
  // Kicks/Snare.wav leaves for Snares, so x/Snare.wav gets its path without a number.
  // Kicks/Stray.wav and Kicks/Folder.wav are on disk but no item gives them up, so y/Stray.wav and
  // z/Folder.wav end at 2.
  EXPECT_EQ(organise_moves(*plan), (std::vector<std::pair<std::string, std::string>>{
                                       {"Kicks/Snare.wav", "Snares/Snare.wav"},
                                       {"x/Snare.wav", "Kicks/Snare.wav"},
                                       {"y/Stray.wav", "Kicks/Stray (2).wav"},
                                       {"z/Folder.wav", "Kicks/Folder (2).wav"},
                                   }));
  EXPECT_EQ(plan->unchanged, 0u);
}

TEST(OrganisePlan, DuplicatesAreSetAsideInPlaceAndLeftOutOfACopy) {
  temp_dir::TempDir dir{"organise-dups"};
  std::vector<SampleItem> items = {organise_item("Kick.wav"), organise_item("Pack A/Kick.wav"),
                                   organise_item("Pack B/Kick.wav"),
                                   organise_item("Set aside/Duplicates/Old/Kick.wav")};
  // The shared hash makes these four one duplicate set. Other.wav is added after the loop so that
  // it has no such hash and stays out of the set.
  for (auto& i : items) i.file_hash = "same";
  items.push_back(organise_item("Other.wav"));

  OrganiseRequest request = organise_in_place();
  request.set_aside_duplicates = true;
  auto plan = samples::plan(dir.path(), items, request);
  ASSERT_TRUE(plan);
  // Four members less the keeper, Kick.wav, leave three spares. One of them already lies under the
  // set-aside folder, so two moves remain, each with the pack folder kept below the prefix.
  EXPECT_EQ(plan->moves,
            (std::vector<OrganiseMove>{
                {"id:Pack A/Kick.wav", "Pack A/Kick.wav", "Set aside/Duplicates/Pack A/Kick.wav", 10, true},
                {"id:Pack B/Kick.wav", "Pack B/Kick.wav", "Set aside/Duplicates/Pack B/Kick.wav", 10, true},
            }));
  EXPECT_EQ(plan->unchanged, 3u);  // the keeper, the one already set aside, and Other.wav
  EXPECT_EQ(plan->left_out, 0u);
  EXPECT_EQ(plan->notes,
            std::vector<std::string>{
                "2 copies of other samples set aside in \u201cSet aside/Duplicates\u201d, never deleted."});

  // The same request as a copy: spares are now skipped before they become aims, so none shows up
  // among the moves.
  request.mode = CopyInto{dir.path().string()};
  plan = samples::plan(dir.path() / "Lib", items, request);
  ASSERT_TRUE(plan);
  EXPECT_EQ(organise_moves(*plan), (std::vector<std::pair<std::string, std::string>>{
                                       {"Kick.wav", "Kick.wav"}, {"Other.wav", "Other.wav"}}));
  EXPECT_TRUE(std::ranges::none_of(plan->moves, &OrganiseMove::duplicate));
  // Three here against two moves in place: the spare that was already set aside is left out of a
  // copy as well.
  EXPECT_EQ(plan->left_out, 3u);
  // The two samples copied, at 10 bytes each; spares add nothing.
  EXPECT_EQ(plan->total_bytes, 20u);
  EXPECT_EQ(plan->notes, std::vector<std::string>{"3 copies of other samples left out of the copy."});

  // A chosen keeper is honoured; one outside the set is ignored.
  const auto set_id = samples::duplicates(items).front().id;
  for (const auto& [keep, kept] : std::vector<std::pair<std::string, std::string>>{
           {"id:Pack B/Kick.wav", "Pack B/Kick.wav"}, {"id:Other.wav", "Kick.wav"}}) {
    request.keep = {{set_id, keep}};
    plan = samples::plan(dir.path() / "Lib", items, request);
    ASSERT_TRUE(plan);
    // The kept member comes before Other.wav in the items, so it is the first move. With Pack B
    // chosen, Kick.wav is a spare; with Other.wav, which is no member, the set's own keeper
    // Kick.wav stands.
    EXPECT_EQ(plan->moves.front().from, kept);
  }
}

TEST(OrganisePlan, NamesFolderAndPacks) {
  temp_dir::TempDir dir{"organise-names"};
  SampleItem loop = organise_item("Pack/Groove 120.wav", SampleClass::Loop);
  loop.loop_part = "Drum";
  SampleItem typed = organise_item("Pack/typed.aif");
  SampleItem fixed = organise_item("Pack/thing.wav", SampleClass::Other);
  SampleItem bare = organise_item("Pack/bare.wav");
  // With no suggestion and no typed name, the name has to be worked out from the file name and
  // class, giving "Kick - bare".
  bare.suggested_name.clear();
  // The last three paths climb out, hold an empty part or are empty. None is a path of plain
  // names, so they yield neither a move nor a count.
  const std::vector<SampleItem> items = {
      loop, typed, fixed, bare, organise_item("../out.wav"), organise_item("a//b.wav"), organise_item("")};
  OrganiseRequest request = organise_copy(dir.path());
  request.by_type = true;
  request.keep_packs = true;
  request.rename = true;
  // The typed name is trimmed and its slash becomes "-", so it can't open a subfolder, and the
  // file keeps its ".aif". The blank one trims to nothing and falls back to the suggestion.
  request.names = {{typed.id, "  My/Kick  "}, {loop.id, "   "}};
  // The class differs from the scanned Other, so the cached "Suggested thing" is passed over and a
  // name is made for a snare.
  request.classes = {{fixed.id, SampleClass::Snare}};
  const auto plan = samples::plan(dir.path() / "Lib", items, request);
  ASSERT_TRUE(plan);
  EXPECT_EQ(organise_moves(*plan), (std::vector<std::pair<std::string, std::string>>{
                                       {"Pack/Groove 120.wav", "Pack/Loops/Suggested Groove 120.wav"},
                                       {"Pack/typed.aif", "Pack/Kicks/My-Kick.aif"},
                                       {"Pack/thing.wav", "Pack/Snares/Snare - thing.wav"},
                                       {"Pack/bare.wav", "Pack/Kicks/Kick - bare.wav"},
                                   }));
  EXPECT_EQ(plan->folder_name, "Lib (Zelv Audio)");
  EXPECT_EQ(plan->out_dir, dir.path() / "Lib (Zelv Audio)");
}

TEST(OrganisePlan, CopyFolderSpaceAndDestination) {
  temp_dir::TempDir dir{"organise-copy"};
  // Already has the name the copy would get, so the plan must settle on "Drums (Zelv Audio) 2".
  fs::create_directories(dir.path() / "Drums (Zelv Audio)");
  std::ofstream(dir.path() / "file") << "x";
  std::vector<SampleItem> items = {organise_item("Kicks/A.wav")};
  items.front().confidence = music_model::Confidence::Low;

  OrganiseRequest request = organise_copy(dir.path());
  auto plan = samples::plan(dir.path() / "Drums", items, request);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->folder_name, "Drums (Zelv Audio) 2");
  // Sorting by type is off here, so "Kicks" comes from the item's own path and not from its class.
  EXPECT_EQ(plan->folders, (PlanFolders{{"Kicks", 1}}));
  // Holds only if the drive with the temporary folder has at least 67108874 bytes free: the 10 of
  // the sample, nothing for the fiftieth, and the headroom.
  EXPECT_FALSE(plan->space_short);
  EXPECT_TRUE(plan->notes.empty());  // no note on confidence unless sorting by type

  // The root directory has no last component, which leads to the fallback name.
  plan = samples::plan("/", items, request);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->folder_name, "Samples (Zelv Audio)");

  // Sizes no drive holds: still a plan, marked short, with the note first.
  items.front().size_bytes = std::numeric_limits<std::uint64_t>::max();
  request.by_type = true;
  plan = samples::plan(dir.path() / "Drums", items, request);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->space_short);
  EXPECT_EQ(plan->notes,
            (std::vector<std::string>{
                "Not enough free space there for the copy. Choose another place, or organise in place.",
                "1 sample Zelv isn't sure about. Check them, or they go where Zelv thinks best."}));

  // One path that doesn't exist and one that is a plain file: both must fail with the same kind
  // and carry the destination, not the library root.
  for (const fs::path& bad : {dir.path() / "missing", dir.path() / "file"}) {
    request.mode = CopyInto{bad.string()};
    const auto failed = samples::plan(dir.path() / "Drums", items, request);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), error::ErrorKind::NotAFolder);
    EXPECT_EQ(failed.error().path(), bad);
  }
}

TEST(OrganisePlan, RoomNeededForACopy) {
  // A fiftieth of 1073741824 is 21474836.48, and whole-number division drops the fraction.
  EXPECT_EQ(copy_room_needed(1073741824u), 1073741824u + 21474836u + 67108864u);
  // Even an empty copy asks for the headroom.
  EXPECT_EQ(copy_room_needed(0), 67108864u);
  // Without the cap the sum would wrap round to a small number, and a hopeless copy would seem to
  // fit.
  EXPECT_EQ(copy_room_needed(std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace quor_core::samples
