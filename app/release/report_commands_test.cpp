/*
 * Runs the problem-report commands by name with JSON arguments and checks the answer text against
 * the files in a temporary data folder and the posts that reached a loopback HTTPS server. The
 * fixture shares one server between its tests but gives each test its own folder and application
 * state. Release settings are put in place before a test and reset after it, because the commands
 * look them up instead of taking them as arguments. The mail link is tested apart, since it needs
 * neither server nor data folder.
 */
#include "app/release/report_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/dispatch.hpp"
#include "app/state.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/release/outbox.hpp"
#include "quor-core/release/reports.hpp"
#include "quor-core/testing/loopback.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_app::release {
namespace {

namespace fs = std::filesystem;
namespace reports = quor_core::reports;

class ReportCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Started once for the suite and released from its owner, so TearDownTestSuite has to delete
    // it.
    server_ = quor_core::loopback::Server::start(quor_core::loopback::kRecordingHandler).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    QUOR_NEED_TOOLS("python3", "openssl", "curl");
    QUOR_NEED(server_->running(), "a loopback HTTPS server");
    root_ = tmp_.path();
    app_ = std::make_unique<AppHandle>(AppHandle{state_, player_, *pool_, root_ / "data"});
    ReleaseSettings settings;
    settings.report_server = server_->base();
    settings.ca_file = server_->certificate();
    use_settings(settings);
    // The server outlives each test, so this undoes an answer such as the "503" that the DAW
    // report test leaves set.
    server_->answer_with("");
  }
  void TearDown() override { use_settings({}); }

  // `args` is the JSON text of the whole argument object. The command's answer or error comes back
  // through the reply object; the return value of `dispatch` is only checked to be true.
  Answer call(std::string_view name, std::string_view args) {
    auto reply = std::make_shared<testing::RecordingReply>();
    EXPECT_TRUE(dispatch(*app_, name, args, reply));
    return reply->wait();
  }
  // Writes the text as it stands, so a test can plant records that are incomplete or hold a whole
  // path.
  void crash_file(std::string_view name, std::string_view text) const {
    fs::create_directories(root_ / "data" / reports::kCrashFolder);
    std::ofstream(root_ / "data" / reports::kCrashFolder / name) << text;
  }
  std::size_t pending() const { return reports::pending_crashes(root_ / "data").size(); }

  AppState state_;
  player::PlayerState player_;
  std::unique_ptr<quor_core::workers::Pool> pool_ = std::move(*quor_core::workers::Pool::start(2));
  // Declared after the state, player and pool it is built from, so it is destroyed before them.
  std::unique_ptr<AppHandle> app_;
  quor_core::temp_dir::TempDir tmp_{"report-commands"};
  fs::path root_;
  static inline quor_core::loopback::Server* server_ = nullptr;
};

TEST_F(ReportCommandsTest, StatusShowsTheNewestRecordAndTheSetting) {
  EXPECT_EQ(call("crash_status", "{}"), R"({"pending":null,"count":0,"sendAutomatically":false})");
  EXPECT_EQ(call("crash_dismiss", "{}"), "null");

  // Written first but with the later `when` (200 against 100), so the record shown can't be simply
  // the last one written. The second record has no "unexpectedExit" and must still count.
  crash_file("b.json",
             fmt::format(R"({{"when":200,"app":"0.1.0","message":"{}","where":"","unexpectedExit":true}})",
                         reports::kUnexpectedExitMessage));
  crash_file("a.json", R"({"when":100,"app":"0.1.0","message":"m","where":"pcm:120"})");
  EXPECT_EQ(call("crash_status", "{}"),
            fmt::format(
                R"({{"pending":{{"when":200,"app":"0.1.0","message":"{}","where":"","unexpectedExit":true}},)"
                R"("count":2,"sendAutomatically":false}})",
                reports::kUnexpectedExitMessage));
  EXPECT_EQ(call("crash_dismiss", "{}"), "null");
  EXPECT_EQ(pending(), 0u);
}

