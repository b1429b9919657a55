/*
 * Drives the command dispatcher with calls written as the page would send them, and checks the
 * command table, the answers and the messages sent on the way. Tests that want just the answer go
 * through the fixture's `call`, which runs each one on a new pool over the same state; tests that
 * look at moments in between use a harness directly. Where a body has to throw, answer twice or
 * send progress, the test hands `dispatch` a small table of its own. For work on a pool, answers
 * and messages are counted after `settle`, since a late one could still arrive before it. The last
 * test goes through the window's handler instead and records what comes out on the other side.
 */
#include "app/dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "app/dispatch_bridge.hpp"
#include "app/state.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/testing/fake_output.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app {
namespace {

using testing::RecordingReply;

// A pool of its own for each call; `settle` waits for every job, so that an answer sent twice
// would be seen.
struct Harness {
  // Both references belong to the caller, which must keep the two objects alive longer than the
  // harness.
  AppState& state;
  player::PlayerState& player;
  // Members are initialised in the order they are declared, so `pool` has to stand above `app`,
  // which is built from `*pool`.
  std::unique_ptr<quor_core::workers::Pool> pool = std::move(*quor_core::workers::Pool::start(2));
  AppHandle app{state, player, *pool, {}};
  void settle() { pool->shutdown(); }
};

// The state and player are shared by all calls of one test, so a test can read afterwards what a
// call changed, or prepare the player before it.
class DispatchTest : public ::testing::Test {
 protected:
  // Calls a command, waits for every job to end, and gives its one answer.
  Answer call(std::string_view name, std::string_view args) {
    // A separate harness, because `settle` shuts its pool down; `h_` keeps its own pool running
    // for tests that call `dispatch` themselves.
    Harness h{state_, player_};
    auto reply = std::make_shared<RecordingReply>();
    EXPECT_TRUE(dispatch(h.app, name, args, reply)) << name;
    // The first answer ends the wait; `settle` then lets the body run to its end, so that a second
    // answer would be included in the count below.
    reply->wait();
    h.settle();
    EXPECT_EQ(reply->answer_count(), 1u) << name;
    return reply->answers.front();
  }

