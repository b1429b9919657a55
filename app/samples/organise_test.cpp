// The plan_organise, run_organise and undo_organise_copy commands.
#include "app/samples/organise.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/library/favourites.hpp"
#include "app/paths.hpp"
#include "app/samples/cache.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/library/favourites.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app::library_mode {
namespace {

namespace fs = std::filesystem;

// The answer's text, or its sentence marked as such, so that a failure shows what came back.
std::string plan_text(const Answer& answer) { return answer ? *answer : "error: " + answer.error(); }

// The modification time a scan records for `file`.
std::int64_t scanned_time(const fs::path& file) {
  // lstat describes the entry itself, so a link would give its own time and not its target's. If
  // the call fails, the test is marked failed but carries on, and the zeroed struct makes the
  // answer 0.
  struct stat st {};
  EXPECT_EQ(::lstat(file.c_str(), &st), 0);
  return st.st_mtime;
}

// The scan table is filled by hand halfway through: the calls before that check the refusals,
// those after it the plans. Neither sample file is ever created, so both plans come from the
// table's items alone.
TEST(PlanOrganiseCommand, AnswersThePlanOfTheLastScan) {
  quor_core::temp_dir::TempDir dir{"plan-organise"};
  // The expected answers spell out full paths and are compared as whole text, so links in the temp
  // folder's own path are resolved first.
  const fs::path base = fs::canonical(dir.path());
  const fs::path root = base / "Drums";
  fs::create_directories(root / "Kicks");
  fs::create_directories(base / "Out");
  std::ofstream(base / "file") << "x";
  AppState state;
  player::PlayerState player;
  auto pool = quor_core::workers::Pool::start(1);
  ASSERT_TRUE(pool);
  AppHandle app{state, player, **pool, dir.path() / "data"};
  auto call = [&](const std::string& where, const std::string& mode) {
    auto reply = std::make_shared<testing::RecordingReply>();
    // `where` is put between quotes but `mode` goes in as raw JSON, so callers pass a whole object
    // for it. The parsed value is dereferenced unchecked: a path holding a quote or a backslash
    // would break the request.
    Call c(app, "plan_organise",
           *quor_core::json::parse_value(R"({"root":")" + where + R"(","request":{"mode":)" + mode +
                                         R"(,"byType":true,"keepPacks":false,"rename":false,)"
                                         R"("setAsideDuplicates":true}})"),
           reply);
    return plan_organise(c);
  };
  const std::string in_place = R"({"type":"inPlace"})";
  const auto copy_to = [](const fs::path& p) {
    return R"({"type":"copy","destination":")" + p.string() + R"("})";
  };

  EXPECT_EQ(call("relative", in_place).error(), kNotFullPath);
  EXPECT_EQ(call(root.string(), in_place).error(), kScanLibraryFirst);
  // The table still has no entry for this root, yet the answer is about the destination: a missing
  // destination is refused before the lack of a scan is.
  EXPECT_EQ(call(root.string(), copy_to(base / "missing")).error(), kNotFound);
  EXPECT_TRUE(fs::is_empty(root / "Kicks"));

  // Two items of the same class, size and hash, one already in the folder its class leads to and
  // one in Old. The id is the relative path, so the expected text shows which of the two each move
  // is about.
  FolderSamples items;
  for (const char* rel : {"Kicks/Kick.wav", "Old/Kick.wav"}) {
    quor_core::samples::SampleItem i;
    i.id = rel;
    i.rel_path = rel;
    i.file_name = "Kick.wav";
    i.size_bytes = 7;
    i.duration_secs = 0.5;
    i.sample_class = quor_core::samples::SampleClass::Kick;
    i.confidence = quor_core::music_model::Confidence::High;
    i.file_hash = "same";
    items[rel] = i;
  }
  (**state.sample_scans.lock())[root] = items;

  // Kicks/Kick.wav already stands where the plan wants it, so it counts as unchanged and gets no
  // move. Only its duplicate moves, and totalBytes stays 0 although that move has size 7, since in
  // place nothing is copied.
  EXPECT_EQ(
      plan_text(call(root.string(), in_place)),
      R"({"inPlace":true,"outDir":null,"folderName":null,"moves":[{"id":"Old/Kick.wav","from":"Old/Kick.wav",)"
      R"("to":"Set aside/Duplicates/Old/Kick.wav","size":7,"duplicate":true}],"unchanged":1,"leftOut":0,)"
      R"("totalBytes":0,"spaceShort":false,"folders":[["Kicks",1],["Set aside/Duplicates/Old",1]],)"
      R"("notes":["1 copy of other samples set aside in “Set aside/Duplicates”, never deleted."]})");
  // In a copy the kept sample is listed even though its from and to are equal, because it still
  // has to be written: 7 bytes in total. The duplicate is only counted, in leftOut. The raw
  // strings need the j delimiter because the folder name ends in a bracket followed by a quote,
  // which would close a plain one.
  EXPECT_EQ(
      plan_text(call(root.string(), copy_to(base / "Out"))),
      R"j({"inPlace":false,"outDir":")j" + (base / "Out/Drums (Zelv Audio)").string() +
          R"j(","folderName":"Drums (Zelv Audio)","moves":[{"id":"Kicks/Kick.wav","from":"Kicks/Kick.wav",)j"
          R"j("to":"Kicks/Kick.wav","size":7,"duplicate":false}],"unchanged":0,"leftOut":1,"totalBytes":7,)j"
          R"j("spaceShort":false,"folders":[["Kicks",1]],"notes":["1 copy of other samples left out of the copy."]})j");
  // This destination exists, so it passes the check that refused the missing one; the plan then
  // refuses it for not being a folder.
  EXPECT_EQ(call(root.string(), copy_to(base / "file")).error(),
            (base / "file").string() + " isn't a folder Zelv can open");
  // A plan names the output folder without creating it.
  EXPECT_FALSE(fs::exists(base / "Out/Drums (Zelv Audio)"));
}

// Unlike the plan's test, this one needs a real file whose size and time agree with its item,
// because a run compares the sample with the scan before copying. The steps build on each other:
// the refused run must leave Out empty, and the undo must empty it again for the last checks.
TEST(RunOrganiseCommand, CopiesTheLibraryRefusesASecondWriterAndUndoesTheCopy) {
  quor_core::temp_dir::TempDir dir{"run-organise"};
  const fs::path base = fs::canonical(dir.path());
  const fs::path root = base / "Drums";
  fs::create_directories(root / "Old");
  fs::create_directories(base / "Out");
  std::ofstream(root / "Old/Kick.wav") << "KICK!!!";
  AppState state;
  player::PlayerState player;
  auto pool = quor_core::workers::Pool::start(1);
  ASSERT_TRUE(pool);
  AppHandle app{state, player, **pool, dir.path() / "data"};
  quor_core::samples::SampleItem item;
  item.id = "k";
  item.rel_path = "Old/Kick.wav";
  item.file_name = "Kick.wav";
  item.size_bytes = 7;
  // Must be the file's real time: any other value makes the run answer that the sample changed
  // since the scan, as the end of this test shows.
  item.modified_unix = scanned_time(root / item.rel_path);
  item.duration_secs = 0.5;
  item.sample_class = quor_core::samples::SampleClass::Kick;
  item.confidence = quor_core::music_model::Confidence::High;
  (**state.sample_scans.lock())[root] = {{item.rel_path, item}};
  const std::string args = R"({"root":")" + root.string() +
                           R"(","request":{"mode":{"type":"copy","destination":")" + (base / "Out").string() +
                           R"("},"byType":true,"keepPacks":false,"rename":false,"setAsideDuplicates":true}})";
  // Each run sends the same request, so differing answers come only from the flag and the files on
  // disk.
  auto run = [&] {
    auto reply = std::make_shared<testing::RecordingReply>();
    Call c(app, "run_organise", *quor_core::json::parse_value(args), reply);
    return run_organise(c);
  };

  // Set by hand to stand for another command that is writing.
  state.build_running = true;
  EXPECT_EQ(run().error(), "Zelv is already writing files. Wait for it to finish.");
  EXPECT_TRUE(state.build_running.load());  // still the other writer's
  EXPECT_TRUE(fs::is_empty(base / "Out"));
  state.build_running = false;

  const fs::path out = base / "Out/Drums (Zelv Audio)";
  // The class Kick turns Old/Kick.wav into Kicks/Kick.wav, and the 7 bytes are the length of
  // KICK!!!.
  EXPECT_EQ(plan_text(run()),
            R"({"type":"copy","result":{"outDir":")" + out.string() + R"(","files":1,"bytes":7}})");
  EXPECT_FALSE(state.build_running.load());
  EXPECT_TRUE(fs::is_regular_file(out / "Kicks/Kick.wav"));
  // The copy also gets this record of its own, which the answer's count of 1 file leaves out.
  EXPECT_TRUE(fs::is_regular_file(out / ".zelv/samples.json"));

  auto undo = [&](const fs::path& where) {
    auto reply = std::make_shared<testing::RecordingReply>();
    Call c(app, "undo_organise_copy",
           *quor_core::json::parse_value(R"({"outDir":")" + where.string() + R"("})"), reply);
    return undo_organise_copy(c);
  };
  // The source library is a folder Zelv didn't create, so the undo has to refuse it and leave its
  // samples alone.
  EXPECT_EQ(undo(root).error(), "This folder wasn't made by Zelv, so it won't be changed.");
  // Only the sample is counted as removed, yet the whole folder goes, the .zelv record included.
  EXPECT_EQ(plan_text(undo(out)), R"({"removed":1,"folderKept":false})");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(fs::is_regular_file(root / "Old/Kick.wav"));

  // A sample edited or removed since the scan: the plan's duplicates and names no longer hold, so
  // nothing is copied until the library is scanned again.
  struct timeval edited[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  // The second entry is the modification time. Size and content stay as they were, so the time
  // alone is enough to refuse the run.
  ASSERT_EQ(::utimes((root / "Old/Kick.wav").c_str(), edited), 0);
  EXPECT_EQ(run().error(), "Old/Kick.wav: this sample changed since the scan. Scan the library again.");
  fs::remove(root / "Old/Kick.wav");
  EXPECT_EQ(run().error(), "Old/Kick.wav: this sample is no longer there. Scan the library again.");
  EXPECT_TRUE(fs::is_empty(base / "Out"));
  EXPECT_FALSE(state.build_running.load());
}

