/*
 * Runs the audit log against real files in a temporary directory: entries go in through `record`
 * and come back through `read_log`, and where the stored form matters the file's bytes are
 * compared too. Damaged lines are fed straight to `read_log_bytes`, with no file between. The
 * failure cases put a folder, a pipe or a plain file in the way and check which path the error
 * names. The last test appends from several threads at once.
 */
#include "quor-core/studio/audit_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::audit {
namespace {

namespace fs = std::filesystem;

class AuditLogTest : public ::testing::Test {
 protected:
  // Leaves `details`, `by` and `source` at their defaults, which is why the expected lines below
  // hold an empty list, an empty string and "log".
  static AuditEntry entry(std::string summary) {
    AuditEntry e;
    e.at_unix = 1700000000;
    e.action = Action::Convert;
    e.folder = "/Music/Song";
    e.summary = std::move(summary);
    e.output = "/Music/Song 48k";
    e.files = 12;
    return e;
  }
  std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  temp_dir::TempDir tmp_{"audit"};
  // Must stay declared after `tmp_`, from which it is built: members are initialised in
  // declaration order.
  const fs::path dir_ = tmp_ / "data";  // not made yet: the log makes what it needs
};

TEST_F(AuditLogTest, AppendsOneLinePerEntryAndReadsThemBack) {
  // Neither `dir_` nor the folder inside it exists, so the first `record` has to create two
  // levels.
  const fs::path log = dir_ / "data" / "audit-log.jsonl";
  EXPECT_TRUE(read_log(log).value().empty());  // no file yet

  AuditEntry first = entry("12 files converted");
  first.source = EntrySource::Folder;  // every appended entry is a log entry
  ASSERT_TRUE(record(log, first));     // makes the folders too
  ASSERT_TRUE(record(log, entry("again")));
  // Comparing bytes pins the key order, the compact form and the single line feed per entry, which
  // reading back alone would not show.
  EXPECT_EQ(
      contents(log),
      R"({"atUnix":1700000000,"action":"convert","folder":"/Music/Song","summary":"12 files converted",)"
      R"("output":"/Music/Song 48k","files":12,"details":[],"by":"","source":"log"})"
      "\n"
      R"({"atUnix":1700000000,"action":"convert","folder":"/Music/Song","summary":"again",)"
      R"("output":"/Music/Song 48k","files":12,"details":[],"by":"","source":"log"})"
      "\n");
  auto back = read_log(log).value();
  ASSERT_EQ(back.size(), 2u);
  // The file holds "log" in place of the "folder" set above, so the expected entry is adjusted
  // before the whole structs are compared.
  first.source = EntrySource::Log;
  EXPECT_EQ(back[0], first);
  EXPECT_EQ(back[1].summary, "again");
}

// A name that isn't UTF-8 (a file from an older disk) written as it was would make its line
// unreadable and the action vanish from the trail; it reads back with U+FFFD in its place.
TEST_F(AuditLogTest, TextThatIsNotUtf8IsStoredReadable) {
  const fs::path log = dir_ / "audit-log.jsonl";
  // In UTF-8 0xE9 opens a three-byte sequence, 0xC3 a two-byte one, and 0xFF never occurs, so each
  // of these texts has exactly one bad byte.
  AuditEntry e = entry("Made cutdowns of Caf\xE9");
  e.folder = "/Music/Caf\xE9";
  e.output = "/Music/\xFF";
  e.details = {"ok", "Caf\xE9 Mix.wav: 30 s"};
  e.by = "Zelv \xC3";
  ASSERT_TRUE(record(log, e));
  const auto back = read_log(log).value();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].summary, "Made cutdowns of Caf\uFFFD");
  EXPECT_EQ(back[0].folder, "/Music/Caf\uFFFD");
  EXPECT_EQ(back[0].output, "/Music/\uFFFD");
  // The space after the bad byte survives: only the byte itself is replaced, not the characters
  // standing where its continuation would be.
  EXPECT_EQ(back[0].details, (std::vector<std::string>{"ok", "Caf\uFFFD Mix.wav: 30 s"}));
  EXPECT_EQ(back[0].by, "Zelv \uFFFD");
}

TEST_F(AuditLogTest, KeepsTheFirst200Details) {
  const fs::path log = dir_ / "audit-log.jsonl";
  for (std::size_t n : {200u, 250u}) {
    AuditEntry e = entry("details");
    for (std::size_t i = 0; i < n; ++i) e.details.push_back("line " + std::to_string(i));
    ASSERT_TRUE(record(log, e));
  }
  auto back = read_log(log).value();
  ASSERT_EQ(back.size(), 2u);
  for (const AuditEntry& e : back) {
    ASSERT_EQ(e.details.size(), 200u);
    EXPECT_EQ(e.details.back(), "line 199");
  }
}

