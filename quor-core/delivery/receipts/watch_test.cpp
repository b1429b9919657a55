/*
 * Tests a watch pass from its decision step up to whole passes on disk. The first tests give
 * ready() fixed inputs and fingerprint() a small folder tree; the others build a Watch, drop in
 * short WAV deliveries with chosen modification times and run tick() once or several times. The
 * state file, the log and the day folders outlive a pass, so later steps in a test rest on what
 * earlier ones left behind. Nothing sleeps: backdated files and settle_secs stand in for time
 * going by.
 */
#include "quor-core/delivery/receipts/watch.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "quor-core/base/platform.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_core::delivery::batch {
namespace {

namespace fs = std::filesystem;
using temp_dir::TempDir;
using Names = std::vector<std::string>;

// Whole seconds with no nanoseconds, so a fingerprint's newest time can be compared exactly. A
// failed ASSERT here leaves only this helper; the calling test runs on with the failure recorded.
void set_mtime(const fs::path& p, std::int64_t unix_secs) {
  const struct timespec times[2] = {{unix_secs, 0}, {unix_secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(WatchReady, FirstTickAndSettling) {
  const std::int64_t now = 10'000;
  // In the order count, bytes, newest time. With a settle time of 60, old_one (120 seconds old) is
  // past it, young (10 seconds old) is not, and future lies 50 seconds ahead of the clock.
  const Fingerprint old_one{1, 10, now - 120}, young{2, 20, now - 10}, empty{0, 0, 0}, future{1, 1, now + 50};
  struct Case {
    const char* what;
    bool fresh, include;
    std::uint64_t settle;
    Fingerprint print;
    // Empty means the name is not in the state yet.
    std::optional<Seen> before;
    Names ready, waiting;
  } cases[] = {
      {"existing, not included", true, false, 60, old_one, {}, {}, {}},
      {"existing old, included", true, true, 60, old_one, {}, {"D"}, {}},
      {"existing young, included", true, true, 60, young, {}, {}, {"D"}},
      {"new after the start waits", false, false, 60, old_one, {}, {}, {"D"}},
      {"new, settle 0", false, false, 0, old_one, {}, {"D"}, {}},
      {"new, settle 0, file in the future", false, false, 0, future, {}, {}, {"D"}},
      {"empty never needs a check", false, true, 0, empty, {}, {}, {}},
      {"settled since last seen",
       false,
       false,
       60,
       old_one,
       Seen{old_one, now - 60, std::nullopt},
       {"D"},
       {}},
      {"settling since last seen",
       false,
       false,
       60,
       old_one,
       Seen{old_one, now - 59, std::nullopt},
       {},
       {"D"}},
      {"checked and unchanged", false, false, 60, old_one, Seen{old_one, 0, old_one}, {}, {}},
      {"changed after its check", false, false, 60, old_one, Seen{young, 0, young}, {}, {"D"}},
      // A state edited by hand may hold any whole number: a change far in the past has settled.
      {"changed at the earliest time there is",
       false,
       false,
       0,
       old_one,
       Seen{old_one, INT64_MIN, std::nullopt},
       {"D"},
       {}},
      {"changed at the latest time there is",
       false,
       false,
       60,
       old_one,
       Seen{old_one, INT64_MAX, std::nullopt},
       {},
       {"D"}},
  };
  // The settle limit is inclusive: a change at 9,940 is 60 seconds old at 10,000 and is ready, one
  // at 9,941 is 59 seconds old and waits. The two extreme change times guard the arithmetic, since
  // 10,000 minus INT64_MIN does not fit in 64 bits.
  for (const Case& c : cases) {
    WatchState state;
    if (c.before) state.seen["D"] = *c.before;
    auto [ready_names, waiting] = ready(state, {{"D", c.print}}, now, c.settle, c.fresh, c.include);
    EXPECT_EQ(ready_names, c.ready) << c.what;
    EXPECT_EQ(waiting, c.waiting) << c.what;
    // The name must be recorded whatever the verdict, even when it is neither ready nor waiting.
    // This has to come before the next check, because operator[] would add a missing entry itself.
    ASSERT_TRUE(state.seen.contains("D")) << c.what;
    EXPECT_EQ(state.seen["D"].fingerprint, c.print) << c.what;
  }
  WatchState state;
  (void)ready(state, {{"Gone", old_one}}, now, 60, true, true);
  // A fresh pass that includes existing deliveries dates the change from the newest file, here
  // 9,880, so old material need not wait.
  EXPECT_EQ(state.seen["Gone"].changed_unix, now - 120);
  (void)ready(state, {{"Other", old_one}}, now, 60, false, false);
  // The second listing no longer holds "Gone", so its entry is dropped. "Other" turns up on a
  // later pass and its settle time starts at now, 10,000, although its file is 120 seconds old: a
  // file copied in may keep an old date.
  EXPECT_FALSE(state.seen.contains("Gone"));
  EXPECT_EQ(state.seen["Other"].changed_unix, now);
}

TEST(WatchFingerprint, CountsRegularFilesBelowWithoutFollowingLinks) {
  TempDir dir("watch");
  fs::create_directories(dir / "a" / "b");
  std::ofstream(dir / "a" / "b" / ".hidden") << "12345";
  std::ofstream(dir / "a" / "x") << "12";
  fs::create_symlink(dir / "a" / "x", dir / "a" / "link");
  // Set after the writes, which stamp the current time.
  set_mtime(dir / "a" / "b" / ".hidden", 1000);
  set_mtime(dir / "a" / "x", 2000);
  // Two files of 5 and 2 bytes make 7, and 2000 is the newer time. The hidden file counts;
  // following the link would have made it three files and 9 bytes.
  EXPECT_EQ(fingerprint(dir.path()), (Fingerprint{2, 7, 2000}));
  // A folder that does not exist gives the empty fingerprint, not an error.
  EXPECT_EQ(fingerprint(dir / "none"), Fingerprint{});
}

// A watch folder and a reports folder side by side, so neither holds the other. Members are
// initialised in the order they are declared: `dir` must stay ahead of `root` and `out`, which are
// built from it.
struct Watch {
  TempDir dir{"watch"};
  fs::path root = dir / "Incoming";
  fs::path out = dir / "Reports";
  WatchOptions options;
  std::atomic<bool> cancel{false};
  Watch() {
    fs::create_directories(root);
    fs::create_directories(out);
    options.spec.name = "Podcast";
    // The spec accepts 48000 only, so the rate given to add() decides the verdict: 48000 passes
    // and 44100 fails.
    options.spec.audio.sample_rates = {48000};
    options.output = out;
    options.root = root;
    // Only the third format is on, which gives the .csv report whose name is tested below.
    options.formats = ReportFormats{false, false, true};
    options.settle_secs = 60;
  }
  void add(const std::string& name, std::int64_t age_secs, std::uint32_t rate = 48000) {
    const fs::path folder = root / name;
    fs::create_directories(folder);
    wav_fixture::write_wav(folder / "Mix.wav", {.rate = rate, .channels = 1, .bits = 16},
                           wav_fixture::sine(rate, 1, 0.1, 440, 0.3));
    // Must follow the write, or the file would look as if it had just changed.
    set_mtime(folder / "Mix.wav", platform::now_unix() - age_secs);
  }
  // `cancel` is passed on as it stands and is not reset, so a test that sets it must clear it
  // before the next pass.
  Result<WatchTick> pass(const BatchEvents& events = {}) { return tick(options, {}, events, cancel); }
};

TEST(WatchTick, RefusesMissingFoldersAndAWatchInsideTheReports) {
  Watch w;
  w.options.root = w.dir / "none";
  EXPECT_EQ(w.pass().error().display(), kWatchFolderGone);
  // Put back so that the next refusal can only come from the reports folder.
  w.options.root = w.root;
  w.options.output = w.dir / "none";
  EXPECT_EQ(w.pass().error().display(), kReportsFolderGone);
  // Both ways to hold the watch folder are refused: being the same folder, and being its parent.
  w.options.output = w.root;
  EXPECT_EQ(w.pass().error().display(), kReportsHoldWatch);
  w.options.output = w.dir.path();
  EXPECT_EQ(w.pass().error().display(), kReportsHoldWatch);
  // The last reports folder tried was the parent, and the refused pass left no state in it.
  EXPECT_FALSE(fs::exists(w.dir / std::string(kStateName)));
}

TEST(WatchTick, FirstTickMarksExistingDeliveriesAsHandled) {
  Watch w;
  for (const char* n : {"A", "B", "C"}) w.add(n, 600);
  fs::create_directories(w.root / "Empty");
  fs::create_directories(w.root / "Zelv reports");
  auto t = w.pass();
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_TRUE(t->checked.empty());
  EXPECT_TRUE(t->waiting.empty());
  // Five folders are there but four count: A, B, C and "Empty". "Zelv reports" is not taken for a
  // delivery.
  EXPECT_EQ(t->deliveries, 4u);
  auto state = load_state(w.out);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->root, w.root);
  EXPECT_EQ(state->seen.size(), 4u);
  // Being handled is stored as a checked fingerprint equal to the current one; a later pass finds
  // them equal and leaves the delivery alone.
  for (const char* n : {"A", "B", "C"}) EXPECT_EQ(state->seen[n].checked, state->seen[n].fingerprint) << n;
  EXPECT_FALSE(fs::exists(w.out / std::string(kLogName)));

  // A new delivery waits for the settle time, then is checked once and logged.
  w.add("D", 600);
  t = w.pass();
  ASSERT_TRUE(t);
  // The file is 600 seconds old, yet D waits: this is no fresh pass, so its settle time runs from
  // when it was first seen.
  EXPECT_EQ(t->waiting, Names{"D"});
  w.options.settle_secs = 0;
  t = w.pass();
  ASSERT_TRUE(t) << t.error().display();
  ASSERT_EQ(t->checked.size(), 1u);
  EXPECT_EQ(t->checked[0].outcome, BatchOutcome::Passed);
  EXPECT_EQ(t->checked[0].folder, w.root / "D");
  // A look that learns nothing leaves the state file as it was (a rewrite would be a new file).
  auto inode = [&] {
    struct stat st {};
    return ::stat((w.out / std::string(kStateName)).c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto state_file = inode();
  t = w.pass();
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->checked.empty());
  EXPECT_EQ(inode(), state_file);
  const std::string log = read_back::text(w.out / std::string(kLogName));
  EXPECT_TRUE(log.starts_with(csv_header())) << log;
  // Two line ends: the header and the row for D. The quiet look added nothing.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);

  // Touching a checked delivery makes it due again; the second report in that minute gets " 2".
  set_mtime(w.root / "D" / "Mix.wav", platform::now_unix() - 300);
  t = w.pass();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->checked.size(), 1u);
  const auto first = t->checked[0].reports;
  const std::string log2 = read_back::text(w.out / std::string(kLogName));
  EXPECT_EQ(std::count(log2.begin(), log2.end(), '\n'), 3);
  ASSERT_EQ(first.size(), 1u);
  // Its first report of this minute is there already, so this one takes the next number.
  const std::string name = first[0].filename().native();
  // The ending without a number covers a clock that moved on to the next minute between the two
  // checks.
  EXPECT_TRUE(name.ends_with(" D 2 - delivery report.csv") || name.ends_with(" D - delivery report.csv"))
      << name;

  // A removed delivery is forgotten; a state of another root is ignored and replaced.
  fs::remove_all(w.root / "A");
  ASSERT_TRUE(w.pass());
  EXPECT_FALSE(load_state(w.out)->seen.contains("A"));
  WatchState other{1, w.dir / "Elsewhere", {}};
  ASSERT_TRUE(save_watch_state(w.out, other));
  // With a fresh start the three due are B, C and D. D comes up again because the record of its
  // check was in the state just replaced; "Empty" has no files to check.
  w.options.include_existing = true;
  t = w.pass();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->checked.size(), 3u);  // a fresh start with existing deliveries included
  EXPECT_EQ(load_state(w.out)->root, w.root);
}

// A link dropped into the watch folder that leads out of it is never walked, checked or reported;
// one to a delivery inside it is that delivery again.
TEST(WatchTick, ALinkLeadingOutOfTheWatchFolderIsNoDelivery) {
  Watch w;
  w.options.include_existing = true;
  w.options.settle_secs = 0;
  w.add("A", 600);
  // Beside the watch folder, so outside it. The file name below serves as a marker to search for
  // in the written files.
  const fs::path elsewhere = w.dir / "Private";
  fs::create_directories(elsewhere);
  wav_fixture::write_wav(elsewhere / "Unreleased.wav", {.rate = 44100, .channels = 1, .bits = 16},
                         wav_fixture::sine(44100, 1, 0.1, 440, 0.3));
  set_mtime(elsewhere / "Unreleased.wav", platform::now_unix() - 600);
  fs::create_directory_symlink(elsewhere, w.root / "Out");
  fs::create_directory_symlink(w.root / "A", w.root / "Again");
  auto t = w.pass();
  ASSERT_TRUE(t) << t.error().display();
  // "A" and "Again" count, "Out" does not.
  EXPECT_EQ(t->deliveries, 2u);
  Names checked;
  for (const BatchItem& item : t->checked) checked.push_back(item.name);
  EXPECT_EQ(checked, (Names{"A", "Again"}));
  EXPECT_FALSE(load_state(w.out)->seen.contains("Out"));
  // Covers the state file and the log as well as the reports, so the outside folder may not leak
  // through any of them.
  for (const auto& entry : fs::recursive_directory_iterator(w.out)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_back::text(entry.path()).find("Unreleased"), std::string::npos) << entry.path();
    }
  }
}

