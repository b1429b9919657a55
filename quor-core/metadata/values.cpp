/*
 * Turns free-form tag text into structured or canonical values and reports what is wrong with
 * them. `clean` is the common normaliser: it trims, rebuilds lists through `list_values` and
 * spells Vocals and Tempo feel through their own lookups, and `changed_fields` compares two maps
 * only after both went through it. `validate` does not clean; it looks fields up in a fixed order,
 * runs the matching parser on each and collects sentences. Unreadable input is never thrown as an
 * error here but shows as an empty optional, a skipped piece or a Problem.
 */
#include "quor-core/metadata/values.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::metadata {

// The pointer is unused and only selects the overload for Problem. The table is a function-local
// static, built on the first call, so the returned reference stays valid.
const json::Table& json_table(const Problem*) {
  // clang-format off
  static const json::Record<Problem> t = json::record<Problem>("Problem")
      .field<&Problem::field>("field")
      .field<&Problem::message>("message");
  // clang-format on
  return t;
}

namespace internal {

// `std::from_chars` ignores the locale and does not accept a leading plus, so one is removed here;
// a second one makes the text no number.
std::optional<double> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out-of-range values are still numbers (they read as infinity or zero).
  if (ec == std::errc::result_out_of_range) {
    // On this error `from_chars` leaves `value` unmodified, so the result is chosen from the text:
    // "1e999" gives HUGE_VAL and "-1e-999" gives -0.0. The end is checked first, so trailing text
    // is still refused.
    if (end != text.data() + text.size()) return std::nullopt;
    const bool negative = text.front() == '-';
    const auto e = text.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    return tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
  }
  // A number followed by anything else, such as "12abc", parses only in part and is refused.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Each comma becomes a point, so "33,5" reads as 33.5, but "1,234.5" becomes "1.234.5" and is no
// number.
std::optional<double> parse_decimal_comma(std::string_view text) {
  std::string t(text);
  for (char& c : t)
    if (c == ',') c = '.';
  return parse_decimal(t);
}

}  // namespace internal

using text::ascii_iequal;

std::vector<std::string> list_values(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The loop runs one step past the end, so the last piece is closed without a separator after it.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != ';' && text[i] != '\0') continue;
    auto piece = text::trim_white_space(text.substr(start, i - start));
    start = i + 1;
    if (piece.empty()) continue;
    bool seen = false;
    // Compares with each value kept so far, so the first spelling wins: "Rock; rock" keeps "Rock".
    // Only ASCII case is folded.
    for (const auto& kept : out) seen = seen || ascii_iequal(kept, piece);
    if (!seen) out.emplace_back(piece);
  }
  return out;
}

