/*
 * Drives the player's commands through the dispatcher against a fake output host, so no sound
 * hardware is needed and time passes just as far as a test steps it. A command goes in as a name
 * and JSON text, its reply is waited for, and the result is checked in the answer, in the player's
 * record or in the values the fake stream rendered. Reading runs in the background, so tests wait
 * for the feed to fill before they step the host. The later tests also install a process-wide
 * decoding hook to make a compressed file fail or pause at a chosen moment; it has to be cleared
 * again before other decoding starts.
 */
#include "app/player/player.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cmath>
#include <latch>
#include <stdexcept>

#include <thread>

#include "app/dispatch.hpp"
#include "app/paths.hpp"
#include "app/test_reply.hpp"
#include "quor-core/audio/compressed.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/testing/fake_output.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_app::player {
namespace {

namespace wf = quor_core::wav_fixture;
using quor_core::testing::FakeDeviceSpec;
using quor_core::testing::FakeHost;

// Fixture with one stereo device, "Desk", at 1000 Hz, so one frame is one millisecond and one
// second of sound is 2000 values. The temporary folder is the one the player may read.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_->add({.name = "Desk", .config = quor_core::playback::OutputConfig{2, 1000, "f32"}});
    player_.host = host_;
    // Opened under its canonical name, the same form `file` returns, so paths in a status can be
    // compared with it as plain text.
    allow_playback(player_, std::filesystem::canonical(dir_.path()));
  }

  Answer call(std::string_view name, std::string_view args = "{}") {
    // The reply may be answered from another thread; `wait` blocks until it is, which makes each
    // command look synchronous to the tests.
    auto reply = std::make_shared<testing::RecordingReply>();
    EXPECT_TRUE(dispatch(app_, name, args, reply)) << name;
    return reply->wait();
  }
  // The answer's JSON, parsed; fails the test on an error answer.
  quor_core::json::Value status(std::string_view name, std::string_view args = "{}") {
    auto a = call(name, args);
    EXPECT_TRUE(a) << name << ": " << (a ? "" : a.error());
    // An error answer has already failed the test by now; it is read as JSON null so that the
    // helper still returns a value.
    auto v = quor_core::json::parse_value(a ? *a : "null");
    return v ? *v : quor_core::json::Value();
  }
  std::string error(std::string_view name, std::string_view args = "{}") {
    auto a = call(name, args);
    EXPECT_FALSE(a) << name << " answered " << (a ? *a : "");
    return a ? "" : a.error();
  }

  // A stereo file at 1 kHz whose left channel holds `left` and right `right`.
  std::string file(const std::string& name, double secs, float left, float right, std::uint32_t rate = 1000) {
    // Samples are interleaved, left then right: 0.1 s at 1000 Hz gives 100 frames, or 200 values.
    std::vector<float> samples;
    for (std::size_t i = 0; i < static_cast<std::size_t>(secs * rate); ++i) {
      samples.push_back(left);
      samples.push_back(right);
    }
    const auto path = std::filesystem::canonical(dir_.path()) / name;
    wf::write_wav(path, {.rate = rate, .channels = 2, .bits = 32}, samples);
    return path.string();
  }
  // Layered play of `flac` started and held while the stem decodes, until let_decoding_go().
  std::shared_ptr<testing::RecordingReply> layers_held_in_decoding(const std::filesystem::path& flac);

  static std::string play_args(const std::string& path, std::string_view more = "") {
    return "{\"path\":\"" + path + "\"" + std::string(more) + "}";
  }

  // Waits until the playing feed has `values` values buffered or has finished decoding.
  void buffered(std::size_t values) {
    // Counts values, not frames: `buffered(200)` is enough for 100 stereo frames. Both locks are
    // dropped between rounds so the reading thread can go on filling the buffer. The check for
    // `done` ends the wait for files shorter than the count, and without a feed there is nothing
    // to wait for.
    while (true) {
      {
        auto held = player_.record.lock();
        auto& feed = (*held)->playback->feed;
        if (!feed) return;
        std::lock_guard lock(feed->shared()->lock);
        if (feed->shared()->buffer.size() >= values || feed->shared()->done) return;
      }
      std::this_thread::yield();
    }
  }
  // What the open stream renders for the next `frames` frames.
  std::vector<float> hear(std::size_t frames) {
    // Needs an open stream. `heard_` keeps all that the stream has rendered, so its length is
    // noted before the step and just the new part is returned: frames times the device's channels.
    auto* stream = host_->stream();
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return {};
    const std::size_t from = stream->heard_.size();
    host_->step(frames);
    return {stream->heard_.begin() + static_cast<std::ptrdiff_t>(from), stream->heard_.end()};
  }
  // Precondition: some command, or `playback_of`, has already made the playback part of the
  // record, since it is dereferenced unchecked.
  Playback& playback() { return *(*player_.record.lock())->playback; }

  quor_core::temp_dir::TempDir dir_{"player"};
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  AppState state_;
  PlayerState player_;
  // Declared after the state and before `app_`, whose initialiser uses all three. Destruction runs
  // in reverse, so the pool goes away while the player state its jobs work on still exists.
  std::unique_ptr<quor_core::workers::Pool> pool_ = std::move(*quor_core::workers::Pool::start(2));
  AppHandle app_{state_, player_, *pool_, {}};
};

