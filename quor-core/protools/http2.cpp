/*
 * Moves HTTP/2 frames over a socket and applies the received ones to the connection and to one
 * call's stream. `read_frame` takes its bytes through `receive_exactly`, which empties the
 * socket's buffer before receiving more; `handle_frame` then switches on the type, and a header
 * block goes to `handle_headers`, which reads on until the block is complete. Replies such as
 * acknowledgements leave through `write_frame` and `write_all`. Frames must be handled in the
 * order they arrive, because the header table and the flow-control windows build on the earlier
 * ones. Failures come back as `GrpcError`, and a deadline on the socket bounds both directions.
 */
#include "quor-core/protools/http2.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "quor-core/base/bytes.hpp"
#include "quor-core/protools/hpack.hpp"
#include "quor-core/protools/proto.hpp"

namespace quor_core::ptsl::grpc {
namespace {

// The largest flow-control window HTTP/2 allows, 2^31 - 1.
constexpr std::int64_t kFullWindow = 2'147'483'647;
// Half the full window: topping up only below this takes about one window update per GiB received
// instead of one per frame.
constexpr std::int64_t kTopUpBelow = 1'073'741'823;

// Needs at least four bytes, which the callers check first. Each byte is widened before the shift,
// since a plain `int` could overflow at 24 bits.
std::uint32_t be32(std::span<const std::uint8_t> bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

void put_be32(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

// Serves as both the size of a buffered receive and the threshold: when at least this much is
// still missing, the bytes skip the buffer.
constexpr std::size_t kReceiveChunk = 65'536;

constexpr std::string_view kClosed = "Pro Tools closed the connection";

// With a deadline, receives and sends never block: they wait in `wait_ready` instead.
int dont_wait(const Socket& socket) {
  // A deadline of `max()` means none is set. Callers also test the result against 0 to tell
  // whether EAGAIN means "wait and retry" or is the socket's own time-out.
  return socket.deadline() == Socket::Clock::time_point::max() ? 0 : MSG_DONTWAIT;
}

// Waits until the socket is ready for `events` or its deadline passes (Timeout). Without a
// deadline it returns at once and the socket's own time-outs bound the wait.
Grpc<void> wait_ready(const Socket& socket, short events) {
  using Clock = Socket::Clock;
  if (socket.deadline() == Clock::time_point::max()) return {};
  while (true) {
    // Rounded up so that 0.4 ms left still counts as 1 ms; rounded down it would be 0 and time out
    // early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(socket.deadline() - Clock::now());
    if (left.count() <= 0) return std::unexpected(GrpcError{GrpcError::Kind::Timeout, {}, 0});
    pollfd one{socket.fd(), events, 0};
    // One poll waits 60 seconds at most, which keeps the value within an `int`. A longer deadline
    // just goes round the loop again.
    const int ready = ::poll(&one, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    // Also taken when poll reports an error or a hang-up; the receive or send that follows then
    // returns the actual cause.
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return std::unexpected(GrpcError::from_io(errno));
  }
}

// Fills `into` from what was received already, then from the socket: small reads take a whole
// chunk of what is waiting, large ones are received straight into place.
Grpc<void> receive_exactly(Socket& socket, std::uint8_t* into, std::size_t count) {
  std::size_t got = std::min(count, socket.unread().size());
  std::copy_n(socket.unread().data(), got, into);
  socket.mark_read(got);
  while (got < count) {
    // Checked before every receive, not only when one would wait: a server that keeps sending
    // faster than its frames are handled never lets a receive wait.
    if (Socket::Clock::now() >= socket.deadline())
      return std::unexpected(GrpcError{GrpcError::Kind::Timeout, {}, 0});
    const bool direct = count - got >= kReceiveChunk;
    std::uint8_t* target = direct ? into + got : socket.room(kReceiveChunk);
    const ssize_t n = ::recv(socket.fd(), target, direct ? count - got : kReceiveChunk, dont_wait(socket));
    // Saved at once, because the calls below may overwrite `errno`.
    const int error = errno;
    if (!direct) socket.commit(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n < 0) {
      if (error == EINTR) continue;
      if ((error == EAGAIN || error == EWOULDBLOCK) && dont_wait(socket) != 0) {
        if (auto ready = wait_ready(socket, POLLIN); !ready) return ready;
        continue;
      }
      return std::unexpected(GrpcError::from_io(error));
    }
    // The count asked for is above zero here, so 0 can only mean that the peer closed its side.
    if (n == 0) return std::unexpected(GrpcError::failed(std::string(kClosed)));
    if (direct) {
      got += static_cast<std::size_t>(n);
    } else {
      // A buffered receive may bring more than was asked for, such as a payload behind its 9-byte
      // header. The surplus stays unread in the socket for the next call.
      const std::size_t take = std::min(count - got, socket.unread().size());
      std::copy_n(socket.unread().data(), take, into + got);
      socket.mark_read(take);
      got += take;
    }
  }
  return {};
}

// Reads the length from a gRPC message prefix: one flag byte, skipped here, then four bytes,
// highest first. 00 00 00 01 02 gives 258. Needs at least five bytes, and returns 64 bits so that
// adding 5 can't wrap.
std::uint64_t stated_length(std::string_view data) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(data.data());
  return (std::uint64_t{b[1]} << 24) | (std::uint64_t{b[2]} << 16) | (std::uint64_t{b[3]} << 8) | b[4];
}

GrpcError window_overflow() {
  return GrpcError::broken(kFlowControlError, "the server's window update went past the largest window");
}

Grpc<void> handle_headers(Client& client, Frame frame, std::uint32_t call_stream, StreamState& state) {
  // Only the first frame is stripped, since CONTINUATION frames have neither padding nor priority
  // bytes.
  auto content = strip_padding(frame.payload, frame.flags, true);
  if (!content) return std::unexpected(std::move(content).error());
  if (content->size() > kMaxHeaderBlock) return std::unexpected(GrpcError::failed("headers too large"));
  std::vector<std::uint8_t> block(content->begin(), content->end());
  // The frames of a block cost their headers too: a block that goes on in empty frames forever
  // never grows, so what it costs on the wire is held to twice the cap.
  std::size_t on_wire = block.size();
  bool complete = (frame.flags & kEndHeaders) != 0;
  while (!complete) {
    auto next = read_frame(client.socket);
    if (!next) return std::unexpected(std::move(next).error());
    // HTTP/2 lets nothing come between the frames of a block, not even a frame of another stream,
    // so anything else ends the call.
    if (next->type != kContinuation || next->stream != frame.stream) {
      return std::unexpected(GrpcError::failed("headers were interrupted"));
    }
    // The 9 is the frame header. Empty frames alone thus reach the limit of 524,288 bytes at the
    // 58,255th.
    on_wire += next->payload.size() + 9;
    // The subtraction can't wrap, because the block was held to the cap before the loop and on
    // each pass.
    if (next->payload.size() > kMaxHeaderBlock - block.size() || on_wire > 2 * kMaxHeaderBlock) {
      return std::unexpected(GrpcError::failed("headers too large"));
    }
    block.insert(block.end(), next->payload.begin(), next->payload.end());
    complete = (next->flags & kEndHeaders) != 0;
  }
  // Every block changes the table, whichever stream it belongs to, so decode it first.
  auto headers = decode_block(client, block);
  if (!headers) return std::unexpected(GrpcError::failed(headers.error().display()));
  if (frame.stream != call_stream) return {};
  // The first block on the call's stream is the headers and a later one the trailers. A reply that
  // ends with its first block therefore leaves `trailers` empty.
  if (state.headers.empty()) {
    state.headers = std::move(*headers);
  } else {
    state.trailers = std::move(*headers);
  }
  // Read from the HEADERS frame, because a CONTINUATION frame has no end-of-stream flag.
  if ((frame.flags & kEndStream) != 0) state.ended = true;
  return {};
}

}  // namespace

GrpcError GrpcError::from_io(int error_number) {
  // EAGAIN gets here when no deadline is set and the socket's own time-out ran out; with a
  // deadline, the callers wait and retry instead.
  if (error_number == EAGAIN || error_number == EWOULDBLOCK || error_number == ETIMEDOUT) {
    return {Kind::Timeout, {}, 0};
  }
  // A reset or a broken pipe gets the same text as an orderly close, so callers see one message
  // for a server that has gone away.
  if (error_number == ECONNRESET || error_number == EPIPE || error_number == ECONNABORTED)
    return failed(std::string(kClosed));
  return failed(std::system_category().message(error_number));
}

std::string GrpcError::display() const {
  switch (kind) {
    case Kind::Connect: return fmt::format("couldn't connect ({})", text);
    case Kind::Failed: return fmt::format("the connection failed ({})", text);
    case Kind::Status: return fmt::format("gRPC status {}: {}", code, text);
    case Kind::Timeout: return "no reply in time";
  }
  return text;
}

void frame_bytes(std::string& buffer, std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                 std::string_view payload) {
  // The length field has 24 bits and higher ones are dropped, so a payload may be at most
  // 16,777,215 bytes. 300 is written as 00 01 2c.
  const std::size_t length = payload.size();
  buffer.push_back(static_cast<char>(length >> 16));
  buffer.push_back(static_cast<char>(length >> 8));
  buffer.push_back(static_cast<char>(length));
  buffer.push_back(static_cast<char>(type));
  buffer.push_back(static_cast<char>(flags));
  put_be32(buffer, stream & 0x7fff'ffffU);
  buffer.append(payload);
}

Grpc<void> write_all(const Socket& socket, std::string_view bytes) {
  std::size_t sent = 0;
  // `send` may take only part of the bytes, so the loop continues from `sent`. After an error,
  // part of a frame may already be on the wire.
  while (sent < bytes.size()) {
    const ssize_t n =
        ::send(socket.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | dont_wait(socket));
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && dont_wait(socket) != 0) {
        if (auto ready = wait_ready(socket, POLLOUT); !ready) return ready;
        continue;
      }
      return std::unexpected(GrpcError::from_io(errno));
    }
    if (n == 0) return std::unexpected(GrpcError::failed("failed to write whole buffer"));
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

Grpc<void> write_frame(const Socket& socket, std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                       std::string_view payload) {
  std::string buffer;
  buffer.reserve(9 + payload.size());
  // Header and payload share one buffer, so a small frame can leave in a single send.
  frame_bytes(buffer, type, flags, stream, payload);
  return write_all(socket, buffer);
}

Grpc<Frame> read_frame(Socket& socket, std::size_t max_payload) {
  std::uint8_t header[9];
  if (auto got = receive_exactly(socket, header, sizeof header); !got)
    return std::unexpected(std::move(got).error());
  Frame frame;
  const std::size_t length = (std::size_t{header[0]} << 16) | (std::size_t{header[1]} << 8) | header[2];
  frame.type = header[3];
  frame.flags = header[4];
  frame.stream = be32(std::span<const std::uint8_t>(header + 5, 4)) & 0x7fff'ffffU;
  // A connection error, because the payload stays unread and the next read would take its bytes
  // for a frame header.
  if (length > max_payload) {
    return std::unexpected(GrpcError::broken(
        kFrameSizeError, fmt::format("the server sent a frame larger than allowed ({} bytes)", length)));
  }
  // The payload grows as its bytes arrive, so a length the peer never sends costs nothing.
  constexpr std::size_t kStep = 256 * 1024;
  while (frame.payload.size() < length) {
    const std::size_t have = frame.payload.size();
    // For 600,000 bytes the steps are 262,144, 262,144 and 75,712. With the default limit of
    // 16,384, one step is enough.
    const std::size_t step = std::min(kStep, length - have);
    frame.payload.resize(have + step);
    if (auto got = receive_exactly(socket, frame.payload.data() + have, step); !got) {
      return std::unexpected(std::move(got).error());
    }
  }
  return frame;
}

// The result is a view into `payload`, so it's valid only as long as the caller keeps those bytes.
Grpc<std::span<const std::uint8_t>> strip_padding(std::span<const std::uint8_t> payload, std::uint8_t flags,
                                                  bool is_headers) {
  std::size_t skip = 0;
  std::size_t pad = 0;
  if ((flags & kPadded) != 0) {
    if (payload.empty()) return std::unexpected(GrpcError::failed("bad padding"));
    pad = payload[0];
    skip = 1;
  }
  if (is_headers && (flags & kPriorityFlag) != 0) skip += 5;
  // `skip` is checked first so that the subtraction can't wrap. With 10 bytes, a pad of 4 and the
  // priority flag, 6 are skipped and the content is empty, which is allowed; a pad of 5 fails.
  if (skip > payload.size() || pad > payload.size() - skip)
    return std::unexpected(GrpcError::failed("bad padding"));
  return payload.subspan(skip, payload.size() - skip - pad);
}

Grpc<void> handle_frame(Client& client, Frame frame, std::uint32_t call_stream, StreamState& state) {
  const std::span<const std::uint8_t> payload = frame.payload;
  switch (frame.type) {
    case kData: {
      // Counted before the stream check and with padding included: the connection's window covers
      // the DATA of all streams, so skipping another stream's frame would let the two sides'
      // counts drift apart.
      client.recv_window -= static_cast<std::int64_t>(payload.size());
      if (client.recv_window < kTopUpBelow) {
        std::string increment;
        // The increment is what restores the full window: at 1,073,741,000 left, it's
        // 1,073,742,647.
        put_be32(increment, static_cast<std::uint32_t>(kFullWindow - client.recv_window));
        if (auto sent = write_frame(client.socket, kWindowUpdate, 0, 0, increment); !sent) return sent;
        client.recv_window = kFullWindow;
      }
      if (frame.stream != call_stream) return {};
      auto content = strip_padding(payload, frame.flags, false);
      if (!content) return std::unexpected(std::move(content).error());
      // `state.data` never grows past the cap, so the subtraction can't wrap.
      if (content->size() > kMaxReply - state.data.size())
        return std::unexpected(GrpcError::failed("reply too large"));
      state.data.append(bytes::as_text(*content));
      // A unary reply is one message: nothing may follow the length its prefix states.
      if (state.data.size() >= 5 && state.data.size() > 5 + stated_length(state.data))
        return std::unexpected(GrpcError::broken(kProtocolError, "the reply ran past its stated length"));
      if ((frame.flags & kEndStream) != 0) state.ended = true;
      return {};
    }
    case kHeaders: return handle_headers(client, std::move(frame), call_stream, state);
    case kRstStream:
      if (frame.stream == call_stream) {
        state.reset = true;
        state.reset_code = payload.size() >= 4 ? be32(payload) : 0;
        state.ended = true;
      }
      return {};
    case kSettings: {
      if ((frame.flags & kAck) != 0) return {};
      // Settings are six bytes each, a 16-bit id and a 32-bit value. Ids other than the two below
      // are passed over, as HTTP/2 requires for unknown ones.
      for (std::size_t at = 0; at + 6 <= payload.size(); at += 6) {
        const std::uint16_t id = static_cast<std::uint16_t>((payload[at] << 8) | payload[at + 1]);
        const std::uint32_t value = be32(payload.subspan(at + 2, 4));
        if (id == 4) {
          if (value > kFullWindow) return std::unexpected(window_overflow());
          // A new initial window shifts the open stream's window by the difference: from 65,535 to
          // 100,000 adds 34,465. A lower value can take it below zero, so the window is signed.
          // `peer_window` must be replaced only after this.
          state.send_window += static_cast<std::int64_t>(value) - client.peer_window;
          client.peer_window = value;
        } else if (id == 5) {
          // Held to the range the protocol allows, 16,384 to 2^24 - 1.
          client.max_frame = std::clamp<std::uint64_t>(value, 16'384, 16'777'215);
        }
      }
      // Sent only once the values are in force, since the acknowledgement tells the server they
      // were applied.
      return write_frame(client.socket, kSettings, kAck, 0, {});
    }
    case kPushPromise: return std::unexpected(GrpcError::failed("unexpected server push"));
    case kPing:
      if ((frame.flags & kAck) != 0) return {};
      // A ping's acknowledgement must carry the same payload back.
      return write_frame(client.socket, kPing, kAck, 0, bytes::as_text(payload));
    case kGoaway: {
      const std::uint32_t last = payload.size() >= 4 ? be32(payload) & 0x7fff'ffffU : 0;
      const std::uint32_t code = payload.size() >= 8 ? be32(payload.subspan(4)) : 0;
      // With code 0 and a last stream at or above this call's, the server is only refusing new
      // streams and will still finish this one. A lower last stream means it won't process the
      // call, so the call fails even with code 0.
      if (code == 0 && last >= call_stream) return {};
      const std::string debug =
          payload.size() > 8 ? server_words(bytes::as_text(payload).substr(8)) : std::string();
      return std::unexpected(GrpcError::failed(fmt::format("the server closed the connection (code {}{})",
                                                           code, debug.empty() ? "" : ": " + debug)));
    }
    case kWindowUpdate: {
      const std::int64_t increment = payload.size() >= 4 ? be32(payload) & 0x7fff'ffffU : 0;
      std::int64_t* window = frame.stream == 0             ? &client.send_window
                             : frame.stream == call_stream ? &state.send_window
                                                           : nullptr;
      if (window == nullptr) return {};
      // Tested before adding, so a refused update leaves the window as it was. The sum is 64-bit
      // and can't overflow.
      if (*window + increment > kFullWindow) return std::unexpected(window_overflow());
      *window += increment;
      return {};
    }
    default: return {};  // PRIORITY, a CONTINUATION outside a block, and unknown types
  }
}

// Uses the table kept in the connection, because the server's encoder carries its own table from
// one call to the next.
Result<HeaderList> decode_block(Client& client, std::span<const std::uint8_t> block) {
  return decode_block(client.table, block);
}

Result<std::pair<std::string, std::string>> table_entry(const Client& client, std::uint64_t index) {
  return table_entry(client.table, index);
}

std::string request_headers(const Client& client) { return request_headers(client.authority); }

}  // namespace quor_core::ptsl::grpc