// Only semicolons and newlines part the entries. Commas must not, since they occur in shares
// ("33,5%") and between the items in brackets.
std::vector<Party> parse_parties(std::string_view all) {
  std::vector<Party> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size() && all[i] != ';' && all[i] != '\n') continue;
    auto piece = text::trim_white_space(all.substr(start, i - start));
    start = i + 1;
    if (piece.empty()) continue;

    std::string name_text(piece);
    std::optional<std::string_view> inner;
    // Taking the first opening and the last closing bracket keeps nested ones inside `inner`.
    // Without a proper pair the text stays part of the name, as in "Jane (PRS".
    const auto open = piece.find('(');
    const auto close = piece.rfind(')');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
      inner = piece.substr(open + 1, close - open - 1);
      // What stands before and after the brackets is joined, so a share may follow them: "Jane Doe
      // (PRS) 50%" still yields 50.
      name_text = std::string(piece.substr(0, open)) + std::string(piece.substr(close + 1));
    }

    Party party;
    std::vector<std::string> words;
    for (auto word : text::split_white_space(name_text)) {
      // A lone "%" is a word of the name, and so is "50%%", whose remainder "50%" is no number.
      // When several words read as shares, the last one counts.
      if (word.size() > 1 && word.back() == '%') {
        if (auto share = internal::parse_decimal_comma(word.substr(0, word.size() - 1))) {
          party.share = share;
          continue;
        }
      }
      words.emplace_back(word);
    }
    // Rejoining the words also collapses runs of white space. An entry that held nothing but a
    // share has no name left and is dropped, which keeps `Party::name` non-empty.
    party.name = text::join(words, " ");
    if (party.name.empty()) continue;

    if (inner) {
      std::size_t s = 0;
      for (std::size_t j = 0; j <= inner->size(); ++j) {
        if (j < inner->size() && (*inner)[j] != ',') continue;
        auto part = text::trim_white_space(inner->substr(s, j - s));
        s = j + 1;
        if (part.empty()) continue;
        std::string upper = text::to_upper(part);
        // Items are told apart by the prefix in any case; whatever lacks it is taken as the PRO,
        // and a later item of the same sort replaces an earlier one. "ipi: i-000000229-7" is
        // stored as "I-000000229-7".
        if (upper.starts_with("IPI")) {
          std::string_view rest = std::string_view(upper).substr(3);
          while (!rest.empty() && (rest.front() == ':' || rest.front() == ' ')) rest.remove_prefix(1);
          party.ipi = std::string(rest);
        } else {
          party.pro = std::string(part);
        }
      }
    }
    out.push_back(std::move(party));
  }
  return out;
}

std::vector<std::string> party_names(std::string_view text) {
  std::vector<std::string> out;
  for (auto& p : parse_parties(text)) out.push_back(std::move(p.name));
  return out;
}

std::optional<bool> explicit_flag(std::string_view raw) {
  const std::string t = text::to_lower(text::trim_white_space(raw));
  for (std::string_view yes : {"1", "e", "y", "yes", "true", "explicit"})
    if (t == yes) return true;
  for (std::string_view no : {"0", "n", "no", "false", "clean", "not explicit"})
    if (t == no) return false;
  return std::nullopt;
}

// The numbers are looked at first because `explicit_flag` does not know 2 and 4. A "3" matches
// neither step and gives none.
std::optional<std::string> explicit_value(std::string_view raw) {
  const auto t = text::trim_white_space(raw);
  if (t == "0" || t == "2") return "No";
  if (t == "1" || t == "4") return "Yes";
  if (auto flag = explicit_flag(t)) return *flag ? "Yes" : "No";
  return std::nullopt;
}

// Drops everything else silently and checks no length or layout; `isrc_ok` does that on the
// result.
std::string normalise_isrc(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'a' && c <= 'z')
      out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      out += c;
  }
  return out;
}

