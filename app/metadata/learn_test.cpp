// Learning the user's own tags from a catalogue, with a stand-in listener where the music model
// would listen: the progress messages, the interface copy, a stop mid-way, unreadable files; and
// the commands through zelv-cmd, where the model is not installed.
#include "app/metadata/learn.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/delivery/test_cmd.hpp"
#include "app/metadata/progress.hpp"
#include "app/test_reply.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_app::tags {
namespace {

namespace fs = std::filesystem;
namespace json = quor_core::json;
namespace own = quor_core::own_tags;
using quor_core::metadata::Field;

// A catalogue of `count` short WAVs tagged alternately Rock and Jazz, "rock-N.wav" / "jazz-N.wav".
void make_catalogue(const fs::path& folder, int count) {
  namespace wf = quor_core::wav_fixture;
  fs::create_directories(folder);
  // The untagged source lies beside the catalogue, not in it, so it isn't counted as one of the
  // files.
  const fs::path plain = folder.parent_path() / "plain.wav";
  wf::write_wav(plain, {.rate = 8000, .channels = 1, .bits = 16}, wf::sine(8000, 1, 0.05, 440, 0.2));
  for (int i = 0; i < count; ++i) {
    // Even numbers are Rock: a count of 3 gives rock-00, jazz-01 and rock-02. The listener below
    // relies on this name pattern.
    const bool rock = i % 2 == 0;
    const fs::path to = folder / fmt::format("{}-{:02}.wav", rock ? "rock" : "jazz", i);
    auto written = quor_core::metadata::write(plain, to, {{Field::Genre, rock ? "Rock" : "Jazz"}});
    // A failed ASSERT leaves this helper but not the test that called it, which goes on with the
    // files written so far.
    ASSERT_TRUE(written) << written.error().display();
  }
}

// Hears the genre in the file's name, so that each genre's files lie apart.
own::Listener learn_test_listener(std::atomic<int>* heard = nullptr) {
  // The counter is optional and must outlive the listener; it is atomic because files can be
  // listened to in parallel.
  return [heard](const fs::path& p) -> std::optional<std::vector<float>> {
    if (heard) ++*heard;
    const std::string name = p.filename().string();
    const bool rock = name.starts_with("rock");
    // Reads the two digits after the dash, so "jazz-07.wav" gives 7. In a name with no dash the
    // search wraps round to the start and stoi throws on the letters, so such a file must not
    // reach this listener.
    const int n = std::stoi(name.substr(name.find('-') + 1, 2));
    std::vector<float> e(own::kEmbeddingSize, 0.0F);
    // Rock is +1 in the first half and -1 in the second, Jazz the reverse. The small offset, 0 to
    // 0.10, keeps files of one genre from being identical: rock-02 starts at 1.03, since 14 % 11
    // is 3.
    for (std::size_t i = 0; i < e.size(); ++i)
      e[i] = ((i < e.size() / 2) == rock ? 1.0F : -1.0F) + 0.01F * static_cast<float>((n * 7 + i) % 11);
    return e;
  };
}

// A progress message flattened to plain values, with the kind as the word used in the message.
struct Sent {
  std::string kind;
  std::uint64_t done, total;
};

// Reads the messages back through the learner's own LearnProgress record, not the variant they
// were sent from, so the two must agree on the JSON. An unreadable message fails the test and is
// left out of the list, but the reading goes on.
std::vector<Sent> sent_learn_messages(const quor_app::testing::RecordingReply& reply) {
  std::vector<Sent> out;
  for (const auto& [channel, text] : reply.messages) {
    auto m = json::read_text<own::LearnProgress>(text);
    EXPECT_TRUE(m) << text;
    EXPECT_TRUE(text.starts_with(R"({"kind":")")) << text;
    if (m)
      out.push_back({m->kind == own::LearnStage::Listening ? "listening" : "learning", m->done, m->total});
  }
  return out;
}

// Gives each test an empty data folder and a recording reply; the catalogue folder appears once
// make_catalogue runs. tmp must stay the first member, because the paths after it are built from
// it.
class LearnFolder : public ::testing::Test {
 protected:
  quor_core::temp_dir::TempDir tmp{"learn"};
  fs::path catalogue = fs::canonical(tmp.path()) / "Catalogue";
  fs::path data = fs::canonical(tmp.path()) / "data";
  std::shared_ptr<quor_app::testing::RecordingReply> reply =
      std::make_shared<quor_app::testing::RecordingReply>();
  void SetUp() override {
    fs::create_directories(data);
    // The flag is shared by the whole process, so it is cleared before and after each test; a stop
    // set by one would otherwise end the next.
    CANCEL.store(false);
  }
  void TearDown() override { CANCEL.store(false); }
};

// All 12 files are heard before the learner refuses, so listening messages arrive and no learning
// ones do.
TEST_F(LearnFolder, TwelveFilesAreListenedToButAreTooFew) {
  make_catalogue(catalogue, 12);
  const auto listen = learn_test_listener();
  auto r = internal::learn_folder(catalogue, data, Channel(reply, 4), &listen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "Zelv could listen to only 12 tagged files; it needs at least 16 to learn from.");
  auto msgs = sent_learn_messages(*reply);
  ASSERT_EQ(msgs.size(), 4u);
  // The opening message has a fixed place, so it is checked before the counts are sorted.
  EXPECT_EQ(msgs[0].kind, "listening");
  EXPECT_EQ(msgs[0].done, 0u);
  std::vector<std::uint64_t> done;
  for (const auto& m : msgs) {
    EXPECT_EQ(m.kind, "listening");
    EXPECT_EQ(m.total, 12u);
    done.push_back(m.done);
  }
  std::ranges::sort(done);  // listening runs in parallel: the counts arrive as they were reached
  EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 5, 10, 12}));
}

