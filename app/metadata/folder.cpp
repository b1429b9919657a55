/*
 * Reads a folder for the metadata table and answers its rows as one JSON array. The path is
 * checked first, so a refused one neither opens anything to the player nor clears the shared stop
 * flag. The folder reader is then handed that flag, and its rows are encoded one at a time.
 */
#include "app/metadata/folder.hpp"

#include <string>

#include "app/metadata/progress.hpp"
#include "app/paths.hpp"
#include "fmt/format.h"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/io.hpp"

namespace quor_app::tags {

namespace metadata = quor_core::metadata;

namespace {

// One row with its keys in the table's order; a full path that isn't UTF-8 fails the answer.
Answer row_json(const metadata::TableRow& row) {
  QUOR_TRY_ANSWER(auto rel, json_answer(row.rel_path));
  QUOR_TRY_ANSWER(auto abs, json_answer(row.abs_path));
  QUOR_TRY_ANSWER(auto name, json_answer(row.file_name));
  QUOR_TRY_ANSWER(auto format, json_answer(row.format));
  QUOR_TRY_ANSWER(auto meta, json_answer(row.meta));
  QUOR_TRY_ANSWER(auto sources, json_answer(row.sources));
  QUOR_TRY_ANSWER(auto error, json_answer(row.error));
  QUOR_TRY_ANSWER(auto seen, json_answer(row.seen));
  // Each value is already JSON text, quotes included, so the slots carry none; the doubled braces
  // are fmt's escape for literal ones.
  return fmt::format(
      R"({{"relPath":{},"absPath":{},"fileName":{},"format":{},"meta":{},"sources":{},"error":{},"seen":{}}})",
      rel, abs, name, format, meta, sources, error, seen);
}

}  // namespace

Answer meta_read_folder(Call& call) {
  QUOR_TRY_ANSWER(auto root_text, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto root, checked_path(root_text));
  allow_playback(call.player(), root);
  CANCEL.store(false, std::memory_order_relaxed);
  QUOR_TRY_ANSWER(auto rows, metadata::read_folder(root, CANCEL));
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A row that can't be encoded ends the command with its error, so a partial array is never
    // answered.
    QUOR_TRY_ANSWER(auto one, row_json(rows[i]));
    if (i > 0) out += ',';
    out += one;
  }
  return out + "]";
}

}  // namespace quor_app::tags
