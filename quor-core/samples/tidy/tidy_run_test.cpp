// Tidy runs, undo and recovery, checked by snapshots of the whole folder (path and size of each
// entry) before and after.
#include "quor-core/samples/tidy/tidy_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quor-core/testing/file_size_limit.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::tidy {
namespace {

namespace fs = std::filesystem;

// Like `find -printf '%P %s\n'`, sorted; the lock file never shows, being removed on release.
std::vector<std::string> run_snapshot(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).generic_string();
    out.push_back(it->is_regular_file() && !it->is_symlink() ? rel + " " + std::to_string(it->file_size())
                                                             : rel + " -");
  }
  std::ranges::sort(out);
  return out;
}

TidyMove run_move(const temp_dir::TempDir& dir, std::string from, std::string to) {
  return {"id-" + from, from, std::move(to), fs::file_size(dir / from), false};
}

TidyPlan run_plan(std::vector<TidyMove> moves) { return TidyPlan{std::move(moves), {}, 0, 0}; }

// Where the test hook puts a file while a run is between placing and arriving.
fs::path g_intruder;
void run_put_intruder() { std::ofstream(g_intruder) << "new work"; }
void run_exit_now() { ::_exit(0); }

TEST(TidyRun, SwapsMovesAndUndoesToTheSameTree) {
  const temp_dir::TempDir dir("tidy-run");
  dir.write("a.wav", "1");
  dir.write("b.wav", "22");
  dir.write("Old/c.wav", "333");
  const auto start = run_snapshot(dir.path());
  auto result = run(dir.path(), run_plan({run_move(dir, "a.wav", "b.wav"), run_move(dir, "b.wav", "a.wav"),
                                          run_move(dir, "Old/c.wav", "Drums/Kit/c.wav")}));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->moved, 3U);
  EXPECT_EQ(read_back::text(dir / "b.wav"), "1");
  EXPECT_EQ(read_back::text(dir / "Drums/Kit/c.wav"), "333");
  EXPECT_FALSE(fs::exists(dir / "Old"));  // emptied by the move
  EXPECT_TRUE(can_undo(dir.path()));
  EXPECT_FALSE(interrupted(dir.path()));
  auto log = read_log_in(dir.path());
  ASSERT_TRUE(log && *log);
  EXPECT_EQ((*log)->created_dirs, (std::vector<std::string>{"Drums", "Drums/Kit"}));

  // Swapping back leaves both files where they started, so they drop out of the journal.
  ASSERT_TRUE(run(dir.path(), run_plan({run_move(dir, "b.wav", "a.wav"), run_move(dir, "a.wav", "b.wav")})));
  log = read_log_in(dir.path());
  ASSERT_TRUE(log && *log);
  ASSERT_EQ((*log)->moves.size(), 1U);

  auto undone = undo(dir.path());
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->restored, 1U);
  EXPECT_TRUE(undone->skipped.empty());
  EXPECT_EQ(undone->moves.front().from, "Drums/Kit/c.wav");
  EXPECT_EQ(run_snapshot(dir.path()), start);
  EXPECT_FALSE(can_undo(dir.path()));
  auto again = undo(dir.path());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "There's no tidy to undo in this folder.");

  // A run without moves still keeps a journal, whose undo restores nothing and removes it.
  ASSERT_TRUE(run(dir.path(), run_plan({})));
  EXPECT_TRUE(can_undo(dir.path()));
  auto none = undo(dir.path());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->restored, 0U);
  EXPECT_EQ(run_snapshot(dir.path()), start);
}

