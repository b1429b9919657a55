// The answers the command layer writes itself: the opened source, the player's status, the two undo
// summaries, and plain string and path answers. Each is written compact with its keys in the order
// below; a float that is not finite is written null.
//
//   return quor_app::serialize_removed_result({.removed = 3, .folder_kept = false});
//   // {"removed":3,"folderKept":false}
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/call.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/library/collections.hpp"
#include "quor-core/library/favourites.hpp"
#include "quor-core/samples/tidy.hpp"

namespace quor_app {

// The answer of prepare_source and prepare_files. Writing fails on a `root` that is not UTF-8.
struct PreparedSource {
  std::filesystem::path root;
  std::optional<std::string> from_zip;
  std::vector<std::pair<std::string, std::string>> skipped;  // [name, reason]
  std::optional<std::string> mix_source;
};
QUOR_JSON_RECORD(PreparedSource);

// The answer of undo_tidy and undo_organise.
struct RestoredResult {
  std::uint64_t restored = 0;
  std::vector<std::string> skipped;
  std::vector<quor_core::tidy::TidyMove> moves;
};
QUOR_JSON_RECORD(RestoredResult);

// The answer of the undo commands that remove what Zelv wrote.
struct RemovedResult {
  std::uint64_t removed = 0;
  bool folder_kept = false;
};
QUOR_JSON_RECORD(RemovedResult);

[[nodiscard]] Answer serialize_prepared_source(const PreparedSource& source);
[[nodiscard]] Answer serialize_restored_result(const RestoredResult& result);
[[nodiscard]] Answer serialize_removed_result(const RemovedResult& result);
// One JSON string.
[[nodiscard]] Answer string_to_json_response(std::string_view text);
// A path as one JSON string; fails with the writer's text when the path is not valid UTF-8.
[[nodiscard]] Answer path_to_json_response(const std::filesystem::path& path);

// The answers of the favourites and collections commands: the list as a JSON array, or the
// failure's sentence passed through unchanged.
[[nodiscard]] Answer respond_with_library_entries(
    const std::expected<std::vector<quor_core::favourites::Favourite>, std::string>& result);
[[nodiscard]] Answer respond_with_collections(
    const std::expected<std::vector<quor_core::collections::Collection>, std::string>& result);

namespace delivery {
// A check's report in its own compact form; fails on a root that is not UTF-8.
[[nodiscard]] Answer respond_with_report(const quor_core::delivery::DeliveryReport& report);
}  // namespace delivery

namespace player {

// One layer's on flag in a status (a list of plain booleans in JSON).
struct LayerOn {
  bool on = false;
  friend bool operator==(const LayerOn&, const LayerOn&) = default;
};

// The answer of the player commands.
struct PlayerStatus {
  std::optional<std::string> device;
  std::optional<std::uint32_t> sample_rate;
  bool playing = false;
  double position_secs = 0;
  std::optional<double> duration_secs;
  std::optional<std::filesystem::path> path;  // writing fails when it is not UTF-8
  std::optional<std::string> error;
  std::optional<std::vector<LayerOn>> layers_on;
};
QUOR_JSON_RECORD(PlayerStatus);

[[nodiscard]] Answer serialize_status(const PlayerStatus& status);

}  // namespace player
}  // namespace quor_app

namespace quor_core::json {
class Writer;
class TextReader;
class ValueReader;
struct Value;
template <class V, class Enable>
struct Codec;

template <>
struct Codec<quor_app::player::LayerOn, void> {
  static void write(const quor_app::player::LayerOn& v, Writer& w);
  static bool read(quor_app::player::LayerOn& v, TextReader& r);
  static bool read(quor_app::player::LayerOn& v, const Value& in, ValueReader& r);
};
}  // namespace quor_core::json
