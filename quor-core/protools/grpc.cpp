/*
 * Carries out one unary gRPC call over the HTTP/2 connection held by a Client and turns the
 * outcome into JSON or an error text for the user. send_request goes through call, which bounds
 * the time, to exchange, which frames the request, sends it as far as the flow-control windows
 * allow and reads frames until the stream has ended. StreamState belongs to one call, while the
 * stream counter, the connection's send window and the broken text stay in the Client for the next
 * call, so calls on one client must not overlap.
 */
#include "quor-core/protools/grpc.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "quor-core/protools/hpack.hpp"
#include "quor-core/protools/http2.hpp"
#include "quor-core/protools/proto.hpp"

namespace quor_core::ptsl::grpc {
namespace {

// Trailers first, then headers; the first entry of that exact name wins.
const std::string* find_header(const StreamState& state, std::string_view name) {
  // gRPC puts its status in the trailers, but a reply that fails at once may carry it in its first
  // and only header block, so both lists are searched. The pointer refers into the state and holds
  // while those lists stay unchanged.
  for (const HeaderList* list : {&state.trailers, &state.headers}) {
    for (const auto& [key, value] : *list) {
      if (key == name) return &value;
    }
  }
  return nullptr;
}

// Gives a number only when the whole text is one: an empty text, "4x" or a value above 32 bits
// gives nullopt. The plus sign is removed by hand because from_chars doesn't accept it.
std::optional<std::uint32_t> status_code(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t code = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return code;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the percent-encoding gRPC uses for grpc-message. "%C3%A9" becomes the two bytes 0xC3 (12
// * 16 + 3) and 0xA9, while a percent sign without two hex digits after it, as at the end of
// "100%", is copied as it stands.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Takes one frame from the connection. exchange uses it both while it waits for window and while
// it waits for the reply, so the two phases treat incoming frames alike.
Grpc<void> read_and_handle(Client& client, std::uint32_t stream, StreamState& state) {
  auto frame = read_frame(client.socket);
  if (!frame) return std::unexpected(std::move(frame).error());
  return handle_frame(client, std::move(*frame), stream, state);
}

Grpc<std::string> exchange(Client& client, std::uint8_t command, const json::Value& request) {
  const std::string message = request_message(client, command, request);
  std::string body;
  body.reserve(message.size() + 5);
  body.push_back('\0');
  // The gRPC prefix is a zero byte for "not compressed" and the length in four bytes, highest
  // first: 300 becomes 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>(message.size() >> shift));
  body += message;

  // A client's streams have odd numbers that may not be used twice, so the counter moves on before
  // anything is sent, and a call that fails still uses up its number.
  const std::uint32_t stream = client.next_stream;
  client.next_stream += 2;

  const std::string block = request_headers(client);
  std::string frames;
  // A block above max_frame goes on in CONTINUATION frames, and the last frame alone has
  // END_HEADERS: 20,000 bytes at a limit of 16,384 make frames of 16,384 and 3,616. HTTP/2 allows
  // no other frame in between, which holds as they are queued one after another here.
  for (std::size_t at = 0; at == 0 || at < block.size();) {
    const std::size_t take = std::min<std::size_t>(client.max_frame, block.size() - at);
    const bool last = at + take == block.size();
    frame_bytes(frames, at == 0 ? kHeaders : kContinuation, last ? kEndHeaders : 0, stream,
                {block.data() + at, take});
    at += take;
  }
  // The header frames and the DATA that the windows allow go out in one send; whatever waits for
  // a window update is sent after the frames read meanwhile.
  StreamState state;
  state.send_window = client.peer_window;
  std::size_t sent = 0;
  while (sent < body.size()) {
    // DATA must fit the connection's window, the stream's window and the frame limit. With both
    // windows at 65,535 and frames of 16,384, a body of 70,000 goes out as three full frames and
    // one of 16,383, and the last 4,465 bytes wait.
    const std::int64_t available = std::min<std::int64_t>(std::min(client.send_window, state.send_window),
                                                          static_cast<std::int64_t>(client.max_frame));
    // The windows are signed, since HTTP/2 lets a settings change push a stream's window below
    // zero. What is queued has to be written before the read blocks, or the server could be
    // waiting for the very bytes held back here.
    if (available <= 0) {
      if (auto wrote = write_all(client.socket, frames); !wrote)
        return std::unexpected(std::move(wrote).error());
      frames.clear();
      if (auto handled = read_and_handle(client, stream, state); !handled) {
        return std::unexpected(std::move(handled).error());
      }
      // The server may end the stream before it has the whole body; the rest is then not sent and
      // the outcome is read as usual.
      if (state.ended) break;
      continue;
    }
    const std::size_t chunk = std::min(static_cast<std::size_t>(available), body.size() - sent);
    const bool last = sent + chunk == body.size();
    frame_bytes(frames, kData, last ? kEndStream : 0, stream, {body.data() + sent, chunk});
    sent += chunk;
    client.send_window -= static_cast<std::int64_t>(chunk);
    state.send_window -= static_cast<std::int64_t>(chunk);
  }
  if (auto wrote = write_all(client.socket, frames); !wrote) return std::unexpected(std::move(wrote).error());
  while (!state.ended) {
    if (auto handled = read_and_handle(client, stream, state); !handled) {
      return std::unexpected(std::move(handled).error());
    }
  }

  // The checks go from the outside in: a reset, then the HTTP status, then the gRPC status, and
  // the body last.
  if (state.reset)
    return std::unexpected(
        GrpcError::failed(fmt::format("the request was reset (code {})", state.reset_code)));
  if (const auto* status = find_header(state, ":status"); status != nullptr && *status != "200") {
    return std::unexpected(GrpcError::failed(fmt::format("HTTP status {}", *status)));
  }
  if (const auto* grpc_status = find_header(state, "grpc-status")) {
    if (auto code = status_code(*grpc_status); code && *code != 0) {
      const auto* grpc_message = find_header(state, "grpc-message");
      std::string text =
          server_words(percent_decode(grpc_message != nullptr ? *grpc_message : std::string()));
      return std::unexpected(GrpcError{GrpcError::Kind::Status, std::move(text), *code});
    }
  }
  if (state.data.size() < 5) return std::unexpected(GrpcError::failed("empty reply"));
  if (state.data[0] != '\0') return std::unexpected(GrpcError::failed("compressed reply"));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(state.data.data());
  // The bytes are read as unsigned so that values from 0x80 up don't extend their sign into the
  // sum, and in 64 bits so that adding 5 below can't wrap.
  const std::uint64_t length = (std::uint64_t{bytes[1]} << 24) | (std::uint64_t{bytes[2]} << 16) |
                               (std::uint64_t{bytes[3]} << 8) | std::uint64_t{bytes[4]};
  if (length + 5 > state.data.size()) return std::unexpected(GrpcError::failed("reply cut short"));
  // In place: a large reply is held once, not twice.
  state.data.resize(static_cast<std::size_t>(length) + 5);
  // Bytes after the first message are already cut off: 12 bytes with a length of 4 shrink to 9,
  // and without the prefix 4 remain.
  state.data.erase(0, 5);
  return std::move(state.data);
}

// One call within its time: the client's limit per call, and the time every call must end by.
Grpc<std::string> call(Client& client, std::uint8_t command, const json::Value& request) {
  if (!client.broken.empty()) return std::unexpected(GrpcError::failed(client.broken));
  const auto now = Socket::Clock::now();
  const auto limit = std::chrono::duration_cast<Socket::Clock::duration>(client.call_limit);
  // Comparing the time left with the limit avoids an overflow when finish_by is very far off: now
  // + limit is computed only if it comes before finish_by. With a limit of 60 s and 20 s left,
  // finish_by is the deadline.
  client.socket.set_deadline(client.finish_by - now > limit ? now + limit : client.finish_by);
  auto reply = exchange(client, command, request);
  client.socket.set_deadline(Socket::Clock::time_point::max());
  if (!reply && reply.error().connection_error != 0) {
    // A connection error: say why with GOAWAY (last stream 0), and use the connection no more.
    std::string goaway(4, '\0');
    for (int shift = 24; shift >= 0; shift -= 8)
      goaway.push_back(static_cast<char>(reply.error().connection_error >> shift));
    // The call's own deadline may have passed already, so GOAWAY gets a short one of its own; a
    // server that no longer reads can't hold up the error, and the result of the write is ignored.
    client.socket.set_deadline(Socket::Clock::now() + std::chrono::milliseconds(100));
    (void)write_frame(client.socket, kGoaway, 0, 0, goaway);
    client.socket.set_deadline(Socket::Clock::time_point::max());
    // From here on each call on this client fails at its start with this text, without touching
    // the socket.
    client.broken = reply.error().text;
  }
  return reply;
}

}  // namespace

Result<json::Value> send_request(Client& client, std::uint8_t command, const json::Value& request) {
  auto reply = call(client, command, request);
  if (!reply) {
    const GrpcError& error = reply.error();
    // Each kind has to return from the switch: one without a case would fall through to the code
    // below, which reads a reply that isn't there.
    switch (error.kind) {
      case GrpcError::Kind::Status: return std::unexpected(QuorError::message(error.display()));
      case GrpcError::Kind::Timeout:
        return std::unexpected(QuorError::message("Pro Tools didn't answer in time"));
      case GrpcError::Kind::Connect:
      case GrpcError::Kind::Failed:
        return std::unexpected(
            QuorError::message(fmt::format("the connection to Pro Tools was lost ({})", error.display())));
    }
  }
  return read_reply({reinterpret_cast<const std::uint8_t*>(reply->data()), reply->size()});
}

}  // namespace quor_core::ptsl::grpc