TEST(TidyRun, UndoPutsBackSwapsAndChains) {
  const temp_dir::TempDir dir("tidy-run");
  dir.write("a.wav", "1");
  dir.write("b.wav", "22");
  dir.write("c.wav", "333");
  dir.write("d.wav", "4444");
  dir.write("e.wav", "55555");
  const auto start = run_snapshot(dir.path());
  // a and b swap; c takes d's place, d takes e's, e goes into a new folder.
  ASSERT_TRUE(run(dir.path(), run_plan({run_move(dir, "a.wav", "b.wav"), run_move(dir, "b.wav", "a.wav"),
                                        run_move(dir, "c.wav", "d.wav"), run_move(dir, "d.wav", "e.wav"),
                                        run_move(dir, "e.wav", "New/e.wav")})));
  EXPECT_EQ(read_back::text(dir / "d.wav"), "333");
  auto undone = undo(dir.path());
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->restored, 5U);
  EXPECT_TRUE(undone->skipped.empty()) << undone->skipped.front();
  EXPECT_EQ(run_snapshot(dir.path()), start);
  EXPECT_EQ(read_back::text(dir / "a.wav"), "1");
  EXPECT_EQ(read_back::text(dir / "c.wav"), "333");
  EXPECT_FALSE(can_undo(dir.path()));
}

// A file standing where a folder of the plan goes is moving itself: it is out of the way once the
// files are placed, so the run goes ahead.
TEST(TidyRun, AFileInTheWayOfAFolderMayMoveIntoIt) {
  const temp_dir::TempDir dir("tidy-run");
  dir.write("Kit", "1");
  dir.write("f.wav", "22");
  auto result =
      run(dir.path(), run_plan({run_move(dir, "Kit", "Kit/Kit"), run_move(dir, "f.wav", "Kit/f.wav")}));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(read_back::text(dir / "Kit/Kit"), "1");
  EXPECT_EQ(read_back::text(dir / "Kit/f.wav"), "22");
}

TEST(TidyRun, UndoLeavesAChainWhoseOldPlaceIsTakenAndKeepsItForLater) {
  const temp_dir::TempDir dir("tidy-run");
  dir.write("c.wav", "333");
  dir.write("d.wav", "4444");
  ASSERT_TRUE(
      run(dir.path(), run_plan({run_move(dir, "c.wav", "d.wav"), run_move(dir, "d.wav", "Kept/d.wav")})));
  dir.write("c.wav", "someone's new file");  // d.wav (was c.wav) can't go back now
  auto undone = undo(dir.path());
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->restored, 0U);
  ASSERT_EQ(undone->skipped.size(), 2U);  // c's place is taken, so d's place is never freed
  EXPECT_EQ(read_back::text(dir / "c.wav"), "someone's new file");
  EXPECT_EQ(read_back::text(dir / "d.wav"), "333");
  EXPECT_EQ(read_back::text(dir / "Kept/d.wav"), "4444");
  auto log = read_log_in(dir.path());
  ASSERT_TRUE(log && *log);
  EXPECT_EQ((*log)->moves.size(), 2U);
  EXPECT_FALSE((*log)->running);

  fs::remove(dir / "c.wav");  // once the way is clear, a later undo finishes
  auto again = undo(dir.path());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->restored, 2U);
  EXPECT_EQ(read_back::text(dir / "c.wav"), "333");
  EXPECT_EQ(read_back::text(dir / "d.wav"), "4444");
  EXPECT_FALSE(fs::exists(dir / "Kept"));
}

