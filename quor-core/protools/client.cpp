#include "quor-core/protools/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "quor-core/protools/http2.hpp"

namespace quor_core::ptsl {
namespace {

std::atomic<std::uint16_t> test_port{0};

QuorError connect_error(std::string text) {
  return QuorError::message(grpc::GrpcError{grpc::GrpcError::Kind::Connect, std::move(text), 0}.display());
}

std::string os_text(int error_number) {
  return fmt::format("{} (os error {})", std::system_category().message(error_number), error_number);
}

void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    received_ = std::move(other.received_);
    read_at_ = std::exchange(other.read_at_, 0);
    room_ = std::exchange(other.room_, 0);
  }
  return *this;
}

void Socket::mark_read(std::size_t count) noexcept {
  read_at_ += count;
  if (read_at_ == received_.size()) {
    received_.clear();
    read_at_ = 0;
  }
}

std::uint8_t* Socket::room(std::size_t count) {
  // Move what is unread to the front first, so the buffer never grows past one receive's worth.
  if (read_at_ > 0) {
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(read_at_));
    read_at_ = 0;
  }
  const std::size_t old = received_.size();
  received_.resize(old + count);
  room_ = count;
  return received_.data() + old;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

void internal::set_port_for_tests(std::uint16_t port) { test_port.store(port); }

Result<void> set_timeouts(Client& client, std::chrono::milliseconds bound) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
  timeval value{};
  value.tv_sec = static_cast<time_t>(micros / 1'000'000);
  value.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
  for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    if (::setsockopt(client.socket.fd(), SOL_SOCKET, option, &value, sizeof value) != 0) {
      return std::unexpected(QuorError::message(os_text(errno)));
    }
  }
  return {};
}

Result<std::unique_ptr<Client>> open_connection() {
  const std::uint16_t override_port = test_port.load();
  const std::uint16_t port = override_port != 0 ? override_port : kServerPort;
  auto client = std::make_unique<Client>();
  client->authority = fmt::format("{}:{}", kServerHost, port);
  client->socket = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client->socket.fd() < 0) return std::unexpected(connect_error(os_text(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, kServerHost, &address.sin_addr);
  while (::connect(client->socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return std::unexpected(connect_error(os_text(errno)));
  }
  // Calls are small request/reply exchanges: sending each frame at once keeps them quick.
  const int on = 1;
  (void)::setsockopt(client->socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  QUOR_TRY_VOID(set_timeouts(*client, std::chrono::seconds(5)));

  std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  std::string settings;
  settings += std::string("\x00\x02", 2);
  put_be32(settings, 0);
  settings += std::string("\x00\x04", 2);
  put_be32(settings, 2'147'483'647);
  grpc::frame_bytes(preface, grpc::kSettings, 0, 0, settings);
  std::string increment;
  put_be32(increment, 2'147'418'112);
  grpc::frame_bytes(preface, grpc::kWindowUpdate, 0, 0, increment);
  if (auto sent = grpc::write_all(client->socket, preface); !sent) {
    return std::unexpected(connect_error(sent.error().display()));
  }
  client->recv_window = 2'147'483'647;
  return client;
}

}  // namespace quor_core::ptsl
