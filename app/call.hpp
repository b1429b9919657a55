// One command call as the command layer sees it: its name, its parsed arguments, the progress
// channels it was given and the one-shot means of answering it.
//
//   Answer body(Call& call) {
//     QUOR_TRY_ANSWER(auto root, call.arg<std::string>("root"));
//     auto events = call.channel("onEvent");
//     events.send(R"({"type":"started","total":0})");
//     return json_answer(nullptr);
//   }
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quor-core/base/error.hpp"
#include "quor-core/base/version.hpp"
#include "quor-core/json/args.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/json/value.hpp"

namespace quor_core::workers {
class Pool;
}

namespace quor_app {

struct AppState;
namespace player {
struct PlayerState;
}

// A command's answer: compact JSON text on success, the user's sentence on failure.
using Answer = std::expected<std::string, std::string>;

// Where a call's progress messages and its answer go. Every member may be called from any thread.
class Reply {
 public:
  virtual ~Reply() = default;
  // One progress message, a compact JSON text, on the interface's channel `channel`.
  virtual void send(std::uint64_t channel, std::string message) = 0;
  // The call's answer; the dispatcher calls it exactly once per handled call.
  virtual void finish(Answer answer) = 0;
};

using ReplyPtr = std::shared_ptr<Reply>;

// What commands share for the life of the process: the two managed objects, the blocking worker
// pool, where the application's data lives and who notes audit entries.
struct AppHandle {
  AppState& state;
  player::PlayerState& player;
  quor_core::workers::Pool& pool;
  // Set: the application-data folder used instead of the usual one.
  std::optional<std::filesystem::path> data_dir;
  std::string by = "Zelv Audio " + std::string(quor_core::version::kNumber);
};

// The application's data folder (not created). Error: "Couldn't find the app's data folder: {}".
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_dir(const AppHandle& app);

// A progress channel of one call. Sending never fails the command: a message that cannot be
// delivered is dropped.
class Channel {
 public:
  Channel() = default;
  Channel(ReplyPtr reply, std::uint64_t id) : reply_(std::move(reply)), id_(id) {}
  // Hands one JSON message over; false when there is no channel to take it.
  bool send(std::string message) const;
  [[nodiscard]] std::uint64_t id() const noexcept { return id_; }

 private:
  ReplyPtr reply_;
  std::uint64_t id_ = 0;
};

// A channel reference as the interface passes it: {"zelvChannel": N}, N a positive whole number.
struct ChannelRef {
  std::uint64_t zelv_channel = 0;
};
QUOR_JSON_RECORD(ChannelRef);

class Call {
 public:
  Call(AppHandle& app, std::string_view command, quor_core::json::Value args, ReplyPtr reply)
      : app_(app), command_(command), args_(std::move(args)), reply_(std::move(reply)) {}

  [[nodiscard]] AppHandle& app() const noexcept { return app_; }
  [[nodiscard]] AppState& state() const noexcept { return app_.state; }
  [[nodiscard]] player::PlayerState& player() const noexcept { return app_.player; }
  [[nodiscard]] std::string_view command() const noexcept { return command_; }
  [[nodiscard]] const quor_core::json::Value& args() const noexcept { return args_; }

  // A required argument, with the shell's argument error as the failure sentence.
  template <class T>
  [[nodiscard]] std::expected<T, std::string> arg(std::string_view key) const {
    auto v = quor_core::json::arg<T>(args_, command_, key);
    if (!v) return std::unexpected(v.error().display());
    return std::move(*v);
  }
  // An optional argument: a missing key or null is none.
  template <class T>
  [[nodiscard]] std::expected<std::optional<T>, std::string> optional_arg(std::string_view key) const {
    auto v = quor_core::json::optional_arg<T>(args_, command_, key);
    if (!v) return std::unexpected(v.error().display());
    return std::move(*v);
  }
  // A required argument of any JSON form.
  [[nodiscard]] std::expected<const quor_core::json::Value*, std::string> value(std::string_view key) const;
  // The channel passed under `key`; a channel that takes nothing when the key is not there.
  [[nodiscard]] Channel channel(std::string_view key) const;

  // Answers the call; only the first answer counts.
  void finish(Answer answer);
  [[nodiscard]] bool finished() const noexcept { return finished_.load(std::memory_order_acquire); }

 private:
  AppHandle& app_;
  std::string command_;
  quor_core::json::Value args_;
  ReplyPtr reply_;
  std::atomic<bool> finished_{false};
};

// A value written as the compact JSON answer, or the writer's failure as the sentence.
template <class T>
[[nodiscard]] Answer json_answer(const T& value) {
  auto text = quor_core::json::write(value);
  if (!text) return std::unexpected(text.error().text());
  return std::move(*text);
}

// The compact answer `null`.
[[nodiscard]] inline Answer null_answer() { return std::string("null"); }

// An error's sentence as a failed answer.
[[nodiscard]] inline Answer error_answer(const quor_core::QuorError& error) {
  return std::unexpected(error.display());
}

}  // namespace quor_app

// Inside a body returning `Answer`: takes the value of an expected whose error is a sentence
// (a std::string) or a QuorError, or answers with that sentence.
#define QUOR_ANSWER_CAT2(a, b) a##b
#define QUOR_ANSWER_CAT(a, b) QUOR_ANSWER_CAT2(a, b)
#define QUOR_TRY_ANSWER(decl, expr)                                                                          \
  auto QUOR_ANSWER_CAT(quor_answer_, __LINE__) = (expr);                                                     \
  if (!QUOR_ANSWER_CAT(quor_answer_, __LINE__))                                                              \
    return std::unexpected(::quor_app::internal::sentence(QUOR_ANSWER_CAT(quor_answer_, __LINE__).error())); \
  decl = std::move(*QUOR_ANSWER_CAT(quor_answer_, __LINE__))

namespace quor_app::internal {
[[nodiscard]] inline std::string sentence(const std::string& s) { return s; }
[[nodiscard]] inline std::string sentence(const quor_core::QuorError& e) { return e.display(); }
}  // namespace quor_app::internal
