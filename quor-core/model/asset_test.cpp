// Analysed assets and their nested records as the analysis cache stores them.
#include "quor-core/model/asset.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::model {
namespace {

using music_model::Confidence;

constexpr const char* kLabel =
    R"({"group":"unknown","instrument":null,"confidence":"low","source":"none","matched":null})";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string with(const std::string& members) {
  return std::string(
             R"({"id":"a1","relPath":"kit/x.wav","absPath":"/r/kit/x.wav","fileName":"x.wav","sizeBytes":5,)"
             R"("kind":"audio","container":"wav","label":)") +
         kLabel + R"(,"issues":[])" + members + "}";
}

Asset minimal() {
  Asset a;
  a.id = "a1";
  a.rel_path = "kit/x.wav";
  a.abs_path = "/r/kit/x.wav";
  a.file_name = "x.wav";
  a.size_bytes = 5;
  a.kind = AssetKind::Audio;
  a.container = Container::Wav;
  return a;
}

Asset full() {
  Asset a = minimal();
  a.extension = "wav";
  a.modified_unix = -12;
  a.audio = AudioInfo{"24-bit PCM", 48000, 2, 24, SampleFormat::Int, 96000, 2.0, 1234};
  a.stats =
      AudioStats{0.5f, false, 1, 2, false, true, 96000, 0.001f, 10, 20, 0.25f, Envelope{1, 2, 3, -12.5f}};
  a.waveform = Waveform{{-0.5f, -0.25f}, {0.5f, 0.25f}};
  a.label = {lexicon::Group::Drums, "Kick", Confidence::High, classify::LabelSource::Filename, "kick"};
  a.tempo_bpm = 120.5f;
  a.key = lexicon::MusicalKey{"Bb", lexicon::Mode::Major};
  a.issues = {Issue{"extension-mismatch", "The file is named .mp3 but contains WAV audio.",
                    IssueSeverity::Info, true}};
  a.loudness = Loudness{-14.2, -1.0};
  features::SoundFeatures f;
  f.profile.centroid_hz = 900.0f;
  f.chroma = {0.5f};
  f.ear = {1, 2};
  a.features = f;
  a.audio_hash = "0123456789abcdef0123456789abcdef";
  a.file_hash = "fedcba9876543210fedcba9876543210";
  a.video = VideoInfo{3.5, 1920, 1080, 25.0, true};
  return a;
}

TEST(Asset, AbsentValuesAreWrittenAsNullInTableOrderEndingWithVideo) {
  EXPECT_EQ(
      *write_asset(minimal()),
      std::string(
          R"({"id":"a1","relPath":"kit/x.wav","absPath":"/r/kit/x.wav","fileName":"x.wav","extension":null,)"
          R"("sizeBytes":5,"modifiedUnix":null,"kind":"audio","container":"wav","audio":null,"stats":null,)"
          R"("waveform":null,"label":)") +
          kLabel +
          R"(,"tempoBpm":null,"key":null,"issues":[],"loudness":null,"features":null,"audioHash":null,)"
          R"("fileHash":null,"video":null})");
  auto back = read_asset(with(""));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, minimal());
}

TEST(Asset, FullAssetRoundTripsThroughObjectAndArrayForms) {
  const std::string text = *write_asset(full());
  auto back = read_asset(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, full());

  // The array form: the same values without keys; "video" alone may be left off.
  auto tree = json::parse_value(text);
  json::Value::Array values;
  for (const char* key :
       {"id",   "relPath",   "absPath",  "fileName", "extension", "sizeBytes", "modifiedUnix",
        "kind", "container", "audio",    "stats",    "waveform",  "label",     "tempoBpm",
        "key",  "issues",    "loudness", "features", "audioHash", "fileHash",  "video"})
    values.push_back(*tree->find(key));
  auto from_array = read_asset(json::write_value(json::Value(values)));
  ASSERT_TRUE(from_array) << from_array.error().text();
  EXPECT_EQ(*from_array, full());

  values.pop_back();
  auto twenty = read_asset(json::write_value(json::Value(values)));
  ASSERT_TRUE(twenty) << twenty.error().text();
  Asset no_video = full();
  no_video.video.reset();
  EXPECT_EQ(*twenty, no_video);

  values.pop_back();
  auto nineteen = read_asset(json::write_value(json::Value(values)));
  ASSERT_FALSE(nineteen);
  EXPECT_EQ(nineteen.error().message, "invalid length 19, expected struct Asset with 21 elements");
}