TEST_F(PlayerTest, ListsAndOpensDevices) {
  host_->add({.name = "Phones", .config = quor_core::playback::OutputConfig{2, 44100, "f32"}});
  host_->add({.name = "Desk", .config = quor_core::playback::OutputConfig{2, 96000, "f32"}});
  host_->add({.name = std::nullopt});
  host_->add({.name = "Microphone", .has_output = false});
  // The nameless device and the one without output are left out. Both devices called "Desk" are
  // marked as default, because the mark follows the name rather than the place in the list.
  EXPECT_EQ(*call("player_devices"),
            R"([{"name":"Desk","isDefault":true},{"name":"Phones","isDefault":false},)"
            R"({"name":"Desk","isDefault":true}])");

  EXPECT_EQ(error("player_select", R"({"device":"Studio Monitors"})"),
            "The output device \"Studio Monitors\" isn't connected.");
  // An unknown name is refused before any stream is built, yet the sentence is kept and the next
  // status repeats it.
  EXPECT_EQ(host_->streams_built.load(), 0);
  auto s = status("player_status");
  EXPECT_TRUE(s.find("device")->is_null());
  EXPECT_EQ(*s.find("error")->string(), "The output device \"Studio Monitors\" isn't connected.");

  s = status("player_select", R"({"device":"Phones"})");
  EXPECT_EQ(*s.find("device")->string(), "Phones");
  EXPECT_EQ(*call("player_status"),
            R"({"device":"Phones","sampleRate":44100,"playing":false,"positionSecs":0.0,"durationSecs":null,)"
            R"("path":null,"error":null,"layersOn":null})");
  // Two devices of one name: the first in the system's order opens.
  s = status("player_select", R"({"device":"Desk"})");
  // The two are told apart by rate: 1000 is the fixture's device, 96000 the one added later.
  EXPECT_EQ(s.find("sampleRate")->data, quor_core::json::Value(std::uint64_t{1000}).data);
  // The empty text is the system default.
  s = status("player_select", R"({"device":""})");
  EXPECT_EQ(*s.find("device")->string(), "Desk");
  // Three successful selections, Phones, Desk and the default, build three streams; the last is
  // still open, hence two drops.
  EXPECT_EQ(host_->streams_built.load(), 3);
  EXPECT_EQ(host_->streams_dropped.load(), 2);  // every open closed the stream before it
}

// Walks through the steps of opening an output, one failure per case: finding the default device,
// reading its configuration, accepting the sample format, building the stream and starting it.
TEST(PlayerOpen, RefusalsOfTheOutput) {
  using quor_core::playback::OutputConfig;
  struct Case {
    FakeDeviceSpec spec;
    std::optional<std::size_t> default_index;
    std::string error;
  };
  std::vector<Case> cases;
  // The device exists here, but the host names no default, and a selection without a name doesn't
  // fall back to the first in the list.
  cases.push_back({{.name = "Desk"}, std::nullopt, "No output device is available."});
  cases.push_back({{.name = "Desk", .config = std::unexpected(std::string("it is busy"))},
                   0,
                   "The output device can't be opened: it is busy"});
  cases.push_back({{.name = "Desk", .config = OutputConfig{2, 48000, "u16"}},
                   0,
                   "The output device's sample format (u16) isn't supported."});
  cases.push_back(
      {{.name = "Desk", .build_error = "no buffers"}, 0, "The output stream couldn't be built: no buffers"});
  cases.push_back(
      {{.name = "Desk", .play_error = "it froze"}, 0, "The output stream couldn't start: it froze"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Each case gets its own host, state and pool, so an error kept by one case can't satisfy the
    // check of the next.
    auto host = std::make_shared<FakeHost>();
    host->add(c.spec);
    host->default_index = c.default_index;
    AppState state;
    PlayerState player;
    player.host = host;
    auto pool = std::move(*quor_core::workers::Pool::start(1));
    AppHandle app{state, player, *pool, {}};
    auto reply = std::make_shared<testing::RecordingReply>();
    ASSERT_TRUE(dispatch(app, "player_select", "{}", reply));
    auto a = reply->wait();
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), c.error);
    // The same sentence must reach both the caller and the record, from which later statuses take
    // it.
    EXPECT_EQ((*player.record.lock())->last_error, c.error);
  }
}

