/*
 * Wraps another command handler and answers three test commands itself, passing the others on with
 * their responder. Each command answers through the responder it is given, at once or, for
 * progress, from a thread of its own.
 */
#include "app/shell/test_commands.hpp"

#include "app/shell/window.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "quor-core/json/value.hpp"

namespace quor_app::shell {

namespace {

// The whole number after `"key":` in `json`; a shallow scan that is enough for test arguments.
std::optional<std::uint64_t> number_after(std::string_view json, std::string_view key) {
  std::string quoted = fmt::format("\"{}\"", key);
  auto at = json.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  at = json.find(':', at + quoted.size());
  if (at == std::string_view::npos) return std::nullopt;
  ++at;
  while (at < json.size() && json[at] == ' ') ++at;
  std::uint64_t value = 0;
  // Reads digits up to the first other character, so `{"count":20}` gives 20. A quoted or negative
  // number gives nothing, and so does one too large for 64 bits.
  auto [end, ec] = std::from_chars(json.data() + at, json.data() + json.size(), value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

class TestCommands final : public CommandHandler {
 public:
  explicit TestCommands(std::unique_ptr<CommandHandler> rest) : rest_(std::move(rest)) {}

  void call(std::string_view command, std::string_view args, ResponderPtr out) override {
    if (command == "zelv_test_echo") {
      out->finish(std::string(args));
      return;
    }
    if (command == "zelv_test_progress") {
      // The scan starts at "onEvent", so the same key earlier in the arguments isn't taken for the
      // channel.
      auto on_event = args.find("\"onEvent\"");
      auto channel = on_event == std::string_view::npos ? std::nullopt
                                                        : number_after(args.substr(on_event), channel_key);
      if (!channel) {
        out->finish(std::unexpected(std::string("The test command needs a channel.")));
        return;
      }
      std::uint64_t count = std::min<std::uint64_t>(number_after(args, "count").value_or(5), 1000);
      // The thread owns the responder, which keeps it alive after this call has returned.
      std::thread([out = std::move(out), channel = *channel, count] {
        for (std::uint64_t i = 1; i <= count; ++i) {
          out->send(channel, fmt::format(R"({{"type":"step","done":{},"total":{}}})", i, count));
        }
        out->finish(fmt::format(R"({{"sent":{}}})", count));
      }).detach();
      return;
    }
    if (command == "zelv_test_answer_dialog") {
      auto parsed = quor_core::json::parse_value(args);
      const quor_core::json::Value* answer = parsed ? parsed->find("answer") : nullptr;
      if (answer == nullptr) {
        out->finish(std::unexpected(std::string("The test command needs an answer.")));
        return;
      }
      // Queued before the answer goes out, so a test that waits for the answer can open its dialog
      // right away. `answer` points into `parsed`, which must live until here.
      answer_next_dialog(quor_core::json::write_value(*answer));
      out->finish(std::string("null"));
      return;
    }
    rest_->call(command, args, std::move(out));
  }

 private:
  std::unique_ptr<CommandHandler> rest_;
};

}  // namespace

std::unique_ptr<CommandHandler> with_test_commands(std::unique_ptr<CommandHandler> rest) {
  return std::make_unique<TestCommands>(std::move(rest));
}

}  // namespace quor_app::shell