// Every entry below `root` with its size, as `find -printf '%P %s\n'` lists it, sorted.
std::vector<std::string> organise_command_tree(const fs::path& root) {
  // Folders are listed too, marked with a dash, so an empty folder left behind makes two listings
  // differ. File contents are not compared, only sizes.
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = it->path().lexically_relative(root).generic_string();
    out.push_back(it->is_regular_file() ? rel + " " + std::to_string(it->file_size()) : rel + " -");
  }
  // A directory iterator gives entries in no fixed order, so two listings can be compared only
  // once sorted.
  std::ranges::sort(out);
  return out;
}

// Two identical files go through the refusals, an organise and its undo, with the listing taken at
// the start as the measure: it must be unchanged after the refusals and again after the undo.
TEST(RunOrganiseCommand, InPlaceMovesTheSamplesAndUndoOrganisePutsThemBack) {
  quor_core::temp_dir::TempDir dir{"run-organise"};
  const fs::path base = fs::canonical(dir.path());
  const fs::path root = base / "Drums";
  fs::create_directories(root / "Old");
  std::ofstream(root / "Old/Kick.wav") << "KICK!!!";
  std::ofstream(root / "Old/Kick copy.wav") << "KICK!!!";
  AppState state;
  player::PlayerState player;
  auto pool = quor_core::workers::Pool::start(1);
  ASSERT_TRUE(pool);
  AppHandle app{state, player, **pool, dir.path() / "data"};
  FolderSamples items;
  for (const char* rel : {"Old/Kick.wav", "Old/Kick copy.wav"}) {
    quor_core::samples::SampleItem item;
    item.id = rel;
    item.rel_path = rel;
    item.file_name = fs::path(rel).filename().string();
    item.size_bytes = 7;
    item.modified_unix = scanned_time(root / rel);
    item.duration_secs = 0.5;
    item.sample_class = quor_core::samples::SampleClass::Kick;
    item.confidence = quor_core::music_model::Confidence::High;
    item.file_hash = "same";
    items[rel] = item;
  }
  (**state.sample_scans.lock())[root] = items;
  // A starred sample is followed to where the organise puts it and back again.
  quor_core::favourites::Favourite starred;
  starred.entry.abs_path = (root / "Old/Kick copy.wav").native();
  starred.entry.rel_path = "Old/Kick copy.wav";
  starred.entry.file_name = "Kick copy.wav";
  ASSERT_TRUE(quor_core::favourites::write_all(*favourites_path(app), {starred}));
  // Reads the favourites from disk at each call, so it sees what the commands wrote there.
  // Anything but exactly one favourite gives a marker text, which fails the comparison instead of
  // indexing an empty list.
  const auto starred_at = [&] {
    const auto now = quor_core::favourites::load_or_none(*favourites_path(app));
    return now.size() == 1 ? now[0].entry.rel_path : std::string("(lost)");
  };
  const auto start = organise_command_tree(root);
  auto command = [&](const char* name, const std::string& args) {
    auto reply = std::make_shared<testing::RecordingReply>();
    Call c(app, name, *quor_core::json::parse_value(args), reply);
    // Any name other than run_organise runs the undo.
    return std::string(name) == "run_organise" ? run_organise(c) : undo_organise(c);
  };
  const std::string run_args = R"({"root":")" + root.string() +
                               R"(","request":{"mode":{"type":"inPlace"},"byType":true,"keepPacks":false,)"
                               R"("rename":false,"setAsideDuplicates":true}})";
  const std::string undo_args = R"({"root":")" + root.string() + R"("})";

  EXPECT_EQ(command("undo_organise", undo_args).error(), "There's no tidy to undo in this folder.");
  // One flag guards both directions, so an organise and an undo refuse each other as well as
  // themselves.
  state.moving = true;
  EXPECT_EQ(command("run_organise", run_args).error(),
            "Zelv is already moving files. Wait for it to finish.");
  EXPECT_EQ(command("undo_organise", undo_args).error(),
            "Zelv is already moving files. Wait for it to finish.");
  state.moving = false;
  // A build holding the writing flag refuses the organise and frees the moving flag again.
  state.build_running = true;
  EXPECT_EQ(command("run_organise", run_args).error(),
            "Zelv is already writing files. Wait for it to finish.");
  EXPECT_FALSE(state.moving.load());
  state.build_running = false;
  // Equal listings also show that the refused commands left no journal in the library.
  EXPECT_EQ(organise_command_tree(root), start);

  const std::string log = (root / ".zelv-tidy.json").string();
  // Neither file is in place yet, so both move: the one named copy is kept and goes to Kicks, the
  // other is set aside under its old path. The count of 2 includes the one set aside.
  EXPECT_EQ(
      plan_text(command("run_organise", run_args)),
      R"({"type":"inPlace","result":{"moved":2,"logPath":")" + log +
          R"(","moves":[{"assetId":"Old/Kick copy.wav","from":"Old/Kick copy.wav","to":"Kicks/Kick copy.wav",)"
          R"("size":7,"setAside":false},{"assetId":"Old/Kick.wav","from":"Old/Kick.wav",)"
          R"("to":"Set aside/Duplicates/Old/Kick.wav","size":7,"setAside":true}]}})");
  EXPECT_FALSE(state.moving.load());
  EXPECT_FALSE(state.build_running.load());
  EXPECT_TRUE(fs::is_regular_file(root / "Kicks/Kick copy.wav"));
  // The scanned table follows the samples to their new places.
  auto now = items_for(state, root);
  ASSERT_TRUE(now);
  ASSERT_EQ(now->size(), 2U);
  EXPECT_EQ((*now)[0].rel_path, "Kicks/Kick copy.wav");
  EXPECT_EQ(starred_at(), "Kicks/Kick copy.wav");

  // The undo answers in reverse order, the last move first, with from and to swapped. assetId is
  // still the path from the scan, and setAside still tells which sample had been the duplicate.
  EXPECT_EQ(
      plan_text(command("undo_organise", undo_args)),
      R"({"restored":2,"skipped":[],"moves":[{"assetId":"Old/Kick.wav","from":"Set aside/Duplicates/Old/Kick.wav",)"
      R"("to":"Old/Kick.wav","size":7,"setAside":true},{"assetId":"Old/Kick copy.wav","from":)"
      R"("Kicks/Kick copy.wav","to":"Old/Kick copy.wav","size":7,"setAside":false}]})");
  EXPECT_FALSE(state.moving.load());
  // The journal and the folders made by the organise must be gone too, or the listing would have
  // extra entries.
  EXPECT_EQ(organise_command_tree(root), start);
  now = items_for(state, root);
  ASSERT_TRUE(now);
  EXPECT_EQ((*now)[0].rel_path, "Old/Kick copy.wav");
  EXPECT_EQ(starred_at(), "Old/Kick copy.wav");
}

}  // namespace
}  // namespace quor_app::library_mode
