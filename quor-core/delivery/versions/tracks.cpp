/*
 * Turns file names into words, tells stems from mixes, and gathers a check's files into tracks.
 * group() works in two passes: files that aren't stems create the tracks by key, then each stem is
 * matched against the finished set of keys. Missing versions are worked out and the tracks sorted
 * only after that, because both the key lookup and the choice between equal keys depend on the
 * order in which tracks were met.
 */
#include "quor-core/delivery/versions/tracks.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "quor-core/base/text.hpp"

namespace quor_core::delivery::versions {

namespace {

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool has_upper(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();)
    if (text::is_uppercase(text::next_code_point(s, pos))) return true;
  return false;
}

// The path lower-cased with '_', '-' and '.' read as blanks, and its words joined by blanks:
// a stem's name is looked for in both.
std::pair<std::string, std::string> stem_texts(std::string_view rel_path) {
  std::string spaced = text::to_lower(rel_path);
  std::ranges::replace_if(
      spaced, [](char c) { return c == '_' || c == '-' || c == '.'; }, ' ');
  // Words are split before lower-casing, since the split needs the case. "Stems/MySong_Kick.wav"
  // gives "stems/mysong kick wav" above and "stems my song kick wav" here, and only the second
  // holds the key "my song".
  return {std::move(spaced), text::to_lower(text::join(split_words(rel_path), " "))};
}

}  // namespace

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  std::string word;
  char32_t prev = 0;
  auto close = [&] {
    if (!word.empty()) out.push_back(std::move(word));
    // A moved-from string has an unspecified value, so it is emptied before the next word starts.
    word.clear();
  };
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = text::next_code_point(s, pos);
    if (!text::is_alphanumeric(c)) {
      close();
      prev = c;
      continue;
    }
    if (!word.empty()) {
      const bool case_turn = text::is_lowercase(prev) && text::is_uppercase(c);
      // "Mix2" splits into "Mix" and "2", but "v2" stays whole because the word so far is exactly
      // "v". In "V10" the 0 follows a digit, so it doesn't split either.
      const bool letter_digit = text::is_alphabetic(prev) && is_ascii_digit(c) && word != "v" && word != "V";
      if (case_turn || letter_digit) close();
    }
    text::append_utf8(word, c);
    prev = c;
  }
  close();
  return out;
}

std::string_view name_stem(std::string_view file_name) noexcept {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

bool is_stem(std::string_view rel_path) {
  std::string_view rest = rel_path;
  for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    const std::string folder = text::to_lower(rest.substr(0, slash));
    if (folder.find("stem") != std::string::npos || folder == "multitrack" || folder == "multitracks")
      return true;
    rest.remove_prefix(slash + 1);
  }
  // Only the file name is left in `rest` by now. Whole words are compared, so "SystemSound" and
  // "Stemless" don't count as stems.
  for (const auto& w : split_words(name_stem(rest))) {
    const std::string lower = text::to_lower(w);
    if (lower == "stem" || lower == "stems") return true;
  }
  return false;
}

Grouping group(const std::vector<GroupEntry>& entries, const std::vector<VersionKind>& wanted) {
  Grouping g;
  auto& tracks = g.tracks;
  // Where each track key's track is in `tracks`: a delivery or a table of thousands of files
  // holds nearly as many tracks, too many to search for every file.
  std::unordered_map<std::string, std::size_t> track_at;
  for (const auto& e : entries) {
    if (e.is_stem) continue;
    // The size before the push is the index the new track will get. Indices stay right when the
    // vector grows, where pointers would not.
    const auto [at, fresh] = track_at.try_emplace(e.guess.track_key, tracks.size());
    if (fresh)
      tracks.push_back(
          {.track = e.guess.track, .track_key = e.guess.track_key, .found = {}, .missing = {}, .stems = {}});
    const auto t = tracks.begin() + static_cast<std::ptrdiff_t>(at->second);
    // The first properly capitalised form of the name wins over an all-lower-case one.
    if (!has_upper(t->track) && has_upper(e.guess.track)) t->track = e.guess.track;
    for (VersionKind kind : e.guess.kinds) {
      auto f = std::ranges::find(t->found, kind, &FoundVersion::kind);
      if (f == t->found.end()) {
        t->found.push_back({.kind = kind, .files = {e.rel_path}, .confidence = e.guess.confidence});
      } else {
        f->files.push_back(e.rel_path);
        f->confidence = std::max(f->confidence, e.guess.confidence);
      }
    }
  }
  for (const auto& e : entries) {
    if (!e.is_stem) continue;
    const auto [spaced, words] = stem_texts(e.rel_path);
    // Pointing into `tracks` is fine here, as no track is added during this pass.
    TrackVersions* best = nullptr;
    for (auto& t : tracks) {
      // An empty key would be found in every path.
      if (t.track_key.empty()) continue;
      if (spaced.find(t.track_key) == std::string::npos && words.find(t.track_key) == std::string::npos)
        continue;
      // With the keys "song" and "my song", a path holding "my song" matches both and goes to the
      // longer one.
      if (best == nullptr || t.track_key.size() >= best->track_key.size()) best = &t;
    }
    if (best == nullptr && tracks.size() == 1) best = &tracks.front();
    if (best != nullptr)
      best->stems.push_back(e.rel_path);
    else
      g.loose_stems.push_back(e.rel_path);
  }
  for (auto& t : tracks) {
    std::ranges::stable_sort(t.found, {}, &FoundVersion::kind);
    for (VersionKind kind : wanted)
      if (std::ranges::find(t.found, kind, &FoundVersion::kind) == t.found.end()) t.missing.push_back(kind);
  }
  // Sorting moves the tracks, so the indices in `track_at` no longer hold after this.
  std::ranges::stable_sort(tracks, {}, &TrackVersions::track_key);
  return g;
}

}  // namespace quor_core::delivery::versions
