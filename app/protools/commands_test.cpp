// The Pro Tools commands against the scripted stand-in: which template a bounce may bring, the
// answer's form, the audit entry after it, and what a missing Pro Tools or bounce answers.
#include "app/protools/commands.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "app/state.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/protools/plan.hpp"
#include "quor-core/protools/test_stand_in.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_app::protools {
namespace {

namespace fs = std::filesystem;
namespace json = quor_core::json;
using quor_core::ptsl::stand_in::ScriptedProTools;

// Runs the command bodies directly on an application of its own, inside a temporary folder. Member
// order matters: dir_ is taken from made_, and app_ is built from the state, player and pool above
// it, so these must come first and are destroyed after it.
class PtCommandsTest : public ::testing::Test {
 protected:
  quor_core::temp_dir::TempDir made_{"pt-commands"};
  // Made canonical because the temporary folder may be reached through a link, and the tests
  // compare whole paths as text.
  const fs::path dir_ = fs::canonical(made_.path());
  AppState state_;
  player::PlayerState player_;
  std::unique_ptr<quor_core::workers::Pool> pool_ = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app_{state_, player_, *pool_, dir_ / "data"};
  std::shared_ptr<testing::RecordingReply> reply_ = std::make_shared<testing::RecordingReply>();

  // A two-track bounce in `name`, its manifest naming `template_path`.
  fs::path bounce(const std::string& name, const std::string& template_path) {
    const fs::path folder = dir_ / name;
    fs::create_directories(folder / "Audio");
    fs::create_directories(folder / ".zelv");
    for (const char* part : {"Kick", "Bass"})
      std::ofstream(folder / "Audio" / (std::string(part) + ".wav")) << part;
    // The outputs must name the two files written above. Only Kick states its channels.
    json::Value manifest = *json::parse_value(
        R"({"sampleRate":48000,"sessionFile":"Song.ptx","tracks":[{"name":"Kick","groupId":"drums",)"
        R"("output":"Audio/Kick.wav","channels":1},{"name":"Bass","groupId":"bass","output":"Audio/Bass.wav"}]})");
    // Set even when empty, so that case has the key with empty text and not a missing key.
    manifest.set("template", template_path);
    std::ofstream(folder / quor_core::ptsl::kManifestName) << json::write_value(manifest);
    return folder;
  }

  // The body is called straight, so the command name given to Call does not choose it. The channel
  // argument is what call.channel("onEvent") picks up; the messages sent there end up in reply_.
  Answer run(Answer (*body)(Call&), json::Value args) {
    args.set("onEvent", *json::parse_value(R"({"zelvChannel":4})"));
    Call call(app_, "pt_build_session", std::move(args), reply_);
    return body(call);
  }

  // An empty `chosen` leaves "template" out of the arguments, which makes the command fall back to
  // the template the bounce names. The folder goes in as its raw bytes, which the test with a path
  // that isn't text depends on.
  Answer build(const fs::path& folder, const std::string& chosen = "") {
    json::Value args(json::Value::Object{});
    args.set("outDir", folder.native());
    if (!chosen.empty()) args.set("template", chosen);
    return run(&pt_build_session, std::move(args));
  }

