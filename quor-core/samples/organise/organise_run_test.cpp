/*
 * Runs the copy, its undo and the in-place organise on small real trees in a temporary folder.
 * OrganiseRunLibrary builds a library of three samples with a matching copy plan, and
 * OrganiseUndoCopy starts from a finished copy of it. Most tests list a tree before and after the
 * call and compare the two lists, so a file left behind, lost or resized shows up without being
 * looked for by name. Tables of cases each spoil a fresh fixture in one way.
 */
#include "quor-core/samples/organise/organise_run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "quor-core/samples/organise/organise.hpp"
#include "quor-core/samples/organise/organise_plan.hpp"
#include "quor-core/samples/tidy/tidy_run.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::samples {
namespace {

namespace fs = std::filesystem;

// Makes missing folders and replaces an existing file. The stream is a temporary that closes at
// the end of its statement, so the size on disk is right for the next line.
void organise_run_put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every entry below `root` with its size (folders as -1), links marked: what `find -printf
// '%P %s'` would show, enough to prove a tree was left as it was.
std::set<std::string> organise_run_tree(const fs::path& root) {
  std::set<std::string> out;
  // The iterator doesn't go down into linked folders, so what lies behind a link is never listed.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = it->path().lexically_relative(root).string();
    // Asked first because is_directory follows links: a link to a folder would otherwise be listed
    // as a folder. Entries read like "hat.wav 11", "pack dir" and "Through link".
    if (it->is_symlink())
      out.insert(rel + " link");
    else if (it->is_directory())
      out.insert(rel + " dir");
    else
      out.insert(rel + " " + std::to_string(it->file_size()));
  }
  return out;
}

// `dir` must stay the first member, because `lib` and `dest` are built from it. The two are
// siblings, which gives the cases below a real "../Out" and "../Lib" to climb to.
struct OrganiseRunLibrary {
  temp_dir::TempDir dir{"organise-run"};
  fs::path lib = dir / "Lib";
  fs::path dest = dir / "Out";
  OrganisePlan plan;

  OrganiseRunLibrary() {
    organise_run_put(lib / "pack/kick one.wav", "KICK-BYTES");
    organise_run_put(lib / "pack/snare.wav", "SNARE");
    organise_run_put(lib / "hat.wav", "HAT-HAT-HAT");
    fs::create_directories(dest);
    plan.in_place = false;
    plan.folder_name = "Lib (Zelv Audio)";
    plan.out_dir = dest / "Lib (Zelv Audio)";
    // The sizes are the byte counts of the texts written above, 10 + 5 + 11 = 26; copy_new refuses
    // a source of any other size.
    plan.moves = {{"a", "pack/kick one.wav", "Drums/Kicks/Kick 01.wav", 10, false},
                  {"b", "pack/snare.wav", "Drums/Snares/Snare 01.wav", 5, false},
                  {"c", "hat.wav", "Hats/Hat 01.wav", 11, false}};
    plan.total_bytes = 26;
  }

  // Callbacks become lines such as "started 3" and "file 3/3". Without `events` they do nothing.
  Result<CopyResult> run(const std::atomic<bool>& stop, std::vector<std::string>* events = nullptr) {
    return run_copy(
        lib, plan, stop,
        [&](std::uint64_t total) {
          if (events) events->push_back("started " + std::to_string(total));
        },
        [&](std::uint64_t done, std::uint64_t total) {
          if (events) events->push_back("file " + std::to_string(done) + "/" + std::to_string(total));
        });
  }
};

// A copy killed twenty minutes ago left its staging folder beside the destination; the next copy
// clears it before staging its own.
TEST(OrganiseRunCopy, AKilledCopysStagingFolderIsClearedByTheNextCopy) {
  OrganiseRunLibrary f;
  // The name is a dot, the folder's name, ".zelv-partial-" and a number, which stands where a
  // process id goes in a running copy's name.
  const auto left = f.dest / ".Lib (Zelv Audio).zelv-partial-999999999";
  organise_run_put(left / "Drums/Kicks/Kick 01.wav", "KICK");
  const auto twenty_minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(20);
  // Times are set only after the last write, because adding an entry to a folder renews that
  // folder's time.
  for (const auto& p : {left / "Drums/Kicks/Kick 01.wav", left / "Drums/Kicks", left / "Drums", left})
    fs::last_write_time(p, twenty_minutes_ago);
  std::atomic<bool> stop{false};
  auto copied = f.run(stop);
  ASSERT_TRUE(copied) << copied.error().display();
  EXPECT_FALSE(fs::exists(left));
  // One entry in all: the finished copy, with neither the old staging folder nor a new one.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dest), fs::directory_iterator()), 1);
}

