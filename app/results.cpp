/*
 * Turns command results into the JSON text of an `Answer`. Record types have a `json_table`
 * overload that ties their members to JSON keys, and the serialize functions pass the whole record
 * to `json_answer`. The two list responders take a result that may already have failed: they hand
 * its error on unchanged and write JSON for a success. A layer's flag has its own `Codec` instead
 * of a table, because it stands in JSON as a bare boolean.
 */
#include "app/results.hpp"

#include "quor-core/json/record.hpp"

namespace quor_app {

namespace json = quor_core::json;

// The unnamed pointer is never read; its type alone picks the overload. The table is a
// function-local static, built once on the first call, so the returned reference stays valid for
// later callers.
const json::Table& json_table(const PreparedSource*) {
  using R = PreparedSource;
  // Keys are spelled out apart from the members, `from_zip` as "fromZip", so renaming a member
  // leaves the JSON alone, while changing a key or the order here changes the answer.
  static const json::Record<R> t = json::record<R>("PreparedSource")
                                       .field<&R::root>("root")
                                       .field<&R::from_zip>("fromZip")
                                       .field<&R::skipped>("skipped")
                                       .field<&R::mix_source>("mixSource");
  return t;
}

const json::Table& json_table(const RestoredResult*) {
  using R = RestoredResult;
  static const json::Record<R> t = json::record<R>("RestoredResult")
                                       .field<&R::restored>("restored")
                                       .field<&R::skipped>("skipped")
                                       .field<&R::moves>("moves");
  return t;
}

const json::Table& json_table(const RemovedResult*) {
  using R = RemovedResult;
  static const json::Record<R> t =
      json::record<R>("RemovedResult").field<&R::removed>("removed").field<&R::folder_kept>("folderKept");
  return t;
}

Answer serialize_prepared_source(const PreparedSource& source) { return json_answer(source); }
Answer serialize_restored_result(const RestoredResult& result) { return json_answer(result); }
Answer serialize_removed_result(const RemovedResult& result) { return json_answer(result); }

Answer string_to_json_response(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes: `ab` becomes the four bytes `"ab"`. Escapes need more,
  // and the string then grows.
  out.reserve(text.size() + 2);
  json::append_string(out, text);
  return out;
}

Answer path_to_json_response(const std::filesystem::path& path) { return json_answer(path); }

Answer respond_with_library_entries(
    const std::expected<std::vector<quor_core::favourites::Favourite>, std::string>& result) {
  // Must come before the dereference below. An empty list is a success, not a failure.
  if (!result) return std::unexpected(result.error());
  return json_answer(*result);
}

Answer respond_with_collections(
    const std::expected<std::vector<quor_core::collections::Collection>, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return json_answer(*result);
}

namespace delivery {
Answer respond_with_report(const quor_core::delivery::DeliveryReport& report) { return json_answer(report); }
}  // namespace delivery

namespace player {

const json::Table& json_table(const PlayerStatus*) {
  using R = PlayerStatus;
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

Answer serialize_status(const PlayerStatus& status) { return json_answer(status); }

}  // namespace player
}  // namespace quor_app

namespace quor_core::json {

// Writes no object around the flag, so one layer on and one off give `[true,false]`.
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
