/*
 * Makes the chosen cutdowns of a track, writes them with their lists into a staged folder and
 * gives that folder its final name at the end. `deliver` settles every choice first, sorting them
 * into made edits and refusals, and creates no folder unless some audio will result. `Writer` then
 * writes mixes and stems, stamps tags, writes the edit list and the record, and hashes the files
 * into the manifest last. `add_to_manifest` extends that manifest later, and `undo` checks it
 * before taking the files away. A stop is looked for between choices, mixes and tagged files.
 */
#include "quor-core/cutdown/deliver/write.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "quor-core/audio/build_items.hpp"
#include "quor-core/audio/build_undo.hpp"
#include "quor-core/audio/wavout.hpp"
#include "quor-core/base/build_names.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/cutdown/deliver/audition.hpp"
#include "quor-core/cutdown/render/buffer.hpp"
#include "quor-core/delivery/fix/names.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/track.hpp"
#include "quor-core/model/build_records.hpp"

namespace quor_core::cutdown::deliver {
namespace fs = std::filesystem;
using build::PcmFormat;

// The pointer only selects the overload and is never read. The table is built on the first call
// and lives as long as the program, so the returned reference stays valid.
const json::Table& json_table(const CutdownOptions*) {
  using O = CutdownOptions;
  // clang-format off
  static const json::Record<O> t = json::record<O>("CutdownOptions")
      .field<&O::choices>("choices")
      .field<&O::mix_types>("mixTypes")
      .field<&O::stems>("stems").defaulted()
      .field<&O::full_length>("fullLength").defaulted()
      .field<&O::pattern>("pattern").defaulted()
      .field<&O::title>("title").defaulted()
      .field<&O::format>("format").defaulted()
      .field<&O::tags>("tags").defaulted();
  // clang-format on
  return t;
}

// The strings are the JSON names: a member can be renamed freely, but a changed string breaks
// whoever reads the result.
const json::Table& json_table(const Delivered*) {
  using D = Delivered;
  // clang-format off
  static const json::Record<D> t = json::record<D>("Delivered")
      .field<&D::out_dir>("outDir")
      .field<&D::files>("files")
      .field<&D::edits>("edits")
      .field<&D::refused>("refused")
      .field<&D::notes>("notes");
  // clang-format on
  return t;
}

namespace {

constexpr std::string_view kOutsideRecord =
    "Zelv's record of these cutdowns names a file outside their folder, so nothing was removed.";
// Counted in frames; the write loop doubles it because each stereo frame holds two samples.
constexpr std::size_t kBlockFrames = 65536;

// A made edit with the audio that will be written: the ticked mix types only, stems of the Full
// edit only when they are asked for.
struct Kept {
  render::Made made;
  std::vector<render::MadeAudio> audio;
};

// A written audio file, by its path inside the staged folder, with what its tags are to say.
// Collected during writing and used once all audio is there.
struct Stamped {
  std::string path;
  metadata::track::Made made;
};

// Strips ASCII white space from both ends only: "  My Song " gives "My Song". Text that is all
// white space gives an empty string, which `deliver` relies on to notice a blank title.
std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// Writes stereo samples; a peak over full scale is kept by writing 32-bit float instead of the
// asked format. Answers the format used.
Result<PcmFormat> write_stereo(const fs::path& path, std::span<const float> samples, std::uint32_t rate,
                               PcmFormat asked, std::string description) {
  // The whole file's peak is needed before the file is created, since one format holds for all its
  // blocks. A peak of exactly 1.0 keeps the asked format; 1.2 would not fit an integer one.
  const float peak = render::peak_of(samples);
  const PcmFormat used = peak > 1.0F ? PcmFormat::f32 : asked;
  wavout::WavSpec spec;
  spec.description = std::move(description);
  spec.sample_rate = rate;
  spec.channels = 2;
  spec.format = used;
  // Dither belongs to rounding down to integer steps, which 32-bit float output doesn't do.
  spec.dither = used != PcmFormat::f32;
  // The delivery's staged folder is synced whole when it is kept.
  spec.durable = false;
  QUOR_TRY(auto writer, wavout::WavWriter::create(path, spec));
  // `at` and `n` count samples, not frames. An edit of 100000 frames has 200000 samples and goes
  // out as blocks of 131072 and 68928.
  for (std::size_t at = 0; at < samples.size(); at += kBlockFrames * 2) {
    const std::size_t n = std::min(kBlockFrames * 2, samples.size() - at);
    QUOR_TRY_VOID(writer.write(samples.subspan(at, n)));
  }
  QUOR_TRY(auto frames, std::move(writer).finish());
  (void)frames;
  return used;
}

metadata::track::Made mix_made(std::string_view mix_type, std::optional<double> length) {
  metadata::track::Made m;
  m.version = metadata::track::length_version(mix_type, length);
  // The full mix keeps what the source says about vocals; the other mix types are marked
  // instrumental.
  m.vocals_rule = mix_type == "full" ? metadata::track::MadeVocals::KeepSource
                                     : metadata::track::MadeVocals::SetInstrumental;
  return m;
}

metadata::track::Made stem_made(std::string_view name, std::string_view group, double length) {
  metadata::track::Made m;
  // Whole seconds drop the decimal. A stem named Bass gives "30 s · Stem · Bass" at 30 and "22.5 s
  // · Stem · Bass" at 22.5.
  const std::string secs =
      std::trunc(length) == length ? fmt::format("{:.0f} s", length) : fmt::format("{:.1f} s", length);
  m.version = fmt::format("{} · Stem · {}", secs, trimmed(name));
  static const std::map<std::string_view, std::string_view> instruments = {
      {"bass", "Bass"}, {"keys", "Keys"}, {"guitar", "Guitars"}, {"drums", "Drums"}, {"vocal", "Vocals"}};
  // A group without an entry, such as lead or fx, gets an explicitly empty list.
  if (const auto it = instruments.find(group); it != instruments.end())
    m.instruments = std::vector<std::string>{std::string(it->second)};
  else
    m.instruments = std::vector<std::string>{};
  // Groups not named in these branches, lead among them, are marked instrumental like the non-full
  // mixes.
  if (group == "vocal")
    m.vocals_rule = metadata::track::MadeVocals::HasVocals;
  else if (group == "fx" || group == "other")
    m.vocals_rule = metadata::track::MadeVocals::DropVocals;
  else
    m.vocals_rule = metadata::track::MadeVocals::SetInstrumental;
  return m;
}

// Where the delivered files were cut, as the Full mix (every stem; else the first mix written)
// was rendered: the song time of their first frame and each join, with the stems that switch off
// it by name. The other mixes keep the same drum stems, so their joins land on the same onsets.
void record_cuts(const Analysed& track, const render::EditCuts& cuts, EditRecord& r) {
  // Four decimals keep a tenth of a millisecond. Adding 0.0 turns a rounded -0.0 into 0.0, so no
  // zero is recorded with a minus sign.
  const auto secs = [](double v) { return numbers::round_half_even(v, 4) + 0.0; };
  r.start = secs(cuts.start);
  for (std::size_t k = 0; k < cuts.joins.size(); ++k) {
    const auto& j = cuts.joins[k];
    EditJoin cut{.at = secs(j.edit_at), .out = secs(j.out_at), .in = secs(j.in_at), .shifts = {}};
    for (const auto& [index, shift] : cuts.shifted) {
      // Only stems that move at join `k` are named, so an empty list means they all switch at the
      // common point. The size tests cover a stem with fewer shifts than there are joins and an
      // index with no stem behind it.
      if (k < shift.size() && shift[k] != 0.0 && index < track.grouped.stems.size())
        cut.shifts.emplace_back(track.grouped.stems[index].name, secs(shift[k]));
    }
    r.cuts.push_back(std::move(cut));
  }
}

EditRecord edit_record(const Analysed& track, const render::Made& made, std::vector<std::string> files,
                       const render::EditCuts* cuts) {
  // `candidate` must be set; `write_edit` checks that before it calls this.
  const auto& c = *made.candidate;
  const auto& bars = track.map.bars;
  EditRecord r;
  r.length = made.length;
  r.files = std::move(files);
  r.bars = bars_text(c.segments);
  // Turns bar line numbers into song time. With lines every 2 s from 0, the stretch {4, 8} is
  // recorded as 8 to 16 s. An end beyond the last line is clamped to it, and a song without bar
  // lines gives 0 to 0.
  for (const auto& [a, b] : c.segments) {
    const std::size_t last = bars.empty() ? 0 : bars.size() - 1;
    const double start = a <= last && !bars.empty() ? bars[a] : 0.0;
    const double end = bars.empty() ? 0.0 : bars[std::min<std::size_t>(b, last)];
    r.times.emplace_back(start, end);
  }
  r.kind = c.kind;
  // Guarded because `size()` is unsigned: for an empty list, subtracting 1 would wrap to a huge
  // count.
  r.joins = c.segments.empty() ? 0 : c.segments.size() - 1;
  // One click, level fault, tone fault or chopped vocal at any join fails the whole edit, and so
  // does a bad join in any mix that was made. A mix that was not made is not held against it.
  r.joins_ok =
      std::ranges::all_of(
          made.joins,
          [](const render::Join& j) { return !j.click && j.level_ok && j.tone_ok && !j.vocal_chop; }) &&
      std::ranges::none_of(made.mix_types, [](const auto& m) { return m.second.made && !m.second.joins_ok; });
  r.fixes = made.fixes;
  // With no final hit measured there is nothing to damage, so the edit counts as intact.
  r.final_hit_intact = !made.final_hit || made.final_hit->intact;
  if (made.judge) {
    for (std::size_t i = 0; i < made.judge->joins.size(); ++i) {
      // Join numbers are recorded from 1: if only the second join is heard, the list is {2}.
      if (made.judge->joins[i].heard) r.heard.push_back(i + 1);
    }
  }
  r.facts = made.facts;
  if (cuts != nullptr) record_cuts(track, *cuts, r);
  return r;
}

// A text cell of the edit list: always quoted, and kept from being read as a formula.
std::string csv_cell(std::string_view text) { return text::csv_field(text, text::CsvQuotes::Always); }

// Writes one delivery into the staged folder and gathers its `Delivered` on the way. It holds
// references to everything but the title and the folder path, so the caller's objects must outlive
// it. `write` moves the gathered result out at its end, so a writer serves a single call.
class Writer {
 public:
  Writer(const Analysed& track, const CutdownOptions& options, const std::vector<std::string>& ticked,
         std::string title, const fs::path& staging, const std::atomic<bool>& stop,
         const ProgressSink& progress, const Ready& ready)
      : track_(track),
        options_(options),
        ticked_(ticked),
        title_(std::move(title)),
        staging_(staging),
        stop_(stop),
        progress_(progress),
        ready_(ready) {}

