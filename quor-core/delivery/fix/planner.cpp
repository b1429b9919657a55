/*
 * Turns the report of a delivery check into a plan for a fixed copy: which files are kept,
 * renamed, converted, turned up or down, tagged or summed, and which problems stay with the user.
 * plan_with settles the destination and checks the report's paths, then hands over to a single
 * Planner, whose run takes the stages in a fixed order. The walk over delivered files fills maps
 * keyed by delivered path or by output path, and the later stages for tags, missing versions,
 * grouped stems and track details read them. Failures that a stage answers are recorded as rule
 * and subject pairs, so the closing pass reports just the rest. Files the report doesn't name are
 * gathered last, once the planned output names are known.
 */
#include "quor-core/delivery/fix/planner.hpp"
#include "quor-core/delivery/track_rules.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/build_names.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/parallel.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/check.hpp"
#include "quor-core/delivery/file_rules.hpp"
#include "quor-core/delivery/fix/level.hpp"
#include "quor-core/delivery/fix/names.hpp"
#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/spec/spec_naming.hpp"
#include "quor-core/delivery/versions/tracks.hpp"
#include "quor-core/delivery/versions/versions_guess.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/metadata/presets.hpp"
#include "quor-core/metadata/track.hpp"
#include "quor-core/stems/stem_mix.hpp"
#include "quor-core/tagging/names.hpp"

namespace quor_core::delivery::fix {
namespace {

namespace fs = std::filesystem;
using build::PcmFormat;
using metadata::Field;
using metadata::FieldMap;
using stem_mix::StemKind;
using versions::TrackVersions;
using versions::VersionKind;

// Absorbs binary rounding when a sum of decimals is held against a limit. A peak of -3.2 raised by
// 2.2 may come out a hair off -1.0, and without the slack it could be refused by a ceiling it
// exactly meets.
constexpr double kSlack = 1e-9;

// ---- Words ---------------------------------------------------------------------------------

constexpr std::string_view kWhyReadable =
    "Zelv can't read this file, so it can't fix it: bounce or export it again.";
constexpr std::string_view kWhyOwnAdvice =
    "Zelv can't fix this one on its own: see the check's advice for this rule.";
constexpr std::string_view kWhyChannels =
    "Mono to stereo (or back) is a mix choice: bounce it with the channels the spec asks for.";
constexpr std::string_view kWhyLevel =
    "Level and mix choices are yours: Zelv only ever turns a whole file up or down, never limits or "
    "compresses, and won't turn a mix down when its stems must still add up to it. Change the level in "
    "your session and bounce again.";
constexpr std::string_view kWhySession =
    "This is in the recording or the mix: fix it in your session (a DC filter, a polarity or panning "
    "change) and bounce again. Zelv won't change the sound.";
constexpr std::string_view kWhyRecording =
    "This is in the recording: Zelv won't edit audio. Fix it in your editor and bounce again.";
constexpr std::string_view kWhyTogether =
    "Every mix and stem has to be bounced from the same start to the same end: bounce them again "
    "together from your session.";
// A sum is made only from every stem of its track: one left out would be missing from it unheard.
constexpr std::string_view kWhyStemUnread =
    "One of this track's stems can't be read, so a sum would leave it out: export it again from your "
    "session, then make it pass.";
constexpr std::string_view kWhyBook =
    "Audiobook files are fixed in your editor or encoder: Zelv doesn't change them yet.";

// Supplies left_over with the sentence for a failure that no stage answered. The views point at
// string literals, so they stay valid after the call. A rule without a case of its own gets the
// general advice, so a new rule still ends with a usable sentence.
std::string_view rule_why(Rule rule) {
  switch (rule) {
    case Rule::Readable: return kWhyReadable;
    case Rule::Channels: return kWhyChannels;
    case Rule::Stems: return "Zelv can't make stems from a finished mix: export them from your session.";
    case Rule::LengthVariance:
    case Rule::StemsTogether: return kWhyTogether;
    case Rule::NullTest:
      return "The stems don't add up to the mix: something on the master bus (or a missing track) is in "
             "one and not the other. Bounce mix and stems again with the same processing.";
    case Rule::Clipping:
    case Rule::Headroom:
    case Rule::Limiting:
    case Rule::ShortTermLoudness:
    case Rule::LoudnessRange:
    case Rule::Rms:
    case Rule::PeakLevel: return kWhyLevel;
    case Rule::DcOffset:
    case Rule::DualMono:
    case Rule::Phase: return kWhySession;
    case Rule::Silence:
    case Rule::NoiseFloor:
    case Rule::DigitalSilence:
    case Rule::RoomTone:
    case Rule::Pauses: return kWhyRecording;
    case Rule::BitRate:
    case Rule::FileLength:
    case Rule::FileSize:
    case Rule::Consistency:
    case Rule::Credits:
    case Rule::RetailSample:
    case Rule::ChapterNumbering:
    case Rule::BookNaming: return kWhyBook;
    case Rule::MetadataCodes:
      return "Zelv won't guess a registration code: correct it in Metadata from your registration record.";
    case Rule::MetadataConsistent:
      return "The versions disagree and Zelv won't pick a winner: make them the same in Metadata.";
    default: return kWhyOwnAdvice;
  }
}

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// a field is added. The empty string after the switch is reached just by a value outside the list.
std::string_view field_label(Field field) {
  switch (field) {
    case Field::Title: return "Title";
    case Field::Artist: return "Artist";
    case Field::Album: return "Album";
    case Field::Composers: return "Composers";
    case Field::Publishers: return "Publishers";
    case Field::Isrc: return "ISRC";
    case Field::Iswc: return "ISWC";
    case Field::Pro: return "PRO";
    case Field::CatalogueNumber: return "Catalogue number";
    case Field::Description: return "Description";
    case Field::Bpm: return "BPM";
    case Field::Key: return "Key";
    case Field::Genre: return "Genre";
    case Field::Mood: return "Mood";
    case Field::Instrumentation: return "Instrumentation";
    case Field::VersionType: return "Version type";
    case Field::Explicit: return "Explicit";
    case Field::Vocals: return "Vocals";
    case Field::TempoFeel: return "Tempo feel";
    case Field::Keywords: return "Keywords";
  }
  return "";
}

// These words reach the disk as well as the screen: grouped_stems joins them to the track's name,
// so drums of "Night Drive" are planned as "Night Drive_Drums.wav". Changing a label changes the
// files that get made.
std::string_view group_label(StemKind kind) {
  switch (kind) {
    case StemKind::Drums: return "Drums";
    case StemKind::Percussion: return "Percussion";
    case StemKind::Bass: return "Bass";
    case StemKind::Keys: return "Keys";
    case StemKind::Guitars: return "Guitars";
    case StemKind::Synths: return "Synths";
    case StemKind::StringsBrass: return "Strings & Brass";
    case StemKind::Vocals: return "Vocals";
    case StemKind::Fx: return "FX";
    case StemKind::Other: return "Other";
  }
  return "";
}

std::string_view pcm_name(PcmFormat format) {
  switch (format) {
    case PcmFormat::i16: return "16-bit";
    case PcmFormat::i24: return "24-bit";
    case PcmFormat::f32: return "32-bit float";
  }
  return "";
}

// Sums compare formats by this width, and depth_part uses it to tell padding from a real
// reduction. Two formats that shared a width would be taken as the same depth by sum_format and
// grouped_stems.
unsigned pcm_bits(PcmFormat format) {
  switch (format) {
    case PcmFormat::i16: return 16;
    case PcmFormat::i24: return 24;
    case PcmFormat::f32: return 32;
  }
  return 0;
}

// Why a delivered file can't take tags as it is, or nothing when it can. A file that can't be
// sniffed is left to the writer, which says why.
std::optional<std::string> untaggable(const fs::path& path) {
  auto container = sniff::sniff_path(path);
  if (!container) return std::nullopt;
  auto format = metadata::format_of(path, *container);
  // The variant holds a sentence in place of a format when the file takes no tags. It is moved out
  // because the variant is a local that ends here.
  if (auto* sentence = std::get_if<std::string>(&format)) return std::move(*sentence);
  return std::nullopt;
}

// The depth part of a conversion step, as "24-bit → 16-bit".
std::string depth_part(const FileFacts& f, PcmFormat target) {
  // say_kept_float calls this again with the same facts and target to find the text inside a
  // finished step, so equal arguments must give equal text. The text must not contain a comma
  // followed by a space either, or step_parts would cut it in two.
  const auto from = !f.bit_depth ? std::string{"unknown depth"}
                    : f.is_float ? fmt::format("{}-bit float", *f.bit_depth)
                                 : fmt::format("{}-bit", *f.bit_depth);
  // Going from 16-bit to 24-bit is marked as padded because 16 < 24, and 24-bit to 32-bit float is
  // marked too. A file of unknown depth has nothing to compare, so it gets no mark.
  const bool padded = f.bit_depth && *f.bit_depth < pcm_bits(target);
  return fmt::format("{} → {}{}", from, pcm_name(target), padded ? " (padded: it won't sound better)" : "");
}

// The parts of a step's text, which are joined by ", ".
std::vector<std::string> step_parts(std::string_view what) {
  // Undoes the join made in format_stage: "48 kHz → 44.1 kHz, 24-bit → 16-bit" comes back as two
  // parts. Text without a separator comes back as one part, and so does empty text.
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    const auto comma = what.find(", ", at);
    // When no separator is left, comma is npos, and npos minus at is still at least the length
    // that remains, so substr takes the rest of the text.
    parts.emplace_back(what.substr(at, comma - at));
    if (comma == std::string_view::npos) return parts;
    at = comma + 2;
  }
}

// Whole thousands are shown without a decimal, so 48000 reads "48 kHz" and 44100 reads "44.1 kHz".
std::string khz_text(std::uint32_t rate) {
  if (rate % 1000 == 0) return fmt::format("{:.0f} kHz", rate / 1000.0);
  return fmt::format("{:.1f} kHz", numbers::round_half_away(rate / 1000.0, 1));
}

// ---- Paths ---------------------------------------------------------------------------------

std::string folder_of(std::string_view path) {
  // A file at the root gives an empty folder, which in_folder takes as no folder at all. Splitting
  // with folder_of and name_of and joining with in_folder therefore gives back the same path.
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string{} : std::string{path.substr(0, slash)};
}

std::string name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string{slash == std::string_view::npos ? path : path.substr(slash + 1)};
}

// Cuts at the last dot, so "Mix v1.2.wav" gives "Mix v1.2". It expects a bare name: with a whole
// path, a dot in a folder name could be taken for the start of the extension.
std::string stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return std::string{dot == std::string_view::npos ? name : name.substr(0, dot)};
}

// Gives the text after the last dot in its own case, without the dot. An empty result covers both
// no dot and a trailing one, which is why callers test it before adding a dot back.
std::string extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string{} : std::string{name.substr(dot + 1)};
}

std::string in_folder(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string{name} : fmt::format("{}/{}", folder, name);
}

