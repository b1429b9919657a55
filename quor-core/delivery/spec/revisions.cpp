/*
 * Tells whether two specifications are revisions of one, describes the step between them, and
 * keeps a last-seen copy on disk to hold later ones against. remember finds the copy's file
 * through memory_key, asks same_spec whether it belongs to the same specification, and has gap
 * describe a step up. That file is the only state carried from one call to the next, so the
 * comparison must come before the save that replaces it.
 */
#include "quor-core/delivery/spec/revisions.hpp"

#include "quor-core/base/hash.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/spec/rule_changes.hpp"
#include "quor-core/delivery/spec/spec_file.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::delivery::revisions {

const json::Table& json_table(const RevisionGap*) {
  // clang-format off
  // clang-format off
  static const json::Record<RevisionGap> t = json::record<RevisionGap>("RevisionGap")
      .field<&RevisionGap::name>("name")
      .field<&RevisionGap::id>("id")
      .field<&RevisionGap::from>("from")
      .field<&RevisionGap::to>("to")
      .field<&RevisionGap::changes>("changes")
      .field<&RevisionGap::log>("log");
  // clang-format on
  return t;
}

const json::Table& json_table(const Remembered*) {
  // clang-format off
  static const json::Record<Remembered> t = json::record<Remembered>("Remembered")
      .field<&Remembered::newer>("newer").defaulted().omit_when_absent()
      .field<&Remembered::older_than>("olderThan").defaulted().omit_when_absent();
  // clang-format on
  return t;
}

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool same_spec(const spec::DeliverySpec& a, const spec::DeliverySpec& b) {
  // Not transitive: a copy without an id matches both "a-1" and "a-2" of its name, though those
  // two don't match each other.
  if (!a.id.empty() && !b.id.empty()) return a.id == b.id;
  return text::ascii_iequal(text::trim_white_space(a.name), text::trim_white_space(b.name));
}

std::optional<RevisionGap> gap(const spec::DeliverySpec& older, const spec::DeliverySpec& newer) {
  if (!same_spec(older, newer) || older.revision >= newer.revision) return std::nullopt;
  RevisionGap g{.name = newer.name,
                .id = newer.id,
                .from = older.revision,
                .to = newer.revision,
                .changes = rule_changes(older, newer),
                .log = {}};
  if (g.changes.empty()) g.changes = {"No rule changed between them (only the name, notes or origin)."};
  // Open at the lower end: from 2 to 5 takes entries 3, 4 and 5, since older already had 2.
  for (const auto& entry : newer.changelog)
    if (entry.revision > older.revision && entry.revision <= newer.revision) g.log.push_back(entry);
  return g;
}

std::string memory_key(const spec::DeliverySpec& s) {
  std::string key;
  for (char c : s.id) {
    // The limit counts kept characters, so dropped ones don't use it up.
    if (key.size() == 64) break;
    if (is_upper(c) || is_lower(c) || is_digit(c) || c == '-') key += c;
  }
  // An id with none of those characters would make the hidden ".zelvspec", shared by every such
  // specification; the name tells them apart instead.
  if (!key.empty()) return key;
  const std::string name = text::to_lower(text::trim_white_space(s.name));
  return "name-" + hash::hex_prefix(hash::sha256(name), 16);
}

Result<Remembered> remember(const std::filesystem::path& folder, const spec::DeliverySpec& s) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(QuorError::io(folder, error::IoError::from_error_code(ec)));
  const auto path = folder / (memory_key(s) + ".zelvspec");
  Remembered out;
  // Keys drop characters, so ids "a_1" and "a1" share a file; same_spec keeps them from being
  // compared as revisions.
  if (auto seen = spec::load(path); seen && same_spec(*seen, s)) {
    if (seen->revision > s.revision) {
      out.older_than = seen->revision;
      return out;
    }
    // For an equal revision gap gives nothing, yet the copy is still replaced below.
    out.newer = gap(*seen, s);
  }
  QUOR_TRY_VOID(spec::save(path, s));
  return out;
}

}  // namespace quor_core::delivery::revisions
