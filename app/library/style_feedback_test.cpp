// The style feedback command: reading the record in both forms, the caps, and the log line.
#include "app/library/style_feedback.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/state.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/tagging/style.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

// Runs the feedback command against a log in a temporary folder and reads that log back to judge
// it. The fixture ties an app handle to a `data` folder there; `record` wraps a JSON text as the
// command's argument and calls the handler directly, and `log` parses what was written. One test
// covers what is accepted, stamped or refused, the other the size caps. Each test builds its own
// fixture, so its counts start from an empty log.
struct StyleFeedbackApp {
  quor_core::temp_dir::TempDir dir{"style-feedback"};
  AppState state;
  player::PlayerState player;
  std::unique_ptr<quor_core::workers::Pool> pool = std::move(*quor_core::workers::Pool::start(1));
  // Declared after the state, player and pool it is built from, since members are constructed in
  // this order.
  AppHandle app{state, player, *pool, dir.path() / "data"};

  // `feedback` must be valid JSON by itself: it is spliced in unescaped and the parse result is
  // dereferenced unchecked.
  Answer record(const std::string& feedback) {
    auto reply = std::make_shared<testing::RecordingReply>();
    Call c(app, "record_style_feedback", *quor_core::json::parse_value(R"({"feedback":)" + feedback + "}"),
           reply);
    return record_style_feedback(c);
  }
  std::vector<quor_core::music_model::StyleFeedback> log() const {
    return quor_core::music_model::read_feedback(dir.path() / "data");
  }
};

TEST(StyleFeedbackCommand, RecordsWhatReadsAndRefusesTheRest) {
  StyleFeedbackApp t;
  const std::int64_t before = std::time(nullptr);
  ASSERT_EQ(t.record(R"({"task":"mood","action":"cleared"})"), "null");
  ASSERT_EQ(t.record(R"({"task":"genre","action":"confirmed","value":"Jazz","atUnix":-5,"note":"x",)"
                     R"("guesses":[{"label":"jazz","score":0.9,"confidence":"high"}],"file":"/a/b.wav"})"),
            "null");
  // The array form fills fields by position, and trailing ones may be left out.
  ASSERT_EQ(t.record(R"(["genre","corrected"])"), "null");
  auto log = t.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].task, "mood");
  EXPECT_FALSE(log[0].value);
  EXPECT_TRUE(log[0].guesses.empty());
  EXPECT_FALSE(log[0].file);
  EXPECT_GE(log[0].at_unix, before);  // stamped at recording
  EXPECT_GE(log[1].at_unix, before);  // not the -5 it was given
  EXPECT_EQ(log[1].guesses.size(), 1u);
  EXPECT_EQ(log[2].action, "corrected");

  EXPECT_EQ(t.record(R"({"task":"tempo","action":"confirmed"})").error(), "not a genre or mood confirmation");
  // In turn: a fractional time, a missing action in each form, an array of eight values, and a
  // null where a list is needed.
  for (const std::string bad : {R"({"task":"mood","action":"cleared","atUnix":1.5})", R"({"task":"mood"})",
                                R"(["mood"])", R"(["mood","cleared",null,[],null,null,0,1])",
                                R"({"task":"mood","action":"cleared","guesses":null})"}) {
    const auto refused = t.record(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().starts_with("invalid args `feedback` for command `record_style_feedback`"))
        << bad << " gave " << refused.error();
  }
  EXPECT_EQ(t.log().size(), 3u);
}

TEST(StyleFeedbackCommand, OversizedFeedbackIsRefusedWhole) {
  StyleFeedbackApp t;
  std::string guesses;
  // `<=` makes one guess too many: 0 to 32 is 33.
  for (std::size_t k = 0; k <= kFeedbackGuessCap; ++k)
    guesses += std::string(k ? "," : "") + R"({"label":"g)" + std::to_string(k) +
               R"(","score":0.1,"confidence":"low"})";
  const std::string huge(kFeedbackTextCap + 1, 'a');
  for (const std::string& bad : {R"({"task":"mood","action":"cleared","guesses":[)" + guesses + "]}",
                                 R"({"task":"mood","action":"confirmed","value":")" + huge + R"("})",
                                 R"({"task":"mood","action":"cleared","folder":")" + huge + R"("})",
                                 R"({"task":"mood","action":"cleared","guesses":[{"label":")" + huge +
                                     R"(","score":1,"confidence":"low"}]})"}) {
    EXPECT_EQ(t.record(bad).error(), kFeedbackTooLarge);
  }
  // The caps are checked before the data folder is looked up, so a refusal creates no log.
  EXPECT_FALSE(fs::exists(t.dir.path() / "data" / "style-feedback.jsonl"));
  // Exactly 4,096 bytes passes, because the check is `>`.
  const std::string at_cap(kFeedbackTextCap, 'a');
  EXPECT_EQ(t.record(R"({"task":"mood","action":"confirmed","file":")" + at_cap + R"("})"), "null");
}

}  // namespace
}  // namespace quor_app
