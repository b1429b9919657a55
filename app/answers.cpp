/*
 * Turns a removal count, a string or a path into a compact JSON answer; the record is written
 * through a key table, while a string is appended directly and has no failure branch.
 */
#include "app/answers.hpp"

#include <string>

#include "quor-core/json/record.hpp"

namespace quor_app {

namespace json = quor_core::json;

const json::Table& json_table(const RemovedResult*) {
  using R = RemovedResult;
  static const json::Record<R> t =
      json::record<R>("RemovedResult").field<&R::removed>("removed").field<&R::folder_kept>("folderKept");
  return t;
}

Answer serialize_removed_result(const RemovedResult& result) { return json_answer(result); }

Answer string_to_json_response(std::string_view text) {
  std::string out;
  // The two extra bytes hold the quotes; escapes can still grow the text.
  out.reserve(text.size() + 2);
  json::append_string(out, text);
  return out;
}

Answer path_to_json_response(const std::filesystem::path& path) { return json_answer(path); }

}  // namespace quor_app
