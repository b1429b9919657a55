/*
 * Runs make on a synthetic 40-bar song and checks which candidate is made, what is refused and in
 * which words, what a remembered decision replays, and how the fact sentences read. Plans come
 * from plan_for_length, are in places stripped of edits without joins, and go to make with a track
 * whose stems are one steady tone. The track's reference mix is either that tone, against which
 * joins pass, or silence, against which they click, so a test picks the outcome by picking the
 * reference. The judge test does the same through the threshold of a tiny generated network.
 */
#include "quor-core/cutdown/render/make.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/testing/song_fixture.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::cutdown::render {
namespace {

constexpr std::uint32_t kMakeRate = 8000;

// A 100 Hz tone: whole cycles per bar, so a splice on bar lines is seamless.
std::vector<float> make_tone() {
  // 40 bars of 2 s make 80 s, which is 1,280,000 floats in interleaved stereo. One cycle takes 80
  // frames, so a bar holds 200 of them and starts at phase zero. The length has to follow the
  // fixture's bar count and bar length if either changes.
  std::vector<float> out(80 * kMakeRate * 2);
  for (std::size_t i = 0; i < out.size() / 2; ++i) {
    out[2 * i] = out[2 * i + 1] =
        0.25F * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 100.0 * i / kMakeRate));
  }
  return out;
}

struct MakeFixture {
  arrange::StructureMap map = song_fixture::forty_bars(2.0, "keys");
  // Every pair of bars is equally similar, so similarity favours no splice over another.
  BarMatrix sim = BarMatrix(40, std::vector<double>(40, 0.95));
  std::vector<float> tone = make_tone();
  std::vector<float> silence = std::vector<float>(tone.size(), 0.0F);
  // The stems are the same in both modes and only the reference mix changes, so the same edit is
  // rendered but judged differently. The tone moves by up to about 0.02 between neighbouring
  // samples while a silent reference allows 0.0001, so a join inside the tone counts as a click.
  MakeTrack track(bool against_silence) const {
    MakeTrack t;
    t.live = {MixTypeAudio{"full", {EditStem{0, tone, "keys"}}, against_silence ? silence : tone},
              MixTypeAudio{"instrumental", {EditStem{0, tone, "keys"}}, against_silence ? silence : tone}};
    // The third mix type has no stems and no entry in `live`, which is why the results list three
    // mix types while the audio holds two.
    t.has_stems = {true, true, false};
    t.same_as_full = {false, false, false};
    return t;
  }
};

TEST(MakeCutdown, WithoutAJudgeTheFirstCleanCandidateIsMade) {
  const MakeFixture fx;
  const auto planned = plan_for_length(fx.map, fx.sim, 4, 30.0);
  ASSERT_FALSE(planned.plan.picks.empty());
  const auto out = make(fx.track(false), fx.map, fx.sim, kMakeRate, planned.plan, nullptr);
  const Made& made = out.made;
  ASSERT_FALSE(made.refused.has_value()) << *made.refused;
  EXPECT_EQ(made.candidate_rank, 1U);
  EXPECT_EQ(made.candidate->segments, planned.plan.picks.front().segments);
  EXPECT_FALSE(made.judge.has_value());
  EXPECT_TRUE(made.passed_over.empty());
  // 30 s at 8000 Hz is 240,000 frames; the stereo mix checked below holds twice as many floats.
  EXPECT_EQ(made.samples, 30U * kMakeRate);
  EXPECT_EQ(made.rate, kMakeRate);
  ASSERT_EQ(made.mix_types.size(), 3U);
  EXPECT_EQ(made.mix_types[0].first, "full");
  EXPECT_TRUE(made.mix_types[0].second.made);
  EXPECT_TRUE(made.mix_types[0].second.joins_ok);
  EXPECT_EQ(made.mix_types[2].second.why, "no stems left");
  ASSERT_EQ(out.audio.size(), 2U);
  EXPECT_EQ(out.audio[0].name, "full");
  EXPECT_EQ(out.audio[0].mix.size(), 2U * 30 * kMakeRate);
  ASSERT_FALSE(made.facts.empty());
  EXPECT_EQ(made.facts.back(), "Joins checked by measurement (no join judge installed)");
  float peak = 0;
  for (float v : out.audio[0].mix) peak = std::max(peak, std::fabs(v));
  // A peak of 0.25 would read about -12.04 dB; the tolerance leaves room for a value rounded to
  // two decimals.
  EXPECT_NEAR(*made.peak_db, 20.0 * std::log10(peak), 0.005);
}