  // Declared before `h_`, which refers to both: they are built first and destroyed last, after the
  // harness and its pool are gone.
  AppState state_;
  player::PlayerState player_;
  Harness h_{state_, player_};
  AppHandle& app_ = h_.app;
};

TEST(CommandTable, HoldsEveryCommandOnceWithItsKindAndChannel) {
  auto table = commands();
  // The totals are pinned, so adding or removing a command means changing them here: 138 in all
  // and 64 sync leave 74 others, among them the 17 that take a channel.
  ASSERT_EQ(table.size(), 138u);
  std::set<std::string_view> names;
  std::size_t sync = 0;
  std::vector<std::pair<std::string_view, std::string_view>> channels;
  for (const Command& c : table) {
    // `second` is false when the name was already in the set, so a duplicate is reported by its
    // name.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    // These are the same limits as the lookup's. A command with a shorter or longer name would sit
    // in the table and never be found.
    EXPECT_GE(c.name.size(), 6u) << c.name;
    EXPECT_LE(c.name.size(), 24u) << c.name;
    EXPECT_NE(c.body, nullptr) << c.name;
    if (c.kind == Kind::Sync) ++sync;
    // A command with a channel has to be Async, so that its messages are sent from a worker and
    // not while the caller waits inside `dispatch`.
    if (auto key = channel_key(c)) {
      channels.emplace_back(c.name, *key);
      EXPECT_EQ(c.kind, Kind::Async) << c.name;
    }
  }
  EXPECT_EQ(sync, 64u);
  ASSERT_EQ(channels.size(), 17u);
  // `zip_session` is the one command whose channel argument has another key; any other command
  // with a channel has to call it `onEvent`.
  for (auto [name, key] : channels) EXPECT_EQ(key, name == "zip_session" ? "onProgress" : "onEvent") << name;
}

TEST(CommandTable, MatchesNamesExactly) {
  auto table = commands();
  EXPECT_NE(find_command(table, "reveal"), nullptr);                    // 6 bytes
  EXPECT_NE(find_command(table, "receipt_results_changed"), nullptr);   // 23 bytes
  EXPECT_NE(find_command(table, "delivery_export_document"), nullptr);  // 24 bytes
  // Near misses of real names: changed case, a last letter missing or wrong at the same length, a
  // trailing space, 25 bytes instead of 24, a capital inside a 24-byte name, nothing at all, and a
  // hyphen for the underscore.
  for (std::string_view refused :
       {"Reveal", "REVEAL", "revea", "reveax", "reveal ", "delivery_export_documents",
        "delivery_export_Document", "", "scan-folder"})
    EXPECT_EQ(find_command(table, refused), nullptr) << refused;
  // Lengths outside 6 to 24 are no command even when a table holds such a name.
  const std::vector<Command> odd = {{"abcde", Kind::Sync, {}, &not_built},
                                    {"abcdefghijklmnopqrstuvwxy", Kind::Sync, {}, &not_built}};
  // Names of 5 and 25 letters, one step outside each end of the range.
  EXPECT_EQ(find_command(odd, "abcde"), nullptr);
  EXPECT_EQ(find_command(odd, "abcdefghijklmnopqrstuvwxy"), nullptr);
}

TEST_F(DispatchTest, LeavesAnUnknownNameUnanswered) {
  auto reply = std::make_shared<RecordingReply>();
  // The lookup is case-sensitive, so this isn't `cancel_scan`. False means that the reply was left
  // untouched and the caller still has to answer it, for which `not_found_text` gives the words.
  EXPECT_FALSE(dispatch(app_, "Cancel_scan", "{}", reply));
  EXPECT_EQ(reply->answer_count(), 0u);
  EXPECT_EQ(not_found_text("Cancel_scan"), "command Cancel_scan not found");
}

// A refused argument is still a handled call: `dispatch` returns true, as `call` checks, and the
// refusal arrives as the reply's error. The whole text is compared, so a change of wording shows
// up here.
TEST_F(DispatchTest, RefusesArgumentsWithTheShellsWords) {
  struct Case {
    std::string_view name, args, error;
  };
  // Each case fails at one argument, and those before it are good: in `touch_project` the root
  // passes and -1 is then refused for `files`. A single string isn't taken as a list of one, and
  // `cancel_scan`, which runs with an empty object, still refuses an array.
  const Case cases[] = {
      {"export_text", R"({"path":"/tmp/x.txt"})",
       "invalid args `contents` for command `export_text`: command export_text missing required key "
       "contents"},
      // Arguments are read in table order: the first missing one is named.
      {"default_destination", "{}",
       "invalid args `root` for command `default_destination`: command default_destination missing required "
       "key "
       "root"},
      {"default_destination", R"({"root":"/","fromZip":"yes"})",
       "invalid args `fromZip` for command `default_destination`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"touch_project", R"({"root":"/","files":-1,"tracks":0})",
       "invalid args `files` for command `touch_project`: invalid value: integer `-1`, expected u32"},
      {"profile_applied", R"({"name":"A","revision":1.5})",
       "invalid args `revision` for command `profile_applied`: invalid type: floating point `1.5`, expected "
       "u32"},
      {"prepare_files", R"({"paths":"/x"})",
       "invalid args `paths` for command `prepare_files`: invalid type: string \"/x\", expected a sequence"},
      {"meta_learn_tags", R"({"root":"/x","onEvent":5})",
       "invalid args `onEvent` for command `meta_learn_tags`: invalid type: integer `5`, expected struct "
       "ChannelRef"},
      {"meta_learn_tags", R"({"root":"/x","onEvent":{"zelvChannel":0}})",
       "invalid args `onEvent` for command `meta_learn_tags`: invalid value: integer `0`, expected a channel "
       "number from 1"},
      {"cancel_scan", "[1]", "invalid args for command `cancel_scan`: the arguments are not a JSON object"},
  };
  for (const Case& c : cases) {
    Answer a = call(c.name, c.args);
    ASSERT_FALSE(a.has_value()) << c.name << " " << c.args;
    EXPECT_EQ(a.error(), c.error) << c.args;
  }
  EXPECT_FALSE(state_.scan_stop->load());  // the refused cancel_scan did nothing
}

TEST_F(DispatchTest, TakesOptionalArgumentsAsAbsentWhenMissingOrNull) {
  auto host = std::make_shared<quor_core::testing::FakeHost>();
  // With no default device the body fails with a sentence of its own, which proves that the
  // arguments got past the checks.
  host->default_index.reset();
  player_.host = host;  // a system without sound: an absent device asks for the default
  for (std::string_view args : {R"({})", R"({"device":null})"}) {
    Answer a = call("player_select", args);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error(), "No output device is available.") << args;
  }
  // A given name reaches the body as that name and fails differently from an absent one.
  EXPECT_EQ(call("player_select", R"({"device":"Speakers"})").error(),
            "The output device \"Speakers\" isn't connected.");
  // Optional covers a missing key and null only; a value of the wrong type is refused before the
  // body runs.
  Answer wrong = call("player_select", R"({"device":3})");
  EXPECT_EQ(
      wrong.error(),
      "invalid args `device` for command `player_select`: invalid type: integer `3`, expected a string");
}

