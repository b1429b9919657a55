/*
 * Runs staging and sweeping against real temporary folders and checks which names are left on
 * disk. The sweep cases build entries by hand, date them back with the helpers below, then call
 * the sweep with a set clock and a made-up process check, so the outcome doesn't depend on what
 * else runs on the machine. The `Staged` cases go from making the staging output, through writing
 * and optionally proving it, to a keep, a replace or a drop. Dating comes after writing, since a
 * write makes an entry young again.
 */
#include "quor-core/base/publish.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "quor-core/base/text.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::publish {
namespace {

namespace fs = std::filesystem;

// Passed to the sweep as its own process id; nothing is staged under it here, so names carrying it
// count as leftovers of an earlier process.
constexpr long kSweepOwnPid = 1000;
constexpr long kSweepLivePid = 4242;

// Stands in for the real process check: 4242 runs, every other id is gone.
bool sweep_test_alive(long pid) { return pid == kSweepLivePid; }

// Sets the modification time of `path` itself (a link is not followed) to `secs_ago` before `now`.
void sweep_test_age(const fs::path& path, const struct timespec& now, long secs_ago) {
  // The first time is the access time and stays at `now`; the second, the modification time, is
  // moved. A negative `secs_ago` puts it in the future, as the `.Future` entry needs.
  struct timespec times[2] = {now, now};
  times[1].tv_sec -= secs_ago;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A staging folder holding one file, both `secs_ago` old.
void sweep_test_folder(const fs::path& path, const struct timespec& now, long secs_ago) {
  // The folder is dated last, because creating `a.wav` in it sets its modification time to the
  // present.
  fs::create_directories(path);
  std::ofstream(path / "a.wav") << "x";
  sweep_test_age(path / "a.wav", now, secs_ago);
  sweep_test_age(path, now, secs_ago);
}

// One folder holds every kind of name at once, so a single sweep must tell them apart by name, age
// and process together.
TEST(LeftoverSweep, RemovesOnlyOurStillLeftoversOfProcessesThatAreGone) {
  temp_dir::TempDir dir("sweep");
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto d = dir.path();

  // The limit is 600 seconds: 11 minutes is 660 and goes, the 9 minutes of the next entry are 540
  // and stay.
  sweep_test_folder(d / ".Session.zelv-partial-4711", now, 11 * 60);
  sweep_test_folder(d / ".Young.zelv-partial-4711", now, 9 * 60);
  // This process's id, but no staging this process holds: an earlier process had the same id.
  sweep_test_folder(d / ".Own.zelv-partial-1000", now, 60 * 60);
  sweep_test_folder(d / ".Running.zelv-partial-4242", now, 60 * 60);  // its process is alive
  // `47a` is not a whole number, so the name carries no process id and isn't a staging name.
  sweep_test_folder(d / ".Session.zelv-partial-47a", now, 60 * 60);
  sweep_test_folder(d / "Session.zelv-partial-4711", now, 60 * 60);  // not hidden
  // Dated two minutes ahead of the sweep's clock: a time in the future doesn't count as old.
  sweep_test_folder(d / ".Future.zelv-partial-4711", now, -120);
  // An old folder with one file still being written in it stays.
  sweep_test_folder(d / ".Busy.zelv-partial-4711", now, 60 * 60);
  // Written after the folder was dated, so the new file has a current time, while `a.wav` beside
  // it remains an hour old.
  std::ofstream(d / ".Busy.zelv-partial-4711/new.wav") << "y";

  // Staging files, and the names earlier versions staged under, of a process that is gone.
  for (const char* name : {".Mix.wav.zelv-partial-4711-3", ".Mix.wav.zelv-tmp-4711-0-0",
                           ".Own.wav.zelv-partial-1000-w3", ".Odd.wav.zelv-partial-4711-a-b"}) {
    // The temporary stream closes at the end of this statement, so its flush can't renew the time
    // set next.
    std::ofstream(d / name) << "f";
    sweep_test_age(d / name, now, 60 * 60);
  }
  sweep_test_folder(d / ".Album.zelv-partial-4711-00ab12cd00ab12cd", now, 60 * 60);
  // The demo project's oldest staging name, under the same rules; another program's alike is not ours.
  sweep_test_folder(d / ".Midnight Drive (sample project).partial-4711", now, 60 * 60);
  sweep_test_folder(d / ".Midnight Drive (sample project).partial-1000", now, 60 * 60);
  sweep_test_folder(d / ".Midnight Drive (sample project).partial-4242", now, 60 * 60);
  sweep_test_folder(d / ".Midnight Drive (sample project).partial-x1", now, 60 * 60);
  sweep_test_folder(d / ".Other.partial-4711", now, 60 * 60);

  // Nothing stands between the leading dot and the marker, so there is no staged name and the
  // entry stays.
  std::ofstream(d / ".zelv-partial-4711") << "f";
  sweep_test_age(d / ".zelv-partial-4711", now, 60 * 60);
  // This form carries no process id, so age alone decides: 20 minutes is past the limit.
  std::ofstream(d / ".Song.wav.zelv-partial") << "f";
  sweep_test_age(d / ".Song.wav.zelv-partial", now, 20 * 60);
  // Someone else's paused download is not ours, whatever its age.
  std::ofstream(d / "mix.zip.part") << "f";
  sweep_test_age(d / "mix.zip.part", now, 20 * 60);
  // Unlike the plain `.part` download above, this name has our own marker before its ending, so it
  // is swept.
  std::ofstream(d / ".Mix.zelv-share.zip.part") << "f";
  sweep_test_age(d / ".Mix.zelv-share.zip.part", now, 20 * 60);

  // A link with a leftover's name is never followed into what it points at.
  temp_dir::TempDir elsewhere("sweep-target");
  // The target is an hour old, so a sweep that looked through the link would find it ripe for
  // removal.
  sweep_test_folder(elsewhere / "keep", now, 60 * 60);
  fs::create_directory_symlink(elsewhere / "keep", d / ".Link.zelv-partial-4711");

  // Ten is the number of entries marked `false` in the table below; change the two together.
  EXPECT_EQ(internal::sweep_leftovers_at(d, now, kSweepOwnPid, &sweep_test_alive), 10u);

  struct Expect {
    const char* name;
    bool stays;
  };
  // Repeats the entries made above with their fate, so a wrong count can be traced to a name.
  const Expect expected[] = {
      {".Session.zelv-partial-4711", false},
      {".Young.zelv-partial-4711", true},
      {".Own.zelv-partial-1000", false},
      {".Running.zelv-partial-4242", true},
      {".Session.zelv-partial-47a", true},
      {"Session.zelv-partial-4711", true},
      {".Future.zelv-partial-4711", true},
      {".Busy.zelv-partial-4711", true},
      {".zelv-partial-4711", true},
      {".Song.wav.zelv-partial", false},
      {"mix.zip.part", true},
      {".Mix.zelv-share.zip.part", false},
      {".Link.zelv-partial-4711", true},
      {".Mix.wav.zelv-partial-4711-3", false},
      {".Mix.wav.zelv-tmp-4711-0-0", false},
      {".Own.wav.zelv-partial-1000-w3", false},
      {".Odd.wav.zelv-partial-4711-a-b", true},
      {".Album.zelv-partial-4711-00ab12cd00ab12cd", false},
      {".Midnight Drive (sample project).partial-4711", false},
      {".Midnight Drive (sample project).partial-1000", false},
      {".Midnight Drive (sample project).partial-4242", true},
      {".Midnight Drive (sample project).partial-x1", true},
      {".Other.partial-4711", true},
  };
  // The link's own status is asked for, so the entry is judged by whether the link is there and
  // not by its target.
  for (const auto& e : expected)
    EXPECT_EQ(fs::symlink_status(d / e.name).type() != fs::file_type::not_found, e.stays) << e.name;
  EXPECT_TRUE(fs::exists(elsewhere / "keep/a.wav"));
}

// The answer is a count with no error channel, so a missing folder has to read as zero.
TEST(LeftoverSweep, AFolderThatCannotBeListedSweepsNothing) {
  EXPECT_EQ(sweep_leftovers("/nonexistent/zelv-sweep"), 0u);
}

// A file that can't be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string publish_test_read(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The "audio" of a test file is its first line; the rest stands for its tags.
Result<std::string> publish_test_audio(const fs::path& path) {
  // A missing file gives the error text that the proof test looks for, which shows that a hash's
  // own error is passed on unchanged.
  std::ifstream in(path);
  if (!in) return std::unexpected(QuorError::message("unreadable"));
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(Staged, TheStagingNameCarriesTheProcessAndTheSweepKnowsIt) {
  const long own = static_cast<long>(::getpid());
  EXPECT_EQ(staging_name("Song (Zelv Audio)"), ".Song (Zelv Audio).zelv-partial-" + std::to_string(own));
  // Each name made must be recognised again, with and without the `-{n}` ending, as a file and as
  // a folder, and must give back the same process id.
  for (std::uint32_t n : {1u, 2u, 17u}) {
    for (bool folder : {true, false}) {
      long pid = 0;
      EXPECT_EQ(internal::leftover_name(staging_name("Mix.wav", n), folder, pid),
                internal::LeftoverName::Staging);
      EXPECT_EQ(pid, own);
    }
  }
  // A name past 200 bytes is cut between letters, never inside one: "01 " and 66 letters of three
  // bytes each, with ".wav", keep 65 of them.
  std::string long_name = "01 ";
  for (int i = 0; i < 66; ++i) long_name += "\u97F3";
  // The whole name is 3 + 66 * 3 + 4 = 205 bytes. Keeping 65 letters makes 198, and one more would
  // make 201, past the 200 allowed, so the last letter and `.wav` are cut.
  const std::string cut = staging_name(long_name + ".wav");
  EXPECT_TRUE(text::is_valid_utf8(cut));
  EXPECT_EQ(cut, fmt::format(".{}.zelv-partial-{}", long_name.substr(0, 3 + 65 * 3), own));
  temp_dir::TempDir dir("staged");
  // Both are held at the same time under one name, which forces the second onto the `-2` form.
  auto first = Staged::folder(dir.path(), "Out");
  auto second = Staged::folder(dir.path(), "Out");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->path(), dir / staging_name("Out"));
  EXPECT_EQ(second->path(), dir / staging_name("Out", 2));
  // What this process stages now is never swept, however old; what it no longer holds is.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  sweep_test_folder(first->path(), now, 60 * 60);
  sweep_test_folder(second->path(), now, 60 * 60);
  // Made by hand with no `Staged` behind it, so it has this process's id but isn't held by it.
  const fs::path dropped = dir / staging_name("Gone");
  sweep_test_folder(dropped, now, 60 * 60);
  // Only the dropped folder counts. The other two are as old and carry the same id, so being held
  // is what spares them.
  EXPECT_EQ(internal::sweep_leftovers_at(dir.path(), now, own, &sweep_test_alive), 1u);
  EXPECT_TRUE(fs::exists(first->path()));
  EXPECT_TRUE(fs::exists(second->path()));
  EXPECT_FALSE(fs::exists(dropped));
  // A leftover of an earlier process with this id, at the very name wanted, is made afresh.
  fs::create_directories(dir / staging_name("Again") / "stale");
  // The stale folder was made just now, too young for the sweep, yet it must be cleared and its
  // name used again without a `-2`.
  auto again = Staged::folder(dir.path(), "Again");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path(), dir / staging_name("Again"));
  EXPECT_TRUE(fs::is_empty(again->path()));
}

TEST(Staged, KeepNeverReplacesAndTheStagingStaysUntilDropped) {
  temp_dir::TempDir dir("staged");
  std::ofstream(dir / "mix.wav") << "old";
  auto staged = Staged::file(dir.path(), "mix.wav");
  ASSERT_TRUE(staged);
  ASSERT_TRUE(staged->write(std::string_view("new")));
  // A refused keep must leave the staging output usable, since the same object is kept under
  // another name below.
  auto refused = staged->keep(dir / "mix.wav");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().io_source().os_code, EEXIST);
  EXPECT_EQ(publish_test_read(dir / "mix.wav"), "old");
  EXPECT_TRUE(fs::exists(staged->path()));

