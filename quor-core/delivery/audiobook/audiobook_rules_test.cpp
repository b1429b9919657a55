// The per-file audiobook rules, from a file's facts.
#include "quor-core/delivery/audiobook/audiobook_rules.hpp"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "fmt/format.h"

#include "quor-core/delivery/reading.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::delivery::audiobook {
namespace {

// A log file a tool writes, read back whole.
struct LogFile {
  std::filesystem::path path;
  // Reads the file afresh on each call, so the tool must have finished writing. A file that can't
  // be opened gives an empty string.
  [[nodiscard]] std::string text() const {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// Room tone alone is set to a warning, so a test can tell a severity given per rule from the
// default. The results are moved from because take() is called on an rvalue.
std::vector<RuleResult> judge(const AudiobookRules& rules, const FileFacts& f) {
  RuleResults results({{Rule::RoomTone, spec::Severity::WarningOnly}});
  file_rules(rules, f, results);
  return std::move(results).take();
}

// Length and size are over acx_like's limits from the start: 7260 s against 7200, and one byte
// above 200 MB. There is no version guess and no MP3 rate; a test that needs them adds them.
FileFacts chapter(BookFacts book) {
  FileFacts f;
  f.rel_path = "Book/Chapter 1.mp3";
  f.file_name = "Chapter 1.mp3";
  f.format = spec::FileFormat::Mp3;
  f.duration_secs = 7260;
  f.size_bytes = 200'000'001;
  f.book = std::move(book);
  return f;
}

// Sets every rule, so an MP3 judged by it gives ten results at fixed positions: 0 rms, 1 peak, 2
// noise floor, 3 digital silence, 4 head, 5 tail, 6 pauses, 7 bit rate, 8 length, 9 size.
AudiobookRules acx_like() {
  AudiobookRules a;
  a.rms_min_db = -23;
  a.rms_max_db = -18;
  a.peak_max_db = -3;
  a.noise_floor_max_db = -60;
  a.no_digital_silence = true;
  a.head_room_tone = SecsRange{1, 5};
  // Present but without bounds, so the tail is still judged and its expected text reads "any".
  a.tail_room_tone = SecsRange{std::nullopt, std::nullopt};
  a.max_pause_secs = 5;
  a.mp3_constant_bit_rate = true;
  a.mp3_min_kbps = 192;
  a.max_file_secs = 7200;
  a.max_file_mb = 200;
  return a;
}

TEST(AudiobookFileRules, EveryRuleOnASpokenFile) {
  BookFacts b;
  b.rms_db = -23.0;        // exactly the minimum passes
  b.peak_db = -3.0000005;  // within the slack
  b.noise_floor_db = -58.2;
  b.noise_floor_at_secs = 62.5;
  b.digital_silence_secs = 0.4;
  b.head_secs = 1.5;
  b.head_digital = true;  // within range, but dead air
  b.tail_secs = 2.25;
  b.longest_pause_secs = 6.2;
  // Rounds up across the minute: the text must say 1:00.0, not 0:60.0.
  b.longest_pause_at_secs = 59.96;
  // One span of each kind, so a rule that failed to filter by kind would show two.
  b.spans = {{quality::SpanKind::DigitalSilence, 0.5, 0.9, "0.4 s of exact zeros"},
             {quality::SpanKind::LongPause, 59.96, 66.16, "6.2 s pause"}};
  auto f = chapter(b);
  f.version = versions::VersionGuess{
      {versions::VersionKind::FullMix}, music_model::Confidence::Medium, "", "Book", "book"};
  // Varies, and its lowest rate is under 192, so both bit-rate complaints must appear in the
  // evidence.
  f.mp3 = Mp3Rate{
      .constant = false, .kbps = 160, .min_kbps = 128, .max_kbps = 160, .tag = "Xing", .frames = 2000};
  const auto r = judge(acx_like(), f);
  struct Want {
    Rule rule;
    Outcome outcome;
    std::string_view expected, found, evidence;
  };
  // In the order file_rules adds them, since the loop below pairs the rows by index.
  const std::vector<Want> want = {
      {Rule::Rms, Outcome::Pass, "-23 to -18 dB RMS", "-23.0 dB", "The whole file measures -23.0 dB RMS."},
      {Rule::PeakLevel, Outcome::Pass, "at most -3 dBFS", "-3.0 dBFS", "The highest sample is -3.0 dBFS."},
      {Rule::NoiseFloor, Outcome::Fail, "at most -60 dB RMS", "-58.2 dB",
       "The noise floor measures -58.2 dB RMS (quietest half second at 1:02.5): too much background noise."},
      {Rule::DigitalSilence, Outcome::Fail, "no digital silence (real room tone)", "0.4 s",
       "0.4 s of exact zeros, first at 0:00.5: retailers want room tone, not dead air."},
      {Rule::RoomTone, Outcome::Fail, "1 to 5 s of room tone at the head", "1.50 s (head)",
       "1.50 s before the first word. Part of it is digital silence, not room tone."},
      {Rule::RoomTone, Outcome::Pass, "any of room tone at the tail", "2.25 s (tail)",
       "2.25 s after the last word."},
      {Rule::Pauses, Outcome::Fail, "pauses at most 5 s", "6.2 s",
       "The longest pause between words is 6.2 s at 1:00.0: check nothing's missing there."},
      {Rule::BitRate, Outcome::Fail, "constant bit rate (CBR), 192 kbps or higher", "VBR 128\u2013160 kbps",
       "Read from 2000 frame headers: VBR 128\u2013160 kbps. The bit rate varies; retailers ask for a "
       "constant one. "
       "Some or all of it is below the lowest rate allowed."},
      {Rule::FileLength, Outcome::Fail, "at most 120 min", "121 min",
       "The file is 121:00.0 long: split it into shorter parts."},
      {Rule::FileSize, Outcome::Fail, "at most 200 MB", "200.0 MB", "The file is 200.0 MB: over the cap."},
  };
  // Has to stop the test on a mismatch, or the loop could index past the end of r.
  ASSERT_EQ(r.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Names the row in a failure message; the checks in the loop are the same for all rows.
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i].rule, want[i].rule);
    EXPECT_EQ(r[i].outcome, want[i].outcome);
    EXPECT_EQ(r[i].expected, want[i].expected);
    EXPECT_EQ(r[i].found, want[i].found);
    EXPECT_EQ(r[i].evidence, want[i].evidence);
    EXPECT_EQ(r[i].track, "Book");
    EXPECT_TRUE(r[i].measured);
  }
  // Positions 3 and 6 are digital silence and pauses, the two rules that attach spans.
  EXPECT_EQ(r[3].spans.size(), 1u);
  EXPECT_EQ(r[6].spans.size(), 1u);
  // Position 4 is the head's room tone, which judge set to a warning; rms has no entry there and
  // falls back to MustPass.
  EXPECT_EQ(r[4].severity, spec::Severity::WarningOnly);
  EXPECT_EQ(r[0].severity, spec::Severity::MustPass);
}

TEST(AudiobookFileRules, BlankUnreadAndUnmeasured) {
  // Exact zeros: no sound, no noise floor to read, no speech.
  BookFacts zeros;
  // The one measure that is set. The level, peak, noise floor and speech measures stay empty, as
  // the meter leaves them for a file of zeros.
  zeros.digital_silence_secs = 10;
  auto r = judge(acx_like(), chapter(zeros));
  EXPECT_EQ(r[0].found, "no sound");
  EXPECT_EQ(r[0].evidence, "Every sample is zero: the file is blank.");
  // Blank audio fails the level and peak rules, but the noise floor can't be read from it, so that
  // one is not checked.
  EXPECT_EQ(r[1].outcome, Outcome::Fail);
  EXPECT_EQ(r[2].outcome, Outcome::NotChecked);
  EXPECT_EQ(r[2].evidence,
            "Couldn't measure: every quiet stretch is digital silence, so there's no room tone to read the "
            "noise floor "
            "from.");
  EXPECT_EQ(
      r[4].evidence,
      "Couldn't measure: no speech found in the file, so there's no first or last word to measure from.");
  EXPECT_EQ(r[6].evidence, "Couldn't measure: no speech found in the file.");
  EXPECT_EQ(r[7].evidence,
            "Couldn't measure: Zelv couldn't walk this MP3's frames (damaged, or not MPEG Layer III).");

  // Audio that couldn't be decoded: steps 1 to 6 can't say anything; length and size still can.
  auto broken = chapter({});
  // chapter({}) holds facts with nothing in them, which would count as blank audio. Audio that
  // couldn't be decoded has no facts at all.
  broken.book.reset();
  broken.error = "Couldn't decode the audio: bad frame";
  broken.duration_secs.reset();
  broken.size_bytes = 200'000'000;
  r = judge(acx_like(), broken);
  ASSERT_EQ(r.size(), 10u);
  // The first seven results run from rms to pauses and need the decoded audio. All seven must
  // quote the same error.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(r[i].outcome, Outcome::NotChecked) << i;
    EXPECT_EQ(r[i].evidence,
              "Couldn't measure: the file couldn't be read (Couldn't decode the audio: bad frame).");
  }
  EXPECT_EQ(r[8].evidence, "Couldn't measure: the file's length is unknown.");
  EXPECT_EQ(r[9].outcome, Outcome::Pass);  // exactly 200 MB
  EXPECT_EQ(r[9].found, "200 MB");

