#include "quor-core/model/build_sweep.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::build {
namespace {

namespace fs = std::filesystem;

constexpr long kSweepOwnPid = 1000;
constexpr long kSweepLivePid = 4242;

bool sweep_test_alive(long pid) { return pid == kSweepLivePid; }

// Sets the modification time of `path` itself (a link is not followed) to `secs_ago` before `now`.
void sweep_test_age(const fs::path& path, const struct timespec& now, long secs_ago) {
  struct timespec times[2] = {now, now};
  times[1].tv_sec -= secs_ago;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A staging folder holding one file, both `secs_ago` old.
void sweep_test_folder(const fs::path& path, const struct timespec& now, long secs_ago) {
  fs::create_directories(path);
  std::ofstream(path / "a.wav") << "x";
  sweep_test_age(path / "a.wav", now, secs_ago);
  sweep_test_age(path, now, secs_ago);
}

TEST(LeftoverSweep, RemovesOnlyOurStillLeftoversOfProcessesThatAreGone) {
  temp_dir::TempDir dir("sweep");
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto d = dir.path();

  sweep_test_folder(d / ".Session.zelv-partial-4711", now, 11 * 60);
  sweep_test_folder(d / ".Young.zelv-partial-4711", now, 9 * 60);
  sweep_test_folder(d / ".Own.zelv-partial-1000", now, 60 * 60);
  sweep_test_folder(d / ".Running.zelv-partial-4242", now, 60 * 60);  // its process is alive
  sweep_test_folder(d / ".Session.zelv-partial-47a", now, 60 * 60);
  sweep_test_folder(d / "Session.zelv-partial-4711", now, 60 * 60);  // not hidden
  sweep_test_folder(d / ".Future.zelv-partial-4711", now, -120);
  // An old folder with one file still being written in it stays.
  sweep_test_folder(d / ".Busy.zelv-partial-4711", now, 60 * 60);
  std::ofstream(d / ".Busy.zelv-partial-4711/new.wav") << "y";

  std::ofstream(d / ".zelv-partial-4711") << "f";
  sweep_test_age(d / ".zelv-partial-4711", now, 60 * 60);
  std::ofstream(d / ".Song.wav.zelv-partial") << "f";
  sweep_test_age(d / ".Song.wav.zelv-partial", now, 20 * 60);
  // Someone else's paused download is not ours, whatever its age.
  std::ofstream(d / "mix.zip.part") << "f";
  sweep_test_age(d / "mix.zip.part", now, 20 * 60);
  std::ofstream(d / ".Mix.zelv-share.zip.part") << "f";
  sweep_test_age(d / ".Mix.zelv-share.zip.part", now, 20 * 60);

  // A link with a leftover's name is never followed into what it points at.
  temp_dir::TempDir elsewhere("sweep-target");
  sweep_test_folder(elsewhere / "keep", now, 60 * 60);
  fs::create_directory_symlink(elsewhere / "keep", d / ".Link.zelv-partial-4711");

  EXPECT_EQ(internal::sweep_leftovers_at(d, now, kSweepOwnPid, &sweep_test_alive), 3u);

  struct Expect {
    const char* name;
    bool stays;
  };
  const Expect expected[] = {
      {".Session.zelv-partial-4711", false},
      {".Young.zelv-partial-4711", true},
      {".Own.zelv-partial-1000", true},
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
  };
  for (const auto& e : expected)
    EXPECT_EQ(fs::symlink_status(d / e.name).type() != fs::file_type::not_found, e.stays) << e.name;
  EXPECT_TRUE(fs::exists(elsewhere / "keep/a.wav"));
}

TEST(LeftoverSweep, AFolderThatCannotBeListedSweepsNothing) {
  EXPECT_EQ(sweep_leftovers("/nonexistent/zelv-sweep"), 0u);
}

}  // namespace
}  // namespace quor_core::build