  // The order of steps matters. Tags change the audio files, so they go on before the manifest
  // takes sizes and hashes. The edit list and the record need every edit written first, and the
  // manifest comes last because it covers `out_.files` as it stands at that moment.
  Result<Delivered> write(const std::vector<Kept>& made, std::vector<Refusal> refused,
                          const std::vector<std::string>& live) {
    const bool full_ticked = std::ranges::find(ticked_, "full") != ticked_.end();
    if (options_.stems && !full_ticked)
      out_.notes.emplace_back(
          "Every stem: the stems are cut with the Full mix, so none were written (Full wasn't ticked).");
    total_ = made.size() * ticked_.size() + (options_.full_length ? 3 : 0);
    for (const auto& k : made) QUOR_TRY_VOID(write_edit(k));
    if (options_.full_length) {
      for (const auto& mix_type : ticked_) {
        // Only ticked types that the track can make get a full-length file. Their names go through
        // the same `used_` set as the cutdowns, so a pattern that gives the same name for both
        // still yields two files, the later one numbered.
        if (std::ranges::find(live, mix_type) == live.end()) continue;
        const auto mix =
            std::ranges::find_if(ready_.prepared.mixes, [&](const auto& m) { return m.first == mix_type; });
        if (mix == ready_.prepared.mixes.end()) continue;
        const std::string base =
            unique_file_base(used_, name_for(options_.pattern, title_, std::nullopt, mix_type, &track_));
        QUOR_TRY_VOID(
            write_mix(base + ".wav", mix->second->samples(), fmt::format("{}: {}", title_, mix_type)));
        stamped_.push_back({base + ".wav", mix_made(mix_type, std::nullopt)});
        sent_writing();
      }
    }
    if (options_.tags && !options_.tags->empty()) {
      // Holds mixes and stems, not the lists. The stop is checked before each file, and a single
      // failed stamp ends the delivery.
      for (const auto& s : stamped_) {
        if (stop_.load()) return std::unexpected(QuorError::cancelled());
        QUOR_TRY(auto changed, metadata::track::stamp(staging_ / s.path,
                                                      metadata::track::for_made(*options_.tags, s.made)));
        (void)changed;
      }
    }
    out_.refused = std::move(refused);

    const std::string list = edit_list_text(out_.edits, out_.refused);
    QUOR_TRY_VOID(files::write_new(staging_ / "Cutdowns edit list.csv", std::as_bytes(std::span(list))));
    out_.files.emplace_back("Cutdowns edit list.csv");
    std::vector<render::Made> records;
    for (const auto& k : made) records.push_back(k.made);
    const std::string record = record_file_text(track_.packed.song, out_.edits, records, out_.refused);
    QUOR_TRY_VOID(
        files::write_new(staging_ / ".zelv" / "Zelv Cutdowns.json", std::as_bytes(std::span(record))));
    // Listed like the audio, so the manifest covers the record too.
    out_.files.emplace_back(".zelv/Zelv Cutdowns.json");
    QUOR_TRY_VOID(write_manifest());
    return std::move(out_);
  }