  // A WAV never gets a bit-rate result; a range with no bounds still judges digital silence.
  auto wav = chapter({});
  wav.format = spec::FileFormat::Wav;
  // Passes while the range has no bounds, and is too short once the minimum of 1 s is set further
  // down.
  wav.book->head_secs = 0.2;
  AudiobookRules only;
  only.mp3_constant_bit_rate = true;
  // An engaged optional with both bounds empty. Leaving the setting unset would drop the rule, and
  // r would be empty.
  only.head_room_tone = SecsRange{};
  r = judge(only, wav);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].expected, "any of room tone at the head");
  EXPECT_EQ(r[0].outcome, Outcome::Pass);
  only.head_room_tone = SecsRange{1, std::nullopt};
  EXPECT_EQ(judge(only, wav)[0].evidence, "0.20 s before the first word. Too short.");
}

TEST(AudiobookFileRules, WholeOrTenth) {
  EXPECT_EQ(whole_or_tenth(2.0), "2");
  // Off by 1e-10, inside the tolerance of 1e-9, so no decimal is shown.
  EXPECT_EQ(whole_or_tenth(2.0000000001), "2");
  EXPECT_EQ(whole_or_tenth(2.5), "2.5");
  EXPECT_EQ(whole_or_tenth(119.0), "119");
}