TEST(Asset, ReadsWhatTheFormAllows) {
  struct Case {
    std::string text;
    const char* what;
  };
  for (const Case& c : {
           Case{with(R"(,"modifiedUnix":null,"key":null,"features":null,"video":null)"),
                "nulls for absent values"},
           Case{with(R"(,"comment":{"deep":[1,{"x":null}]})"), "an unknown key with an object"},
       }) {
    SCOPED_TRACE(c.what);
    auto a = read_asset(c.text);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(*a, minimal());
  }
  auto reordered = read_asset(
      std::string(R"({"issues":[],"label":)") + kLabel +
      R"(,"container":{"wave64":null},"kind":{"archive":null},"sizeBytes":18446744073709551615,"fileName":"x.wav","absPath":"/r/kit/x.wav","relPath":"kit/x.wav","id":"a1"})");
  ASSERT_TRUE(reordered) << reordered.error().text();
  EXPECT_EQ(reordered->container, Container::Wave64);
  EXPECT_EQ(reordered->kind, AssetKind::Archive);
  EXPECT_EQ(reordered->size_bytes, 18446744073709551615u);
}

TEST(Asset, Refusals) {
  const std::string head = R"({"id":"a1","relPath":"kit/x.wav","absPath":"/r/kit/x.wav","fileName":"x.wav",)";
  const std::string label = std::string(R"("label":)") + kLabel;
  struct Bad {
    std::string text;
    const char* error;
  };
  for (
      const Bad& b : {
          Bad{head + R"("sizeBytes":5,"kind":"audio","container":"wav",)" + label + "}",
              "missing field `issues`"},
          Bad{R"({"id":"a1","absPath":"/a","fileName":"x","sizeBytes":5,"kind":"audio","container":"wav","issues":[]})",
              "missing field `relPath`"},
          Bad{with(R"(,"id":"a2")"), "duplicate field `id`"},
          Bad{head + R"("sizeBytes":5,"kind":"audio","container":"wav","label":null,"issues":[]})",
              "invalid type: null, expected struct Classification"},
          Bad{head + R"("sizeBytes":5,"kind":"Audio","container":"wav",)" + label + R"(,"issues":[]})",
              "unknown variant `Audio`, expected one of `audio`, `video`, `midi`, `archive`, `unknown`"},
          Bad{head + R"("sizeBytes":5,"kind":"audio","container":"WAV",)" + label + R"(,"issues":[]})",
              "unknown variant `WAV`, expected one of `wav`, `rf64`, `bw64`, `wave64`, `aiff`, `aifc`, "
              "`flac`, "
              "`mp3`, `mp4`, `adts`, `ogg`, `caf`, `midi`, `zip`, `unknown`"},
          Bad{head + R"("sizeBytes":-1,"kind":"audio","container":"wav",)" + label + R"(,"issues":[]})",
              "invalid value: integer `-1`, expected u64"},
          Bad{head + R"("sizeBytes":1.5,"kind":"audio","container":"wav",)" + label + R"(,"issues":[]})",
              "invalid type: floating point `1.5`, expected u64"},
          Bad{R"({"id":"a1","relPath":"x","absPath":7})", "invalid type: integer `7`, expected path string"},
          Bad{with(R"(,"tempoBpm":"fast")"), "invalid type: string \"fast\", expected f32"},
          Bad{head + R"("sizeBytes":5,"kind":"audio","container":"wav",)" + label + R"(,"issues":null})",
              "invalid type: null, expected a sequence"},
          Bad{"null", "invalid type: null, expected struct Asset"},
      }) {
    SCOPED_TRACE(b.text);
    auto r = read_asset(b.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, b.error);
  }
}

