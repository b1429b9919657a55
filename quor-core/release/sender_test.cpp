/*
 * Runs the senders through the real curl transport against a loopback HTTPS server that records
 * each post. The suite shares one server, while each test gets its own fixture object and data
 * folder. A test scripts the coming statuses with answer_with, calls a sender, then compares the
 * returned count, the recorded posts and the files left on disk. The outbox's naming and the
 * reading of DawReport from JSON are checked directly, without a post.
 */
#include "quor-core/release/sender.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include "quor-core/base/platform.hpp"
#include "quor-core/testing/tools.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "quor-core/json/record.hpp"
#include "quor-core/release/outbox.hpp"
#include "quor-core/release/reports.hpp"
#include "quor-core/testing/loopback.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::reports {
namespace {

namespace fs = std::filesystem;

class SenderTest : public ::testing::Test {
 protected:
  // The raw pointer owns the server from here until TearDownTestSuite deletes it, because a static
  // member has to outlive the single fixture objects.
  static void SetUpTestSuite() { server_ = loopback::Server::start(loopback::kRecordingHandler).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    QUOR_NEED_TOOLS("python3", "openssl", "curl");
    QUOR_NEED(server_->running(), "a loopback HTTPS server");
    data_ = tmp_.path();
    // Clears what an earlier test scripted. With an empty script the tests rely on the server
    // taking a post.
    server_->answer_with("");
  }

  // The transport a real run uses, trusting the test's certificate and waiting two seconds at most.
  static reports::CurlNet net() {
    return reports::CurlNet(server_->base(), reports::CurlSettings{server_->certificate(), 2});
  }

  // Each POST the server saw as "path body".
  static std::vector<std::string> posts() {
    std::vector<std::string> out;
    for (const std::string& line : server_->posts()) {
      // A recorded line is a JSON array of path and body, the body itself being a string. That
      // lets a test compare the exact text sent, key order and spacing included.
      auto v = json::parse_value(line);
      if (!v || !v->array() || v->array()->size() != 2) continue;
      out.push_back(*(*v->array())[0].string() + " " + *(*v->array())[1].string());
    }
    return out;
  }

  void crash_file(std::string_view name, std::string_view text) const {
    fs::create_directories(data_ / kCrashFolder);
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // sender reads it.
    std::ofstream(data_ / kCrashFolder / name) << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> names(std::string_view folder) const {
    std::vector<std::string> out;
    std::error_code ec;
    // A folder that doesn't exist sets ec and gives an empty list, so a test needn't care whether
    // the folder was ever made. The sort is needed because directory iteration has no promised
    // order.
    for (fs::directory_iterator it(data_ / folder, ec); !ec && it != fs::directory_iterator(); ++it)
      out.push_back(it->path().filename());
    std::ranges::sort(out);
    return out;
  }

  const ReportContext context_{"0.1.0", "Debian GNU/Linux 12"};
  temp_dir::TempDir tmp_{"sender"};
  fs::path data_;
  static inline loopback::Server* server_ = nullptr;
};

TEST_F(SenderTest, CrashReportsGoOldestFirstAndStopAtTheFirstServerFailure) {
  // No crash folder exists yet, which counts as nothing to send.
  EXPECT_EQ(send_crashes(data_, context_, "home", "", net()), 0u);
  EXPECT_TRUE(posts().empty());

  // The first record's text went to disk unscrubbed (as a fatal signal's record does).
  crash_file("c.json", R"({"when":300,"app":"0.1.0","message":"third","where":"c:3"})");
  // The files are written in the order c, a, b, so the order of writing can't pass for the order
  // of age. The empty app makes this record take the context's version.
  crash_file("a.json",
             R"({"when":100,"app":"","message":"Couldn't open /home/ana/Mix/a.wav","where":"pcm:120"})");
  crash_file("b.json", R"({"when":200,"app":"0.0.9","message":"second","where":"b:2"})");
  // Record a gets the 200 and is deleted, b gets the 500 and stops the run, and c is never posted.
  // Hence a count of 1 but two posts.
  server_->answer_with("200 500");
  const std::string note = "I pressed play on /home/ana/Songs/x.wav " + std::string(450, 'n');
  const std::string screen = std::string(40, 's');
  EXPECT_EQ(send_crashes(data_, context_, screen, note, net()), 1u);
  EXPECT_EQ(names(kCrashFolder), (std::vector<std::string>{"b.json", "c.json"}));
  const auto sent = posts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], fmt::format(R"(/v1/report/crash {{"app":"0.1.0","message":"Couldn't open <path>",)"
                                 R"("note":"I pressed play on <path> {}","os":"Debian GNU/Linux 12",)"
                                 R"("screen":"{}","where":"pcm:120"}})",
                                 std::string(400 - 25, 'n'), std::string(30, 's')));
  EXPECT_TRUE(sent[1].find(R"("app":"0.0.9")") != std::string::npos) << sent[1];