  auto kept = staged->keep(dir / "mix (new).wav");
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_TRUE(staged->kept());
  EXPECT_EQ(publish_test_read(*kept), "new");
  // `path()` still gives the staging path after the keep, and the rename has left nothing there.
  EXPECT_FALSE(fs::exists(staged->path()));
}

TEST(Staged, KeepFreeTakesTheNextFreeNameForFilesAndFolders) {
  temp_dir::TempDir dir("staged");
  fs::create_directory(dir / "Out");
  // Any kind of entry takes a name: the folder `Out` and the file `Out 2` push the staged folder
  // to `Out 3`.
  std::ofstream(dir / "Out 2") << "a file takes a name too";
  std::ofstream(dir / "mix.wav") << "old";
  {
    auto folder = Staged::folder(dir.path(), "Out");
    ASSERT_TRUE(folder);
    std::ofstream(folder->path() / "a.wav") << "x";
    auto kept = folder->keep_free(dir.path(), "Out");
    ASSERT_TRUE(kept) << kept.error().display();
    EXPECT_EQ(*kept, dir / "Out 3");
    EXPECT_TRUE(fs::exists(dir / "Out 3/a.wav"));
  }
  auto file = Staged::file(dir.path(), "mix.wav");
  ASSERT_TRUE(file && file->write(std::string_view("new")));
  auto kept = file->keep_free(dir.path(), "mix.wav");
  ASSERT_TRUE(kept);
  // The number goes before the extension, so the result is still a `.wav`.
  EXPECT_EQ(*kept, dir / "mix 2.wav");
  EXPECT_EQ(publish_test_read(dir / "mix.wav"), "old");
  EXPECT_EQ(publish_test_read(dir / "mix 2.wav"), "new");
}

