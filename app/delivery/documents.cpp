/*
 * Turns a finished check into something that can be handed on: one rendered document, or a folder
 * with a QC sheet and marker files. Both commands take their arguments from the Call, have the
 * path checked before any work, write, and answer JSON or an error sentence. They share no state;
 * extension_of serves the document export alone, where it picks the renderer.
 */
#include "app/delivery/documents.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "app/paths.hpp"
#include "app/studio/note.hpp"
#include "fmt/format.h"
#include "quor-core/base/files.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/plain.hpp"
#include "quor-core/documents/delivery_document.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/model/branding.hpp"

namespace quor_app::delivery {

namespace fs = std::filesystem;
using quor_core::delivery::DeliveryReport;

std::optional<std::string> extension_of(const fs::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  // The ".." test is needed beside dot == 0, because the last dot of ".." sits at index 1. A name
  // ending in a dot passes: "R." gives an empty string, not nullopt.
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  return quor_core::text::ascii_lower(std::string_view(name).substr(dot + 1));
}

Answer export_document(Call& call) {
  QUOR_TRY_ANSWER(auto report, call.arg<DeliveryReport>("report"));
  QUOR_TRY_ANSWER(auto path_text, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto branding, call.optional_arg<quor_core::brand::Branding>("branding"));
  QUOR_TRY_ANSWER(auto offset, call.arg<std::int32_t>("offsetMins"));
  QUOR_TRY_ANSWER(auto path, checked_save_path(path_text));

  const auto brand = branding.value_or(quor_core::brand::Branding{});
  const auto now = quor_core::platform::now_unix();
  const std::string checked_at = quor_core::brand::date_time(now, offset);

  // An empty optional equals no string, so a name without an extension falls through to the
  // refusal like "txt" does, before anything is written.
  const auto extension = extension_of(path);
  std::string bytes;
  if (extension == "pdf")
    bytes = quor_core::delivery::document::pdf(report, brand, checked_at);
  else if (extension == "htm" || extension == "html")
    bytes = quor_core::delivery::document::html(report, brand, checked_at);
  else
    return std::unexpected(std::string("Reports are saved as HTML or PDF."));

  // Written beside the target and renamed over it: an earlier document stays whole until the new
  // one is complete on disk.
  if (auto written = quor_core::files::write_replacing(path, bytes); !written) {
    const auto& error = written.error();
    // Only an Io error gets the "Couldn't save the report" sentence built from its source; other
    // kinds are worded by error_answer.
    if (error.kind() != quor_core::error::ErrorKind::Io) return error_answer(error);
    return std::unexpected("Couldn't save the report: " + quor_core::error::plain_io(error.io_source()));
  }
  return null_answer();
}

Answer write_qc(Call& call) {
  QUOR_TRY_ANSWER(auto report, call.arg<DeliveryReport>("report"));
  QUOR_TRY_ANSWER(auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(auto folder, checked_path(folder_text));
  // Both sides resolved: a folder reached through a link into the delivery, or a root given
  // through a link, is still inside it.
  if (quor_core::files::resolved_within(folder, report.root))
    return std::unexpected(std::string("Choose a folder outside the delivery: Zelv never writes into it."));
  auto written = quor_core::delivery::plain::write_qc(report, folder);
  if (!written) return error_answer(written.error());
  // The files are on disk by now, so a failed note must not turn the answer into an error. Its
  // result travels along with the paths instead.
  auto unrecorded = studio::note(call.app(), quor_core::audit::Action::Other, report.root,
                                 fmt::format("Saved the QC sheet and DAW markers ({})",
                                             quor_core::text::count(written->size(), "file", "files")),
                                 written->size(), folder);
  std::vector<std::string> paths;
  paths.reserve(written->size());
  // A native path may hold bytes that aren't UTF-8, and JSON text can't carry them, hence the
  // lossy conversion.
  for (const auto& p : *written) paths.push_back(quor_core::text::lossy_utf8(p.native()));
  return studio::with_note(json_answer(paths), unrecorded);
}

}  // namespace quor_app::delivery