  // A log that was never written reads as empty text, so the tests can check for "no entry"
  // without looking for the file first.
  std::string audit_log() const {
    std::ifstream in(dir_ / "data" / "audit-log.jsonl");
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// What the scripted Pro Tools needs to run. The last test leaves this out because it never starts
// one.
#define PT_COMMANDS_NEED_STAND_IN()    \
  QUOR_NEED_TOOLS("python3", "b3sum"); \
  QUOR_NEED(quor_core::tools::have_python_modules({"grpc"}), "python3 with grpc")

// Just the first case passes all the checks in bounce_template. The others fail one each:
// notes.txt exists but has the wrong extension, Gone.ptx has the right one but isn't there,
// "Templates/Band.ptx" is not absolute, and the last names nothing. A refused template is no
// error: the session is still built, without it.
TEST_F(PtCommandsTest, TheBouncesTemplateIsUsedOnlyWhenItIsAProToolsFile) {
  PT_COMMANDS_NEED_STAND_IN();
  const fs::path session_template = dir_ / "Templates" / "Band.ptx";
  fs::create_directories(session_template.parent_path());
  std::ofstream(session_template) << "session";
  std::ofstream(dir_ / "notes.txt") << "private";
  struct Case {
    std::string named;
    std::string created_by;  // the command that made the session
    std::string first_note;
  } cases[] = {
      {session_template.native(), "1",
       "Used the template named by the bounce: " + session_template.native() + "."},
      {(dir_ / "notes.txt").native(), "0", ""},
      {(dir_ / "Templates" / "Gone.ptx").native(), "0", ""},
      {"Templates/Band.ptx", "0", ""},
      {"", "0", ""},
  };
  for (const auto& c : cases) {
    quor_core::temp_dir::TempDir work("pt-commands-run");
    // The case's index names its folder, "Bounce 0" to "Bounce 4", since the cases share dir_.
    const fs::path folder = bounce("Bounce " + std::to_string(&c - cases), c.named);
    ScriptedProTools server(work, R"({"version":[2025,6],"template":{"rate":"SR_48000","tracks":[]}})");
    ASSERT_TRUE(server.ready());
    auto answer = build(folder);
    ASSERT_TRUE(answer) << answer.error();
    // The fixed part is 12 characters and the creating command with its space is 2, hence 14. A
    // command of two digits would need a longer cut.
    EXPECT_EQ(server.order().substr(0, 14), "70 55 42 13 " + c.created_by + " ") << c.named;
    const auto parsed = *json::parse_value(*answer);
    const auto& notes = *parsed.find("notes")->array();
    // Counted over the whole list, because the build's own notes follow in the same array. The
    // template's note is added before those, so it must also be the front one.
    const auto used = std::ranges::count_if(
        notes, [](const json::Value& note) { return note.string()->starts_with("Used the template"); });
    EXPECT_EQ(used, c.first_note.empty() ? 0 : 1) << c.named;
    if (!c.first_note.empty()) {
      EXPECT_EQ(*notes.front().string(), c.first_note);
    }
  }
}

TEST_F(PtCommandsTest, AnswersTheBuildThenNotesItEvenForAPathThatIsNotText) {
  PT_COMMANDS_NEED_STAND_IN();
  quor_core::temp_dir::TempDir work("pt-commands-bytes");
  // The byte FF never occurs in UTF-8, so this folder name can be made on disk but not written as
  // text in the answer.
  const fs::path folder = bounce(std::string("Song \xFF"), "");
  // Without a path from Pro Tools the session path is made here, from the folder's own bytes.
  ScriptedProTools server(work, R"({"version":[2025,6],"bare_replies":true})");
  ASSERT_TRUE(server.ready());
  auto answer = build(folder);
  ASSERT_TRUE(answer) << answer.error();
  // The one bad byte comes back as U+FFFD, which is the three bytes EF BF BD.
  const std::string shown = (dir_ / "Song \xEF\xBF\xBD" / "Song" / "Song.ptx").native();
  EXPECT_TRUE(answer->starts_with(R"({"sessionPath":")" + shown +
                                  R"(","tracks":2,"version":"2025.06","tier":"folders","notes":[)"))
      << *answer;
  EXPECT_TRUE(answer->ends_with(
      R"("Pro Tools 2025.06 can't set track colours from outside; 2025.10 or later can. The report lists each part's colour."]})"));
  // The entry is made after the answer has been written successfully, so finding it shows that the
  // unreadable path stopped neither.
  EXPECT_NE(audit_log().find("proToolsSession"), std::string::npos);
  EXPECT_NE(audit_log().find("Pro Tools session built from the bounce"), std::string::npos);
  // Every step went out on the channel, the last one the save; the total keeps room the folder
  // build does not use, and the answer says the build ended.
  ASSERT_FALSE(reply_->messages.empty());
  EXPECT_EQ(reply_->messages.back().second,
            R"({"type":"step","done":5,"total":6,"what":"Saving the session"})");
}

TEST_F(PtCommandsTest, StopEndsTheCallABuildWaitsOn) {
  PT_COMMANDS_NEED_STAND_IN();
  quor_core::temp_dir::TempDir work("pt-commands-stop");
  const fs::path folder = bounce("Waiting", "");
  ScriptedProTools server(work, R"({"version":[2025,6],"hang_on":0})");
  ASSERT_TRUE(server.ready());
  Answer answer;
  // build() blocks until the stop, so it needs a thread of its own. `answer` is written there and
  // read here only after the join.
  std::thread building([&] { answer = build(folder); });
  // Pro Tools has the create command and doesn't answer; the Stop of the window cancels.
  const bool waiting = server.call_is_waiting();
  // Stopped and joined before the first ASSERT: a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole process.
  stop_builds();
  building.join();
  ASSERT_TRUE(waiting);
  ASSERT_FALSE(answer);
  // Said as a stop, not as a connection Pro Tools lost.
  EXPECT_EQ(answer.error(), kStopped);
  // A failed build returns before the audit step, so a stopped one leaves no entry.
  EXPECT_TRUE(audit_log().empty());
}

TEST_F(PtCommandsTest, NoProToolsAndNoBounceAnswerTheirSentences) {
  // Bound but never listening: the port stays taken by this test, and connecting to it is refused.
  // That gives a dependable "Pro Tools isn't running", even on a machine where it is.
  quor_core::ptsl::Socket bound(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(bound.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  // The address asked for port 0, so the system picked a free one; this reads back which.
  ASSERT_EQ(::getsockname(bound.fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  quor_core::ptsl::internal::set_port_for_tests(ntohs(address.sin_port));
  const std::string not_running(quor_core::ptsl::kNotRunning);
  EXPECT_EQ(run(&pt_test_connection, json::Value(json::Value::Object{})),
            R"({"connected":false,"version":null,"tier":null,"openSession":null,"message":")" + not_running +
                R"("})");
  // The bounce is read before the connection is tried, so getting this sentence means the manifest
  // was accepted.
  EXPECT_EQ(build(bounce("Ready", "")), std::unexpected(not_running));
  fs::create_directories(dir_ / "Plain");
  // An existing folder passes the path check but is refused as no bounce. That happens before
  // connecting, or the answer would be the one above.
  EXPECT_EQ(build(dir_ / "Plain"), std::unexpected(std::string(quor_core::ptsl::kNotABounce)));
  EXPECT_EQ(build(dir_ / "Gone"),
            std::unexpected(std::string(
                "That folder or file can't be found. It may have been moved or the drive disconnected.")));
  // A template the user chose must exist, and a missing one is an error. The same missing file
  // named by the bounce is just passed over, as in the first test.
  EXPECT_EQ(build(bounce("Ready 2", ""), (dir_ / "Gone.ptx").native()),
            std::unexpected(std::string(
                "That folder or file can't be found. It may have been moved or the drive disconnected.")));
  // The port is set for the whole process, so it is put back for later tests. The checks in
  // between are EXPECTs, which carry on after a failure and still get here.
  quor_core::ptsl::internal::set_port_for_tests(0);
  EXPECT_TRUE(audit_log().empty());
}

}  // namespace
}  // namespace quor_app::protools
