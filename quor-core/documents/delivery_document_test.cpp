/*
 * Checks the wording, order and limits of the delivery documents, first through the small helpers
 * and then through finished HTML and PDF output. result() and span() build single findings, and
 * sample_report() joins them into one check that most later tests copy and then alter, so a change
 * there moves expectations in several tests. HTML is searched as text. PDF output is searched as
 * raw bytes for colours and drawn strings, and goes through outside readers where the visible
 * words and their order matter.
 */
#include "quor-core/documents/delivery_document.hpp"

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/delivery/results.hpp"
#include "quor-core/documents/html_csv.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::delivery::document {
namespace {

using Lines = std::vector<std::string>;

// Sets many rules at once and compares the whole list, so a sentence that is missing, extra,
// reworded or out of place fails. A specification with nothing set must give an empty list, not a
// placeholder line.
TEST(SpecLines, EveryRuleInItsPlace) {
  EXPECT_EQ(spec_lines(spec::DeliverySpec{}), Lines{});

  spec::DeliverySpec s;
  // Values are joined in the order given, with commas and a final "or": these three read "WAV,
  // M4A/AAC or Ogg Vorbis".
  s.audio.formats = {spec::FileFormat::Wav, spec::FileFormat::M4a, spec::FileFormat::Ogg};
  // Rates are stored in hertz and read in kilohertz without needless decimals: 48000 gives "48
  // kHz" and 44100 gives "44.1 kHz". The higher rate stays first because it was given first.
  s.audio.sample_rates = {48000, 44100};
  s.audio.bit_depths = {24};
  // One and two channels have names, mono and stereo; 6 falls back to the number, "6 channels".
  s.audio.channels = {2, 1, 6};
  s.naming = spec::NamingRule{"{track}_{version}", true};
  // The sentence keeps this order, Instrumental before Full mix, unlike the package table, whose
  // columns go by kind.
  s.versions = {versions::VersionKind::Instrumental, versions::VersionKind::FullMix};
  s.require_stems = true;
  s.loudness = spec::LoudnessRule{};
  s.loudness->target_lufs = -23;
  s.loudness->tolerance_lu = 1;
  // Gating and scope are added to the same loudness sentence, while the short-term limit and the
  // range below get sentences of their own.
  s.loudness->dialogue_gated = true;
  s.loudness->applies_to = spec::LevelScope::All;
  s.loudness->max_short_term_lufs = -18;
  s.loudness->max_range_lu = 20;
  s.true_peak = spec::TruePeakRule{};
  s.true_peak->max_dbtp = -1;
  // A tolerance is shown beside the limit and not added to it: -1 with 0.5 reads "at most -1.0
  // dBTP (+0.5 dB allowed)".
  s.true_peak->tolerance_db = 0.5;
  s.quality = spec::QualityRules{};
  s.quality->min_headroom_db = 1;
  s.quality->no_limiting = true;
  s.quality->no_clipping = true;
  s.quality->max_dc_offset_pct = 0.5;
  s.quality->no_silent_files = true;
  s.quality->no_dual_mono = true;
  s.quality->min_correlation = 0.3;
  // One scope covers the whole quality group, so "(mixes)" has to appear on all seven of its
  // sentences.
  s.quality->applies_to = spec::AppliesTo::Mixes;
  // Seconds and frames share one sentence when both are set: "within 0.5 s and 2 frames".
  s.max_length_variance_secs = 0.5;
  s.max_length_variance_frames = 2;
  s.stems_start_together = spec::StemsTogetherRule{};
  // Only the rules lowered to a warning are named, so the must-pass entry for Format leaves no
  // trace. Limiting is given before Clipping here but is expected after it, so the sentence
  // doesn't follow the order of this list.
  s.severity = {{Rule::Limiting, spec::Severity::WarningOnly},
                {Rule::Format, spec::Severity::MustPass},
                {Rule::Clipping, spec::Severity::WarningOnly}};
  s.null_test = spec::NullRule{-60};
  EXPECT_EQ(spec_lines(s),
            (Lines{
                "Format: WAV, M4A/AAC or Ogg Vorbis",
                "Sample rate: 48 kHz or 44.1 kHz",
                "Bit depth: 24-bit",
                "Channels: stereo, mono or 6 channels",
                "Names fit {track}_{version} (stems too)",
                "Every track has: Instrumental, Full mix",
                "Every track comes with stems",
                "Loudness -23.0 LUFS \u00b11.0 LU, dialogue-gated, stems too",
                "Loudest 3 s (short-term) at most -18.0 LUFS",
                "Loudness range at most 20.0 LU",
                "True peak at most -1.0 dBTP (+0.5 dB allowed)",
                "Headroom: peaks at least 1.0 dB below full scale (mixes) (space above the peaks, "
                "not loudness)",
                "No master limiting (mixes)",
                "No clipping (mixes)",
                "DC offset at most 0.5% (mixes)",
                "No silent or blank files (mixes)",
                "No dual mono (stereo files really stereo) (mixes)",
                "Phase: correlation at least +0.30 throughout (mixes)",
                "Versions within 0.5 s and 2 frames of the full mix's length",
                "Stems start together (same start and length)",
                "Warning only (doesn't fail the delivery): Clipping, Master limiting",
                "Stems null against the full mix (at most -60 dB left)",
            }));
}

// Covers the wordings that the full specification above can't show, because a rule has one form at
// a time: one bound or two, frames or seconds alone, and scopes that add a suffix or none.
TEST(SpecLines, AlternativeForms) {
  spec::DeliverySpec s;
  s.loudness = spec::LoudnessRule{};
  s.loudness->target_lufs = -14;
  s.loudness->tolerance_lu = 1.5;
  s.loudness->min_range_lu = 4;
  // The limit is left at its default, which reads "at most 0.0 dBTP". With no tolerance set, the
  // bracket about what is allowed disappears.
  s.true_peak = spec::TruePeakRule{};
  s.true_peak->applies_to = spec::LevelScope::All;
  s.max_length_variance_frames = 3;
  // A frame allowance replaces "(same start and length)", the wording for a rule without one, with
  // "(within 12 frames)".
  s.stems_start_together = spec::StemsTogetherRule{12};
  EXPECT_EQ(spec_lines(s), (Lines{"Loudness -14.0 LUFS \u00b11.5 LU", "Loudness range at least 4.0 LU",
                                  "True peak at most 0.0 dBTP, stems too",
                                  "Versions within 3 frames of the full mix's length",
                                  "Stems start together (within 12 frames)"}));
  // Starts from an empty specification again, so the true peak and stem rules set above can't add
  // sentences to the second list.
  s = {};
  s.loudness = spec::LoudnessRule{};
  s.loudness->min_range_lu = 4;
  // With both bounds set, the two half sentences become one: "Loudness range 4.0 to 12.0 LU".
  s.loudness->max_range_lu = 12;
  s.max_length_variance_secs = 1;
  s.quality = spec::QualityRules{};
  s.quality->no_clipping = true;
  // A scope of everything adds no suffix, so the sentence is plain "No clipping". The quality rule
  // is set after the length rule but still comes before it in the result, since the order is fixed
  // by the function.
  s.quality->applies_to = spec::AppliesTo::All;
  EXPECT_EQ(spec_lines(s), (Lines{"Loudness 0.0 LUFS \u00b10.0 LU", "Loudness range 4.0 to 12.0 LU",
                                  "No clipping", "Versions within 1.0 s of the full mix's length"}));
}

// Builds one rule result with the same expected, found and evidence text each time, so the
// document tests can search for known words. Passing false for `measured` is what brings out the
// "A guess" or "From the name" tag beside the evidence.
RuleResult result(Rule rule, Outcome outcome, std::string subject, bool measured = true,
                  spec::Severity severity = spec::Severity::MustPass) {
  RuleResult r;
  r.rule = rule;
  r.outcome = outcome;
  r.subject = std::move(subject);
  r.expected = "48 kHz";
  r.found = "44.1 kHz";
  r.evidence = "Read from the header.";
  r.measured = measured;
  r.severity = severity;
  return r;
}

// Makes one timed finding, with times in seconds. `worst` is ready-made text that the QC table
// prints as it stands.
quality::Span span(double start, double end, std::string worst = "-0.1 dBFS",
                   quality::SpanKind kind = quality::SpanKind::Clipping) {
  return {kind, start, end, std::move(worst)};
}

// A check of "Café Album" with one failure of each weight, a guess, a name-only result, a timed
// problem, a package of two tracks and a null test.
DeliveryReport sample_report() {
  DeliveryReport r;
  r.root = "/deliveries/Caf\u00e9 Album";
  r.spec.name = "House masters";
  r.spec.revision = 3;
  r.spec.author = "Agency";
  // The outer spaces are there on purpose: the HTML test expects the note without them, directly
  // inside its paragraph.
  r.spec.notes = "  Send stems in a folder.  ";
  r.spec.audio.sample_rates = {48000};
  // Given in the opposite order to the expected table columns, so a table that copied this order
  // would fail.
  r.spec.versions = {versions::VersionKind::Instrumental, versions::VersionKind::FullMix};
  r.spec.require_stems = true;
  r.files.resize(3);
  using music_model::Confidence;
  using versions::VersionKind;
  r.tracks.resize(2);
  r.tracks[0].track = "Opening";
  // Confidence decides the cell text: High here and Medium on the second track read "Yes", while
  // Low reads "Probably".
  r.tracks[0].found = {{VersionKind::FullMix, {"Opening.wav"}, Confidence::High},
                       {VersionKind::Instrumental, {"Opening inst.wav"}, Confidence::Low}};
  r.tracks[0].stems = {"Opening drums.wav", "Opening bass.wav"};
  r.tracks[1].track = "Closing";
  // This track has neither an instrumental nor stems. The specification asks for both, so its row
  // must show "Missing" twice.
  r.tracks[1].found = {{VersionKind::FullMix, {"Closing.wav"}, Confidence::Medium}};
  r.loose_stems = {"Stray pad.wav"};
  // The outcomes are mixed on purpose so that ordering has work to do. Entries 1 and 4 are changed
  // by index below, and other tests change entry 0, so inserting a result anywhere but at the end
  // breaks them.
  r.results = {result(Rule::SampleRate, Outcome::Pass, "Opening.wav"),
               result(Rule::SampleRate, Outcome::Fail, "Closing.wav"),
               result(Rule::Limiting, Outcome::Warn, "Opening.wav", false),
               result(Rule::Versions, Outcome::NotChecked, "Opening", false),
               result(Rule::Clipping, Outcome::Fail, "Opening.wav", true, spec::Severity::WarningOnly)};
  // The only timed finding in the sample. 65.3 and 66 seconds appear in the QC table as 1:05.3 and
  // 1:06.0.
  r.results[4].spans = {span(65.3, 66, "+0.4 dBFS")};
  // Carries characters that HTML must escape but a PDF must show unchanged; both documents are
  // checked for their own form.
  r.results[1].found = "44.1 kHz & <more>";
  nulltest::NullResult null;
  null.mix = "Opening.wav";
  null.stems = {"Opening drums.wav", "Opening bass.wav"};
  // Shown to one decimal, -32.5 dB, while the limit of -60 is shown without decimals.
  null.residual_db = -32.46;
  null.passed = false;
  null.limit_db = -60;
  null.notes = {"The bass stem is late."};
  r.null_tests = {{"Opening", null}};
  // Counts are set by hand and must agree with the results above. The failure that only warns has
  // its own count, which the PDF adds to the warnings: 1 + 1 gives the 2 in its facts row.
  r.counts = {.pass = 1, .fail = 1, .warn = 1, .not_checked = 1, .fail_warning_only = 1};
  r.passed = false;
  r.notes = {"One stem matched no track."};
  r.plain.headline = "Not ready to send: 1 problem to fix in 1 file or track.";
  r.plain.files = {
      {"Closing.wav",
       "Needs fixing",
       {{"Sample rate is 44.1 kHz.", "the whole file", "Export again at 48 kHz.", true, "fail"}}}};
  return r;
}

// Checks the subtitle with its optional parts present and then changed. Only the last part of the
// root path is used, so the folder reads "Café Album".
TEST(Subtitle, NamesFolderSpecAuthorAndTime) {
  auto r = sample_report();
  EXPECT_EQ(
      subtitle(r, "5 Mar 2026, 14:07"),
      "Caf\u00e9 Album against House masters (revision 3) from Agency \u00b7 checked 5 Mar 2026, 14:07");
  // With no name the specification is called "an untitled spec", and the empty time passed below
  // drops the "checked" part together with its separator.
  r.spec.name.clear();
  r.spec.author = "  ";
  r.spec.origin = spec::Origin{};
  r.spec.origin->changed_by_you = true;
  EXPECT_EQ(subtitle(r, ""),
            "Caf\u00e9 Album against an untitled spec (revision 3) from    (changed by you)");
}

// Each result is reduced to its label and subject so that a mismatch is readable. The sample's
// entries 0 to 4 must come back as 1, 4, 2, 3, 0: both failures, the check, the unmeasured one,
// then the pass. The pointers refer to results inside the report, so it has to outlive the list.
TEST(DisplayOrder, FailuresFirstWarningOnlyAmongThem) {
  const auto r = sample_report();
  std::vector<std::string> seen;
  for (const RuleResult* x : ordered(r)) seen.push_back(std::string(rule_label(x->rule)) + "/" + x->subject);
  EXPECT_EQ(seen, (std::vector<std::string>{"Sample rate/Closing.wav", "Clipping/Opening.wav",
                                            "Master limiting/Opening.wav", "Versions/Opening",
                                            "Sample rate/Opening.wav"}));
}

// Shows that sorting comes before cutting. The report lists File 4 first, so cutting first would
// lose File 0; after sorting, the 400 rows are 100 each from File 0 to File 3, and File 4 drops
// out.
TEST(QcRows, SortedBySubjectThenStartAndCut) {
  DeliveryReport r;
  // 500 timed problems over five files, given latest first; passes never appear.
  for (int f = 4; f >= 0; --f) {
    auto x = result(Rule::Clipping, Outcome::Fail, "File " + std::to_string(f) + ".wav");
    for (int i = 99; i >= 0; --i) x.spans.push_back(span(i, i + 0.5));
    r.results.push_back(x);
  }
  // This name would sort ahead of the "File" subjects, so a pass that slipped through would show
  // up as the first row.
  auto passed = result(Rule::TruePeak, Outcome::Pass, "A first.wav");
  passed.spans = {span(1, 2)};
  r.results.push_back(passed);
  const auto rows = qc_rows(r);
  ASSERT_EQ(rows.size(), 400U);
  EXPECT_EQ(rows.front().first->subject, "File 0.wav");
  EXPECT_EQ(rows.front().second->start_secs, 0);
  // Row 99 is the last of File 0 and row 100 the first of File 1, which pins both the order by
  // start time and the change of subject.
  EXPECT_EQ(rows[99].second->start_secs, 99);
  EXPECT_EQ(rows[100].first->subject, "File 1.wav");
  EXPECT_EQ(rows.back().first->subject, "File 3.wav");
  EXPECT_EQ(rows.back().second->start_secs, 99);

  // Minutes are never turned into hours, so 3600 seconds reads "60:00.0".
  for (const auto& [secs, text] :
       std::vector<std::pair<double, std::string>>{{65.3, "1:05.3"},
                                                   {5, "0:05.0"},
                                                   {0, "0:00.0"},
                                                   {-2.5, "0:00.0"},
                                                   {59.96, "1:00.0"},
                                                   {3600, "60:00.0"},
                                                   {std::nan(""), "\u2013"},
                                                   {std::numeric_limits<double>::infinity(), "\u2013"}})
    EXPECT_EQ(qc_time(secs), text) << secs;
}

// Timed problems past the table's 400 rows are said to be left out, in both documents; a table
// that holds them all says nothing of the kind.
TEST(QcRows, TheDocumentsSayWhatTheTableLeavesOut) {
  QUOR_NEED_TOOLS("pdftotext");
  temp_dir::TempDir dir("document-qc-rows");
  const std::string note =
      "Only the first 400 of 401 timed problems are listed here; the QC sheet saved from this check lists "
      "every one.";
  // The number is the total of timed problems in the report, one at the limit and one just past
  // it.
  for (const std::size_t spans : {400U, 401U}) {
    auto r = sample_report();
    // Keeps just the first result and turns it into a failure, which also removes the sample's own
    // timed clipping finding so that the total is exact.
    r.results.resize(1);
    r.results[0].outcome = Outcome::Fail;
    r.results[0].spans.clear();
    // Starts at 1 because the warning added below brings the last problem: 399 + 1 makes 400, and
    // 400 + 1 makes 401.
    for (std::size_t i = 1; i < spans; ++i) r.results[0].spans.push_back(span(i, i + 0.5));
    auto passed = result(Rule::TruePeak, Outcome::Pass, "Passed.wav");
    // Two timed findings on a pass must not be counted. If they were, the 400 case would come to
    // 402 and the note would appear wrongly.
    passed.spans = {span(1, 2), span(3, 4)};
    r.results.push_back(passed);
    auto other = result(Rule::Clipping, Outcome::Warn, "Other.wav");
    other.spans = {span(0, 1)};
    r.results.push_back(other);
    const bool cut = spans > 400;
    EXPECT_EQ(html(r, {}, "").find("<p class=\"muted\">" + note + "</p>") != std::string::npos, cut) << spans;
    const auto path = dir.write("d" + std::to_string(spans) + ".pdf", pdf(r, {}, ""));
    const auto text = tools::run("pdftotext", {path.native(), "-"});
    ASSERT_TRUE(text.ok());
    // The PDF wraps the note over several lines, so line and page breaks become single spaces
    // before the sentence is searched for.
    const std::string flat = std::regex_replace(text.out, std::regex("[ \n\f]+"), " ");
    EXPECT_EQ(flat.find(note) != std::string::npos, cut) << spans << "\n" << flat.substr(0, 400);
  }
}

// Goes through the three sources in turn: kinds the specification asks for, kinds found in the
// tracks, and none at all.
TEST(PackageKinds, FromTheSpecElseFromWhatWasFound) {
  auto r = sample_report();
  using K = versions::VersionKind;
  EXPECT_EQ(package_kinds(r), (std::vector<K>{K::FullMix, K::Instrumental}));
  r.spec.versions.clear();
  // A kind found on one track alone is enough to give the table a column, even though this entry
  // lists no files.
  r.tracks[1].found.push_back({K::Cut30, {}, music_model::Confidence::High});
  EXPECT_EQ(package_kinds(r), (std::vector<K>{K::FullMix, K::Instrumental, K::Cut30}));
  for (auto& t : r.tracks) t.found.clear();
  EXPECT_EQ(package_kinds(r), std::vector<K>{});
  // Tracks but no kinds: neither document draws a package table or mentions loose stems.
  const auto page = html(r, {}, "");
  EXPECT_EQ(page.find("<h2>Package</h2>"), std::string::npos);
  EXPECT_EQ(page.find("didn't match a track"), std::string::npos);
  // Text drawn in a PDF can be stored as a string in round brackets, so this looks for the heading
  // itself in the raw bytes. It relies on page content being written uncompressed.
  EXPECT_EQ(pdf(r, {}, "").find("(Package)"), std::string::npos);
}

// Reads the fill colour of the verdict bar from raw PDF bytes: three numbers set by "rg", then a
// filled rectangle at x 48.00 that is 2.50 wide. Its y and height may vary. Moving or resizing the
// bar, or compressing page content, gives an empty string, and the verdict test then fails in each
// case.
std::string verdict_bar(const std::string& pdf_bytes) {
  static const std::regex bar(R"(([0-9.]+ [0-9.]+ [0-9.]+) rg 48\.00 [0-9.]+ 2\.50 [0-9.]+ re f)");
  std::smatch m;
  return std::regex_search(pdf_bytes, m, bar) ? m[1].str() : "";
}

// The verdict is coloured by whether the delivery passed; a pass with anything unmeasured is
// neutral, and a failure is red even when its counts would say otherwise.
TEST(Verdict, ColourFollowsPassedAndWhatWasMeasured) {
  auto r = sample_report();
  // Red, green and blue as fractions of 1, compared as text, so a different number of decimals
  // would fail too.
  const std::string green = "0.106 0.498 0.231", red = "0.776 0.157 0.157", grey = "0.541 0.561 0.600";
  struct Case {
    bool passed;
    std::uint64_t fail, not_checked;
    std::string css, bar;
  };
  for (const auto& c : std::vector<Case>{{true, 0, 0, "pass", green},
                                         {true, 0, 2, "notChecked", grey},
                                         {false, 0, 0, "fail", red},
                                         {false, 1, 1, "fail", red}}) {
    // Only these three values change between cases. The sample's warning and its warning-only
    // failure stay counted throughout, so the first case also shows that warnings don't take the
    // green away.
    r.passed = c.passed;
    r.counts.fail = c.fail;
    r.counts.not_checked = c.not_checked;
    EXPECT_NE(html(r, {}, "").find("<div class=\"verdict " + c.css + "\">"), std::string::npos) << c.css;
    EXPECT_EQ(verdict_bar(pdf(r, {}, "")), c.bar) << c.css;
  }
}

TEST(Html, EveryPartInPlaceAndEscaped) {
  auto r = sample_report();
  // Entry 0 is a pass, so the awkward name goes into the table of rules without disturbing the
  // parts about problems.
  r.results[0].subject = "Say \"hi\" & <go>.wav";
  const auto page = html(r, {}, "5 Mar 2026, 14:07");
  // Each part is searched for from the start of the page, so order is checked only within a part.
  // The long ones span several headings for that reason.
  for (const char* part : {
           "<title>Caf\u00e9 Album \u2014 Delivery report</title>",
           "<div class=\"verdict fail\"><b>Not ready to send: 1 problem to fix in 1 file or track.</b>",
           " \u00b7 3 files</span></div>",
           "<h2>What to fix</h2><h3 class=\"mono\">Closing.wav</h3><p><b>Needs fixing</b></p><ul><li><span "
           "class=\"pill fail\">fail</span> Sample rate is 44.1 kHz. <span class=\"muted\">Where: the whole "
           "file.</span> <b>Fix:</b> Export again at 48 kHz.</li></ul><p class=\"muted\">One stem matched no "
           "track.</p><h2>The spec</h2><ul><li>Sample rate: 48 kHz</li>",
           "<p class=\"muted\">Send stems in a folder.</p><h2>Package</h2>",
           "<th>Track</th><th>Full mix</th><th>Instrumental</th><th>Stems</th>",
           "<tr><td>Opening</td><td><span class=\"pill pass\">Yes</span></td><td><span class=\"pill "
           "warn\">Probably</span></td><td>2</td></tr>",
           "<tr><td>Closing</td><td><span class=\"pill pass\">Yes</span></td><td><span class=\"pill "
           "fail\">Missing</span></td><td><span class=\"pill fail\">Missing</span></td></tr>",
           "<p class=\"muted\">1 stem didn't match a track by name.</p>",
           "<div class=\"f fail\"><b>Opening</b>: 2 stems against Opening.wav: -32.5 dB left over (limit -60 "
           "dB). The bass stem is late.</div>",
           "<tr><td class=\"mono\">Opening.wav</td><td class=\"mono\">1:05.3</td><td "
           "class=\"mono\">1:06.0</td>"
           "<td>Clipping</td><td>+0.4 dBFS</td></tr>",
           "<td><span class=\"pill warn\">Fail (warning only)</span></td><td>Clipping<br><span "
           "class=\"muted\">warning only</span></td>",
           "<td>44.1 kHz &amp; &lt;more&gt;</td>",
           "Say &quot;hi&quot; &amp; &lt;go&gt;.wav",
           "Read from the header. <span class=\"tag\">A guess</span>",
           "Read from the header. <span class=\"tag\">From the name</span>",
           "\"Couldn't measure\" is never a pass.",
       })
    EXPECT_NE(page.find(part), std::string::npos) << part;
  EXPECT_EQ(page.find("Say \"hi\""), std::string::npos);
  // Both searches must reach the same line break, which means there is none between the verdict
  // and the end of the main element.
  EXPECT_EQ(page.find('\n', page.find("<div class=\"verdict")), page.find('\n', page.find("</main>")));

  r.spec = {};
  EXPECT_NE(html(r, {}, "").find("<p class=\"muted\">This spec has no rules.</p>"), std::string::npos);
}

TEST(Html, WholePageParses) {
  QUOR_NEED_TOOLS("xmllint");
  brand::Branding b;
  // The ampersand, quotes and angle brackets in the branding reach the page too, and would break
  // its markup if they were not escaped.
  b.name = "Caf\u00e9 & \"Sons\"";
  b.title = "  Intake <report>  ";
  temp_dir::TempDir dir("document-html");
  const auto path = dir.write("d.html", html(sample_report(), b, "5 Mar 2026, 14:07"));
  const auto problems = tools::html_problems(path);
  // An unset result means the tool gave no answer, which is kept apart from an empty string,
  // meaning it found no problems.
  ASSERT_TRUE(problems) << "xmllint didn't run";
  EXPECT_EQ(*problems, "");
}

// The whole PDF through real readers: a clean cross-reference table, its title, and every part in
// its order, including the facts row where a warning-only failure counts as a warning.
TEST(Pdf, ReadersSeeEveryPart) {
  QUOR_NEED_TOOLS("qpdf", "pdftotext", "pdfinfo");
  brand::Branding b;
  b.name = "Caf\u00e9 Sound";
  // The euro sign lies outside Latin-1, so getting it back from the reader shows that the PDF's
  // text encoding covers more than that set.
  b.contact = "\u20ac rates";
  temp_dir::TempDir dir("document-pdf");
  auto r = sample_report();
  // Enough rules for a second page.
  for (int i = 0; i < 30; ++i) r.results.push_back(result(Rule::BitDepth, Outcome::Pass, "Extra.wav"));
  const auto path = dir.write("d.pdf", pdf(r, b, "5 Mar 2026, 14:07"));
  EXPECT_TRUE(tools::run("qpdf", {"--check", path.native()}).ok());
  const auto info = tools::run("pdfinfo", {path.native()});
  // pdfinfo pads its labels into columns, so runs of spaces are collapsed before lines are
  // compared.
  const std::string facts = std::regex_replace(info.out, std::regex(" +"), " ");
  for (const char* fact : {"Title: Caf\u00e9 Album: Delivery report\n", "Producer: Zelv Audio\n",
                           "Pages: 2\n", "Page size: 595 x 842 pts (A4)\n"})
    EXPECT_NE(facts.find(fact), std::string::npos) << fact << info.out;
  const auto text = tools::run("pdftotext", {"-layout", path.native(), "-"});
  ASSERT_TRUE(text.ok());
  // pdftotext lays the facts out in a row; collapse runs of spaces so the order can be checked.
  std::string flat = std::regex_replace(text.out, std::regex("[ \n\f]+"), " ");
  // Where the last part was found. Each search starts here, so a part that appears only earlier in
  // the text counts as missing. The facts row still expects one pass despite the 30 added above,
  // because it shows the report's counts and doesn't recount the results.
  std::size_t at = 0;
  for (const char* part : {
           "Caf\u00e9 Sound",
           "\u20ac rates",
           "Delivery report",
           "Caf\u00e9 Album against House masters (revision 3) from Agency \u00b7 checked 5 Mar 2026, 14:07",
           "Not ready to send: 1 problem to fix in 1 file or track.",
           "Files Passed Failed Warnings Couldn't measure 3 1 1 2 1",
           "One stem matched no track.",
           "What to fix",
           "Closing.wav: Needs fixing",
           "Sample rate is 44.1 kHz. Where: the whole file. Fix: Export again at 48 kHz.",
           "The spec",
           "\u2022 Sample rate: 48 kHz",
           "Send stems in a folder.",
           "Package",
           "Track Full mix Instrumental Stems",
           "Opening Yes Probably 2",
           "Closing Yes Missing Missing",
           "Null tests",
           "Opening: 2 stems against Opening.wav: -32.5 dB left over (limit -60 dB). The bass stem is late.",
           "QC sheet: where the problems are",
           "File From To Problem Worst",
           "Opening.wav 1:05.3 1:06.0 Clipping +0.4 dBFS",
           "Every rule",
           "Fail \u00b7 Sample rate (must pass) \u00b7 Closing.wav: expected 48 kHz; measured 44.1 kHz & "
           "<more>.",
           "Fail (warning only) \u00b7 Clipping (warning only)",
           "Check \u00b7 Master limiting (must pass) \u00b7 Opening.wav: expected 48 kHz; measured 44.1 kHz. "
           "Read "
           "from the header. (a guess)",
           "Read from the header. (from the name)",
           "Pass \u00b7 Sample rate (must pass) \u00b7 Opening.wav",
           "\"Couldn't measure\" is never a pass.",
       }) {
    const auto found = flat.find(part, at);
    EXPECT_NE(found, std::string::npos) << part << "\n" << flat;
    // Moves on only after a match, so one missing part gives one failure and the search for the
    // next goes on from the last good place.
    if (found != std::string::npos) at = found;
  }
  // Searched from the beginning, since the footer is not part of the reading order above. Naming
  // page 2 proves that it is drawn beyond the first page.
  EXPECT_NE(flat.find("Caf\u00e9 Sound \u00b7 Delivery report: Caf\u00e9 Album \u00b7 prepared with Zelv "
                      "Audio \u00b7 page 2"),
            std::string::npos)
      << flat;

  // Without rules, branding or a time, the PDF still has to be readable. The word "checked" may
  // not occur anywhere in its text, so new fixed wording that uses it would fail here.
  r.spec = {};
  const auto bare = dir.write("bare.pdf", pdf(r, {}, ""));
  const auto bare_text = tools::run("pdftotext", {"-layout", bare.native(), "-"});
  EXPECT_NE(bare_text.out.find("This spec has no rules."), std::string::npos);
  EXPECT_EQ(bare_text.out.find("checked"), std::string::npos);
}

}  // namespace
}  // namespace quor_core::delivery::document