TEST(NestedRecords, ReadTheirOptionalAndDefaultedKeys) {
  auto info = json::read_text<AudioInfo>(R"({"codec":"MP3","sampleFormat":null})");
  ASSERT_TRUE(info);
  AudioInfo mp3;
  mp3.codec = "MP3";
  EXPECT_EQ(*info, mp3);
  EXPECT_EQ(*json::write(*info),
            R"({"codec":"MP3","sampleRate":null,"channels":null,"bitsPerSample":null,"sampleFormat":null,)"
            R"("frames":null,"durationSecs":null,"timeReference":null})");
  EXPECT_EQ(
      json::read_text<AudioInfo>(R"({"codec":"x","sampleFormat":"float","channels":65535})")->sample_format,
      SampleFormat::Float);

  const char* stats10 = R"([0.5,false,0,0,false,false,10,0.0,0,0])";
  auto stats = json::read_text<AudioStats>(stats10);
  ASSERT_TRUE(stats) << stats.error().text();
  EXPECT_EQ(stats->loudest_rms, 0.0f);
  EXPECT_FALSE(stats->envelope);
  auto stats_object = json::read_text<AudioStats>(
      R"({"peak":0.5,"silent":false,"floatOvers":0,"clippedRuns":0,"identicalChannels":false,"oneSided":false,)"
      R"("framesRead":10,"dcOffset":0,"leadSilenceFrames":0,"trailSilenceFrames":0,"envelope":null})");
  ASSERT_TRUE(stats_object) << stats_object.error().text();
  EXPECT_EQ(*stats_object, *stats);

  EXPECT_EQ(*json::read_text<Loudness>("{}"), Loudness{});
  EXPECT_EQ(*json::read_text<Loudness>(R"({"integratedLufs":null})"), Loudness{});
  EXPECT_EQ(*json::read_text<VideoInfo>(R"({"hasAudio":true})"),
            (VideoInfo{std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}));
  EXPECT_EQ(*json::read_text<Waveform>(R"({"mins":[],"maxs":[]})"), Waveform{});
  EXPECT_EQ(*json::read_text<Issue>(R"(["unreadable","Can't read it.","warning",true])"),
            (Issue{"unreadable", "Can't read it.", IssueSeverity::Warning, true}));
}

TEST(NestedRecords, Refusals) {
  struct Bad {
    json::Expected<int> (*read)(const char*);
    const char* text;
    const char* error;
  };
  auto as = [](auto* type) {
    using T = std::remove_pointer_t<decltype(type)>;
    return +[](const char* text) -> json::Expected<int> {
      auto r = json::read_text<T>(text);
      if (!r) return std::unexpected(r.error());
      return 0;
    };
  };
  const auto info = as(static_cast<AudioInfo*>(nullptr));
  const auto stats = as(static_cast<AudioStats*>(nullptr));
  const auto envelope = as(static_cast<Envelope*>(nullptr));
  const auto loudness = as(static_cast<Loudness*>(nullptr));
  const auto waveform = as(static_cast<Waveform*>(nullptr));
  const auto video = as(static_cast<VideoInfo*>(nullptr));
  const auto issue = as(static_cast<Issue*>(nullptr));
  for (
      const Bad& b : {
          Bad{info, R"({"sampleRate":48000})", "missing field `codec`"},
          Bad{info, R"({"codec":"x","sampleFormat":"pcm"})",
              "unknown variant `pcm`, expected one of `int`, `float`, `compressed`"},
          Bad{info, R"({"codec":"x","sampleFormat":"Float"})",
              "unknown variant `Float`, expected one of `int`, `float`, `compressed`"},
          Bad{info, R"({"codec":"x","sampleRate":4294967296})",
              "invalid value: integer `4294967296`, expected u32"},
          Bad{stats, R"([0.5,false,0,0,false,false,10,0.0,0])",
              "invalid length 9, expected struct AudioStats with 12 elements"},
          Bad{stats,
              R"({"peak":0.5,"silent":false,"floatOvers":0,"clippedRuns":0,"identicalChannels":false,"oneSided":false,"framesRead":10,"leadSilenceFrames":0,"trailSilenceFrames":0})",
              "missing field `dcOffset`"},
          Bad{stats, R"({"peak":null})", "invalid type: null, expected f32"},
          Bad{envelope, R"({"attackFrames":1,"decayFrames":2,"tailFrames":3})", "missing field `sustainDb`"},
          Bad{loudness, "[null]", "invalid length 1, expected struct Loudness with 2 elements"},
          Bad{waveform, R"({"mins":[]})", "missing field `maxs`"},
          Bad{waveform, R"({"mins":[0.5,null],"maxs":[]})", "invalid type: null, expected f32"},
          Bad{video, R"({"width":1})", "missing field `hasAudio`"},
          Bad{video, R"({"width":4294967296,"hasAudio":false})",
              "invalid value: integer `4294967296`, expected u32"},
          Bad{issue, R"({"code":"x","message":"y","severity":"error","measured":true})",
              "unknown variant `error`, expected one of `info`, `warning`, `critical`"},
          Bad{issue, R"({"code":"x","message":"y","severity":"info"})", "missing field `measured`"},
      }) {
    SCOPED_TRACE(b.text);
    auto r = b.read(b.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, b.error);
  }
}

TEST(Asset, NonFiniteNumbers) {
  // Where the form allows an absent value, a number that isn't finite is written as null and
  // reads back as absent.
  Asset a = minimal();
  a.tempo_bpm = kNaN;
  a.loudness = Loudness{std::numeric_limits<double>::infinity(), std::nullopt};
  auto text = write_asset(a);
  ASSERT_TRUE(text) << text.error().text();
  auto back = read_asset(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_FALSE(back->tempo_bpm);
  EXPECT_EQ(*back->loudness, Loudness{});

  // Where it doesn't, the form still writes null, which would not read back, so the record
  // writers refuse such a record and name the value.
  struct Case {
    void (*spoil)(Asset&);
    const char* where;
  };
  for (const Case& c : {
           Case{[](Asset& x) { x.stats->peak = kNaN; }, "stats.peak"},
           Case{[](Asset& x) { x.stats->envelope->sustain_db = -INFINITY; }, "stats.envelope.sustainDb"},
           Case{[](Asset& x) { x.waveform->maxs[1] = kNaN; }, "waveform.maxs"},
           Case{[](Asset& x) { x.features->chroma[0] = INFINITY; }, "features.chroma"},
           Case{[](Asset& x) { x.features->profile.width = kNaN; }, "features.profile.width"},
       }) {
    SCOPED_TRACE(c.where);
    Asset bad = full();
    c.spoil(bad);
    auto refused = write_asset(bad);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(std::string("`") + c.where + "`"), std::string::npos)
        << refused.error().message;
    auto plain = json::write(bad);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(read_asset(*plain));
    EXPECT_FALSE(write_assets(AssetMap{{"k", bad}}));
  }

  const Waveform w{{0.5f, kNaN}, {1.0f, 1.0f}};
  EXPECT_EQ(*json::write(w), R"({"mins":[0.5,null],"maxs":[1.0,1.0]})");
  EXPECT_FALSE(write_waveform(w));
  EXPECT_EQ(*write_waveform(Waveform{{-1.0f}, {1.0f}}), R"({"mins":[-1.0],"maxs":[1.0]})");
}

TEST(Asset, InvalidUtf8PathFailsTheWrite) {
  Asset a = minimal();
  a.abs_path = std::string("/r/\xff.wav");
  auto text = write_asset(a);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
}

TEST(AssetMap, RoundTripsAndALaterNameWins) {
  const AssetMap assets{{"kit/x.wav", full()}, {"y", minimal()}};
  auto back = read_assets(*write_assets(assets));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, assets);

  Asset second = minimal();
  second.id = "second";
  auto twice = read_assets("{\"n\":" + *write_asset(minimal()) + ",\"n\":" + *write_asset(second) + "}");
  ASSERT_TRUE(twice) << twice.error().text();
  ASSERT_EQ(twice->size(), 1u);
  EXPECT_EQ(twice->at("n").id, "second");

  auto null_value = read_assets(R"({"n":null})");
  ASSERT_FALSE(null_value);
  EXPECT_EQ(null_value.error().text(), "invalid type: null, expected struct Asset at line 1 column 9");
  EXPECT_FALSE(read_assets("[]"));
}

}  // namespace
}  // namespace quor_core::model