TEST(OrganiseRunCopy, CopiesVerifiesAndRecordsEveryFileAndLeavesTheLibraryAlone) {
  OrganiseRunLibrary f;
  const auto before = organise_run_tree(f.lib);
  std::atomic<bool> stop{false};
  std::vector<std::string> events;
  auto copied = f.run(stop, &events);
  ASSERT_TRUE(copied) << copied.error().display();
  EXPECT_EQ(copied->out_dir, *f.plan.out_dir);
  EXPECT_EQ(copied->files, 3u);
  EXPECT_EQ(copied->bytes, 26u);
  EXPECT_EQ(organise_run_tree(f.lib), before);
  ASSERT_FALSE(events.empty());
  // Only the first and last events are fixed. Whether files 1 and 2 are reported depends on the
  // 100 ms limit.
  EXPECT_EQ(events.front(), "started 3");
  EXPECT_EQ(events.back(), "file 3/3");
  // Only the finished copy is left beside the library: no staging folder.
  EXPECT_EQ(organise_run_tree(f.dest).count(".Lib (Zelv Audio).zelv-partial-" + std::to_string(::getpid()) +
                                            " dir"),
            0u);
  auto manifest = copy_manifest_from_text([&] {
    std::ifstream in(copied->out_dir / ".zelv/samples.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->source, f.lib);
  ASSERT_EQ(manifest->files.size(), 3u);
  // The manifest keeps the plan's order even though the files are copied in parallel.
  EXPECT_EQ(manifest->files[0].path, "Drums/Kicks/Kick 01.wav");
  // Hashes the files under their final name, so the record is checked against what the user
  // receives.
  for (const auto& file : manifest->files) {
    auto digest = hash::blake3_file_no_follow(copied->out_dir / file.path);
    ASSERT_TRUE(digest);
    EXPECT_EQ(file.hash, hash::to_hex(*digest));
  }
}

TEST(OrganiseRunCopy, AnEmptyPlanStillMakesTheFolderWithItsRecord) {
  OrganiseRunLibrary f;
  f.plan.moves.clear();
  f.plan.total_bytes = 0;
  std::atomic<bool> stop{false};
  std::vector<std::string> events;
  auto copied = f.run(stop, &events);
  ASSERT_TRUE(copied) << copied.error().display();
  EXPECT_EQ(copied->files, 0u);
  // No file is copied, so the file callback isn't called even once.
  EXPECT_EQ(events, std::vector<std::string>{"started 0"});
  // The record's size is read from disk because its text holds the temporary library's path, whose
  // length can vary.
  EXPECT_EQ(organise_run_tree(copied->out_dir),
            (std::set<std::string>{
                ".zelv dir", ".zelv/samples.json " +
                                 std::to_string(fs::file_size(copied->out_dir / ".zelv/samples.json"))}));
}

TEST(OrganiseRunCopy, AFolderMadeAtTheNameMeanwhileIsNeverReplaced) {
  OrganiseRunLibrary f;
  // The planned name is taken before the run starts, by a folder holding a file of the user's.
  organise_run_put(*f.plan.out_dir / "mine.txt", "mine");
  std::atomic<bool> stop{false};
  auto copied = f.run(stop);
  ASSERT_TRUE(copied) << copied.error().display();
  // The copy succeeds under the next free name, and the folder that was there keeps its single
  // file.
  EXPECT_EQ(copied->out_dir, f.dest / "Lib (Zelv Audio) 2");
  EXPECT_EQ(organise_run_tree(*f.plan.out_dir), std::set<std::string>{"mine.txt 4"});
}

TEST(OrganiseRunCopy, FailuresLeaveNoFolderBehind) {
  // `spoil` is a plain function pointer, so the lambdas capture nothing and work through the
  // fixture they are given. An empty `starts` matches the start of any message.
  struct Case {
    const char* name;
    void (*spoil)(OrganiseRunLibrary&);
    std::string error;
    std::string starts = {};
  };
  // The bad target in the second case is reported by its source, "hat.wav", as run_copy's message
  // names `from` for either path.
  const std::vector<Case> cases = {
      {"a path out of the library", [](OrganiseRunLibrary& f) { f.plan.moves[1].from = "../Out/x.wav"; },
       "“../Out/x.wav” isn't inside the folder."},
      {"a target path with ..", [](OrganiseRunLibrary& f) { f.plan.moves[2].to = "../escape.wav"; },
       "“hat.wav” isn't inside the folder."},
      {"a source that changed size",
       [](OrganiseRunLibrary& f) { organise_run_put(f.lib / "hat.wav", "HAT"); }, "changed since the scan"},
      {"a source swapped for a link of the same size",
       [](OrganiseRunLibrary& f) {
         // This text has 11 bytes, as the hat does, so a size check alone would let it through.
         // Only the refusal of links catches it.
         organise_run_put(f.dir / "secret.txt", "SECRET-KEY!");
         fs::remove(f.lib / "hat.wav");
         fs::create_symlink(f.dir / "secret.txt", f.lib / "hat.wav");
       },
       "replaced by a link"},
      {"a folder swapped for a link",
       [](OrganiseRunLibrary& f) {
         // Both samples keep their bytes and can still be reached through the link, so only the
         // check of the folders on the way can refuse them.
         fs::rename(f.lib / "pack", f.dir / "elsewhere");
         fs::create_directory_symlink(f.dir / "elsewhere", f.lib / "pack");
       },
       // Files are copied in parallel, so either sample under the link may be the one named.
       "this sample was replaced by a link", "pack/"},
      {"two moves onto one name", [](OrganiseRunLibrary& f) { f.plan.moves[1].to = f.plan.moves[0].to; },
       "is already there."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrganiseRunLibrary f;
    c.spoil(f);
    // Taken after the spoiling, so the comparison covers the run alone.
    const auto before = organise_run_tree(f.dest);
    std::atomic<bool> stop{false};
    auto copied = f.run(stop);
    ASSERT_FALSE(copied);
    // Searched for as a part, since some messages begin with the temporary path. Two moves to one
    // name may be refused by the check in run_copy or by copy_new, and the quoted path differs
    // between them.
    EXPECT_NE(copied.error().display().find(c.error), std::string::npos) << copied.error().display();
    EXPECT_TRUE(copied.error().display().starts_with(c.starts)) << copied.error().display();
    EXPECT_EQ(organise_run_tree(f.dest), before);
  }
}

TEST(OrganiseRunCopy, AStopBeforeTheCopyLeavesNothingAndSaysSo) {
  OrganiseRunLibrary f;
  // Set before the call, yet the staging folder is made before `stop` is first looked at. The
  // empty tree at the end shows that it was removed again.
  std::atomic<bool> stop{true};
  auto copied = f.run(stop);
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().is_cancelled());
  EXPECT_TRUE(organise_run_tree(f.dest).empty());
}

TEST(OrganiseRunCopy, CopyNewNeverWritesOverAFile) {
  temp_dir::TempDir dir("copy-new");
  organise_run_put(dir / "a.wav", "AAAA");
  organise_run_put(dir / "b.wav", "BB");
  // 4 is the true size of a.wav, so the source passes its checks and the refusal comes from the
  // destination.
  auto copied = copy_new(dir / "a.wav", dir / "b.wav", 4);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().display(), "“" + (dir / "b.wav").string() + "” is already there.");
  // Still the two bytes of "BB", so the file was neither emptied nor replaced.
  EXPECT_EQ(fs::file_size(dir / "b.wav"), 2u);
}

// A constructor can't use ASSERT, so a failed copy leaves `out` empty and the tests check that
// first.
struct OrganiseUndoCopy {
  OrganiseRunLibrary lib;
  fs::path out;
  OrganiseUndoCopy() {
    std::atomic<bool> stop{false};
    auto copied = lib.run(stop);
    if (copied) out = copied->out_dir;
  }
  // Parses the record, lets `change` edit it and writes it back in the same format, so the undo
  // meets a well-formed record with unusual entries. The record must be readable, as the result is
  // dereferenced unchecked.
  void rewrite_manifest(const std::function<void(CopyManifest&)>& change) {
    std::ifstream in(out / ".zelv/samples.json");
    auto m = copy_manifest_from_text(std::string(std::istreambuf_iterator<char>(in), {}));
    change(*m);
    organise_run_put(out / ".zelv/samples.json", *copy_manifest_text(*m));
  }
};

TEST(OrganiseUndoCopyTest, AnUntouchedCopyGoesWhole) {
  OrganiseUndoCopy f;
  ASSERT_FALSE(f.out.empty());
  // Listed after the copy and before the undo, to show that removing the copy doesn't reach the
  // originals.
  const auto library = organise_run_tree(f.lib.lib);
  auto undone = undo_copy(f.out);
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->removed, 3u);
  EXPECT_FALSE(undone->folder_kept);
  EXPECT_FALSE(fs::exists(f.out));
  EXPECT_EQ(organise_run_tree(f.lib.lib), library);
}

TEST(OrganiseUndoCopyTest, KeepsWhatTheUserChangedAndAnythingItCannotVouchFor) {
  OrganiseUndoCopy f;
  ASSERT_FALSE(f.out.empty());
  const fs::path outside = f.lib.dir / "outside.wav";
  organise_run_put(outside, "HAT-HAT-HAT");                           // the hat's very bytes
  // Still 10 bytes, so the size check passes and only the hash tells the edit.
  organise_run_put(f.out / "Drums/Kicks/Kick 01.wav", "KICK-BYTEZ");  // edited, same size
  organise_run_put(f.out / "Drums/Kicks/mine.wav", "mine");           // added by the user
  fs::remove(f.out / "Hats/Hat 01.wav");
  fs::create_symlink(outside, f.out / "Hats/Hat 01.wav");  // a link, judged as a link
  // Five bytes, the size its entry gives below, so the missing hash is the only reason it is kept.
  organise_run_put(f.out / "Extra/nohash.wav", "12345");
  // The library hat's true hash and size go into the entries below. They would pass the content
  // checks, so only the path rules protect the file.
  const std::string library_hat_hash = hash::to_hex(*hash::blake3_file_no_follow(f.lib.lib / "hat.wav"));
  f.rewrite_manifest([&](CopyManifest& m) {
    m.files.push_back({"Extra/nohash.wav", 5, std::nullopt});                     // no hash: not vouched for
    m.files.push_back({"../Lib/hat.wav", 11, library_hat_hash});                  // climbs out
    m.files.push_back({(f.lib.lib / "hat.wav").string(), 11, library_hat_hash});  // starts at the root
  });
  // The link sits inside the copy and its entry has no "..", so the refusal has to come from
  // checking each part of the path for links.
  fs::create_directory_symlink(f.lib.lib, f.out / "Through");
  f.rewrite_manifest([&](CopyManifest& m) { m.files.push_back({"Through/hat.wav", 11, library_hat_hash}); });
  const auto library = organise_run_tree(f.lib.lib);

  auto undone = undo_copy(f.out);
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->removed, 1u);  // the snare alone
  EXPECT_TRUE(undone->folder_kept);
  // "Drums/Snares" is gone because the snare was its only file. ".zelv" is gone too: the record is
  // removed even when the copy's folder stays.
  EXPECT_EQ(organise_run_tree(f.out),
            (std::set<std::string>{"Drums dir", "Drums/Kicks dir", "Drums/Kicks/Kick 01.wav 10",
                                   "Drums/Kicks/mine.wav 4", "Hats dir", "Hats/Hat 01.wav link", "Extra dir",
                                   "Extra/nohash.wav 5", "Through link"}));
  EXPECT_EQ(organise_run_tree(f.lib.lib), library);
  EXPECT_TRUE(fs::exists(outside));
}

