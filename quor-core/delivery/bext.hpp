// Broadcast-wave copies carrying the measured loudness: every WAV file of a checked delivery is
// copied into a new folder "{delivery} with loudness" inside the folder the user chose, each copy's
// bext chunk holding the loudness the check measured. A copy takes its final name only once the
// bytes carrying its audio are proved the source's. The delivery itself is never written to.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/metadata/formats/riff.hpp"

namespace quor_core::delivery::bext {

struct SkippedCopy {
  std::string rel_path;
  std::string reason;
};

struct BextCopies {
  std::filesystem::path folder;      // the folder made for the copies
  std::vector<std::string> written;  // relative paths, in the report's order
  std::vector<SkippedCopy> skipped;  // with why, in the report's order
};

// The loudness a check measured in one file, as a WAV's bext chunk records it.
[[nodiscard]] metadata::riff::BextLoudness loudness_of(const FileFacts& f);

// Makes the folder (a new one: a taken name gets " 2", " 3" ...) and the copies. Errors: Message
// "Choose a folder outside the delivery: Zelv never writes into it." (nothing made); Io for a
// folder that can't be made. A file that can't be copied is skipped with its reason.
[[nodiscard]] Result<BextCopies> write_copies(const DeliveryReport& report,
                                              const std::filesystem::path& output);

}  // namespace quor_core::delivery::bext
