// Conversion plans: before anything is written, how the audio files of a scanned folder become
// WAV files at one sample rate and one bit depth in a new folder. Which files are converted and
// with what changes, which are copied as they are, which are left out and why, what the new
// folder and files are called, how many bytes it takes and whether the drive has room. Planning
// reads only the folder's analysed assets and the request; it opens no audio and writes nothing.
//
//   convert::ConvertRequest request;
//   request.destination = out;
//   request.sample_rate = 44100;
//   request.format = build::PcmFormat::i16;
//   QUOR_TRY(auto plan, convert::plan(folder, assets, request));
//   // plan.folder_name == "Mixes (44.1 kHz 16-bit)", plan.items[0].action ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/model/build_plan.hpp"
#include "quor-core/model/build_records.hpp"

namespace quor_core::convert {

struct ConvertRequest {
  std::filesystem::path destination;         // the folder in which the new folder is made
  std::optional<std::uint32_t> sample_rate;  // absent keeps each file's own rate
  std::optional<build::PcmFormat> format;    // absent chooses per file
  std::vector<std::string> only;             // asset ids; empty plans every audio asset
};
QUOR_JSON_RECORD(ConvertRequest);

// One planned file. Only the first seven fields have a JSON form; the rest are for the run.
struct ConvertItem {
  std::string asset_id;
  std::string source_rel;
  std::string file;  // relative to the plan's out_dir, "/" between components
  build::PlanAction action;
  std::uint32_t rate = 0;
  build::PcmFormat format = build::PcmFormat::i24;
  std::uint64_t bytes = 0;  // expected size of the output

  std::filesystem::path source_path;
  std::string source_name;
  std::uint32_t source_rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t output_frames = 0;
  double output_secs = 0;
  std::optional<std::uint64_t> time_reference;  // in output-rate frames
  model::Container container = model::Container::Unknown;
};
QUOR_JSON_RECORD(ConvertItem);

struct ConvertPlan {
  std::string folder_name;
  std::filesystem::path out_dir;
  std::vector<ConvertItem> items;
  std::uint64_t converts = 0;
  std::uint64_t copies = 0;
  std::uint64_t total_bytes = 0;
  std::vector<std::pair<std::string, std::string>> skipped;  // (relative path, reason)
  bool space_short = false;  // the drive is known to lack room (with 2% and 64 MiB to spare)
};
QUOR_JSON_RECORD(ConvertPlan);

// Plans the conversion of `assets`, the scanned folder `source_folder`'s assets. Reads the file
// system only to test the destination, pick a free folder name and measure free space. Errors:
// NotAFolder carrying the destination when it does not exist, cannot be examined or is not a
// folder; Message "There's no audio here to convert." when no file is left to plan.
[[nodiscard]] Result<ConvertPlan> plan(const std::filesystem::path& source_folder,
                                       std::span<const model::Asset> assets, const ConvertRequest& request);

// "16-bit", "24-bit", "32-bit float".
[[nodiscard]] std::string depth_label(build::PcmFormat format);

}  // namespace quor_core::convert