TEST(MakeCutdown, Refusals) {
  const MakeFixture fx;
  // A plan that already carries a refusal passes it on word for word, with no audio.
  Plan refused;
  refused.length = 30;
  refused.refusal = "no hook found to build the edit around";
  const auto plain = make(fx.track(false), fx.map, fx.sim, kMakeRate, refused, nullptr);
  EXPECT_EQ(plain.made.refused, "no hook found to build the edit around");
  EXPECT_TRUE(plain.audio.empty());

  const auto planned = plan_for_length(fx.map, fx.sim, 4, 30.0);
  // The flag is raised before the call, so make has to answer "stopped" instead of delivering an
  // edit.
  std::atomic<bool> stop{true};
  auto stopping = fx.track(false);
  stopping.stop = &stop;
  EXPECT_EQ(make(stopping, fx.map, fx.sim, kMakeRate, planned.plan, nullptr).made.refused, "stopped");

  // Measured against silence every join clicks: nothing is made, and each rendered candidate says
  // why it was passed over. On a song that fades out, at bar step 1, there is one pass only.
  auto fading = fx.map;
  fading.ending.kind = "fades out";
  // Only edits with joins are offered, so that every one has a join to fail.
  auto joined = plan_for_length(fading, fx.sim, 1, 30.0).plan;
  // Segments meet at one join fewer than their number, so a candidate with a single segment has
  // nothing to measure and would pass even against silence.
  const auto one_part = [](const Candidate& c) { return c.segments.size() < 2; };
  // Both lists are filtered, because a one-part edit left in either could be made and turn the
  // expected refusal into a success.
  std::erase_if(joined.picks, one_part);
  std::erase_if(joined.pool, one_part);
  ASSERT_FALSE(joined.picks.empty());
  const auto failed = make(fx.track(true), fading, fx.sim, kMakeRate, joined, nullptr);
  EXPECT_EQ(failed.made.refused, "every candidate failed its join checks");
  EXPECT_TRUE(failed.audio.empty());
  // Sixteen caps the candidates tried: a pool of 40 leaves 16 entries here, a pool of 5 leaves 5.
  EXPECT_EQ(failed.made.passed_over.size(), std::min<std::size_t>(16, joined.pool.size()));
  for (const auto& text : failed.made.passed_over)
    EXPECT_NE(text.find(": join 1 clicks"), std::string::npos) << text;
}