TEST(TidyRun, LaterTidiesMergeIntoTheJournal) {
  const temp_dir::TempDir dir("tidy-run");
  dir.write("x.wav", "1");
  dir.write("y.wav", "22");
  const auto start = run_snapshot(dir.path());
  ASSERT_TRUE(
      run(dir.path(), run_plan({run_move(dir, "x.wav", "Drums/x.wav"), run_move(dir, "y.wav", "z.wav")})));
  ASSERT_TRUE(run(dir.path(), run_plan({run_move(dir, "Drums/x.wav", "Drums/01 x.wav"),
                                        run_move(dir, "z.wav", "y.wav")})));
  auto log = read_log_in(dir.path());
  ASSERT_TRUE(log && *log);
  ASSERT_EQ((*log)->moves.size(), 1U);  // y went back where it started
  EXPECT_EQ((*log)->moves[0].from, "x.wav");
  EXPECT_EQ((*log)->moves[0].to, "Drums/01 x.wav");

  // Undo leaves an edited file where it is and keeps its move for a later try.
  dir.write("Drums/01 x.wav", "edited");
  auto undone = undo(dir.path());
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->skipped,
            std::vector<std::string>{"\u201cDrums/01 x.wav\u201d has changed or moved since, so it stays."});
  EXPECT_TRUE(fs::exists(dir / "Drums"));
  EXPECT_TRUE(can_undo(dir.path()));
  dir.write("Drums/01 x.wav", "1");
  dir.write("x.wav", "someone else's");
  undone = undo(dir.path());
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->skipped,
            std::vector<std::string>{
                "Something new is at \u201cx.wav\u201d, so \u201cDrums/01 x.wav\u201d stays."});
  EXPECT_EQ(read_back::text(dir / "x.wav"), "someone else's");
  fs::remove(dir / "x.wav");
  undone = undo(dir.path());
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->restored, 1U);
  EXPECT_EQ(run_snapshot(dir.path()), start);
}

TEST(TidyRun, RefusalsLeaveTheFolderAlone) {
  const temp_dir::TempDir dir("tidy-run");
  dir.write("a.wav", "1");
  dir.write("Set aside", "a file where a folder would go");
  const auto start = run_snapshot(dir.path());
  struct Case {
    TidyMove move;
    std::string want;
  };
  const Case cases[] = {
      {{"i", "gone.wav", "b.wav", 1, false},
       "\u201cgone.wav\u201d has gone since the scan. Scan again first."},
      {{"i", "a.wav", "b.wav", 5, false}, "\u201ca.wav\u201d changed since the scan. Scan again first."},
      {{"i", "a.wav", "../b.wav", 1, false}, "\u201c../b.wav\u201d isn't inside the folder."},
      {{"i", "/etc/passwd", "b.wav", 1, false}, "\u201c/etc/passwd\u201d isn't inside the folder."},
      // A file in the way of a folder is named as such, not taken for a path out of the folder.
      {{"i", "a.wav", "Set aside/a.wav", 1, false},
       "Couldn't access " + (dir / "Set aside/a.wav").string() +
           ": part of its path is a file, not a folder."},
      {{"i", "Set aside/x.wav", "b.wav", 1, false},
       "\u201cSet aside/x.wav\u201d has gone since the scan. Scan again first."},
  };
  for (const Case& c : cases) {
    auto r = run(dir.path(), run_plan({c.move}));
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().display(), c.want);
    EXPECT_EQ(run_snapshot(dir.path()), start);
  }
  // A folder held by another tidy refuses at once; a lock file nobody holds does not.
  dir.write(".zelv-tidy.lock", "");
  const int held = ::open((dir / ".zelv-tidy.lock").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto locked = run(dir.path(), run_plan({run_move(dir, "a.wav", "b.wav")}));
  ASSERT_FALSE(locked);
  EXPECT_NE(locked.error().display().find("Another Zelv window is moving files"), std::string::npos);
  ::close(held);
  EXPECT_TRUE(run(dir.path(), run_plan({run_move(dir, "a.wav", "b.wav")})));
  EXPECT_TRUE(undo(dir.path()));
  // A pipe nobody reads under the lock's name is no lock: runs and undos go on without waiting
  // for a reader, and leave it where it is.
  fs::remove(dir / ".zelv-tidy.lock");
  ASSERT_EQ(::mkfifo((dir / ".zelv-tidy.lock").c_str(), 0666), 0);
  EXPECT_TRUE(run(dir.path(), run_plan({run_move(dir, "a.wav", "b.wav")})));
  EXPECT_TRUE(undo(dir.path()));
  EXPECT_TRUE(run(dir.path(), run_plan({run_move(dir, "a.wav", "b.wav")})));
  EXPECT_TRUE(fs::is_fifo(dir / ".zelv-tidy.lock"));
  fs::remove(dir / ".zelv-tidy.lock");

  dir.write(".zelv-tidy.json", "{not a journal");
  auto damaged = run(dir.path(), run_plan({run_move(dir, "b.wav", "c.wav")}));
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().display().find("is damaged, so Zelv won't tidy here again"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "b.wav"));
}