TEST_F(PlayerTest, AnOpenThatAnswersTooLateIsDroppedAndOpenedAgain) {
  // Holds the first build until the test counts it down. A latch stays open once it reaches zero,
  // so the second open passes straight through `before_build`.
  std::latch release(1);
  auto slow = std::make_shared<FakeHost>();
  slow->add({.name = "Slow",
             .config = quor_core::playback::OutputConfig{2, 1000, "f32"},
             .before_build = [&] { release.wait(); }});
  // Must be set before `playback_of` runs, because the playback part takes its host from the state
  // when it is first made.
  player_.host = slow;
  {
    auto held = player_.record.lock();
    // Shortens the default wait of 5 s so that the held open times out after 20 ms.
    playback_of(player_, **held).answer_wait = std::chrono::milliseconds(20);
  }
  EXPECT_EQ(error("player_select"), "The output device didn't answer.");
  auto s = status("player_status");
  EXPECT_TRUE(s.find("device")->is_null());
  EXPECT_EQ(*s.find("error")->string(), "The output device didn't answer.");
  release.count_down();
  while (slow->streams_built.load() < 1) std::this_thread::yield();  // the late stream stays open
  {
    auto held = player_.record.lock();
    // A generous limit for the second try, so that a slow machine doesn't turn it into another
    // timeout.
    playback_of(player_, **held).answer_wait = std::chrono::seconds(30);
  }
  s = status("player_select");
  EXPECT_EQ(*s.find("device")->string(), "Slow");
  EXPECT_TRUE(s.find("error")->is_null());
  // One late stream and one from the second selection: the late one is not taken over when it
  // finally arrives, and it is the single stream dropped.
  EXPECT_EQ(slow->streams_built.load(), 2);
  EXPECT_EQ(slow->streams_dropped.load(), 1);
}

TEST_F(PlayerTest, RefusesPathsItMayNotRead) {
  const auto inside = file("a.wav", 5.0, 0.5f, 0.5f);
  // Something has to be playing first, so that the status after the refusals can show they left it
  // alone.
  ASSERT_TRUE(call("player_play", play_args(inside)));
  quor_core::temp_dir::TempDir other("elsewhere");
  const auto outside = other.write("b.wav", "x").string();
  struct Case {
    std::string path;
    std::string_view error;
  };
  // A relative and an empty path fail for their form, a missing file for not existing, and the
  // last because its folder was never passed to `allow_playback`.
  for (const Case& c : {Case{"a.wav", kNotFullPath}, Case{"", kNotFullPath},
                        Case{inside + ".gone", kNotFound}, Case{outside, kNotOpened}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error("player_play", play_args(c.path)), c.error);
  }
  auto s = status("player_status");
  EXPECT_TRUE(*std::get_if<bool>(&s.find("playing")->data));  // what played goes on
  EXPECT_EQ(*s.find("path")->string(), inside);
  // The dispatcher's argument reading refuses a wrong type before the body runs.
  EXPECT_EQ(error("player_volume", R"({"gain":"loud"})")
                .rfind("invalid args `gain` for command `player_volume`", 0),
            0u);
  // A file of no known kind.
  const auto words = std::filesystem::canonical(dir_.path()) / "words.wav";
  dir_.write("words.wav", "these are words");
  // This path is allowed and the file exists, so the failure comes later, when its content is
  // read. By then the earlier sound has been ended, unlike after the refusals above.
  EXPECT_FALSE(error("player_play", play_args(words.string())).empty());
  EXPECT_FALSE(*std::get_if<bool>(&status("player_status").find("playing")->data));
  {
    auto held = player_.record.lock();
    // Marks the record as failed so that commands needing its lock answer "player busy" rather
    // than work on it.
    held->mark_failed();
  }
  EXPECT_EQ(error("player_status"), "player busy");
  EXPECT_EQ(error("player_play", play_args(inside)), "player busy");
  EXPECT_TRUE(call("player_devices"));  // takes no lock
}

