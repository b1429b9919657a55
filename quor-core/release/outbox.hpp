// The outbox: DAW reports that could not be sent wait in the application-data folder's "Outbox",
// one compact JSON body per file named "daw-{seconds}-{entries}.json", until a later start posts
// them. Only files with the extension "json" are ever taken from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "quor-core/json/value.hpp"

namespace quor_core::reports {

inline constexpr std::string_view kOutboxFolder = "Outbox";

// Keeps `body` for a later send. The name carries the time in Unix seconds and the number of
// entries the folder held; it is created without replacing anything, so a report waiting under
// the same name (after a deletion in the same second) is never overwritten: the count then goes
// up until a name is free. Nothing when the folder or the file cannot be made (the report is
// lost), else the file written.
std::optional<std::filesystem::path> put_in_outbox(const std::filesystem::path& data,
                                                   const json::Value& body);

// The outbox's JSON files in byte order of their names ("daw-5-10.json" before "daw-5-2.json");
// empty when the folder cannot be listed.
[[nodiscard]] std::vector<std::filesystem::path> outbox_files(const std::filesystem::path& data);

}  // namespace quor_core::reports