TEST(TidyRun, AFileThatAppearsMeanwhileIsNeverReplaced) {
  const temp_dir::TempDir dir("tidy-run");
  dir.write("a.wav", "1");
  dir.write("b.wav", "22");
  g_intruder = dir / "Drums/B.wav";
  fs::create_directories(dir / "Drums");
  const auto start = run_snapshot(dir.path());
  set_after_placing(run_put_intruder);
  auto r = run(dir.path(),
               run_plan({run_move(dir, "a.wav", "Drums/A.wav"), run_move(dir, "b.wav", "Drums/B.wav")}));
  set_after_placing(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "\u201cDrums/B.wav\u201d appeared while tidying.");
  EXPECT_EQ(read_back::text(g_intruder), "new work");
  fs::remove(g_intruder);
  EXPECT_EQ(run_snapshot(dir.path()), start);  // files back, no journal left
}

TEST(TidyRun, ACutShortRunIsPutBackByTheNextScan) {
  const temp_dir::TempDir dir("tidy-run");
  dir.write("a.wav", "1");
  dir.write("Sub/b.wav", "22");
  const auto start = run_snapshot(dir.path());
  const TidyPlan plan =
      run_plan({run_move(dir, "a.wav", "Drums/a.wav"), run_move(dir, "Sub/b.wav", "b.wav")});

  auto cut_short = [&] {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      set_after_placing(run_exit_now);
      (void)run(dir.path(), plan);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(interrupted(dir.path()));
  };

  cut_short();
  EXPECT_NE(run_snapshot(dir.path()), start);
  EXPECT_EQ(recover_note(dir.path()),
            std::vector<std::string>{"Zelv was closed while tidying this folder. 2 files were put back where "
                                     "they were before, as if the tidy hadn't started."});
  EXPECT_EQ(run_snapshot(dir.path()), start);
  EXPECT_TRUE(recover_note(dir.path()).empty());

  // A new file in a place a cut-short move left stays, and the folder stays blocked until moved.
  cut_short();
  dir.write("a.wav", "someone else's");
  auto note = recover_note(dir.path());
  ASSERT_EQ(note.size(), 2U);
  EXPECT_EQ(note[0], "Zelv was closed while tidying this folder. 1 put back; these couldn't be:");
  EXPECT_NE(note[1].find("\u201ca.wav\u201d couldn't go back"), std::string::npos) << note[1];
  EXPECT_EQ(read_back::text(dir / "a.wav"), "someone else's");
  auto blocked = run(dir.path(), run_plan({}));
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().display().find("couldn't be fully put back"), std::string::npos);
  const std::string temp =
      note[1].substr(note[1].rfind("It is at \u201c") + std::string_view("It is at \u201c").size());
  fs::rename(dir / temp.substr(0, temp.size() - 4), dir / "elsewhere.wav");  // the user moves it
  fs::remove(dir / "a.wav");
  fs::rename(dir / "elsewhere.wav", dir / "a.wav");
  EXPECT_TRUE(recover_note(dir.path()).size() == 1);
  EXPECT_EQ(run_snapshot(dir.path()), start);
}

