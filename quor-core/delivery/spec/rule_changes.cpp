/*
 * Turns two specifications into sentences for the rule values that differ. Each specification is
 * stripped of bookkeeping, converted to a JSON value tree and flattened by walk into a map from
 * key path to leaf value. rule_changes then evens out the severity entries of the two maps, goes
 * through the union of their keys and words each difference with label_of and value_text. Since
 * the comparison works on the JSON form, a field added to a specification's table takes part
 * without code of its own here, labelled from its key.
 */
#include "quor-core/delivery/spec/rule_changes.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "fmt/format.h"
#include "fmt/ranges.h"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::delivery::revisions {

namespace {

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Takes its argument by value, so the caller's specification stays as it was. The name, notes and
// author survive this step and are dropped by walk.
spec::DeliverySpec rules_only(spec::DeliverySpec s) {
  s.revision = 0;
  s.zelvspec = 0;
  s.origin.reset();
  s.id.clear();
  s.changelog.clear();
  return s;
}

// Null leaves no entry, so a rule written as null and one left out look the same to rule_changes.
// Objects are descended into, while an array is a leaf: a list with one item changed gives one
// line showing both whole lists.
void walk(const json::Value& v, const std::string& prefix, bool top, RuleMap& out) {
  if (v.is_null()) return;
  if (const auto* members = v.object()) {
    for (const auto& m : *members) {
      // Skipped at the top only, so a nested member with one of these names would still count as a
      // rule.
      if (top && (m.key == "name" || m.key == "notes" || m.key == "author" || m.key == "zelvspec" ||
                  m.key == "revision"))
        continue;
      walk(m.value, top ? m.key : fmt::format("{}.{}", prefix, m.key), false, out);
    }
    return;
  }
  out.emplace(prefix, v);
}

std::string group_label(std::string_view group) {
  static const std::map<std::string_view, std::string_view> labels = {
      {"audio", "Audio"},
      {"naming", "Naming"},
      {"quality", "Quality checks"},
      {"versions", "Versions required"},
      {"loudness", "Loudness"},
      {"truePeak", "True peak"},
      {"nullTest", "Stem-sum test"},
      {"severity", "How much it counts"},
      {"metadata", "Tags"},
      {"audiobook", "Audiobook"},
      {"requireStems", "Stems required"},
      {"stemsStartTogether", "Stems start together"},
      {"maxLengthVarianceSecs", "Length allowance (seconds)"},
      {"maxLengthVarianceFrames", "Length allowance (frames)"},
  };
  if (auto it = labels.find(group); it != labels.end()) return std::string(it->second);
  return text::upper_first(words(group));
}

// The part before the first dot picks the group label and each later part is spelled by words:
// "loudness.targetLufs" gives "Loudness, target LUFS".
std::string label_of(std::string_view key) {
  const auto dot = key.find('.');
  if (dot == std::string_view::npos) return group_label(key);
  std::vector<std::string> pieces;
  std::string_view rest = key.substr(dot + 1);
  while (true) {
    const auto next = rest.find('.');
    pieces.push_back(words(rest.substr(0, next)));
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return fmt::format("{}, {}", group_label(key.substr(0, dot)), fmt::join(pieces, ", "));
}

// False and an empty list place no requirement. A number counts as checked even when it is 0,
// because a limit of 0 is still a limit.
bool checked(const json::Value& v) {
  if (const bool* b = std::get_if<bool>(&v.data)) return *b;
  if (const auto* a = v.array()) return !a->empty();
  return true;
}

}  // namespace

std::string words(std::string_view camel) {
  std::vector<std::string> parts(1);
  for (char c : camel) {
    if (is_ascii_upper(c)) {
      // The list starts with one empty part, so back() is valid from the first character and a
      // leading capital fills that part instead of opening another.
      if (!parts.back().empty()) parts.emplace_back();
      parts.back() += text::ascii_lower(c);
    } else {
      parts.back() += c;
    }
  }
  static const std::map<std::string_view, std::string_view> spelled = {
      {"db", "dB"},     {"hz", "Hz"},     {"lu", "LU"},     {"dc", "DC"},       {"ipi", "IPI"},
      {"rms", "RMS"},   {"mp3", "MP3"},   {"lufs", "LUFS"}, {"dbtp", "dBTP"},   {"dbfs", "dBFS"},
      {"isrc", "ISRC"}, {"iswc", "ISWC"}, {"isbn", "ISBN"}, {"secs", "seconds"}};
  std::string out;
  for (const auto& w : parts) {
    if (w.empty()) continue;
    if (!out.empty()) out += ' ';
    // Looked up in lower case, one part at a time, so a unit is found only when the key writes it
    // as one hump: "Lufs" is, "LUFS" would fall apart into four letters.
    auto it = spelled.find(w);
    out += it == spelled.end() ? w : std::string(it->second);
  }
  return out;
}

std::string short_text(std::string_view s) {
  std::string out(s);
  // Only text shaped like a camelCase word is respelled: "mustPass" becomes "must pass", while
  // "wav" has no capital and "Must Pass" starts with one, so both stay as they are.
  const bool identifier = !s.empty() && is_ascii_lower(s[0]) && std::ranges::any_of(s, is_ascii_upper) &&
                          std::ranges::all_of(s, [](char c) {
                            return is_ascii_upper(c) || is_ascii_lower(c) || is_ascii_digit(c);
                          });
  if (identifier) out = words(s);
  if (text::count_code_points(out) <= 60) return out;
  std::string cut;
  std::size_t pos = 0;
  // Steps by whole code points, so a multi-byte character is never split. A text of 61 keeps 57
  // and gains three dots, 60 in all.
  for (int i = 0; i < 57 && pos < out.size(); ++i) text::append_utf8(cut, text::next_code_point(out, pos));
  return cut + "...";
}

std::string value_text(const json::Value& v) {
  using T = json::Value::Type;
  switch (v.type()) {
    case T::Null: return "not set";
    case T::Bool: return std::get<bool>(v.data) ? "yes" : "no";
    case T::U64:
    case T::I64:
    case T::F64: {
      if (v.type() == T::F64) {
        const double d = std::get<double>(v.data);
        // The finite and size tests come first because converting NaN, infinity or a value too
        // large for long long is undefined. -23.0 passes and prints as "-23"; -14.5 fails the
        // trunc test and goes to write_value.
        if (std::isfinite(d) && std::abs(d) < 1e15 && d == std::trunc(d))
          return fmt::format("{}", static_cast<long long>(d));
      } else if (v.type() == T::U64 && std::get<std::uint64_t>(v.data) < 1'000'000'000'000'000ull) {
        return fmt::format("{}", std::get<std::uint64_t>(v.data));
      } else if (v.type() == T::I64 && std::get<std::int64_t>(v.data) > -1'000'000'000'000'000ll) {
        return fmt::format("{}", std::get<std::int64_t>(v.data));
      }
      return json::write_value(v);
    }
    case T::String: return short_text(*v.string());
    case T::Array: {
      const auto& items = *v.array();
      if (items.empty()) return "none";
      std::vector<std::string> texts;
      for (const auto& item : items) texts.push_back(value_text(item));
      return fmt::format("{}", fmt::join(texts, ", "));
    }
    case T::Object: return short_text(json::write_value(v));
  }
  return {};
}

RuleMap flatten_rules(const spec::DeliverySpec& s) {
  RuleMap out;
  auto value = json::to_value(rules_only(s));
  if (value) walk(*value, "", true, out);
  return out;
}

namespace {

// A rule the severity map leaves out must pass: it is weighed, not unchecked. Where only one side
// names a rule's weight, the other side's is the default, so that dropping "warning only" reads
// as the rule now having to pass, and naming "must pass" where it was left out changes nothing.
void weigh_unnamed_rules(RuleMap& a, RuleMap& b) {
  // The first pass fills b from a and the second a from b, after which both hold the same severity
  // keys. try_emplace leaves a weight that is already named alone.
  for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    for (const auto& [key, value] : *from)
      if (key.starts_with("severity.")) to->try_emplace(key, json::Value(std::string("mustPass")));
  }
}

}  // namespace

