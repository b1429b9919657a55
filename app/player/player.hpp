// The player's commands and the state they share: one audio file (`player_play`) or up to eight
// stems in sync (`player_layers`) through the chosen output device, while the interface polls the
// status about every 100 ms. The player reads only files under folders the user opened.
//
//   player_play   {"path":"/home/ana/Mix/a.wav","startSecs":4,"repeat":false,"trimDb":-6}
//   player_status {}  ->  {"device":"Desk","sampleRate":48000,"playing":true,"positionSecs":4.1,...}
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/call.hpp"
#include "app/player/answers.hpp"
#include "app/player/output.hpp"
#include "app/state.hpp"
#include "quor-core/playback/clip_cache.hpp"
#include "quor-core/playback/feed.hpp"

namespace quor_app::player {

inline constexpr std::string_view kPlayerBusy = "player busy";
inline constexpr std::string_view kNotOpened = "That file isn't in a folder Zelv has opened.";
inline constexpr std::string_view kNoLayers = "Choose at least one sound to play.";

// The player's own part of its record, made on first use.
struct Playback {
  std::optional<quor_core::playback::Feed> feed;
  std::shared_ptr<OutputLink> output;
  std::shared_ptr<Line> line = std::make_shared<Line>();
  std::shared_ptr<quor_core::layers::ClipCache> clips = std::make_shared<quor_core::layers::ClipCache>();
  quor_core::layers::Stack stack;
  // The user's volume, 0 to 2; none until the user sets one (which counts as 1). 0 is silence.
  std::optional<float> volume;
  float trim = 1.0f;  // the single file's trim as a linear gain
  std::shared_ptr<quor_core::playback::OutputHost> host;
  // How long an open may take before the player gives up on it.
  std::chrono::milliseconds answer_wait{5000};
};

// The record's playback part, made on first use (with the state's host, else the system's).
Playback& playback_of(PlayerState& state, PlayerRecord& record);

// Makes sure an output device is open; the failure sentence otherwise (also kept as the error).
[[nodiscard]] std::expected<void, std::string> ensure_output(PlayerState& state, PlayerRecord& record);
// Ends whatever plays; the output stays open.
void stop(PlayerRecord& record);
// The status the commands answer.
[[nodiscard]] PlayerStatus status_of(PlayerRecord& record);
// The resolved paths of `paths` that lie under an opened folder, in order; others are dropped.
[[nodiscard]] std::vector<std::filesystem::path> allowed_paths(const PlayerRecord& record,
                                                               const std::vector<std::string>& paths);

// One layer of a `player_layers` call.
struct LayerIn {
  std::string path;
  bool on = true;
  std::optional<double> trim_db;
};
QUOR_JSON_RECORD(LayerIn);

// Command bodies.
Answer player_devices(Call& call);
Answer player_select(Call& call);
Answer player_play(Call& call);
Answer player_stop(Call& call);
Answer player_status(Call& call);
Answer player_volume(Call& call);
Answer player_layer_on(Call& call);
Answer player_preload(Call& call);
Answer player_layers(Call& call);
Answer player_layers_seek(Call& call);

}  // namespace quor_app::player
