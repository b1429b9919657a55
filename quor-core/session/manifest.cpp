/*
 * Turns a finished BuildPlan into two texts, a JSON object and a CSV sheet, and touches no files
 * itself. Both exports walk plan.items in order and number from 1, so JSON track n and CSV row n
 * are the same item. In the JSON, absent or non-finite optional values become explicit nulls, so a
 * reader finds the same top-level keys for any plan. The small helpers settle how names, enums and
 * numbers are spelled, and action_text serves both formats.
 */
#include "quor-core/session/manifest.hpp"

#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"

namespace quor_core::build {
namespace fs = std::filesystem;

namespace {

using json::Value;

// The JSON name of an enum value ("reaper", "i24", "warning").
template <class E>
std::string enum_text(const E& value) {
  // Serializes the value and cuts off the quotes around it: i24 with its quotes is five
  // characters, and substr(1, 3) leaves i24. A failed write gives an empty string instead of an
  // error.
  auto text = json::write(value);
  if (!text || text->size() < 2) return {};
  return text->substr(1, text->size() - 2);
}

// JSON text has to be valid Unicode and file names need not be, so text passes through the lossy
// conversion first.
Value text_value(std::string_view text) { return Value(text::lossy_utf8(text)); }

// JSON has no notation for NaN or infinity, so those become null. With 6 places 1.23456789 turns
// into 1.234568.
Value rounded_or_null(double value, int places) {
  if (!std::isfinite(value)) return Value(nullptr);
  return Value(numbers::round_half_away(value, places));
}

std::string action_text(const PlanAction& action) {
  return std::holds_alternative<PlanCopy>(action) ? "copied" : "converted";
}

Value track_value(const BuildPlan& plan, const PlanItem& item, std::size_t number) {
  Value track(Value::Object{});
  track.set("number", Value(static_cast<std::uint64_t>(number)));
  track.set("name", text_value(item.name));
  // The group appears twice: this name follows the plan's style and can be renamed, while groupId
  // comes from the lexicon and doesn't depend on the style, as with Beats and drums.
  track.set("group", text_value(plan.style.name(item.group)));
  track.set("groupId", Value(std::string(lexicon::group_name(item.group))));
  track.set("positionSecs", rounded_or_null(item.position_secs, 6));
  track.set("source", text_value(item.source_rel));
  track.set("output", text_value(item.file));
  track.set("action", Value(action_text(item.action)));
  track.set("lengthSecs", rounded_or_null(item.length_secs, 3));
  track.set("channels", Value(static_cast<std::uint64_t>(item.channels)));
  track.set("blake3", item.hash ? text_value(*item.hash) : Value(nullptr));
  track.set("verified", Value(item.verified));
  return track;
}

}  // namespace

Result<std::string> export_json(const BuildPlan& plan, const fs::path& root, std::int64_t created_unix) {
  Value top(Value::Object{});
  top.set("schema", Value(std::uint64_t{1}));
  top.set("app", Value("Zelv Audio"));
  // The cast to unsigned would turn -1 into 18446744073709551615, so times before 1970 are written
  // as 0.
  top.set("createdUnix", Value(static_cast<std::uint64_t>(created_unix < 0 ? 0 : created_unix)));
  top.set("source", text_value(root.native()));
  top.set("daw", Value(enum_text(plan.daw)));
  top.set("sessionFile", plan.session_file ? text_value(*plan.session_file) : Value(nullptr));
  top.set("template", plan.template_info ? text_value(plan.template_info->path.native()) : Value(nullptr));
  top.set("sampleRate", Value(static_cast<std::uint64_t>(plan.sample_rate)));
  top.set("format", Value(enum_text(plan.format)));
  if (plan.tempo && std::isfinite(*plan.tempo))
    top.set("tempo", Value(static_cast<double>(*plan.tempo)));
  else
    top.set("tempo", Value(nullptr));
  if (plan.key) {
    Value key(Value::Object{});
    key.set("tonic", text_value(plan.key->tonic));
    key.set("mode", Value(plan.key->mode == lexicon::Mode::Minor ? "minor" : "major"));
    top.set("key", std::move(key));
  } else {
    top.set("key", Value(nullptr));
  }
  Value::Array tracks;
  for (std::size_t i = 0; i < plan.items.size(); ++i)
    tracks.push_back(track_value(plan, plan.items[i], i + 1));
  top.set("tracks", Value(std::move(tracks)));
  Value::Array set_aside;
  for (const auto& rel : plan.set_aside) set_aside.push_back(text_value(rel));
  top.set("setAside", Value(std::move(set_aside)));
  Value::Array findings;
  for (const auto& finding : plan.findings) {
    Value f(Value::Object{});
    f.set("assetId", text_value(finding.asset_id));
    f.set("code", text_value(finding.code));
    f.set("area", Value(enum_text(finding.area)));
    f.set("severity", Value(enum_text(finding.severity)));
    f.set("measured", Value(finding.measured));
    f.set("message", text_value(finding.message));
    findings.push_back(std::move(f));
  }
  top.set("findings", Value(std::move(findings)));
  top.set("video", plan.video ? text_value(plan.video->file) : Value(nullptr));
  std::string text = json::write_value(top, json::Layout::Pretty);
  // A written object is at least a pair of braces, so empty text can mean nothing but a failed
  // write.
  if (text.empty())
    return std::unexpected(QuorError::internal("the session's JSON manifest couldn't be written"));
  return text;
}

namespace {

std::string csv_text_cell(std::string_view text) { return text::csv_field(text, text::CsvQuotes::Always); }

}  // namespace

std::string export_csv(const BuildPlan& plan) {
  // The column names must stay in the order of the format arguments below.
  std::string out = "number,name,group,source,output,action,length_secs,channels,blake3,verified\n";
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const PlanItem& item = plan.items[i];
    // Length keeps three decimals here, 12.5 as 12.500. A missing hash still leaves its comma, so
    // the column count holds.
    out += fmt::format("{},{},{},{},{},{},{:.3f},{},{},{}\n", i + 1, csv_text_cell(item.name),
                       csv_text_cell(plan.style.name(item.group)), csv_text_cell(item.source_rel),
                       csv_text_cell(item.file), action_text(item.action), item.length_secs, item.channels,
                       item.hash.value_or(""), item.verified ? "yes" : "no");
  }
  return out;
}

}  // namespace quor_core::build