// Level is sample times volume times trim. Trim is held to -24..+12 dB and volume to 0..2, so a
// volume of 3 gives 0.05 * 2 = 0.1. In the last case volume 2 times +12 dB would be about 7.96,
// but the expected 0.2 is 0.05 * 4: the combined gain is held at 4. The samples are small enough
// that 7.96 would reach just 0.398, so clipping can't explain that result.
TEST_F(PlayerTest, TrimAndVolumeSetTheLevel) {
  const auto path = file("level.wav", 2.0, 0.05f, 0.05f);
  struct Case {
    std::optional<double> volume;  // none: never set
    std::string trim;              // the trimDb argument as JSON, or empty for none
    float heard;
  };
  const float plus12 = 0.05f * std::pow(10.0f, 12.0f / 20.0f);
  for (const Case& c :
       {Case{std::nullopt, "", 0.05f}, Case{std::nullopt, "null", 0.05f}, Case{std::nullopt, "20", plus12},
        Case{std::nullopt, "12", plus12}, Case{std::nullopt, "-40", 0.05f * std::pow(10.0f, -24.0f / 20.0f)},
        Case{0.0, "", 0.0f}, Case{-1.0, "6", 0.0f}, Case{0.5, "", 0.025f}, Case{3.0, "", 0.1f},
        Case{2.0, "12", 0.2f}}) {
    SCOPED_TRACE(c.trim + " at volume " + (c.volume ? std::to_string(*c.volume) : "never set"));
    // A new player per case, because "never set" is a state of its own: a volume set in one case
    // would carry over to the next.
    PlayerState fresh;
    fresh.host = host_;
    allow_playback(fresh, std::filesystem::canonical(dir_.path()));
    AppHandle app{state_, fresh, *pool_, {}};
    auto run = [&](std::string_view name, const std::string& args) {
      auto reply = std::make_shared<testing::RecordingReply>();
      dispatch(app, name, args, reply);
      return reply->wait();
    };
    if (c.volume) {
      ASSERT_EQ(*run("player_volume", fmt::format(R"({{"gain":{}}})", *c.volume)), "null");
    }
    ASSERT_TRUE(run("player_play", play_args(path, c.trim.empty() ? "" : ",\"trimDb\":" + c.trim)));
    {
      auto held = fresh.record.lock();
      auto& feed = (*held)->playback->feed;
      while (true) {
        {
          std::lock_guard lock(feed->shared()->lock);
          // 200 values are the 100 stereo frames stepped below; with fewer, the end of the stretch
          // could be silence.
          if (feed->shared()->buffer.size() >= 200) break;
        }
        std::this_thread::yield();
      }
      if (c.volume) {
        EXPECT_FLOAT_EQ(*(*held)->playback->volume, std::clamp(static_cast<float>(*c.volume), 0.0f, 2.0f));
      }
    }
    std::vector<float> heard(200);
    host_->step(100);
    heard.assign(host_->stream()->heard_.end() - 200, host_->stream()->heard_.end());
    // The first and the last value must both be at the full level, so the gain applies from the
    // first frame without a fade.
    EXPECT_NEAR(heard[0], c.heard, 1e-6);
    EXPECT_NEAR(heard[199], c.heard, 1e-6);
    ASSERT_TRUE(run("player_stop", "{}"));
  }
}

TEST_F(PlayerTest, VolumeChangesReachThePlayingFileAtOnce) {
  const auto path = file("level.wav", 5.0, 0.25f, 0.25f);
  ASSERT_TRUE(call("player_play", play_args(path)));
  // 400 values cover the 30 frames heard below, so every level change meets sound that is already
  // buffered. It is heard at once because the volume is applied as the output is rendered, not as
  // the file is read.
  buffered(400);
  EXPECT_FLOAT_EQ(hear(10)[0], 0.25f);  // never set: unity
  ASSERT_TRUE(call("player_volume", R"({"gain":0})"));
  EXPECT_EQ(hear(10), std::vector<float>(20, 0.0f));  // 0 is silence
  ASSERT_TRUE(call("player_volume", R"({"gain":2})"));
  EXPECT_FLOAT_EQ(hear(10)[0], 0.5f);
}

TEST_F(PlayerTest, DeviceLayoutsHearTheStereoMix) {
  using quor_core::playback::OutputConfig;
  // Different channels, so a swap or a missing mix would show.
  const auto path = file("lr.wav", 2.0, 1.0f, -0.5f);
  struct Case {
    OutputConfig config;
    std::vector<float> frame;
  };
  std::vector<Case> cases(3);
  // One channel gets the average: (1.0 - 0.5) / 2 = 0.25.
  cases[0] = {OutputConfig{1, 1000, "f32"}, {0.25f}};
  // With more than two channels the first two carry the sound and the rest stay silent.
  cases[1] = {OutputConfig{6, 1000, "f32"}, {1.0f, -0.5f, 0, 0, 0, 0}};
  // -0.5 * 32767 is -16383.5, which is cut towards zero to -16383.
  cases[2] = {OutputConfig{2, 1000, "i16"}, {1.0f, -16383.0f / 32767.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.channels);
    auto host = std::make_shared<FakeHost>();
    host->add({.name = "Out", .config = c.config});
    player_.host = host;
    {
      // The playback part holds on to the host it was made with, so it is thrown away here; the
      // next command makes a new one from `player_.host`.
      auto held = player_.record.lock();
      (*held)->playback.reset();  // a new output on the new host
      (*held)->device_in_use.reset();
    }
    // `hear` steps the fixture's host, so it must point to the new one too.
    host_ = host;
    ASSERT_TRUE(call("player_play", play_args(path)));
    buffered(200);
    const auto heard = hear(3);
    ASSERT_EQ(heard.size(), 3 * c.frame.size());
    // Compares the second frame rendered, which also shows that frames follow each other at the
    // device's channel count.
    for (std::size_t i = 0; i < c.frame.size(); ++i) EXPECT_FLOAT_EQ(heard[c.frame.size() + i], c.frame[i]);
    if (c.config.format == "i16") {
      EXPECT_EQ(host->stream()->heard_i16_[0], 32767);  // full scale
    }
  }
}