TEST(TidyRun, AnUndoCutShortIsPutBackToTheTidiedFolder) {
  const temp_dir::TempDir dir("tidy-run");
  dir.write("a.wav", "1");
  dir.write("b.wav", "22");
  const auto start = run_snapshot(dir.path());
  ASSERT_TRUE(
      run(dir.path(), run_plan({run_move(dir, "a.wav", "b.wav"), run_move(dir, "b.wav", "Kit/a.wav")})));
  const auto tidied = run_snapshot(dir.path());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    set_after_placing(run_exit_now);
    (void)undo(dir.path());
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(interrupted(dir.path()));

  // Both files sat under temporary names: the next scan puts them where the tidy had them.
  EXPECT_EQ(recover_note(dir.path()).size(), 1U);
  EXPECT_EQ(run_snapshot(dir.path()), tidied);
  EXPECT_FALSE(interrupted(dir.path()));
  auto undone = undo(dir.path());
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->restored, 2U);
  EXPECT_EQ(run_snapshot(dir.path()), start);
}

TEST(TidyRun, AForeignJournalReachesNothingOutsideTheFolder) {
  const temp_dir::TempDir outer("tidy-run");
  const fs::path root = outer / "lib";
  outer.write("lib/in.wav", "1");
  outer.write("victim.wav", "22");
  fs::create_directory_symlink(outer.path(), root / "out");
  const auto before = run_snapshot(outer.path());

  // Undo: moves out through ".." or the root are dropped; one through a link stays, with its
  // sentence. None is carried out.
  outer.write("lib/.zelv-tidy.json",
              R"({"version":1,"createdDirs":["..","out"],"moves":[)"
              R"({"assetId":"a","from":"../stolen.wav","to":"in.wav","size":1,"setAside":false},)"
              R"({"assetId":"b","from":"here.wav","to":"out/victim.wav","size":2,"setAside":false},)"
              R"({"assetId":"c","from":"x.wav","to":"/etc/hostname","size":2,"setAside":false}]})");
  auto undone = undo(root);
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->restored, 0U);
  EXPECT_EQ(undone->skipped,
            std::vector<std::string>{"\u201cout/victim.wav\u201d has changed or moved since, so it stays."});
  fs::remove(root / ".zelv-tidy.json");
  EXPECT_EQ(run_snapshot(outer.path()), [&] {
    auto b = before;
    std::erase(b, "lib/.zelv-tidy.json 0");
    return b;
  }());

  // Recovery: a temporary prefix that is not ours is refused, and nothing moves.
  outer.write("lib/.zelv-tidy.json",
              R"({"version":1,"moves":[],"createdDirs":[],"running":{"tempPrefix":"../","moves":[)"
              R"({"assetId":"a","from":"got.wav","to":"in.wav","size":1,"setAside":false}],"before":null}})");
  auto note = recover_note(root);
  ASSERT_EQ(note.size(), 1U);
  EXPECT_NE(note[0].find("couldn't put it right yet"), std::string::npos) << note[0];
  EXPECT_TRUE(fs::exists(root / "in.wav"));
  EXPECT_TRUE(fs::exists(outer / "victim.wav"));
}

// A folder a file came from that is now a link out of the library: nothing goes through it, the
// user hears about the file, and the journal keeps the way back until the link is gone.
TEST(TidyRun, ALinkPutWhereAFileCameFromKeepsItsMoveForLater) {
  const temp_dir::TempDir outer("tidy-run");
  const fs::path root = outer / "lib";
  outer.write("lib/Pack/kick.wav", "1");
  outer.write("lib/hat.wav", "22");
  fs::create_directory(outer / "elsewhere");
  const auto start = run_snapshot(root);
  ASSERT_TRUE(run(root, run_plan({{"k", "Pack/kick.wav", "Kicks/kick.wav", 1, false},
                                  {"h", "hat.wav", "Hats/hat.wav", 2, false}})));
  ASSERT_FALSE(fs::exists(root / "Pack"));
  fs::create_directory_symlink(outer / "elsewhere", root / "Pack");

  auto undone = undo(root);
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->restored, 1U);
  EXPECT_EQ(undone->skipped, std::vector<std::string>{
                                 "\u201cPack/kick.wav\u201d now leads out of the folder through a link, so "
                                 "\u201cKicks/kick.wav\u201d stays."});
  EXPECT_TRUE(fs::is_empty(outer / "elsewhere"));
  EXPECT_EQ(read_back::text(root / "Kicks/kick.wav"), "1");
  ASSERT_TRUE(can_undo(root));

  fs::remove(root / "Pack");
  undone = undo(root);
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->restored, 1U);
  EXPECT_EQ(run_snapshot(root), start);
  EXPECT_FALSE(can_undo(root));
}

