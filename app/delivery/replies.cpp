/*
 * Each handler here decodes its arguments from the call, passes them to quor_core and encodes the
 * result as JSON text, ending early with an error answer when a step fails. The handlers share no
 * state. Only the package command takes a folder: it checks the path, writes the package and then
 * notes it for the audit, so the order of those steps decides what gets recorded.
 */
#include "app/delivery/replies.hpp"

#include <optional>
#include <string>

#include "app/paths.hpp"
#include "app/studio/note.hpp"
#include "fmt/format.h"
#include "quor-core/delivery/receipts/reply.hpp"
#include "quor-core/delivery/receipts/reply_draft.hpp"
#include "quor-core/delivery/receipts/spec_notes.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/documents/share_spec.hpp"
#include "quor-core/json/record.hpp"

namespace quor_app::delivery {

using quor_core::delivery::spec::DeliverySpec;

Answer reply(Call& call) {
  QUOR_TRY_ANSWER(auto report, call.arg<quor_core::delivery::DeliveryReport>("report"));
  QUOR_TRY_ANSWER(auto request, call.arg<quor_core::delivery::reply::ReplyRequest>("request"));
  return json_answer(quor_core::delivery::reply::reply_with(report, request, std::nullopt));
}

Answer share_package(Call& call) {
  QUOR_TRY_ANSWER(auto spec, call.arg<DeliverySpec>("spec"));
  QUOR_TRY_ANSWER(auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(auto folder, checked_path(folder_text));
  auto package = quor_core::delivery::share_spec::write(spec, folder);
  if (!package) return error_answer(package.error());
  // Noted only after the write has succeeded, so a failed package leaves no entry. The count is
  // the listed files plus one for the zip: 5 files are noted as 6. The result is held for
  // with_note at the end and doesn't stop the command here.
  auto unrecorded = studio::note(
      call.app(), quor_core::audit::Action::Other, folder,
      fmt::format("Made a Share this spec package for {} (revision {})", spec.name, spec.revision),
      package->files.size() + 1, package->folder);
  // Written by hand so that the keys keep their order: folder, zip, files, message.
  QUOR_TRY_ANSWER(auto folder_json, json_answer(package->folder.string()));
  QUOR_TRY_ANSWER(auto zip_json, json_answer(package->zip.string()));
  std::string files = "[";
  for (std::size_t i = 0; i < package->files.size(); ++i) {
    QUOR_TRY_ANSWER(auto one, json_answer(package->files[i].string()));
    // The comma goes before every element but the first, so no files give [] and two give [a,b].
    files += (i ? "," : "") + one;
  }
  files += "]";
  QUOR_TRY_ANSWER(auto message_json, json_answer(package->message));
  // Doubled braces are fmt's escape for literal ones. The values are already JSON with their own
  // quotes, so the template adds none.
  return studio::with_note(fmt::format(R"({{"folder":{},"zip":{},"files":{},"message":{}}})", folder_json,
                                       zip_json, files, message_json),
                           unrecorded);
}

Answer share_note(Call& call) {
  QUOR_TRY_ANSWER(auto spec, call.arg<DeliverySpec>("spec"));
  return json_answer(quor_core::delivery::receipt::share_note(spec));
}

}  // namespace quor_app::delivery
