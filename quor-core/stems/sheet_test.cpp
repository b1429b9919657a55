/*
 * Checks the wording and layout of the info sheet and of the null test sentences. Null results and
 * plans are built by hand, so no audio is read. The sentences are compared by their beginnings and
 * ends, the facts and checks as whole lists, and the PDF by searching its bytes for the text drawn
 * on it. The last test reads the position of each line back out of the PDF to see that a full page
 * keeps clear of its footer.
 */
#include "quor-core/stems/sheet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "quor-core/stems/stem_mix.hpp"

namespace quor_core::stems {
namespace {

using delivery::nulltest::DiffSpan;
using delivery::nulltest::NullResult;

// The limit is fixed at -50 dB, so a case passes or fails by its residual and its verdict. An
// empty residual stands for a silent bounce.
NullResult null_result_of(std::optional<double> residual, std::optional<bool> passed,
                          std::vector<DiffSpan> spans = {}, std::vector<std::string> notes = {}) {
  NullResult r;
  r.residual_db = residual;
  r.passed = passed;
  r.limit_db = -50;
  r.differences = std::move(spans);
  r.notes = std::move(notes);
  return r;
}

// `count` stems named "01_T.wav" on, each from its own "t{n}.wav".
void add_stems(StemsPlan& plan, int count) {
  // Sources count from 0 and files from 1, so the 80th stem is "80_T.wav" from "t79.wav".
  for (int i = 0; i < count; ++i)
    plan.stems.push_back(StemItem{.asset_id = "x",
                                  .name = "T",
                                  .source_rel = fmt::format("t{}.wav", i),
                                  .file = fmt::format("{:02}_T.wav", i + 1),
                                  .lead_secs = 0,
                                  .changes = {},
                                  .goes_into = {}});
}

TEST(StemChecksInWords, NullTestSentences) {
  // Only the start and end of a sentence are given, which leaves the long advice in the middle
  // free to change.
  struct Case {
    NullResult result;
    const char* label;
    const char* bounce;
    bool alternate;
    const char* starts;
    const char* ends;
  };
  // The cases cover each way through null_words. -62.34 is inside the limit and passes with a
  // verdict of true or none at all, but fails when the verdict is false. Five differences show
  // that three are named, and the same failure without differences shows that "Mostly at" is
  // dropped. Notes come after the advice.
  const std::vector<Case> cases = {
      {null_result_of(-62.34, true), "The grouped stems", "Song Mix", false,
       "The grouped stems add up to Song Mix: what's left is 62.3 dB below it.", "below it."},
      {null_result_of(-62.34, true), "Zelv's Instrumental", "Song Instrumental", true,
       "Zelv's Instrumental matches your DAW's bounce, Song Instrumental: what's left is 62.3 dB below it.",
       "it."},
      {null_result_of(-62.34, std::nullopt), "The grouped stems", "Song Mix", false,
       "The grouped stems add up to", "below it."},
      {null_result_of(-62.34, false), "The grouped stems", "Song Mix", false,
       "The grouped stems don't add up to", "try again."},
      {null_result_of(-31.44, false, {{12.0, 14.5, -20}, {62.0, 63.1, -25}}), "The grouped stems", "Song Mix",
       false,
       "The grouped stems don't add up to Song Mix: -31.4 dB left over (the limit is -50 dB). Mostly at "
       "0:12.0\u20130:14.5, 1:02.0\u20131:03.1. Usually master-bus processing",
       "then try again."},
      {null_result_of(-31.44, false, {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}, {5, 5, 0}}),
       "The grouped stems", "Song Mix", false,
       "The grouped stems don't add up to Song Mix: -31.4 dB left over (the limit is -50 dB). "
       "Mostly at 0:01.0\u20130:01.0, 0:02.0\u20130:02.0, 0:03.0\u20130:03.0. Usually",
       "try again."},
      {null_result_of(-31.44, false), "The grouped stems", "Song Mix", false,
       "The grouped stems don't add up to Song Mix: -31.4 dB left over (the limit is -50 dB). Usually",
       "again."},
      {null_result_of(-20, false, {}, {"The mix is longer."}), "Zelv's Full Mix", "Bounce", true,
       "Zelv's Full Mix differs from your DAW's bounce, Bounce: -20.0 dB",
       "send your DAW's bounce instead. The mix is longer."},
      {null_result_of(std::nullopt, std::nullopt), "The grouped stems", "Song Mix", false,
       "Song Mix is silent, so there's nothing to compare.", "compare."},
  };
  for (const auto& c : cases) {
    const auto said = stem_mix::null_words(c.result, c.label, c.bounce, c.alternate);
    EXPECT_TRUE(said.said.starts_with(c.starts)) << said.said;
    EXPECT_TRUE(said.said.ends_with(c.ends)) << said.said;
    EXPECT_EQ(said.what, fmt::format("{} against {}", c.label, c.bounce));
    // Compares the optionals, so the silent case also has to hand on an empty residual.
    EXPECT_EQ(said.residual_db, c.result.residual_db);
  }
}

TEST(StemInfoSheet, FactsFilesAndChecks) {
  StemsPlan plan;
  plan.folder_name = "Song Stems (Zelv Audio)";
  // Not a round number on purpose of the check below: it has to read "120 BPM" on the sheet.
  plan.tempo = 119.97f;
  plan.key = lexicon::MusicalKey{"A", lexicon::Mode::Minor};
  plan.sample_rate = 44100;
  plan.format = build::PcmFormat::i24;
  // The timecode is a blank, which has to count as not given. The frame rate then gets its own
  // "Frames" row, and without a length there's no "Picture" row.
  plan.picture = PictureInfo{.length_secs = std::nullopt, .start_timecode = " ", .frame_rate = "25"};
  auto facts = sheet_facts(plan, 65.0);
  std::vector<std::string> labels;
  for (const auto& [label, value] : facts) labels.push_back(label);
  // The whole list is compared, so an extra row or a changed order fails too. Genre and mood are
  // unset and must not appear.
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Project", "Tempo", "Key", "Format", "Length", "Files", "Frames"}));
  EXPECT_EQ(facts[0].second, "Song Stems");
  EXPECT_EQ(facts[1].second, "120 BPM");
  EXPECT_EQ(facts[2].second, "A minor");
  EXPECT_EQ(facts[3].second, "WAV, 44.1 kHz, 24-bit");
  EXPECT_EQ(facts[4].second, "1:05.0 (every stem)");
  // The suffix is no longer at the end, so the name has to stay as it is.
  plan.folder_name = "Song Stems (Zelv Audio) 2";
  plan.tempo.reset();
  plan.format = build::PcmFormat::f32;
  plan.sample_rate = 48000;
  facts = sheet_facts(plan, 1);
  EXPECT_EQ(facts[0].second, "Song Stems (Zelv Audio) 2");
  EXPECT_EQ(facts[1].second, "Not set");
  EXPECT_EQ(facts[3].second, "WAV, 48 kHz, 32-bit float");

  // clipped_before isn't given here. It has to default to zero, or this sum would count as
  // clipped.
  stem_mix::SumCheck clean{
      .file = "a.wav", .peak_dbfs = -6.5, .over_samples = 0, .over_spans = {}, .said = "Clean."};
  stem_mix::SumCheck loud{
      .file = "b.wav", .peak_dbfs = 0.8, .over_samples = 3, .over_spans = {}, .said = "Over."};
  EXPECT_EQ(sheet_checks(true, {clean, clean}, {}, {}),
            std::vector<std::string>{"Clip check: no sum goes over full scale (loudest peak -6.5 dBFS)."});
  // Once one sum is clipped, the clean one gets no line and the general sentence is dropped. The
  // same sum given twice is listed twice, and the note comes last.
  EXPECT_EQ(sheet_checks(true, {loud, clean, loud}, {}, {"A note."}),
            (std::vector<std::string>{"Clip check, b.wav: Over.", "Clip check, b.wav: Over.", "A note."}));
  // Without grouping even a clipped sum is left out.
  EXPECT_TRUE(sheet_checks(false, {loud}, {}, {}).empty());

  // The text holds every file; the page cuts them short and points to the text.
  plan.mode = StemMode::AllChannels;
  // More files than one page holds, so the PDF has to cut its list.
  add_stems(plan, 80);
  // Seven lines, one more than the page shows, with a carriage return to follow through the text
  // version.
  plan.sheet_notes = "one\r\ntwo\nthree\nfour\nfive\nsix\nseven";
  // SheetInput keeps references to these, so they have to live as long as it is used.
  const std::vector<stem_mix::SumCheck> sums;
  const std::vector<stem_mix::NullSaid> nulls;
  const std::vector<std::string> notes;
  const SheetInput in{.plan = plan,
                      .sums = sums,
                      .null_tests = nulls,
                      .notes = notes,
                      .length_secs = 1,
                      .web_address = "zelv.example"};
  const auto text = sheet_text(in);
  // The last file is there, so the text list isn't cut.
  EXPECT_NE(text.find("80_T.wav   (from t79.wav)\n"), std::string::npos);
  EXPECT_NE(text.find("Key       A minor\n"), std::string::npos);
  // The carriage return is still there: the text version doesn't split or clean the notes.
  EXPECT_NE(text.find("\nNotes\none\r\ntwo"), std::string::npos);
  const auto pdf = sheet_pdf(in);
  EXPECT_TRUE(pdf.starts_with("%PDF-1.4"));
  // Parentheses inside a PDF string are written with a backslash, so the search needs them too.
  EXPECT_NE(pdf.find("more \\(see Info sheet.txt\\)"), std::string::npos);
}

// A full page with notes: the file list makes room for them, so that no line is printed over
// the footer or runs off the bottom of the page.
TEST(StemInfoSheet, NotesOnAFullPageStayClearOfTheFooter) {
  StemsPlan plan;
  plan.folder_name = "Song Stems (Zelv Audio)";
  plan.sample_rate = 48000;
  plan.mode = StemMode::AllChannels;
  add_stems(plan, 80);
  plan.sheet_notes = "one\ntwo\nthree\nfour\nfive\nsix\nseven";
  const std::vector<stem_mix::SumCheck> sums;
  const std::vector<stem_mix::NullSaid> nulls;
  const std::vector<std::string> notes;
  const std::string pdf = sheet_pdf(SheetInput{.plan = plan,
                                               .sums = sums,
                                               .null_tests = nulls,
                                               .notes = notes,
                                               .length_secs = 1,
                                               .web_address = "zelv.example"});
  // Each line is placed by "x y Td (text)", y counted up from the bottom of the page.
  const std::regex placed(R"(([0-9.]+) ([0-9.]+) Td \(([^)]*))");
  // Stays negative if no footer is found, which the ASSERT_GT below turns into a failure.
  double footer = -1;
  // Starts above any height on the page. As y counts from the bottom here, the smallest one is the
  // lowest line.
  double lowest = 1e9;
  std::vector<std::string> texts;
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), placed); it != std::sregex_iterator(); ++it) {
    const double y = std::stod((*it)[2]);
    // The pattern stops at the first closing parenthesis, so a text that has one is cut there. The
    // texts looked for below have none.
    const std::string text = (*it)[3];
    texts.push_back(text);
    if (text.starts_with("Made with"))
      footer = y;
    else
      lowest = std::min(lowest, y);
  }
  ASSERT_GT(footer, 0);
  // Eight is the type size of the footer, so the lowest line has to end up more than that above
  // it.
  EXPECT_GT(lowest, footer + 8) << "a line is printed over the footer or below it";
  // The sixth note line is printed and the seventh isn't, so the room was made without dropping
  // more than the limit asks.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "six"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "seven"), texts.end());
}

}  // namespace
}  // namespace quor_core::stems
