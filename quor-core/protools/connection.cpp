/*
 * Opens the TCP connection, sends the HTTP/2 opening frames, introduces the application and turns
 * what happens into sentences for the user. `connect_by` runs the sequence: `open_connection`, the
 * stop switch, command 70, then command 55, which needs the session id that 70 returned; only then
 * are the time limits widened. Failures travel as text, and `introduction_refused` and
 * `connect_by` pick their sentence by searching it, so a phrase reworded where it is made must be
 * reworded here too. A `StopSwitch` shares just the descriptor with the calling thread, under its
 * mutex.
 */
#include "quor-core/protools/connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "quor-core/json/record.hpp"
#include "quor-core/protools/grpc.hpp"
#include "quor-core/protools/http2.hpp"
#include "quor-core/protools/proto.hpp"

namespace quor_core::ptsl {
namespace {

// Process-wide, and read at each `open_connection`, so a change affects the next connection and
// not one already open.
std::atomic<std::uint16_t> test_port{0};

// Built through `GrpcError` so that socket failures get the same wording as the transport's own;
// `connect_by` then searches that wording.
QuorError connect_error(std::string text) {
  return QuorError::message(grpc::GrpcError{grpc::GrpcError::Kind::Connect, std::move(text), 0}.display());
}

// Takes the number as an argument so that callers read errno at once, before another call can
// change it. On Linux 111 gives "Connection refused (os error 111)".
std::string os_text(int error_number) {
  return fmt::format("{} (os error {})", std::system_category().message(error_number), error_number);
}

// Most significant byte first, the order HTTP/2 uses: 65535 is appended as 00 00 FF FF. The cast
// keeps the low 8 bits of each shifted value.
void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// Millisecond counts; 0 or less selects the built-in bound where each is read.
std::atomic<std::int64_t> opening_wait_ms{0};
std::atomic<std::int64_t> connect_wait_ms{0};

// `introduction_refused` recognises a time-out by these words, so they must stay equal to the ones
// in the failure text.
constexpr std::string_view kInTime = "didn't answer in time";

std::chrono::milliseconds opening_wait() {
  const auto ms = opening_wait_ms.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(std::chrono::seconds(120));
}

// A reply number read as the version needs it: a JSON integer that fits a signed 64-bit number,
// cut to its low 32 bits.
std::int32_t low_32(const json::Value* value) {
  if (value == nullptr) return 0;
  // Both integer alternatives are tried, as the value may be held as either. An unsigned number
  // above the signed 64-bit maximum gives 0, and 4294967301 (2^32 + 5) gives 5.
  if (const auto* u = std::get_if<std::uint64_t>(&value->data))
    return *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int32_t>(*u)
               : 0;
  if (const auto* i = std::get_if<std::int64_t>(&value->data)) return static_cast<std::int32_t>(*i);
  // Text, fractions and other kinds count as 0, the same as a missing field.
  return 0;
}

// The first match wins, so a time-out is reported as such before the status numbers are looked at.
// A failure matching none of them is quoted whole in the last sentence.
std::string introduction_refused(const std::string& failure) {
  if (failure.find(kInTime) != std::string::npos) {
    return fmt::format(
        "Pro Tools didn't answer in two minutes. Look in Pro Tools for a window asking to allow Zelv "
        "Audio (or another message waiting for a click), answer it, and try again. Pro Tools should be "
        "signed in, finished starting and showing no session. {}",
        kAafHint);
  }
  if (failure.find("(status 5)") != std::string::npos) {
    return fmt::format(
        "Pro Tools is waiting for you: answer the window open in Pro Tools (a licence, sign-in or "
        "permission question), then try again. {}",
        kAafHint);
  }
  if (failure.find("(status 4)") != std::string::npos || failure.find("PT_Forbidden") != std::string::npos) {
    // A failure that itself says no reason was given adds nothing for the user, so the "Pro Tools
    // said" part is dropped.
    const std::string detail = failure.find("without saying why") != std::string::npos
                                   ? std::string()
                                   : fmt::format(" Pro Tools said: {}.", failure);
    return fmt::format(
        "Pro Tools refused the connection.{} Check that Pro Tools is signed in to your Avid account, has "
        "no session or dialog open, and that scripting is available in your edition (Pro Tools Intro and "
        "some trials may not allow it). {}",
        detail, kAafHint);
  }
  return fmt::format("Pro Tools didn't let Zelv connect: {}. {}", failure, kAafHint);
}

// Each text completes "Pro Tools couldn't ...", so a new one must be a bare verb phrase. Commands
// 2 and 123 share one, and an unlisted number reads "couldn't do that".
std::string_view step_name(std::uint8_t command) {
  switch (command) {
    case 0: return "create the session";
    case 1: return "open the template copy";
    case 2: return "import the audio";
    case 3: return "read the track list";
    case 8: return "name a track";
    case 13: return "check it's ready";
    case 18: return "save the session";
    case 35: return "read the session's sample rate";
    case 42: return "check for an open session";
    case 43: return "find the session folder";
    case 55: return "read its version";
    case 70: return "connect";
    case 72: return "create a track";
    case 123: return "import the audio";
    case 124: return "place a clip";
    case 153: return "colour the tracks";
    case 156: return "read its colours";
    default: return "do that";
  }
}

// Connects `fd` within the bound: a server that listens but never accepts (a Pro Tools that hangs,
// with its queue of connections full) would otherwise hold the caller through the system's own
// minutes of retries. The socket is left blocking. Errors: the system's text ("Connection timed
// out (os error N)" past the bound).
std::expected<void, std::string> connect_within(int fd, const sockaddr_in& address) {
  const auto ms = connect_wait_ms.load();
  const auto wait = ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(5000);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(os_text(errno));
  // On a non-blocking socket EINPROGRESS means the attempt has started. After EINTR it also
  // carries on in the background, so both go on to the wait instead of calling `connect` again.
  int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (result != 0 && errno != EINPROGRESS && errno != EINTR) return std::unexpected(os_text(errno));
  if (result != 0) {
    // A fixed end time, so that polls interrupted by signals and repeated can't stretch the bound.
    const auto until = std::chrono::steady_clock::now() + wait;
    while (true) {
      // Rounded up: with 0.4 ms left the poll waits 1 ms, where rounding down would give 0 and
      // report a time-out early.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::unexpected(os_text(ETIMEDOUT));
      pollfd one{fd, POLLOUT, 0};
      const int ready = ::poll(&one, 1, static_cast<int>(left));
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) return std::unexpected(os_text(errno));
    }
    // `poll` also reports the socket ready when the attempt failed; SO_ERROR tells a connection
    // from a refusal.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return std::unexpected(os_text(errno));
    if (error != 0) return std::unexpected(os_text(error));
  }
  // Back to blocking mode, which the SO_RCVTIMEO and SO_SNDTIMEO bounds of `set_timeouts` need in
  // order to make a call wait.
  if (::fcntl(fd, F_SETFL, flags) != 0) return std::unexpected(os_text(errno));
  return {};
}

}  // namespace