 private:
  Result<void> write_edit(const Kept& k) {
    // `edit_record` dereferences the candidate, so an edit without one ends here, before any of
    // its files is written.
    if (!k.made.candidate) return std::unexpected(QuorError::internal("made with no edit"));
    std::vector<std::string> files;
    const std::string length = secs_text(k.made.length);
    for (const auto& mix_type : ticked_) {
      // A ticked mix that is missing from the audio was not made. Its note uses the edit's own
      // reason when there is one, else the general words, as in "30 s underscore: not made, no
      // stems for it."
      const auto audio = std::ranges::find(k.audio, mix_type, &render::MadeAudio::name);
      if (audio == k.audio.end()) {
        if (mix_type != "full") {
          const auto entry =
              std::ranges::find_if(k.made.mix_types, [&](const auto& m) { return m.first == mix_type; });
          const std::string why = entry != k.made.mix_types.end() && entry->second.why
                                      ? *entry->second.why
                                      : std::string("no stems for it");
          out_.notes.push_back(fmt::format("{} s {}: not made, {}.", length, mix_type, why));
        }
        continue;
      }
      if (stop_.load()) return std::unexpected(QuorError::cancelled());
      // The base is unique regardless of case and also names the stems folder, so two edits of the
      // same length don't write into one folder.
      const std::string base =
          unique_file_base(used_, name_for(options_.pattern, title_, k.made.length, mix_type, &track_));
      QUOR_TRY_VOID(write_mix(base + ".wav", audio->mix, fmt::format("{}: {} s cutdown", title_, length)));
      files.push_back(base + ".wav");
      stamped_.push_back({base + ".wav", mix_made(mix_type, k.made.length)});
      sent_writing();
      // Stems are written straight after the Full mix they were cut with, under the same base
      // name.
      if (mix_type == "full" && options_.stems) QUOR_TRY_VOID(write_stems(base, *audio, k.made.length));
    }
    // An edit can get here with no audio at all, when none of its mixes that were made is ticked.
    // The null pointer then leaves the cut times out of its record.
    auto full = std::ranges::find(k.audio, std::string_view("full"), &render::MadeAudio::name);
    if (full == k.audio.end()) full = k.audio.begin();
    out_.edits.push_back(
        edit_record(track_, k.made, std::move(files), full == k.audio.end() ? nullptr : &full->cuts));
    return {};
  }

