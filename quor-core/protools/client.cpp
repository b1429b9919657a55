/*
 * Moves and closes a socket that owns its descriptor, and keeps its receive buffer compact: `room`
 * opens space, `commit` trims it, `mark_read` advances past what was consumed.
 */
#include "quor-core/protools/client.hpp"

#include <unistd.h>

namespace quor_core::ptsl {
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // Leaving -1 behind stops the moved-from socket's destructor closing this descriptor too.
    fd_ = std::exchange(other.fd_, -1);
    received_ = std::move(other.received_);
    read_at_ = std::exchange(other.read_at_, 0);
    room_ = std::exchange(other.room_, 0);
    deadline_ = other.deadline_;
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
  // May reallocate, so spans taken earlier from `unread` are invalid from here.
  received_.resize(old + count);
  room_ = count;
  return received_.data() + old;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quor_core::ptsl