TEST_F(PlayerTest, NamesThatAreNotTextAreShownWithReplacements) {
  // Links with plain names lead to files whose names aren't UTF-8: one inside the opened folder,
  // one outside it.
  const auto root = std::filesystem::canonical(dir_.path());
  // The bytes FF and FE can't occur in UTF-8, so such a name couldn't be sent in the JSON
  // arguments. The links give the commands a plain name to use.
  const auto inside = file("in\xFF.wav", 5.0, 0.5f, 0.5f);
  std::filesystem::create_symlink(inside, root / "in.wav");
  quor_core::temp_dir::TempDir other("elsewhere");
  wf::write_wav(other / "far\xFE.wav", {.rate = 1000, .channels = 1, .bits = 16},
                wf::sine(1000, 1, 0.5, 10, 0.5));
  std::filesystem::create_symlink(other / "far\xFE.wav", root / "far.wav");

  // The answer names the link's target, not the link, with one U+FFFD in place of the bad byte.
  const auto shown = (root / "in\uFFFD.wav").string();
  for (const std::string_view command : {"player_play", "player_status"}) {
    SCOPED_TRACE(command);
    auto a = call(command, command == "player_play" ? play_args((root / "in.wav").string()) : "{}");
    ASSERT_TRUE(a) << a.error();  // the sound plays, and the answer says so
    auto s = quor_core::json::parse_value(*a);
    ASSERT_TRUE(s);
    EXPECT_TRUE(*std::get_if<bool>(&s->find("playing")->data));
    EXPECT_EQ(*s->find("path")->string(), shown);
  }
  // The link lies in the opened folder but its target doesn't: the check is made on the resolved
  // path, and the sentence names the resolved file.
  EXPECT_EQ(error("player_layers", R"({"layers":[{"path":")" + (root / "far.wav").string() +
                                       R"(","on":true}],"align":false})"),
            "far\uFFFD.wav isn't in a folder Zelv has opened.");
}

TEST_F(PlayerTest, AFileThatRunsOutIsStoppedByTheNextStatus) {
  const auto path = file("short.wav", 0.1, 0.5f, 0.5f);
  // A negative start and a null `repeat` are accepted; null counts as no repeat, since the file
  // ends below.
  auto s = status("player_play", play_args(path, R"(,"startSecs":-3,"repeat":null)"));
  EXPECT_TRUE(*std::get_if<bool>(&s.find("playing")->data));
  EXPECT_EQ(*s.find("device")->string(), "Desk");
  buffered(200);
  (void)hear(100);
  (void)hear(10);  // past the end: silence
  // The stream can run past the end without the record changing; it is this status call that finds
  // the file finished and clears path, position and playing.
  EXPECT_EQ(*call("player_status"),
            R"({"device":"Desk","sampleRate":1000,"playing":false,"positionSecs":0.0,"durationSecs":null,)"
            R"("path":null,"error":null,"layersOn":null})");
  // With nothing in the line the stream runs on and writes silence.
  EXPECT_EQ(hear(5), std::vector<float>(10, 0.0f));
}

// Installed as the decoding hook, it makes the next block read from a compressed file fail.
void damaged_from_here() { throw std::runtime_error("the data stops making sense"); }