  Result<void> write_mix(const std::string& file, std::span<const float> samples, std::string description) {
    QUOR_TRY(auto used, write_stereo(staging_ / file, samples, track_.grouped.rate, options_.format,
                                     std::move(description)));
    out_.files.push_back(file);
    // Compared with the asked format, so asking for 32-bit float in the first place never brings
    // this note.
    if (used != options_.format)
      out_.notes.push_back(fmt::format(
          "{}: the stems add up to over full scale here, so it is written as 32-bit float (not turned down).",
          file));
    return {};
  }

  Result<void> write_stems(const std::string& base, const render::MadeAudio& audio, double length) {
    const std::string folder = "Stems/" + base;
    // Also creates "Stems" itself on first use, so a delivery without stems has no such folder. A
    // folder that exists already is not an error.
    std::error_code ec;
    fs::create_directories(staging_ / folder, ec);
    if (ec) return std::unexpected(QuorError::io(staging_, error::IoError::from_error_code(ec)));
    std::set<std::string> names;
    for (const auto& [index, samples] : audio.stems) {
      if (index >= track_.grouped.stems.size()) continue;
      const auto& stem = track_.grouped.stems[index];
      std::string name = build::safe_name(stem.name);
      while (names.contains(text::to_lower(name))) name += "_";
      names.insert(text::to_lower(name));
      const std::string rel = fmt::format("{}/{}.wav", folder, name);
      QUOR_TRY(auto used,
               write_stereo(staging_ / rel, samples, track_.grouped.rate, options_.format, stem.name));
      if (used != options_.format)
        out_.notes.push_back(fmt::format(
            "{}: this stem's edit goes over full scale, so it is written as 32-bit float (not turned down).",
            rel));
      stamped_.push_back({rel, stem_made(stem.name, stem.group, length)});
      out_.files.push_back(rel);
    }
    return {};
  }