TEST_F(AuditLogTest, SkipsOnlyTheDamagedLines) {
  const std::string good =
      R"({"atUnix":5,"action":"build","folder":"/a","summary":"ok","output":null,"files":1,"details":[],"by":"","source":"log"})";
  // 0xC3 opens a two-byte character and the line feed after it can't continue it, so that line
  // alone is invalid UTF-8. Checking the text as a whole would lose its neighbours too.
  const std::string bytes = good + "\n" +
                            // a torn append that cut a character in half: not UTF-8
                            R"({"atUnix":6,"action":"tidy","folder":"/caf)" + std::string("\xC3") + "\n" +
                            R"({"atUnix":7,"action":"tidy","folder":"/b"})" + "\n" +  // no summary
                            R"({"atUnix":8,"action":"tidy","folder":"/b","summary":"s","files":"2"})" + "\n" +
                            R"({"atUnix":9,"action":"tidy","folder":"/b","summary":"s","summary":"t"})" +
                            "\n" + "\n   \n\t\n" +
                            // only the four required keys; an unknown action reads as other
                            R"({"atUnix":10,"action":"mixdown","folder":"/c","summary":"min"})" + "\n" +
                            R"([11,"Build","/d","array form"])" + "\n" +
                            R"({"atUnix":12,"action":"build","folder":"/e","summ)";  // cut short, last
  auto back = read_log_bytes(bytes);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].summary, "ok");
  EXPECT_EQ(back[1].action, Action::Other);
  EXPECT_EQ(back[1].output, std::nullopt);
  EXPECT_EQ(back[1].files, 0u);
  EXPECT_TRUE(back[1].details.empty());
  EXPECT_EQ(back[1].source, EntrySource::Log);
  EXPECT_EQ(back[2].action, Action::Other);  // "Build": case matters
  EXPECT_EQ(back[2].summary, "array form");

  // A whole last line without its line feed still reads.
  EXPECT_EQ(read_log_bytes(good).size(), 1u);
  EXPECT_TRUE(read_log_bytes("\xFF").empty());
}

TEST_F(AuditLogTest, AnEntryAfterACutShortLastLineStillReads) {
  const fs::path log = dir_ / "audit-log.jsonl";
  const std::string whole =
      R"({"atUnix":5,"action":"build","folder":"/a","summary":"whole","output":null,"files":1,"details":[],"by":"","source":"log"})";
  // Each ending needs its own handling by the append. Joined to the torn line, "next" would be
  // lost with it; joined to a whole line without its line feed, both would be lost, since nothing
  // may follow an entry on its line.
  const struct {
    const char* name;
    std::string last_line;
    std::vector<std::string> summaries;
  } cases[] = {
      {"torn", R"({"atUnix":6,"action":"tidy","folder":"/b","summ)", {"next"}},
      {"whole but without its line feed", whole, {"whole", "next"}},
      {"ends with a line feed", whole + "\n", {"whole", "next"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before `record` opens it.
    std::ofstream(log, std::ios::binary) << c.last_line;
    ASSERT_TRUE(record(log, entry("next")));
    auto back = read_log(log).value();
    std::vector<std::string> summaries;
    for (const AuditEntry& e : back) summaries.push_back(e.summary);
    EXPECT_EQ(summaries, c.summaries);
    EXPECT_EQ(contents(log).find("\n\n"), std::string::npos);  // no blank line after a whole one
  }
}

TEST_F(AuditLogTest, ALogThatCannotBeReadIsNotAnEmptyTrail) {
  // Something that can't be read as a file stands where the log goes: a folder, or a pipe, which
  // reads as nothing at all.
  fs::create_directories(dir_);
  // `read_log` lets a folder through its file type check, so this one has to fail in the read
  // itself.
  const fs::path folder = dir_ / "folder.jsonl";
  fs::create_directories(folder);
  // The pipe is turned away by its type before it is opened; opening one for reading with no
  // writer would normally block.
  const fs::path pipe = dir_ / "pipe.jsonl";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const fs::path& log : {folder, pipe}) {
    auto r = read_log(log);
    ASSERT_FALSE(r) << log;
    EXPECT_EQ(r.error().kind(), error::ErrorKind::Io);
    EXPECT_EQ(r.error().path(), log);
  }
}

TEST_F(AuditLogTest, FailsWithTheFolderWhenItCannotBeMade) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "blocker") << "a file where the folder should be";
  // "blocker" is a regular file, so no folder can be made there, and `record` returns before it
  // tries to append.
  auto r = record(dir_ / "blocker" / "audit-log.jsonl", entry("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), error::ErrorKind::Io);
  EXPECT_NE(r.error().display().find("blocker"), std::string::npos) << r.error().display();
}

TEST_F(AuditLogTest, ConcurrentAppendsLandAsWholeLines) {
  // The folder isn't there yet, so the threads also compete to create it.
  const fs::path log = dir_ / "audit-log.jsonl";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Each thread repeats a letter of its own 300 times, so a summary with two different
        // letters would mean that appends were mixed.
        AuditEntry e = entry(std::string(300, static_cast<char>('a' + t)));
        (void)record(log, e);
      }
    });
  for (auto& th : threads) th.join();
  auto back = read_log(log).value();
  // Four threads of 50 appends. The results of `record` are ignored above, but a failed append or
  // a broken line would leave this count short.
  ASSERT_EQ(back.size(), 200u);
  for (const AuditEntry& e : back) EXPECT_EQ(e.summary.find_first_not_of(e.summary[0]), std::string::npos);
}

}  // namespace
}  // namespace quor_core::audit