TEST(MakeCutdown, ADecisionIsRemembered) {
  const MakeFixture fx;
  auto fading = fx.map;
  fading.ending.kind = "fades out";
  auto joined = plan_for_length(fading, fx.sim, 1, 30.0).plan;
  const auto one_part = [](const Candidate& c) { return c.segments.size() < 2; };
  std::erase_if(joined.picks, one_part);
  std::erase_if(joined.pool, one_part);
  ASSERT_FALSE(joined.picks.empty());

  // Nothing passes against silence; asked again with a mix that would pass, the remembered
  // failure answers without rendering anything.
  MadeCache cache;
  auto silent = fx.track(true);
  silent.made_cache = &cache;
  const auto first = make(silent, fading, fx.sim, kMakeRate, joined, nullptr);
  EXPECT_EQ(first.made.refused, "every candidate failed its join checks");
  // Plan, map and stems are unchanged and only the reference mix differs, so rendering anew would
  // succeed. That the refusal comes back shows that the key doesn't cover the audio: a cache has
  // to stay with one song's audio.
  auto clean = fx.track(false);
  clean.made_cache = &cache;
  const auto again = make(clean, fading, fx.sim, kMakeRate, joined, nullptr);
  EXPECT_EQ(again.made.refused, "every candidate failed its join checks");
  EXPECT_EQ(again.made.passed_over, first.made.passed_over);

  // A made edit is made again from its remembered candidate and settings.
  MadeCache made_cache;
  // The first cache would answer this plan with its failure again, so the success needs an empty
  // one.
  clean.made_cache = &made_cache;
  const auto made = make(clean, fading, fx.sim, kMakeRate, joined, nullptr);
  ASSERT_FALSE(made.made.refused.has_value());
  const auto remade = make(clean, fading, fx.sim, kMakeRate, joined, nullptr);
  EXPECT_EQ(remade.made.candidate, made.made.candidate);
  EXPECT_EQ(remade.made.candidate_rank, made.made.candidate_rank);
  EXPECT_EQ(remade.made.fixes, made.made.fixes);
  // Exact equality of floats: the remade edit must have the very same samples, not just a similar
  // mix.
  EXPECT_EQ(remade.audio[0].mix, made.audio[0].mix);

  // Another plan is another key.
  auto other = joined;
  other.length = 29.0;
  // Both the plan's length and the flag in the second argument enter the key, so a decision taken
  // under one combination doesn't answer for another.
  EXPECT_NE(decision_key(other, false), decision_key(joined, false));
  EXPECT_NE(decision_key(joined, true), decision_key(joined, false));
  EXPECT_EQ(decision_key(joined, false).size(), 64U);
}

// A judge whose network answers the mean of the wide view minus the mean of the zoom view, with
// the given line.
std::optional<judge::Judge> make_judge(const temp_dir::TempDir& dir, const std::string& line) {
  // `line` is pasted into the JSON without quotes, so it must be the text of a number, such as
  // "0.0". The frames and mels given here have to agree with the tensor shapes in the script
  // below: 172 by 48 for the wide view, 128 by 32 for the zoom view.
  dir.write(judge::kMetaFile, R"({"rate":22050,"wide":{"nfft":1024,"hop":512,"frames":172,"mels":48},)"
                              R"("zoom":{"nfft":256,"hop":128,"frames":128,"mels":32},"line":)" +
                                  line + "}");
  // Raw 4-byte floats in the machine's own byte order, without a header, so `count` values take
  // count * 4 bytes.
  const auto floats = [](std::size_t count) {
    std::string out(count * 4, '\0');
    const float v = 0.01F;
    for (std::size_t i = 0; i < count; ++i) std::memcpy(out.data() + i * 4, &v, 4);
    return out;
  };
  dir.write(judge::kWideFile, floats(judge::kWideFilterbankFloats));
  dir.write(judge::kZoomFile, floats(judge::kZoomFilterbankFloats));
  // keepdims leaves each mean with four dimensions, as the declared output [1, 1, 1, 1] needs. The
  // axes are an attribute, which is the form ReduceMean takes at opset 11; later opsets expect
  // them as an input, so the pinned opset and this form go together.
  const auto script = dir.write("make_judge.py", R"PY(import sys, onnx
from onnx import helper as h, TensorProto as T
g = h.make_graph([h.make_node("ReduceMean", ["wide"], ["a"], axes=[1, 2, 3], keepdims=1),
                  h.make_node("ReduceMean", ["zoom"], ["b"], axes=[1, 2, 3], keepdims=1),
                  h.make_node("Sub", ["a", "b"], ["logit"])], "joins",
    [h.make_tensor_value_info("wide", T.FLOAT, [1, 1, 172, 48]),
     h.make_tensor_value_info("zoom", T.FLOAT, [1, 1, 128, 32])],
    [h.make_tensor_value_info("logit", T.FLOAT, [1, 1, 1, 1])])
m = h.make_model(g, opset_imports=[h.make_opsetid("", 11)])
m.ir_version = 6
onnx.save(m, sys.argv[1])
)PY");
  if (!tools::run("python3", {script.native(), (dir.path() / judge::kNetworkFile).native()}).ok())
    return std::nullopt;
  // Loading comes last, once the settings, both filter banks and the network are on disk. A failed
  // script or a failed load gives nullopt, so callers assert before they dereference.
  auto loaded = judge::Judge::load(dir.path());
  if (!loaded) return std::nullopt;
  // The move is spelled out because returning `*loaded` alone would ask for a copy.
  return std::move(*loaded);
}