  Result<void> write_manifest() {
    build::Manifest m;
    m.created_unix = platform::now_unix();
    // The first stem's folder stands for the source of the whole set.
    if (!track_.packed.stems.empty()) m.source = track_.packed.stems.front().first.parent_path();
    m.daw = build::Daw::Other;
    m.sample_rate = track_.grouped.rate;
    m.format = options_.format;
    // Sizes and hashes are read back from the staged files after tagging, so they describe the
    // bytes that are published. The manifest itself is not in this list.
    for (const auto& rel : out_.files) {
      const fs::path p = staging_ / rel;
      std::error_code ec;
      const auto bytes = fs::file_size(p, ec);
      if (ec) return std::unexpected(QuorError::io(p, error::IoError::from_error_code(ec)));
      QUOR_TRY(auto hash, build::file_hash(p));
      m.files.push_back({rel, bytes, std::move(hash)});
    }
    return build::write_manifest_in(staging_, m, publish::Sync::Yes);
  }

  // Called once per mix written; stems don't count. The leading `true` marks the writing phase,
  // where `deliver` sends `false` while it works through the choices. An empty sink is allowed.
  void sent_writing() {
    ++done_;
    if (progress_) progress_(DeliverProgress{true, 0, done_, total_});
  }

  const Analysed& track_;
  const CutdownOptions& options_;
  const std::vector<std::string>& ticked_;
  std::string title_;
  fs::path staging_;
  const std::atomic<bool>& stop_;
  const ProgressSink& progress_;
  const Ready& ready_;
  Delivered out_;
  // Lower-cased names taken so far, across all edits and full-length mixes of the delivery.
  std::set<std::string> used_;
  std::vector<Stamped> stamped_;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

// Builds a version phrase from mix type and length, then puts it into the pattern or after the
// title. Only exactly 60, 30 and 15 s have codes of their own; 45 s is added as text, so a full
// mix titled "Band" becomes "Band 45s". A full mix without a length has no phrase at all and is
// called "Full Mix".
std::string name_for(const std::optional<std::string>& pattern, std::string_view title,
                     std::optional<double> length, std::string_view mix_type, const Analysed* track) {
  using delivery::versions::VersionKind;
  std::vector<VersionKind> codes;
  if (mix_type == "underscore") codes.push_back(VersionKind::Underscore);
  if (mix_type == "instrumental") codes.push_back(VersionKind::Instrumental);
  std::string length_text;
  if (length) {
    if (*length == 60.0)
      codes.push_back(VersionKind::Cut60);
    else if (*length == 30.0)
      codes.push_back(VersionKind::Cut30);
    else if (*length == 15.0)
      codes.push_back(VersionKind::Cut15);
    else
      length_text = secs_text(*length) + "s";
  }
  std::string version = codes.empty() ? std::string() : delivery::fix::version_word(codes).value_or("");
  if (!length_text.empty()) version = version.empty() ? length_text : version + " " + length_text;
  if (version.empty()) version = "Full Mix";
  if (pattern) {
    delivery::fix::PatternValues values;
    values.title = std::string(title);
    values.version = version;
    if (track != nullptr) {
      // The tempo is passed on only when the track has a grid, rounded to a whole number: 119.6
      // gives "120".
      if (track->map.grid && track->map.tempo) values.bpm = fmt::format("{:.0f}", *track->map.tempo);
      const std::string& key = track->map.key;
      // Split at the first space: "F# minor" becomes "F#m" and "F# major" becomes "F#". Any other
      // wording leaves the key unset.
      if (const auto space = key.find(' '); space != std::string::npos) {
        const std::string tonic = key.substr(0, space);
        const std::string rest = key.substr(space + 1);
        if (rest == "minor") values.key = tonic + "m";
        if (rest == "major") values.key = tonic;
      }
    }
    // A pattern that can't be filled is not an error: the name falls back to title and version.
    if (auto filled = delivery::fix::fill_pattern(*pattern, values)) return *filled;
  }
  return build::safe_name(fmt::format("{} {}", title, version));
}

std::string bars_text(const Segments& segments) {
  std::vector<std::string> parts;
  // Segments count bar lines from 0 and end on the line after their last bar, so only the start
  // needs one added. {0, 8} and {16, 24} read "1-8, 17-24".
  for (const auto& [a, b] : segments) parts.push_back(fmt::format("{}-{}", a + 1, b));
  return text::join(parts, ", ");
}

std::string unique_file_base(std::set<std::string>& used, std::string_view base) {
  std::string name(base);
  // Compared in lower case but returned as given, numbered from 2: after "Band 30s", a request for
  // "band 30s" gives "band 30s 2". Each numbered name is tested as well, since it may itself be
  // taken.
  for (std::uint64_t n = 2; used.contains(text::to_lower(name)); ++n) name = fmt::format("{} {}", base, n);
  used.insert(text::to_lower(name));
  return name;
}

std::string edit_list_text(const std::vector<EditRecord>& edits, const std::vector<Refusal>& refused) {
  std::string out =
      "Length (s),File,Bars kept,Track time kept (s),Edit,Joins,Joins pass,Fixes,Final hit untouched\n";
  for (const auto& e : edits) {
    std::vector<std::string> times;
    // Track time starts at 0: a first bar line a hair before it is written as 0.00, never "-0.00".
    const auto at = [](double t) { return fmt::format("{:.2f}", std::max(0.0, t) + 0.0); };
    for (const auto& [a, b] : e.times) times.push_back(at(a) + "-" + at(b));
    // One row per mix file, so an edit written as Full and Instrumental takes two rows that differ
    // only in the file name.
    for (const auto& file : e.files) {
      out +=
          fmt::format("{},{},{},{},{},{},{},{},{}\n", secs_text(e.length), csv_cell(file), csv_cell(e.bars),
                      csv_cell(text::join(times, ", ")), csv_cell(e.kind), e.joins, e.joins_ok ? "yes" : "no",
                      csv_cell(text::join(e.fixes, "; ")), e.final_hit_intact ? "yes" : "no");
    }
  }
  // The reason goes into the Edit column and the rest stay empty, which keeps nine columns in the
  // row.
  for (const auto& r : refused) out += fmt::format("{},,,,{},,,,\n", secs_text(r.length), csv_cell(r.why));
  return out;
}

Result<Delivered> deliver(const Analysed& track, const CutdownOptions& options, const fs::path& destination,
                          const std::atomic<bool>& stop, const ProgressSink& progress,
                          const learn::Taste& taste) {
  if (options.choices.empty()) return std::unexpected(QuorError::message("Choose at least one length."));
  std::vector<std::string> ticked;
  // Walking `kMixTypes` instead of the request gives a fixed order, ignores unknown ids and counts
  // a repeated one once.
  for (const char* id : render::kMixTypes) {
    if (std::ranges::find(options.mix_types, id) != options.mix_types.end()) ticked.emplace_back(id);
  }
  if (ticked.empty())
    return std::unexpected(QuorError::message("Choose at least one mix: Full, Instrumental or Underscore."));
  // A blank title counts as not given, and the song's name takes its place.
  std::string title = trimmed(options.title.value_or(""));
  if (title.empty()) title = trimmed(track.packed.song);

  Ready& prepared = ready_of(track);
  std::vector<std::string> live;
  // A stop during this call is caught by the first check in the loop below, which runs at least
  // once because `choices` is not empty.
  for (const auto& m : prepared.make_track(&stop).live) live.push_back(m.name);

  std::vector<Kept> made;
  std::vector<Refusal> refused;
  const std::uint64_t n = options.choices.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    const Choice& choice = options.choices[i];
    if (stop.load()) return std::unexpected(QuorError::cancelled());
    if (progress) progress(DeliverProgress{false, choice.length, i, n});
    auto one = make_choice(track, prepared, choice, taste, &stop);
    if (!one) {
      // Only a plain message means that this length can't be made; it joins the refusals and the
      // other lengths go on. Any other kind of error ends the delivery.
      if (one.error().kind() != error::ErrorKind::Message) return std::unexpected(one.error());
      refused.push_back({choice.length, one.error().display()});
      continue;
    }
    if (stop.load()) return std::unexpected(QuorError::cancelled());
    // A choice can succeed and still bring no audio. It is then listed as refused, under the
    // length recorded in the edit.
    if (one->audio.empty()) {
      refused.push_back({one->made.length, refusal_words(one->made)});
      continue;
    }
    Kept k{std::move(one->made), {}};
    // Audio that won't be written is let go here, before the next length is made, so a delivery of
    // many lengths holds less in memory.
    for (auto& a : one->audio) {
      if (std::ranges::find(ticked, a.name) == ticked.end()) continue;
      if (a.name != "full" || !options.stems) a.stems.clear();
      k.audio.push_back(std::move(a));
    }
    made.push_back(std::move(k));
  }

