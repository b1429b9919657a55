// Calls against a stand-in server made with grpcio over a real TCP connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "quor-core/base/syscmd.hpp"
#include "quor-core/protools/connection.hpp"
#include "quor-core/protools/grpc.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::ptsl {
namespace {

// The grpcio stand-in as a child process: its port, and its input pipe, whose closing stops it.
class GrpcioStandIn {
 public:
  // Starts the script with the two pipes as its standard input and output and blocks until it has
  // printed its port on a line. If the start fails or the script exits without output, port_ stays
  // 0, which the test checks before it connects.
  GrpcioStandIn() {
    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps the child from inheriting our write end of its input pipe; with a copy
    // of its own it would never see that pipe close. The duplicates made for descriptors 0 and 1
    // don't carry the flag.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    syscmd::Spawn spawn;
    ::posix_spawn_file_actions_adddup2(spawn.actions(), to_child[0], 0);
    ::posix_spawn_file_actions_adddup2(spawn.actions(), from_child[1], 1);
    const auto script = tools::source_dir() / "quor-core/protools/grpc_stand_in.py";
    auto python = syscmd::system_path("python3");
    if (python) {
      if (auto pid = spawn.start(*python, {script.native()})) pid_ = *pid;
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    // The child's ends are closed above in this process, so the read below returns 0, not blocks,
    // when the script dies before the end of its line.
    std::string line;
    char c = 0;
    while (pid_ > 0 && ::read(from_child[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(from_child[0]);
    if (!line.empty()) port_ = static_cast<std::uint16_t>(std::stoi(line));
  }
  // The input must be closed before the wait: its closing is what stops the script, and waitpid
  // would otherwise block for good. The port goes back to 0 so that later tests in this process
  // don't keep that of a dead server.
  ~GrpcioStandIn() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    internal::set_port_for_tests(0);
  }
  // A copy would close the same pipe and wait for the same child a second time.
  GrpcioStandIn(const GrpcioStandIn&) = delete;
  GrpcioStandIn& operator=(const GrpcioStandIn&) = delete;
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::uint16_t port_ = 0;
};

// Success and failure both become one string, so the table below can hold either. The request must
// be valid JSON, as the parse result is dereferenced directly.
std::string stand_in_outcome(Client& client, std::uint8_t command, std::string_view request) {
  auto got = grpc::send_request(client, command, *json::parse_value(request));
  return got ? json::write_value(*got) : got.error().display();
}

// All the cases share one connection, so a call that the server refuses also has to leave it fit
// for the next one.
TEST(GrpcioStandIn, CallsOneAfterAnotherOnOneConnection) {
  QUOR_NEED_TOOLS("python3");
  QUOR_NEED(tools::have_python_modules({"grpc"}), "python3 with grpc");
  GrpcioStandIn server;
  ASSERT_NE(server.port(), 0);
  internal::set_port_for_tests(server.port());
  auto client = open_connection();
  ASSERT_TRUE(client) << client.error().display();
  ASSERT_TRUE(set_timeouts(**client, std::chrono::seconds(60)));
  EXPECT_EQ((*client)->authority, "127.0.0.1:" + std::to_string(server.port()));

  // The 70,000 letters with 8 characters before and 2 after them make the 70,010 request_bytes
  // expected below.
  const std::string big = R"({"pad":")" + std::string(70'000, 'x') + R"("})";
  struct Case {
    std::uint8_t command;
    std::string request;
    std::string outcome;
  } cases[] = {
      {55, "{}", R"({"command":55,"request_bytes":2,"session":""})"},
      {70, R"({"reply":"refused"})", "no session is open in Pro Tools (PT_NoOpenedSession) (status 4)"},
      {70, R"({"reply":"waiting"})",
       "Pro Tools is waiting for you to answer a window in it (a licence, sign-in or permission question) "
       "(status "
       "5)"},
      {3, R"({"reply":"busy"})", "gRPC status 14: Pro Tools busy"},
      {3, R"({"reply":"unicode-abort"})", "gRPC status 13: caf\xC3\xA9 100%"},
      // Past the default 65,535-byte windows: the call waits for grpcio's window updates.
      {200, big, R"({"command":200,"request_bytes":70010,"session":""})"},
      {200, big, R"({"command":200,"request_bytes":70010,"session":""})"},
      {55, "{}", R"({"command":55,"request_bytes":2,"session":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stand_in_outcome(**client, c.command, c.request), c.outcome) << c.request.substr(0, 40);
  }
  // Eight calls from stream 1 on, two numbers apart, leave 1 + 8 * 2 = 17 as the next, with the
  // refused calls counted too.
  EXPECT_EQ((*client)->next_stream, 17U);
}

TEST(OpenConnection, NobodyListeningIsAConnectFailure) {
  // A port bound but not listening refuses connections, and stays ours while the test runs.
  Socket bound(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is zero here, so the system picks a free one, and getsockname below tells which.
  ASSERT_EQ(::bind(bound.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(bound.fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  internal::set_port_for_tests(ntohs(address.sin_port));
  auto client = open_connection();
  // Reset before the first check on the outcome, because a failing ASSERT leaves the test at once.
  internal::set_port_for_tests(0);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().display(), "couldn't connect (Connection refused (os error 111))");
}

TEST(OpenConnection, AListenerThatNeverAcceptsIsGivenUpOnWithinTheBound) {
  // A queue of one, filled by a connection of our own: the system drops the next attempt's
  // handshake and would retry it for minutes.
  Socket listening(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listening.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening.fd(), 0), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listening.fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<Socket> fillers;
  // The first connection takes the one place in the queue and the others are spares. They don't
  // block, as those left without a place would hang in connect; their results don't matter. The
  // vector keeps them open while open_connection runs.
  for (int i = 0; i < 3; ++i) {
    fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    (void)::connect(fillers.back().fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  internal::set_port_for_tests(ntohs(address.sin_port));
  internal::set_connect_wait_for_tests(std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  auto client = open_connection();
  const auto took = std::chrono::steady_clock::now() - started;
  // Both settings go back before the assertions, so a failure here can't shorten the wait or
  // change the port for later tests.
  internal::set_connect_wait_for_tests(std::chrono::milliseconds(0));
  internal::set_port_for_tests(0);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().display(), "couldn't connect (Connection timed out (os error 110))");
  // The bound is 300 ms; the system's own retries take two minutes.
  EXPECT_LT(took, std::chrono::seconds(30));
}

}  // namespace
}  // namespace quor_core::ptsl