// The names follow the order of the enumerators, TooOld to Full. The static is built once, on
// first use, and so can be returned by reference.
const json::Enum& json_enum(const Tier*) {
  static const json::Enum e("Tier", {"tooOld", "basic", "folders", "full"});
  return e;
}

const json::Table& json_table(const ConnectionReport*) {
  // clang-format off
  static const json::Record<ConnectionReport> t = json::record<ConnectionReport>("ConnectionReport")
      .field<&ConnectionReport::connected>("connected")
      .field<&ConnectionReport::version>("version")
      .field<&ConnectionReport::tier>("tier")
      .field<&ConnectionReport::open_session>("openSession")
      .field<&ConnectionReport::message>("message");
  // clang-format on
  return t;
}

void internal::set_opening_wait_for_tests(std::chrono::milliseconds wait) {
  opening_wait_ms.store(wait.count());
}

void internal::set_connect_wait_for_tests(std::chrono::milliseconds wait) {
  connect_wait_ms.store(wait.count());
}

// The minor number is padded to two digits so that 2025.01 can't be mistaken for 2025.10.
std::string version_text(Version version) {
  if (version.minor <= 0) return fmt::format("{}", version.year);
  return fmt::format("{}.{:02}", version.year, version.minor);
}

// Tested from the newest down, and a later year is enough by itself: 2026.1 is Full although its
// minor number is below 10. 2023.3 passes every test and ends as Basic, as does the 0.0 of a
// server that gave no usable version.
Tier tier_for(Version v) noexcept {
  if (v.year > 2025 || (v.year == 2025 && v.minor >= 10)) return Tier::Full;
  if (v.year == 2025 && v.minor >= 6) return Tier::Folders;
  if ((v.year >= 2000 && v.year <= 2022) || (v.year == 2023 && (v.minor == 1 || v.minor == 2))) {
    return Tier::TooOld;
  }
  return Tier::Basic;
}

// The phrases fit two different sentences in `report_for`: TooOld follows "but it's", the others
// follow "Zelv can build".
std::string_view tier_phrase(Tier tier) noexcept {
  switch (tier) {
    case Tier::TooOld: return "too old for Zelv to drive (it needs Pro Tools 2023.03 or later)";
    case Tier::Basic:
      return "tracks named, in order and in place (2025.06 or later adds part folders, 2025.10 colours)";
    case Tier::Folders:
      return "tracks named, in order and in place, in part folders (2025.10 or later adds colours)";
    case Tier::Full: return "everything: named, ordered, placed, in part folders and coloured";
  }
  return {};
}

