// One unary call to the scripting server: the request goes out on a new stream of the client's
// connection and the call waits for the stream to end, then reads the reply.
//
//   QUOR_TRY(json::Value version, ptsl::grpc::send_request(client, 55, json::Value::Object{}));
#pragma once

#include <cstdint>

#include "quor-core/base/error.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/protools/client.hpp"

namespace quor_core::ptsl::grpc {

// Sends `command` with `request` and gives the reply's JSON value. Blocks until the stream ends
// or the call fails; needs the client exclusively. Errors (Message, the text shown as it is): "the
// connection to Pro Tools was lost (...)", "gRPC status N: ...", "Pro Tools didn't answer in time",
// or the reply's own texts. Nothing is repaired after a failure: the next call takes the next
// stream on the same connection.
[[nodiscard]] Result<json::Value> send_request(Client& client, std::uint8_t command,
                                               const json::Value& request);

}  // namespace quor_core::ptsl::grpc
