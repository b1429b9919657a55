/*
 * Walks a song folder, decides from names alone which audio files are stems and which are finished
 * mixes or cutdowns, and supplies the name helpers this rests on. Patterns are compiled on first
 * use and only read afterwards; apart from the two extension patterns they expect lower-case text,
 * so callers lower the name first. pack_files gathers files under fixed caps, sorts them, strips
 * their shared words and classifies in two passes: the first collects what plainly named files
 * cover, the second judges each file against that. A last step moves a lone lossy file named like
 * the song out of the stems.
 */
#include "quor-core/structure/song_files.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "quor-core/base/error.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/model/build_records.hpp"

namespace quor_core::arrange {
namespace {

namespace fs = std::filesystem;

// Invalid UTF-8 becomes replacement characters instead of an error, so the rest of the text can
// still match.
icu::UnicodeString to_unicode(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

std::string from_unicode(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// A name pattern of the program, compiled once per process and shared read-only; each use makes
// its own matcher, so any thread may use it.
class NamePattern {
 public:
  // The patterns are literals in the program, so one that does not compile is a programming error
  // and ends the process. No flags are passed: matching is case-sensitive unless the pattern
  // itself starts with (?i).
  explicit NamePattern(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error{};
    compiled_.reset(icu::RegexPattern::compile(to_unicode(pattern), 0, parse_error, status));
    if (U_FAILURE(status) || !compiled_) {
      std::fputs("a built-in song file name pattern does not compile\n", stderr);
      std::abort();
    }
  }

  // A found match; the matcher reads the text it was given, so the text travels with it.
  struct Match {
    // Held on the heap so its address stays the same when a Match is moved, and declared before
    // the matcher so that it is destroyed after it.
    std::unique_ptr<icu::UnicodeString> text;
    std::unique_ptr<icu::RegexMatcher> matcher;
  };

  // Searches for the pattern anywhere in the text. An ICU error counts as no match.
  [[nodiscard]] std::optional<Match> first(std::string_view text) const {
    UErrorCode status = U_ZERO_ERROR;
    Match m{std::make_unique<icu::UnicodeString>(to_unicode(text)), nullptr};
    m.matcher.reset(compiled_->matcher(*m.text, status));
    if (U_FAILURE(status) || !m.matcher || !m.matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    return m;
  }
  [[nodiscard]] bool found(std::string_view text) const { return first(text).has_value(); }

  // ICU reads "$" and backslash in `with` as group references and escapes, so plain replacement
  // text must not contain them unescaped. On an error the text comes back unchanged.
  [[nodiscard]] std::string replace_all(std::string_view text, std::string_view with) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = to_unicode(text);
    std::unique_ptr<icu::RegexMatcher> m(compiled_->matcher(input, status));
    if (U_FAILURE(status) || !m) return std::string(text);
    const icu::UnicodeString out = m->replaceAll(to_unicode(with), status);
    return U_FAILURE(status) ? std::string(text) : from_unicode(out);
  }

 private:
  std::unique_ptr<icu::RegexPattern> compiled_;
};

const NamePattern& audio_file() {
  static const NamePattern p(R"((?i)\.(wav|aif|aiff|flac|mp3|m4a|ogg)$)");
  return p;
}
const NamePattern& mix_word() {
  static const NamePattern p(
      R"(underscore|instrumental|\binst\b|a ?cappella|acapella|\btv\b|(^|[^a-z])no ?(vox|vocal)|\bmain\b|mains\b|\bmix\b|master|full ?mix|\bbounce\b)");
  return p;
}
// The words of mix_word without "mix", "master" and "bounce". Those three also turn up in names of
// single parts ("drum mix"), so alone they do not settle the matter and pack_files looks for more
// evidence.
const NamePattern& strong_mix_word() {
  static const NamePattern p(
      R"(underscore|instrumental|\binst\b|a ?cappella|acapella|\btv\b|(^|[^a-z])no ?(vox|vocal)|\bmain\b|mains\b|full ?mix)");
  return p;
}
// Beside a weak mix word, these show that parts were removed or combined, as in "mix no drums" or
// "drums & bass mix", which makes the file a mix.
const NamePattern& minus_word() {
  static const NamePattern p(R"(\bno\b|\bminus\b|\bwithout\b|\band\b|&|\+|\b(vocal|vox) mix\b)");
  return p;
}
// The number lands in group 1 when a unit follows it ("30 sec") and in group 4 when a word leads
// it ("cut 30"). cutdown_secs relies on this numbering, so adding a capturing group here means
// changing it there.
const NamePattern& cut_length() {
  static const NamePattern p(R"((\d{2,3})\s*(s|sec|secs|second|seconds)\b|\b(cut|edit|cutdown)\s*(\d{2,3}))");
  return p;
}
const NamePattern& instrumental() {
  static const NamePattern p(R"(instrumental|\binst\b|(^|[^a-z])no ?(vox|vocal)|\btv\b)");
  return p;
}
const NamePattern& a_cappella() {
  static const NamePattern p(R"(a ?cappella|acapella)");
  return p;
}
const NamePattern& lossy_reference() {
  static const NamePattern p(R"((?i)\.(mp3|m4a|aac|ogg)$)");
  return p;
}
const NamePattern& effect_return() {
  static const NamePattern p(R"((^|[^a-z])(fx|sfx|verb|reverb|rvb|delay|dly|echo|return|ret)([^a-z]|$)|_fx)");
  return p;
}
const NamePattern& key_separators() {
  static const NamePattern p(R"([_\-.+]+)");
  return p;
}
const NamePattern& key_words() {
  static const NamePattern p(R"(\b(stems?|mains?|mixes|backing|24 48)\b)");
  return p;
}
const NamePattern& group_separators() {
  static const NamePattern p(R"([_\-.]+)");
  return p;
}

struct GroupRule {
  const char* group;
  NamePattern pattern;
};

// Order decides, because group_of takes the first rule that matches: "bass drum" is drums, "lead
// vox" is vocal, "guitar solo" is lead. Pads appear twice for this reason: the word "pad" wins
// early, while "synth" or "string" counts only after lead, keys and guitar, so "synth lead" stays
// lead.
const std::vector<GroupRule>& group_rules() {
  static const std::vector<GroupRule> rules = [] {
    std::vector<GroupRule> r;
    r.push_back(
        {"vocal",
         NamePattern(
             R"(vocal|vox|voice|(^|[^a-z])sing(s|er|ers|ing)?([^a-z]|$)|singer|leadsing|choir|adlib|\bbvs?\b|\bbgvs?\d*\b|\bbgv|backing v|harmony|\bharm\b|\blv\b)")});
    r.push_back(
        {"drums",
         NamePattern(
             R"(drum|perc|kick|snare|\bsn\b|\bsnr\b|hat|cymbal|\btoms?\b|tom \d|clap|\boh\b|overhead|\bride\b|room|crash|china|splash|stick|crotch|crotale|cowbell|shaker|tamb|conga|bongo|loop|(^|[^a-z])beats?([^a-z]|$)|breakbeat|backbeat|\bkit\b)")});
    r.push_back({"bass", NamePattern(R"(bass|808|\bsub\b)")});
    r.push_back({"pads", NamePattern(R"(\bpads?\b)")});
    r.push_back({"lead", NamePattern(R"(lead|brass|reed|pipe|sax|trumpet|horn|flute|melody|solo|whistle)")});
    r.push_back(
        {"keys",
         NamePattern(
             R"(piano|organ|\bb3\b|hammond|wurli|clav|key|rhodes|chromatic|bell|mallet|marimba|vibra|epiano|casio)")});
    r.push_back({"guitar", NamePattern(R"(guitar|gtr|\begt|\bagt|\begtr|\bagtr|elec|acoustic)")});
    r.push_back({"pads", NamePattern(R"(string|cello|viola|violin|\bvln|orch|pad|ensemble|synth)")});
    r.push_back({"fx", NamePattern(R"(fx|sfx|effect|riser|impact|sweep|noise|sound effects)")});
    return r;
  }();
  return rules;
}

const NamePattern& skip_words() {
  static const NamePattern p(R"(click|count[ _-]?in|metronome|\bcue\b|guide|cues?\b|reference|\bref\b)");
  return p;
}

// A path's text with invalid bytes replaced.
std::string lossy(const fs::path& p) { return text::lossy_utf8(p.native()); }

// The file stem as text; empty when it is not valid UTF-8.
std::string stem_text(const fs::path& p) {
  const std::string stem = p.stem().native();
  return text::is_valid_utf8(stem) ? stem : std::string();
}

// The length in seconds that a lower-case name gives, or nothing. Only the first match is tried,
// and it must lie from 10 to 300 and be a multiple of 5 or one below it: 30 and 29 pass (29 % 5 =
// 4) and are returned as written, 96 does not.
std::optional<std::uint32_t> cutdown_secs(std::string_view lower) {
  auto m = cut_length().first(lower);
  if (!m) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // A group that took no part in the match starts at -1, which tells the two forms apart.
  const int group = m->matcher->start(1, status) >= 0 ? 1 : 4;
  status = U_ZERO_ERROR;
  const std::string digits = from_unicode(m->matcher->group(group, status));
  if (U_FAILURE(status)) return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The regex \d also accepts digits of other scripts, which from_chars does not parse, so such
  // names give no length.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (v < 10 || v > 300 || (v % 5 != 0 && v % 5 != 4)) return std::nullopt;
  return v;
}

// The two flags act differently: too_many ends the whole walk, while too_deep only records that
// some folder was not entered.
struct Walk {
  std::vector<fs::path> files;
  std::vector<fs::path> made;  // folders Zelv filled (a delivery or a build), not entered
  bool too_many = false;
  bool too_deep = false;
};

// Depth first over folders, each folder's entries in name order, so that the files taken under
// the cap are the same on every run.
void walk_folder(const fs::path& dir, std::size_t depth, Walk& w) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  std::ranges::sort(entries,
                    [](const auto& a, const auto& b) { return a.path().native() < b.path().native(); });
  for (const auto& e : entries) {
    // A recursive call may have hit the cap, so it is tested again before each entry.
    if (w.too_many) return;
    // Does not follow links: a symbolic link is neither a directory nor a regular file here, so it
    // is dropped and cannot lead the walk in circles.
    const fs::file_status st = e.symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(st)) {
      // The song folder has depth 0, so folders eight levels below it are still read but their
      // subfolders are not.
      if (depth >= kMaxSongDepth) {
        w.too_deep = true;
        continue;
      }
      // Cutdowns or a session delivered into the song folder hold copies of its stems and mixes:
      // taken as stems, they would be counted twice.
      if (build::manifest_file_in(e.path())) {
        w.made.push_back(e.path());
        continue;
      }
      walk_folder(e.path(), depth + 1, w);
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    const std::string name = e.path().filename().native();
    // A name that is not valid UTF-8 becomes empty, fails the extension test and is passed over.
    const std::string name_text = text::is_valid_utf8(name) ? name : std::string();
    if (!audio_file().found(name_text) || name.starts_with("._")) continue;
    if (lossy(e.path().parent_path()).find("__MACOSX") != std::string::npos) continue;
    // Tested before adding, so exactly kMaxSongFiles files do not raise the flag; one more does.
    if (w.files.size() >= kMaxSongFiles) {
      w.too_many = true;
      return;
    }
    w.files.push_back(e.path());
  }
}

// Splits at blanks and + - . _, with runs of them giving no empty words. These are all ASCII, so
// multi-byte UTF-8 characters stay whole.
std::vector<std::string> words_of(std::string_view name) {
  std::vector<std::string> out;
  std::string word;
  for (char c : name) {
    if (c == ' ' || c == '+' || c == '-' || c == '.' || c == '_') {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace

// Skip words are tested before separators become blanks, since their pattern handles "count_in"
// itself. The group rules need the blanks: an underscore counts as a word character, so \b would
// not see the edge in "sub_01". The returned view points at a string literal and stays valid.
std::string_view group_of(std::string_view name) {
  const std::string lower = text::to_lower(name);
  if (skip_words().found(lower)) return "skip";
  const std::string spaced = group_separators().replace_all(lower, " ");
  for (const GroupRule& rule : group_rules()) {
    if (rule.pattern.found(spaced)) return rule.group;
  }
  return "other";
}

// Compares words in lower case but joins them as written. "Song Kick 01", "Song Snare 01" and
// "Song Bass 01" share one word at each end and give "Kick", "Snare" and "Bass".
std::vector<std::string> own_names(const std::vector<std::string>& names) {
  if (names.size() <= 2) return names;
  std::vector<std::vector<std::string>> words;
  std::vector<std::vector<std::string>> lower;
  std::size_t m = std::numeric_limits<std::size_t>::max();
  for (const std::string& n : names) {
    words.push_back(words_of(n));
    std::vector<std::string> l;
    for (const std::string& w : words.back()) l.push_back(text::to_lower(w));
    lower.push_back(std::move(l));
    m = std::min(m, words.back().size());
  }
  // A name made only of separators has no words; without this return, m - 1 below would wrap
  // around.
  if (m == 0) return names;
  std::size_t p = 0;
  while (p < m - 1 && std::ranges::all_of(lower, [&](const auto& l) { return l[p] == lower[0][p]; })) ++p;
  std::size_t s = 0;
  // The bound keeps p + s at most m - 1, so the prefix and suffix cannot overlap even in the
  // shortest name.
  while (s < m - 1 - p && std::ranges::all_of(lower, [&](const auto& l) {
           return l[l.size() - 1 - s] == lower[0][lower[0].size() - 1 - s];
         }))
    ++s;
  std::vector<std::string> out;
  for (const auto& w : words) {
    std::string joined;
    for (std::size_t i = p; i < w.size() - s; ++i) {
      if (!joined.empty()) joined += ' ';
      joined += w[i];
    }
    out.push_back(std::move(joined));
  }
  return out;
}

bool is_fx_return(std::string_view name) { return effect_return().found(text::to_lower(name)); }

// Separators must become blanks first, so that key_words finds whole words and "24-48" reads as
// "24 48": "My_Song-24-48 Stems" gives "mysong". Characters outside a-z and 0-9 are dropped, so
// the key can be empty.
std::string name_key(std::string_view name) {
  std::string spaced = key_separators().replace_all(text::to_lower(name), " ");
  spaced = key_words().replace_all(spaced, " ");
  std::string out;
  for (char c : spaced) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

SongFiles pack_files(const fs::path& folder) {
  SongFiles out;
  // A path with a trailing slash has an empty filename, so the name is taken from its parent path.
  const fs::path name = folder.filename().empty() ? folder.parent_path().filename() : folder.filename();
  out.song = lossy(name);

  Walk w;
  walk_folder(folder, 0, w);
  if (w.too_many)
    out.left_out.push_back(
        fmt::format("Only the first {} audio files in this folder were looked at; a song folder holds far "
                    "fewer, so check "
                    "that this is the right folder.",
                    kMaxSongFiles));
  if (w.too_deep)
    out.left_out.push_back(
        fmt::format("Folders more than {} levels inside this folder were left out.", kMaxSongDepth));
  for (const fs::path& made : w.made)
    out.left_out.push_back(fmt::format(
        "\"{}\" was left out: Zelv made that folder, so its files are copies, not this song's stems.",
        lossy(made.lexically_relative(folder))));
  // Sets the order of the results, and with it which main mix counts as the first. stems, own and
  // lower below are matched to w.files by index, so it must not be reordered after this.
  std::ranges::sort(w.files, [](const fs::path& a, const fs::path& b) { return lossy(a) < lossy(b); });

  std::vector<std::string> stems;
  for (const fs::path& f : w.files) stems.push_back(stem_text(f));
  const std::vector<std::string> own = own_names(stems);
  std::vector<std::string> lower;
  for (const std::string& s : stems) lower.push_back(text::to_lower(s));

  // Groups and folders of the files with neither a mix word nor a length in their names. They are
  // collected in full before any file is judged, because a plain stem may sort after the mix it
  // helps to recognise.
  std::set<std::string_view> plain_groups;
  std::set<fs::path> plain_folders;
  for (std::size_t i = 0; i < w.files.size(); ++i) {
    if (mix_word().found(lower[i]) || cut_length().found(lower[i])) continue;
    plain_groups.insert(group_of(own[i]));
    plain_folders.insert(w.files[i].parent_path());
  }

  for (std::size_t i = 0; i < w.files.size(); ++i) {
    const fs::path& f = w.files[i];
    // Comes before the mix words, so "song main 30s" is a cutdown and never becomes the main mix.
    if (const auto secs = cutdown_secs(lower[i])) {
      out.mixes.push_back({f, "cutdown", std::nullopt, secs});
      continue;
    }
    bool mix = false;
    if (!mix_word().found(lower[i])) {
      mix = false;
    } else if (strong_mix_word().found(lower[i]) || minus_word().found(lower[i])) {
      // From here only a weak mix word is present. It means a mix if the name points to no
      // instrument group, or if plain files already cover that group: "drum mix" beside "kick"
      // would count the drums twice. Otherwise it is a stem when plain files share its folder, as
      // "drum mix" beside only "bass".
      mix = true;
    } else if (const std::string_view g = group_of(own[i]); g == "fx" || g == "skip" || g == "other") {
      mix = true;
    } else if (plain_groups.contains(g)) {
      mix = true;
    } else {
      mix = !plain_folders.contains(f.parent_path());
    }
    if (!mix) {
      out.stems.emplace_back(f, stems[i]);
      continue;
    }
    std::string kind = "main";
    if (lower[i].find("underscore") != std::string::npos)
      kind = "underscore";
    else if (instrumental().found(lower[i]))
      kind = "instrumental";
    else if (a_cappella().found(lower[i]))
      kind = "a cappella";
    // The first one in path order wins; later main mixes are still listed in mixes.
    if (kind == "main" && !out.main) out.main = f;
    out.mixes.push_back({f, std::move(kind), std::nullopt, std::nullopt});
  }

  // Looks for a reference mix among the stems, such as "My Song.mp3" beside WAV stems in "My Song
  // - STEMS": both names give the key "mysong". It must be the only lossy stem, so a set delivered
  // entirely as MP3 is left alone.
  if (out.stems.size() > 2) {
    std::set<std::string> keys;
    keys.insert(name_key(out.song));
    for (const auto& [path, _] : out.stems) keys.insert(name_key(lossy(path.parent_path().filename())));
    // An empty key would match any stem whose own name reduces to nothing.
    keys.erase(std::string());
    std::size_t lossy_count = 0;
    for (const auto& [path, _] : out.stems) lossy_count += lossy_reference().found(lossy(path)) ? 1 : 0;
    if (lossy_count == 1) {
      for (std::size_t i = 0; i < out.stems.size(); ++i) {
        const auto& [path, stem_name] = out.stems[i];
        if (!keys.contains(name_key(stem_name)) || !lossy_reference().found(lossy(path))) continue;
        // Copies the path, since `path` refers into out.stems and the erase below invalidates it.
        // The loop ends right after for the same reason.
        Finished reference{path, "main",
                           "named like the song and the only lossy file: a reference mix, left out",
                           std::nullopt};
        if (!out.main) out.main = path;
        out.mixes.push_back(std::move(reference));
        out.stems.erase(out.stems.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  return out;
}

}  // namespace quor_core::arrange