TEST(MakeCutdown, TheJudgeListens) {
  // Checked first, since make_judge runs a script that imports onnx.
  QUOR_NEED(tools::have_python_modules({"onnx"}), "python3 with onnx (python3-onnx)");
  const MakeFixture fx;
  const auto planned = plan_for_length(fx.map, fx.sim, 4, 30.0);
  // Only edits with joins, so that there is something to hear.
  auto joined = planned.plan;
  const auto one_part = [](const Candidate& c) { return c.segments.size() < 2; };
  std::erase_if(joined.picks, one_part);
  std::erase_if(joined.pool, one_part);
  ASSERT_FALSE(joined.picks.empty());

  // A line of 1 hears nothing: the first clean candidate is made with the judge's record.
  temp_dir::TempDir deaf_dir("make-judge");
  // Both judges in this test share the same network and filter banks; only the line differs, so
  // the different outcomes come from the line alone.
  const auto deaf = make_judge(deaf_dir, "1.0");
  ASSERT_TRUE(deaf.has_value());
  const auto quiet = make(fx.track(false), fx.map, fx.sim, kMakeRate, joined, &*deaf);
  ASSERT_FALSE(quiet.made.refused.has_value());
  EXPECT_EQ(quiet.made.candidate_rank, 1U);
  ASSERT_TRUE(quiet.made.judge.has_value());
  EXPECT_EQ(quiet.made.judge->line, 1.0);
  EXPECT_FALSE(quiet.made.judge->joins.empty());
  EXPECT_NE(quiet.made.facts.back(), "Joins checked by measurement (no join judge installed)");

  // A line of 0 hears every join: after six heard candidates the least heard one is made, and
  // its record shows the heard joins.
  temp_dir::TempDir keen_dir("make-judge");
  const auto keen = make_judge(keen_dir, "0.0");
  ASSERT_TRUE(keen.has_value());
  const auto heard = make(fx.track(false), fx.map, fx.sim, kMakeRate, joined, &*keen);
  ASSERT_FALSE(heard.made.refused.has_value());
  ASSERT_TRUE(heard.made.judge.has_value());
  EXPECT_TRUE(heard.made.judge->joins.front().heard);
  EXPECT_LE(heard.made.candidate_rank, 6U);
  // Being heard by the judge isn't a failed measurement, so it leaves no entry here.
  EXPECT_TRUE(heard.made.passed_over.empty());
}