// A planned output that lands in the copy's own records folder, or leaves the copy, is refused:
// the writer would otherwise overwrite the copy's records or write outside it.
std::optional<QuorError> unsafe_output(std::string_view out) {
  const fs::path p{std::string{out}};
  // Joining an absolute path to the copy's folder would replace that folder, and an empty path
  // would name the folder itself.
  if (out.empty() || p.has_root_path()) {
    return QuorError::message(
        fmt::format("The plan would write {} outside the fixed copy, so Zelv won't make it.", out));
  }
  bool first = true;
  for (const auto& part : p) {
    const auto s = part.string();
    // A parent step is refused wherever it stands, even in a path such as "a/../b" that would end
    // up inside after all.
    if (s == "..") {
      return QuorError::message(
          fmt::format("The plan would write {} outside the fixed copy, so Zelv won't make it.", out));
    }
    // The records folder sits at the top of the copy, so just the first part is compared, and a
    // .zelv folder deeper down passes. Case is ignored because many file systems treat .ZELV as
    // the same folder.
    if (first && text::ascii_lower(s) == ".zelv") {
      return QuorError::message(
          fmt::format("The delivery holds {}, which would land in the fixed copy's own .zelv folder: rename "
                      "it in the delivery and check again.",
                      out));
    }
    first = false;
  }
  return std::nullopt;
}

// ---- Stem kinds ----------------------------------------------------------------------------

// A stem's kind from its file name; none for a reference stem.
std::optional<StemKind> stem_kind(std::string_view file_name) {
  return stem_mix::automatic_kind(lexicon::classify(file_name, {}).group, stem_of(file_name));
}

// Minor keys get an "m" after the tonic and other modes get the tonic alone, so A minor is written
// "Am" and C major "C".
std::string key_text(const lexicon::MusicalKey& key) {
  return key.mode == lexicon::Mode::Minor ? key.tonic + "m" : key.tonic;
}

// Trims every character that is neither a letter nor a digit from both ends.
std::string trim_non_alnum(std::string_view s) {
  // begin starts past the end and end at zero, so text without a letter or digit leaves begin >=
  // end and gives an empty string. Walking by code point keeps a multi-byte letter whole.
  // Characters between two kept ones stay: "_drums (L) " becomes "drums (L".
  std::size_t begin = s.size(), end = 0, pos = 0;
  while (pos < s.size()) {
    const auto start = pos;
    const char32_t c = text::next_code_point(s, pos);
    if (text::is_alphanumeric(c)) {
      begin = std::min(begin, start);
      end = pos;
    }
  }
  return begin >= end ? std::string{} : std::string{s.substr(begin, end - begin)};
}

// The search starts from the front again after each cut, so a match that forms across a cut goes
// too: removing "abc" from "aabcbc" leaves nothing. An empty search text has to return early,
// since it is found at position 0 for ever and the loop would not end.
void erase_all(std::string& s, std::string_view what) {
  if (what.empty()) return;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what)) s.erase(at, what.size());
}

// ---- The planner ---------------------------------------------------------------------------

struct OutFormat {
  std::uint32_t rate = 0;
  PcmFormat format = PcmFormat::i24;
  std::uint16_t channels = 2;
};

// A gain that has passed the limits in level_stage. rule names the failure that asked for it, and
// format_stage marks it as handled once the file is sure to be written anew.
struct PlannedGain {
  double db = 0;
  Rule rule = Rule::Loudness;
  bool short_term_kept = false;  // the loudest 3 s was measured and stays under its limit
};

// Where a delivered file sits among the tracks.
struct Placement {
  // Points into the report's own list, so it lasts as long as the report does. Null means the file
  // belongs to no track, and number is then 0.
  const TrackVersions* track = nullptr;
  std::size_t number = 0;  // 1-based
  bool in_stems = false;
};

// Holds one plan while it is built up. It keeps references to the report, the options and the
// maker, so those must outlive it. run is good for one call, because it moves the plan out and
// leaves the maps filled.
class Planner {
 public:
  Planner(const DeliveryReport& report, const FixOptions& options, CutdownMaker& maker)
      : report_(report), spec_(report.spec), options_(options), maker_(maker) {}

  Result<FixPlan> run(fs::path out_dir, std::string folder_name);

 private:
  // One fix left to the user; its pair joins the handled set when it names a rule.
  void leave(std::optional<Rule> rule, std::string subject, std::string what, std::string_view why,
             bool mark = true) {
    // subject is copied into the pair before the next line moves it away, so the two lines can't
    // be swapped. Passing mark as false adds a note without claiming that the rule's failure has
    // been answered.
    if (rule && mark) handled_.emplace(*rule, subject);
    plan_.manual.push_back({rule, std::move(subject), std::move(what), std::string{why}});
  }

  Placement place(std::string_view rel) const;
  bool level_permission(const FileFacts& f, const Placement& at) const;
  std::optional<PlannedGain> level_stage(const FileFacts& f, bool permitted, std::vector<FixStep>& steps);
  std::optional<OutFormat> format_stage(const FileFacts& f, std::optional<PlannedGain>& gain,
                                        std::vector<FixStep>& steps, std::string& out);
  void naming_stage(const FileFacts& f, const Placement& at, std::vector<FixStep>& steps, std::string& out);
  std::string unique_output(const std::string& out, const std::string& rel);
  void walk_file(const FileFacts& f);
  void tag_stage();
  void track_versions(const TrackVersions& track, std::size_t number);
  void sum_version(const TrackVersions& track, std::size_t number, VersionKind kind, bool& all_handled);
  std::optional<OutFormat> sum_format(const std::vector<std::string>& inputs,
                                      const std::optional<std::string>& mix_out) const;
  std::optional<std::string> summed_name(const TrackVersions& track, std::size_t number, VersionKind kind,
                                         const std::string& word) const;
  void order_cutdown(const TrackVersions& track, VersionKind kind);
  void grouped_stems(const TrackVersions& track);
  void track_details();
  void left_over();
  void keep_float();
  void say_kept_float(const PlannedFile& planned, PcmFormat meant);
  // Null means the path isn't one the report lists. The pointer reaches into the report, so
  // callers may hold it for the whole run.
  const FileFacts* facts_of(std::string_view rel) const {
    for (const auto& f : report_.files)
      if (f.rel_path == rel) return &f;
    return nullptr;
  }
  // The main mix of a track and its output, when planned.
  static const std::string* main_mix(const TrackVersions& track) {
    // Stops at the first full mix entry, even one that lists no files, and takes its first file.
    // Callers use a null result to mean there is no mix to take tags, tempo, key or a folder from.
    for (const auto& found : track.found) {
      if (found.kind == VersionKind::FullMix) return found.files.empty() ? nullptr : &found.files.front();
    }
    return nullptr;
  }
  // Depends on renames_, so it has an answer just for files walk_file has been through. A mix that
  // couldn't be read gives nothing, although main_mix still names it.
  std::optional<std::string> main_output(const TrackVersions& track) const {
    const auto* mix = main_mix(track);
    if (!mix) return std::nullopt;
    auto it = renames_.find(*mix);
    if (it == renames_.end()) return std::nullopt;
    return it->second;
  }
  // Pairs each stem's delivered path, used to tell its kind, with its output path, used as an
  // input of sums. Stems without an output are dropped silently here, so callers also ask
  // stem_left_out before they sum.
  std::vector<std::pair<std::string, std::string>> track_stems(const TrackVersions& track) const {
    std::vector<std::pair<std::string, std::string>> stems;
    for (const auto& rel : track.stems) {
      if (auto it = renames_.find(rel); it != renames_.end()) stems.emplace_back(rel, it->second);
    }
    return stems;
  }
  // A stem of the track that the copy doesn't hold (it couldn't be read whole).
  bool stem_left_out(const TrackVersions& track) const {
    return std::any_of(track.stems.begin(), track.stems.end(),
                       [&](const std::string& rel) { return !renames_.contains(rel); });
  }

  const DeliveryReport& report_;
  const spec::DeliverySpec& spec_;
  const FixOptions& options_;
  CutdownMaker& maker_;
  FixPlan plan_;
  // Failures that a step answers or that the user has already been told about. The subject must be
  // the very text the report's result carries, usually the delivered path or the track's name, or
  // left_over will report the failure again.
  std::set<std::pair<Rule, std::string>> handled_;
  // Tags as they stand in the delivered files, keyed by delivered path. A file whose tags couldn't
  // be read has no entry and is treated as having none.
  std::map<std::string, FieldMap> existing_;
  // Output paths already taken in the copy, in lower case, because two names that differ just in
  // case would be one file on many disks. Inserting a name is how it is claimed.
  std::set<std::string> output_names_;
  // The lower-case paths of the delivered files the copy takes: a file that keeps its own path
  // keeps its name, whatever the walk met first.
  std::set<std::string> delivered_names_;
  // Delivered path to output path, filled even for a file that keeps its name. A missing entry
  // therefore means that the copy doesn't hold the file.
  std::map<std::string, std::string> renames_;
  // Keyed by output path. Files that are or will be WAV at a depth the writer knows have an entry;
  // an input without one stops a sum.
  std::map<std::string, OutFormat> formats_;
  // Empty when the spec has no naming rule and also when its pattern couldn't be read. In both
  // cases naming_stage does nothing.
  std::optional<spec::NamingPattern> pattern_;
  // The tags each delivered file ends up with after tag_stage. Summed versions start from the main
  // mix's entry here, so values typed in for the mix reach them as well.
  std::map<std::string, FieldMap> settled_;
  // Kept apart from plan_.files until the tracks are done, so the stages before that see delivered
  // files alone when they loop over the plan. run appends it just before track_details.
  std::vector<PlannedFile> made_;
  // The highest true peak, in dBTP, that a gain may leave behind. run sets it from the spec before
  // the first file is walked.
  double ceiling_ = -1.0;
  bool headroom_in_ceiling_ = false;
};

// Searches the tracks in report order, and in each one the stems before the versions, so the first
// listing decides for a file named twice. A file found nowhere gives a Placement with a null
// track.
Placement Planner::place(std::string_view rel) const {
  for (std::size_t i = 0; i < report_.tracks.size(); ++i) {
    const auto& track = report_.tracks[i];
    if (std::find(track.stems.begin(), track.stems.end(), rel) != track.stems.end()) {
      return {&track, i + 1, true};
    }
    for (const auto& found : track.found) {
      if (std::find(found.files.begin(), found.files.end(), rel) != found.files.end()) {
        return {&track, i + 1, false};
      }
    }
  }
  return {};
}

bool Planner::level_permission(const FileFacts& f, const Placement& at) const {
  if (f.is_stem || !at.track) return true;
  // Either a demand for stems or a null test is taken to mean that mix and stems must match in
  // level. A full mix sent without stems may still change level, because there is nothing for it
  // to add up with.
  const bool must_add_up = spec_.require_stems || spec_.null_test.has_value();
  if (at.in_stems) return !must_add_up;
  // The stems add up to the full mix only: an underscore, instrumental or cutdown may change level.
  const bool full_mix = std::any_of(at.track->found.begin(), at.track->found.end(), [&](const auto& v) {
    return v.kind == VersionKind::FullMix &&
           std::find(v.files.begin(), v.files.end(), f.rel_path) != v.files.end();
  });
  return !full_mix || at.track->stems.empty() || !must_add_up;
}

