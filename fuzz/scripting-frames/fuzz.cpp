// The scripting transport: the input is everything a server sends on the connection (the bytes
// after it close the socket). Two calls run on it, one after the other; each ends with a value or
// a non-empty error text, the header table keeps its bounds and the stream ids keep going up by 2
// until a connection error, after which every call is refused.
#include <sys/socket.h>

#include "fuzz/common.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/protools/connection.hpp"
#include "quor-core/protools/grpc.hpp"
#include "quor-core/protools/http2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quor_core::ptsl;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  Client client;
  client.socket = Socket(fds[0]);
  client.recv_window = 2'147'483'647;
  const Socket server(fds[1]);
  // Room for the whole input and for what the client writes back, so that nothing blocks.
  const int room = 1 << 20;
  (void)::setsockopt(server.fd(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  (void)::setsockopt(client.socket.fd(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  (void)set_timeouts(client, std::chrono::seconds(2));
  if (!grpc::write_all(server, {reinterpret_cast<const char*>(data), size})) return 0;
  ::shutdown(server.fd(), SHUT_WR);

  const auto request = quor_core::json::Value(quor_core::json::Value::Object{});
  for (std::uint32_t call = 0; call < 2; ++call) {
    // A connection that broke is used no more: its calls are refused before they take an id.
    const bool usable = client.broken.empty();
    const std::uint32_t next = client.next_stream;
    auto reply = grpc::send_request(client, 55, request);
    if (!reply) {
      const std::string text = reply.error().display();
      FUZZ_CHECK(!text.empty() && quor_core::text::is_valid_utf8(text), "an empty or broken error text");
    }
    FUZZ_CHECK(client.next_stream == (usable ? next + 2 : next), "a call didn't take the next stream id");
    FUZZ_CHECK(usable || !reply, "a broken connection answered a call");
    FUZZ_CHECK(client.table.size <= client.table.max && client.table.max <= 4096,
               "the table outgrew its bounds");
    FUZZ_CHECK(client.max_frame >= 16'384 && client.max_frame <= 16'777'215, "a frame limit out of range");
  }
  return 0;
}
