// Which entries of the audit trail a listing or an export shows: a time window, a set of actions
// and a folder. It arrives as a command argument, already parsed; nothing writes it.
//
//   json::Expected<audit::AuditQuery> q = json::read_value<audit::AuditQuery>(*args.find("query"));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/studio/audit.hpp"

namespace quor_core::audit {

// Every key may be left out: no bounds, every folder, every action. Unlike the log's reader, an
// action name outside the twenty is refused here (a filter on "other" would match nothing the
// user can name). The array form holds from none to four of the fields in order.
struct AuditQuery {
  std::optional<std::int64_t> from_unix;        // entries at or after this second
  std::optional<std::int64_t> to_unix;          // entries before this second (excluded)
  std::optional<std::filesystem::path> folder;  // entries whose folder or output lies inside
  std::vector<Action> actions;                  // empty: every action
  friend bool operator==(const AuditQuery&, const AuditQuery&) = default;
};
QUOR_JSON_RECORD(AuditQuery);

}  // namespace quor_core::audit
