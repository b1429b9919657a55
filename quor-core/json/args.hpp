// Command arguments: the interface sends one JSON object whose keys are the argument names; each
// argument is read from that parsed value by key with the record rules.
//
//   QUOR_TRY(auto root, json::arg<std::string>(args, "delivery_check", "root"));
//   QUOR_TRY(auto limit, json::optional_arg<std::uint32_t>(args, "delivery_check", "limit"));
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quor-core/base/error.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::json {

// "invalid args `{key}` for command `{command}`: {error}"
[[nodiscard]] std::string invalid_args_text(std::string_view command, std::string_view key,
                                            std::string_view error);
// "command {command} missing required key {key}"
[[nodiscard]] std::string missing_key_text(std::string_view command, std::string_view key);

// The reason given for text that holds a NUL character: the system's calls would cut a path or
// a name short at it, so "/x/victim.sh\0.txt" would reach "/x/victim.sh".
inline constexpr std::string_view kNulInText =
    "a NUL character isn't allowed in a path, a name or any other text";

// Whether any text in `value`, object keys included, holds a NUL character.
[[nodiscard]] bool holds_nul(const Value& value) noexcept;

// A required argument. Fails (Message) with the invalid-args sentence around the reader's error,
// or around the missing-key text when `key` is not there.
template <class T>
[[nodiscard]] Result<T> arg(const Value& args, std::string_view command, std::string_view key) {
  const Value* v = args.find(key);
  if (!v)
    return std::unexpected(
        QuorError::message(invalid_args_text(command, key, missing_key_text(command, key))));
  auto out = read_value<T>(*v);
  if (!out) return std::unexpected(QuorError::message(invalid_args_text(command, key, out.error().text())));
  return std::move(*out);
}

// An optional argument: missing or null is absent; anything else must read as T.
template <class T>
[[nodiscard]] Result<std::optional<T>> optional_arg(const Value& args, std::string_view command,
                                                    std::string_view key) {
  const Value* v = args.find(key);
  if (!v || v->is_null()) return std::optional<T>();
  auto out = read_value<T>(*v);
  if (!out) return std::unexpected(QuorError::message(invalid_args_text(command, key, out.error().text())));
  return std::optional<T>(std::move(*out));
}

}  // namespace quor_core::json