// Handles a stop that came first: `stopped_` is never reset, so a descriptor attached later is
// shut down here and the first call on it fails.
void StopSwitch::attach(int fd) {
  std::lock_guard lock(mutex_);
  fd_ = fd;
  if (stopped_ && fd_ >= 0) (void)::shutdown(fd_, SHUT_RDWR);
}

// Must happen before the descriptor is closed; its number could otherwise be reused, and a late
// `stop` would shut down an unrelated socket.
void StopSwitch::detach() {
  std::lock_guard lock(mutex_);
  fd_ = -1;
}

void StopSwitch::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // Shutting down (not closing) wakes a receive that is waiting, and the descriptor stays the
  // connection's own until it is dropped, so no other file can be hit.
  if (fd_ >= 0) (void)::shutdown(fd_, SHUT_RDWR);
}

bool StopSwitch::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// The body runs before `client_` is destroyed, so the switch has let go of the descriptor by the
// time the socket closes it.
Connection::~Connection() {
  if (stop_ != nullptr) stop_->detach();
}

// Keeps a plain pointer that the destructor uses, so the switch must outlive the connection.
void Connection::attach(StopSwitch& stop) {
  stop_ = &stop;
  stop.attach(client_->socket.fd());
}

// Flattens the transport's error to its display text, the form in which `Host` callers receive and
// search it.
std::expected<json::Value, std::string> Connection::call(std::uint8_t command, json::Value request) {
  auto reply = grpc::send_request(*client_, command, request);
  if (!reply) return std::unexpected(reply.error().display());
  return std::move(*reply);
}

void internal::set_port_for_tests(std::uint16_t port) { test_port.store(port); }