// Finds one gain for the whole file when its loudness or true peak failed, or leaves a note and
// returns nothing. The step is added after the last test, so a refusal leaves steps as it was.
// Success isn't recorded in handled_ here: a gain needs the file written anew, and format_stage
// may still withdraw it.
std::optional<PlannedGain> Planner::level_stage(const FileFacts& f, bool permitted,
                                                std::vector<FixStep>& steps) {
  const auto failed = [&](Rule rule) {
    return std::any_of(report_.results.begin(), report_.results.end(), [&](const RuleResult& r) {
      return r.rule == rule && r.outcome == Outcome::Fail && r.subject == f.rel_path;
    });
  };
  const bool loud_failed = failed(Rule::Loudness);
  if (!loud_failed && !failed(Rule::TruePeak)) return std::nullopt;
  // Loudness leads when both failed: its gain aims at the target and must still clear the ceiling
  // below, so one change answers both or is refused.
  const Rule rule = loud_failed ? Rule::Loudness : Rule::TruePeak;
  const auto& loud = spec_.loudness;
  if (loud && loud->dialogue_gated) {
    leave(rule, f.rel_path, "Dialogue-gated loudness",
          "Zelv can't measure dialogue-gated loudness yet, so it won't change the level: measure it in a "
          "dialogue meter.");
    return std::nullopt;
  }
  if (!f.lufs || !f.true_peak_dbtp) {
    leave(rule, f.rel_path, "Loudness or true peak couldn't be measured",
          "Zelv only changes a level it has measured.");
    return std::nullopt;
  }
  const double lufs = *f.lufs, tp = *f.true_peak_dbtp;
  const auto measured = fmt::format("Measured {:.1f} LUFS, true peak {:+.1f} dBTP",
                                    numbers::round_half_away(lufs, 1), numbers::round_half_away(tp, 1));
  // Tested after the measurements so that the note can show the figures the user needs for
  // changing the level in the session.
  if (!permitted) {
    leave(
        rule, f.rel_path, measured,
        "Turning the mix up or down would leave its stems no longer adding up to it. Change the master level "
        "in your session and bounce the mix and stems again.");
    return std::nullopt;
  }
  // The gain is aimed with the true peak the check of the copy will decide its ceiling with: the
  // finer look, where the four-times figure shown reads low. The figures shown stay four-times ones.
  const bool to_target = loud_failed && loud;
  // Rounded to a tenth of a decibel, the same precision the step shows. With a target of -14.0 and
  // -17.34 LUFS measured, the difference is 3.34, so the gain is +3.3 dB and the file lands at
  // -14.04. It stays 0 when the true peak alone failed.
  const double loud_gain = to_target ? numbers::round_half_away(loud->target_lufs - lufs, 1) : 0.0;
  // The second argument is the highest peak the file may have now for the loudness gain to fit: a
  // ceiling of -1.0 and a gain of +3.3 dB leave -4.3.
  const auto finer = ceiling_true_peak(report_.root / fs::path{f.rel_path}, ceiling_ - loud_gain);
  if (!finer) {
    leave(rule, f.rel_path, "Loudness or true peak couldn't be measured",
          "Zelv only changes a level it has measured.");
    return std::nullopt;
  }
  // The finer figure is linear, so it is turned into decibels first. The floor of 1e-12 stands for
  // -240 dB and keeps a silent file from taking the logarithm of zero. The higher of the two
  // figures is used, so the finer look can make the gain more cautious but not bolder.
  const double peak = std::max(tp, 20.0 * std::log10(std::max(*finer, 1e-12)));
  // A gain for the peak alone aims 0.1 dB under the ceiling, because rounding to a tenth can move
  // it by 0.05. With a ceiling of -1.0 and a peak of +0.34 the wish is -1.44, rounded to -1.4, and
  // the peak lands at -1.06.
  const double gain = to_target ? loud_gain : numbers::round_half_away((ceiling_ - 0.1) - peak, 1);
  const double new_tp = tp + gain, new_lufs = lufs + gain;
  // Just a loudness gain can fail here, since the gain for the peak alone already aims under the
  // ceiling; target is therefore filled whenever the text uses it. A peak of -3.0 raised by 3.3 dB
  // would reach +0.3, over a ceiling of -1.0, so the file is left to the user.
  if (peak + gain > ceiling_ + kSlack) {
    const auto target =
        loud ? fmt::format("{:.1f} LUFS", numbers::round_half_away(loud->target_lufs, 1)) : std::string{};
    leave(rule, f.rel_path, measured,
          fmt::format(
              "Reaching {} needs {:+.1f} dB, which would put the true peak at {:+.1f} dBTP (the limit is "
              "{:+.1f}). That needs a limiter or a different master, and those are your choices: Zelv never "
              "limits.",
              target, gain, numbers::round_half_away(peak + gain, 1), numbers::round_half_away(ceiling_, 1)));
    return std::nullopt;
  }
  if (loud) {
    // Mostly guards the gain made for the peak alone. With a target of -14 ±1, a file at -14.2
    // LUFS that needs -1.4 dB would end at -15.6, which trades one failure for another.
    if (std::fabs(new_lufs - loud->target_lufs) > loud->tolerance_lu + kSlack) {
      leave(rule, f.rel_path, fmt::format("True peak {:+.1f} dBTP", numbers::round_half_away(tp, 1)),
            fmt::format(
                "Bringing the true peak under {:+.1f} dBTP takes the loudness to {:.1f} LUFS, outside {:.1f} "
                "±{:.1f}. That needs a limiter or a different master: your choice.",
                numbers::round_half_away(ceiling_, 1), numbers::round_half_away(new_lufs, 1),
                numbers::round_half_away(loud->target_lufs, 1),
                numbers::round_half_away(loud->tolerance_lu, 1)));
      return std::nullopt;
    }
    // A gain moves the loudest 3 s by the same amount as the whole file. Without a measured figure
    // the limit can't be tested, so short_term_kept stays false and a short-term failure isn't
    // claimed as answered.
    const auto short_term = f.quality ? f.quality->short_term_max_lufs : std::nullopt;
    if (loud->max_short_term_lufs && short_term && *short_term + gain > *loud->max_short_term_lufs + kSlack) {
      leave(
          rule, f.rel_path,
          fmt::format("Short-term maximum {:.1f} LUFS", numbers::round_half_away(*short_term, 1)),
          fmt::format(
              "The gain would put the loudest 3 s at {:.1f} LUFS (the limit is {:.1f}). That's a mix choice.",
              numbers::round_half_away(*short_term + gain, 1),
              numbers::round_half_away(*loud->max_short_term_lufs, 1)));
      return std::nullopt;
    }
  }
  // The step's file stays empty here, because conversion and renaming may still change the output
  // path; walk_file fills it in at the end.
  steps.push_back(
      {StepKind::Gain,
       rule,
       {},
       fmt::format(
           "Whole file {:+.1f} dB (gain only): {:.1f} → {:.1f} LUFS, true peak {:+.1f} → {:+.1f} dBTP", gain,
           numbers::round_half_away(lufs, 1), numbers::round_half_away(new_lufs, 1),
           numbers::round_half_away(tp, 1), numbers::round_half_away(new_tp, 1))});
  // A gain that broke the short-term limit has already returned above, so having both the limit
  // and the measurement is enough to say the limit is kept.
  const bool short_term_kept =
      loud && loud->max_short_term_lufs && f.quality && f.quality->short_term_max_lufs;
  return PlannedGain{gain, rule, short_term_kept};
}