TEST(WatchTick, AStateWhoseRootIsSpeltWithATrailingSlashIsKept) {
  Watch w;
  w.add("A", 600);
  ASSERT_TRUE(w.pass());  // a fresh start: A counts as handled
  auto state = load_state(w.out);
  ASSERT_TRUE(state);
  // std::filesystem::path compares element by element, and a trailing slash adds an empty last
  // element, so a plain == would call these two roots different and start the watch afresh.
  state->root = w.root.native() + "//";
  ASSERT_TRUE(save_watch_state(w.out, *state));
  w.options.include_existing = true;
  w.options.settle_secs = 0;
  auto t = w.pass();
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_TRUE(t->checked.empty());  // the same watch, not a fresh one that checks A again
}

TEST(WatchTick, ReportNamesStayApartInTheDayFolder) {
  Watch w;
  w.options.include_existing = true;
  w.options.settle_secs = 0;
  w.add("Mix", 600);
  ASSERT_TRUE(w.pass());
  // A new modification time changes the fingerprint, which makes the delivery due a second time.
  set_mtime(w.root / "Mix" / "Mix.wav", platform::now_unix() - 500);
  ASSERT_TRUE(w.pass());
  std::vector<std::string> reports;
  // The state file and the log lie beside the day folders and are skipped as plain files. Looking
  // in every day folder still finds both reports if midnight falls between the passes.
  for (const auto& day : fs::directory_iterator(w.out))
    if (day.is_directory())
      for (const auto& e : fs::directory_iterator(day.path()))
        reports.push_back(e.path().filename().native());
  ASSERT_EQ(reports.size(), 2u);  // a pass within the same minute would otherwise replace the first
  EXPECT_NE(reports[0], reports[1]);
}

