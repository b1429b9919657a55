// The library and workspace answers: the opened source, and the favourites and collections lists.
// Each is written compact with its keys in the order below.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/call.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/library/collections.hpp"
#include "quor-core/library/favourites.hpp"

namespace quor_app {

// The answer of prepare_source and prepare_files. Writing fails on a `root` that is not UTF-8.
struct PreparedSource {
  std::filesystem::path root;
  std::optional<std::string> from_zip;
  std::vector<std::pair<std::string, std::string>> skipped;  // [name, reason]
  std::optional<std::string> mix_source;
};
QUOR_JSON_RECORD(PreparedSource);

[[nodiscard]] Answer serialize_prepared_source(const PreparedSource& source);

// The answers of the favourites and collections commands: the list as a JSON array, or the
// failure's sentence passed through unchanged.
[[nodiscard]] Answer respond_with_library_entries(
    const std::expected<std::vector<quor_core::favourites::Favourite>, std::string>& result);
[[nodiscard]] Answer respond_with_collections(
    const std::expected<std::vector<quor_core::collections::Collection>, std::string>& result);

}  // namespace quor_app