namespace {
// True for an empty text, so callers check the length as well.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

// A leading I, in either case, selects the base number form, and anything else is read as a name
// number. Only the digit count is tested, not the check digit: "I-000000229-7" leaves the ten
// digits 0000002297. Dots are ignored in name numbers only.
std::optional<std::string> ipi_problem(std::string_view raw) {
  const auto t = text::trim_white_space(raw);
  const std::string upper = text::to_upper(t);
  if (upper.starts_with('I')) {
    std::string rest;
    for (char c : std::string_view(upper).substr(1))
      if (c != '-' && c != ' ') rest += c;
    if (rest.size() == 10 && all_digits(rest)) return std::nullopt;
    return fmt::format(
        "\"{}\" isn't an IPI base number (I, nine digits and a check digit, e.g. I-000000229-7).", t);
  }
  std::string rest;
  for (char c : t)
    if (c != ' ' && c != '-' && c != '.') rest += c;
  if (rest.size() >= 9 && rest.size() <= 11 && all_digits(rest)) return std::nullopt;
  return fmt::format("\"{}\" isn't an IPI name number (up to 11 digits, e.g. 00123456789).", t);
}

namespace {

// Expects upper-cased text without separators. GBABC2600012 splits into GB, ABC and 2600012; the
// length test comes first because the loops index without checking.
bool isrc_ok(std::string_view code) {
  if (code.size() != 12) return false;
  for (int i = 0; i < 2; ++i)
    if (code[i] < 'A' || code[i] > 'Z') return false;
  for (int i = 2; i < 5; ++i)
    if (!((code[i] >= 'A' && code[i] <= 'Z') || (code[i] >= '0' && code[i] <= '9'))) return false;
  return all_digits(code.substr(5));
}

void party_checks(const TagMap& meta, Field field, std::vector<Problem>& out) {
  auto it = meta.find(field);
  if (it == meta.end()) return;
  const auto parties = parse_parties(it->second);
  // IPI problems are reported for all parties before the shares are looked at, so their order in
  // the output is fixed.
  for (const auto& p : parties)
    if (p.ipi)
      if (auto problem = ipi_problem(*p.ipi)) out.push_back({field, fmt::format("{}: {}", p.name, *problem)});
  std::size_t with_share = 0;
  double sum = 0;
  for (const auto& p : parties)
    if (p.share) {
      ++with_share;
      sum += *p.share;
    }
  if (with_share == 0) return;
  const std::string lower = text::to_lower(label(field));
  // When only some parties have a share, the sum is not judged, so one message appears, not two.
  // Otherwise 0.01 of slack lets three shares of 33.333 (99.999) pass, and the negated comparison
  // also reports a sum that is not a number.
  if (with_share < parties.size()) {
    out.push_back({field, fmt::format("Some {} have a share and some don't.", lower)});
  } else if (!(std::abs(sum - 100.0) <= 0.01)) {
    out.push_back({field, fmt::format("The {} splits add up to {}%, not 100%.", lower,
                                      numbers::round_half_away(sum, 2))});
  }
}

}  // namespace

std::vector<Problem> validate(const TagMap& meta) {
  std::vector<Problem> out;
  // Points into `meta` without copying; null means that the field is absent, which is not a
  // problem.
  auto value = [&](Field f) -> const std::string* {
    auto it = meta.find(f);
    return it == meta.end() ? nullptr : &it->second;
  };
  if (auto v = value(Field::Isrc); v && !isrc_ok(normalise_isrc(*v)))
    out.push_back(
        {Field::Isrc, fmt::format("\"{}\" isn't an ISRC (two letters, three letters or digits, then seven "
                                  "digits, e.g. GB-ABC-26-00012).",
                                  *v)});
  if (auto v = value(Field::Iswc)) {
    std::string code;
    for (char c : *v)
      if (c != ' ' && c != '-' && c != '.') code += c;
    if (code.size() != 11 || (code[0] != 'T' && code[0] != 't') ||
        !all_digits(std::string_view(code).substr(1))) {
      out.push_back({Field::Iswc, fmt::format("\"{}\" isn't an ISWC (T, nine digits and a check digit, e.g. "
                                              "T-034.524.680-1).",
                                              *v)});
    } else {
      // The check digit brings the weighted sum to a multiple of ten. For T-034.524.680-1, s is
      // 1+0+6+12+20+10+24+42+64+0 = 179, so 10 - 9 = 1 is expected. The outer remainder turns 10
      // into 0 when s already ends in 0.
      int s = 1;
      for (int i = 1; i <= 9; ++i) s += i * (code[i] - '0');
      const int expected = (10 - s % 10) % 10;
      if (expected != code[10] - '0')
        out.push_back(
            {Field::Iswc, fmt::format("The ISWC \"{}\" has the wrong check digit (the last digit should be "
                                      "{}). Check it for a typo.",
                                      *v, expected)});
    }
  }
  if (auto v = value(Field::Bpm)) {
    auto n = internal::parse_decimal_comma(text::trim_white_space(*v));
    // Both limits are allowed. Negating the range also catches not-a-number, which `parse_decimal`
    // accepts and which fails every comparison.
    if (!n || !(*n >= 20 && *n <= 999))
      out.push_back(
          {Field::Bpm, fmt::format("\"{}\" isn't a tempo (a number of beats per minute, e.g. 120).", *v)});
  }
  if (auto v = value(Field::Explicit); v && !explicit_flag(*v))
    out.push_back({Field::Explicit, fmt::format("Explicit should be Yes or No, not \"{}\".", *v)});
  if (auto v = value(Field::Vocals); v && !vocals_value(*v))
    out.push_back(
        {Field::Vocals, fmt::format("Vocals should be Instrumental or With vocals, not \"{}\".", *v)});
  if (auto v = value(Field::TempoFeel); v && !tempo_feel_value(*v))
    out.push_back(
        {Field::TempoFeel, fmt::format("Tempo feel should be Slow, Medium or Fast, not \"{}\".", *v)});
  for (auto [field, limit] :
       {std::pair{Field::Genre, 3}, {Field::Mood, 3}, {Field::Instrumentation, 8}, {Field::Keywords, 20}}) {
    if (auto v = value(field)) {
      // Counted after repeats are dropped, so "Rock, rock" is one value.
      const auto n = list_values(*v).size();
      if (n > static_cast<std::size_t>(limit))
        out.push_back({field, fmt::format("{} values in {}: most libraries read only the first {}.", n,
                                          label(field), limit)});
    }
  }
  party_checks(meta, Field::Composers, out);
  party_checks(meta, Field::Publishers, out);
  return out;
}

// The whole trimmed text must match, not a part of it. Both results are in the lists themselves,
// so a canonical value maps to itself and `clean` can be applied again.
std::optional<std::string> vocals_value(std::string_view raw) {
  const std::string t = text::to_lower(text::trim_white_space(raw));
  for (std::string_view s : {"no", "none", "inst", "no vocal", "no vocals", "instrumental"})
    if (t == s) return "Instrumental";
  for (std::string_view s : {"yes", "sung", "vocal", "vocals", "with vocal", "with vocals"})
    if (t == s) return "With vocals";
  return std::nullopt;
}

std::optional<std::string> tempo_feel_value(std::string_view raw) {
  const std::string t = text::to_lower(text::trim_white_space(raw));
  if (t == "slow") return "Slow";
  for (std::string_view s : {"mid", "medium", "midtempo", "mid-tempo", "moderate"})
    if (t == s) return "Medium";
  for (std::string_view s : {"fast", "uptempo", "up-tempo"})
    if (t == s) return "Fast";
  return std::nullopt;
}

FieldSet changed_fields(const TagMap& read, const TagMap& wanted) {
  const TagMap a = clean(read), b = clean(wanted);
  FieldSet out;
  for (Field f : kAllFields) {
    auto x = a.find(f), y = b.find(f);
    // Equal means absent on both sides or present with the same text. Since `clean` omits blanks,
    // a wanted value of spaces counts as a removal.
    const bool same =
        (x == a.end() && y == b.end()) || (x != a.end() && y != b.end() && x->second == y->second);
    if (!same) put(out, f);
  }
  return out;
}

TagMap clean(const TagMap& meta) {
  TagMap out;
  for (const auto& [f, raw] : meta) {
    std::string v(text::trim_white_space(raw));
    if (is_list_field(f)) {
      v = text::join(list_values(v), ", ");
    } else if (f == Field::Vocals) {
      // An unrecognised text is kept as it is, which leaves it for `validate` to report.
      if (auto c = vocals_value(v)) v = *c;
    } else if (f == Field::TempoFeel) {
      if (auto c = tempo_feel_value(v)) v = *c;
    }
    // Tested last, because a list of separators alone becomes empty only once it has been
    // rejoined.
    if (!v.empty()) out.emplace(f, std::move(v));
  }
  return out;
}

}  // namespace quor_core::metadata