// The system's calls end a path at a NUL character, so "victim.sh\0.txt" would pass a check of
// its ".txt" and then write "victim.sh". Any text holding one is refused before a body runs,
// wherever it sits in an argument.
TEST_F(DispatchTest, RefusesTextHoldingANulBeforeAnyBodyRuns) {
  quor_core::temp_dir::TempDir dir("nul");
  // Joined into the JSON below as it is, which works while the temporary path holds no quote or
  // backslash.
  const std::string folder = dir.path().native();
  const std::filesystem::path victim = dir.path() / "victim.sh";
  const std::string original = "#!/bin/sh\necho original\n";
  { std::ofstream(victim, std::ios::binary) << original; }
  // Owned strings here, because the arguments are joined at run time and a view of such a
  // temporary would dangle.
  struct Case {
    std::string name, args, key;
  };
  const std::vector<Case> cases = {
      {"export_text", R"({"path":")" + folder + R"(/victim.sh\u0000.txt","contents":"rm -rf ~"})", "path"},
      {"export_text", R"({"path":")" + folder + R"(/notes.txt","contents":"a\u0000b"})", "contents"},
      {"delivery_save_spec", R"({"path":")" + folder + R"(/victim.sh\u0000.json"})", "path"},
      {"audit_export", R"({"query":{},"path":")" + folder + R"(/victim.sh\u0000.pdf","offsetMins":0})",
       "path"},
      {"prepare_files", R"({"paths":["/ok.wav","/x\u0000.wav"]})", "paths"},
      {"collection_save",
       R"({"name":"Kicks","sounds":[{"absPath":")" + folder +
           R"(/victim.sh\u0000.wav","fileName":"k.wav","part":"added"}]})",
       "sounds"},
      {"record_style_feedback", R"({"feedback":{"note\u0000":1}})", "feedback"},
      {"open_url", R"({"url":"https://zelv.kelvrin.com/\u0000x"})", "url"},
  };
  for (const Case& c : cases) {
    Answer a = call(c.name, c.args);
    ASSERT_FALSE(a.has_value()) << c.args;
    EXPECT_EQ(a.error(), "invalid args `" + c.key + "` for command `" + c.name +
                             "`: a NUL character isn't allowed in a path, a name or any other text")
        << c.args;
  }
  // Read back from disk, since a correct error alone wouldn't show that the file was left as it
  // was.
  std::ifstream in(victim, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), original);
  // The one entry is `victim.sh`; a `notes.txt` from the second case would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // nothing written
}