TEST(OrganiseUndoCopyTest, RefusesFoldersItDidNotMakeAndDamagedRecords) {
  // Each `spoil` changes a finished copy so that its record is missing, foreign, cut short or
  // behind a link.
  struct Case {
    const char* name;
    void (*spoil)(const fs::path& out);
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {"no record", [](const fs::path& out) { fs::remove(out / ".zelv/samples.json"); }, kNotMadeByZelv},
      {"another kind",
       [](const fs::path& out) {
         // Well-formed, and from the right maker; only the kind differs.
         organise_run_put(out / ".zelv/samples.json",
                          R"({"createdBy":"Zelv","kind":"build","version":1,"source":"/x","files":[]})");
       },
       kNotMadeByZelv},
      {"another maker",
       [](const fs::path& out) {
         organise_run_put(out / ".zelv/samples.json",
                          R"({"createdBy":"Other","kind":"samples","version":1,"source":"/x","files":[]})");
       },
       kNotMadeByZelv},
      {"cut off halfway",
       [](const fs::path& out) {
         // The text stops inside a key, so it can't be parsed. The answer is the damaged-record
         // sentence, not the one for a foreign folder.
         organise_run_put(out / ".zelv/samples.json", R"({"createdBy":"Zelv","kind":"samples","vers)");
       },
       kCopyRecordDamaged},
      {"the record's folder is a link",
       [](const fs::path& out) {
         // The record stays whole and readable through the link, so the refusal rests on the link
         // alone.
         fs::rename(out / ".zelv", out.parent_path() / "elsewhere");
         fs::create_directory_symlink(out.parent_path() / "elsewhere", out / ".zelv");
       },
       kNotMadeByZelv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrganiseUndoCopy f;
    ASSERT_FALSE(f.out.empty());
    c.spoil(f.out);
    const auto before = organise_run_tree(f.out);
    auto undone = undo_copy(f.out);
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error().display(), c.error);
    // The files are all still there, so a refusal comes before the first removal.
    EXPECT_EQ(organise_run_tree(f.out), before);
  }
  // The library itself has no record: nothing there is touched.
  OrganiseRunLibrary lib;
  const auto before = organise_run_tree(lib.lib);
  EXPECT_EQ(undo_copy(lib.lib).error().display(), kNotMadeByZelv);
  EXPECT_EQ(organise_run_tree(lib.lib), before);
}