TEST(WatchTick, ReportNamesOfLongNamesInAnyScriptFitTheDrive) {
  Watch w;
  w.options.include_existing = true;
  w.options.settle_secs = 0;
  // 63 characters of four bytes each: the folder's name fits, and both cut to the same label.
  std::string notes;
  // 62 characters of 4 bytes and one letter make 249 bytes, within the usual limit of 255 for a
  // name. The ending " - delivery report.csv" alone adds 22, giving 271, so a report name has to
  // shorten the label.
  for (int i = 0; i < 62; ++i) notes += "\U0001F3B5";
  w.add(notes + "a", 600, 44100);  // fails, so a reply is written too
  w.add(notes + "b", 600);
  auto t = w.pass();
  ASSERT_TRUE(t) << t.error().display();
  ASSERT_EQ(t->checked.size(), 2u);
  std::set<std::string> names;
  for (const BatchItem& item : t->checked) {
    EXPECT_FALSE(item.error) << *item.error;
    for (const fs::path& report : item.reports) {
      EXPECT_TRUE(fs::exists(report)) << report;
      EXPECT_LE(report.filename().native().size(), 255u);
      names.insert(report.filename().native());
    }
  }
  // Two reports and the one reply. A set drops duplicates, so fewer than three would mean that one
  // file had taken another's name.
  EXPECT_EQ(names.size(), 3u);
}