  // A delivery must hold some audio: without a made length, only a full-length mix of a ticked
  // type other than Full that this track can actually make is worth a folder.
  const bool whole_mix = options.full_length && std::ranges::any_of(ticked, [&](const std::string& id) {
                           return id != "full" && std::ranges::find(live, id) != live.end();
                         });
  const bool any_audio = std::ranges::any_of(made, [](const Kept& k) { return !k.audio.empty(); });
  if (!any_audio && !whole_mix) {
    // Without a folder there is no edit list to carry the reasons, so those of refused lengths and
    // of ticked mixes are joined into the error text.
    std::vector<std::string> whys;
    for (const auto& r : refused) whys.push_back(r.why);
    for (const auto& k : made) {
      for (const auto& [id, result] : k.made.mix_types) {
        if (std::ranges::find(ticked, id) != ticked.end() && result.why)
          whys.push_back(fmt::format("{} s {}: not made, {}.", secs_text(k.made.length), id, *result.why));
      }
    }
    std::string text = "Nothing was made.";
    if (!whys.empty()) text += " " + text::join(whys, " ");
    return std::unexpected(QuorError::message(std::move(text)));
  }

  const std::string name = build::safe_name(title + " Cutdowns");
  // Dropped unkept on every way out but the last, which removes what was written.
  QUOR_TRY(auto staged, publish::Staged::folder(destination, name));
  const fs::path& staging = staged.path();
  std::error_code ec;
  // The record and the manifest both go into this folder, so it has to exist before the writer
  // starts.
  fs::create_directories(staging / ".zelv", ec);
  if (ec) return std::unexpected(QuorError::io(staging, error::IoError::from_error_code(ec)));
  Writer writer(track, options, ticked, title, staging, stop, progress, prepared);
  auto written = writer.write(made, std::move(refused), live);
  if (!written) return std::unexpected(written.error());
  // Every file is on the disk before the folder takes its name, so the manifest that undo trusts
  // never outlives the files it lists.
  QUOR_TRY(written->out_dir, staged.keep_free(destination, name, publish::Sync::Tree));
  return std::move(*written);
}

// Files must already have their final contents, since size and hash are taken now. The manifest is
// saved once, after the loop, so an error on any file leaves the old one as it was.
Result<void> add_to_manifest(const fs::path& folder, const std::vector<fs::path>& files) {
  const fs::path manifest_path = folder / ".zelv" / "build.json";
  QUOR_TRY(auto bytes, files::read_text(manifest_path, 64ULL * 1024 * 1024));
  const std::string_view text = bytes;
  QUOR_TRY(auto manifest, build::manifest_from_text(text));
  for (const auto& file : files) {
    // Worked out from the path text alone, without following links. A file that isn't under the
    // folder is passed over without an error.
    const fs::path rel = file.lexically_relative(folder);
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") continue;
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::unexpected(QuorError::io(file, error::IoError::from_error_code(ec)));
    QUOR_TRY(auto hash, build::file_hash(file));
    std::string path = text::lossy_utf8(rel.generic_string());
    std::ranges::replace(path, '\\', '/');
    manifest.files.push_back({std::move(path), size, std::move(hash)});
  }
  // A write cut short never leaves a torn manifest, and with it no way to undo.
  return build::write_manifest_in(folder, manifest, publish::Sync::Yes);
}

Result<CutdownsUndone> undo(const fs::path& folder) {
  struct stat st {};
  // `lstat` doesn't follow links, so a link lying in the record's place is not accepted as the
  // record.
  if (::lstat((folder / ".zelv" / "Zelv Cutdowns.json").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(QuorError::message(std::string(kNotCutdowns)));
  // A record that names anything outside the folder (a root, a "..", a link on the way) was not
  // written by a delivery: nothing of it is trusted, so nothing is removed.
  if (auto manifest = build::read_manifest_in(folder)) {
    // Every entry is checked before anything is removed, so a bad name far down the list can't
    // leave the folder half emptied.
    for (const auto& entry : manifest->files) {
      if (!files::contained_path(folder, entry.path))
        return std::unexpected(QuorError::message(std::string(kOutsideRecord)));
    }
  }
  QUOR_TRY(auto undone, build::undo(folder));
  CutdownsUndone out{undone.removed, undone.folder_kept};
  std::error_code ec;
  // `symlink_status` looks at the path itself, so a link to a folder is not swept. If the folder
  // is already gone, the answer from `build::undo` stands.
  if (fs::is_directory(fs::symlink_status(folder, ec))) out.kept = !files::remove_empty_folders(folder);
  return out;
}

}  // namespace quor_core::cutdown::deliver
