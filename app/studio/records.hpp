// The studio record commands: studio profiles (open, save, check, applied), the report logo, and
// the audit trail listed and exported.
#pragma once

#include "app/call.hpp"

namespace quor_app::studio {

// profile_open: path. The profile, compact.
[[nodiscard]] Answer profile_open(Call& call);
// profile_save: path, profile. Tidied and saved under the extension "zelvprofile"; answers the
// path written. Refuses when the adjusted name lands on another file that is already there.
[[nodiscard]] Answer profile_save(Call& call);
// profile_check: profile. [summary lines, problems] of the profile as sent.
[[nodiscard]] Answer profile_check(Call& call);
// profile_applied: name, revision. One audit entry; null, or the sentence saying the log couldn't
// be written.
[[nodiscard]] Answer profile_applied(Call& call);
// brand_logo: path. The logo {mime, data, fileName}.
[[nodiscard]] Answer brand_logo(Call& call);
// audit_list: query. The entries, oldest first; a log that is there but can't be read is refused
// with the reason, never answered as an empty trail.
[[nodiscard]] Answer audit_list(Call& call);
// audit_export: query, path, branding (optional), offsetMins. CSV or PDF by the extension; the
// number of entries written.
[[nodiscard]] Answer audit_export(Call& call);

}  // namespace quor_app::studio
