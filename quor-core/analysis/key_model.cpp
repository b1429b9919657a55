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

std::optional<double> number(const json::Value& v) {
  if (const auto* u = std::get_if<std::uint64_t>(&v.data)) return static_cast<double>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&v.data)) return static_cast<double>(*i);
  if (const auto* f = std::get_if<double>(&v.data)) return *f;
  return std::nullopt;
}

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
  std::set<std::string> seen;
  for (const json::Member& m : *members) {
    static const std::set<std::string, std::less<>> kKnown{
        "format", "cuts", "floor", "hidden_w", "hidden_b", "out_w", "out_b", "likely_from", "sure_from"};
    if (!kKnown.contains(m.key)) continue;
    if (!seen.insert(m.key).second) return std::unexpected("`" + m.key + "` is given twice");
    const auto wrong = [&] { return std::unexpected("`" + m.key + "` has the wrong type"); };
    if (m.key == "format") {
      const auto* u = std::get_if<std::uint64_t>(&m.value.data);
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
        if (read.size() != 2) return std::unexpected("`out_w` must hold two rows");
        model.out_w = {std::move(read[0]), std::move(read[1])};
      }
    } else if (m.key == "out_b") {
      auto list = numbers(m.value);
      if (!list) return wrong();
      if (list->size() != 2) return std::unexpected("`out_b` must hold two numbers");
      model.out_b = {(*list)[0], (*list)[1]};
    } else {
      const auto n = number(m.value);
      if (!n) return wrong();
      (m.key == "floor" ? model.floor : m.key == "likely_from" ? model.likely_from : model.sure_from) = *n;
    }
  }
  for (const char* key :
       {"format", "cuts", "hidden_w", "hidden_b", "out_w", "out_b", "likely_from", "sure_from"})
    if (!seen.contains(key)) return std::unexpected(std::string("`") + key + "` is missing");

  if (model.format != 2) return std::unexpected("the key model's format isn't 2");
  const std::size_t inputs = model.inputs();
  for (const auto& row : model.hidden_w)
    if (row.size() != inputs) return std::unexpected("a hidden row doesn't fit the inputs");
  if (model.hidden_b.size() != model.hidden_w.size()) return std::unexpected("the hidden biases don't fit");
  const std::size_t outputs_in = model.hidden_w.empty() ? inputs : model.hidden_w.size();
  for (const auto& row : model.out_w)
    if (row.size() != outputs_in) return std::unexpected("an output row doesn't fit");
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
   -0.956436,
   -1.490876,
   -0.653013,
   1.66,
   0.49538,
   -0.759484,
   0.373871,
   -1.727147,
   -0.400829,
   -0.044958,
   -0.87633,
   1.210896,
   -0.387795,
   -1.05779,
   -1.121924,
   1.200896,
   -0.601544,
   -1.645926,
   1.200896,
   -0.808489,
   -0.80013,
   0.283308,
   -0.20792,
   1.11,
   -0.628269,
   0.604148,
   -0.44182,
   0.637212,
   0.268568,
   0.191102,
   0.316201,
   0.303836,
   -0.206176,
   0.067711,
   0.183779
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
   -1.348219,
   0.692193,
   1.66,
   -0.498414,
   -0.015105,
   -0.88933,
   0.854368,
   0.126933,
   -0.348927,
   -2.338999,
   -0.860005,
   1.11,
   -1.744321,
   -0.552372,
   1.101,
   1.1,
   -0.054147,
   -0.617515,
   0.914425,
   0.122268,
   -0.615373,
   -0.918877,
   -1.513091,
   1.11,
   -0.254147,
   0.491578,
   0.641326,
   -0.910144,
   0.590843,
   0.319548,
   0.205817,
   0.708499,
   -0.534815,
   0.781568,
   -0.772901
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
 "data_sha256": "2d8b91de8624e907f246dce1872a422c4fad1f7945cd00944647ecb5a4bd321b"
})json";

}  // namespace

const KeyModel* key_model() {
  static const std::optional<KeyModel> model = []() -> std::optional<KeyModel> {
    auto parsed = parse_key_model(kEmbedded);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }();
  return model ? &*model : nullptr;
}

}  // namespace quor_core::chroma