// A record this version didn't write (an older one's, a damaged one) may hold a whole path and run
// long: the prompt shows it as it would be sent, cleaned and cut, never more.
TEST_F(ReportCommandsTest, StatusShowsARecordAsItWouldBeSent) {
  // The path has spaces in it, and all of it up to ".wav" has to become "<path>". That leaves 21
  // characters before the x's, so a message cut at 600 keeps 579 of the 2000.
  std::string message = "Couldn't read /home/ana/Clients/Harbour Films/reel 2.wav";
  message += " " + std::string(2000, 'x');
  crash_file(
      "a.json",
      fmt::format(R"({{"when":100,"app":"","message":"{}","where":"/home/ana/src/pcm.cpp:7"}})", message));
  const std::string shown = call("crash_status", "{}").value();
  EXPECT_TRUE(shown.starts_with(R"({"pending":{"when":100,"app":"","message":"Couldn't read <path> xxx)"))
      << shown;
  EXPECT_EQ(shown.find("ana"), std::string::npos) << shown;
  EXPECT_NE(shown.find(R"("where":"<path>")"), std::string::npos) << shown;

  EXPECT_EQ(call("crash_send", R"({"note":"","screen":"","always":false})"), "1");
  ASSERT_EQ(server_->posts().size(), 1u);
  const std::string posted = server_->posts()[0];
  // Takes the text between the quotes after `"key":`. The 4 added to the key's length covers its
  // two quotes, the colon and the opening quote, so "message" skips 11 characters. The key must be
  // present and its value must hold no quote.
  const auto field = [](std::string_view text, std::string_view key) {
    const auto start = text.find(fmt::format(R"("{}":")", key)) + key.size() + 4;
    return std::string(text.substr(start, text.find('"', start) - start));
  };
  // What was shown is what went.
  EXPECT_EQ(field(shown, "message").size(), 600u);
  EXPECT_NE(posted.find(field(shown, "message")), std::string::npos) << posted;
}

TEST_F(ReportCommandsTest, SendingSavesTheChoiceFirstAndCountsWhatTheServerTook) {
  crash_file("a.json", R"({"when":100,"app":"","message":"m","where":""})");
  EXPECT_EQ(call("crash_send", R"({"note":"n","screen":"home","always":false})"), "1");
  EXPECT_EQ(pending(), 0u);
  // Nothing is pending any more, so the count is 0 and the server gets no second post.
  EXPECT_EQ(call("crash_send", R"({"note":"n","screen":"home","always":false})"), "0");
  EXPECT_TRUE(server_->posts().size() == 1);

  // The server can't be reached: the choice still holds and the record waits.
  ReleaseSettings offline;
  // Nobody is expected to listen on this port, so the send fails at the connection.
  offline.report_server = "https://127.0.0.1:1";
  use_settings(offline);
  crash_file("b.json", R"({"when":200,"app":"","message":"m","where":""})");
  EXPECT_EQ(call("crash_send", R"({"note":"","screen":"","always":true})"), "0");
  EXPECT_EQ(pending(), 1u);
  // The setting is the last member of the answer, so the text from the last comma on is enough to
  // compare, whatever record stands before it.
  EXPECT_EQ(call("crash_status", "{}").value().substr(call("crash_status", "{}").value().rfind(',')),
            R"(,"sendAutomatically":true})");

  // `always` has no default: leaving it out is an error, not a "false" that would overwrite the
  // saved choice.
  EXPECT_EQ(call("crash_send", R"({"note":"","screen":""})").error(),
            "invalid args `always` for command `crash_send`: command crash_send missing required key always");
}

TEST_F(ReportCommandsTest, TheSettingCommandSavesOrSaysWhy) {
  EXPECT_EQ(call("crash_reports_set", R"({"send":true})"), "null");
  EXPECT_TRUE(reports::settings(root_ / "data"));
  EXPECT_EQ(call("crash_reports_set", R"({"send":false})"), "null");
  EXPECT_FALSE(reports::settings(root_ / "data"));
  std::ofstream(root_ / "file") << "x";
  // A regular file stands where a parent folder would have to be, so saving fails whatever rights
  // the test runs with.
  app_->data_dir = root_ / "file" / "data";
  const Answer refused = call("crash_reports_set", R"({"send":true})");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Couldn't save the setting: ")) << refused.error();
}

TEST_F(ReportCommandsTest, DawReportsNeedTheirFieldsAndWaitWhenTheServerFails) {
  // Without `route` the report is refused before anything is sent. A missing `note` is allowed, as
  // the next call shows.
  const Answer missing = call("daw_report", R"({"report":{"daw":"Reaper","dawVersion":"7","ok":true}})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `route`"), std::string::npos) << missing.error();
  EXPECT_TRUE(server_->posts().empty());

  EXPECT_EQ(call("daw_report", R"({"report":{"daw":"Reaper","dawVersion":"7","route":"RPP","ok":true}})"),
            "true");
  ASSERT_EQ(server_->posts().size(), 1u);
  // The report travels as JSON text inside a JSON string, hence the escaped quotes. The note that
  // was left out goes as an empty one.
  EXPECT_NE(server_->posts()[0].find(R"(\"note\":\"\")"), std::string::npos) << server_->posts()[0];

  server_->answer_with("503");
  // The same report as an array, its values in field order: daw, dawVersion, route, ok, note. The
  // 503 makes the answer false and leaves the report in the outbox.
  EXPECT_EQ(call("daw_report", R"({"report":["Reaper","7","RPP",false,"x"]})"), "false");
  EXPECT_EQ(reports::outbox_files(root_ / "data").size(), 1u);
}

TEST_F(ReportCommandsTest, AtStartTheOutboxGoesButCrashRecordsWaitForTheUsersSay) {
  // Any JSON value will do here; the test only follows whether the outbox file goes.
  ASSERT_TRUE(reports::put_in_outbox(root_ / "data", quor_core::json::Value("waiting")));
  crash_file("a.json", R"({"when":100,"app":"","message":"m","where":""})");
  send_at_start(root_ / "data");
  EXPECT_TRUE(reports::outbox_files(root_ / "data").empty());
  EXPECT_EQ(pending(), 1u);
  ASSERT_TRUE(reports::save_settings(root_ / "data", true));
  send_at_start(root_ / "data");
  EXPECT_EQ(pending(), 0u);
  // One post from the outbox at the first start and one for the crash record at the second, after
  // the setting was saved.
  EXPECT_EQ(server_->posts().size(), 2u);
}

TEST(ProblemMail, TheLinkCarriesTheScrubbedDetails) {
  ReleaseSettings settings;
  const std::string link =
      problem_mail_link(settings, "Screen: library\nError: Couldn't read /home/ana/Music/a.wav\n");
  const std::string start = "mailto:support@kelvrin.com?subject=Zelv%20Audio%200.1.0%20problem&body=";
  ASSERT_TRUE(link.starts_with(start)) << link;
  const std::string body = link.substr(start.size());
  EXPECT_TRUE(
      body.starts_with("What%20happened%20%28and%20what%20you%20expected%29%3A%0A%0A%0A%0A---%0A"
                       "Zelv%20Audio%200.1.0"))
      << body;
  // "%C2%B7" is the middle dot in UTF-8. The text around this stretch can differ between builds
  // and machines, so only fixed pieces of the body are looked for.
  EXPECT_NE(body.find("%20%C2%B7%20linux%20"), std::string::npos) << body;
  EXPECT_NE(
      body.find("%0AModels%3A%20sound%20tagger%20missing%2C%20beat%20model%20missing%2C%20music%20model%20"
                "missing%0AScreen%3A%20library%0AError%3A%20Couldn%27t%20read%20%3Cpath%3E"),
      std::string::npos)
      << body;
  // The details ended in a newline; the body must not.
  EXPECT_TRUE(body.ends_with("%3Cpath%3E")) << body;

  // Details of nothing but white space add nothing: the body stops at the newline after the models
  // line.
  const std::string blank = problem_mail_link(settings, " \n\t");
  EXPECT_TRUE(blank.ends_with("music%20model%20missing%0A")) << blank;
  // Encoding goes byte by byte, so the two-byte middle dot gives two escapes. A space becomes
  // "%20", not "+".
  EXPECT_EQ(percent_encode("a-Z.0_~ \n\xC2\xB7/"), "a-Z.0_~%20%0A%C2%B7%2F");
}

}  // namespace
}  // namespace quor_app::release
