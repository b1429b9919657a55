#include "app/delivery/bext.hpp"

#include <string>

#include "app/paths.hpp"
#include "app/studio/note.hpp"
#include "fmt/format.h"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/bext.hpp"
#include "quor-core/json/record.hpp"

namespace quor_app::delivery {

Answer write_bext(Call& call) {
  QUOR_TRY_ANSWER(auto report, call.arg<quor_core::delivery::DeliveryReport>("report"));
  QUOR_TRY_ANSWER(auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(auto folder, checked_path(folder_text));
  auto copies = quor_core::delivery::bext::write_copies(report, folder);
  if (!copies) return error_answer(copies.error());
  auto unrecorded =
      studio::note(call.app(), quor_core::audit::Action::MetadataWrite, std::filesystem::path(report.root),
                   fmt::format("Wrote measured loudness into bext on {}",
                               quor_core::text::count(copies->written.size(), "copy", "copies")),
                   copies->written.size(), copies->folder);
  // Written by hand so that the keys keep their order: folder, written, skipped.
  auto text = [](const std::string& s) { return json_answer(s); };
  QUOR_TRY_ANSWER(auto folder_json, text(copies->folder.string()));
  std::string out = fmt::format(R"({{"folder":{},"written":[)", folder_json);
  for (std::size_t i = 0; i < copies->written.size(); ++i) {
    QUOR_TRY_ANSWER(auto one, text(copies->written[i]));
    out += (i ? "," : "") + one;
  }
  out += R"(],"skipped":[)";
  for (std::size_t i = 0; i < copies->skipped.size(); ++i) {
    QUOR_TRY_ANSWER(auto path, text(copies->skipped[i].rel_path));
    QUOR_TRY_ANSWER(auto reason, text(copies->skipped[i].reason));
    out += fmt::format("{}[{},{}]", i ? "," : "", path, reason);
  }
  return studio::with_note(out + "]}", unrecorded);
}

}  // namespace quor_app::delivery