TEST(Staged, AKeptTreeIsSyncedWholeWithoutFollowingWhatIsNotAFile) {
  temp_dir::TempDir dir("staged");
  auto folder = Staged::folder(dir.path(), "Cutdowns");
  ASSERT_TRUE(folder);
  fs::create_directories(folder->path() / "Stems/Song 30");
  std::ofstream(folder->path() / "Song 30.wav") << "mix";
  std::ofstream(folder->path() / "Stems/Song 30/Bass.wav") << "bass";
  // Opening this through the link would fail, so a tree sync that followed links would refuse the
  // whole keep.
  fs::create_symlink("/nowhere/at/all", folder->path() / "Stems/dangling");
  ASSERT_EQ(::mkfifo((folder->path() / "pipe").c_str(), 0600), 0);  // never opened, so never waited on
  auto kept = folder->keep_free(dir.path(), "Cutdowns", Sync::Tree);
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(publish_test_read(*kept / "Stems/Song 30/Bass.wav"), "bass");
  EXPECT_EQ(publish_test_read(*kept / "Song 30.wav"), "mix");
  // Asks about the link itself, which has to survive the move although its target doesn't exist.
  EXPECT_TRUE(fs::is_symlink(*kept / "Stems/dangling"));
}

// A tree of more files than the process may hold open at once is synced all the same.
TEST(Staged, AKeptTreeOfManyFilesIsSyncedWithinTheOpenFileLimit) {
  temp_dir::TempDir dir("staged");
  auto folder = Staged::folder(dir.path(), "Stems");
  ASSERT_TRUE(folder);
  for (int i = 0; i < 600; ++i) std::ofstream(folder->path() / ("part " + std::to_string(i) + ".wav")) << i;
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit lower = before;
  // 400 is below the 600 files written, so a sync holding them all open at once would run out of
  // descriptors. The minimum keeps a limit that is already lower.
  lower.rlim_cur = std::min<rlim_t>(before.rlim_cur, 400);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
  auto kept = folder->keep_free(dir.path(), "Stems", Sync::Tree);
  ::setrlimit(RLIMIT_NOFILE, &before);
  // Checked after the old limit is back: a failing assertion leaves the test at once and would
  // keep the low limit for the tests that follow.
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(publish_test_read(*kept / "part 599.wav"), "599");
}

