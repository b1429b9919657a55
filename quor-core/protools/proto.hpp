// The scripting messages: a small protobuf writer and reader, the request message a call sends
// (a header naming the command, version and session, and the arguments as JSON text) and the
// reply it reads back (a task status and the result or error details as JSON text).
//
//   std::string message = ptsl::grpc::request_message(client, 55, json::Value::Object{});
//   // "\x0a\x02\x10\x37" on a fresh client
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/protools/client.hpp"

namespace quor_core::ptsl::proto {

// One read field's value: a varint, or the bytes of a length-delimited, 8-byte or 4-byte field
// (a view into the message read).
using Value = std::variant<std::uint64_t, std::span<const std::uint8_t>>;
using Fields = std::vector<std::pair<std::uint32_t, Value>>;

// Appends a length-delimited field (field number at most 15), nothing when `bytes` is empty.
void put_bytes(std::string& buffer, std::uint32_t field, std::string_view bytes);

// Reads a varint at `position`, moving it on. Errors (Message): "varint too long", "message cut
// short".
[[nodiscard]] Result<std::uint64_t> read_varint(std::span<const std::uint8_t>& position);

// The fields of a message in wire order, repeats included. Errors (Message): those of
// `read_varint`, "unsupported wire type {}", "message cut short".
[[nodiscard]] Result<Fields> decode(std::span<const std::uint8_t> message);

}  // namespace quor_core::ptsl::proto

namespace quor_core::ptsl::grpc {

// The request message of a call: header (command, the client's version and session id) and the
// request as compact JSON (left out for an empty object).
[[nodiscard]] std::string request_message(const Client& client, std::uint8_t command,
                                          const json::Value& request);

// The call's JSON value from a reply message. Errors (Message, shown as they are): the texts of
// `proto::decode`, "Pro Tools sent a reply Zelv couldn't read ({})", and for a task status
// other than done the entries' texts or the status text, then " (status {})".
[[nodiscard]] Result<json::Value> read_reply(std::span<const std::uint8_t> message);

// The most characters of the server's own words that a sentence quotes.
inline constexpr std::size_t kMessageChars = 300;

// The server's own words as one line of plain text that fits in a sentence: invalid UTF-8
// replaced, terminal escape sequences and control characters gone, runs of white space as one
// space, none at either end, and cut to `max_chars` characters with an ellipsis.
[[nodiscard]] std::string server_words(std::string_view raw, std::size_t max_chars = kMessageChars);

// The user's text for one error entry of a reply; none for a warning or an entry with nothing
// to say.
[[nodiscard]] std::optional<std::string> error_text(const json::Value& entry);

}  // namespace quor_core::ptsl::grpc