// In place: a swap of two names, a move into new folders and a spare duplicate set aside, all
// through the tidy journal, and the undo that brings back the exact tree.
TEST(OrganiseRunInPlace, MovesThroughTheJournalAndUndoRestoresTheTree) {
  OrganiseRunLibrary f;
  // Holds the same bytes as "kick one.wav" and plays the spare duplicate that is set aside.
  organise_run_put(f.lib / "pack/kick copy.wav", "KICK-BYTES");
  const auto before = organise_run_tree(f.lib);
  OrganisePlan plan;
  plan.in_place = true;
  // The snare and the hat trade names, so neither can go straight to its target without the other
  // being in the way.
  plan.moves = {{"a", "pack/kick one.wav", "Drums/Kicks/Kick 01.wav", 10, false},
                {"b", "pack/snare.wav", "hat.wav", 5, false},
                {"c", "hat.wav", "pack/snare.wav", 11, false},
                {"d", "pack/kick copy.wav", std::string(kSetAsideFolder) + "/kick copy.wav", 10, true}};
  auto moved = run_in_place(f.lib, plan);
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(moved->moved, 4u);
  EXPECT_EQ(moved->log_path, f.lib / tidy::kLogName);
  ASSERT_EQ(moved->moves.size(), 4u);
  // The folder is spelled out here, which also pins the text of kSetAsideFolder. The plan's
  // `duplicate` comes back as the set-aside mark.
  EXPECT_EQ(moved->moves[3],
            (tidy::TidyMove{"d", "pack/kick copy.wav", "Set aside/Duplicates/kick copy.wav", 10, true}));
  EXPECT_FALSE(moved->moves[0].set_aside);
  const auto after = organise_run_tree(f.lib);
  EXPECT_TRUE(after.contains("Drums/Kicks/Kick 01.wav 10"));
  // The sizes show the swap: "hat.wav" now holds the snare's 5 bytes and "pack/snare.wav" the
  // hat's 11.
  EXPECT_TRUE(after.contains("hat.wav 5"));
  EXPECT_TRUE(after.contains("pack/snare.wav 11"));
  EXPECT_TRUE(after.contains("Set aside/Duplicates/kick copy.wav 10"));
  EXPECT_FALSE(after.contains("pack/kick one.wav 10"));

  auto undone = tidy::undo(f.lib);
  ASSERT_TRUE(undone) << undone.error().display();
  // Four moves, four restored: the swap and the set-aside file are undone along with the plain
  // move.
  EXPECT_EQ(undone->restored, 4u);
  EXPECT_TRUE(undone->skipped.empty());
  EXPECT_EQ(organise_run_tree(f.lib), before);  // no journal, no new folders left
}

