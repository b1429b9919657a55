// The player's answer: its status, written compact with its keys in the order below; a float that
// is not finite is written null.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/call.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_app::player {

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
  std::optional<std::filesystem::path> path;  // UTF-8 (writing fails otherwise)
  std::optional<std::string> error;
  std::optional<std::vector<LayerOn>> layers_on;
};
QUOR_JSON_RECORD(PlayerStatus);

[[nodiscard]] Answer serialize_status(const PlayerStatus& status);

// One entry of the device menu.
struct DeviceItem {
  std::string name;
  bool is_default = false;
};
QUOR_JSON_RECORD(DeviceItem);

}  // namespace quor_app::player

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
