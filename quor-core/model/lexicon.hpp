// The words the engine describes sounds with: the instrument groups (`Group`), a musical key
// (`MusicalKey`: a tonic and a `Mode`), and the terms of a studio's own lexicon (`UserTerm`),
// which name a group for a word found in file and track names.
//
// A group is always written with its own name; every reader also takes "backingVocals" and
// "leadVocal" as vocals, as a value and as the key of a map keyed by group:
//
//   auto names = json::read_value<std::map<lexicon::Group, std::string>>(style["names"]);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/json/codec_fwd.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::lexicon {

// The instrument groups, in the order maps keyed by group keep and write them. "unknown" is an
// ordinary group, never what an unknown name reads as.
enum class Group : std::uint8_t {
  Drums,
  Bass,
  Guitars,
  Keys,
  Synths,
  StringsBrass,
  Vocals,
  Fx,
  Reference,
  Unknown
};

// The name a group is written with ("drums" .. "unknown").
[[nodiscard]] std::string_view group_name(Group group) noexcept;
// The group a name reads as, the two vocal aliases included; none for any other text.
[[nodiscard]] std::optional<Group> group_from_name(std::string_view name) noexcept;

// Names and colours per group, ordered by group.
using GroupMap = std::map<Group, std::string>;

enum class Mode : std::uint8_t { Major, Minor };
QUOR_JSON_ENUM(Mode);

// A key: its tonic as the producer spells it ("C", "F#", "Bb"; any text reads) and its mode.
struct MusicalKey {
  std::string tonic;
  Mode mode = Mode::Major;
  bool operator==(const MusicalKey&) const = default;
};
QUOR_JSON_RECORD(MusicalKey);

// One word of a studio's lexicon and the group (and instrument, when given) it stands for.
struct UserTerm {
  std::string term;
  Group group = Group::Unknown;
  std::optional<std::string> instrument;
  bool operator==(const UserTerm&) const = default;
};
QUOR_JSON_RECORD(UserTerm);

}  // namespace quor_core::lexicon

// A group reads from more names than it writes, and the error for an unknown name lists them all,
// so it has its own codec in place of an enumeration table.
QUOR_JSON_CODEC(quor_core::lexicon::Group);
QUOR_JSON_KEY_CODEC(quor_core::lexicon::Group);