  // Refused as bad: dropped for good, counted, and the run goes on.
  server_->answer_with("413 400");
  EXPECT_EQ(send_crashes(data_, context_, "", "", net()), 2u);
  EXPECT_TRUE(names(kCrashFolder).empty());
}

TEST_F(SenderTest, AServerThatNeverAnswersKeepsTheRecords) {
  crash_file("a.json", R"({"when":1,"app":"","message":"m","where":""})");
  server_->answer_with("0");
  // Without an answer there is no status to refuse the record, so the outcome is Kept.
  EXPECT_EQ(send_crashes(data_, context_, "", "", net()), 0u);
  EXPECT_EQ(names(kCrashFolder), std::vector<std::string>{"a.json"});
}

TEST_F(SenderTest, TwoSendersAtOnceNeverPostARecordTwice) {
  for (int i = 0; i < 4; ++i)
    crash_file(fmt::format("{}.json", i),
               fmt::format(R"({{"when":{},"app":"","message":"m{}","where":""}})", i, i));
  // The lock covers the listing as well as the posting. If both callers could list first, up to
  // eight posts might arrive instead of four. The returned counts are ignored because either
  // caller may get the lock first and send all four.
  std::thread other([&] { (void)send_crashes(data_, context_, "", "", net()); });
  (void)send_crashes(data_, context_, "", "", net());
  other.join();
  EXPECT_EQ(posts().size(), 4u);
  EXPECT_TRUE(names(kCrashFolder).empty());
}

TEST_F(SenderTest, DawReportsAreSentRefusedOrKeptInTheOutbox) {
  const DawReport report{"Reaper", "7.1", "AAF", false, "Tracks missing from /home/ana/Sessions/a.rpp"};
  const std::string body =
      R"({"app":"0.1.0","daw":"Reaper","dawVersion":"7.1","note":"Tracks missing from <path>","ok":false,)"
      R"("os":"Debian GNU/Linux 12","route":"AAF"})";
  EXPECT_EQ(json::write_value(daw_body(report, context_)), body);

  // True means the server took the report; the report's own ok is false here and has no part in
  // it.
  EXPECT_TRUE(send_daw(data_, report, context_, net()));
  EXPECT_EQ(posts(), std::vector<std::string>{"/v1/report/daw " + body});

  server_->answer_with("400");
  // A refusal and a kept report both return false. Only the outbox tells them apart, and here it
  // stays empty.
  EXPECT_FALSE(send_daw(data_, report, context_, net()));
  EXPECT_TRUE(names(kOutboxFolder).empty());

  server_->answer_with("500 503");
  // Taken before the first send, so the seconds in both file names must be at least this.
  const std::uint64_t before = static_cast<std::uint64_t>(platform::now_unix());
  EXPECT_FALSE(send_daw(data_, report, context_, net()));
  EXPECT_FALSE(send_daw(data_, report, context_, net()));
  const auto kept = names(kOutboxFolder);
  ASSERT_EQ(kept.size(), 2u);
  for (const auto& name : kept) {
    EXPECT_EQ(read(data_ / kOutboxFolder / name), body);
    unsigned long long secs = 0;
    unsigned count = 0;
    ASSERT_EQ(std::sscanf(name.c_str(), "daw-%llu-%u.json", &secs, &count), 2) << name;
    EXPECT_GE(secs, before);
  }
  // The number at the end of a name is the count of files already waiting, so two failures give 0
  // and 1 even within the same second.
  EXPECT_TRUE(kept[0].ends_with("-0.json") || kept[1].ends_with("-0.json"));
  EXPECT_TRUE(kept[0].ends_with("-1.json") || kept[1].ends_with("-1.json"));
}

TEST_F(SenderTest, AWaitingReportIsNeverOverwritten) {
  const auto first = put_in_outbox(data_, json::Value("first"));
  const auto second = put_in_outbox(data_, json::Value("second"));
  ASSERT_TRUE(first && second);
  fs::remove(*first);
  // The folder holds one entry again, so the count in the next name repeats the second's when the
  // clock has not moved on.
  const auto third = put_in_outbox(data_, json::Value("third"));
  ASSERT_TRUE(third);
  // A new path and both texts intact show that a name already in use is passed over, not written
  // to again.
  EXPECT_NE(*third, *second);
  EXPECT_EQ(read(*second), R"("second")");
  EXPECT_EQ(read(*third), R"("third")");
}

TEST_F(SenderTest, FlushingPostsTheOutboxInNameOrderAndDropsOnlyWhatIsBroken) {
  const fs::path box = data_ / kOutboxFolder;
  fs::create_directories(box);
  // Names are compared as text, so daw-5-10 comes before daw-5-2 because 1 sorts before 2. That is
  // why 10 is posted ahead of 2 below.
  std::ofstream(box / "daw-5-2.json") << R"({"n":2})";
  std::ofstream(box / "daw-5-10.json") << R"({"n":10})";
  std::ofstream(box / "daw-6-0.json") << R"({"n":60})";
  // Cut-off JSON: it sorts ahead of the daw files, is deleted without a post and uses up none of
  // the scripted statuses.
  std::ofstream(box / "broken.json") << R"({"n":)";
  std::ofstream(box / "note.txt") << R"({"n":0})";
  fs::create_directories(box / "a-folder.json");  // cannot be read as a file: left for later

  // The 200 takes 10, the 400 drops 2, and both count; the 500 leaves 60 in the folder. The text
  // file isn't picked up as a report at all.
  server_->answer_with("200 400 500");
  EXPECT_EQ(flush_outbox(data_, net()), 2u);
  EXPECT_EQ(posts(), (std::vector<std::string>{R"(/v1/report/daw {"n":10})", R"(/v1/report/daw {"n":2})",
                                               R"(/v1/report/daw {"n":60})"}));
  EXPECT_EQ(names(kOutboxFolder), (std::vector<std::string>{"a-folder.json", "daw-6-0.json", "note.txt"}));

  // The script is used up, so the report that was kept goes now. The unreadable folder is passed
  // over again without stopping the run.
  EXPECT_EQ(flush_outbox(data_, net()), 1u);
  EXPECT_EQ(names(kOutboxFolder), (std::vector<std::string>{"a-folder.json", "note.txt"}));
}

TEST(DawReport, ReadsTheUsersAnswer) {
  // Keys may come in a different order, the unknown x is ignored, and the missing note reads as
  // empty.
  auto full = json::read_text<DawReport>(R"({"ok":true,"route":"r","dawVersion":"1","daw":"d","x":1})");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (DawReport{"d", "1", "r", true, ""}));
  auto array = json::read_text<DawReport>(R"(["d","1","r",false,"n"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->note, "n");
  // In turn: route is missing, the array has a sixth value, daw is given twice, and ok is a string
  // instead of a boolean.
  for (const char* bad : {R"({"daw":"d","dawVersion":"1","ok":true})", R"(["d","1","r",false,"n",1])",
                          R"({"daw":"d","daw":"d","dawVersion":"1","route":"r","ok":true})",
                          R"({"daw":"d","dawVersion":"1","route":"r","ok":"yes"})"})
    EXPECT_FALSE(json::read_text<DawReport>(bad)) << bad;
}

}  // namespace
}  // namespace quor_core::reports
