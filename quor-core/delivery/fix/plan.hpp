// "Make it pass" records: the fix plan that `fix_plan` answers with and `fix_run` reads back, and
// the fix record that says what a fixed copy holds (in the copy's marker file and in its receipt).
//
//   auto plan = json::read_value<fix::FixPlan>(args.plan);        // the "plan" argument
//   auto text = fix::marker_text(record, plan.spec_name, plan.spec_revision);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quor-core/delivery/fix_record.hpp"
#include "quor-core/delivery/rule.hpp"
#include "quor-core/delivery/versions/versions.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/model/metadata_field.hpp"

namespace quor_core::delivery::fix {

enum class StepKind : std::uint8_t { Convert, Rename, Tags, Gain, Make, Layout, Bext };
QUOR_JSON_ENUM(StepKind);

// Where a planned file's audio comes from: an object tagged by "type" ("file", "sum" or
// "rendered", written first), or an array of the tag and the variant's values in order.
struct FileSource {
  std::string rel;  // the delivered file, relative to the delivery
  friend bool operator==(const FileSource&, const FileSource&) = default;
};
QUOR_JSON_RECORD(FileSource);
struct SumSource {
  std::vector<std::string> inputs;
  std::optional<std::string> length_of;  // written as null when none
  std::uint16_t channels = 0;
  friend bool operator==(const SumSource&, const SumSource&) = default;
};
QUOR_JSON_RECORD(SumSource);
struct RenderedSource {
  std::filesystem::path path;
  std::optional<std::string> hash{};  // of the file as it was made; a file that differs isn't placed
  friend bool operator==(const RenderedSource&, const RenderedSource&) = default;
};
QUOR_JSON_RECORD(RenderedSource);
using Source = std::variant<FileSource, SumSource, RenderedSource>;
QUOR_JSON_TAGGED(Source);

// A conversion target: sample rate in hertz and sample format, written as [rate, format].
using ConvertTarget = std::pair<std::uint32_t, build::PcmFormat>;

// One file of the fixed copy. "out", "source" and "keep" are required; "convert" and "gainDb" are
// none when missing or null, "tags" empty when missing. The gain is written as null when it is
// not finite, and so reads back as no gain.
struct PlannedFile {
  std::string out;
  Source source;
  std::optional<ConvertTarget> convert;
  std::optional<double> gain_db;
  metadata::FieldMap tags;
  bool keep = false;
  friend bool operator==(const PlannedFile&, const PlannedFile&) = default;
};
QUOR_JSON_RECORD(PlannedFile);

// One step of the plan in words; "rule" is null (or missing) when the step answers no rule.
struct FixStep {
  StepKind kind{};
  std::optional<Rule> rule;
  std::string file;
  std::string what;
  friend bool operator==(const FixStep&, const FixStep&) = default;
};
QUOR_JSON_RECORD(FixStep);

// A fix the copy cannot make and the user has to.
struct ManualFix {
  std::optional<Rule> rule;
  std::string subject;
  std::string what;
  std::string why;
  friend bool operator==(const ManualFix&, const ManualFix&) = default;
};
QUOR_JSON_RECORD(ManualFix);

// A version the delivery still lacks.
struct Coming {
  std::string track;
  versions::VersionKind version{};
  std::string what;
  friend bool operator==(const Coming&, const Coming&) = default;
};
QUOR_JSON_RECORD(Coming);

// The plan `fix_plan` answers with and `fix_run` reads back; every key required, every list
// written even when empty. Writing fails only on a path that is not valid UTF-8.
struct FixPlan {
  std::filesystem::path root;
  std::filesystem::path out_dir;
  std::string folder_name;
  std::string spec_name;
  std::uint32_t spec_revision = 0;
  std::vector<PlannedFile> files;
  std::vector<FixStep> steps;
  std::vector<ManualFix> manual;
  std::vector<Coming> coming;
  std::vector<std::string> extras;
  std::vector<std::pair<std::string, std::string>> left_out;
  std::uint64_t unchanged = 0;
  friend bool operator==(const FixPlan&, const FixPlan&) = default;
};
QUOR_JSON_RECORD(FixPlan);

// The text of ".zelv/Make it pass.json": {"plan": record, "spec": ..., "specRevision": ...}, pretty,
// keys in byte order at every level. Cannot fail for these types.
[[nodiscard]] std::string marker_text(const FixRecord& record, std::string_view spec_name,
                                      std::uint32_t spec_revision);

}  // namespace quor_core::delivery::fix