TEST_F(DispatchTest, AnswersSyncCommandsBeforeReturningAndAsyncOnesFromThePool) {
  auto sync_reply = std::make_shared<RecordingReply>();
  ASSERT_TRUE(dispatch(app_, "cancel_build", "{}", sync_reply));
  ASSERT_EQ(sync_reply->answer_count(), 1u);  // already answered
  EXPECT_EQ(sync_reply->answers.front(), Answer("null"));
  EXPECT_TRUE(state_.build_cancel->load());

  // An async command: its body runs on a worker, so it answers on another thread.
  static std::thread::id body_thread;
  // The lambda needs no capture to write `body_thread`, because that variable is static.
  const std::vector<Command> table = {{"where_am_i", Kind::Async, {}, [](Call&) -> Answer {
                                         body_thread = std::this_thread::get_id();
                                         return std::string("true");
                                       }}};
  auto async_reply = std::make_shared<RecordingReply>();
  ASSERT_TRUE(dispatch(table, app_, "where_am_i", "{}", async_reply));
  EXPECT_EQ(async_reply->wait(), Answer("true"));
  // Shutting the pool down waits for the job, so the worker's write to `body_thread` is over
  // before it is read.
  h_.settle();
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

TEST(DispatchOnce, AnswersExactlyOnceWhateverTheBodyDoes) {
  // The bodies cover a throw on the caller's thread, a throw on a worker, and an answer sent by
  // hand followed by a returned one. The sync throw must not leave `dispatch`, or the ASSERT_TRUE
  // around it would fail.
  const std::vector<Command> table = {
      {"throws_up", Kind::Sync, {}, [](Call&) -> Answer { throw std::runtime_error("boom"); }},
      {"throws_async", Kind::Async, {}, [](Call&) -> Answer { throw std::runtime_error("boom"); }},
      {"answers_twice", Kind::Async, {}, [](Call& c) -> Answer {
         // The first answer counts: "1" goes out here, and the "2" returned afterwards has to be
         // dropped.
         c.finish(std::string("1"));
         return std::string("2");
       }}};
  for (std::string_view name : {"throws_up", "throws_async", "answers_twice"}) {
    AppState state;
    player::PlayerState player;
    Harness h{state, player};
    auto reply = std::make_shared<RecordingReply>();
    ASSERT_TRUE(dispatch(table, h.app, name, "{}", reply));
    reply->wait();
    h.settle();
    ASSERT_EQ(reply->answer_count(), 1u) << name;
    if (name == "answers_twice") {
      EXPECT_EQ(reply->answers.front(), Answer("1"));
    } else {
      ASSERT_FALSE(reply->answers.front().has_value());
      // Only the exception's own text is required, wherever the error sentence puts it.
      EXPECT_NE(reply->answers.front().error().find("boom"), std::string::npos)
          << reply->answers.front().error();
    }
  }
}

TEST_F(DispatchTest, SendsProgressInOrderOnTheCallersChannelBeforeTheAnswer) {
  const std::vector<Command> table = {
      {"counting", Kind::Async, {{"onEvent", &args::channel, true}}, [](Call& c) -> Answer {
         auto events = c.channel("onEvent");
         // Sends "0" to "199" from a single worker, enough messages for a change of order to show.
         for (int i = 0; i < 200; ++i) events.send(std::to_string(i));
         return null_answer();
       }}};
  auto reply = std::make_shared<RecordingReply>();
  ASSERT_TRUE(dispatch(table, app_, "counting", R"({"onEvent":{"zelvChannel":7}})", reply));
  EXPECT_EQ(reply->wait(), Answer("null"));
  h_.settle();
  ASSERT_EQ(reply->messages.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    // 7 is the number the caller gave as `zelvChannel`; the body itself knows the channel only by
    // its argument's key.
    EXPECT_EQ(reply->messages[i].first, 7u);
    EXPECT_EQ(reply->messages[i].second, std::to_string(i));
  }
  EXPECT_EQ(reply->late_messages, 0);
}

}  // namespace
}  // namespace quor_app

namespace quor_app {
namespace {

// The window's side of the seam, recording what reaches it.
class WindowSide final : public shell::Responder {
 public:
  void send(std::uint64_t channel, std::string message_json) override {
    sent.emplace_back(channel, std::move(message_json));
  }
  // Keeps the answers in order of arrival, so a second answer to one call would show as an extra
  // item.
  void finish(std::expected<std::string, std::string> answer) override {
    answers.push_back(std::move(answer));
  }
  std::vector<std::pair<std::uint64_t, std::string>> sent;
  std::vector<std::expected<std::string, std::string>> answers;
};

TEST(DispatchBridge, HandsCallsToTheDispatcherAndAnswersUnknownNames) {
  AppState state;
  player::PlayerState player;
  Harness h{state, player};
  // The harness is declared earlier and so is destroyed after the handler, which refers to its
  // `app`.
  auto handler = dispatch_handler(h.app);
  auto window = std::make_shared<WindowSide>();
  // The two names differ in one character. The first is run; the second is no command, and here,
  // unlike with `dispatch` alone, it gets an answer too, so two calls must give two answers.
  handler->call("cancel_scan", "{}", window);
  handler->call("cancel-scan", "{}", window);
  h.settle();
  ASSERT_EQ(window->answers.size(), 2u);
  ASSERT_TRUE(window->answers[0].has_value());
  EXPECT_EQ(*window->answers[0], "null");
  EXPECT_EQ(window->answers[1].error(), "command cancel-scan not found");
  EXPECT_TRUE(state.scan_stop->load());
}

}  // namespace
}  // namespace quor_app
