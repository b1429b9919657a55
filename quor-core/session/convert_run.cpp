#include "quor-core/session/convert_run.hpp"

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quor-core/audio/build_items.hpp"
#include "quor-core/base/build_names.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::build {
namespace fs = std::filesystem;

const json::Table& json_table(const ConvertOutcome*) {
  using O = ConvertOutcome;
  // clang-format off
  static const json::Record<O> t = json::record<O>("ConvertOutcome")
      .field<&O::out_dir>("outDir")
      .field<&O::files>("files")
      .field<&O::converted>("converted")
      .field<&O::verified>("verified")
      .field<&O::tag_notes>("tagNotes").defaulted()
      .field<&O::clip_notes>("clipNotes").defaulted();
  // clang-format on
  return t;
}

namespace {

PlanItem item_of(const convert::ConvertItem& c) {
  PlanItem item;
  item.asset_id = c.asset_id;
  item.name = c.source_name;
  item.source_rel = c.source_rel;
  item.file = c.file;
  item.action = c.action;
  item.channels = c.channels;
  item.source_rate = c.source_rate;
  item.frames = c.output_frames;
  item.source = c.source_path;
  item.container = c.container;
  item.time_reference = c.time_reference;
  return item;
}

// The samples clipped on the way, once the file is written and checked.
Result<std::uint64_t> write_checked(const convert::ConvertItem& c, const fs::path& staging,
                                    const std::atomic<bool>& stop) {
  const PlanItem item = item_of(c);
  const fs::path out = staging / item.file;
  if (out.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    if (ec) return std::unexpected(error::io_error_at(out.parent_path(), ec));
  }
  QUOR_TRY(const auto written, write_item(item, staging, c.rate, c.format, stop));
  if (std::holds_alternative<PlanCopy>(item.action)) {
    QUOR_TRY(const auto copy_hash, file_hash(out));
    QUOR_TRY(const auto source_hash, file_hash(item.source));
    if (copy_hash != source_hash)
      return std::unexpected(
          QuorError::message(fmt::format("{} didn't copy exactly. Nothing was written.", c.source_rel)));
  }
  // A copy is read back as well: a source saved again since the scan is copied exactly, yet may
  // no longer have the rate, depth or length this folder of copies is named and counted for.
  QUOR_TRY_VOID(verify(item, staging, c.rate, c.format));
  return written.clipped;
}

// Why the tags of a converted file weren't all carried, or none when they were.
std::optional<std::string> tag_note(const convert::ConvertItem& c, const fs::path& staging,
                                    const CarryTagsFn& carry_tags) {
  if (!carry_tags || std::holds_alternative<PlanCopy>(c.action)) return std::nullopt;
  auto left = carry_tags(c.source_path, staging / c.file);
  if (!left)
    return fmt::format("{}: its tags weren't carried into the copy ({})", c.source_rel,
                       left.error().display());
  if (left->empty()) return std::nullopt;
  return fmt::format("{}: {} {} carried (the new file can't hold {})", c.source_rel, text::join(*left, ", "),
                     left->size() == 1 ? "wasn't" : "weren't", left->size() == 1 ? "it" : "them");
}

}  // namespace

Result<ConvertOutcome> run_conversion(const convert::ConvertPlan& plan, const std::atomic<bool>& stop,
                                      const ConvertProgressFn& on_file, const CarryTagsFn& carry_tags) {
  if (plan.space_short) return std::unexpected(QuorError::message(std::string(kConvertSpaceShort)));
  const fs::path parent = plan.out_dir.has_parent_path() ? plan.out_dir.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(error::io_error_at(parent, ec));
  // Staged after the leftovers of earlier conversions are swept, like every other job's; dropped
  // unkept, and so removed, on any failure.
  QUOR_TRY(auto staged, publish::Staged::folder(parent, plan.folder_name));
  const fs::path& staging = staged.path();

  const std::uint64_t total = plan.items.size();
  std::uint64_t verified = 0;
  std::vector<std::string> tag_notes;
  std::vector<std::string> clip_notes;
  for (std::uint64_t i = 0; i < total; ++i) {
    const auto& item = plan.items[i];
    if (on_file) on_file(i, total, item.source_rel);
    QUOR_TRY(const auto clipped, write_checked(item, staging, stop));
    ++verified;
    if (clipped > 0) clip_notes.push_back(clipped_note(item.source_rel, clipped, item.format, "convert"));
    if (auto note = tag_note(item, staging, carry_tags)) tag_notes.push_back(std::move(*note));
  }
  if (on_file) on_file(total, total, "");

  // Never over a folder that appeared there meanwhile: the next free numbered name instead.
  QUOR_TRY(const auto final_folder, staged.keep_free(parent, plan.folder_name));
  return ConvertOutcome{.out_dir = final_folder,
                        .files = total,
                        .converted = plan.converts,
                        .verified = verified,
                        .tag_notes = std::move(tag_notes),
                        .clip_notes = std::move(clip_notes)};
}

}  // namespace quor_core::build
