// The audit trail as the audit view shows it: the log's entries joined with the records Zelv keeps
// inside one folder (tidy logs, metadata backups, build manifests, batch records), filtered by a
// query, newest 20,000 kept; the query in words; and the trail as CSV or PDF.
//
//   QUOR_TRY(auto trail, audit::collect(log_path, query));                 // oldest first
//   std::string head = audit::describe(query, 60);    // "Since 1 Mar 2025, 00:00 for /Music"
//   std::string bytes = audit::pdf(trail, query, branding, 60, platform::now_unix());
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/model/branding.hpp"
#include "quor-core/studio/audit.hpp"
#include "quor-core/studio/audit_query.hpp"

namespace quor_core::audit {

// The most entries a listing or a PDF export holds; a CSV export holds them all.
inline constexpr std::size_t kMaxListed = 20'000;
// The most detail lines an entry made from a folder record holds.
inline constexpr std::size_t kMaxRecordDetails = 200;

// "Session bounced", "Folder tidied in place", ...
[[nodiscard]] std::string_view action_label(Action action) noexcept;

// The log's entries and, for a query about one folder, that folder's own records that the log
// does not already hold; filtered, oldest first, the newest 20,000. Error: the log's, when it is
// there but can't be read (no log yet is an empty one).
[[nodiscard]] Result<std::vector<AuditEntry>> collect(const std::filesystem::path& log,
                                                      const AuditQuery& query);

// What `collect_trail` kept: the entries, oldest first, and how many older ones the query matched
// but were left out to keep at most `most`.
struct Trail {
  std::vector<AuditEntry> entries;
  std::size_t left_out = 0;
};
// As `collect`, keeping the newest `most`.
[[nodiscard]] Result<Trail> collect_trail(const std::filesystem::path& log, const AuditQuery& query,
                                          std::size_t most);

// The entries made from the records inside `folder`: tidy log, metadata backup journals (oldest
// first), build manifest, batch record. Records that can't be read are passed over.
[[nodiscard]] std::vector<AuditEntry> folder_records(const std::filesystem::path& folder);

// The query in one sentence: "From 1 Mar 2025, 00:00 to 1 Apr 2025, 00:00 for /Music (Session
// bounced)"; "Everything Zelv has recorded" for an empty query.
[[nodiscard]] std::string describe(const AuditQuery& query, std::int32_t offset_mins);

// One CSV row per entry under the header, every detail line joined with " | ".
[[nodiscard]] std::string csv(const std::vector<AuditEntry>& entries, std::int32_t offset_mins);

// The branded PDF: the query in words, four counts, one block per entry with its first 40 details.
// `left_out` older entries that matched but aren't in `entries` are said under the counts.
[[nodiscard]] std::string pdf(const std::vector<AuditEntry>& entries, const AuditQuery& query,
                              const brand::Branding& branding, std::int32_t offset_mins,
                              std::int64_t exported_unix, std::size_t left_out = 0);

}  // namespace quor_core::audit
