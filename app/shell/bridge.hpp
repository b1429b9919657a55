// The seam between the window and the command layer: every command the page sends arrives here as a
// name and its JSON arguments, and goes back as exactly one answer, with progress messages on the
// page's channels in between. The window implements `Responder`; the command dispatcher implements
// `CommandHandler`. Nothing here knows GTK or the JSON layer.
//
//   void MyHandler::call(std::string_view name, std::string_view args, ResponderPtr out) {
//     if (name == "ping") return out->finish(std::string("\"pong\""));
//     out->finish(std::unexpected(std::string("Zelv doesn't know that command.")));
//   }
//
// Channels: the page passes a channel as an argument value of the form {"zelvChannel": N}, N a
// positive whole number; the command reads N under its own argument key (for example "onEvent")
// and sends its progress with `Responder::send(N, ...)`.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quor_app::shell {

// The key under which a channel argument carries its number.
inline constexpr std::string_view channel_key = "zelvChannel";

// Where one command's progress and answer go. Every member may be called from any thread; the
// window carries each message over to its main loop.
class Responder {
 public:
  virtual ~Responder() = default;

  // Sends one progress message, a JSON text, on channel `channel`. Messages sent on one channel
  // reach the page in the order of these calls. Messages sent after `finish`, or once the window is
  // gone, are dropped.
  virtual void send(std::uint64_t channel, std::string message_json) = 0;

  // Answers the command: a compact JSON text on success, the error sentence on failure. Only the
  // first call counts; later calls are ignored. A responder released without an answer answers
  // with an error sentence of its own, so the page's call never hangs.
  virtual void finish(std::expected<std::string, std::string> answer) = 0;
};

using ResponderPtr = std::shared_ptr<Responder>;

// Takes the page's commands. `call` runs on the main thread, once per command; a command that
// works long keeps `out` and answers later from its worker. `args_json` is the JSON object of
// arguments as the page sent it.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual void call(std::string_view command, std::string_view args_json, ResponderPtr out) = 0;
};

// The answer of a command layer that isn't there yet: every command fails with
// "This part of Zelv Audio isn't built yet."
[[nodiscard]] std::unique_ptr<CommandHandler> not_built_handler();

// The sentence `not_built_handler` answers with.
inline constexpr std::string_view not_built_sentence = "This part of Zelv Audio isn't built yet.";

}  // namespace quor_app::shell
