/*
 * Reads the weights of the key classifier from JSON and hands out one shared, checked instance.
 * Parsing first collects the known members in whatever order they come, refusing wrong types and
 * duplicates, and only then checks that nothing required is missing and that the matrix sizes fit
 * together. The scoring code relies on those checks. The built-in text goes through the same
 * parser on first use, and if it were refused, callers would get a null pointer and work without a
 * model.
 */
#include "quor-core/analysis/key_model.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "quor-core/json/value.hpp"

namespace quor_core::chroma {
namespace {

// A JSON number may be held as unsigned, signed or floating, depending on how it was written, so
// 48 and 0.01 arrive as different types and all three are accepted.
std::optional<double> number(const json::Value& v) {
  if (const auto* u = std::get_if<std::uint64_t>(&v.data)) return static_cast<double>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&v.data)) return static_cast<double>(*i);
  if (const auto* f = std::get_if<double>(&v.data)) return *f;
  return std::nullopt;
}

// All or nothing: one item that isn't a number rejects the whole list. An empty array is a valid
// empty list, which a model without a hidden layer depends on.
std::optional<std::vector<double>> numbers(const json::Value& v) {
  const auto* items = v.array();
  if (items == nullptr) return std::nullopt;
  std::vector<double> out;
  for (const json::Value& item : *items) {
    const auto n = number(item);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

}  // namespace

std::expected<KeyModel, std::string> parse_key_model(std::string_view text) {
  auto parsed = json::parse_content(text);
  if (!parsed) return std::unexpected("the key model is not JSON");
  const auto* members = parsed->value.object();
  if (members == nullptr) return std::unexpected("the key model is not an object");

  KeyModel model;
  // Serves twice: a failed insert reveals a duplicate, and after the loop it shows which required
  // keys never came.
  std::set<std::string> seen;
  for (const json::Member& m : *members) {
    static const std::set<std::string, std::less<>> kKnown{
        "format", "cuts", "floor", "hidden_w", "hidden_b", "out_w", "out_b", "likely_from", "sure_from"};
    // Unknown members are skipped without an error, so notes such as "lambda" and "hidden" can
    // travel with the weights.
    if (!kKnown.contains(m.key)) continue;
    if (!seen.insert(m.key).second) return std::unexpected("`" + m.key + "` is given twice");
    const auto wrong = [&] { return std::unexpected("`" + m.key + "` has the wrong type"); };
    if (m.key == "format") {
      const auto* u = std::get_if<std::uint64_t>(&m.value.data);
      // The range is checked before the cast, which would otherwise silently wrap a large number
      // into a valid-looking format.
      if (u == nullptr || *u > UINT32_MAX) return wrong();
      model.format = static_cast<std::uint32_t>(*u);
    } else if (m.key == "cuts" || m.key == "hidden_b") {
      auto list = numbers(m.value);
      if (!list) return wrong();
      (m.key == "cuts" ? model.cuts : model.hidden_b) = std::move(*list);
    } else if (m.key == "hidden_w" || m.key == "out_w") {
      const auto* rows = m.value.array();
      if (rows == nullptr) return wrong();
      std::vector<std::vector<double>> read;
      for (const json::Value& row : *rows) {
        auto list = numbers(row);
        if (!list) return wrong();
        read.push_back(std::move(*list));
      }
      if (m.key == "hidden_w") {
        model.hidden_w = std::move(read);
      } else {
        // Row 0 scores major and row 1 minor; `layer_ranked` reads them in that order.
        if (read.size() != 2) return std::unexpected("`out_w` must hold two rows");
        model.out_w = {std::move(read[0]), std::move(read[1])};
      }
    } else if (m.key == "out_b") {
      auto list = numbers(m.value);
      if (!list) return wrong();
      if (list->size() != 2) return std::unexpected("`out_b` must hold two numbers");
      model.out_b = {(*list)[0], (*list)[1]};
    } else {
      // Takes whichever known keys are left: "floor", "likely_from" and "sure_from". A new key
      // added to `kKnown` without its own branch would end up here and overwrite `sure_from`.
      const auto n = number(m.value);
      if (!n) return wrong();
      (m.key == "floor" ? model.floor : m.key == "likely_from" ? model.likely_from : model.sure_from) = *n;
    }
  }
  // "floor" is the one known key not required; when it is absent the model keeps the default of
  // its type.
  for (const char* key :
       {"format", "cuts", "hidden_w", "hidden_b", "out_w", "out_b", "likely_from", "sure_from"})
    if (!seen.contains(key)) return std::unexpected(std::string("`") + key + "` is missing");

  if (model.format != 2) return std::unexpected("the key model's format isn't 2");
  // The sizes can only be compared now, because members may come in any order and the weights may
  // have been read before the cuts.
  const std::size_t inputs = model.inputs();
  for (const auto& row : model.hidden_w)
    if (row.size() != inputs) return std::unexpected("a hidden row doesn't fit the inputs");
  if (model.hidden_b.size() != model.hidden_w.size()) return std::unexpected("the hidden biases don't fit");
  // Without hidden rows the output rows apply straight to the inputs, so they must be as long as
  // the input; the embedded model has 48 weights a row, 12 for each of four bands.
  const std::size_t outputs_in = model.hidden_w.empty() ? inputs : model.hidden_w.size();
  for (const auto& row : model.out_w)
    if (row.size() != outputs_in) return std::unexpected("an output row doesn't fit");
  // Written as a negated `>` so that equal cuts and NaN are refused too: 48, 60, 72 passes and 48,
  // 48 doesn't.
  for (std::size_t i = 1; i < model.cuts.size(); ++i)
    if (!(model.cuts[i] > model.cuts[i - 1])) return std::unexpected("the cuts don't rise");
  return model;
}

namespace {

// Fitted by models/make/fit_key.py on chord progressions in all 24 keys rendered with several
// soundfonts and read through this program's own chroma path (models/README.md says how well it
// does). The first band's weights, the biases and the thresholds are fixed; the other bands are
// learned.
constexpr std::string_view kEmbedded = R"json({
 "format": 2,
 "cuts": [
  48,
  60,
  72
 ],
 "floor": 0.01,
 "hidden_w": [],
 "hidden_b": [],
 "out_w": [
  [
   1.116343,
   -0.005663,
   -0.183684,
   -0.446844,
   0.141394,
   0.117387,
   -0.188767,
   0.50242,
   -0.097667,
   -0.273678,
   -0.566473,
   -0.114769,
   1.67,
   -1.132338,
   -1.721707,
   -0.789187,
   1.60106,
   0.697735,
   -0.741533,
   0.403942,
   -1.459807,
   -0.525871,
   -0.171226,
   -0.69608,
   1.11,
   -0.331541,
   -0.879348,
   -0.908639,
   1.1,
   -0.710024,
   -1.492862,
   1.1,
   -1.029097,
   -0.888085,
   0.36642,
   -0.231556,
   1.11,
   -0.72308,
   0.447274,
   -0.45363,
   0.721719,
   0.231964,
   0.167504,
   0.377948,
   0.182272,
   0.142845,
   -0.017311,
   0.179593
  ],
  [
   1.375458,
   0.011432,
   -0.327573,
   -0.070789,
   -0.185793,
   -0.264924,
   -0.134264,
   0.172954,
   -0.309865,
   -0.161988,
   -0.067386,
   -0.037263,
   1.67,
   -1.377788,
   0.467342,
   1.557317,
   -0.37502,
   -0.034885,
   -0.682916,
   0.853498,
   0.102842,
   -0.507453,
   -2.065197,
   -1.049933,
   1.112364,
   -1.865835,
   -0.547906,
   1.102364,
   1.02445,
   -0.428437,
   -0.657414,
   0.794941,
   0.198205,
   -0.648723,
   -1.033006,
   -1.211558,
   1.11,
   -0.359192,
   0.532049,
   0.794594,
   -0.763863,
   0.685274,
   0.337536,
   0.331039,
   0.627726,
   -0.397747,
   0.739411,
   -0.676362
  ]
 ],
 "out_b": [
  -0.799537,
  0.799537
 ],
 "likely_from": 0.36,
 "sure_from": 2.0,
 "lambda": 0.001,
 "hidden": 0,
 "data_sha256": "3b79a545cbfe49a743f12c511d70da412c039f70e797730a204ab9d7db181b0e"
})json";

}  // namespace

// The text is parsed once, on the first call, and the language makes that initialisation safe when
// several threads arrive together. The pointer stays valid until the statics are destroyed at exit
// and is not the caller's to free. The embedded `sure_from` of 2.0 is beyond any probability, so
// with this model confidence reaches Medium at most.
const KeyModel* key_model() {
  static const std::optional<KeyModel> model = []() -> std::optional<KeyModel> {
    auto parsed = parse_key_model(kEmbedded);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }();
  return model ? &*model : nullptr;
}

}  // namespace quor_core::chroma