// The same for a run cut short: the file stays under its temporary name and the folder stays
// blocked, instead of the run being forgotten with the file hidden away.
TEST(TidyRun, ALinkPutWhereACutShortMoveStartedBlocksTheRecovery) {
  const temp_dir::TempDir outer("tidy-run");
  const fs::path root = outer / "lib";
  outer.write("lib/.zelv-tidy-7-0.tmp", "1");
  fs::create_directory(outer / "elsewhere");
  fs::create_directory_symlink(outer / "elsewhere", root / "Pack");
  outer.write(
      "lib/.zelv-tidy.json",
      R"({"version":1,"moves":[],"createdDirs":["Kicks"],"running":{"tempPrefix":".zelv-tidy-7-","moves":[)"
      R"({"assetId":"k","from":"Pack/kick.wav","to":"Kicks/kick.wav","size":1,"setAside":false}],)"
      R"("before":null}})");

  auto note = recover_note(root);
  ASSERT_EQ(note.size(), 2U);
  EXPECT_EQ(note[0], "Zelv was closed while tidying this folder. 0 put back; these couldn't be:");
  EXPECT_NE(note[1].find("It is at \u201c.zelv-tidy-7-0.tmp\u201d"), std::string::npos) << note[1];
  EXPECT_TRUE(fs::is_empty(outer / "elsewhere"));
  EXPECT_EQ(read_back::text(root / ".zelv-tidy-7-0.tmp"), "1");
  EXPECT_TRUE(interrupted(root));

  fs::remove(root / "Pack");
  EXPECT_EQ(recover_note(root).size(), 1U);
  EXPECT_EQ(read_back::text(root / "Pack/kick.wav"), "1");
  EXPECT_FALSE(can_undo(root));
}

TEST(TidyRun, TheOlderJournalNameIsAdopted) {
  const temp_dir::TempDir dir("tidy-run");
  dir.write("Drums/k.wav", "1");
  dir.write(
      ".quor-tidy.json",
      R"({"version":1,"createdDirs":["Drums"],"moves":[{"assetId":"a","from":"k.wav","to":"Drums/k.wav","size":1,"setAside":false}]})");
  EXPECT_TRUE(can_undo(dir.path()));
  auto undone = undo(dir.path());
  ASSERT_TRUE(undone) << undone.error().display();
  EXPECT_EQ(undone->restored, 1U);
  EXPECT_EQ(run_snapshot(dir.path()), std::vector<std::string>{"k.wav 1"});
}

TEST(TidyRun, AJournalThatCouldNotBeWrittenLeavesNothingBehind) {
  const temp_dir::TempDir dir("tidy-run");
  dir.write("a.wav", "1");
  const auto start = run_snapshot(dir.path());
  {
    // The journal is longer than this; a full drive fails its first write the same way.
    const file_size_limit::FileSizeLimit limit(16);
    auto r = run(dir.path(), run_plan({run_move(dir, "a.wav", "Drums/a.wav")}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::ErrorKind::Io);
  }
  EXPECT_EQ(run_snapshot(dir.path()), start);  // not moved, and no half journal blocks the folder
  EXPECT_FALSE(can_undo(dir.path()));
  EXPECT_TRUE(run(dir.path(), run_plan({run_move(dir, "a.wav", "Drums/a.wav")})));
}

}  // namespace
}  // namespace quor_core::tidy
