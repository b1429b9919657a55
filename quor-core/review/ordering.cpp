#include "quor-core/review/ordering.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "quor-core/base/text.hpp"

namespace quor_core::review {
namespace {

constexpr std::string_view kVersionPattern =
    R"((?i)\((\d+)\)|\bcopy(\s*\d+)?\b|\b(final|finale|fin|new|newer|newest|old|older|latest|updated?|fixed|fix|edit(ed)?|alt|bounced?|print(ed)?)(\s*\d+)?\b|\b(v|ver|version|rev|take)\s*\d+\b|\b\d{4}[-\s]?\d{2}[-\s]?\d{2}\b|\b\d{6}\b)";
constexpr std::string_view kNoisePattern =
    R"((?i)\b\d{2,3}(\.\d+)?\s*bpm\b|\bbpm\s*\d{2,3}\b|\b[a-g](#|b)?(m|min|minor|maj|major)\b|\bkey\s*[a-g](#|b)?\b)";

icu::UnicodeString unicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Compiled once; a pattern object is shared read-only and each call makes its own matcher.
const icu::RegexPattern& compiled(std::string_view text, const char* what) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  icu::RegexPattern* pattern = icu::RegexPattern::compile(unicode(text), 0, parse, status);
  if (U_FAILURE(status) || pattern == nullptr) {
    fprintf(stderr, "Internal error: %s\n", what);
    std::abort();
  }
  return *pattern;
}

const icu::RegexPattern& version_pattern() {
  static const icu::RegexPattern& p = compiled(kVersionPattern, "static version pattern is valid");
  return p;
}
const icu::RegexPattern& noise_pattern() {
  static const icu::RegexPattern& p = compiled(kNoisePattern, "static noise pattern is valid");
  return p;
}

icu::UnicodeString replace_all(const icu::RegexPattern& pattern, const icu::UnicodeString& input) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
  if (U_FAILURE(status)) return input;
  icu::UnicodeString out = matcher->replaceAll(icu::UnicodeString(u" "), status);
  return U_FAILURE(status) ? input : out;
}

bool critical(const model::Asset& a) {
  return std::ranges::any_of(
      a.issues, [](const model::Issue& i) { return i.severity == model::IssueSeverity::Critical; });
}

// A duration that is not a number counts as unknown, so the order stays consistent.
std::optional<double> duration(const model::Asset& a) {
  if (!a.audio || !a.audio->duration_secs || std::isnan(*a.audio->duration_secs)) return std::nullopt;
  return a.audio->duration_secs;
}

// -1 when a comes first, 1 when b does, 0 when equal: present before missing, larger first.
template <class T>
int descending_missing_last(const std::optional<T>& a, const std::optional<T>& b) {
  if (a && !b) return -1;
  if (!a && b) return 1;
  if (!a) return 0;
  if (*a > *b) return -1;
  if (*a < *b) return 1;
  return 0;
}

int by_tonic_and_mode(const std::pair<int, lexicon::Mode>& a, const std::pair<int, lexicon::Mode>& b) {
  if (a.first != b.first) return a.first < b.first ? -1 : 1;
  if (a.second != b.second) return a.second == lexicon::Mode::Major ? -1 : 1;
  return 0;
}

}  // namespace

VersionStem version_stem(std::string_view file_name) {
  std::string_view name = file_name;
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && name.size() - dot <= 6) name = name.substr(0, dot);
  std::string spaced(name);
  for (char& c : spaced)
    if (c == '-' || c == '.' || c == '_') c = ' ';
  const icu::UnicodeString before = unicode(spaced);
  const icu::UnicodeString unversioned = replace_all(version_pattern(), before);
  VersionStem out;
  out.marked = unversioned != before;
  const std::string quiet = utf8(replace_all(noise_pattern(), unversioned));
  for (const auto word : text::split_white_space(quiet)) {
    if (!out.stem.empty()) out.stem += ' ';
    out.stem += text::to_lower(word);
  }
  return out;
}

bool is_lossy(const model::Asset& asset) {
  using model::Container;
  if (asset.container == Container::Mp3 || asset.container == Container::Adts ||
      asset.container == Container::Ogg)
    return true;
  return asset.audio && asset.audio->sample_format == model::SampleFormat::Compressed;
}

KeepRank keep_rank(const model::Asset& asset) {
  return {is_lossy(asset), static_cast<std::size_t>(std::ranges::count(asset.rel_path, '/')),
          version_stem(asset.file_name).marked, text::to_lower(asset.rel_path)};
}

bool longest_first(const model::Asset& a, const model::Asset& b) {
  if (const bool la = is_lossy(a), lb = is_lossy(b); la != lb) return lb;
  if (const int d = descending_missing_last(duration(a), duration(b)); d != 0) return d < 0;
  return a.rel_path < b.rel_path;
}

bool newest_first(const model::Asset& a, const model::Asset& b) {
  if (const bool ca = critical(a), cb = critical(b); ca != cb) return cb;
  if (const int d = descending_missing_last(a.modified_unix, b.modified_unix); d != 0) return d < 0;
  if (const int d = descending_missing_last(duration(a), duration(b)); d != 0) return d < 0;
  return a.rel_path < b.rel_path;
}

bool total_less(float a, float b) noexcept {
  auto key = [](float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    // Negative values order backwards in their bits: flip all but the sign to make one integer order.
    return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
  };
  return key(a) < key(b);
}

float key_support(const KeyTable& table, int tonic, lexicon::Mode mode) {
  if (table.empty()) return 0.0f;
  auto score = [&](int pc, lexicon::Mode m) {
    const auto it = table.find({pc, m});
    return it == table.end() ? 0.0f : it->second.score;
  };
  const bool major = mode == lexicon::Mode::Major;
  const int relative = major ? (tonic + 9) % 12 : (tonic + 3) % 12;
  return score(tonic, mode) + 0.5f * score(relative, major ? lexicon::Mode::Minor : lexicon::Mode::Major);
}

std::vector<std::pair<int, lexicon::Mode>> rank_keys(const KeyTable& table) {
  struct Ranked {
    std::pair<int, lexicon::Mode> key;
    float support;
    float score;
  };
  std::vector<Ranked> ranked;
  for (const auto& [key, tally] : table)
    ranked.push_back({key, key_support(table, key.first, key.second), tally.score});
  std::ranges::stable_sort(ranked, [](const Ranked& a, const Ranked& b) {
    if (total_less(b.support, a.support)) return true;
    if (total_less(a.support, b.support)) return false;
    if (total_less(b.score, a.score)) return true;
    if (total_less(a.score, b.score)) return false;
    return by_tonic_and_mode(a.key, b.key) < 0;
  });
  std::vector<std::pair<int, lexicon::Mode>> keys;
  for (const auto& r : ranked) keys.push_back(r.key);
  return keys;
}

}  // namespace quor_core::review
