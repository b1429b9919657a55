// The user's notes on cutdowns: while an edit plays, the user marks a moment and may say in one
// word what they heard there. Each mark is a `Note` holding the moment, the word and enough of the
// edit (segments, joins, ending, the source times of its bars) to find the spot again, kept in
// "cutdown-notes.jsonl" (one compact note per line, the newest 5,000) and found again by the
// track's key. What the interface reports of the played edit arrives as a `Heard`, read from the
// snake-case objects of a made cutdown, taking only the keys a note needs.
//
//   QUOR_TRY(auto note, notes::note_for(track, heard, "full", "join", 12.5, now));
//   QUOR_TRY_VOID(notes::record(log, note));
//   auto mine = notes::for_track(log, note.track);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/cutdown/plan.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::cutdown::deliver {
struct Analysed;
}

namespace quor_core::cutdown::notes {

// The most notes the log keeps; older ones are dropped.
inline constexpr std::size_t kMaxNotes = 5000;

// Null as a whole is no edit. "segments" required, "end_kind" the empty text when missing.
struct HeardEdit {
  Segments segments;
  std::string end_kind;
  friend bool operator==(const HeardEdit&, const HeardEdit&) = default;
};
QUOR_JSON_RECORD(HeardEdit);

// "edit_at" required; any number.
struct HeardJoin {
  double edit_at = 0;
  friend bool operator==(const HeardJoin&, const HeardJoin&) = default;
};
QUOR_JSON_RECORD(HeardJoin);

// Null as a whole is no final hit; "at" missing or null is a hit with no time; [] and [at] too.
struct HeardHit {
  std::optional<double> at;
  friend bool operator==(const HeardHit&, const HeardHit&) = default;
};
QUOR_JSON_RECORD(HeardHit);

// The played edit: "length" required; "candidate" and "final_hit" none when missing or null;
// "joins" empty when missing (null refused). Other keys are ignored, so a whole made cutdown
// reads. The array form holds one to four values in this order.
struct Heard {
  double length = 0;  // seconds
  std::optional<HeardEdit> candidate;
  std::vector<HeardJoin> joins;
  std::optional<HeardHit> final_hit;
  friend bool operator==(const Heard&, const Heard&) = default;
};
QUOR_JSON_RECORD(Heard);

// One mark. Written with every key (absent and non-finite values as null); read back only with
// every key but "finalHitAt" and "word".
struct Note {
  std::int64_t at_unix = 0;
  std::string track;  // the stems key (format 2) of the marked track
  double length = 0;
  std::string mix_type;
  Segments segments;
  std::vector<std::pair<double, double>> source_secs;  // bar-line times of each segment, to the ms
  std::vector<double> joins_at;                        // to the ms
  std::string end_kind;
  std::optional<double> final_hit_at;  // to the ms
  double time = 0;                     // the marked moment, at most `length`, to the ms
  std::optional<std::string> word;     // one of kWords
  friend bool operator==(const Note&, const Note&) = default;
};
QUOR_JSON_RECORD(Note);

// The words a mark may carry, in the order the refusal lists them.
inline constexpr std::string_view kWords[] = {"join", "section", "ending", "level", "repeats", "mix"};

// The note of a mark. Errors (Message): "Listen to the cutdown first, then mark the moment." when
// nothing was heard; "That moment isn't inside the cutdown." for a time that is not finite, below
// zero or past the length by more than a second; "The word is one of: join, section, ending,
// level, repeats, mix." for any other word (trimmed and lower-cased first; blank is no word).
[[nodiscard]] Result<Note> note_for(const deliver::Analysed& track, const Heard& heard,
                                    std::string_view mix_type, std::optional<std::string_view> word,
                                    double time, std::int64_t at_unix);

// Adds the note to the log, keeping the newest kMaxNotes (see logs::add). Errors: Io at the folder
// or the log; Internal when the note cannot be written as JSON.
[[nodiscard]] Result<void> record(const std::filesystem::path& log, const Note& note);

// The notes of the log, oldest first: one note per moment (a later note with the same mark time,
// track, length and time takes the earlier one's place, which is how a word is added to a mark).
// Lines that do not read are skipped; a missing or unreadable log has none.
[[nodiscard]] std::vector<Note> load(const std::filesystem::path& log);

// The notes of `load` whose track is `key`, byte for byte.
[[nodiscard]] std::vector<Note> for_track(const std::filesystem::path& log, std::string_view key);

// Every note of the log as one shareable text: pretty JSON {"zelvCutdownNotes": 1, "appVersion",
// "notes"}. Errors: Internal when the JSON cannot be written.
[[nodiscard]] Result<std::string> share_text(const std::filesystem::path& log, std::string_view app_version);

}  // namespace quor_core::cutdown::notes