TEST(WatchTick, ADeliveryIsCheckedAtThePathTheListingGave) {
  Watch w;
  w.options.include_existing = true;
  w.options.settle_secs = 0;
  const std::string latin1 = "Caf\xe9";  // a name that is not UTF-8
  w.add(latin1, 600);
  auto t = w.pass();
  ASSERT_TRUE(t) << t.error().display();
  ASSERT_EQ(t->checked.size(), 1u);
  // The shown name has lost the original byte, so the folder can't be rebuilt from it; the item
  // must carry the path as listed.
  EXPECT_EQ(t->checked[0].folder, w.root / latin1);
  EXPECT_EQ(t->checked[0].outcome, BatchOutcome::Passed);
  EXPECT_EQ(t->checked[0].name, "Caf\uFFFD");
}

TEST(WatchTick, NamesShownAlikeAreEachCheckedAndRememberedApart) {
  Watch w;
  w.options.include_existing = true;
  w.options.settle_secs = 0;
  // Not UTF-8 and differing only in the bad byte: both are shown as "Caf\uFFFD".
  const std::string good = "Caf\xe9", wrong_rate = "Caf\xe8";
  w.add(good, 600);
  w.add(wrong_rate, 600, 44100);
  auto t = w.pass();
  ASSERT_TRUE(t) << t.error().display();
  // Keyed by folder, since the shown names are equal. The different rates give different verdicts,
  // so a mix-up of the two folders would show.
  std::map<fs::path, BatchOutcome> outcomes;
  for (const BatchItem& item : t->checked) {
    outcomes[item.folder] = item.outcome;
    EXPECT_EQ(item.name, "Caf\uFFFD");
  }
  EXPECT_EQ(outcomes, (std::map<fs::path, BatchOutcome>{{w.root / good, BatchOutcome::Passed},
                                                        {w.root / wrong_rate, BatchOutcome::Failed}}));
  t = w.pass();
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->checked.empty());
  // Two entries survive the trip through the state file. Keys made from the shown names would have
  // merged into one, and one delivery would keep looking changed.
  EXPECT_EQ(load_state(w.out)->seen.size(), 2u);
}