Result<void> set_timeouts(Client& client, std::chrono::milliseconds bound) {
  // Set before the socket options, so the limit on a whole call holds even if the socket refuses
  // one of them.
  client.call_limit = bound;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
  timeval value{};
  // Whole seconds and the remainder: 1500 ms is 1,500,000 microseconds, giving 1 second and
  // 500,000 microseconds.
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
  // The client owns the descriptor from here, so each early return below closes it. SOCK_CLOEXEC
  // keeps it out of programs this process starts.
  client->socket = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client->socket.fd() < 0) return std::unexpected(connect_error(os_text(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, kServerHost, &address.sin_addr);
  if (auto connected = connect_within(client->socket.fd(), address); !connected) {
    return std::unexpected(connect_error(std::move(connected).error()));
  }
  // Calls are small request/reply exchanges: sending each frame at once keeps them quick.
  const int on = 1;
  (void)::setsockopt(client->socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  QUOR_TRY_VOID(set_timeouts(*client, std::chrono::seconds(5)));

  // HTTP/2 requires these exact bytes first from a client, followed by a SETTINGS frame. Both
  // frames are appended to the same string, so everything goes out in one write.
  std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  std::string settings;
  // Setting 2 turns server push off. The explicit length is needed because the identifier begins
  // with a zero byte, which would otherwise end the string at once.
  settings += std::string("\x00\x02", 2);
  put_be32(settings, 0);
  // Setting 4 is the initial window of each stream, raised to the protocol's maximum of 2^31 - 1
  // so that long replies aren't held up by flow control.
  settings += std::string("\x00\x04", 2);
  put_be32(settings, 2'147'483'647);
  grpc::frame_bytes(preface, grpc::kSettings, 0, 0, settings);
  std::string increment;
  // SETTINGS doesn't alter the connection's own window, which starts at 65,535. Adding
  // 2,147,418,112 brings it to exactly 2,147,483,647; a larger sum would break the protocol.
  put_be32(increment, 2'147'418'112);
  grpc::frame_bytes(preface, grpc::kWindowUpdate, 0, 0, increment);
  if (auto sent = grpc::write_all(client->socket, preface); !sent) {
    return std::unexpected(connect_error(sent.error().display()));
  }
  // Matches the window just granted to the server, and is recorded only once the frames have been
  // sent.
  client->recv_window = 2'147'483'647;
  return client;
}

Result<std::unique_ptr<Connection>> connect(StopSwitch* stop) {
  return connect_by(stop, Socket::Clock::time_point::max());
}

Result<std::unique_ptr<Connection>> connect_by(StopSwitch* stop, Socket::Clock::time_point finish_by) {
  auto opened = open_connection();
  if (!opened) {
    // The transport words a failure after the socket connected (the opening frames could not be
    // sent) as the connection's own failure; anything else means nobody is listening.
    const std::string text = opened.error().display();
    // For "couldn't connect (no reply in time)" the match is at 18 of 35 characters, so the 16
    // characters "no reply in time" are kept.
    for (std::string_view inner : {"the connection failed (", "no reply in time"}) {
      if (const auto at = text.find(inner); at != std::string::npos) {
        // Inside "couldn't connect (...)": leave its closing bracket out.
        const std::string detail = text.substr(at, text.size() - at - (text.ends_with(')') ? 1 : 0));
        return std::unexpected(QuorError::message(fmt::format("Pro Tools didn't answer: {}.", detail)));
      }
    }
    return std::unexpected(QuorError::message(std::string(kNotRunning)));
  }
  (*opened)->finish_by = finish_by;
  auto connection = std::make_unique<Connection>(std::move(*opened));
  if (stop != nullptr) connection->attach(*stop);
  Client& client = connection->client();
  // Replaces the 5 seconds left by `open_connection`: the introduction may have to wait for
  // someone to click a window in Pro Tools.
  if (auto set = set_timeouts(client, opening_wait()); !set) {
    return std::unexpected(QuorError::message(
        fmt::format("Pro Tools didn't answer: the connection failed ({}).", set.error().display())));
  }
  json::Value hello(json::Value::Object{});
  hello.set("company_name", "Kelvrin");
  hello.set("application_name", "Zelv Audio");
  auto session = connection->call(70, std::move(hello));
  if (!session) return std::unexpected(QuorError::message(introduction_refused(session.error())));
  // A reply without a textual id isn't a failure: `session_id` stays empty and the version is
  // asked for all the same.
  if (const auto* id = session->find("session_id"); id != nullptr && id->string() != nullptr) {
    // The id goes out again with every request, so one longer than any real id is refused.
    if (id->string()->size() > kMaxKeptText)
      return std::unexpected(QuorError::message(introduction_refused("its session id was too long")));
    client.session_id = *id->string();
  }
  auto version = connection->call(55, json::Value(json::Value::Object{}));
  if (!version) {
    return std::unexpected(
        QuorError::message(fmt::format("Pro Tools didn't say its version: {}", version.error())));
  }
  client.version = Version{low_32(version->find("version")), low_32(version->find("version_minor"))};
  // Later calls import and convert whole sessions' worth of audio: they may take long.
  (void)set_timeouts(client, std::chrono::seconds(1800));
  return connection;
}

// A failed call, a missing name and an empty name all give no value, so callers can't tell "none
// open" from "couldn't ask".
std::optional<std::string> open_session(Host& host) {
  auto reply = host.call(42, json::Value(json::Value::Object{}));
  if (!reply) return std::nullopt;
  const auto* name = reply->find("session_name");
  if (name == nullptr || name->string() == nullptr || name->string()->empty()) return std::nullopt;
  // The name goes into sentences and the window: kept as one line of plain text, and short.
  return grpc::server_words(*name->string(), kMaxKeptText);
}

// Makes one call, for the open session; the version was stored when connecting. For a version that
// is too old, the session is still filled in, but the message leaves out the request to close it.
ConnectionReport report_for(Host& host) {
  const Version version = host.version();
  const Tier tier = tier_for(version);
  ConnectionReport report;
  report.connected = true;
  report.version = version_text(version);
  report.tier = tier;
  report.open_session = open_session(host);
  if (tier == Tier::TooOld) {
    report.message =
        fmt::format("Connected to Pro Tools {}, but it's {}.", *report.version, tier_phrase(tier));
  } else {
    report.message =
        fmt::format("Connected to Pro Tools {}. Zelv can build {}.", *report.version, tier_phrase(tier));
    if (report.open_session) {
      report.message += fmt::format(" The session \"{}\" is open: save and close it before Zelv builds one.",
                                    *report.open_session);
    }
  }
  return report;
}

// The same wait bounds each opening call and, through `finish_by`, the whole test including the
// open-session question. With no switch passed, it can't be stopped early.
ConnectionReport test_connection() {
  // The whole test, and not only each of its calls, ends within the two minutes.
  auto connection = connect_by(nullptr, Socket::Clock::now() + opening_wait());
  if (!connection) {
    ConnectionReport report;
    report.message = connection.error().display();
    return report;
  }
  return report_for(**connection);
}

// For example, command 43 with the failure "X" gives "Pro Tools couldn't find the session folder:
// X".
QuorError fail(std::uint8_t command, std::string_view failure) {
  return QuorError::message(fmt::format("Pro Tools couldn't {}: {}", step_name(command), failure));
}

}  // namespace quor_core::ptsl
