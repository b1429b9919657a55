// What a finished check hands to other people: the delivery document saved as a PDF or an HTML
// page, and the QC sheet with DAW marker lists written beside the delivery.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/call.hpp"

namespace quor_app::delivery {

// report, path (its extension chooses PDF or HTML), branding (optional), offsetMins. The document
// is written whole under a temporary name and then renamed over the target, so a failed export
// leaves an earlier document as it was. Answers null; records nothing.
[[nodiscard]] Answer export_document(Call& call);

// report, folder. Writes "{delivery} QC sheet" inside the folder, which must lie outside the
// delivery. Answers the paths written, as texts; records an audit entry.
[[nodiscard]] Answer write_qc(Call& call);

// The lower-case extension of a file name: none without a '.', for a name whose only '.' is its
// first character (".pdf") and for "..".
[[nodiscard]] std::optional<std::string> extension_of(const std::filesystem::path& file);

}  // namespace quor_app::delivery