TEST(WatchTick, OldLogHeaderGetsTheReceiptColumnAndKeepsItsLines) {
  Watch w;
  w.options.include_existing = true;
  w.options.settle_secs = 0;
  w.add("A", 600);
  const std::string old_header =
      "Delivery,Result,Passed,Failed,Warnings,Couldn't measure,Files,Checked,Spec,Note,Report,Folder\r\n";
  // The invalid byte and the bare line feed are there to show that old lines are carried over byte
  // for byte, neither decoded nor given new line ends.
  const std::string old_line = "Old,Meets the spec,1,0,0,0,1,x,y,z,,/old\xff\n";
  std::ofstream(w.out / std::string(kLogName), std::ios::binary) << old_header << old_line;
  ASSERT_TRUE(w.pass());
  const std::string log = read_back::text(w.out / std::string(kLogName));
  // Taking 2 off the size drops the old "\r\n" so that the new column lands on the header line.
  EXPECT_TRUE(log.starts_with(old_header.substr(0, old_header.size() - 2) + ",Receipt\r\n" + old_line))
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

TEST(WatchTick, StopDuringTheSecondOfThreeKeepsTheFirst) {
  Watch w;
  w.options.include_existing = true;
  w.options.settle_secs = 0;
  for (const char* n : {"A", "B", "C"}) w.add(n, 600);
  // The index counts from 0, so the stop is asked for as B is announced.
  BatchEvents events{[&](std::uint64_t i, std::uint64_t, const std::string&) {
                       if (i == 1) w.cancel = true;
                     },
                     {},
                     {}};
  auto t = w.pass(events);
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_TRUE(t->stopped);
  ASSERT_EQ(t->checked.size(), 1u);
  EXPECT_EQ(t->checked[0].name, "A");
  auto state = load_state(w.out);
  ASSERT_TRUE(state);
  // Only a finished check is remembered. B keeps no checked fingerprint, so the pass after the
  // stop takes up B and C, which makes two.
  EXPECT_TRUE(state->seen["A"].checked);
  EXPECT_FALSE(state->seen["B"].checked);
  w.cancel = false;
  t = w.pass();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->checked.size(), 2u);
}

TEST(WatchTick, ASecondPassOnTheSameReportsIsRefused) {
  Watch w;
  // An flock lock belongs to the open file description, so this one conflicts with the lock of a
  // pass even inside the same process. It is taken on the reports folder itself.
  const int fd = ::open(w.out.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // Has to come back at once: the lock is released only after this call, so a pass that waited for
  // it would hang here.
  auto t = w.pass();
  ::close(fd);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().display(), kWatchBusy);
  // Closing the descriptor gave up the lock, so nothing has to be cleaned up before the next pass.
  EXPECT_TRUE(w.pass());
}

}  // namespace
}  // namespace quor_core::delivery::batch
