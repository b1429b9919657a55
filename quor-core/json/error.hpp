// The JSON layer's reading and writing error: one fixed description, with the line and column
// where reading stopped when the fault was found in text.
//
//   auto asset = json::read_text<Asset>(bytes);
//   if (!asset) return std::unexpected(quor_core::json_error_text(std::move(asset).error()));
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "quor-core/base/error.hpp"

namespace quor_core::json {

struct Error {
  std::string message;     // the description alone, e.g. "missing field `name`"
  std::uint32_t line = 0;  // from 1; 0 when the error was not found in text
  std::uint32_t column = 0;

  // The description, then " at line {} column {}" when the error has a position.
  [[nodiscard]] std::string text() const;
};

template <class T>
using Expected = std::expected<T, Error>;

}  // namespace quor_core::json

namespace quor_core {

// A JSON failure as the engine's error: Internal, with "{} at line {} column {}" or the bare
// description when the error has no position.
[[nodiscard]] QuorError json_error_text(json::Error error);

}  // namespace quor_core
