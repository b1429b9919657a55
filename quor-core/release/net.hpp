// The HTTP transport of the problem reports: requests go through the system `curl` tool (found
// and run by syscmd), which reads no configuration file of the user's and speaks https only.
// It lives here, above the JSON layer, because its answers are JSON values.
//
//   reports::CurlNet net("https://reports.example");
//   auto answer = net.post("/v1/report/daw", value);
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/json/value.hpp"

namespace quor_core::reports {

// Why a request has no successful answer.
struct NetError {
  enum class Kind : std::uint8_t { NoResponse, Status };
  Kind kind = Kind::NoResponse;
  std::uint16_t status = 0;  // Status only: the HTTP status code
  json::Value body;          // Status only: the response body (null when it is not JSON)

  [[nodiscard]] static NetError no_response() { return {}; }
  [[nodiscard]] static NetError with_status(std::uint16_t code, json::Value body) {
    return {Kind::Status, code, std::move(body)};
  }
};

// A successful (2xx) answer's body, or why there is none. A body that is not one JSON value
// (an empty one included) reads as JSON null; a reply larger than `kMaxReplyBytes` is no answer.
using NetAnswer = std::expected<json::Value, NetError>;

// The HTTP transport of the problem reports.
class Net {
 public:
  virtual ~Net() = default;
  // GET of base address + path.
  [[nodiscard]] virtual NetAnswer get(std::string_view path) const = 0;
  // POST of `body`, written as compact JSON, to base address + path.
  [[nodiscard]] virtual NetAnswer post(std::string_view path, const json::Value& body) const = 0;
};

// The most a reply may hold: the report server answers in a few bytes, and a reply that never ends
// must not fill the memory before the time limit stops it.
inline constexpr std::size_t kMaxReplyBytes = 1 << 20;

// How curl is told to trust the server.
struct CurlSettings {
  // A file of certificates to trust instead of the system's (a test server's own certificate).
  std::optional<std::filesystem::path> ca_file;
  // The time limit of one request, in seconds.
  unsigned max_seconds = 12;
};

// `Net` through the system curl: one process per request, at most `max_seconds` each, never
// retried. Holds no state besides its settings; usable from several threads at once.
class CurlNet final : public Net {
 public:
  // `base`: scheme, host and any path prefix; request paths are appended to it as they are.
  explicit CurlNet(std::string base, CurlSettings settings = {})
      : base_(std::move(base)), settings_(std::move(settings)) {}

  [[nodiscard]] NetAnswer get(std::string_view path) const override;
  [[nodiscard]] NetAnswer post(std::string_view path, const json::Value& body) const override;

 private:
  [[nodiscard]] NetAnswer request(std::string_view path, const std::string* json) const;

  std::string base_;
  CurlSettings settings_;
};

namespace internal {

// The arguments curl is given for one request, the URL last.
[[nodiscard]] std::vector<std::string> curl_arguments(std::string_view base, std::string_view path, bool post,
                                                      const CurlSettings& settings);

// The answer that curl's exit code and standard output (body, a line feed, the status code)
// stand for.
[[nodiscard]] NetAnswer read_curl_output(std::optional<int> exit_code, std::string_view standard_output);

}  // namespace internal
}  // namespace quor_core::reports
