// The HTTP/2 layer of the scripting connection: frames on the wire, the transport's error, and
// the handling of every frame the server may send during a call (flow control, settings, pings,
// header blocks, resets and going away).
//
//   std::string preface;
//   ptsl::grpc::frame_bytes(preface, ptsl::grpc::kSettings, 0, 0, settings_payload);
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/protools/client.hpp"

namespace quor_core::ptsl::grpc {

inline constexpr std::uint8_t kData = 0;
inline constexpr std::uint8_t kHeaders = 1;
inline constexpr std::uint8_t kPriority = 2;
inline constexpr std::uint8_t kRstStream = 3;
inline constexpr std::uint8_t kSettings = 4;
inline constexpr std::uint8_t kPushPromise = 5;
inline constexpr std::uint8_t kPing = 6;
inline constexpr std::uint8_t kGoaway = 7;
inline constexpr std::uint8_t kWindowUpdate = 8;
inline constexpr std::uint8_t kContinuation = 9;

inline constexpr std::uint8_t kEndStream = 0x1;
inline constexpr std::uint8_t kAck = 0x1;
inline constexpr std::uint8_t kEndHeaders = 0x4;
inline constexpr std::uint8_t kPadded = 0x8;
inline constexpr std::uint8_t kPriorityFlag = 0x20;

// A header block (HEADERS and its CONTINUATION frames) longer than this, or costing more than
// twice this on the wire with its frame headers, fails the call: the server is any program
// listening on the port, and a block is held whole before decoding.
inline constexpr std::size_t kMaxHeaderBlock = 256 * 1024;
// The largest frame payload the server may send: this side never raises
// SETTINGS_MAX_FRAME_SIZE from its initial value.
inline constexpr std::size_t kMaxFrameSize = 16'384;
// The error codes a connection error is sent with.
inline constexpr std::uint32_t kProtocolError = 1;
inline constexpr std::uint32_t kFlowControlError = 3;
inline constexpr std::uint32_t kFrameSizeError = 6;
// The most DATA one call accepts on its stream.
inline constexpr std::size_t kMaxReply = 268'435'456;

// A received frame.
struct Frame {
  std::vector<std::uint8_t> payload;
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;  // 31 bits; the reserved bit is cleared
};

// The transport's error.
struct GrpcError {
  enum class Kind : std::uint8_t { Connect, Failed, Status, Timeout };
  Kind kind = Kind::Failed;
  std::string text;        // Connect, Failed: the reason; Status: the message
  std::uint32_t code = 0;  // Status only
  // A connection error: the HTTP/2 error code the connection is closed with (Failed only; 0 for
  // failures that leave the connection usable).
  std::uint32_t connection_error = 0;

  [[nodiscard]] static GrpcError failed(std::string text) { return {Kind::Failed, std::move(text), 0}; }
  [[nodiscard]] static GrpcError broken(std::uint32_t h2_code, std::string text) {
    return {Kind::Failed, std::move(text), 0, h2_code};
  }
  // A socket error number: a time-out (EAGAIN, EWOULDBLOCK, ETIMEDOUT) is Timeout, any other
  // Failed with the system's description and " (os error N)".
  [[nodiscard]] static GrpcError from_io(int error_number);
  // "couldn't connect (...)", "the connection failed (...)", "gRPC status N: ...", "no reply in time".
  [[nodiscard]] std::string display() const;
};

template <class T>
using Grpc = std::expected<T, GrpcError>;

// One call's stream, as its frames arrive.
struct StreamState {
  HeaderList headers;
  HeaderList trailers;
  std::string data;
  bool reset = false;
  std::uint32_t reset_code = 0;
  std::int64_t send_window = 0;
  bool ended = false;
};

// Appends a frame (9-byte header, then the payload) to `buffer`.
void frame_bytes(std::string& buffer, std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                 std::string_view payload);

// Sends one frame whole. Errors: `from_io`, Failed "failed to write whole buffer" when a send
// writes nothing, or Timeout past the socket's deadline.
[[nodiscard]] Grpc<void> write_frame(const Socket& socket, std::uint8_t type, std::uint8_t flags,
                                     std::uint32_t stream, std::string_view payload);

// Sends bytes already framed.
[[nodiscard]] Grpc<void> write_all(const Socket& socket, std::string_view bytes);

// Receives one frame. Errors: `from_io`; Failed "Pro Tools closed the connection" when the peer
// closed it; a connection error "the server sent a frame larger than allowed ({N} bytes)" when the
// header announces more than `max_payload`, before any of it is read; Timeout past the socket's
// deadline.
[[nodiscard]] Grpc<Frame> read_frame(Socket& socket, std::size_t max_payload = kMaxFrameSize);

// The content of a DATA or HEADERS payload without padding (and, for HEADERS with PRIORITY, the
// five priority bytes). Errors: Failed "bad padding".
[[nodiscard]] Grpc<std::span<const std::uint8_t>> strip_padding(std::span<const std::uint8_t> payload,
                                                                std::uint8_t flags, bool is_headers);

// The header codec over the connection's own dynamic table and authority (see hpack.hpp).
[[nodiscard]] Result<HeaderList> decode_block(Client& client, std::span<const std::uint8_t> block);
[[nodiscard]] Result<std::pair<std::string, std::string>> table_entry(const Client& client,
                                                                      std::uint64_t index);
[[nodiscard]] std::string request_headers(const Client& client);

// Applies one received frame to the connection and, when it belongs to the call's stream, to
// `state`; may read CONTINUATION frames and send acknowledgements and window updates. Errors:
// Failed with "bad padding", "headers were interrupted", "headers too large", a header block's
// fault, "unexpected server push", "reply too large", "the server closed the connection (code
// N[: debug])", or an I/O error of the socket; the connection errors "the server sent a frame
// larger than allowed (N bytes)", "the server's window update went past the largest window" and
// "the reply ran past its stated length".
[[nodiscard]] Grpc<void> handle_frame(Client& client, Frame frame, std::uint32_t call_stream,
                                      StreamState& state);

}  // namespace quor_core::ptsl::grpc