TEST(Staged, DroppedUnkeptLeavesNothingBehind) {
  temp_dir::TempDir dir("staged");
  {
    auto file = Staged::file(dir.path(), "mix.wav");
    auto folder = Staged::folder(dir.path(), "Session");
    ASSERT_TRUE(file && folder);
    ASSERT_TRUE(file->write(std::string_view("half")));
    std::ofstream(folder->path() / "half.wav") << "x";
    // Makes an empty `Session` folder as a placeholder, a third thing that the drop has to remove.
    auto reserved = folder->reserve_free(dir.path(), "Session");
    ASSERT_TRUE(reserved);
    EXPECT_EQ(*reserved, dir / "Session");
    // The move has to carry the reservation along with the staging path, as `moved` is now the one
    // that cleans up both.
    Staged moved = std::move(*folder);  // the moved-from one discards nothing
  }
  // The message is built only on failure, when the folder has an entry to name.
  EXPECT_TRUE(fs::is_empty(dir.path())) << fs::directory_iterator(dir.path())->path();
}

TEST(Staged, AReservedNameIsKeptByMovingOntoIt) {
  temp_dir::TempDir dir("staged");
  fs::create_directory(dir / "Session");
  auto staged = Staged::folder(dir.path(), "Session");
  ASSERT_TRUE(staged);
  auto reserved = staged->reserve_free(dir.path(), "Session");
  ASSERT_TRUE(reserved);
  // `Session` is taken, so the reservation falls on the next free name.
  EXPECT_EQ(*reserved, dir / "Session 2");
  std::ofstream(staged->path() / "a.wav") << "x";
  // The target already exists as the empty reserved folder, so unlike a plain keep this one has to
  // accept an entry at its name.
  auto kept = staged->keep_reserved();
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_TRUE(fs::exists(dir / "Session 2/a.wav"));
  EXPECT_FALSE(fs::exists(staged->path()));
}