// A failure while reading must not cut off what is already buffered, and its sentence must outlast
// the file: first status still playing with the error, second status stopped with the same error.
TEST_F(PlayerTest, AFileThatFailsPartWaySaysSoWhenItsEndIsReported) {
  QUOR_NEED_TOOLS("flac");
  // Longer than the buffer holds at the device's rate, so the reading is still going on.
  const auto wav = std::filesystem::canonical(dir_.path()) / "long.wav";
  wf::write_wav(wav, {.rate = 8000, .channels = 1, .bits = 16}, std::vector<float>(20 * 8000, 0.25f));
  const auto flac = std::filesystem::path(wav).replace_extension("flac");
  ASSERT_TRUE(quor_core::tools::run("flac", {"-s", "-f", wav.native(), "-o", flac.native()}).ok());
  ASSERT_TRUE(call("player_play", play_args(flac.native())));
  // The fault goes in once the buffer is full, so the failure falls part-way through the file and
  // not at its opening.
  buffered(quor_core::playback::kBufferValues);
  quor_core::probe::internal::fault_for_tests.store(damaged_from_here);
  (void)hear(2000);  // room for the block being handed on and the next, which fails
  buffered(quor_core::playback::kBufferValues + 1);  // waits for the reading to end
  // The hook is global to the process; left in place, it would break decoding in later tests.
  quor_core::probe::internal::fault_for_tests.store(nullptr);
  auto s = status("player_status");
  EXPECT_TRUE(*std::get_if<bool>(&s.find("playing")->data));  // what was read still plays out
  ASSERT_TRUE(s.find("error")->string());
  const std::string why = *s.find("error")->string();
  EXPECT_NE(why.find("damaged part-way through"), std::string::npos) << why;

  (void)hear(quor_core::playback::kBufferValues);
  // The step above asks for `kBufferValues` frames, twice as many values as that on a stereo
  // device, so the buffer is surely drained and the file has ended.
  s = status("player_status");
  EXPECT_FALSE(*std::get_if<bool>(&s.find("playing")->data));
  EXPECT_TRUE(s.find("path")->is_null());
  ASSERT_TRUE(s.find("error")->string()) << "the failure vanished with the file";
  EXPECT_EQ(*s.find("error")->string(), why);
}

TEST_F(PlayerTest, ALostDeviceIsReportedAndOpenedAgainOnTheNextPlay) {
  const auto path = file("long.wav", 5.0, 0.5f, 0.5f);
  ASSERT_TRUE(call("player_play", play_args(path)));
  buffered(200);
  (void)hear(50);
  host_->stream()->lose("the cable was pulled");
  // The loss happens on the stream's side; the status call picks it up, closes the output and
  // turns the reason into a sentence for the user.
  auto s = status("player_status");
  EXPECT_FALSE(*std::get_if<bool>(&s.find("playing")->data));
  EXPECT_TRUE(s.find("device")->is_null());
  EXPECT_EQ(
      *s.find("error")->string(),
      "The output device \"Desk\" stopped working (the cable was pulled). Press play to open it again, or "
      "choose another device.");
  s = status("player_play", play_args(path));
  EXPECT_EQ(*s.find("device")->string(), "Desk");
  EXPECT_TRUE(s.find("error")->is_null());
  // The play itself opened the device again, with no selection in between, and cleared the error.
  EXPECT_EQ(host_->streams_built.load(), 2);
  buffered(200);
  EXPECT_FLOAT_EQ(hear(5)[0], 0.5f);
}