// A chapter spoken by espeak-ng over quiet room tone: 1.5 s before the first sentence, 3 s between
// the two, 2 s after. Its levels are held against sox's stats and its quiet stretches against
// ffmpeg's silencedetect at the meter's own speech threshold.
TEST(AudiobookFileRules, SpokenChapterAgainstSoxAndFfmpeg) {
  QUOR_NEED_TOOLS("espeak-ng", "sox", "ffmpeg");
  temp_dir::TempDir dir("spoken");
  const auto p = [&](const char* name) { return (dir.path() / name).native(); };
  ASSERT_TRUE(
      tools::run("espeak-ng", {"-w", p("s1.wav"), "This is the first sentence of the chapter, read slowly."})
          .ok());
  ASSERT_TRUE(
      tools::run("espeak-ng", {"-w", p("s2.wav"), "And here, after a long pause, is the second one."}).ok());
  // sox pads with exact zeros; the noise mixed in later turns them into room tone.
  ASSERT_TRUE(tools::run("sox", {p("s1.wav"), p("s1p.wav"), "pad", "1.5", "0"}).ok());
  // Mono at 22050 Hz to match the speech files, as sox joins files only when their rate and
  // channel count agree.
  ASSERT_TRUE(tools::run("sox", {"-n", "-r", "22050", "-c", "1", p("z3.wav"), "trim", "0", "3"}).ok());
  ASSERT_TRUE(tools::run("sox", {"-n", "-r", "22050", "-c", "1", p("z2.wav"), "trim", "0", "2"}).ok());
  ASSERT_TRUE(tools::run("sox", {p("s1p.wav"), p("z3.wav"), p("s2.wav"), p("z2.wav"), p("speech.wav")}).ok());
  const auto secs = tools::run("sox", {"--i", "-D", p("speech.wav")});
  ASSERT_TRUE(secs.ok());
  // The noise is made as long as the speech track, whose length sox prints with a line break that
  // has to be cut off. At 0.001 of full scale it reaches about 33 steps of a 16-bit sample: quiet,
  // but not digital silence.
  ASSERT_TRUE(tools::run("sox", {"-n", "-r", "22050", "-c", "1", "-b", "16", p("tone.wav"), "synth",
                                 secs.out.substr(0, secs.out.find('\n')), "whitenoise", "vol", "0.001"})
                  .ok());
  // The explicit volumes of 1 matter: without them sox lowers each input when mixing, and both
  // speech and room tone would come out quieter.
  ASSERT_TRUE(
      tools::run("sox", {"-m", "-v", "1", p("speech.wav"), "-v", "1", p("tone.wav"), p("chapter.wav")}).ok());

  AudiobookRules rules;
  rules.rms_min_db = -30;
  rules.head_room_tone = SecsRange{1, 5};
  rules.tail_room_tone = SecsRange{1, 5};
  // Shorter than the 3 s gap, so pauses is the one rule meant to fail.
  rules.max_pause_secs = 2;
  rules.no_digital_silence = true;
  // A failed read becomes empty facts, which the assertion below reports.
  const auto facts =
      read_file("chapter.wav", dir.path() / "chapter.wav", true, {}, rules).value_or(std::nullopt);
  ASSERT_TRUE(facts && facts->book) << (facts && facts->error ? *facts->error : "");
  const auto& b = *facts->book;

  const LogFile log{dir.path() / "stats.txt"};
  ASSERT_TRUE(tools::run_logged("sox", {p("chapter.wav"), "-n", "stats"}, log.path));
  const std::string stats = log.text();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(stats, m, std::regex(R"(RMS lev dB\s+(-?[0-9.]+))")));
  // The meter rounds to a tenth, which alone can put it 0.05 dB away from sox's figure; the
  // tolerance leaves room for that.
  EXPECT_NEAR(*b.rms_db, std::stod(m[1]), 0.15);
  ASSERT_TRUE(std::regex_search(stats, m, std::regex(R"(Pk lev dB\s+(-?[0-9.]+))")));
  EXPECT_NEAR(*b.peak_db, std::stod(m[1]), 0.15);

  // The threshold goes into ffmpeg's filter, so both tools call the same levels quiet. With d=0.5,
  // gaps shorter than half a second between words are ignored.
  ASSERT_TRUE(b.speech_threshold_db);
  const LogFile quiet{dir.path() / "silence.txt"};
  ASSERT_TRUE(tools::run_logged(
      "ffmpeg",
      {"-hide_banner", "-nostats", "-i", p("chapter.wav"), "-af",
       fmt::format("silencedetect=noise={}dB:d=0.5", *b.speech_threshold_db), "-f", "null", "-"},
      quiet.path));
  const std::string text = quiet.text();
  std::vector<double> starts, ends;
  const std::regex edge(R"(silence_(start|end): (-?[0-9.]+))");
  // Starts and ends go into separate lists in log order, so the same index in both means the same
  // quiet stretch.
  for (std::sregex_iterator it(text.begin(), text.end(), edge), end; it != end; ++it)
    ((*it)[1] == "start" ? starts : ends).push_back(std::stod((*it)[2]));
  // Three stretches: before the first sentence, between the two, and after the second. The
  // comparisons below rely on those positions.
  ASSERT_EQ(starts.size(), 3u) << text;
  ASSERT_EQ(ends.size(), 3u) << text;
  EXPECT_NEAR(*b.head_secs, ends[0] - starts[0], 0.1);
  // Measured to the end of the file, not to the last silence_end.
  EXPECT_NEAR(*b.tail_secs, *facts->duration_secs - starts[2], 0.1);
  EXPECT_NEAR(*b.longest_pause_secs, ends[1] - starts[1], 0.15);
  EXPECT_EQ(b.digital_silence_secs, 0.0);

  RuleResults results({});
  file_rules(rules, *facts, results);
  const auto r = std::move(results).take();
  // Five settings on a WAV give five results: rms, digital silence, head, tail, pauses.
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].outcome, Outcome::Pass);  // rms
  EXPECT_EQ(r[1].outcome, Outcome::Pass);  // no digital silence: the room tone is real
  EXPECT_EQ(r[2].outcome, Outcome::Pass);  // head
  EXPECT_EQ(r[3].outcome, Outcome::Pass);  // tail
  EXPECT_EQ(r[4].outcome, Outcome::Fail);  // a 3 s pause against 2
  EXPECT_EQ(r[4].spans.size(), 1u);
}

}  // namespace
}  // namespace quor_core::delivery::audiobook
