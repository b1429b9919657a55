// Other edits: what `cutdown_another` is asked for (`Ask`: the kind of change and the identities
// of edits already shown, tried or failed, `EditId`), and the search that answers it over the
// plan's own candidates, a finer grid and button endings, skipping what the user has seen or had
// cut, making the first fitting candidate and holding back edits whose joins the judge hears.
//
//   auto seen = json::read_value<std::vector<another::EditId>>(*args.find("seen"));
//   QUOR_TRY_VOID(another::check_ask(ask, map));
//   auto found = another::find(song, ask, make, stop);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/cutdown/plan.hpp"
#include "quor-core/cutdown/render/render.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::cutdown::another {

enum class AskKind : std::uint8_t { Any, Start, Ending, FewerJoins };
QUOR_JSON_ENUM(AskKind);

// An edit by its segments and ending: "segments" required, "endKind" the empty text when missing
// (null is refused); also the array [segments, endKind].
struct EditId {
  Segments segments;
  std::string end_kind;
  friend bool operator==(const EditId&, const EditId&) = default;
};
QUOR_JSON_RECORD(EditId);

// What the window asks for. "length" and "current" are required; "change" is "any" and the lists
// empty when missing.
struct Ask {
  double length = 0;
  AskKind change = AskKind::Any;
  EditId current;
  std::vector<EditId> seen;
  std::vector<EditId> failed;
  friend bool operator==(const Ask&, const Ask&) = default;
};
QUOR_JSON_RECORD(Ask);

// The most edits a `seen` or `failed` list may name.
inline constexpr std::size_t kMostListed = 1000;

// The identity of a candidate.
[[nodiscard]] EditId id_of(const Candidate& c);

// At least one segment, each running forward and ending at or before bar line `last`.
[[nodiscard]] bool valid(const EditId& id, std::uint64_t last);

// Equal segments and, unless the reference leaves it empty, the same ending.
[[nodiscard]] bool matches(const EditId& reference, const EditId& other);

// The length planned and made for an asked one: 5 to 300 s, rounded to the millisecond. Errors
// (Message): "A cutdown can be 5 to 300 seconds long." for anything else, NaN included.
[[nodiscard]] Result<double> planned_length(double asked);

// Checks what the window sent before anything is indexed with it: the length, the current edit
// against the map's bar lines, and lists of at most `kMostListed` edits. Errors (Message) with
// the sentence to show; bad `seen` and `failed` entries are not errors (they are passed over).
[[nodiscard]] Result<void> check_ask(const Ask& ask, const arrange::StructureMap& map);

// The bars the segments play.
[[nodiscard]] std::set<std::uint64_t> bars_of(const Segments& segments);

// How an edit ends: whether on a made ending, and its last 4 bars (2 at 15 s and under), last
// bar first.
using EndingSignature = std::pair<bool, std::vector<std::uint64_t>>;
[[nodiscard]] EndingSignature ending_of(const Segments& segments, bool made_ending, double length);

// Whether an edit sent by the window ends on a made ending: "button" yes, "real" no, otherwise
// yes unless it plays to the last bar line of a song with a real ending.
[[nodiscard]] bool made_ending_of(const EditId& id, const arrange::StructureMap& map);

// The note kept with an edit taken from slot `slot` (0 own, 1 finer grid, 2 button endings, 3
// both) at `index` of that slot's order.
[[nodiscard]] Asked asked_note(std::uint64_t bar_step, std::size_t own_count, std::size_t slot,
                               std::size_t index);

// The song an ask is answered for: its map and bar similarity, and the plan of the asked length
// with every candidate that passed.
struct Song {
  const arrange::StructureMap* map = nullptr;
  const BarMatrix* sim = nullptr;
  Plan plan;
  std::vector<Candidate> candidates;
};

// Makes one candidate at a length with its note; a made record with `refused` set is a refusal.
using Make = std::function<render::Made(const Candidate&, const Asked&, double length)>;

// Why no other edit is offered when Stop was pressed while one was looked for.
inline constexpr std::string_view kStoppedNone = "Stopped: no other edit was offered.";

struct Found {
  std::optional<render::Made> made{};
  std::vector<EditId> failed{};
  std::optional<CandidateSummary> edit{};  // with `asked` set
  std::optional<std::string> none{};
};

// Another edit for `ask`, or the sentence why there is none. `ask` must have passed `check_ask`
// (the same error otherwise). Makes at most 8 edits, plus one fallback made again; `stop` is read
// before each one is made.
[[nodiscard]] Result<Found> find(const Song& song, const Ask& ask, const Make& make,
                                 const std::atomic<bool>& stop);

// The candidate behind an edit `find` offered, looked for where `find` looks (the plan's own
// candidates, a finer grid, button endings), with the note it was offered with; none when the
// edit is no longer among them. An empty end kind matches any ending.
[[nodiscard]] std::optional<std::pair<Candidate, Asked>> asked_again(const Song& song, const EditId& edit,
                                                                     double length);

}  // namespace quor_core::cutdown::another
