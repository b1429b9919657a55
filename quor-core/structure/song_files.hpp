// Sorting a song folder's files by name alone: which are stems (the parts that sum to the song)
// and which are finished mixes (main, instrumental, underscore, a cappella) or earlier cutdowns,
// plus the name functions the rest of the song-structure analysis shares: a track's part group,
// names with their shared words removed, effect returns and the comparison key of a song name.
//
//   auto files = arrange::pack_files(folder);   // files.stems, files.mixes, files.main
//   arrange::group_of("Lead Vox");               // "vocal"
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quor_core::arrange {

// The most audio files a folder walk takes, and how many folder levels below the song folder it
// enters; a song folder is never that large, so anything past them is left out and said.
inline constexpr std::size_t kMaxSongFiles = 2000;
inline constexpr std::size_t kMaxSongDepth = 8;

// A finished file: kind "main", "instrumental", "underscore", "a cappella" or "cutdown".
struct Finished {
  std::filesystem::path path;
  std::string kind;
  std::optional<std::string> note;        // only the reference mix has one
  std::optional<std::uint32_t> cut_secs;  // the length a cutdown's name gives
  friend bool operator==(const Finished&, const Finished&) = default;
};

struct SongFiles {
  std::string song;                                                  // the folder's name
  std::vector<std::pair<std::filesystem::path, std::string>> stems;  // (file, its name) in walk order
  std::vector<Finished> mixes;
  std::optional<std::filesystem::path> main;
  // What the walk left out because the folder was too large or too deep, or a folder Zelv filled,
  // one sentence each.
  std::vector<std::string> left_out;
};

// The song folder's audio files sorted into stems and mixes. Never fails: entries that can't be
// read are passed over, symbolic links are never followed (nor listed), "._" files and anything
// under "__MACOSX" are ignored, and a folder without audio gives empty lists. At most
// kMaxSongFiles audio files are taken and folders deeper than kMaxSongDepth are not entered;
// either limit adds its sentence to `left_out`. A folder below it that holds a build manifest
// (delivered cutdowns, a built session) is not entered either, and is named in `left_out`.
[[nodiscard]] SongFiles pack_files(const std::filesystem::path& folder);

// The part group of a track name: "skip" (click, cue, guide, reference), "vocal", "drums",
// "bass", "pads", "lead", "keys", "guitar", "fx" or "other".
[[nodiscard]] std::string_view group_of(std::string_view name);

// The names with the words they all share at their start and end removed (from three names on;
// words re-joined with one blank). Every name keeps at least one word.
[[nodiscard]] std::vector<std::string> own_names(const std::vector<std::string>& names);

// Whether the name names an effect return ("FX Return", "Verb", "vox_fx", "Delay 2").
[[nodiscard]] bool is_fx_return(std::string_view name);

// The comparison key of a song or folder name: lower-case letters and digits with words like
// "stems" and "mix" left out ("My Song - STEMS" and "my_song" both give "mysong").
[[nodiscard]] std::string name_key(std::string_view name);

}  // namespace quor_core::arrange