TEST(MakeCutdown, Facts) {
  const auto map = song_fixture::forty_bars(2.0, "keys");
  const auto base = [] {
    Made m;
    m.length = 30;
    m.candidate = Candidate{};
    // Segments count bars from zero, so a start at 12 reads "bar 13" in the facts.
    m.candidate->segments = {{12, 20}, {36, 40}};
    m.candidate->kind = "hook first \u2192 ending";
    m.candidate->hook_at = 0.0;
    m.candidate_rank = 1;
    // A judgement that is present but empty keeps the "no join judge installed" sentence out of
    // the other cases; the "no judge" case resets it.
    m.judge = judge::JudgedEdit{};
    return m;
  };
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything.
    void (*change)(Made&);
    std::vector<std::string> facts;
  };
  const std::vector<Case> cases = {
      {"plain", [](Made&) {}, {"Starts at bar 13.", "The hook is the first thing heard."}},
      {"through a line, with a wait",
       [](Made& m) {
         m.candidate->head_through = true;
         m.candidate->head_wait = 0.5;
       },
       {"Starts through a sung or played line (no rest in that bar): listen to the first second.",
        "The hook is the first thing heard."}},
      {"at the intro with a pickup",
       [](Made& m) {
         // A start at index 4 is worded as the top of the song, not as bar 5. The hook at 0.05 s
         // gets the "comes in" wording although its time prints as 0 s.
         m.candidate->segments.front().first = 4;
         m.candidate->pickup = 0.5;
         m.candidate->hook_at = 0.05;
       },
       {"Starts at the top of the song.", "The hook comes in at 0 s."}},
      {"your own edit", [](Made& m) { m.candidate->kind = "your edit"; }, {"Starts at bar 13."}},
      {"button with no hit time",
       [](Made& m) {
         // With no hit time given, the hit is placed at the edit's length, 30.0 s, and the missing
         // ring reads as 0.0 s.
         m.final_hit = FinalHit{std::nullopt, std::nullopt, true, std::nullopt, true, std::nullopt};
       },
       {"Starts at bar 13.", "The hook is the first thing heard.",
        "Ends on a made ending (the song's own ending doesn't fit this length): a downbeat at 30.0 s that "
        "rings on for "
        "0.0 s."}},
      {"own ending faded",
       [](Made& m) { m.final_hit = FinalHit{29.5, 29.4, false, 0.5, false, std::nullopt}; },
       {"Starts at bar 13.", "The hook is the first thing heard.",
        "Ends on the song's own ending: the final hit is at 29.5 s, and its ring is faded out over the last "
        "part.",
        "The final hit is faded: listen before sending."}},
      {"own ending carried on over a pad",
       [](Made& m) {
         // The hit time is derived here: the length of 30 s less the 3.0 gives 27.0 s. The 1.5 s
         // in the sentence is the last value, not the pad of 2.0.
         m.final_hit = FinalHit{std::nullopt, std::nullopt, true, 3.0, false, 1.5};
         m.candidate->pad = 2.0;
       },
       {"Starts at bar 13.", "The hook is the first thing heard.",
        "Ends on the song's own ending: the final hit is at 27.0 s, the song stops there, and the stop is "
        "carried on "
        "softly in a room for the last 1.5 s."}},
      {"peaks",
       [](Made& m) { m.peak_db = 0.3; },
       {"Starts at bar 13.", "The hook is the first thing heard.",
        "The Full mix peaks 0.3 dB over full scale, as the stems' own sum does: it is written as 32-bit "
        "float unless "
        "you bring the stems down."}},
      {"third choice",
       [](Made& m) {
         m.candidate_rank = 3;
         // A peak at exactly full scale adds no sentence, while the 0.3 dB of the case above does.
         m.peak_db = 0.0;
       },
       {"Starts at bar 13.", "The hook is the first thing heard.",
        "Not Zelv's first choice (a join was heard in the ones before)."}},
      {"no judge",
       [](Made& m) { m.judge.reset(); },
       {"Starts at bar 13.", "The hook is the first thing heard.",
        "Joins checked by measurement (no join judge installed)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh record, so one change can't leak into the next.
    auto made = base();
    c.change(made);
    EXPECT_EQ(facts(map, made), c.facts);
  }
  // Without a candidate there is nothing to describe, and even the missing judge goes unmentioned.
  EXPECT_TRUE(facts(map, Made{}).empty());
}

// A new key arriving at a full cache empties it first instead of evicting one entry, so the size
// falls from kMost to 1 and older keys are gone.
TEST(MadeCache, KeepsAtMostItsCountOfDecisions) {
  MadeCache cache;
  for (std::size_t i = 0; i < MadeCache::kMost; ++i) cache.keep(std::to_string(i), Decision{});
  EXPECT_EQ(cache.size(), MadeCache::kMost);
  cache.keep("0", Decision{});  // a key already kept is replaced in place
  EXPECT_EQ(cache.size(), MadeCache::kMost);
  cache.keep("one more", Decision{});
  EXPECT_EQ(cache.size(), 1U);
  EXPECT_TRUE(cache.find("one more"));
  EXPECT_FALSE(cache.find("0"));
}

}  // namespace
}  // namespace quor_core::cutdown::render
