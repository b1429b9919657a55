// The dispatcher as the window's command handler: each call from the page is handed to
// `quor_app::dispatch`, and a name that is no command is answered with the shell's not-found text.
#pragma once

#include <memory>

#include "app/call.hpp"
#if __has_include("app/shell/bridge.hpp")
#include "app/shell/bridge.hpp"
#else
// The window's seam, as the window declares it, until the window is in this tree.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
namespace quor_app::shell {
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void send(std::uint64_t channel, std::string message_json) = 0;
  virtual void finish(std::expected<std::string, std::string> answer) = 0;
};
using ResponderPtr = std::shared_ptr<Responder>;
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual void call(std::string_view command, std::string_view args_json, ResponderPtr out) = 0;
};
}  // namespace quor_app::shell
#endif

namespace quor_app {

// Keeps `app` by reference; it must outlive the handler.
[[nodiscard]] std::unique_ptr<shell::CommandHandler> dispatch_handler(AppHandle& app);

}  // namespace quor_app
