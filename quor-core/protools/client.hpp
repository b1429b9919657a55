// The connection to the Pro Tools scripting server: the client record that holds one TCP
// connection and the HTTP/2 state that calls on it carry from one to the next. Opening it is in
// connection.hpp, above the HTTP/2 layer whose opening frames it sends.
//
//   QUOR_TRY(auto client, ptsl::open_connection());
//   QUOR_TRY(auto reply, ptsl::grpc::send_request(*client, 55, json::Value(json::Value::Object{})));
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/protools/hpack.hpp"

namespace quor_core::ptsl {

// The scripting version the server reported; both 0 until it has.
struct Version {
  std::int32_t year = 0;
  std::int32_t minor = 0;
};

// One connected TCP socket, closed when dropped, with the bytes received but not yet read: a
// reply's frames usually arrive together, and taking them in one receive saves a system call per
// frame header and payload.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) noexcept : fd_(fd) {}
  Socket(Socket&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        received_(std::move(other.received_)),
        read_at_(std::exchange(other.read_at_, 0)),
        deadline_(other.deadline_) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
  [[nodiscard]] int fd() const noexcept { return fd_; }
  // Received bytes not read yet, and marking some of them read.
  [[nodiscard]] std::span<const std::uint8_t> unread() const noexcept {
    return std::span(received_).subspan(read_at_);
  }
  void mark_read(std::size_t count) noexcept;
  // Room for `count` more received bytes at the end; `commit` keeps the first `kept` of them.
  [[nodiscard]] std::uint8_t* room(std::size_t count);
  void commit(std::size_t kept) noexcept {
    received_.resize(received_.size() - room_ + kept);
    room_ = 0;
  }
  // When every receive and send must be done, whatever the socket's own time-outs allow; none by
  // default.
  using Clock = std::chrono::steady_clock;
  void set_deadline(Clock::time_point deadline) noexcept { deadline_ = deadline; }
  [[nodiscard]] Clock::time_point deadline() const noexcept { return deadline_; }

 private:
  int fd_ = -1;
  std::vector<std::uint8_t> received_;
  std::size_t read_at_ = 0;
  std::size_t room_ = 0;
  Clock::time_point deadline_ = Clock::time_point::max();
};

// The connection and its HTTP/2 state. Calls never overlap: a call takes the client exclusively.
struct Client {
  std::string authority = "127.0.0.1:31416";  // sent as ":authority"
  grpc::HeaderTable table;                    // the header decoder's dynamic table
  std::int64_t send_window = 65535;           // connection window for DATA this side sends
  std::int64_t peer_window = 65535;           // the peer's initial stream window
  std::uint64_t max_frame = 16384;            // the largest payload this side sends in a frame
  std::int64_t recv_window = 65535;           // connection window for DATA this side receives
  Socket socket;
  std::uint32_t next_stream = 1;
  std::string session_id;
  Version version;
  // How long one call may take from its request to its reply's end, and the time by which every
  // call must be done (a connection test as a whole); the call's own limit is the sooner.
  std::chrono::milliseconds call_limit{std::chrono::seconds(1800)};
  Socket::Clock::time_point finish_by = Socket::Clock::time_point::max();
  // Set once the server broke the protocol: the connection is not used again, and every later
  // call fails at once with this reason.
  std::string broken;
};

}  // namespace quor_core::ptsl
