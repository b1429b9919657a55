#include "quor-core/analysis/key_model.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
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

// No fitted weights ship with the program yet, so the model is absent: register bands split at
// one point and keys are decided by the fixed profiles. A model fitted on labelled recordings
// replaces this once it exists; an unfitted one would only pretend.
const KeyModel* key_model() { return nullptr; }

}  // namespace quor_core::chroma