TEST_F(LearnFolder, LearnsAndHandsOverTheModelWithoutItsNumbers) {
  make_catalogue(catalogue, 20);
  std::ofstream(catalogue / "broken.wav") << "RIFF but nothing else";  // its tags can't be read
  const auto listen = learn_test_listener();
  auto r = internal::learn_folder(catalogue, data, Channel(reply, 4), &listen);
  ASSERT_TRUE(r) << r.error().display();
  // The folder holds 21 files; learn_folder drops broken.wav with its unreadable tags, which
  // leaves 20.
  EXPECT_EQ(r->files, 20u);
  ASSERT_FALSE(r->tags.empty());
  auto msgs = sent_learn_messages(*reply);
  ASSERT_FALSE(msgs.empty());
  // The first learning message divides the list: those before it must all be listening, and the
  // last one must be learning with its total reached.
  const auto learning = std::ranges::find_if(msgs, [](const Sent& m) { return m.kind == "learning"; });
  ASSERT_NE(learning, msgs.end());
  EXPECT_EQ(learning->done, 0u);
  EXPECT_EQ(msgs.back().kind, "learning");
  EXPECT_EQ(msgs.back().done, msgs.back().total);
  EXPECT_TRUE(std::all_of(msgs.begin(), learning, [](const Sent& m) { return m.kind == "listening"; }));

  // interface_copy gets a copy of the model here, so r still holds the full numbers.
  const std::string shown = *json::write(interface_copy(*r));
  EXPECT_NE(shown.find(R"("mean":[],"scale":[],"tags":[{"field":"genre",)"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(R"("w":[0)"), std::string::npos);
  EXPECT_NE(shown.find(R"("w":[],"b":)"), std::string::npos);
  // The saved file must keep its full lists; emptying them is for the interface alone.
  std::ifstream in(data / "own-tags.json");
  const std::string kept{std::istreambuf_iterator<char>(in), {}};
  auto on_disk = json::read_text<own::OwnTags>(kept);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->mean.size(), own::kEmbeddingSize);
  EXPECT_EQ(on_disk->tags.front().w.size(), own::kEmbeddingSize);
}

