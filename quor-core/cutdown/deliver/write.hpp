// Delivering a track's cutdowns: each chosen length made with the engine, then every made edit
// written into a new folder "{title} Cutdowns" beside the track (one WAV per ticked mix type, the
// Full edit's stems when asked, the full-length mixes when asked), tagged, with an edit list, a
// record of what was made and the folder's build manifest. Everything is written into a private
// staging folder that one rename puts in place, so a failed or stopped delivery leaves nothing.
//
//   QUOR_TRY(auto delivered, deliver::deliver(track, options, destination, stop, sink, taste));
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/cutdown/deliver/cache.hpp"
#include "quor-core/cutdown/learn/learn.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/metadata_field.hpp"
#include "quor-core/model/pcm_format.hpp"

namespace quor_core::cutdown::deliver {

// What to make. "choices" and "mixTypes" are required.
struct CutdownOptions {
  std::vector<Choice> choices;
  std::vector<std::string> mix_types;
  bool stems = false;
  bool full_length = false;
  std::optional<std::string> pattern;
  std::optional<std::string> title;
  build::PcmFormat format = build::PcmFormat::i24;
  std::optional<metadata::FieldMap> tags;
};
QUOR_JSON_RECORD(CutdownOptions);

// What a delivery wrote.
struct Delivered {
  std::filesystem::path out_dir;
  std::vector<std::string> files;  // relative, "/" between names, in the order written
  std::vector<EditRecord> edits;
  std::vector<Refusal> refused;
  std::vector<std::string> notes;
};
QUOR_JSON_RECORD(Delivered);

// A progress message: "rendering" (length, done, total) before each length is made, "writing"
// (done, total) after each mix file.
struct DeliverProgress {
  bool writing = false;
  double length = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
using ProgressSink = std::function<void(const DeliverProgress&)>;

// Writes the cutdowns into a new folder in `destination`. Errors (Message): "Choose at least one
// length."; "Choose at least one mix: Full, Instrumental or Underscore."; "Nothing was made. …"
// when no audio file would be written; cancelled when `stop` is set; the writers' Io errors. The
// destination holds no partial folder after any failure.
[[nodiscard]] Result<Delivered> deliver(const Analysed& track, const CutdownOptions& options,
                                        const std::filesystem::path& destination,
                                        const std::atomic<bool>& stop, const ProgressSink& progress,
                                        const learn::Taste& taste);

// The base name of a made file: the track name and the version ("Full Mix", "Instrumental 30",
// "Underscore 45s"), or the naming pattern's fill when it gives one.
[[nodiscard]] std::string name_for(const std::optional<std::string>& pattern, std::string_view title,
                                   std::optional<double> length, std::string_view mix_type,
                                   const Analysed* track);

// "1-8, 17-24" for segments [0, 8] and [16, 24].
[[nodiscard]] std::string bars_text(const Segments& segments);

// `base`, or "{base} 2", "{base} 3", ... : the first whose lower-case form isn't in `used` (added).
[[nodiscard]] std::string unique_file_base(std::set<std::string>& used, std::string_view base);

// The edit list's rows: a header, a row per file of each edit, a row per refusal. Text cells are
// always in double quotes; one that a spreadsheet would run as a formula (`text::csv_runs_as_formula`)
// is written with a ' in front.
[[nodiscard]] std::string edit_list_text(const std::vector<EditRecord>& edits,
                                         const std::vector<Refusal>& refused);

// Adds `files` (those inside `folder`; others are passed over) to the folder's build manifest so
// that undoing the folder removes them too. The manifest is replaced whole, never rewritten in
// place. Errors: Io at the manifest or a file; the manifest reader's error; `file_hash`'s.
[[nodiscard]] Result<void> add_to_manifest(const std::filesystem::path& folder,
                                           const std::vector<std::filesystem::path>& files);

inline constexpr std::string_view kNotCutdowns =
    "This folder isn't one Cutdowns made, so it won't be changed.";

// Removes a folder of delivered cutdowns: what its manifest lists and still matches, then its
// empty folders and itself when nothing else is left. Errors: Message kNotCutdowns without a
// cutdown record; those of the build undo (a manifest entry with a root, a ".." or a link on
// its way is refused there), nothing changed.
struct CutdownsUndone {
  std::uint64_t removed = 0;
  bool kept = false;
};
[[nodiscard]] Result<CutdownsUndone> undo(const std::filesystem::path& folder);

}  // namespace quor_core::cutdown::deliver
