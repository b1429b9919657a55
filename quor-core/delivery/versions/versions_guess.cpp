/*
 * Splits a file name's stem into words and runs a chain of tests over them; a test that matches
 * adds a kind with its reason and marks the words it explained. The constructor prepares parallel
 * lists, indexed by word, with the original spelling, the lower-case form, the gap before the word
 * and the used mark. The order in run() matters: later tests look at the kinds found so far, and
 * the track name is built from the words left unmarked. One confidence covers the whole guess; it
 * starts high and the tests can only lower it.
 */
#include "quor-core/delivery/versions/versions_guess.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "quor-core/base/text.hpp"

namespace quor_core::delivery::versions {

namespace {

using music_model::Confidence;
using Words = std::initializer_list<std::string_view>;

// The comparison is exact, so callers pass words already in lower case.
bool in(std::string_view w, Words set) { return std::ranges::find(set, w) != set.end(); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The unsigned 32-bit value of a run of ASCII digits; none when empty or too large.
std::optional<std::uint32_t> read_u32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit: v is at most 4294967295 before the next step, so v * 10 + 9 fits
    // in 64 bits however long the run is.
    if (v > 0xFFFF'FFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// "120bpm": at least four characters, ASCII digits then "bpm".
bool is_tempo_word(std::string_view w) {
  // The length check is what demands a digit: for a bare "bpm" the digits would be empty, and
  // all_of is true of nothing.
  if (w.size() < 4 || !w.ends_with("bpm")) return false;
  const auto digits = w.substr(0, w.size() - 3);
  return std::ranges::all_of(digits, is_digit);
}

// "am", "c#min", "ebmajor", "f#", "bb".
bool is_key_word(std::string_view w) {
  // A single letter from a to g passes too, since the rest may be empty, so this test is only fit
  // for words beside a tempo.
  if (w.empty() || w[0] < 'a' || w[0] > 'g') return false;
  std::size_t i = 1;
  while (i < w.size() && (w[i] == 'b' || w[i] == '#')) ++i;
  return in(w.substr(i), {"", "m", "min", "maj", "minor", "major"});
}

bool is_noise_word(std::string_view w) {
  // Keeps one-letter words in the title; without it a lone "v" would pass the version test below,
  // with no digits to check.
  if (w.size() <= 1) return false;
  if (in(w, {"no",     "mix",    "ver",    "cut",     "bpm",     "wav",     "mp3",     "main",    "full",
             "vers",   "edit",   "mono",   "only",    "with",    "final",   "sting",   "24bit",   "16bit",
             "master", "stereo", "bounce", "fullmix", "version", "cutdown", "mixdown", "mastered"}))
    return true;
  if (w[0] == 'v' && std::all_of(w.begin() + 1, w.end(), is_digit)) return true;
  return is_tempo_word(w);
}

// 60, 30 or 15 when the length lies within 1.5 s of it.
std::optional<std::uint32_t> length_class(std::optional<double> secs) {
  if (!secs) return std::nullopt;
  // The windows don't overlap (58.5 to 61.5, 28.5 to 31.5, 13.5 to 16.5, ends included), so the
  // order of the numbers doesn't affect the result.
  for (std::uint32_t n : {60u, 30u, 15u})
    if (std::abs(*secs - n) <= 1.5) return n;
  return std::nullopt;
}

// Expects 60, 30 or 15; every other number would come out as Cut15.
VersionKind cut_kind(std::uint32_t n) {
  return n == 60 ? VersionKind::Cut60 : n == 30 ? VersionKind::Cut30 : VersionKind::Cut15;
}

bool is_seconds_word(std::string_view w) { return in(w, {"s", "sec", "secs", "second", "seconds"}); }

// The number a cutdown word names: 15, 30 or 60 followed by nothing or a seconds word.
std::optional<std::uint32_t> cutdown_number(std::string_view w) {
  std::size_t n = 0;
  while (n < w.size() && is_digit(w[n])) ++n;
  if (n == 0) return std::nullopt;
  const auto value = read_u32(w.substr(0, n));
  // Compared by value, so "030" counts as 30, while "1530" is read whole and rejected.
  if (!value || (*value != 15 && *value != 30 && *value != 60)) return std::nullopt;
  const auto rest = w.substr(n);
  if (!rest.empty() && !is_seconds_word(rest)) return std::nullopt;
  return value;
}

class Guesser {
 public:
  Guesser(std::string_view name, std::optional<double> secs) : stem_(name_stem(name)), secs_(secs) {
    words_ = split_words(stem_);
    for (const auto& w : words_) lower_.push_back(text::to_lower(w));
    used_.assign(words_.size(), false);
    // What stands between each word and the one before it (every word is a piece of the stem).
    std::size_t at = 0;
    // The search resumes after the previous word, so a repeated word is found at its own place.
    // "2024-01-15" gives the gaps "", "-" and "-", which in_number_run() reads later. The gaps are
    // views into the stem, not copies.
    for (const auto& w : words_) {
      const std::size_t start = stem_.find(w, at);
      gaps_.push_back(stem_.substr(at, start - at));
      at = start + w.size();
    }
  }

  VersionGuess run() {
    if (!words_.empty()) {
      a_cappella();
      instrumental();
      tv_mix();
      underscore();
      clean();
      explicit_();
      alternate();
    }
    // These two also run for a name without words, where the length alone can still name a
    // cutdown. full_mix() must come after all the other tests, because it acts on whether they
    // found anything.
    cutdown();
    full_mix();
    if (!words_.empty()) {
      keys_beside_tempo();
      track_number();
    }
    VersionGuess g;
    // Moving the kinds out is fine here: the calls below read only the reasons, the words and
    // their marks.
    g.kinds = std::move(kinds_);
    g.confidence = confidence_;
    g.reason = reason_text();
    g.track = track_name();
    g.track_key = text::to_lower(g.track);
    return g;
  }

 private:
  bool any(Words set) const {
    return std::ranges::any_of(lower_, [&](const std::string& w) { return in(w, set); });
  }
  // Marks every occurrence of the words, not just the one that made a test succeed.
  void use(Words set) {
    for (std::size_t i = 0; i < lower_.size(); ++i)
      if (in(lower_[i], set)) used_[i] = true;
  }
  void add(VersionKind kind, std::string reason) {
    kinds_.push_back(kind);
    reasons_.push_back(std::move(reason));
  }
  bool has(VersionKind kind) const { return std::ranges::find(kinds_, kind) != kinds_.end(); }

  void a_cappella() {
    bool holds =
        any({"acapella", "acappella", "cappella"}) || (any({"vocals", "vocal", "vox"}) && any({"only"}));
    // "capella" with one p counts only right after "a"; the spellings in the first test count on
    // their own.
    for (std::size_t i = 0; i + 1 < lower_.size() && !holds; ++i)
      holds = lower_[i] == "a" && in(lower_[i + 1], {"cappella", "capella"});
    if (!holds) return;
    add(VersionKind::ACappella, "the name says a cappella");
    use({"a", "vox", "only", "vocal", "vocals", "capella", "acapella", "cappella", "acappella"});
  }

  void instrumental() {
    if (!any({"instrumental", "inst", "instr", "novox", "novocal"}) &&
        !(any({"no"}) && any({"vocals", "vox", "vocal"})))
      return;
    add(VersionKind::Instrumental, "the name says instrumental");
    use({"no", "vox", "inst", "instr", "novox", "vocal", "vocals", "novocal", "instrumental"});
  }

  void tv_mix() {
    // Skipped when the name already says instrumental, so the kind isn't added twice and the
    // confidence isn't lowered.
    if (!any({"tv"}) || has(VersionKind::Instrumental)) return;
    add(VersionKind::Instrumental, "a TV mix (no lead vocal)");
    use({"tv"});
    confidence_ = Confidence::Medium;
  }

  void underscore() {
    // "score" beside the word "instrumental" is no underscore; it is then left unmarked and stays
    // in the track's name.
    if (!any({"underscore", "bed"}) && !(any({"score"}) && !any({"instrumental"}))) return;
    add(VersionKind::Underscore, "the name says underscore");
    use({"bed", "score", "underscore"});
    if (any({"bed"}) && !any({"underscore"})) confidence_ = Confidence::Medium;
  }

  void clean() {
    // "radio" alone means clean, but with "edit" in the name it is left to alternate(), which
    // takes "radio edit" as a phrase.
    if (!any({"clean"}) && !(any({"radio"}) && !any({"edit"}))) return;
    add(VersionKind::Clean, "the name says clean");
    use({"clean", "radio"});
  }

  void explicit_() {
    if (!any({"explicit", "dirty"})) return;
    add(VersionKind::Explicit, "the name says explicit");
    use({"dirty", "explicit"});
  }

  void alternate() {
    if (lower_.size() < 2) return;
    bool found = false;
    const auto mark = [&](std::size_t from, std::size_t count) {
      for (std::size_t k = from; k < from + count; ++k) used_[k] = true;
      found = true;
    };
    // Starts at the second word, so a title that opens with such a word, as in "Holiday Song", is
    // not taken for an alternate mix.
    for (std::size_t i = 1; i < lower_.size(); ++i) {
      const std::string& w = lower_[i];
      const std::string_view x = i + 1 < lower_.size() ? std::string_view(lower_[i + 1]) : std::string_view();
      const std::string_view y = i + 2 < lower_.size() ? std::string_view(lower_[i + 2]) : std::string_view();
      const bool has_x = i + 1 < lower_.size();
      const bool has_y = i + 2 < lower_.size();
      if (w == "no" && has_x && in(x, {"drum", "drums", "lead", "bass", "perc", "melody", "percussion"})) {
        mark(i, 2);
        // Widens the mark from two words to three, so that "No Lead Vocals" leaves no "Vocals" in
        // the track's name.
        if (x == "lead" && has_y && in(y, {"vox", "vocal", "vocals"})) mark(i, 3);
      }
      if (w == "alt") mark(i, 1);
      if ((w == "drum" || w == "drums") && has_x) {
        if (x == "bass") mark(i, 2);
        if ((x == "n" || x == "and") && has_y && y == "bass") mark(i, 3);
      }
      if (w == "radio" && has_x && x == "edit") mark(i, 2);
      if (in(w, {"rhythm", "sparse", "holiday", "nodrums", "drumless", "alternate"})) mark(i, 1);
    }
    if (!found) return;
    add(VersionKind::Alternate, "the name says it's an alternate mix");
    confidence_ = Confidence::Medium;
  }

  void cutdown() {
    const auto cls = length_class(secs_);
    std::optional<std::size_t> at;
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < lower_.size() && !at; ++i) {
      const auto n = cutdown_number(lower_[i]);
      if (!n) continue;
      // A leading "30 Nights" or "15 - Song" is a track number, not a length.
      if (i == 0 && lower_.size() >= 2 && *n != 60 && !lower_[0].ends_with('s')) continue;
      if (in_number_run(i)) continue;
      at = i;
      number = *n;
    }
    if (at) {
      // Marks the unit as well, or "My Song 30 Seconds" would give the track "My Song Seconds".
      if (*at + 1 < lower_.size() && is_seconds_word(lower_[*at + 1])) used_[*at + 1] = true;
      used_[*at] = true;
      // An empty cls never equals a number, so an unknown length falls to the last branch. When
      // name and length disagree the name decides the kind: "My Song 30" at 45 s is still cut30,
      // with low confidence.
      if (cls == number) {
        add(cut_kind(number), "a cutdown by name and length");
      } else if (secs_) {
        add(cut_kind(number), "a cutdown by name, but its length doesn't match");
        confidence_ = Confidence::Low;
      } else {
        add(cut_kind(number), "a cutdown by name");
        confidence_ = Confidence::Medium;
      }
    } else if (cls) {
      add(cut_kind(*cls), "a cutdown by its length");
      confidence_ = Confidence::Medium;
    }
  }

  // A bare number joined to another number by a dash or a dot is part of a date or a version
  // number ("2024-01-15", "v1.30"), not a length; with its unit ("15s"), or set apart from a
  // title's own number ("Apollo 13 30"), it still is one.
  bool in_number_run(std::size_t i) const {
    if (!std::ranges::all_of(lower_[i], is_digit)) return false;
    const auto joins = [&](std::size_t k) { return gaps_[k] == "-" || gaps_[k] == "."; };
    // gaps_[i] lies before word i and gaps_[i + 1] after it. In "v1.30" the word before 30 ends in
    // a digit and the gap is ".", so 30 is no length.
    return (i > 0 && is_digit(lower_[i - 1].back()) && joins(i)) ||
           (i + 1 < lower_.size() && is_digit(lower_[i + 1][0]) && joins(i + 1));
  }

  void full_mix() {
    if (kinds_.empty()) {
      const bool named = any({"main", "full", "fullmix", "master", "mix"});
      add(VersionKind::FullMix, named ? "the name says full mix" : "no other version named, so the full mix");
      if (!named && confidence_ != Confidence::Low) confidence_ = Confidence::Medium;
    } else if (kinds_.size() == 1 && kinds_[0] == VersionKind::Explicit) {
      kinds_ = {VersionKind::FullMix, VersionKind::Explicit};  // an explicit file is the full mix too
    } else {
      // The tests don't run in the enum's order: a cappella is added before clean but declared
      // after it. The reasons keep the order of the tests.
      std::ranges::sort(kinds_);
      kinds_.erase(std::ranges::unique(kinds_).begin(), kinds_.end());
    }
  }

  void keys_beside_tempo() {
    for (std::size_t i = 0; i < lower_.size(); ++i) {
      // The tempo must be a direct neighbour: "120bpm Am" loses "Am", while the "Am" of a title
      // such as "Here I Am" stays.
      const bool beside =
          (i > 0 && is_tempo_word(lower_[i - 1])) || (i + 1 < lower_.size() && is_tempo_word(lower_[i + 1]));
      if (beside && is_key_word(lower_[i])) used_[i] = true;
    }
  }

  void track_number() {
    if (words_.size() < 2) return;
    std::size_t n = 0;
    while (n < stem_.size() && is_digit(stem_[n])) ++n;
    // One to three digits can be a track number, so "1999 My Song" keeps its year. Below, a
    // leading zero or a mark after the digits is also needed: "01 My Song" and "12 - My Song" lose
    // the number, "12 My Song" doesn't.
    if (n < 1 || n > 3) return;
    std::size_t after = n;
    while (after < stem_.size() && stem_[after] == ' ') ++after;
    const bool marked = after < stem_.size() && in(stem_.substr(after, 1), {")", "-", ".", "_"});
    if (stem_[0] == '0' || marked) used_[0] = true;
  }

  std::string track_name() const {
    std::string name;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (used_[i] || is_noise_word(lower_[i])) continue;
      if (!name.empty()) name += ' ';
      name += words_[i];
    }
    // When every word was marked or is noise, as in "Master.wav", the whole stem stands in, so
    // such a file still has a track.
    return name.empty() ? std::string(stem_) : name;
  }

  std::string reason_text() const {
    std::string r = text::join(reasons_, "; ");
    // Raises the first letter of the joined text only; reasons after a "; " stay in lower case.
    if (!r.empty() && r[0] >= 'a' && r[0] <= 'z') r[0] = static_cast<char>(r[0] - 'a' + 'A');
    return r + ".";
  }

  std::string_view stem_;
  std::optional<double> secs_;
  std::vector<std::string> words_;
  std::vector<std::string> lower_;
  std::vector<std::string_view> gaps_;  // gaps_[i]: the text between word i - 1 (or the start) and word i
  std::vector<bool> used_;
  std::vector<VersionKind> kinds_;
  std::vector<std::string> reasons_;
  Confidence confidence_ = Confidence::High;
};

}  // namespace

// The guesser holds views into the name and lives only for this call; the result owns its strings.
VersionGuess guess(std::string_view name, std::optional<double> duration_secs) {
  return Guesser(name, duration_secs).run();
}

}  // namespace quor_core::delivery::versions
