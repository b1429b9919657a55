// A connected Pro Tools as the rest of the scripting code sees it: the `Host` interface (one
// scripting command at a time, and the version read when connecting), opening the socket with its
// HTTP/2 preface, the connection that implements it, what a version allows (`Tier`), the connection test's
// report, and the wording of a failed command.
//
//   QUOR_TRY(auto pro_tools, ptsl::connect());
//   auto reply = pro_tools->call(43, json::Value(json::Value::Object{}));
//   if (!reply) return std::unexpected(ptsl::fail(43, reply.error()));
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/protools/client.hpp"

namespace quor_core::ptsl {

// The scripting endpoint. `call` sends one command (a number of the step table below) with its
// request and gives the reply, or the failure's text ("Pro Tools didn't answer in time", "the
// connection to Pro Tools was lost (...)", a refusal ending in " (status N)").
class Host {
 public:
  virtual ~Host() = default;
  [[nodiscard]] virtual std::expected<json::Value, std::string> call(std::uint8_t command,
                                                                     json::Value request) = 0;
  [[nodiscard]] virtual Version version() const = 0;
};

// "2025.06"; the year alone when the minor number is 0 or below.
[[nodiscard]] std::string version_text(Version version);

// What a session build can do with a version.
enum class Tier : std::uint8_t { TooOld, Basic, Folders, Full };
QUOR_JSON_ENUM(Tier);

[[nodiscard]] Tier tier_for(Version version) noexcept;
// The phrase the connection report uses for a tier.
[[nodiscard]] std::string_view tier_phrase(Tier tier) noexcept;

// Ends a waiting call from another thread: `stop` shuts the attached socket down, so the call
// fails as a lost connection. A stop before the socket is attached shuts it as soon as it is.
class StopSwitch {
 public:
  void attach(int fd);
  void detach();
  void stop();
  [[nodiscard]] bool stopped() const;

 private:
  mutable std::mutex mutex_;
  int fd_ = -1;
  bool stopped_ = false;
};

// The most of a text from the server that the client keeps (bytes of a session id, characters
// of a session's name): real ones are far shorter, and anything longer is refused or cut.
inline constexpr std::size_t kMaxKeptText = 1024;

// Where the scripting server listens.
inline constexpr const char* kServerHost = "127.0.0.1";
inline constexpr std::uint16_t kServerPort = 31416;

// Connects to the scripting server and sends the connection preface, with a 5-second bound on
// the connect and on the send. Errors: Message with "couldn't connect (...)" when no connection could be made
// or the preface could not be sent. Socket time-outs are then left at 5 seconds: callers set their own with
// `set_timeouts`.
[[nodiscard]] Result<std::unique_ptr<Client>> open_connection();

// Bounds every later receive and send on the client's socket, and each later call as a whole. Errors: Message
// with the system's description when the socket refuses the setting.
[[nodiscard]] Result<void> set_timeouts(Client& client, std::chrono::milliseconds bound);

// A connection to the scripting server, closed when dropped (no farewell is sent).
class Connection final : public Host {
 public:
  explicit Connection(std::unique_ptr<Client> client) : client_(std::move(client)) {}
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  [[nodiscard]] std::expected<json::Value, std::string> call(std::uint8_t command,
                                                             json::Value request) override;
  [[nodiscard]] Version version() const override { return client_->version; }
  [[nodiscard]] Client& client() noexcept { return *client_; }
  // Lets `stop` end this connection's calls until the connection is dropped.
  void attach(StopSwitch& stop);

 private:
  std::unique_ptr<Client> client_;
  StopSwitch* stop_ = nullptr;
};

// Connects to the scripting server on this computer, introduces the application and reads the
// version. Blocks: 5 seconds for the socket and the opening frames, two minutes each for the
// introduction and the version, half an hour for every later call. Errors: Message with the
// sentence for the user (Pro Tools not running, not answering, waiting for a click, refusing).
[[nodiscard]] Result<std::unique_ptr<Connection>> connect(StopSwitch* stop = nullptr);
// `connect` with every call, later ones included, ending by `finish_by`.
[[nodiscard]] Result<std::unique_ptr<Connection>> connect_by(StopSwitch* stop,
                                                             Socket::Clock::time_point finish_by);

// The name of the session open in Pro Tools; none when none is, and when asking fails.
[[nodiscard]] std::optional<std::string> open_session(Host& host);

// The connection test's result, written with its keys in this order, absent values as null.
struct ConnectionReport {
  bool connected = false;
  std::optional<std::string> version;
  std::optional<Tier> tier;
  std::optional<std::string> open_session;
  std::string message;
};
QUOR_JSON_RECORD(ConnectionReport);

// The report for a connected Pro Tools; asks it for the open session.
[[nodiscard]] ConnectionReport report_for(Host& host);
// Connects, reports and disconnects; a failure to connect is a report that says so.
[[nodiscard]] ConnectionReport test_connection();

// "Pro Tools couldn't {step}: {failure}" for a command of the step table.
[[nodiscard]] QuorError fail(std::uint8_t command, std::string_view failure);

// The sentence that closes every refusal to connect.
inline constexpr std::string_view kAafHint =
    "You can bring the tracks in with the AAF instead: File \u203a Import \u203a Session Data.";
inline constexpr std::string_view kNotRunning =
    "Zelv couldn't reach Pro Tools. Open Pro Tools (2023.03 or later) on this computer, wait until it "
    "has finished starting, then try again.";

namespace internal {
// Points `open_connection` at another port of 127.0.0.1, so that tests need not own the server's
// port; 0 returns to the real one. Only tests call it.
void set_port_for_tests(std::uint16_t port);
// Replaces the two-minute bound of the introduction and version calls and of the connection test
// as a whole, so that a test of a server that never answers ends quickly; zero returns to two
// minutes. Only tests call it.
void set_opening_wait_for_tests(std::chrono::milliseconds wait);
// Replaces the 5-second bound of the TCP connect, so that a test of a server that never accepts
// ends quickly; zero returns to 5 seconds. Only tests call it.
void set_connect_wait_for_tests(std::chrono::milliseconds wait);
}  // namespace internal

}  // namespace quor_core::ptsl
