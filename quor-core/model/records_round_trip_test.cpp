// Every record of the analysis, sample and model files survives each writer and each reader:
// compact and pretty text, a parsed value and buffered content.
#include <string>

#include <gtest/gtest.h>

#include "quor-core/cutdown/judge/judge_meta.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/model/group_style.hpp"
#include "quor-core/model/sample_item.hpp"
#include "quor-core/tagging/oneshot.hpp"
#include "quor-core/tagging/own_tags.hpp"

namespace quor_core {
namespace {

using music_model::Confidence;

// Fills the features with values that are awkward to carry through text: fractions without an
// exact binary form, a very small number, a negative zero, and an empty list beside a filled one.
features::SoundFeatures sound_features() {
  features::SoundFeatures f;
  f.tempo = features::TempoEstimate{97.5f, Confidence::Medium};
  f.key = features::KeyEstimate{{"Eb", lexicon::Mode::Major}, Confidence::High};
  // 0.1f and its neighbours have no exact binary form, so a writer must give enough digits for the
  // reader to land on the same float again; 2500.25f is exact.
  f.profile = {0.1f, 0.2f, 0.3f, 2500.25f, 0.4f, -3.5f, 0.5f, 0.6f, 0.7f};
  f.guess = classify::Classification{lexicon::Group::StringsBrass, std::nullopt, Confidence::Low,
                                     classify::LabelSource::Audio, "Violin"};
  f.reason = "Not clear enough to name; nearest is Strings and Brass";
  f.heard = {{"Violin, fiddle", 0.375f}};
  f.mood_cues = {1e-7f, 3.0f};
  // Takes in both ends of the byte range, 0 and 255.
  f.onsets = {0, 1, 254, 255};
  f.beats_from = 12;
  f.chroma = {0.1f, 0.2f, 0.3f};
  f.tone = {-0.0f};
  f.style = music_model::Style{{}, {{"tense", 0.5f, Confidence::Low}}};
  f.ear.assign(40, 9);
  return f;
}

// Gathers the edge cases of text and numbers in one asset: quotes and a tab that need escaping, a
// letter outside ASCII in the path and file name, integers at their limits, and absent values next
// to present ones.
model::Asset asset() {
  model::Asset a;
  a.id = "id \"quoted\"";
  a.rel_path = "Strings/Violin é.wav";
  a.abs_path = "/r/Strings/Violin é.wav";
  a.file_name = "Violin é.wav";
  a.extension = "wav";
  // The largest unsigned 64-bit value. A reader that went through a double would round it to 2^64
  // and lose the match.
  a.size_bytes = 18446744073709551615u;
  // The smallest signed 64-bit value, reached by subtraction because 9223372036854775808 doesn't
  // fit the signed type as a literal before the minus is applied.
  a.modified_unix = -9223372036854775807 - 1;
  a.kind = model::AssetKind::Video;
  a.container = model::Container::Mp4;
  a.audio = model::AudioInfo{"AAC", 44100, 2, std::nullopt, model::SampleFormat::Compressed, 441000, 10.0, 0};
  a.stats = model::AudioStats{1.0f, true, 0, 0, true, false, 0, -0.0f, 0, 0, 0.0f, std::nullopt};
  a.waveform = model::Waveform{{-1.0f}, {1.0f}};
  a.label = {lexicon::Group::Reference, std::nullopt, Confidence::Low, classify::LabelSource::None,
             std::nullopt};
  // The nearest float is 9999999827968, so the text must lead back to that float and not merely to
  // something close to 1e13.
  a.tempo_bpm = 1e13f;
  a.issues = {{"unsupported", "Tab\there", model::IssueSeverity::Critical, true}};
  a.loudness = model::Loudness{std::nullopt, -0.1};
  a.features = sound_features();
  a.video = model::VideoInfo{12.5, 1280, 720, 29.97, false};
  return a;
}

// Sets some optional fields and leaves others, such as `bpm` and `file_hash`, unset, so null and
// real values pass through the same record.
samples::SampleItem sample_item() {
  samples::SampleItem s;
  s.id = "s";
  s.rel_path = "Pack/Kick.wav";
  s.abs_path = "/lib/Pack/Kick.wav";
  s.file_name = "Kick.wav";
  s.pack = "Pack";
  s.sample_class = samples::SampleClass::VocalChop;
  s.confidence = Confidence::Medium;
  s.reason = "Sounds like a voice";
  s.key = lexicon::MusicalKey{"G", lexicon::Mode::Minor};
  s.key_confidence = Confidence::High;
  s.suggested_name = "Vocal Chop 01.wav";
  s.look = "dark";
  s.level_db = -60.0f;
  return s;
}

// Two means, two scales and two weights keep the model's lengths in step. The numbers are sums of
// powers of two and so exact as floats; the sentence brings an apostrophe and a percent sign.
own_tags::OwnTags own_tags_model() {
  own_tags::OwnTags m;
  m.folder = "/music";
  m.mean = {0.5f, -0.5f};
  m.scale = {1.0f, 2.0f};
  own_tags::TagLayer l;
  l.field = metadata::Field::Mood;
  l.value = "Dark";
  l.threshold = 0.5f;
  l.sure = 0.75f;
  l.why_not = "On files it hadn't learnt from it was right less than 70% of the time.";
  l.w = {0.25f, 0.125f};
  m.tags = {l};
  return m;
}

// Sends a record out as text in each layout and back by two routes, straight from the text and
// through buffered content, then once through a parsed value. T must be comparable with ==. A
// failed ASSERT leaves only this call, so the test goes on to its next record.
template <class T>
void expect_round_trips(const T& record) {
  for (const json::Layout layout :
       {json::Layout::Compact, json::Layout::Pretty, json::Layout::PrettySorted}) {
    // Names the layout in a failure by its number, since the same checks run for all three.
    SCOPED_TRACE(static_cast<int>(layout));
    auto text = json::write(record, layout);
    ASSERT_TRUE(text) << text.error().text();
    auto from_text = json::read_text<T>(*text);
    ASSERT_TRUE(from_text) << from_text.error().text();
    EXPECT_EQ(*from_text, record);
    // The same text is parsed into content first and read from there, so a difference between the
    // two readers shows up on identical input.
    auto content = json::parse_content(*text);
    ASSERT_TRUE(content);
    auto from_content = json::read_content<T>(*content);
    ASSERT_TRUE(from_content) << from_content.error().text();
    EXPECT_EQ(*from_content, record);
  }
  // No text is involved here, so this stands outside the layout loop and runs once.
  auto value = json::to_value(record);
  ASSERT_TRUE(value) << value.error().text();
  auto from_value = json::read_value<T>(*value);
  ASSERT_TRUE(from_value) << from_value.error().text();
  EXPECT_EQ(*from_value, record);
}

TEST(RecordsRoundTrip, ThroughEveryReaderAndWriter) {
  expect_round_trips(asset());
  // A default-constructed asset sits beside the full one, covering empty strings and unset fields
  // as well.
  expect_round_trips(model::AssetMap{{"a", asset()}, {"b", model::Asset{}}});
  expect_round_trips(sample_item());
  expect_round_trips(samples::ItemMap{{"k", sample_item()}});
  expect_round_trips(
      samples::ClassMap{{"x", samples::SampleClass::Bass808}, {"y", samples::SampleClass::Other}});
  expect_round_trips(sound_features());
  expect_round_trips(std::vector<lexicon::UserTerm>{{"vox", lexicon::Group::Vocals, "Lead"}});
  expect_round_trips(style::GroupStyle{{{lexicon::Group::Keys, "Keys"}}, {{lexicon::Group::Fx, "#fff"}}});
  expect_round_trips(own_tags_model());
  expect_round_trips(
      oneshot::Correction{"00ff", samples::SampleClass::Perc, samples::SampleClass::Fx, "/x.wav"});
  expect_round_trips(oneshot::Description{1, {"Kick"}, {1.0f}, {2.0f}, {{3.0f}}, {4.0f}, 0.71f, 1.01f});
  // The embedding rows have one and two numbers; rows of unequal length must survive as they are.
  expect_round_trips(
      music_model::Labels{2.5f, {{"genre", {{"rock", "jazz"}, {{1.0f}, {0.5f, 0.25f}}, true}}}});
  expect_round_trips(music_model::Cues{{1.0f}, {0.5f}, {{0.25f}}, {0.0f}, 0.3f});
  expect_round_trips(music_model::Hidden{{{1.0f, 2.0f}}, {0.5f}});
  expect_round_trips(cutdown::judge::Meta{1, 22050, cutdown::judge::kWide, cutdown::judge::kZoom, 0.42f});
}

}  // namespace
}  // namespace quor_core
