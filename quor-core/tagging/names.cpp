/*
 * Guesses from a file name which instrument it holds, and reads a tempo and a musical key out of
 * it. `classify` has `tokenize` cut the name into lower-case tokens and then asks three sources in
 * turn: the user's own terms, pairs of adjacent words and weighted single words; the first source
 * with a match decides. Tempo and key are matched on the raw name instead, because letter case and
 * signs such as "#" matter there and the tokens have lost them. A name that says nothing gives a
 * default result or none, not an error.
 */
#include "quor-core/tagging/names.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "quor-core/base/text.hpp"

namespace quor_core::lexicon {

namespace {

using classify::Classification;
using classify::LabelSource;
using music_model::Confidence;

// Both words must be written as `tokenize` yields them, in lower case and without separators,
// since they are compared with tokens as they stand. The views point at literals, so a row owns
// nothing.
struct Pair {
  std::string_view first;
  std::string_view second;
  Group group;
  std::string_view instrument;
};

// Two adjacent words that together name an instrument more surely than either alone.
constexpr std::array<Pair, 28> kPairs = {{
    {"bass", "drum", Group::Drums, "Kick"},
    {"kick", "drum", Group::Drums, "Kick"},
    {"snare", "drum", Group::Drums, "Snare"},
    {"floor", "tom", Group::Drums, "Toms"},
    {"hi", "hat", Group::Drums, "Hats"},
    {"over", "head", Group::Drums, "Overheads"},
    {"over", "heads", Group::Drums, "Overheads"},
    {"lead", "vox", Group::Vocals, "Lead Vocal"},
    {"lead", "vocal", Group::Vocals, "Lead Vocal"},
    {"lead", "vocals", Group::Vocals, "Lead Vocal"},
    {"main", "vox", Group::Vocals, "Lead Vocal"},
    {"backing", "vox", Group::Vocals, "Backing Vocal"},
    {"backing", "vocal", Group::Vocals, "Backing Vocal"},
    {"backing", "vocals", Group::Vocals, "Backing Vocal"},
    {"bg", "vox", Group::Vocals, "Backing Vocal"},
    {"double", "bass", Group::StringsBrass, "Double Bass"},
    {"upright", "bass", Group::StringsBrass, "Double Bass"},
    {"acoustic", "guitar", Group::Guitars, "Acoustic Guitar"},
    {"electric", "guitar", Group::Guitars, "Electric Guitar"},
    {"electric", "piano", Group::Keys, "Electric Piano"},
    {"rough", "mix", Group::Reference, "Rough Mix"},
    {"full", "mix", Group::Reference, "Mix"},
    {"stereo", "mix", Group::Reference, "Mix"},
    {"sub", "bass", Group::Bass, "Sub"},
    {"bass", "di", Group::Bass, "Bass DI"},
    {"bass", "amp", Group::Bass, "Bass Amp"},
    {"lead", "guitar", Group::Guitars, "Lead Guitar"},
    {"rhythm", "guitar", Group::Guitars, "Rhythm Guitar"},
}};

// The weight also sets the confidence in `classify`: from 0.9 High, from 0.7 Medium, below that
// Low. So "bd" at 0.9 gives High, "sd" at 0.7 Medium and "ep" at 0.6 Low.
struct Word {
  std::string_view word;
  std::string_view instrument;
  float weight;  // how surely the word names the instrument
  Group group;
};

// A row is compared with a whole token, never with part of one. Short forms run together such as
// "dibass" need a row of their own because "DIBass" is not split, and "b3" relies on the
// one-letter exception in `tokenize`. The array size has to change with the rows: too small does
// not compile, too large leaves empty rows at the end.
constexpr std::array<Word, 188> kWords = {{
    {"kick", "Kick", 1.0f, Group::Drums},
    {"kik", "Kick", 1.0f, Group::Drums},
    {"kck", "Kick", 1.0f, Group::Drums},
    {"bd", "Kick", 0.9f, Group::Drums},
    {"bassdrum", "Kick", 1.0f, Group::Drums},
    {"snare", "Snare", 1.0f, Group::Drums},
    {"snr", "Snare", 1.0f, Group::Drums},
    {"sn", "Snare", 0.8f, Group::Drums},
    {"sd", "Snare", 0.7f, Group::Drums},
    {"rimshot", "Snare", 1.0f, Group::Drums},
    {"rim", "Snare", 0.8f, Group::Drums},
    {"tom", "Toms", 1.0f, Group::Drums},
    {"toms", "Toms", 1.0f, Group::Drums},
    {"ftom", "Toms", 1.0f, Group::Drums},
    {"rtom", "Toms", 1.0f, Group::Drums},
    {"floortom", "Toms", 1.0f, Group::Drums},
    {"hat", "Hats", 1.0f, Group::Drums},
    {"hats", "Hats", 1.0f, Group::Drums},
    {"hihat", "Hats", 1.0f, Group::Drums},
    {"hihats", "Hats", 1.0f, Group::Drums},
    {"hh", "Hats", 0.9f, Group::Drums},
    {"ohh", "Hats", 0.9f, Group::Drums},
    {"chh", "Hats", 0.9f, Group::Drums},
    {"overhead", "Overheads", 1.0f, Group::Drums},
    {"overheads", "Overheads", 1.0f, Group::Drums},
    {"oh", "Overheads", 0.8f, Group::Drums},
    {"ohs", "Overheads", 0.9f, Group::Drums},
    {"room", "Room", 0.7f, Group::Drums},
    {"rooms", "Room", 0.7f, Group::Drums},
    {"rm", "Room", 0.6f, Group::Drums},
    {"crash", "Cymbals", 0.9f, Group::Drums},
    {"ride", "Cymbals", 0.9f, Group::Drums},
    {"cymbal", "Cymbals", 1.0f, Group::Drums},
    {"cymbals", "Cymbals", 1.0f, Group::Drums},
    {"cym", "Cymbals", 1.0f, Group::Drums},
    {"perc", "Percussion", 1.0f, Group::Drums},
    {"percs", "Percussion", 1.0f, Group::Drums},
    {"percussion", "Percussion", 1.0f, Group::Drums},
    {"shaker", "Percussion", 1.0f, Group::Drums},
    {"tamb", "Percussion", 1.0f, Group::Drums},
    {"tambourine", "Percussion", 1.0f, Group::Drums},
    {"conga", "Percussion", 1.0f, Group::Drums},
    {"congas", "Percussion", 1.0f, Group::Drums},
    {"bongo", "Percussion", 1.0f, Group::Drums},
    {"bongos", "Percussion", 1.0f, Group::Drums},
    {"cowbell", "Percussion", 1.0f, Group::Drums},
    {"clap", "Percussion", 1.0f, Group::Drums},
    {"claps", "Percussion", 1.0f, Group::Drums},
    {"snap", "Percussion", 0.8f, Group::Drums},
    {"snaps", "Percussion", 0.8f, Group::Drums},
    {"drum", "Drums", 0.9f, Group::Drums},
    {"drums", "Drums", 0.9f, Group::Drums},
    {"drm", "Drums", 0.9f, Group::Drums},
    {"drms", "Drums", 0.9f, Group::Drums},
    {"kit", "Drums", 0.8f, Group::Drums},
    {"breakbeat", "Drums", 0.9f, Group::Drums},
    {"bass", "Bass", 1.0f, Group::Bass},
    {"bs", "Bass", 0.7f, Group::Bass},
    {"sub", "Sub", 0.8f, Group::Bass},
    {"subbass", "Sub", 1.0f, Group::Bass},
    {"808", "808", 0.8f, Group::Bass},
    {"808s", "808", 0.8f, Group::Bass},
    {"dibass", "Bass DI", 1.0f, Group::Bass},
    {"bassamp", "Bass Amp", 1.0f, Group::Bass},
    {"gtr", "Guitar", 1.0f, Group::Guitars},
    {"gtrs", "Guitar", 1.0f, Group::Guitars},
    {"guitar", "Guitar", 1.0f, Group::Guitars},
    {"guitars", "Guitar", 1.0f, Group::Guitars},
    {"gt", "Guitar", 0.7f, Group::Guitars},
    {"egtr", "Electric Guitar", 1.0f, Group::Guitars},
    {"agtr", "Acoustic Guitar", 1.0f, Group::Guitars},
    {"acgtr", "Acoustic Guitar", 1.0f, Group::Guitars},
    {"acoustic", "Acoustic Guitar", 0.7f, Group::Guitars},
    {"strat", "Electric Guitar", 0.9f, Group::Guitars},
    {"tele", "Electric Guitar", 0.9f, Group::Guitars},
    {"banjo", "Banjo", 1.0f, Group::Guitars},
    {"mandolin", "Mandolin", 1.0f, Group::Guitars},
    {"ukulele", "Ukulele", 1.0f, Group::Guitars},
    {"uke", "Ukulele", 1.0f, Group::Guitars},
    {"keys", "Keys", 1.0f, Group::Keys},
    {"piano", "Piano", 1.0f, Group::Keys},
    {"pno", "Piano", 1.0f, Group::Keys},
    {"rhodes", "Rhodes", 1.0f, Group::Keys},
    {"wurli", "Wurlitzer", 1.0f, Group::Keys},
    {"wurlitzer", "Wurlitzer", 1.0f, Group::Keys},
    {"organ", "Organ", 1.0f, Group::Keys},
    {"b3", "Organ", 0.8f, Group::Keys},
    {"hammond", "Organ", 1.0f, Group::Keys},
    {"clav", "Clavinet", 1.0f, Group::Keys},
    {"clavinet", "Clavinet", 1.0f, Group::Keys},
    {"epiano", "Electric Piano", 1.0f, Group::Keys},
    {"ep", "Electric Piano", 0.6f, Group::Keys},
    {"harpsichord", "Harpsichord", 1.0f, Group::Keys},
    {"celeste", "Celeste", 1.0f, Group::Keys},
    {"synth", "Synth", 1.0f, Group::Synths},
    {"synths", "Synth", 1.0f, Group::Synths},
    {"syn", "Synth", 0.9f, Group::Synths},
    {"pad", "Pad", 1.0f, Group::Synths},
    {"pads", "Pad", 1.0f, Group::Synths},
    {"lead", "Lead Synth", 0.6f, Group::Synths},
    {"arp", "Arp", 1.0f, Group::Synths},
    {"arps", "Arp", 1.0f, Group::Synths},
    {"pluck", "Pluck", 1.0f, Group::Synths},
    {"plucks", "Pluck", 1.0f, Group::Synths},
    {"seq", "Sequence", 0.8f, Group::Synths},
    {"moog", "Synth", 0.9f, Group::Synths},
    {"juno", "Synth", 0.9f, Group::Synths},
    {"chords", "Chords", 0.6f, Group::Synths},
    {"strings", "Strings", 1.0f, Group::StringsBrass},
    {"str", "Strings", 0.7f, Group::StringsBrass},
    {"violin", "Violin", 1.0f, Group::StringsBrass},
    {"violins", "Violin", 1.0f, Group::StringsBrass},
    {"vln", "Violin", 1.0f, Group::StringsBrass},
    {"viola", "Viola", 1.0f, Group::StringsBrass},
    {"vla", "Viola", 1.0f, Group::StringsBrass},
    {"cello", "Cello", 1.0f, Group::StringsBrass},
    {"cellos", "Cello", 1.0f, Group::StringsBrass},
    {"vlc", "Cello", 1.0f, Group::StringsBrass},
    {"contrabass", "Double Bass", 1.0f, Group::StringsBrass},
    {"orch", "Orchestra", 0.9f, Group::StringsBrass},
    {"orchestra", "Orchestra", 1.0f, Group::StringsBrass},
    {"brass", "Brass", 1.0f, Group::StringsBrass},
    {"horn", "Horns", 1.0f, Group::StringsBrass},
    {"horns", "Horns", 1.0f, Group::StringsBrass},
    {"trumpet", "Trumpet", 1.0f, Group::StringsBrass},
    {"trumpets", "Trumpet", 1.0f, Group::StringsBrass},
    {"tpt", "Trumpet", 1.0f, Group::StringsBrass},
    {"trombone", "Trombone", 1.0f, Group::StringsBrass},
    {"tbn", "Trombone", 1.0f, Group::StringsBrass},
    {"sax", "Saxophone", 1.0f, Group::StringsBrass},
    {"saxophone", "Saxophone", 1.0f, Group::StringsBrass},
    {"flute", "Flute", 1.0f, Group::StringsBrass},
    {"woodwind", "Woodwind", 1.0f, Group::StringsBrass},
    {"woodwinds", "Woodwind", 1.0f, Group::StringsBrass},
    {"harp", "Harp", 1.0f, Group::StringsBrass},
    {"vox", "Vocal", 1.0f, Group::Vocals},
    {"vocal", "Vocal", 1.0f, Group::Vocals},
    {"vocals", "Vocal", 1.0f, Group::Vocals},
    {"voc", "Vocal", 1.0f, Group::Vocals},
    {"vx", "Vocal", 0.9f, Group::Vocals},
    {"lv", "Lead Vocal", 0.9f, Group::Vocals},
    {"leadvox", "Lead Vocal", 1.0f, Group::Vocals},
    {"leadvocal", "Lead Vocal", 1.0f, Group::Vocals},
    {"voice", "Vocal", 0.8f, Group::Vocals},
    {"singer", "Vocal", 0.9f, Group::Vocals},
    {"rap", "Vocal", 0.9f, Group::Vocals},
    {"verse", "Vocal", 0.5f, Group::Vocals},
    {"bv", "Backing Vocal", 1.0f, Group::Vocals},
    {"bvs", "Backing Vocal", 1.0f, Group::Vocals},
    {"bgv", "Backing Vocal", 1.0f, Group::Vocals},
    {"bgvs", "Backing Vocal", 1.0f, Group::Vocals},
    {"bvox", "Backing Vocal", 1.0f, Group::Vocals},
    {"backing", "Backing Vocal", 0.9f, Group::Vocals},
    {"backings", "Backing Vocal", 0.9f, Group::Vocals},
    {"bkg", "Backing Vocal", 0.9f, Group::Vocals},
    {"harmony", "Harmony", 1.0f, Group::Vocals},
    {"harmonies", "Harmony", 1.0f, Group::Vocals},
    {"harm", "Harmony", 0.8f, Group::Vocals},
    {"choir", "Choir", 1.0f, Group::Vocals},
    {"adlib", "Adlib", 1.0f, Group::Vocals},
    {"adlibs", "Adlib", 1.0f, Group::Vocals},
    {"gang", "Gang Vocal", 0.7f, Group::Vocals},
    {"fx", "FX", 1.0f, Group::Fx},
    {"sfx", "FX", 1.0f, Group::Fx},
    {"riser", "Riser", 1.0f, Group::Fx},
    {"risers", "Riser", 1.0f, Group::Fx},
    {"uplifter", "Riser", 1.0f, Group::Fx},
    {"downlifter", "Downlifter", 1.0f, Group::Fx},
    {"impact", "Impact", 1.0f, Group::Fx},
    {"impacts", "Impact", 1.0f, Group::Fx},
    {"sweep", "Sweep", 1.0f, Group::Fx},
    {"whoosh", "Whoosh", 1.0f, Group::Fx},
    {"reverse", "Reverse", 0.7f, Group::Fx},
    {"transition", "Transition", 1.0f, Group::Fx},
    {"foley", "Foley", 1.0f, Group::Fx},
    {"atmos", "Atmosphere", 0.8f, Group::Fx},
    {"noise", "Noise", 0.6f, Group::Fx},
    {"mix", "Mix", 0.6f, Group::Reference},
    {"master", "Master", 0.8f, Group::Reference},
    {"mastered", "Master", 0.9f, Group::Reference},
    {"premaster", "Premaster", 1.0f, Group::Reference},
    {"ref", "Reference", 0.9f, Group::Reference},
    {"reference", "Reference", 1.0f, Group::Reference},
    {"rough", "Rough Mix", 0.8f, Group::Reference},
    {"roughmix", "Rough Mix", 1.0f, Group::Reference},
    {"instrumental", "Instrumental", 0.9f, Group::Reference},
    {"acapella", "A Cappella", 0.9f, Group::Reference},
    {"acappella", "A Cappella", 0.9f, Group::Reference},
}};

// In the single-word stage each of these cancels only the token right after it: "no kick snare"
// still names a snare.
constexpr std::array<std::string_view, 4> kNegations = {"no", "sans", "minus", "without"};

bool is_negation(std::string_view token) {
  for (auto n : kNegations)
    if (n == token) return true;
  return false;
}

// Digits of other scripts don't count here, so they cause no split between letters and digits.
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The length is passed along because a view need not end in a zero byte. ICU counts in 32 bits,
// and bytes that aren't valid UTF-8 become replacement characters instead of an error.
icu::UnicodeString unicode(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// A pattern that is part of the program; one that does not build is a fault of the program.
std::unique_ptr<icu::RegexPattern> builtin_pattern(const char* pattern, const char* fault) {
  // ICU functions do nothing when handed a status that already says failure, so it must start out
  // as success.
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error{};
  std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(unicode(pattern), 0, parse_error, status));
  if (U_FAILURE(status) || !p) {
    std::fputs(fault, stderr);
    std::fputs("\n", stderr);
    std::abort();
  }
  return p;
}

// Group 1 is a number before "bpm", group 2 a number after it. The number has two or three digits
// and up to two decimals after a point or comma, as in "95,5 bpm". The character before group 1
// may not be a digit, so "1120bpm" isn't read as 120. The pattern is built once, on first use, and
// shared by all calls; each call makes its own matcher.
const icu::RegexPattern& tempo_pattern() {
  static const auto p = builtin_pattern(
      R"((?i)(?:^|[^0-9])(\d{2,3}(?:[.,]\d{1,2})?)\s*[-_ ]?\s*bpm|bpm\s*[-_ ]?\s*(\d{2,3}(?:[.,]\d{1,2})?))",
      "static tempo pattern is valid");
  return *p;
}

const icu::RegexPattern& key_pattern() {
  static const auto p = builtin_pattern(
      "(?:^|[^A-Za-z0-9#])(?:(?i:key)[\\s_-]*([A-G])([#b\u266F\u266D]?)(?i:\\s*(maj(?:or)?|min(?:or)?|m))?"
      "|([A-G])([#b\u266F\u266D]?)(?:[\\s_-]*(?i:(maj(?:or)?|min(?:or)?))|(m)))(?:$|[^A-Za-z0-9#])",
      "static key pattern is valid");
  return *p;
}

// The first match of `pattern` in `text`, or null.
std::unique_ptr<icu::RegexMatcher> first_match(const icu::RegexPattern& pattern,
                                               const icu::UnicodeString& text) {
  // The matcher refers to `text` and the pattern without copying them, so both must outlive it.
  // That is why the callers keep the converted name in a variable of their own.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(text, status));
  if (U_FAILURE(status) || !m) return nullptr;
  if (!m->find(status) || U_FAILURE(status)) return nullptr;
  return m;
}

// The text of a group that took part in the match; none when it did not.
std::optional<std::string> group_text(icu::RegexMatcher& m, int group) {
  UErrorCode status = U_ZERO_ERROR;
  // The start is -1 for a group that took no part. A group that matched nothing, such as the sign
  // in "Am", did take part and gives an empty string, not none.
  if (m.start(group, status) < 0 || U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString g = m.group(group, status);
  if (U_FAILURE(status)) return std::nullopt;
  return utf8(g);
}

// Goes by the instrument's name in the tables, in exactly this spelling; renaming "Backing Vocal"
// there would switch off the backing rule in `classify`.
bool contains_backing(std::string_view instrument) {
  return instrument.find("Backing") != std::string_view::npos;
}

}  // namespace

// Reference and Unknown share the empty name, so a caller can't tell them apart by it. There is no
// default case, which lets a compiler warn when a new group is left out; the last return covers a
// value outside the list.
std::string_view display_name(Group group) noexcept {
  switch (group) {
    case Group::Drums: return "Drums";
    case Group::Bass: return "Bass";
    case Group::Guitars: return "Guitars";
    case Group::Keys: return "Keys";
    case Group::Synths: return "Synths";
    case Group::StringsBrass: return "Strings and Brass";
    case Group::Vocals: return "Vocals";
    case Group::Fx: return "FX";
    case Group::Reference:
    case Group::Unknown: return "";
  }
  return "";
}

// The cut is made at the last dot when at most five bytes follow it, so "Kick.wav" becomes "Kick",
// but "v1.final" also loses its end. A dot in first place is kept, as it leaves no name before it.
// Tokens come out in lower case, in the order of the name, and are never empty.
std::vector<std::string> tokenize(std::string_view text) {
  // A short extension (".wav", ".aif") is not part of the name.
  if (const auto dot = text.rfind('.');
      dot != std::string_view::npos && dot != 0 && text.size() - dot - 1 <= 5)
    text = text.substr(0, dot);

  std::vector<std::string> tokens;
  std::string current;
  // Counts characters rather than bytes, since one character can take several bytes in `current`.
  std::size_t current_chars = 0;
  bool first_is_letter = false;
  // Holds the last character in its original case; `current` is already lower case and can't show
  // a change from small to capital.
  std::optional<char32_t> previous;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Reading a code point moves `pos` on, so the start is kept to cut out the character's bytes
    // below.
    const std::size_t at = pos;
    const char32_t c = text::next_code_point(text, pos);
    if (!text::is_alphanumeric(c)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      // A moved-from string has no promised content, so it is cleared before it is used again.
      current.clear();
      current_chars = 0;
      previous.reset();
      continue;
    }
    if (previous && !current.empty()) {
      // Only small to capital splits: "LeadVox" gives "lead" and "vox", while "DIBass" stays whole
      // as "dibass".
      const bool case_change = text::is_lowercase(*previous) && text::is_uppercase(c);
      // Letters and digits part, so "Kick2" gives "kick" and "2", and "808Kick" gives "808" and
      // "kick". A token that is so far a single letter keeps the digits after it, which holds "B3"
      // together; in "B3organ" the split then falls before the "o".
      const bool digit_change =
          is_ascii_digit(*previous) != is_ascii_digit(c) && !(current_chars == 1 && first_is_letter);
      if (case_change || digit_change) {
        tokens.push_back(std::move(current));
        current.clear();
        current_chars = 0;
      }
    }
    // Comes after the possible split above, so that it describes the first character of the new
    // token and not of the old one.
    if (current_chars == 0) first_is_letter = text::is_alphabetic(c);
    current += text::to_lower(text.substr(at, pos - at));
    ++current_chars;
    previous = c;
  }
  // The last token has no separator behind it to push it out.
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

// The stages run from the surest source to the least sure and return at the first match, so a
// user's term overrides the built-in tables. Among several matching terms the one listed first
// wins, wherever it stands in the name.
Classification classify(std::string_view name, std::span<const UserTerm> terms) {
  const std::vector<std::string> tokens = tokenize(name);

  for (const UserTerm& term : terms) {
    const std::string lower = text::to_lower(term.term);
    const std::vector<std::string> words = tokenize(lower);
    bool found = false;
    // A term of one word must equal a whole token. A term without any word, such as an empty one,
    // comes here too and matches nothing because tokens are never empty; in the run test below, an
    // empty list of words would match every name.
    if (words.size() < 2) {
      for (const auto& t : tokens) found = found || t == lower;
    } else if (tokens.size() >= words.size()) {
      // A longer term must appear as an unbroken run of tokens: "snare top" is found in "01 Snare
      // Top" but not in "Snare Mic Top".
      for (std::size_t i = 0; i + words.size() <= tokens.size() && !found; ++i)
        found = std::equal(words.begin(), words.end(), tokens.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (found)
      return Classification{term.group, term.instrument, Confidence::High, LabelSource::UserLexicon,
                            term.term};
  }

  // Pairs come before single words because they can mean something else: "Bass Drum" is a Kick,
  // while "bass" alone at 1.0 would beat "drum" at 0.9 and give Bass. The earliest pair in the
  // name wins. The bound is written as i + 1 because size() - 1 would wrap round to a huge number
  // for a name without tokens.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i)
    for (const Pair& p : kPairs)
      if (tokens[i] == p.first && tokens[i + 1] == p.second)
        return Classification{p.group, std::string(p.instrument), Confidence::High, LabelSource::Filename,
                              tokens[i] + " " + tokens[i + 1]};

  // Points into the static table, so the rows stay valid and nothing has to be freed. They are in
  // the order of the name, which settles ties below.
  std::vector<const Word*> rows;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0 && is_negation(tokens[i - 1])) continue;
    for (const Word& w : kWords)
      if (w.word == tokens[i]) rows.push_back(&w);
  }
  // Nothing known was named; the default result is returned before the code below reads
  // `rows[best]`.
  if (rows.empty()) return Classification{};

  // A name that says "backing" anywhere names a backing vocal, not a plain one.
  if (std::any_of(rows.begin(), rows.end(), [](const Word* w) { return contains_backing(w->instrument); }))
    std::erase_if(
        rows, [](const Word* w) { return w->group == Group::Vocals && !contains_backing(w->instrument); });

  // There is still at least one row here: the step above removes rows only when one says
  // "Backing", and that one stays. In "Vox Backing" it removes "vox", whose 1.0 would otherwise
  // beat the 0.9 of "backing".
  std::size_t best = 0;
  // Only a greater weight replaces the best, so the first word wins a tie: "Kick Snare" is a Kick.
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (rows[i]->weight > rows[best]->weight) best = i;
  const Word& top = *rows[best];

  Confidence confidence = top.weight >= 0.9f   ? Confidence::High
                          : top.weight >= 0.7f ? Confidence::Medium
                                               : Confidence::Low;
  // A word of another group that is at most 0.15 lighter makes the answer doubtful. "Kick Bass"
  // has 1.0 against 1.0 and drops to Medium; "Piano 808" has 0.8 against a limit of 0.85 and stays
  // High. "Kick Room" stays High as well, since both are drums.
  const float near = top.weight - 0.15f;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (i != best && rows[i]->group != top.group && rows[i]->weight >= near) confidence = Confidence::Medium;

  return Classification{top.group, std::string(top.instrument), confidence, LabelSource::Filename,
                        std::string(top.word)};
}

// Only the first match in the name is tried: when its number is out of range the result is none,
// even if a usable tempo follows.
std::optional<float> parse_tempo(std::string_view name) {
  const icu::UnicodeString input = unicode(name);
  auto m = first_match(tempo_pattern(), input);
  if (!m) return std::nullopt;
  // Just one of the two groups takes part, depending on whether the number stands before or after
  // "bpm".
  std::optional<std::string> number = group_text(*m, 1);
  if (!number) number = group_text(*m, 2);
  if (!number) return std::nullopt;
  // The number reader below accepts only a point as the decimal sign, whatever the locale, so
  // "95,5" has to become "95.5" or reading would stop at the comma.
  for (char& c : *number)
    if (c == ',') c = '.';
  float value = 0;
  const char* end = number->data() + number->size();
  const auto [ptr, ec] = std::from_chars(number->data(), end, value);
  // The whole text must have been used up, so a number read only in part is refused.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  // Both ends belong to the range: 40 and 300 pass, 39 doesn't. Written as "not inside", the test
  // would turn away NaN too.
  if (!(value >= 40.0f && value <= 300.0f)) return std::nullopt;
  return value;
}

std::optional<MusicalKey> parse_key(std::string_view name) {
  const icu::UnicodeString input = unicode(name);
  auto m = first_match(key_pattern(), input);
  if (!m) return std::nullopt;
  std::optional<std::string> letter, sign, mode;
  // Group 1 takes part only in the form with the word "key", so it decides which set of groups
  // holds the answer.
  if (auto l = group_text(*m, 1)) {
    letter = l;
    sign = group_text(*m, 2);
    mode = group_text(*m, 3);
  } else {
    letter = group_text(*m, 4);
    sign = group_text(*m, 5);
    mode = group_text(*m, 6);
    // The bare form has two places for the mode: group 6 for the longer words and group 7 for a
    // single "m".
    if (!mode) mode = group_text(*m, 7);
  }
  if (!letter) return std::nullopt;
  MusicalKey key;
  key.tonic = *letter;
  // The musical signs are written as plain "#" and "b", so a key has one spelling however the name
  // gave it. An absent or empty sign equals none of these and leaves the letter alone.
  if (sign == "#" || sign == "\u266F") key.tonic += '#';
  if (sign == "b" || sign == "\u266D") key.tonic += 'b';
  const std::string lower = mode ? text::to_lower(*mode) : std::string();
  // The mode is compared in lower case, so "Min" and "MINOR" count as minor. Anything else, and no
  // mode at all, is major: "key C" gives C major, "F#m" gives F# minor.
  key.mode = (lower == "m" || lower == "min" || lower == "minor") ? Mode::Minor : Mode::Major;
  return key;
}

}  // namespace quor_core::lexicon
