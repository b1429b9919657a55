// Every writer that stages clears, before it stages, what a run of it that was killed midway left.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "quor-core/base/publish.hpp"
#include "quor-core/release/reports.hpp"
#include "quor-core/release/update_install.hpp"
#include "quor-core/samples/sample_project.hpp"
#include "quor-core/stems/daw_mix_import.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::publish {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended: a child that exits at once, waited for.
long ended_process() {
  const pid_t child = ::fork();
  // `_exit` skips the exit handlers and stream flushing that the child copied from the test
  // program.
  if (child == 0) ::_exit(0);
  // Until it is waited for, an ended child still holds its process id and could pass for a running
  // one.
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<long>(child);
}

// Dates `path` and everything in it `secs` back, links not followed.
void writers_test_age(const fs::path& path, long secs) {
  // The real clock is used because the writers sweep by the real time, with no clock handed in.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct timespec times[2] = {now, now};
  times[1].tv_sec -= secs;
  // Asks about the entry itself, so a link to a folder is dated as a link and its target isn't
  // walked.
  if (fs::is_directory(fs::symlink_status(path)))
    for (const auto& entry : fs::recursive_directory_iterator(path))
      ::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Each case plants what a killed run would leave, runs the writer once and looks for the leftover.
// The writers' results are ignored, since the sweep has to happen even when the job then fails.
TEST(StagingWriters, TheNextRunClearsWhatAKilledRunLeft) {
  // The id must belong to a process that is really gone, because the writers check it themselves.
  const std::string pid = std::to_string(ended_process());
  struct Case {
    const char* writer;
    std::string leftover;  // below the test's folder
    bool folder;
    std::function<void(const fs::path& dir)> run;
  };
  // Each leftover lies in the folder its writer publishes into. The two crash cases share one run,
  // so a leftover is cleared even when its name differs from the file being written.
  const Case cases[] = {
      {"an update download", "Updates/.1.2.0-u.tar.gz.zelv-partial-" + pid, false,
       [](const fs::path& dir) {
         (void)update::download("https://127.0.0.1:1/u.tar.gz", dir / "Updates/1.2.0-u.tar.gz", 100, {});
       }},
      {"an update install", "apps/.Zelv Audio.zelv-partial-" + pid, true,
       [](const fs::path& dir) {
         // The installed folder exists but the archive is never made, so the sweep has to come
         // before the archive is needed.
         fs::create_directories(dir / "apps/Zelv Audio");
         (void)update::install_archive(dir / "missing.tar.gz", dir / "apps/Zelv Audio", "bin/zelv-audio", "");
       }},
      {"a crash record", "data/Crash reports/.crash-1-2.json.zelv-partial-" + pid, false,
       [](const fs::path& dir) { reports::record_crash(dir / "data", "0.1.0", "x", "y.cpp:1"); }},
      {"a crash record after a fatal signal", "data/Crash reports/.crash-signal.zelv-partial-" + pid, false,
       [](const fs::path& dir) { reports::record_crash(dir / "data", "0.1.0", "x", "y.cpp:1"); }},
      {"a DAW mix import's copy", "Session/External/.b.wav.zelv-partial-" + pid, false,
       [](const fs::path& dir) {
         // `Session` already exists here, made as a parent of the planted leftover.
         std::ofstream(dir / "Session/project.xml") << "<Project><Structure/></Project>";
         (void)mix::import_unpacked(dir / "Session", dir / "Song.dawproject");
       }},
      {"a DAW mix import's record", "Session/..zelv-mix.json.zelv-tmp-" + pid + "-0-0", false,
       [](const fs::path& dir) {
         // The record's own name begins with a dot, hence the two dots at the start of its staging
         // name.
         std::ofstream(dir / "Session/project.xml") << "<Project><Structure/></Project>";
         (void)mix::import_unpacked(dir / "Session", dir / "Song.dawproject");
       }},
      {"the demo project, staged under its oldest name",
       "data/.Midnight Drive (sample project).partial-" + pid, true,
       [](const fs::path& dir) { (void)sample_project::ensure(dir / "data"); }},
  };
  for (const Case& c : cases) {
    temp_dir::TempDir dir("leftover");
    const fs::path leftover = dir / c.leftover;
    // A folder leftover is made itself; for a file only its parents are, so that the next line can
    // create it.
    fs::create_directories(c.folder ? leftover : leftover.parent_path());
    std::ofstream(c.folder ? leftover / "half.wav" : leftover) << "half";
    // 20 minutes is twice the sweep's limit. The dating follows the write, which would otherwise
    // make the leftover young again.
    writers_test_age(leftover, 20 * 60);
    c.run(dir.path());
    EXPECT_FALSE(fs::exists(fs::symlink_status(leftover))) << c.writer;
  }
}

}  // namespace
}  // namespace quor_core::publish