// Settles rate and depth for a file that has to be written anew, and returns nothing when it can
// be copied as it is. A gain alone also needs this, since its samples change. The output path
// changes just on success. A refusal takes back the gain along with its step, so the plan doesn't
// promise a level change on a file that is copied unchanged.
std::optional<OutFormat> Planner::format_stage(const FileFacts& f, std::optional<PlannedGain>& gain,
                                               std::vector<FixStep>& steps, std::string& out) {
  const auto& audio = spec_.audio;
  const auto has = [](const auto& list, const auto& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  const auto withdraw_gain = [&] {
    if (!gain) return;
    std::erase_if(steps, [](const FixStep& s) { return s.kind == StepKind::Gain; });
    gain.reset();
  };
  // A missing rate is read as 48000, so it counts as wrong just when the spec lists rates and
  // 48000 isn't one of them.
  const std::uint32_t rate = f.sample_rate.value_or(48000);
  const bool rate_wrong = !audio.sample_rates.empty() && !has(audio.sample_rates, rate);
  // An unknown depth can't be shown to be on the spec's list, so it counts as wrong whenever the
  // spec has one. An empty list accepts what is there.
  const bool depth_wrong =
      !audio.bit_depths.empty() && (!f.bit_depth || !has(audio.bit_depths, *f.bit_depth));
  const bool format_wrong = !audio.formats.empty() && (!f.format || !has(audio.formats, *f.format));
  const bool wav_allowed = audio.formats.empty() || has(audio.formats, spec::FileFormat::Wav);
  if (!rate_wrong && !depth_wrong && !format_wrong && !gain) return std::nullopt;

  if (!wav_allowed) {
    // Names the note after the first problem that holds. Reading gain in the last branch is valid,
    // because the early return above guarantees a gain when rate, depth and format are all right.
    // Other failures of the file stay out of handled_, so left_over reports them.
    const Rule rule = format_wrong  ? Rule::Format
                      : rate_wrong  ? Rule::SampleRate
                      : depth_wrong ? Rule::BitDepth
                                    : gain->rule;
    std::vector<std::string> names;
    for (const auto format : audio.formats) names.emplace_back(format_label(format));
    leave(rule, f.rel_path, fmt::format("The spec asks for {}", text::join(names, " or ")),
          "Zelv writes WAV only: export this format from your DAW or encoder.");
    withdraw_gain();
    return std::nullopt;
  }
  // The spec's order counts: a 44.1 kHz file under a list of 48000 then 96000 goes to the first,
  // 48000. A rate the spec accepts is kept even when the file is rewritten for another reason.
  const std::uint32_t target_rate = rate_wrong ? audio.sample_rates.front() : rate;

  const auto cannot_write_depth = [&] {
    leave(Rule::BitDepth, f.rel_path, "The spec asks for a bit depth Zelv can't write",
          "Zelv writes 16-bit, 24-bit or 32-bit float: export the depth the spec asks for from your DAW.");
    withdraw_gain();
  };
  std::optional<PcmFormat> target;
  if (depth_wrong) {
    // Sorting a copy makes the smallest depth the writer knows win, whatever order the spec uses:
    // {24, 16} gives 16-bit, and {20, 24} skips 20 and gives 24-bit.
    auto depths = audio.bit_depths;
    std::sort(depths.begin(), depths.end());
    for (const auto d : depths) {
      if (d == 16)
        target = PcmFormat::i16;
      else if (d == 24)
        target = PcmFormat::i24;
      else if (d == 32)
        target = PcmFormat::f32;
      if (target) break;
    }
  } else if (f.is_float && f.bit_depth == 32) {
    // From here on the depth is already accepted, so the source's own is kept where the writer has
    // it and the rewrite doesn't bring in a new depth failure.
    target = PcmFormat::f32;
  } else if (!f.is_float && f.bit_depth == 16) {
    target = PcmFormat::i16;
  } else if (audio.bit_depths.empty()) {
    // Without a depth rule, files of unknown depth or of one the writer can't keep are written as
    // 24-bit. The 32-bit float and 16-bit sources were caught by the branches above.
    target = PcmFormat::i24;
  } else if (!f.is_float && f.bit_depth == 24) {
    target = PcmFormat::i24;
  } else if (!f.is_float && f.bit_depth == 32) {
    // A listed depth must stay listed: 24-bit would newly fail, and float counts as 32 too.
    target = PcmFormat::f32;
  }
  // Any other listed depth (8, 20, 64) is one the writer can't keep; converting would fail it.
  if (!target) {
    cannot_write_depth();
    return std::nullopt;
  }

  // The parts go in as rate, depth, format and make one step, named after the first that was
  // wrong. A gain on a file in the right format leaves parts empty, so no Convert step appears
  // although the file is still written anew.
  std::vector<std::string> parts;
  if (rate_wrong) {
    parts.push_back(fmt::format("{} → {}", khz_text(rate), khz_text(target_rate)));
    handled_.emplace(Rule::SampleRate, f.rel_path);
  }
  if (depth_wrong) {
    parts.push_back(depth_part(f, *target));
    handled_.emplace(Rule::BitDepth, f.rel_path);
  }
  if (format_wrong) {
    parts.push_back(fmt::format("{} → WAV", f.format_label));
    handled_.emplace(Rule::Format, f.rel_path);
  }
  if (!parts.empty()) {
    const Rule rule = rate_wrong ? Rule::SampleRate : depth_wrong ? Rule::BitDepth : Rule::Format;
    steps.push_back({StepKind::Convert, rule, {}, text::join(parts, ", ")});
  }
  // Works on the path as it stands so far, so a stem already moved keeps its new folder:
  // "Stems/Kick.aif" becomes "Stems/Kick.wav".
  out = in_folder(folder_of(out), stem_of(name_of(out)) + ".wav");
  if (gain) {
    // The failure that asked for the gain counts as answered from here, where nothing can withdraw
    // the gain any more.
    handled_.emplace(gain->rule, f.rel_path);
    // The gain keeps the true peak under the ceiling, which the headroom asked for lowers, and a
    // measured loudest 3 s under its limit, so those failures are answered by it too and aren't
    // left to the user.
    handled_.emplace(Rule::TruePeak, f.rel_path);
    if (headroom_in_ceiling_) handled_.emplace(Rule::Headroom, f.rel_path);
    if (gain->short_term_kept) handled_.emplace(Rule::ShortTermLoudness, f.rel_path);
  }
  return OutFormat{target_rate, *target, f.channels.value_or(2)};
}

// Renames a file whose name doesn't fit the spec's pattern. Values come from the file's own name
// or path first, then from the typed options, then from its tags. It runs after format_stage, so
// the extension it carries over is the final one. A name that can't be filled, or would be read
// differently, leaves the path alone and a note for the user.
void Planner::naming_stage(const FileFacts& f, const Placement& at, std::vector<FixStep>& steps,
                           std::string& out) {
  if (!pattern_ || !spec_.naming) return;
  if (f.is_stem && !spec_.naming->include_stems) return;
  const auto out_name = name_of(out);
  if (pattern_->matches(stem_of(out_name))) return;
  const auto guess = f.version ? *f.version : versions::guess(f.rel_path, f.duration_secs);
  // One branch makes a new map, so the conditional yields a copy whose life the reference extends.
  // It isn't a view into existing_, and later changes there wouldn't show.
  const auto& tags = existing_.contains(f.rel_path) ? existing_.at(f.rel_path) : FieldMap{};
  const auto tag = [&](Field field) -> std::optional<std::string> {
    if (auto it = tags.find(field); it != tags.end()) return it->second;
    return std::nullopt;
  };
  PatternValues values;
  values.title = guess.track;
  if (!f.is_stem) {
    values.version = version_word(guess.kinds);
  } else {
    // A stem's version word is what its name holds beside the track title. For "Night Drive_Drums"
    // on the track "Night Drive", lowering and cutting the title leaves "_drums", trimming gives
    // "drums", and the position in the full name brings back "Drums".
    const auto own = stem_of(f.file_name);
    auto lower = text::to_lower(own);
    erase_all(lower, text::to_lower(guess.track));
    const auto rest = trim_non_alnum(lower);
    if (!rest.empty()) {
      const auto lower_own = text::to_lower(own);
      // The original spelling can be used just when the leftover is one unbroken run of the name
      // and lowering kept the byte length, as positions would not line up otherwise. "Kick Song
      // Dry" without "Song" leaves two pieces that don't occur together, so the lower-case text is
      // used.
      const auto at_pos = lower_own.find(rest);
      values.version = (at_pos != std::string::npos && lower_own.size() == own.size())
                           ? own.substr(at_pos, rest.size())
                           : rest;
    }
  }
  // The tempo is looked for in the whole path, so a folder name can supply it, while the key is
  // read from the file name alone.
  if (auto bpm = lexicon::parse_tempo(f.rel_path))
    values.bpm = fmt::format("{:.0f}", std::round(*bpm));
  else if (options_.bpm)
    values.bpm = options_.bpm;
  else
    values.bpm = tag(Field::Bpm);
  if (auto key = lexicon::parse_key(stem_of(f.file_name)))
    values.key = key_text(*key);
  else if (options_.key)
    values.key = options_.key;
  else
    values.key = tag(Field::Key);
  // The code comes from the file's own tags or not at all; no option or main mix stands in for it.
  // A file outside the tracks gets no number either, so a pattern that needs one can't be filled
  // from its place.
  values.isrc = tag(Field::Isrc);
  if (at.track) values.number = at.number;

  const auto& pattern = spec_.naming->pattern;
  auto name = fill_pattern(pattern, values);
  bool go = name && pattern_->matches(*name);
  // A name can fit the pattern and still be read as another track or version. Mixes are therefore
  // guessed again from the new name, and both track key and kinds must come out as before.
  if (go && !f.is_stem) {
    const auto again = versions::guess(*name + ".wav", f.duration_secs);
    go = again.track_key == guess.track_key && again.kinds == guess.kinds;
  }
  if (go) {
    const auto ext = extension_of(out_name);
    // A name without an extension stays without one rather than gaining a bare trailing dot.
    out = in_folder(folder_of(out), ext.empty() ? *name : fmt::format("{}.{}", *name, ext));
    steps.push_back({StepKind::Rename, Rule::Naming, {}, fmt::format("Renamed from {}", f.file_name)});
    handled_.emplace(Rule::Naming, f.rel_path);
    return;
  }
  // A missing tempo or key gets its own sentence, because the user can type it in and plan again.
  // When both are missing the tempo is named first.
  const auto lower_pattern = text::to_lower(pattern);
  std::string_view why =
      "Zelv couldn't fill the pattern without changing what the file is read as: rename it yourself.";
  if (!values.bpm && lower_pattern.find("{bpm}") != std::string::npos) {
    why = "Zelv doesn't know this track's tempo for the name: type it in under Make it pass and plan again.";
  } else if (!values.key && lower_pattern.find("{key}") != std::string::npos) {
    why = "Zelv doesn't know this track's key for the name: type it in under Make it pass and plan again.";
  }
  leave(Rule::Naming, f.rel_path, fmt::format("Doesn't follow {}", pattern), why);
}

// Finds a free output path and claims it in the same call, so it must be called once per file.
// With "Mix.wav" taken it tries "Mix 2.wav", then "Mix 3.wav", in the same folder.
std::string Planner::unique_output(const std::string& out, const std::string& rel) {
  // A file given a new path never takes the name of another delivered file: the copy would then
  // hold other audio under the name the delivery gave, and the file that had it would move to a
  // numbered name with no step saying so.
  const auto own = text::to_lower(rel);
  const auto take = [&](const std::string& path) {
    const auto lower = text::to_lower(path);
    // A file's own path passes this test, so keeping its name is allowed. Two delivered files
    // whose paths differ just in case share one lower-case form: the first takes it, and the
    // insert stops the second, which then gets a number.
    if (lower != own && delivered_names_.contains(lower)) return false;
    return output_names_.insert(lower).second;
  };
  if (take(out)) return out;
  const auto folder = folder_of(out);
  const auto name = name_of(out);
  const auto stem = stem_of(name), ext = extension_of(name);
  for (std::uint64_t n = 2;; ++n) {
    // As with renaming, a name without an extension gains no bare trailing dot.
    auto candidate = in_folder(
        folder, ext.empty() ? fmt::format("{} {}", stem, n) : fmt::format("{} {}.{}", stem, n, ext));
    if (take(candidate)) return candidate;
  }
}

// Settles one delivered file: folder, level, format, name, and last a free output path. The order
// matters, since each stage works on the path the one before left and format_stage needs to know
// about the gain. Steps are gathered locally and join the plan once the path is final.
void Planner::walk_file(const FileFacts& f) {
  if (f.error) {
    plan_.left_out.emplace_back(f.rel_path, fmt::format("can't be read ({})", *f.error));
    // Formats the engine can't decode fail when opened, with no rate. An error that comes with a
    // rate was met in the audio itself: cut short, parts that couldn't be decoded, samples that
    // aren't numbers. A WAV made from such a file would hide the damage from the copy's own
    // check, so it stays with the sender, as the check's readable failure already says.
    if (!f.sample_rate) leave(Rule::Readable, f.rel_path, "The file can't be read", kWhyReadable);
    // Leaving without an entry in renames_ is what lets stem_left_out and main_output see later
    // that the copy doesn't hold this file.
    return;
  }
  const auto at = place(f.rel_path);
  std::string out = f.rel_path;
  std::vector<FixStep> steps;

  // Stems the check can't see as stems go into a folder named for them.
  if (f.is_stem && text::to_lower(folder_of(f.rel_path)).find("stem") == std::string::npos) {
    const auto name = name_of(f.rel_path);
    // With two or more tracks each one gets its own folder below Stems. The old folder is dropped,
    // so "Audio/Kick.wav" becomes "Stems/Kick.wav"; if two stems meet under one name this way,
    // unique_output numbers the later one.
    out = (at.track && report_.tracks.size() >= 2)
              ? fmt::format("Stems/{}/{}", build::safe_name(at.track->track), name)
              : fmt::format("Stems/{}", name);
    steps.push_back(
        {StepKind::Layout,
         std::nullopt,
         {},
         fmt::format("Moved into {} so it's read as a stem (was {})", folder_of(out), f.rel_path)});
  }
  auto gain = level_stage(f, level_permission(f, at), steps);
  auto format = format_stage(f, gain, steps, out);
  if (!spec_.audio.channels.empty() && f.channels &&
      std::find(spec_.audio.channels.begin(), spec_.audio.channels.end(), *f.channels) ==
          spec_.audio.channels.end()) {
    // The channel count is reported and not changed: format_stage passes the source's count
    // through. The file's other fixes still go ahead.
    leave(Rule::Channels, f.rel_path, fmt::format("{} channel(s)", *f.channels), kWhyChannels);
  }
  naming_stage(f, at, steps, out);
  out = unique_output(out, f.rel_path);

  // The output path is known now, so the steps get the file they belong to. Later stages find a
  // file's steps by this path.
  for (auto& step : steps) step.file = out;
  // Counts files that end the walk without a step. track_details lowers it when it gives such a
  // file its first step, and say_kept_float raises it when it removes the last one.
  if (steps.empty()) ++plan_.unchanged;
  plan_.steps.insert(plan_.steps.end(), steps.begin(), steps.end());
  renames_[f.rel_path] = out;
  if (format) {
    formats_[out] = *format;
  } else if (f.format == spec::FileFormat::Wav && f.bit_depth && f.sample_rate) {
    // A WAV that is copied as it is still needs its format on record, or versions couldn't be
    // summed from it. A depth outside these three, such as 8-bit, gets no entry and so keeps the
    // file out of sums.
    std::optional<PcmFormat> pcm;
    if (f.is_float && *f.bit_depth == 32)
      pcm = PcmFormat::f32;
    else if (!f.is_float && *f.bit_depth == 16)
      pcm = PcmFormat::i16;
    else if (!f.is_float && *f.bit_depth == 24)
      pcm = PcmFormat::i24;
    if (pcm) formats_[out] = {*f.sample_rate, *pcm, f.channels.value_or(2)};
  }
  PlannedFile planned{
      .out = out, .source = FileSource{f.rel_path}, .convert = {}, .gain_db = {}, .tags = {}, .keep = true};
  if (format) planned.convert = ConvertTarget{format->rate, format->format};
  if (gain) planned.gain_db = gain->db;
  plan_.files.push_back(std::move(planned));
}

// Fills missing tags on the delivered files. Typed values come first, then the main mix's, then
// what the path or version guess gives, and these go just into fields that are absent. The outcome
// goes to settled_ for each file, while planned.tags is set just where tags have to be written.
void Planner::tag_stage() {
  const auto typed = metadata::clean(options_.tags);
  const bool rights_given = !text::trim_white_space(options_.rights.owner).empty() ||
                            !text::trim_white_space(options_.rights.contact).empty();
  const auto presets = metadata::presets::builtin();
  // The preset is picked by its place in the built-in list, so reordering that list changes what
  // is written here. With fewer than two presets the rights text is skipped.
  const metadata::presets::EmbedPreset* rights_preset = presets.size() >= 2 ? &presets[1] : nullptr;
  // Fields that mean the same on each version of a track and may be copied from the main mix. The
  // ISRC and the version type are absent because they belong to one version.
  static const std::vector<Field> kMainMixFields = {
      Field::Title, Field::Artist, Field::Album, Field::Composers, Field::Publishers,
      Field::Iswc,  Field::Pro,    Field::Bpm,   Field::Key,       Field::Genre};
  const auto& rules = spec_.metadata;
  const std::vector<Field> required = rules ? rules->required : std::vector<Field>{};
  const std::vector<Field> same = rules ? rules->same_across_versions : std::vector<Field>{};
  const bool on_stems = rules && rules->required_on_stems;

  for (auto& planned : plan_.files) {
    const auto* source = std::get_if<FileSource>(&planned.source);
    if (!source) continue;
    const auto* f = facts_of(source->rel);
    if (!f) continue;
    const FieldMap start = existing_.contains(f->rel_path) ? existing_.at(f->rel_path) : FieldMap{};
    FieldMap work = start;
    std::vector<std::string> added;

    const FieldMap* main_tags = nullptr;
    // The main mix's tags are taken as read from disk, not as settled, so the result doesn't
    // depend on whether the mix comes earlier or later in the list. The mix itself gets no
    // main_tags.
    if (const auto at = place(f->rel_path); at.track) {
      const auto* mix = main_mix(*at.track);
      if (mix && *mix != f->rel_path && existing_.contains(*mix)) main_tags = &existing_.at(*mix);
    }
    const auto from_main = [&](Field field) -> const std::string* {
      if (!main_tags) return nullptr;
      auto it = main_tags->find(field);
      return it == main_tags->end() ? nullptr : &it->second;
    };
    const bool rules_apply = !f->is_stem || on_stems;
    // When the required fields don't cover stems, a stem gets just the fields that must agree
    // across versions, and nothing is reported as missing on it.
    if (!rules_apply) {
      for (const auto field : same) {
        if (work.contains(field)) continue;
        if (auto it = typed.find(field); it != typed.end()) {
          work[field] = it->second;
          added.push_back(fmt::format("{} (typed in)", field_label(field)));
        } else if (const auto* v = from_main(field)) {
          work[field] = *v;
          added.push_back(fmt::format("{} (from the main mix)", field_label(field)));
        }
      }
    } else {
      for (const auto& [field, value] : typed) {
        // A typed ISRC is passed over, because the typed values apply to the whole delivery and
        // one code would end up on several versions.
        if (work.contains(field) || field == Field::Isrc) continue;
        work[field] = value;
        added.push_back(fmt::format("{} (typed in)", field_label(field)));
      }
      std::vector<Field> wanted = required;
      // A field may be on both lists. The second visit finds it already in work, or fails to fill
      // it in the same way, so duplicates do no harm.
      wanted.insert(wanted.end(), same.begin(), same.end());
      for (const auto field : wanted) {
        if (work.contains(field)) continue;
        const std::string* main_value =
            std::find(kMainMixFields.begin(), kMainMixFields.end(), field) != kMainMixFields.end()
                ? from_main(field)
                : nullptr;
        std::optional<std::string> derived;
        if (field == Field::Bpm) {
          // Tags hold a whole number, so 127.6 read from the path becomes "128". It is used just
          // when neither the typed values nor the main mix gave a tempo.
          if (auto bpm = lexicon::parse_tempo(f->rel_path))
            derived = fmt::format("{:.0f}", numbers::round_half_even(*bpm));
        } else if (field == Field::VersionType) {
          if (f->version) derived = version_word(f->version->kinds);
        } else if (field == Field::Title) {
          if (f->version) derived = f->version->track;
        }
        if (main_value) {
          work[field] = *main_value;
          added.push_back(fmt::format("{} (from the main mix)", field_label(field)));
        } else if (derived) {
          work[field] = *derived;
          added.emplace_back(field_label(field));
        }
      }
      // Rights go on mixes and not on stems. Comparing the result with work keeps a file that
      // already carries the text from being listed as changed.
      if (rights_given && !f->is_stem && rights_preset) {
        auto with_rights = metadata::presets::apply(work, *rights_preset, options_.rights);
        if (with_rights != work) {
          work = std::move(with_rights);
          added.emplace_back("rights text and contact in Description");
        }
      }
      std::vector<std::string> missing;
      for (const auto field : required) {
        if (!work.contains(field)) missing.emplace_back(field_label(field));
      }
      if (!missing.empty()) {
        // Compares with the text field_label gives, so the label there and the word here have to
        // change together, or the note loses its part about registration codes.
        const bool isrc = std::find(missing.begin(), missing.end(), "ISRC") != missing.end();
        leave(Rule::MetadataRequired, f->rel_path, fmt::format("No {}", text::join(missing, ", ")),
              isrc ? "Zelv won't make up who wrote or owns a track, or a registration code (each version "
                     "needs its "
                     "own ISRC): type the values in under Make it pass, or add them in Metadata."
                   : "Zelv won't make up who wrote or owns a track: type the values in under Make it pass "
                     "and plan "
                     "again, or add them in Metadata.");
      }
    }
    // Compared with the tags on disk, so a file that gained nothing gets no step and is not
    // rewritten for its tags.
    const bool changed = work != start;
    // A file copied in its own format is tagged in it: one whose format takes no tags is left to
    // the user, so the copy isn't refused as a whole when it is written.
    if (changed && !planned.convert) {
      if (auto refused = untaggable(report_.root / fs::path{f->rel_path})) {
        leave(Rule::MetadataRequired, f->rel_path, fmt::format("Tags not added: {}", text::join(added, ", ")),
              *refused);
        // Falls back to the tags the file really has, so a version summed from this mix later
        // doesn't inherit values that were refused.
        settled_[f->rel_path] = start;
        continue;
      }
    }
    if (changed) {
      const bool complete =
          std::all_of(required.begin(), required.end(), [&](Field x) { return work.contains(x); });
      // Counts as answered just when the required fields are all there; an incomplete file was
      // already marked by the note above.
      if (rules_apply && complete) handled_.emplace(Rule::MetadataRequired, f->rel_path);
      plan_.steps.push_back({StepKind::Tags, Rule::MetadataRequired, planned.out,
                             fmt::format("Tags added: {}", text::join(added, ", "))});
    }
    settled_[f->rel_path] = work;
    // A converted file is written anew, so its old tags must be handed over even when none were
    // added. In the other cases an empty planned.tags means the copy keeps what the source
    // carries, and track_details relies on that.
    if (changed || (planned.convert && !start.empty())) planned.tags = work;
  }
}

// Plans a cutdown through the maker. What can't be made goes to plan_.coming and not to the user's
// list, and left_over then skips a missing version on that track. The outcome doesn't touch
// all_handled in track_versions.
void Planner::order_cutdown(const TrackVersions& track, VersionKind kind) {
  const auto label = version_label(kind);
  auto file = maker_.plan(track, kind);
  if (!file) {
    const auto reason = maker_.why_not(track, kind);
    plan_.coming.push_back(
        {track.track, kind,
         reason ? fmt::format("{} of {}: Cutdowns couldn't make it: {}", label, track.track, *reason)
                : fmt::format("{} of {}: Deliver › Cutdowns cuts it from the track's stems.", label,
                              track.track)});
    return;
  }
  // A cutdown isn't given a number when its name is taken, unlike a delivered file in
  // unique_output: it gives way and says so.
  if (!output_names_.insert(text::to_lower(file->out)).second) {
    plan_.coming.push_back(
        {track.track, kind,
         fmt::format("{} of {}: a file named {} is already in the delivery, so Zelv didn't make it "
                     "over the top",
                     label, track.track, file->out)});
    return;
  }
  // A format chosen by the maker stands. Otherwise the cut takes the rate and depth of the main
  // mix's output, when these are known.
  if (!file->convert) {
    if (auto mix = main_output(track); mix && formats_.contains(*mix)) {
      file->convert = ConvertTarget{formats_.at(*mix).rate, formats_.at(*mix).format};
    }
  }
  // An integer format can't hold samples above full scale, while 32-bit float can. Just a cut that
  // has been rendered and is bound for an integer format is therefore counted.
  if (const auto* rendered = std::get_if<RenderedSource>(&file->source);
      rendered && file->convert && file->convert->second != PcmFormat::f32) {
    const auto over = count_over_full_scale(rendered->path, 1.0f);
    const std::uint64_t n = over ? *over : 0;
    if (n > 0) {
      plan_.coming.push_back(
          {track.track, kind,
           fmt::format(
               "{} of {}: the stems add up to over full scale in this edit ({}), so at the mix's own "
               "format it would be clipped. Zelv didn't make it: make it from Cutdowns as 32-bit float, or "
               "lower the stems first.",
               label, track.track, text::count(n, "sample", "samples"))});
      return;
    }
  }
  plan_.steps.push_back(
      {StepKind::Make, Rule::Versions, file->out, fmt::format("{} made by Cutdowns", label)});
  made_.push_back(std::move(*file));
}

namespace {

// The stems a version is summed from (of the kinds it keeps), those kept in without a recognised
// name, and how many stems are named as vocals.
struct SumInputs {
  std::vector<std::string> inputs;
  std::vector<std::string> unrecognised;
  std::size_t vocal_stems = 0;
};

// Sorts a track's stems for one version: just vocals for an a cappella, and the named groups of
// stem_mix for the others. A kind other than a cappella or instrumental is treated as an
// underscore, so callers must pass one of the three. inputs holds output paths, and unrecognised
// holds file names for the user to read.
SumInputs sum_inputs(const std::vector<std::pair<std::string, std::string>>& stems, VersionKind kind) {
  const auto kept = kind == VersionKind::ACappella      ? std::vector<StemKind>{StemKind::Vocals}
                    : kind == VersionKind::Instrumental ? stem_mix::alternate("instrumental")->groups
                                                        : stem_mix::alternate("underscore")->groups;
  SumInputs out;
  for (const auto& [rel, path] : stems) {
    const auto name = name_of(rel);
    const auto stem = stem_kind(name);
    // A reference stem has no kind, so it neither joins a sum nor counts as a vocal.
    if (!stem) continue;
    // Counted before the kept kinds are tested, so the figure also tells whether a vocal was
    // recognised when the version leaves vocals out. sum_version refuses when it is zero.
    if (*stem == StemKind::Vocals) ++out.vocal_stems;
    if (std::find(kept.begin(), kept.end(), *stem) == kept.end()) continue;
    out.inputs.push_back(path);
    if (*stem == StemKind::Other) out.unrecognised.push_back(name);
  }
  return out;
}

}  // namespace

// The format of a sum: the inputs' one rate and depth (and the mix's, when it has one), as WAV
// when the spec allows it; none when they differ.
std::optional<OutFormat> Planner::sum_format(const std::vector<std::string>& inputs,
                                             const std::optional<std::string>& mix_out) const {
  std::optional<OutFormat> sum_format;
  bool formats_ok =
      spec_.audio.formats.empty() || std::find(spec_.audio.formats.begin(), spec_.audio.formats.end(),
                                               spec::FileFormat::Wav) != spec_.audio.formats.end();
  for (const auto& in : inputs) {
    auto it = formats_.find(in);
    if (it == formats_.end()) {
      formats_ok = false;
      break;
    }
    // The first input sets the format and the rest must match it in rate and width. Channel counts
    // aren't compared here.
    if (!sum_format)
      sum_format = it->second;
    else if (it->second.rate != sum_format->rate ||
             pcm_bits(it->second.format) != pcm_bits(sum_format->format))
      formats_ok = false;
  }
  if (formats_ok && mix_out && formats_.contains(*mix_out)) {
    // sum_format has a value at this point as long as inputs isn't empty, which sum_version makes
    // sure of before it calls. When the mix agrees its own entry is returned, so the sum takes the
    // mix's channel count: stereo, say, for mono stems under a stereo mix.
    const auto& mix = formats_.at(*mix_out);
    if (mix.rate != sum_format->rate || pcm_bits(mix.format) != pcm_bits(sum_format->format))
      formats_ok = false;
    else
      sum_format = mix;
  }
  if (!formats_ok) return std::nullopt;
  return sum_format;
}

// The name of a summed version: the spec's pattern filled from the mix's name, the options or the
// mix's tags, else the track and version word; none when it doesn't fit the pattern or wouldn't
// be read back as this track's version.
std::optional<std::string> Planner::summed_name(const TrackVersions& track, std::size_t number,
                                                VersionKind kind, const std::string& word) const {
  const auto* mix = main_mix(track);
  std::optional<std::string> name;
  if (pattern_ && spec_.naming) {
    PatternValues values{
        .number = number, .title = track.track, .version = word, .bpm = {}, .key = {}, .isrc = {}};
    // Reads the settled tags, so a tempo or key typed in or derived during tag_stage can fill the
    // pattern. That stage must have run first.
    const FieldMap* mix_tags = (mix && settled_.contains(*mix)) ? &settled_.at(*mix) : nullptr;
    const auto mix_tag = [&](Field field) -> std::optional<std::string> {
      if (!mix_tags) return std::nullopt;
      auto it = mix_tags->find(field);
      return it == mix_tags->end() ? std::nullopt : std::optional<std::string>{it->second};
    };
    if (auto bpm = mix ? lexicon::parse_tempo(*mix) : std::nullopt)
      values.bpm = fmt::format("{:.0f}", numbers::round_half_even(*bpm));
    else if (options_.bpm)
      values.bpm = options_.bpm;
    else
      values.bpm = mix_tag(Field::Bpm);
    // As in naming_stage, the key is read from the file name alone and the tempo from the whole
    // path; here both come from the main mix, since the new version has no file yet.
    if (auto key = mix ? lexicon::parse_key(stem_of(name_of(*mix))) : std::nullopt)
      values.key = key_text(*key);
    else if (options_.key)
      values.key = options_.key;
    else
      values.key = mix_tag(Field::Key);
    name = fill_pattern(spec_.naming->pattern, values);
    if (name && !pattern_->matches(*name)) name.reset();
  } else {
    // Without a usable pattern the name is the track and the version word joined by an underscore.
    name = build::safe_name(fmt::format("{}_{}", track.track, word));
  }
  if (name) {
    const auto again = versions::guess(*name + ".wav", std::nullopt);
    // It is enough that the wanted kind is among those read back. naming_stage is stricter and
    // asks for the same set of kinds.
    if (again.track_key != track.track_key ||
        std::find(again.kinds.begin(), again.kinds.end(), kind) == again.kinds.end())
      name.reset();
  }
  return name;
}

// Plans one missing version as a plain sum of stems, or leaves a note and clears all_handled. The
// tests build on one another: stems must be readable, then present, then fit the version, then
// share a format, then allow a name. It needs the results of the file walk and of tag_stage.
void Planner::sum_version(const TrackVersions& track, std::size_t number, VersionKind kind,
                          bool& all_handled) {
  const auto label = std::string{version_label(kind)};
  const auto refuse = [&](std::string what, std::string_view why) {
    leave(Rule::Versions, track.track, std::move(what), why);
    all_handled = false;
  };
  if (stem_left_out(track)) {
    refuse(fmt::format("No {}", label), kWhyStemUnread);
    return;
  }
  const auto stems = track_stems(track);
  if (stems.empty()) {
    refuse(fmt::format("No {}, and no stems to make one from", label),
           "Bounce it from your session, or send the stems so Zelv can sum it.");
    return;
  }
  const auto [inputs, unrecognised, vocal_stems] = sum_inputs(stems, kind);
  // Without a stem recognised as a vocal, an instrumental might keep the singing and an a cappella
  // would be empty, so no sum is made. An empty inputs must be stopped here too, since sum_format
  // counts on at least one.
  if (vocal_stems == 0 || inputs.empty()) {
    refuse(
        fmt::format("No {}", label),
        fmt::format("{} Bounce it from your session.",
                    vocal_stems == 0
                        ? "Zelv found no stem named as a vocal, so it can't tell what to leave out or keep."
                        : "No stems fit this version."));
    return;
  }
  const auto mix_out = main_output(track);
  const auto format = sum_format(inputs, mix_out);
  if (!format) {
    refuse(fmt::format("No {}", label),
           "The stems aren't all WAVs at one rate and depth (as the spec leaves them), so Zelv won't sum "
           "them: bounce "
           "it from your session.");
    return;
  }
  const auto kinds = std::vector<VersionKind>{kind};
  // The result is dereferenced without a test, so version_word must have a word for each kind
  // track_versions sends here.
  const auto word = *version_word(kinds);
  const auto name = summed_name(track, number, kind, word);
  if (!name) {
    refuse(fmt::format("No {}", label),
           "Zelv couldn't name it to the spec's pattern (the tempo or key may be missing): type them in "
           "under Make it "
           "pass and plan again.");
    return;
  }
  // The new version goes beside the main mix's output, or to the top of the copy when the mix has
  // none.
  const auto out = in_folder(mix_out ? folder_of(*mix_out) : std::string{}, *name + ".wav");
  // A taken name adds no step and no note. Clearing all_handled keeps track_versions from marking
  // the track, so left_over can still report the missing version.
  if (!output_names_.insert(text::to_lower(out)).second) {
    all_handled = false;
    return;
  }
  const auto* mix = main_mix(track);
  FieldMap tags = (mix && settled_.contains(*mix)) ? settled_.at(*mix) : FieldMap{};
  // The tags are copied from the main mix, but its ISRC belongs to that recording alone and must
  // not reach another version.
  tags.erase(Field::Isrc);
  const auto& required = spec_.metadata ? spec_.metadata->required : std::vector<Field>{};
  // The copied version type would describe the mix, so it is replaced. It is added just when the
  // spec asks for it or the mix carried one.
  if (std::find(required.begin(), required.end(), Field::VersionType) != required.end() ||
      tags.contains(Field::VersionType)) {
    tags[Field::VersionType] = word;
  }
  auto what = fmt::format("{} summed from {} (a clean sum: no gain, no limiting)", label,
                          text::count(inputs.size(), "stem", "stems"));
  if (!unrecognised.empty()) {
    what += fmt::format("; check by ear: {} wasn't recognised by name and was kept in",
                        text::join(unrecognised, ", "));
  }
  plan_.steps.push_back({StepKind::Make, Rule::Versions, out, std::move(what)});
  // The new version can't carry a code, so a spec that requires one would fail it. The subject is
  // the output path, since no delivered file stands behind it.
  if (std::find(required.begin(), required.end(), Field::Isrc) != required.end()) {
    leave(Rule::MetadataRequired, out, "No ISRC on the made version",
          "Every version needs its own ISRC: register one and add it in Metadata.");
  }
  formats_[out] = *format;
  made_.push_back({.out = out,
                   .source = SumSource{inputs, mix_out, format->channels},
                   .convert = ConvertTarget{format->rate, format->format},
                   .gain_db = {},
                   .tags = tags,
                   .keep = true});
}

void Planner::track_versions(const TrackVersions& track, std::size_t number) {
  // Stays true while each missing kind is planned or, for a cutdown, passed to order_cutdown,
  // which keeps its own record. Then the track's versions failure counts as answered.
  bool all_handled = true;
  for (const auto kind : track.missing) {
    switch (kind) {
      case VersionKind::Cut60:
      case VersionKind::Cut30:
      case VersionKind::Cut15: order_cutdown(track, kind); break;
      case VersionKind::FullMix:
        leave(Rule::Versions, track.track, "No Full mix",
              "There's no full mix: bounce it from your session.");
        all_handled = false;
        break;
      case VersionKind::Clean:
      case VersionKind::Explicit:
        leave(Rule::Versions, track.track, fmt::format("No {}", version_label(kind)),
              "A clean or explicit version is an edit of the words: make it in your session.");
        all_handled = false;
        break;
      case VersionKind::Alternate:
        leave(Rule::Versions, track.track, "No Alternate mix",
              "Zelv can't tell which tracks this mix keeps: make it in your session, or with Send stems' "
              "alternate "
              "mixes.");
        all_handled = false;
        break;
      case VersionKind::Instrumental:
      case VersionKind::Underscore:
      case VersionKind::ACappella: sum_version(track, number, kind, all_handled); break;
    }
  }
  if (all_handled) handled_.emplace(Rule::Versions, track.track);
}

// Replaces a track's single stems by one sum per kind when the user asked for it. run calls it
// after track_versions for the same track, so versions summed from the single stems are already
// planned.
void Planner::grouped_stems(const TrackVersions& track) {
  const auto stems = track_stems(track);
  if (!options_.grouped_stems) return;
  if (stem_left_out(track)) {
    // No rule of the spec asks for grouped stems, so this note and the next carry none and mark
    // nothing as handled.
    leave(std::nullopt, track.track, "Grouped stems not made", kWhyStemUnread);
    return;
  }
  if (stems.empty()) return;
  std::map<StemKind, std::vector<std::string>> groups;
  for (const auto& [rel, out] : stems) {
    if (auto kind = stem_kind(name_of(rel))) groups[*kind].push_back(out);
  }
  std::optional<OutFormat> first;
  bool same = true;
  // Tests every stem of the track, not group by group, so one stem of another rate stops all the
  // groups. Here neither the spec's formats nor the main mix can cause a refusal.
  for (const auto& [rel, out] : stems) {
    auto it = formats_.find(out);
    if (it == formats_.end()) {
      same = false;
      break;
    }
    if (!first)
      first = it->second;
    else if (it->second.rate != first->rate || pcm_bits(it->second.format) != pcm_bits(first->format))
      same = false;
  }
  if (!same) {
    leave(std::nullopt, track.track, "Grouped stems not made",
          "The stems aren't all WAVs at one rate and depth, so Zelv won't sum them.");
    return;
  }
  const auto mix_out = main_output(track);
  // The mix's output format is preferred and may differ from the stems' own. first has a value
  // here, since stems isn't empty and each stem had a format.
  const OutFormat format = (mix_out && formats_.contains(*mix_out)) ? formats_.at(*mix_out) : *first;
  const auto folder = folder_of(stems.front().second);
  std::set<std::string> stem_outs;
  for (const auto& [rel, out] : stems) stem_outs.insert(out);
  // The single stems stay in the plan with keep switched off and are not erased, because the sums
  // name their inputs by these output paths.
  for (auto& planned : plan_.files) {
    if (stem_outs.contains(planned.out)) planned.keep = false;
  }
  // Renames, conversions and tags of the single stems are taken off the list, so the plan doesn't
  // describe files that aren't kept.
  std::erase_if(plan_.steps, [&](const FixStep& s) { return stem_outs.contains(s.file); });
  // The map is ordered by kind, so groups are made in the same order on each run, whatever order
  // the stems came in.
  for (const auto& [kind, inputs] : groups) {
    const auto out =
        in_folder(folder, build::safe_name(fmt::format("{}_{}", track.track, group_label(kind))) + ".wav");
    if (!output_names_.insert(text::to_lower(out)).second) continue;
    plan_.steps.push_back({StepKind::Make, std::nullopt, out,
                           fmt::format("{} stem summed from {}", group_label(kind),
                                       text::count(inputs.size(), "stem", "stems"))});
    made_.push_back({.out = out,
                     .source = SumSource{inputs, mix_out, format.channels},
                     .convert = ConvertTarget{format.rate, format.format},
                     .gain_db = {},
                     .tags = {},
                     .keep = true});
  }
}

// Adds the confirmed details of a track to the files that are kept. It runs after the made
// versions have joined plan_.files, so they get them as well.
void Planner::track_details() {
  const auto details = metadata::clean(options_.track);
  if (details.empty()) return;
  if (report_.tracks.size() > 1) {
    leave(std::nullopt, "Track details",
          fmt::format("This delivery holds {} tracks; the confirmed track details belong to one",
                      report_.tracks.size()),
          "Zelv won't put one track's details on another's files: tag each track in Metadata.", false);
    return;
  }
  for (auto& planned : plan_.files) {
    if (!planned.keep) continue;
    FieldMap current = planned.tags;
    // Empty planned tags mean the file keeps its own, so those are the ones to merge into. Without
    // this, fields already on the file would look missing.
    if (current.empty()) {
      if (const auto* source = std::get_if<FileSource>(&planned.source);
          source && existing_.contains(source->rel)) {
        current = existing_.at(source->rel);
      }
    }
    metadata::track::Made made;
    const auto name = name_of(planned.out);
    if (versions::is_stem(planned.out)) {
      const auto kind = stem_kind(name);
      made = metadata::track::for_groups(fmt::format("Stem · {}", text::trim_white_space(stem_of(name))),
                                         kind ? std::vector<StemKind>{*kind} : std::vector<StemKind>{}, true);
    } else {
      const auto kinds = versions::guess(name, std::nullopt).kinds;
      std::vector<std::string> labels;
      for (const auto k : kinds) {
        // The full mix is left out of the list, so a file that is nothing else ends with no labels
        // and is called "Full mix", while other files are named by their remaining kinds joined by
        // commas.
        if (k != VersionKind::FullMix) labels.emplace_back(version_label(k));
      }
      const auto has = [&](VersionKind k) { return std::find(kinds.begin(), kinds.end(), k) != kinds.end(); };
      made.version = labels.empty() ? "Full mix" : text::join(labels, ", ");
      // Tested in this order, so a name read as both instrumental and a cappella is treated as
      // instrumental.
      if (has(VersionKind::Instrumental) || has(VersionKind::Underscore)) {
        made.vocals_rule = metadata::track::MadeVocals::SetInstrumental;
      } else if (has(VersionKind::ACappella)) {
        made.vocals_rule = metadata::track::MadeVocals::HasVocals;
        made.instruments = std::vector<std::string>{"Vocals"};
      }
    }
    auto from_details = metadata::track::for_made(details, made);
    // Set after for_made so that it replaces whatever vocals value that call gave. A stem keeps
    // the value it was given.
    if (made.vocals_rule == metadata::track::MadeVocals::HasVocals && !versions::is_stem(planned.out)) {
      from_details[Field::Vocals] = "With vocals";
    }
    const auto wanted = metadata::track::merged(current, from_details);
    // Held against the cleaned form of the present tags, so a difference that cleaning alone would
    // make doesn't count as a change.
    if (wanted == metadata::clean(current)) continue;
    std::vector<std::string> added;
    for (const auto& [field, value] : wanted) {
      if (!current.contains(field)) added.emplace_back(field_label(field));
    }
    // The same care as in tag_stage: a file copied in its own format must be able to take tags,
    // while a converted one becomes a WAV.
    if (const auto* source = std::get_if<FileSource>(&planned.source); source && !planned.convert) {
      if (auto refused = untaggable(report_.root / fs::path{source->rel})) {
        leave(std::nullopt, source->rel, fmt::format("Track details not added: {}", text::join(added, ", ")),
              *refused, false);
        continue;
      }
    }
    // A file without a step was counted as unchanged by walk_file, and it is about to get its
    // first one. Made versions already have their Make step, so they don't disturb the count.
    const bool had_step = std::any_of(plan_.steps.begin(), plan_.steps.end(),
                                      [&](const FixStep& s) { return s.file == planned.out; });
    if (!had_step && plan_.unchanged > 0) --plan_.unchanged;
    plan_.steps.push_back({StepKind::Tags, std::nullopt, planned.out,
                           fmt::format("Track details added: {}", text::join(added, ", "))});
    planned.tags = wanted;
  }
}

// Turns each failure that is still open into a note for the user. It must run after the stages
// that fill handled_ and plan_.coming, or problems already solved would be listed too.
void Planner::left_over() {
  for (const auto& r : report_.results) {
    if (r.outcome != Outcome::Fail) continue;
    if (handled_.contains({r.rule, r.subject})) continue;
    // One entry in plan_.coming is enough to answer the track's versions failure, since it tells
    // the user which version is missing and why.
    if (r.rule == Rule::Versions && std::any_of(plan_.coming.begin(), plan_.coming.end(),
                                                [&](const Coming& c) { return c.track == r.subject; })) {
      continue;
    }
    const auto title = rule_label(r.rule);
    leave(r.rule, r.subject,
          r.found.empty() ? std::string{title}
                          : fmt::format("{}: {} (expected {})", title, r.found, r.expected),
          rule_why(r.rule));
  }
}

// Samples a planned integer conversion would clip, and whether they are over full scale in the
// file itself: float samples can be; so can decoded lossy ones, and a resampled signal, whose peaks
// between samples the resampler rebuilds. Integer samples at their own rate can't be. Nothing when
// none would clip or the file can't be read.
std::optional<std::pair<std::uint64_t, bool>> clipped_by_conversion(const fs::path& path,
                                                                    const PlannedFile& planned) {
  auto container = sniff::sniff_path(path);
  if (!container) return std::nullopt;
  auto opened = probe::open_source(path, *container);
  if (!opened) return std::nullopt;
  // planned.convert must be set, which keep_float tests before it calls.
  const std::uint32_t rate = planned.convert->first;
  const auto format = opened->info.sample_format;
  // An unknown source rate is taken to be the target rate, so such a file counts as not resampled.
  const bool resampled = std::max<std::uint32_t>(opened->info.sample_rate.value_or(rate), 1) != rate;
  // Lets go of the opened reader first, because the counting calls below take the path and read
  // the file themselves.
  opened->source.reset();
  if (format == model::SampleFormat::Int && !resampled) return std::nullopt;
  // Decibels to a plain factor: +6 dB gives 10^0.3, about 1.995. Samples are counted after the
  // gain, as they will be written.
  const float gain = planned.gain_db ? static_cast<float>(std::pow(10.0, *planned.gain_db / 20.0)) : 1.0f;
  if (format == model::SampleFormat::Float) {
    const auto over = count_over_full_scale(path, gain);
    if (over && *over > 0) return std::pair{*over, true};
    if (!resampled) return std::nullopt;  // the conversion writes the very samples just counted
  }
  // Reached by a file that is resampled, or whose samples aren't integers or floats. The count is
  // made at the target rate, and false says the excess appears in the conversion, so the user gets
  // different words.
  const auto made = count_over_full_scale_at(path, gain, rate);
  if (made && *made > 0) return std::pair{*made, false};
  return std::nullopt;
}

void Planner::keep_float() {
  // Each file is read (and perhaps resampled) on its own, so they are counted side by side; the
  // plan takes them in its own order.
  const parallel::Options options{.width = std::max(1u, std::thread::hardware_concurrency())};
  // The workers just read the plan; the changes are made in the loop below, on one thread. An
  // empty result stands for a file that isn't converted to an integer format, as well as for one
  // that wouldn't clip.
  const auto clipped = parallel::map_index(plan_.files.size(), options, [&](std::size_t i) {
    const auto& planned = plan_.files[i];
    const auto* source = std::get_if<FileSource>(&planned.source);
    if (!source || !planned.convert || planned.convert->second == PcmFormat::f32)
      return std::optional<std::pair<std::uint64_t, bool>>{};
    return clipped_by_conversion(report_.root / fs::path{source->rel}, planned);
  });
  if (!clipped) return;
  for (std::size_t i = 0; i < plan_.files.size(); ++i) {
    if (!(*clipped)[i]) continue;
    auto& planned = plan_.files[i];
    const auto [over, in_file] = *(*clipped)[i];
    // The intended depth is saved before it is overwritten, since say_kept_float needs it to find
    // the old wording and the note names it.
    const PcmFormat meant = planned.convert->second;
    const auto bits = pcm_bits(meant);
    planned.convert->second = PcmFormat::f32;
    say_kept_float(planned, meant);
    const auto samples = text::count(over, "sample", "samples");
    if (in_file) {
      leave(Rule::BitDepth, planned.out,
            fmt::format("{} over full scale: as {}-bit it would be clipped", samples, bits),
            "Zelv never turns a file down or clips it without asking: it is kept as 32-bit float. Lower its "
            "level in "
            "your mix (or master it), then check again.",
            false);
    } else {
      leave(Rule::BitDepth, planned.out,
            fmt::format("{} over full scale once converted: as {}-bit it would be clipped", samples, bits),
            "Zelv never turns a file down or clips it without asking: its copy is written as 32-bit float. "
            "Lower its level in your mix (or master it), then check again.",
            false);
    }
  }
}

// A file kept at 32-bit float doesn't get the depth its conversion step named: the step names the
// depth written instead, or drops the depth when a 32-bit float file keeps its own, and goes when
// nothing is left of it, so the copy's record never claims a depth it doesn't have.
void Planner::say_kept_float(const PlannedFile& planned, PcmFormat meant) {
  const auto* source = std::get_if<FileSource>(&planned.source);
  const FileFacts* f = source ? facts_of(source->rel) : nullptr;
  const auto step = std::ranges::find_if(
      plan_.steps, [&](const FixStep& s) { return s.kind == StepKind::Convert && s.file == planned.out; });
  if (!f || step == plan_.steps.end()) return;
  // The depth part is found by building its text again and comparing. No match means the step
  // never named a depth, so there is nothing to correct.
  auto parts = step_parts(step->what);
  const auto depth = std::ranges::find(parts, depth_part(*f, meant));
  if (depth == parts.end()) return;
  // The source is 32-bit float already, so the depth doesn't change after all: "48 kHz → 44.1 kHz,
  // 32-bit float → 16-bit" is cut to "48 kHz → 44.1 kHz".
  if (f->is_float && f->bit_depth == 32) {
    parts.erase(depth);
    // Without a depth part, a step named after the depth is left with the format only.
    if (step->rule == Rule::BitDepth) step->rule = Rule::Format;
  } else {
    *depth = depth_part(*f, PcmFormat::f32);
  }
  if (!parts.empty()) {
    step->what = text::join(parts, ", ");
    return;
  }
  // The depth was the whole step, so the step goes. If the file has no other step it counts as
  // unchanged again, in line with walk_file.
  plan_.steps.erase(step);
  if (std::ranges::none_of(plan_.steps, [&](const FixStep& s) { return s.file == planned.out; }))
    ++plan_.unchanged;
}

// Runs the stages in the one order that works: the walk needs the ceiling, the pattern, the tags
// and the delivered names; tag_stage needs the planned files; the versions need output paths,
// formats and settled tags. The plan is moved out at the end, so the object can't be used for a
// second run.
Result<FixPlan> Planner::run(fs::path out_dir, std::string folder_name) {
  plan_.root = report_.root;
  plan_.out_dir = std::move(out_dir);
  plan_.folder_name = std::move(folder_name);
  plan_.spec_name = spec_.name;
  plan_.spec_revision = spec_.revision;
  // The spec's tolerance is added, so a limit of -1.0 with a tolerance of 0.1 gives a ceiling of
  // -0.9. Without a true peak rule the ceiling is -1.0.
  ceiling_ = spec_.true_peak ? spec_.true_peak->max_dbtp + spec_.true_peak->tolerance_db : -1.0;
  // Headroom of 3 dB means no peak above -3, and the lower limit wins: min(-1, -3) is -3. A value
  // that isn't a number is skipped, so headroom_in_ceiling_ isn't set by a limit that can't be
  // compared.
  if (spec_.quality && spec_.quality->min_headroom_db && !std::isnan(-*spec_.quality->min_headroom_db)) {
    ceiling_ = std::min(ceiling_, -*spec_.quality->min_headroom_db);
    headroom_in_ceiling_ = true;
  }

  if (spec_.naming) {
    auto compiled = spec::naming_regex(spec_.naming->pattern);
    if (compiled) {
      pattern_ = std::move(*compiled);
    } else {
      leave(Rule::Naming, "The spec", compiled.error().text(),
            "Zelv can't rename files to a pattern it can't read: ask for a corrected spec.");
    }
  }
  for (const auto& f : report_.files) {
    if (f.error) continue;
    // A failed read is passed over: the file has no entry in existing_ and is planned as if it had
    // no tags.
    if (auto read = metadata::read(report_.root / fs::path{f.rel_path}))
      existing_[f.rel_path] = std::move(read->meta);
  }
  // The set is complete before the first file is walked, so a file that gets a new path early also
  // keeps clear of names that come later in the list.
  for (const auto& f : report_.files)
    if (!f.error || f.sample_rate) delivered_names_.insert(text::to_lower(f.rel_path));
  for (const auto& f : report_.files) walk_file(f);
  tag_stage();
  for (std::size_t i = 0; i < report_.tracks.size(); ++i) {
    track_versions(report_.tracks[i], i + 1);
    grouped_stems(report_.tracks[i]);
  }
  plan_.files.insert(plan_.files.end(), made_.begin(), made_.end());
  track_details();
  for (const auto& stem : report_.loose_stems) {
    leave(Rule::Stems, stem, "A stem that doesn't name its track",
          "Zelv can't tell which track this stem belongs to: put the track's name in the stem's name or "
          "folder.");
  }
  // The step has no file of its own, because it covers the WAV mixes of the copy as a whole.
  if (spec_.loudness || spec_.true_peak) {
    plan_.steps.push_back({StepKind::Bext,
                           std::nullopt,
                           {},
                           "Measured loudness written into bext on every WAV mix (after the re-check)"});
  }
  left_over();
  keep_float();
  // Checked once nothing can change a path any more. One bad output refuses the whole plan.
  for (const auto& planned : plan_.files) {
    if (auto refused = unsafe_output(planned.out)) return std::unexpected(std::move(*refused));
  }
  // Includes the files that couldn't be read, so the walk over the folder doesn't take them for
  // extras; walk_file has already listed them as left out.
  std::set<std::string> report_paths;
  for (const auto& f : report_.files) report_paths.insert(f.rel_path);
  QUOR_TRY_VOID(
      walk_extras(report_.root, report_.root, {report_paths, plan_.left_out, output_names_, plan_.extras}));
  // plan_ is a member, so a plain return would copy it; the move has to be spelled out.
  return std::move(plan_);
}

// Every path of the report that will be read or copied must stay inside the delivery: the report
// comes back from the interface, so it is not trusted any more than a path typed in.
Result<void> check_report_paths(const DeliveryReport& report) {
  const auto check = [&](const std::string& rel) -> Result<void> {
    auto inside = files::contained_path(report.root, fs::path{rel});
    if (inside) return {};
    // A path that leads outside is told with one fixed sentence. Other kinds of error, such as a
    // failure to read the disk, keep their own text.
    if (inside.error().kind() == error::ErrorKind::Message)
      return std::unexpected(QuorError::message(std::string{kOutsideDelivery}));
    return std::unexpected(std::move(inside).error());
  };
  for (const auto& f : report.files) QUOR_TRY_VOID(check(f.rel_path));
  for (const auto& track : report.tracks) {
    for (const auto& stem : track.stems) QUOR_TRY_VOID(check(stem));
    for (const auto& found : track.found)
      for (const auto& file : found.files) QUOR_TRY_VOID(check(file));
  }
  for (const auto& stem : report.loose_stems) QUOR_TRY_VOID(check(stem));
  return {};
}

// The error_code form makes a missing or unreachable path answer false, where the other form would
// throw.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

// Checks root, destination and report paths before the Planner is made, so the stages can join a
// report path to the root without testing it again. The first problem ends the call with an error
// and no plan.
Result<FixPlan> plan_with(const DeliveryReport& report, const FixOptions& options, CutdownMaker& maker) {
  const auto& root = report.root;
  if (!is_folder(root)) return std::unexpected(QuorError::not_a_folder(root));
  const auto trimmed = root.lexically_normal();
  // A normalised path keeps a trailing slash, and then has no file name: "/music/Album/" is
  // reduced to "/music/Album" first, so last is "Album" with or without the slash.
  const auto last = (trimmed.has_filename() ? trimmed : trimmed.parent_path()).filename();
  fs::path destination;
  if (options.destination) {
    destination = *options.destination;
  } else {
    const auto parent = (trimmed.has_filename() ? trimmed : trimmed.parent_path()).parent_path();
    // A root such as "/" has neither a name nor a folder to stand beside, so the user has to pick
    // the destination.
    if (last.empty() || parent.empty())
      return std::unexpected(QuorError::message("Choose where the fixed copy goes."));
    destination = parent;
  }
  // Applies to the default as well as to a chosen folder. A copy inside the delivery would add
  // files to the very folder it is made from.
  if (files::resolved_within(destination, root)) {
    return std::unexpected(
        QuorError::message("Choose a folder outside the delivery: Zelv never writes into it."));
  }
  if (!is_folder(destination)) return std::unexpected(QuorError::not_a_folder(destination));
  QUOR_TRY_VOID(check_report_paths(report));
  // For a delivery folder called "Album" the wish is "Album (fixed)". The word "Delivery" steps in
  // when the root has no name but a destination was chosen.
  const auto wanted =
      fmt::format("{} (fixed)", last.empty() ? std::string{"Delivery"} : text::lossy_utf8(last.string()));
  auto [name, out_dir] = build::unique_folder(destination, wanted);
  Planner planner(report, options, maker);
  return planner.run(std::move(out_dir), std::move(name));
}

// Walks the delivery, folder by folder, for files the report doesn't name, and puts each among the
// extras or on the left-out list with a reason. into is passed by value down the tree, so its
// members have to refer to the caller's containers for the results to arrive there.
Result<void> walk_extras(const fs::path& root, const fs::path& folder, ExtrasInto into) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(QuorError::io(folder, error::IoError::from_error_code(ec)));
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator{}; it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  // The system lists a folder in no fixed order. Sorting by name gives the same plan on each run
  // and settles which of two clashing names comes first.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const auto& entry : entries) {
    const auto name = entry.path().filename().native();
    // Hidden files and folders are passed over without a note, and a hidden folder is not entered,
    // so a .zelv folder in the delivery doesn't reach the copy this way.
    if (name.starts_with('.')) continue;
    std::error_code type_ec;
    // Looks at the entry itself and not at what a link points to. A link to a folder is thus no
    // directory here, so the walk can't leave the delivery through it or run in circles.
    const auto status = entry.symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(status)) {
      QUOR_TRY_VOID(walk_extras(root, entry.path(), into));
      continue;
    }
    const auto raw = entry.path().lexically_relative(root).generic_string();
    auto rel = text::lossy_utf8(raw);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // What isn't copied is said: a link is never followed, and a device or pipe holds no file.
    if (fs::is_symlink(status)) {
      into.left_out.emplace_back(rel, std::string(kLinkLeftOut));
      continue;
    }
    if (!fs::is_regular_file(status)) {
      into.left_out.emplace_back(rel, std::string(kNotAFileLeftOut));
      continue;
    }
    // Tested before the name is judged as text, so a file the report already covers isn't also
    // listed as left out for its name.
    if (into.report_paths.contains(rel)) continue;
    if (!text::is_valid_utf8(raw)) {
      into.left_out.emplace_back(rel, std::string(kNameNotTextLeftOut));
      continue;
    }
    if (receipt::is_receipt_file(rel)) {
      into.left_out.emplace_back(rel, std::string(kOldReceiptLeftOut));
      continue;
    }
    const auto lower = text::to_lower(rel);
    // A reference file is taken whether or not its name was free, and the name is claimed so that
    // a later extra can't use it.
    if (is_reference_path(rel)) {
      into.output_names.insert(lower);
      into.extras.push_back(rel);
      continue;
    }
    // A planned output with the same name wins, so an extra can't be copied over a file that was
    // fixed or made.
    if (!into.output_names.insert(lower).second) continue;
    into.extras.push_back(rel);
  }
  return {};
}

}  // namespace quor_core::delivery::fix