// The earlier model is plain text, which is enough because the file is compared as text: a rewrite
// of any kind would show.
TEST_F(LearnFolder, AStopWhileListeningKeepsTheEarlierModel) {
  make_catalogue(catalogue, 20);
  std::ofstream(data / "own-tags.json") << "earlier model";
  // Sets the stop from inside the first listen and still returns a proper result, so the run ends
  // because of the flag and not because a file couldn't be heard.
  const own::Listener stop_then_listen = [inner = learn_test_listener()](const fs::path& p) {
    CANCEL.store(true);  // as meta_cancel would, from the interface
    return inner(p);
  };
  auto r = internal::learn_folder(catalogue, data, Channel(reply, 4), &stop_then_listen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Stopped before finishing. Nothing was changed.");
  std::ifstream in(data / "own-tags.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier model");
}

// Runs commands by name with JSON arguments, so argument checks, error sentences and exit status
// are covered as well.
class OwnTagCommands : public quor_app::delivery::testing::CommandFolder {};

TEST_F(OwnTagCommands, ShowForgetAndLearnWithoutTheMusicModel) {
  // With nothing learnt yet, showing answers null and forgetting still succeeds.
  EXPECT_EQ(run("meta_own_tags", "{}").out, "null\n");
  auto forget = run("meta_forget_tags", "{}");
  EXPECT_EQ(forget.status, 0) << forget.err;
  EXPECT_EQ(forget.out, "null\n");

  // Three files are also too few to learn from, yet the expected sentence is about the music
  // model, so that check has to come first.
  make_catalogue(root, 3);
  auto learn =
      run("meta_learn_tags", fmt::format(R"({{"root":{}}})", quor_app::delivery::testing::as_json(root)));
  EXPECT_EQ(learn.err, "Zelv's music model isn't installed, so it can't listen.\n");
  // Two earlier refusals: a relative path fails the path check, while the full path of a file
  // passes it and is turned down by the folder reader.
  EXPECT_EQ(run("meta_learn_tags", R"({"root":"Catalogue"})").err,
            "That location isn't a full path Zelv can open.\n");
  const auto file = root / "rock-00.wav";
  EXPECT_EQ(
      run("meta_learn_tags", fmt::format(R"({{"root":{}}})", quor_app::delivery::testing::as_json(file))).err,
      fmt::format("{} isn't a folder Zelv can open\n", file.string()));

  // A learnt model is shown without its numbers, and gone once forgotten; the listened cache stays.
  fs::create_directories(dir / "data");
  // The lists are filled on purpose: only then do the empty ones in the answer show that the
  // command cleared them.
  own::OwnTags model;
  model.folder = root.string();
  model.mean.assign(own::kEmbeddingSize, 0.5F);
  model.scale.assign(own::kEmbeddingSize, 1.0F);
  own::TagLayer layer;
  layer.field = Field::Genre;
  layer.value = "Rock";
  layer.used = true;
  layer.w = {0.25F, 0.5F};
  model.tags.push_back(layer);
  std::ofstream(dir / "data" / "own-tags.json") << *own::write_own_tags(model);
  // Only this file's presence matters here; it must survive the forgetting below.
  std::ofstream(dir / "data" / "own-tags-listened.json") << "{}";
  auto shown = run("meta_own_tags", "{}");
  // learntAtUnix was not set on the model above, so its default of 0 is expected.
  EXPECT_TRUE(shown.out.starts_with(R"({"format":1,"learntAtUnix":0,"folder":)")) << shown.out;
  EXPECT_NE(shown.out.find(R"("mean":[],"scale":[],"tags":[{"field":"genre","value":"Rock",)"),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find(R"("w":[],"b":0.0})"), std::string::npos) << shown.out;
  EXPECT_EQ(run("meta_forget_tags", "{}").out, "null\n");
  EXPECT_FALSE(fs::exists(dir / "data" / "own-tags.json"));
  EXPECT_TRUE(fs::exists(dir / "data" / "own-tags-listened.json"));
  EXPECT_EQ(run("meta_own_tags", "{}").out, "null\n");
}

// The WAV is written without tags, so "(Instrumental)" in its name is the hint for the versionType
// suggestion. The tone itself says nothing about it.
TEST_F(OwnTagCommands, SuggestAnswersWithAListOrTheFilesSentence) {
  namespace wf = quor_core::wav_fixture;
  wf::write_wav(root / "Rain (Instrumental).wav", {.rate = 22050, .channels = 1, .bits = 16},
                wf::sine(22050, 1, 3.0, 220, 0.3));
  auto r = run("meta_suggest", fmt::format(R"({{"path":{}}})", quor_app::delivery::testing::as_json(
                                                                   root / "Rain (Instrumental).wav")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("[")) << r.out;
  EXPECT_NE(r.out.find(R"({"field":"versionType","value":"Instrumental","confidence":)"), std::string::npos)
      << r.out;
  // Not audio despite its extension. The test asks for a failure with some sentence and leaves the
  // wording open.
  std::ofstream(root / "text.wav") << "plain words";
  auto bad = run("meta_suggest",
                 fmt::format(R"({{"path":{}}})", quor_app::delivery::testing::as_json(root / "text.wav")));
  EXPECT_NE(bad.status, 0);
  EXPECT_FALSE(bad.err.empty());
  EXPECT_EQ(run("meta_suggest", R"({"path":""})").err, "That location isn't a full path Zelv can open.\n");
}

}  // namespace
}  // namespace quor_app::tags
