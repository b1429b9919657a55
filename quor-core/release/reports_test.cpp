/*
 * Checks the crash records, the session marker, the send setting and the process-wide hooks
 * against real files in a temporary folder. The plain cases plant files by hand or through the
 * library, call one step of the session, then compare what is pending with what lies on disk. The
 * hook cases fork: the child installs the hooks and fails or is signalled, and the parent judges
 * it by its wait status and by the files it left in the shared data folder.
 */
#include "quor-core/release/reports.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "quor-core/base/platform.hpp"
#include "quor-core/release/failure_hook.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::reports {
namespace {

namespace fs = std::filesystem;

class ReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `data_` is only named here, not created, so a test that plants nothing also covers the
    // library making the folder itself. `root_` leaves room beside it for other paths.
    root_ = tmp_.path();
    data_ = root_ / "data";
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Plants exact bytes without going through the library, so damaged or foreign files can be set
  // up too. The stream is a temporary, so the text is flushed and the file closed before the next
  // statement reads it.
  static void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // Lists every entry, not just readable records, so a staging file left behind would show up as
  // well. A missing folder sets `ec` and gives an empty list. The names are sorted because
  // directory order is unspecified.
  std::vector<std::string> crash_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(data_ / kCrashFolder, ec); !ec && it != fs::directory_iterator(); ++it)
      names.push_back(it->path().filename());
    std::ranges::sort(names);
    return names;
  }
  // Dates the marker `seconds` ago, as a run started that long ago would have left it.
  void age_marker(std::int64_t seconds) const {
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(seconds);
    fs::last_write_time(data_ / kMarkerName, when);
  }
  // Reads the time through `stat`, as `start_session` does, so the whole second matches the one in
  // the exit record and in its file name.
  std::uint64_t marker_second() const {
    struct stat st {};
    EXPECT_EQ(::stat((data_ / kMarkerName).c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.st_mtime);
  }

  temp_dir::TempDir tmp_{"reports"};
  fs::path root_, data_;
};

