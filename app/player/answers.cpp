/*
 * Defines how the player's status, device items and layer switches look as JSON. Two tables tie
 * fields to their keys, serialize_status turns a status into an answer, and a codec handles the
 * layer switch.
 */
#include "app/player/answers.hpp"

#include "quor-core/json/record.hpp"

namespace quor_app::player {

namespace json = quor_core::json;

// The unnamed pointer only selects the overload by type and is never read, so it may be null.
const json::Table& json_table(const PlayerStatus*) {
  using R = PlayerStatus;
  // Built once, on the first call; being static, it outlives the reference returned here.
  static const json::Record<R> t = json::record<R>("PlayerStatus")
                                       .field<&R::device>("device")
                                       .field<&R::sample_rate>("sampleRate")
                                       .field<&R::playing>("playing")
                                       .field<&R::position_secs>("positionSecs")
                                       .field<&R::duration_secs>("durationSecs")
                                       .field<&R::path>("path")
                                       .field<&R::error>("error")
                                       .field<&R::layers_on>("layersOn");
  return t;
}

const json::Table& json_table(const DeviceItem*) {
  using R = DeviceItem;
  static const json::Record<R> t =
      json::record<R>("DeviceItem").field<&R::name>("name").field<&R::is_default>("isDefault");
  return t;
}

Answer serialize_status(const PlayerStatus& status) { return json_answer(status); }

}  // namespace quor_app::player

namespace quor_core::json {

// Writes a plain true or false instead of an object with a member, and both readers below expect
// that same form.
void Codec<quor_app::player::LayerOn, void>::write(const quor_app::player::LayerOn& v, Writer& w) {
  w.boolean(v.on);
}
bool Codec<quor_app::player::LayerOn, void>::read(quor_app::player::LayerOn& v, TextReader& r) {
  return Codec<bool>::read(v.on, r);
}
bool Codec<quor_app::player::LayerOn, void>::read(quor_app::player::LayerOn& v, const Value& in,
                                                  ValueReader& r) {
  return Codec<bool>::read(v.on, in, r);
}

}  // namespace quor_core::json
