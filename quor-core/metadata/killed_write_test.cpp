// Writes in place killed outright (SIGKILL: no unwinding, no clean-up) at the steps where a
// killed write is hardest to recover: the file is never left in a third state, and the next write
// and its undo finish the job and give the original bytes back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "quor-core/library/scan.hpp"
#include "quor-core/metadata/apply.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/metadata/test_support.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::metadata::apply {
namespace {

namespace fs = std::filesystem;
namespace mt = metadata::testing;

std::string killed_hash(const fs::path& p) { return scan::hash_file(p).value_or("none"); }

WriteRequest title_request(const std::string& rel, const std::string& title) {
  return {{{rel, {{Field::Title, title}}}}, InPlace{}};
}

[[noreturn]] void die() {
  ::raise(SIGKILL);
  ::_exit(99);  // not reached
}

// Runs the write of `title` into `rel` in a child process armed by `arm`; answers whether the
// child was killed by SIGKILL (a child that never reached its kill point exits normally).
bool write_killed(const fs::path& root, const std::string& rel, const std::function<void()>& arm) {
  const pid_t child = ::fork();
  if (child == 0) {
    arm();
    std::atomic<bool> cancel{false};
    (void)run(root, title_request(rel, "Killed"), {}, cancel);
    // Only a change stopped part way returns here; the process dies before anything else runs.
    if (internal::patch_stops_after) die();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(KilledWrite, TheFileIsWholeAndTheNextWriteAndUndoFinishTheJob) {
  struct Case {
    const char* step;
    const char* fixture;
    std::function<void()> arm;
    bool untouched;  // the file still holds its original bytes after the kill
  };
  const Case cases[] = {
      {"the tagged copy made, nothing backed up", "x.mp3",
       [] {
         internal::patch_in_place = false;
         internal::after_tagging = [](const fs::path&) { die(); };
       },
       true},
      {"the tagged copy made, nothing backed up", "x.flac",
       [] {
         internal::patch_in_place = false;
         internal::after_tagging = [](const fs::path&) { die(); };
       },
       true},
      {"the old bytes and the journal kept, the file not yet touched", "x.wav",
       [] { internal::before_patch = [](const fs::path&) { die(); }; }, true},
      {"part of the change written", "x.wav", [] { internal::patch_stops_after = 5; }, false},
      {"part of the change written", "x.flac", [] { internal::patch_stops_after = 5; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + ", " + c.fixture);
    temp_dir::TempDir dir("killed");
    const auto root = dir.path() / "Album";
    const std::string rel = std::string("a") + fs::path(c.fixture).extension().string();
    fs::create_directories(root);
    fs::copy_file(mt::fixture(c.fixture), root / rel);
    const auto original = killed_hash(root / rel);

    ASSERT_TRUE(write_killed(root, rel, c.arm));
    if (c.untouched) {
      EXPECT_EQ(killed_hash(root / rel), original);
    }

    // What the killed write staged is swept by the next run once it is old enough (until then
    // it may still belong to a live writer on another machine sharing the folder).
    for (const auto& entry : fs::directory_iterator(root))
      if (entry.path().filename() != rel && entry.is_regular_file())
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::minutes(20));

    std::atomic<bool> cancel{false};
    auto again = run(root, title_request(rel, "Again"), {}, cancel);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->written, 1U);
    auto tags = read(root / rel);
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->meta.at(Field::Title), "Again");
    for (const auto& entry : fs::directory_iterator(root))
      EXPECT_TRUE(entry.path().filename() == rel || entry.path().filename() == kBackupFolder)
          << entry.path().filename();

    auto undone = undo_in_place(root);
    ASSERT_TRUE(undone) << undone.error().display();
    EXPECT_EQ(undone->restored, 1U);
    EXPECT_EQ(killed_hash(root / rel), original);
  }
}

}  // namespace
}  // namespace quor_core::metadata::apply