TEST(CrashRecord, WritesOneCompactLineAndReadsItBack) {
  const CrashRecord r{1700000000, "0.1.0", "index out of range", "scan.cpp:42", false};
  EXPECT_EQ(
      crash_text(r),
      R"({"when":1700000000,"app":"0.1.0","message":"index out of range","where":"scan.cpp:42","unexpectedExit":false})");
  auto back = crash_from_text(crash_text(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  // A record can also be read from an array in field order. The fifth value is absent here, so
  // `unexpected_exit` falls back to its default of false.
  auto array = crash_from_text(R"([5,"a","m","w"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (CrashRecord{5, "a", "m", "w", false}));
}

TEST(CrashRecord, ReaderCases) {
  struct Case {
    std::string_view text, error;
  };
  // An empty `error` means the text must be read; otherwise it is a part of the expected
  // description. The first row also shows that an unknown key is passed over, even with null as
  // its value.
  const Case cases[] = {
      {R"({"when":1,"app":"a","message":"m","where":"","unexpectedExit":true,"x":null})", ""},
      {R"({"when":-5,"app":"a","message":"m","where":""})", "expected u64"},
      {R"({"when":1.5,"app":"a","message":"m","where":""})", "expected u64"},
      {R"({"when":1,"app":"a","message":"m"})", "missing field `where`"},
      {R"({"when":1,"app":"a","message":"m","where":"","unexpectedExit":null})", "expected a boolean"},
      {R"({"when":1,"when":1,"app":"a","message":"m","where":""})", "duplicate field `when`"},
      {R"({"when":1,"app":null,"message":"m","where":""})", "invalid type: null, expected a string"},
      {R"({"when":1,"app":"a","message":"m","where":""} x)", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto r = crash_from_text(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().display();
      EXPECT_EQ(r->unexpected_exit, c.text.find("true") != std::string_view::npos);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().display().find(c.error), std::string::npos) << r.error().display();
    }
  }
}

TEST_F(ReportsTest, FirstStartWritesOnlyTheMarker) {
  EXPECT_FALSE(start_session(data_, "0.1.0"));
  EXPECT_EQ(read(data_ / kMarkerName), "0.1.0");
  EXPECT_TRUE(crash_files().empty());
  end_session(data_);
  EXPECT_FALSE(fs::exists(data_ / kMarkerName));
  end_session(data_);  // no marker: nothing to do, nothing said
  // The session before this was closed, so its end must not count as unclean.
  EXPECT_FALSE(start_session(data_, "0.1.0"));
}

TEST_F(ReportsTest, ARunThatNeverClosedLeavesOneExitRecordDatedByItsMarker) {
  write(data_ / kMarkerName, "  0.1.0-very-long-version-x \n");  // 25 characters once trimmed
  age_marker(60);
  const std::uint64_t marked = marker_second();
  EXPECT_TRUE(start_session(data_, "0.1.0"));
  ASSERT_EQ(crash_files(), std::vector<std::string>{fmt::format("crash-{}-exit.json", marked)});
  const auto pending = pending_crashes(data_);
  ASSERT_EQ(pending.size(), 1u);
  // Trimming comes before the cut to 20 characters: "0.1.0-very-long-" is 16 of them, and "vers"
  // makes up the rest.
  EXPECT_EQ(pending[0].record,
            (CrashRecord{marked, "0.1.0-very-long-vers", std::string(kUnexpectedExitMessage), "", true}));
  // The old version had to be read for the record before the marker was replaced with the new one.
  EXPECT_EQ(read(data_ / kMarkerName), "0.1.0");
}

TEST_F(ReportsTest, OnlyARecordAsNewAsTheMarkerExplainsAnUncleanEnd) {
  // A record from an earlier run still waiting to be sent says nothing about the last run.
  write(data_ / kCrashFolder / "crash-100-1.json",
        R"({"when":100,"app":"0.1.0","message":"old","where":"a:1","unexpectedExit":false})");
  // The waiting record is dated 100, far below the marker's time, so it explains nothing and an
  // exit record joins it: two in all.
  write(data_ / kMarkerName, "0.1.0");
  age_marker(30);
  const std::uint64_t marked = marker_second();
  EXPECT_TRUE(start_session(data_, "0.1.0"));
  EXPECT_EQ(pending_crashes(data_).size(), 2u);

  // A failure recorded during the run that did not close: no second, made-up reason.
  age_marker(30);
  // This record is dated now, about 30 seconds after the marker, so the unclean end is explained.
  // The count grows by this one record alone, from two to three.
  record_crash(data_, "0.1.0", "boom", "pcm.cpp:3");
  EXPECT_TRUE(start_session(data_, "0.1.0"));
  const auto pending = pending_crashes(data_);
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].record.when, 100u);
  EXPECT_EQ(pending[1].record.when, marked);
  EXPECT_EQ(pending[2].record.message, "boom");
}

TEST_F(ReportsTest, RecordedFailuresAreScrubbedCappedAndNeverOverwritten) {
  const std::string long_message = "Couldn't open /home/ana/Mixes/final.wav " + std::string(700, 'x');
  // If all three calls fall in second T of process P, the names are "crash-T-P.json",
  // "crash-T-P-2.json" and "crash-T-P-3.json".
  record_crash(data_, "0.1.0", long_message, "pcm:120");
  record_crash(data_, "0.1.0", "second", "pcm:121");
  record_crash(data_, "0.1.0", "third", "pcm:122");
  const auto pending = pending_crashes(data_);
  ASSERT_EQ(pending.size(), 3u);  // even when all three fall in the same second
  bool saw_long = false;
  // Records of the same second come in listing order, so the long one is found by its place and
  // not by its index.
  for (const auto& p : pending) {
    if (p.record.where != "pcm:120") continue;
    saw_long = true;
    EXPECT_TRUE(p.record.message.starts_with("Couldn't open <path> xxx")) << p.record.message;
    // The exact size shows that the path is replaced before the cut. The path has 25 characters
    // and "<path>" has 6, so cutting first would leave 581.
    EXPECT_EQ(p.record.message.size(), 600u);
  }
  EXPECT_TRUE(saw_long);
  for (const auto& name : crash_files())
    EXPECT_TRUE(name.starts_with("crash-") && name.ends_with(".json")) << name;
}

TEST_F(ReportsTest, OnlyWholeRecordsArePendingAndOnlyTheyAreDismissed) {
  const fs::path folder = data_ / kCrashFolder;
  write(folder / "b.json", R"({"when":200,"app":"","message":"m","where":""})");
  write(folder / "a.json", R"({"when":100,"app":"","message":"m","where":""})");
  // The next three files hold valid records but fail the extension test: a different extension, a
  // name whose only dot comes first, and upper case. The two after them have the right extension
  // but cannot be read as records.
  write(folder / "notes.txt", R"({"when":1,"app":"","message":"m","where":""})");
  write(folder / ".json", R"({"when":1,"app":"","message":"m","where":""})");
  write(folder / "upper.JSON", R"({"when":1,"app":"","message":"m","where":""})");
  write(folder / "negative.json", R"({"when":-1,"app":"","message":"m","where":""})");
  write(folder / "nowhere.json", R"({"when":1,"app":"","message":"m"})");
  const auto pending = pending_crashes(data_);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].record.when, 100u);
  EXPECT_EQ(pending[1].record.when, 200u);
  dismiss_crashes(data_);
  // `dismiss_crashes` deletes only what `pending_crashes` returns, so the five files it passed
  // over stay. In byte order the dot sorts before the letters.
  EXPECT_EQ(crash_files(),
            (std::vector<std::string>{".json", "negative.json", "notes.txt", "nowhere.json", "upper.JSON"}));
}