std::vector<std::string> rule_changes(const spec::DeliverySpec& old_spec,
                                      const spec::DeliverySpec& new_spec) {
  RuleMap a = flatten_rules(old_spec), b = flatten_rules(new_spec);
  weigh_unnamed_rules(a, b);
  // A sorted set gives each key once and fixes the order of the lines.
  std::set<std::string> keys;
  for (const auto& [k, v] : a) keys.insert(k);
  for (const auto& [k, v] : b) keys.insert(k);
  std::vector<std::string> lines;
  for (const auto& key : keys) {
    const auto o = a.find(key), n = b.find(key);
    const bool has_o = o != a.end(), has_n = n != b.end();
    if (has_o && has_n && o->second == n->second) continue;
    // The has_ tests guard the iterators, which can't be dereferenced when the key wasn't found.
    const bool o_checked = has_o && checked(o->second), n_checked = has_n && checked(n->second);
    const std::string label = label_of(key);
    if (n_checked && !o_checked) {
      lines.push_back(fmt::format("{}: now {} (wasn't checked)", label, value_text(n->second)));
    } else if (o_checked && !n_checked) {
      lines.push_back(fmt::format("{}: no longer checked (was {})", label, value_text(o->second)));
    } else if (!has_o || !has_n) {
      continue;  // an unchecked value added or dropped says nothing
    } else {
      lines.push_back(fmt::format("{}: {} \u2192 {}", label, value_text(o->second), value_text(n->second)));
    }
  }
  return lines;
}

}  // namespace quor_core::delivery::revisions