// Sends ten layers, of which the first eight are used. Trim is held to the same -24..+12 dB as for
// a single file, null means unity, and the unknown key "colour" is ignored.
TEST_F(PlayerTest, LayersPlayInSyncAndAnswerTheirCommands) {
  std::string layers = "[";
  for (int i = 0; i < 10; ++i) {
    // The ninth and tenth are never looked at: they don't even exist.
    const std::string path = i < 8 ? file(fmt::format("stem{}.wav", i), 2.0, 0.1f, 0.1f)
                                   : std::filesystem::canonical(dir_.path()).string() + "/gone.wav";
    const std::string trim = i == 0 ? "20" : i == 1 ? "-40" : i == 2 ? "null" : "0";
    layers += fmt::format(R"({}{{"path":"{}","on":{},"trimDb":{},"colour":"red"}})", i ? "," : "", path,
                          i == 3 ? "false" : "true", trim);
  }
  layers += "]";
  auto s = status("player_layers", R"({"layers":)" + layers + R"(,"align":true})");
  ASSERT_TRUE(s.find("layersOn")->array());
  EXPECT_EQ(s.find("layersOn")->array()->size(), 8u);
  EXPECT_EQ(s.find("layersOn")->array()->at(3).data, quor_core::json::Value(false).data);
  EXPECT_NEAR(*std::get_if<double>(&s.find("durationSecs")->data), 2.0, 1e-9);
  // A second handle to the same stack: it keeps the stack readable after the player has let go of
  // it, so `stopped` can still be checked below.
  auto stack = playback().stack;
  ASSERT_TRUE(stack);
  EXPECT_NEAR(stack->layers[0].gain, std::pow(10.0f, 12.0f / 20.0f), 1e-5);  // +20 dB is held at +12
  EXPECT_NEAR(stack->layers[1].gain, std::pow(10.0f, -24.0f / 20.0f), 1e-6);
  EXPECT_EQ(stack->layers[2].gain, 1.0f);
  // The stack's gain is stored in whole millionths, so 1'000'000 is unity and a volume of 0.5 is
  // 500'000.
  EXPECT_EQ(stack->gain.load(), 1'000'000u);  // a volume never set plays at unity

  s = status("player_layer_on", R"({"index":3,"on":true})");
  EXPECT_EQ(s.find("layersOn")->array()->at(3).data, quor_core::json::Value(true).data);
  EXPECT_TRUE(call("player_layer_on", R"({"index":8,"on":false})"));  // past the last: nothing changes
  ASSERT_TRUE(call("player_volume", R"({"gain":0})"));
  EXPECT_EQ(stack->gain.load(), 0u);
  EXPECT_EQ(hear(4), std::vector<float>(8, 0.0f));

  // Seeking far past the end ends a stack that does not repeat.
  s = status("player_layers_seek", R"({"secs":1000})");
  // The target of 1000 s is held to the duration of 2 s. The stack counts as ended there, and the
  // next status clears it.
  EXPECT_NEAR(*std::get_if<double>(&s.find("positionSecs")->data), 2.0, 1e-9);
  s = status("player_status");
  EXPECT_FALSE(*std::get_if<bool>(&s.find("playing")->data));
  EXPECT_TRUE(s.find("layersOn")->is_null());
  EXPECT_TRUE(stack->stopped.load());

  // A second call stops the first's stack before installing its own; a play stops it too.
  const std::string one =
      R"({"layers":[{"path":")" + file("one.wav", 1.0, 0.1f, 0.1f) + R"(","on":true}],"align":false})";
  ASSERT_TRUE(call("player_layers", one));
  // Kept so the old stack can be examined after the next call has replaced it in the record.
  auto first = playback().stack;
  ASSERT_TRUE(call("player_layers", one));
  EXPECT_TRUE(first->stopped.load());
  auto second = playback().stack;
  ASSERT_TRUE(call("player_play", play_args(file("two.wav", 1.0, 0.1f, 0.1f))));
  EXPECT_TRUE(second->stopped.load());
}

// Holds the decoding of a compressed file until the test lets it go.
std::atomic<bool> decoding{false};
// Together with `decoding` this forms a handshake: the hook raises `decoding` to say that the
// decoder has arrived, then blocks until `let_go` becomes true.
std::atomic<bool> let_go{false};
void hold_decoding() {
  decoding.store(true);
  decoding.notify_all();
  let_go.wait(false);
}

// A FLAC stem of `frames` samples at `rate` beside `wav`, ready to be decoded for layered play.
std::filesystem::path flac_stem(const std::filesystem::path& wav, std::uint32_t rate, std::size_t frames) {
  wf::write_wav(wav, {.rate = rate, .channels = 1, .bits = 16}, std::vector<float>(frames, 0.25f));
  auto flac = std::filesystem::path(wav).replace_extension("flac");
  EXPECT_TRUE(quor_core::tools::run("flac", {"-s", "-f", wav.native(), "-o", flac.native()}).ok());
  return flac;
}

// Removes the hook before waking the decoder, so that what is decoded afterwards doesn't enter it
// again. Every test that holds decoding must call this before it waits for the layered reply,
// which can't be answered until then.
void let_decoding_go() {
  quor_core::probe::internal::fault_for_tests.store(nullptr);
  let_go.store(true);
  let_go.notify_all();
}

// Both flags are reset before the hook is installed, and the hook before the command is sent, so
// no signal from an earlier test is mistaken for this one. On return the decoder is blocked inside
// the hook, and whatever the test does next falls between the start of decoding and the start of
// playing.
std::shared_ptr<testing::RecordingReply> PlayerTest::layers_held_in_decoding(
    const std::filesystem::path& flac) {
  decoding.store(false);
  let_go.store(false);
  quor_core::probe::internal::fault_for_tests.store(hold_decoding);
  auto layered = std::make_shared<testing::RecordingReply>();
  EXPECT_TRUE(dispatch(app_, "player_layers",
                       R"({"layers":[{"path":")" + flac.native() + R"(","on":true}],"align":false})",
                       layered));
  decoding.wait(false);
  return layered;
}