TEST_F(ReportsTest, TheSettingIsFalseUnlessPlainlySaidOtherwise) {
  // Only a whole, valid text with a true boolean turns sending on. Trailing characters, a repeated
  // key or a number in place of the boolean make the read fail, which counts as false.
  const std::pair<std::string_view, bool> cases[] = {
      {R"({"sendCrashReports":true,"extra":1})", true},
      {"[true]", true},
      {"{}", false},
      {R"("yes")", false},
      {R"({"sendCrashReports":true} x)", false},
      {R"({"sendCrashReports":true,"sendCrashReports":true})", false},
      {R"({"sendCrashReports":1})", false},
  };
  EXPECT_FALSE(settings(data_));
  for (const auto& [text, want] : cases) {
    write(data_ / kSettingsName, text);
    EXPECT_EQ(settings(data_), want) << text;
  }

  // Two folder levels are missing, and saving has to create both.
  const fs::path fresh = root_ / "new" / "data";
  ASSERT_TRUE(save_settings(fresh, true));
  EXPECT_EQ(read(fresh / kSettingsName), R"({"sendCrashReports":true})");
  EXPECT_TRUE(settings(fresh));
  ASSERT_TRUE(save_settings(fresh, false));
  EXPECT_FALSE(settings(fresh));
  // The settings file is the only entry after two saves, so replacing it leaves no staging file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(fresh), fs::directory_iterator()), 1);

  // A regular file stands where a parent folder is needed, so creating the data folder fails and
  // the error is returned before anything is written.
  write(root_ / "file", "x");
  auto refused = save_settings(root_ / "file" / "data", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), error::ErrorKind::Io);
}

TEST(FailurePlace, KeepsTheFileNameAndLine) {
  EXPECT_EQ(failure_place("quor-core/src/pcm", 120), "pcm:120");
  EXPECT_EQ(failure_place("C:\\src\\pcm.cpp", 7), "pcm.cpp:7");
  EXPECT_EQ(failure_place("pcm", 1), "pcm:1");
  // No file name gives no place at all, rather than ":0".
  EXPECT_EQ(failure_place("", 0), "");
}

