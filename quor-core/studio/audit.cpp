/*
 * Turns audit entries into single JSON lines and back, and maps actions to the words those lines
 * use. Writing runs an entry through its field table, and the action codec looks the word up by
 * enumerator value. Reading goes through the same table, and the codec sends an unfamiliar word to
 * `Other` instead of failing. The tables are function-local statics, built on first use and shared
 * by later calls.
 */
#include "quor-core/studio/audit.hpp"

#include <array>

#include "quor-core/json/record.hpp"

namespace quor_core::audit {
namespace {

// Indexed by the enumerator's value, so the order must match `Action` exactly: `Convert` is 7 and
// entry 7 is "convert". A name inserted on one side only would shift the ones after it.
constexpr std::array<std::string_view, 21> kActionNames = {
    "build",        "buildUndo",       "tidy",           "tidyUndo",     "organise",       "organiseUndo",
    "sendStems",    "convert",         "metadataWrite",  "metadataUndo", "deliveryCheck",  "batchCheck",
    "watchCheck",   "proToolsSession", "profileApplied", "makeItPass",   "makeItPassUndo", "cutdowns",
    "cutdownsUndo", "trackDetails",    "other"};

}  // namespace

std::string_view action_name(Action action) noexcept {
  return kActionNames[static_cast<std::size_t>(action)];
}

Action action_from_name(std::string_view name) noexcept {
  // Stops before the last entry: "other" needs no match, since it falls through to the same
  // `Other` as an unknown word.
  for (std::size_t i = 0; i + 1 < kActionNames.size(); ++i)
    if (kActionNames[i] == name) return static_cast<Action>(i);
  return Action::Other;
}

const json::Enum& json_enum(const EntrySource*) {
  static const json::Enum e("EntrySource", {"log", "folder"});
  return e;
}

const json::Table& json_table(const AuditEntry*) {
  using E = AuditEntry;
  // clang-format off
  static const json::Record<E> t = json::record<E>("AuditEntry")
      .field<&E::at_unix>("atUnix")
      .field<&E::action>("action")
      .field<&E::folder>("folder")
      .field<&E::summary>("summary")
      .field<&E::output>("output").array_defaulted()
      .field<&E::files>("files").defaulted()
      .field<&E::details>("details").defaulted()
      .field<&E::by>("by").defaulted()
      .field<&E::source>("source").defaulted();
  // clang-format on
  return t;
}

std::string to_line(const AuditEntry& entry) {
  std::string line;
  // Only an oversized entry is copied: of 250 details the copy keeps 200, and the caller's entry
  // is untouched.
  if (entry.details.size() > kMaxDetails) {
    AuditEntry kept = entry;
    kept.details.resize(kMaxDetails);
    line = json::write(kept).value_or(std::string());
  } else {
    line = json::write(entry).value_or(std::string());
  }
  line.push_back('\n');
  return line;
}

std::vector<AuditEntry> read_lines(std::string_view text) {
  std::vector<AuditEntry> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // With no line feed left, `line` is already the whole rest, so emptying `text` ends the loop
    // after that last line is read.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    if (auto entry = json::read_text<AuditEntry>(line)) out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace quor_core::audit

namespace quor_core::json {

using audit::Action;

void Codec<Action, void>::write(const Action& v, Writer& w) { w.string(audit::action_name(v)); }

bool Codec<Action, void>::read(Action& v, TextReader& r) {
  const int c = r.peek();
  if (c == '"') {
    std::string_view s;
    if (!r.string(s)) return false;
    v = audit::action_from_name(s);
    return true;
  }
  if (c != '{') return c == -1 ? r.fail_peek("EOF while parsing a value") : r.fail_peek("expected value");
  // The one-key object form: read it whole, then judge it as a parsed value.
  Value tree;
  if (!r.value(tree, false)) return false;
  ValueReader inner(false);
  return read(v, tree, inner) || r.fail_here(inner.take_error().message);
}

bool Codec<Action, void>::read(Action& v, const Value& in, ValueReader& r) {
  if (const std::string* s = in.string()) {
    v = audit::action_from_name(*s);
    return true;
  }
  if (const Value::Object* members = in.object()) {
    // `{"build":null}` reads as `Build`, while `{}` or an object with two keys is refused.
    if (members->size() != 1) return r.fail("invalid value: map, expected map with a single key");
    const Member& m = members->front();
    v = audit::action_from_name(m.key);
    if (m.value.is_null()) return true;
    // An empty object stands in for null only when the reader's `content()` holds; otherwise
    // `{"build":{}}` is an invalid type.
    if (r.content() && m.value.object() && m.value.object()->empty()) return true;
    return r.fail_invalid_type(m.value, "unit");
  }
  return r.fail_invalid_type(in, "string or map");
}

}  // namespace quor_core::json