TEST(Staged, AProofThatFailsRefusesAndDiscards) {
  temp_dir::TempDir dir("staged");
  std::ofstream(dir / "mix.wav") << "samples\nold tags";
  struct Case {
    const char* staged;
    bool kept;
  };
  // The cases build on each other: the first replaces `mix.wav` with new tags but the same first
  // line, and the second is compared with that result.
  for (const Case c : {Case{"samples\nnew tags", true}, Case{"other samples\nnew tags", false}}) {
    auto staged = Staged::file(dir.path(), "mix.wav");
    ASSERT_TRUE(staged && staged->write(std::string_view(c.staged)));
    auto proven = staged->prove_audio(&publish_test_audio, dir / "mix.wav", "The audio changed.");
    EXPECT_EQ(proven.has_value(), c.kept) << c.staged;
    if (!c.kept) {
      EXPECT_EQ(proven.error().display(), "The audio changed.");
      EXPECT_FALSE(fs::exists(staged->path()));
      // The refusal has already discarded the staged file, so there is nothing left to put in
      // place.
      EXPECT_FALSE(staged->replace(dir / "mix.wav"));
      continue;
    }
    ASSERT_TRUE(staged->replace(dir / "mix.wav"));
  }
  // Holds the first case's text, which shows that the refused second case never reached the
  // target.
  EXPECT_EQ(publish_test_read(dir / "mix.wav"), "samples\nnew tags");
  // A source whose audio can't be read is its own error, and nothing is kept.
  auto staged = Staged::file(dir.path(), "gone.wav");
  ASSERT_TRUE(staged);
  // `gone.wav` was staged but never existed as a source, so the hash fails before any comparison
  // can produce the mismatch sentence.
  auto proven = staged->prove_audio(&publish_test_audio, dir / "gone.wav", "The audio changed.");
  ASSERT_FALSE(proven);
  EXPECT_EQ(proven.error().display(), "unreadable");
  EXPECT_FALSE(fs::exists(staged->path()));
}

}  // namespace
}  // namespace quor_core::publish