// The hooks are process-wide and end the process on a fatal failure, so each case runs in a child.
class CrashHookTest : public ReportsTest {
 protected:
  // Runs `body` in a child that has installed the hooks; gives how the child ended.
  template <class F>
  int in_child(F body) {
    // The installed hooks, the once-only guard and the flag for a final record change only in the
    // child's memory, so each case starts from the parent's untouched state. `_exit` then skips
    // exit handlers and static destructors, which belong to the test program in the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
      install_crash_hooks(data_, "0.1.0");
      body();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
};

TEST_F(CrashHookTest, FailuresAreRecordedUnlessTheThreadExpectsThem) {
  const int status = in_child([] {
    // Of the three failures, the middle one is skipped because its thread carries the mark. The
    // third comes from the unmarked main thread, and its empty message is replaced by the generic
    // one.
    report_failure({"Couldn't read /home/ana/take.wav", "quor-core/src/pcm", 120});
    std::thread([] {
      ExpectingFailure mark;
      report_failure({"damaged packet", "decode.cpp", 9});
    }).join();
    report_failure({"", "x/y.cpp", 2});
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto pending = pending_crashes(data_);
  ASSERT_EQ(pending.size(), 2u);
  // Both records may share a second, so sorting by place gives a fixed order: "pcm:120" before
  // "y.cpp:2".
  std::ranges::sort(pending, {}, [](const PendingCrash& p) { return p.record.where; });
  EXPECT_EQ(pending[0].record.message, "Couldn't read <path>");
  EXPECT_EQ(pending[0].record.where, "pcm:120");
  EXPECT_EQ(pending[0].record.app, "0.1.0");
  EXPECT_EQ(pending[1].record.message, kUnknownFailureMessage);
  EXPECT_EQ(pending[1].record.where, "y.cpp:2");
}

TEST_F(CrashHookTest, AnUncaughtExceptionLeavesOneRecord) {
  const int status = in_child([] {
    // An exception leaving a thread's function calls `std::terminate`. The terminate hook sets the
    // final-record flag and reports the failure, then the process aborts; the SIGABRT handler sees
    // the flag, writes nothing and passes the signal on.
    std::thread([] { throw std::runtime_error("index 7 out of range in /home/ana/x.json"); }).join();
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
  const auto pending = pending_crashes(data_);
  ASSERT_EQ(pending.size(), 1u);  // the abort that follows is not a second failure
  EXPECT_EQ(pending[0].record.message, "index 7 out of range in <path>");
  EXPECT_FALSE(pending[0].record.unexpected_exit);
}

TEST_F(CrashHookTest, AFatalSignalLeavesAPreparedRecordAndStillEndsTheProcess) {
  const int status = in_child([] { ::raise(SIGSEGV); });
  // The handler restores the earlier disposition and raises the signal again, so the parent sees a
  // death by SIGSEGV and not a normal exit.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  const auto pending = pending_crashes(data_);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].record.message, "Zelv stopped with an error (signal SIGSEGV)");
  EXPECT_EQ(pending[0].record.app, "0.1.0");
  EXPECT_EQ(pending[0].record.where, "");
  // The handler fills in the time when the signal arrives. The parent reads its clock later, hence
  // the few seconds of tolerance.
  EXPECT_NEAR(static_cast<double>(pending[0].record.when), static_cast<double>(platform::now_unix()), 5.0);
  for (const auto& name : crash_files()) EXPECT_TRUE(name.ends_with(".json")) << name;
}

// A logout or shutdown sends SIGTERM, a closed terminal SIGHUP, Ctrl+C SIGINT: the run ended as
// asked, so the next start finds no marker and asks about no crash. SIGKILL can't be caught, and
// that run still counts as one that ended unexpectedly.
TEST_F(CrashHookTest, AskedToEndTheRunClosesItsSessionAndStillEnds) {
  for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
    // Every round starts without a marker or records, so a result cannot come from the signal
    // before.
    fs::remove_all(data_);
    // The child sends one byte through this pipe once its hooks are in place. Without that wait
    // the signal could arrive before the handlers or even the marker exist.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // As a program started from a desktop finds them, whatever the test runner ignores.
      for (const int own : {SIGTERM, SIGHUP, SIGINT}) ::signal(own, SIG_DFL);
      (void)start_session(data_, "0.1.0");
      // Ending signals are hooked only where the disposition is still the default, so the reset
      // above has to come first.
      install_crash_hooks(data_, "0.1.0");
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so a child that dies early gives end of file here
    // and the check fails instead of waiting forever.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << sig;
    ::close(ready[0]);
    ASSERT_EQ(::kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": " << status;
    const bool killed = sig == SIGKILL;
    EXPECT_EQ(fs::exists(data_ / kMarkerName), killed) << sig;
    EXPECT_TRUE(crash_files().empty()) << sig;
    // This start writes the exit record for the killed run, so the check for an empty crash folder
    // has to come before it and the count of pending records after it.
    EXPECT_EQ(start_session(data_, "0.1.0"), killed) << sig;
    EXPECT_EQ(pending_crashes(data_).size(), killed ? 1u : 0u) << sig;
  }
}

}  // namespace
}  // namespace quor_core::reports
