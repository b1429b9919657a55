// The song-structure map of one track: bars and beats, per-bar levels and activity of the stem
// groups, lead and fill information, key, sections, hook and ending, with the stem roles beside
// it. Kept only in the cutdown analysis cache, compact, with snake-case keys; read as an object
// or as an array of its members.
//
//   auto map = json::read_text<arrange::StructureMap>(text);
//
// A bar with no frames has not-a-number levels, written as null; the per-bar number lists
// ("bar_db", "lead_bar", "group_db", "chroma", "timbre") read null back as not-a-number so that a
// fresh map survives its own round trip. Everywhere else null in place of a number is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/json/fwd.hpp"

namespace quor_core::arrange {

// A stretch of bars with its label; `start` <= `end` <= the number of bars.
struct Section {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string label;
  double db = 0;
  double lead = 0;
  double vocal_rep = 0;
  std::vector<std::string> groups;
  friend bool operator==(const Section&, const Section&) = default;
};
QUOR_JSON_RECORD(Section);

struct Hook {
  std::string label;
  std::vector<std::uint64_t> sections;
  std::uint64_t use = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t repeats = 0;
  bool lead = false;
  double score = 0;
  friend bool operator==(const Hook&, const Hook&) = default;
};
QUOR_JSON_RECORD(Hook);

// One stem group's source file.
struct StemInfo {
  std::string name;
  std::string group;
  std::string file;
  friend bool operator==(const StemInfo&, const StemInfo&) = default;
};
QUOR_JSON_RECORD(StemInfo);

// How the song ends; the optional members are written as null when absent.
struct Ending {
  std::string kind;  // "fades out" is what the cutdown planner looks for
  std::string say;
  std::optional<std::uint64_t> fade_bar;
  std::optional<double> hit;
  std::optional<std::uint64_t> hit_bar;
  std::optional<double> tail;
  std::optional<double> end;
  friend bool operator==(const Ending&, const Ending&) = default;
};
QUOR_JSON_RECORD(Ending);

// The roles of the stems: which groups lead in which bars, which sound like a voice, and why.
struct Roles {
  std::vector<std::pair<std::uint64_t, std::vector<bool>>> lead_bars;
  std::vector<std::uint64_t> vocal_like;
  std::vector<std::pair<std::string, std::string>> why;
  friend bool operator==(const Roles&, const Roles&) = default;
};
QUOR_JSON_RECORD(Roles);

// N = bars.size() - 1 bars, S = stems.size() stem groups. "meter", "tempo" and "hook" may be
// missing or null (absent); every other member is required.
struct StructureMap {
  std::string id;
  double duration = 0;  // seconds
  std::pair<double, double> music{};
  bool grid = false;
  std::optional<std::uint64_t> meter;
  std::optional<double> tempo;
  std::vector<double> beats;
  bool pickup = false;
  std::vector<double> bars;  // N + 1 boundaries
  std::vector<std::string> groups;
  std::vector<double> bar_db;                          // N
  std::vector<std::vector<std::uint8_t>> active;       // N rows
  std::vector<std::vector<double>> group_db;           // N rows
  std::vector<std::vector<std::uint8_t>> stem_active;  // N rows of S
  std::vector<StemInfo> stems;                         // S
  std::vector<std::string> lead_groups;
  std::vector<bool> lead_across;  // N + 1
  std::vector<double> lead_bar;   // N
  std::vector<std::pair<double, double>> lead_spans;
  std::vector<std::pair<double, double>> lead_spans_in;
  std::vector<std::pair<double, double>> lead_spans_out;
  std::vector<std::uint8_t> fill;           // N
  std::vector<std::uint8_t> fill_busy;      // N
  std::vector<std::vector<double>> chroma;  // N rows
  std::vector<std::vector<double>> timbre;  // N rows
  std::string key;
  std::vector<std::pair<std::uint64_t, std::string>> bar_key;  // N
  std::uint64_t intro_bar = 0;
  std::uint64_t phrase = 0;
  std::vector<std::uint32_t> vocal_rep;  // N
  std::vector<Section> sections;
  std::optional<Hook> hook;
  std::vector<double> arc;
  Ending ending;
  // The bar similarity table, N rows of N values row after row. In memory only: the cache keeps it
  // under its own key, and a map read from JSON has it empty.
  std::vector<float> similarity;
  friend bool operator==(const StructureMap&, const StructureMap&) = default;
};
QUOR_JSON_RECORD(StructureMap);

}  // namespace quor_core::arrange