TEST_F(PlayerTest, LayersPlayAtTheDeviceRateAndVolumeChosenWhileTheyDecode) {
  QUOR_NEED_TOOLS("flac");
  host_->add({.name = "Studio", .config = quor_core::playback::OutputConfig{2, 2000, "f32"}});
  // 8000 samples at 8000 Hz, one second of sound, whatever rate it is converted to.
  const auto flac = flac_stem(std::filesystem::canonical(dir_.path()) / "stem.wav", 8000, 8000);
  ASSERT_TRUE(call("player_select", R"({"device":"Desk"})"));

  auto layered = layers_held_in_decoding(flac);  // the stem is being decoded for Desk's rate
  // These two commands get their answers while the stem is held, so the record can't stay locked
  // during decoding; if it did, the test would hang here.
  auto s = status("player_select", R"({"device":"Studio"})");
  EXPECT_EQ(*call("player_volume", R"({"gain":0.5})"), "null");
  let_decoding_go();
  ASSERT_TRUE(layered->wait());

  s = status("player_status");
  EXPECT_EQ(*s.find("device")->string(), "Studio");
  ASSERT_TRUE(playback().stack);
  // Decoding began for 1000 Hz. The rate has to be looked at again once it is done, since stems
  // made for 1000 Hz would run twice as fast on a 2000 Hz device.
  EXPECT_EQ(playback().stack->rate, 2000u) << "the stems would play at the wrong speed";
  EXPECT_EQ(playback().stack->gain.load(), 500'000u) << "the volume set meanwhile was dropped";
  EXPECT_NEAR(*std::get_if<double>(&s.find("durationSecs")->data), 1.0, 0.01);
}

// The output was there when the command began and is gone when the stems are ready. The command
// must answer with the reason the output is closed, not install a stack that nothing renders.
TEST_F(PlayerTest, LayersThatFindNoOutputOnceDecodedSaySoInsteadOfPlaying) {
  QUOR_NEED_TOOLS("flac");
  const auto flac = flac_stem(std::filesystem::canonical(dir_.path()) / "stem.wav", 1000, 1000);
  ASSERT_TRUE(call("player_select", R"({"device":"Desk"})"));

  auto layered = layers_held_in_decoding(flac);
  // Meanwhile the user picks a device that isn't there: the output is closed.
  EXPECT_FALSE(call("player_select", R"({"device":"Studio Monitors"})"));
  let_decoding_go();
  auto answer = layered->wait();
  ASSERT_FALSE(answer) << *answer;
  EXPECT_EQ(answer.error(), "The output device \"Studio Monitors\" isn't connected.");
  auto s = status("player_status");
  EXPECT_FALSE(*std::get_if<bool>(&s.find("playing")->data));
  EXPECT_TRUE(s.find("device")->is_null());
}

TEST_F(PlayerTest, LayersRefuseBeforeTouchingWhatPlays) {
  const auto playing = file("p.wav", 5.0, 0.1f, 0.1f);
  ASSERT_TRUE(call("player_play", play_args(playing)));
  quor_core::temp_dir::TempDir other("elsewhere");
  wf::write_wav(other / "far.wav", {.rate = 1000, .channels = 1, .bits = 16},
                wf::sine(1000, 1, 0.5, 10, 0.5));
  const auto far = std::filesystem::canonical(other.path() / "far.wav").string();
  const auto words = std::filesystem::canonical(dir_.path()).string() + "/words.wav";
  dir_.write("words.wav", "not a sound");
  struct Case {
    std::string layers;
    std::string error;
  };
  // No layers, a relative path and a file outside the opened folder. The last sentence names the
  // file, since a call can carry several.
  for (const Case& c :
       {Case{"[]", std::string(kNoLayers)},
        Case{R"([{"path":"rel.wav","on":true}])", std::string(kNotFullPath)},
        Case{R"([{"path":")" + far + R"(","on":true}])", "far.wav isn't in a folder Zelv has opened."}}) {
    SCOPED_TRACE(c.layers);
    EXPECT_EQ(error("player_layers", R"({"layers":)" + c.layers + R"(,"align":false})"), c.error);
  }
  // Unreadable content also leaves the current sound alone, because the stems are loaded before
  // anything is stopped; `player_play` with the same kind of file ends it.
  EXPECT_FALSE(
      error("player_layers", R"({"layers":[{"path":")" + words + R"(","on":true}],"align":false})").empty());
  EXPECT_EQ(*status("player_status").find("path")->string(), playing);  // still playing

  // Preloading is only a hint: paths that may not be read are dropped without an error, and the
  // answer is null either way.
  EXPECT_EQ(*call("player_preload", R"({"paths":[")" + far + R"(","rel.wav"]})"), "null");
  EXPECT_EQ(playback().clips->size(), 0u);  // nothing outside the opened folders was loaded
  // The answer can come before the clip is in the cache, which is why the cache is polled
  // afterwards.
  EXPECT_EQ(*call("player_preload", R"({"paths":[")" + playing + R"("]})"), "null");
  while (playback().clips->size() < 1) std::this_thread::yield();
}

}  // namespace
}  // namespace quor_app::player
