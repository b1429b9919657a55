// The records the session review's steps make: a group of files of which all but one can go, a
// note on one file or on the session, and the session's own tempo, key and sample rate. The
// interface receives them inside the review's result, compact, keys in the order of the tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/model/lexicon.hpp"
#include "quor-core/model/music_model.hpp"

namespace quor_core::review {

// Numbered as stored: exact 0, sameAudio 1, versions 2, similar 3.
enum class GroupKind : std::uint8_t { Exact, SameAudio, Versions, Similar };
QUOR_JSON_ENUM(GroupKind);

// Files of which all but `keeper` can go; `keeper` is always `members.front()`.
struct CleanGroup {
  std::string id;
  GroupKind kind = GroupKind::Exact;
  std::vector<std::string> members;
  std::string keeper;
  std::string reason;
  music_model::Confidence confidence = music_model::Confidence::High;
  bool operator==(const CleanGroup&) const = default;
};
QUOR_JSON_RECORD(CleanGroup);

// The step of the interface a note belongs to.
enum class Area : std::uint8_t { Check, Clean };
QUOR_JSON_ENUM(Area);

struct Finding {
  std::string asset_id;
  std::string code;
  std::string message;
  Area area = Area::Check;
  bool measured = false;  // from the file's own measured facts, not a comparison of estimates
  model::IssueSeverity severity = model::IssueSeverity::Info;
  bool operator==(const Finding&) const = default;
};
QUOR_JSON_RECORD(Finding);

struct SessionTempo {
  float value = 0;  // BPM, rounded to 0.1
  music_model::Confidence confidence = music_model::Confidence::Low;
  std::string source;
  std::uint32_t agree = 0;
  std::uint32_t voters = 0;
  std::vector<std::string> others;
  bool operator==(const SessionTempo&) const = default;
};
QUOR_JSON_RECORD(SessionTempo);

struct SessionKey {
  lexicon::MusicalKey value;
  music_model::Confidence confidence = music_model::Confidence::Low;
  std::string source;
  std::uint32_t agree = 0;
  std::uint32_t voters = 0;
  std::vector<std::string> others;
  bool operator==(const SessionKey&) const = default;
};
QUOR_JSON_RECORD(SessionKey);

struct SessionEstimate {
  std::optional<SessionTempo> tempo;
  std::optional<SessionKey> key;
  std::optional<std::uint32_t> sample_rate;
  std::vector<std::string> warnings;  // tempo first, then key
  bool operator==(const SessionEstimate&) const = default;
};
QUOR_JSON_RECORD(SessionEstimate);

// What the song-structure analysis found for a folder's stems, when Cutdowns has analysed them:
// the tempo, whether its bar grid holds, and the key as the structure names it ("A minor"; empty
// for none). Where it exists it is the song's one tempo and key on every screen.
struct SongStructure {
  std::optional<double> tempo;
  bool grid = false;
  std::string key;
};

}  // namespace quor_core::review
