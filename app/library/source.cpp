#include "app/library/source.hpp"

#include <system_error>

#include "app/dispatch.hpp"
#include "app/paths.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/stems/mix.hpp"

namespace quor_app {

namespace fs = std::filesystem;

std::optional<std::string> mix_source_of(const fs::path& folder) {
  auto bytes =
      quor_core::files::read_whole(folder / quor_core::mix::kFileName, quor_core::files::kForeignFileCap);
  if (!bytes) return std::nullopt;
  auto mix = quor_core::mix::from_text(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!mix) return std::nullopt;
  return mix->source;
}

Answer prepare_source(Call& call) {
  QUOR_TRY_ANSWER(auto path, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto checked, checked_path(path));
  std::error_code ec;
  if (fs::is_directory(checked, ec)) {
    allow_playback(call.player(), checked);
    return serialize_prepared_source(PreparedSource{checked, std::nullopt, {}, mix_source_of(checked)});
  }
  auto container = quor_core::sniff::sniff_path(checked);
  if (!container) return std::unexpected(container.error().display());
  if (*container != quor_core::model::Container::Zip) return std::unexpected(std::string(kNotASource));
  if (!data_dir(call.app())) return std::unexpected(std::string(kNoWorkingFolder));
  // Unpacking needs the archive reader with its limits and the checks of what a received project
  // names; until it exists nothing is unpacked.
  return std::unexpected(std::string(kNotBuilt));
}

}  // namespace quor_app
