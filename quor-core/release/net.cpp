/*
 * Turns a GET or POST into one run of the system curl and its output into JSON or an error. `get`
 * and `post` both end in `request`, which builds the arguments, feeds any body through standard
 * input and gathers the output up to a limit. `read_curl_output` then splits off the status code
 * that the "-w" argument made curl append after the body. Failing to find, run or finish curl
 * gives NoResponse; a status outside 2xx keeps its code and body.
 */
#include "quor-core/release/net.hpp"

#include <fmt/format.h>

#include "quor-core/base/syscmd.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/base/version.hpp"

namespace quor_core::reports {
namespace {

std::string user_agent() { return fmt::format("ZelvAudio/{}", version::kNumber); }

std::string_view trim_ascii(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\n\v\f\r") - first + 1);
}

// A status code as curl writes it: decimal digits, one leading "+" allowed, 1 to 65535.
std::optional<std::uint16_t> status_code(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so a long run of digits is refused before the 32-bit value can
    // wrap: at most 65535 * 10 + 9 is ever computed.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

NetAnswer CurlNet::get(std::string_view path) const { return request(path, nullptr); }

NetAnswer CurlNet::post(std::string_view path, const json::Value& body) const {
  // The text has to outlive the call, since `request` takes a pointer to it and a view of it feeds
  // curl. A null pointer is what marks a GET.
  const std::string text = json::write_value(body);
  return request(path, &text);
}

NetAnswer CurlNet::request(std::string_view path, const std::string* json) const {
  auto command = syscmd::system_command("curl");
  if (!command) return std::unexpected(NetError::no_response());
  command->arguments = internal::curl_arguments(base_, path, json != nullptr, settings_);
  // The body, then a line feed and the status code of at most five digits.
  constexpr std::size_t kMaxOutput = kMaxReplyBytes + 6;
  std::string output;
  const auto run =
      syscmd::run_streamed(*command, json != nullptr ? std::string_view(*json) : std::string_view{},
                           [&](std::span<const char> piece) {
                             // Tested before appending, so `output` never grows past the limit.
                             // Returning false ends the run as stopped, which below becomes
                             // NoResponse rather than a truncated body.
                             if (output.size() + piece.size() > kMaxOutput) return false;
                             output.append(piece.data(), piece.size());
                             return true;
                           });
  if (!run || run->stopped || !run->exit_code) return std::unexpected(NetError::no_response());
  return internal::read_curl_output(run->exit_code, output);
}

namespace internal {

std::vector<std::string> curl_arguments(std::string_view base, std::string_view path, bool post,
                                        const CurlSettings& settings) {
  // "-q" must come first to keep curl from reading a configuration file of the user's.
  std::vector<std::string> args = {"-q",         "--proto",
                                   "=https",     "--proto-redir",
                                   "=https",     "-sS",
                                   "--max-time", std::to_string(settings.max_seconds),
                                   "-w",         "\n%{http_code}",
                                   "-A",         user_agent()};
  if (settings.ca_file) {
    args.emplace_back("--cacert");
    args.push_back(settings.ca_file->native());
  }
  if (post) {
    // "@-" makes curl read the body from standard input, which keeps it out of the argument list,
    // and "--data-binary" sends it without stripping line breaks.
    for (const char* a : {"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", "@-"}) {
      args.emplace_back(a);
    }
  }
  args.push_back(fmt::format("{}{}", base, path));
  return args;
}

NetAnswer read_curl_output(std::optional<int> exit_code, std::string_view standard_output) {
  const std::string text = quor_core::text::lossy_utf8(standard_output);
  // The body may hold line feeds of its own, so the last one is the separator: "a\nb\n+201" splits
  // into "a\nb" and "+201". With no line feed at all, the whole text is the status and the body is
  // empty.
  const std::size_t last = text.rfind('\n');
  std::string body = last == std::string::npos ? std::string() : text.substr(0, last);
  const std::string_view status_text =
      last == std::string::npos ? std::string_view(text) : std::string_view(text).substr(last + 1);
  // A code may have been written before curl failed, as in a time-out midway through the body, so
  // the exit code overrules it. An absent exit code also differs from 0 and ends here.
  if (exit_code != 0) return std::unexpected(NetError::no_response());
  const auto code = status_code(trim_ascii(status_text));
  if (!code) return std::unexpected(NetError::no_response());
  // Whitespace around the value is allowed; anything that is not one JSON value counts as null.
  auto value = json::parse_value(body);
  json::Value read = value ? std::move(*value) : json::Value();
  // Curl isn't told to follow redirects, so a 302 arrives here as a status error like a 404.
  if (*code >= 200 && *code <= 299) return read;
  return std::unexpected(NetError::with_status(*code, std::move(read)));
}

}  // namespace internal
}  // namespace quor_core::reports