TEST(OrganiseRunInPlace, RefusesACopyPlanAndASampleChangedSinceThePlan) {
  OrganiseRunLibrary f;
  const auto before = organise_run_tree(f.lib);
  // The fixture's own plan is a copy plan, so it is refused before the tidy run is called.
  auto copy_plan = run_in_place(f.lib, f.plan);
  ASSERT_FALSE(copy_plan);
  EXPECT_EQ(copy_plan.error().display(), kPlanMakesACopy);

  OrganisePlan plan;
  plan.in_place = true;
  // The good move comes first, so the unchanged tree at the end shows that a bad later move leaves
  // no earlier one done.
  plan.moves = {{"a", "pack/kick one.wav", "Kicks/Kick 01.wav", 10, false},
                {"c", "hat.wav", "Hats/Hat 01.wav", 4, false}};  // the hat has 11 bytes now
  auto changed = run_in_place(f.lib, plan);
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().display().find("hat.wav"), std::string::npos) << changed.error().display();
  // Here the size is right and only the target is wrong, as it climbs out of the library.
  plan.moves = {{"a", "pack/kick one.wav", "../Kick 01.wav", 10, false}};
  EXPECT_FALSE(run_in_place(f.lib, plan));
  EXPECT_EQ(organise_run_tree(f.lib), before);
  // The refused runs leave no journal that an undo could act on.
  EXPECT_FALSE(tidy::can_undo(f.lib));
}

}  // namespace
}  // namespace quor_core::samples
