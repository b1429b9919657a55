#include "app/console.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/state.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"

namespace quor_app {
namespace {

class ConsoleReply final : public Reply {
 public:
  explicit ConsoleReply(std::FILE* err) : err_(err) {}

  void send(std::uint64_t /*channel*/, std::string message) override {
    std::lock_guard lock(mutex_);
    if (answer_) return;  // late messages are dropped, as the window drops them
    fmt::print(err_, "{}\n", message);
    std::fflush(err_);
  }

  void finish(Answer answer) override {
    std::lock_guard lock(mutex_);
    if (answer_) return;
    answer_ = std::move(answer);
    done_.notify_all();
  }

  Answer wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return answer_.has_value(); });
    return *answer_;
  }

 private:
  std::FILE* err_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<Answer> answer_;
};

}  // namespace

int run_headless(std::span<const Command> table, std::string_view name, std::string_view args_json,
                 std::FILE* out, std::FILE* err, std::optional<std::filesystem::path> data_dir) {
  const Command* command = find_command(table, name);
  if (command == nullptr) {
    fmt::print(err, "{}\n", not_found_text(name));
    return 2;
  }
  auto args = quor_core::json::parse_value(args_json);
  if (!args || !args->is_object()) {
    fmt::print(err, "The arguments must be one JSON object: {}\n",
               args ? std::string("this is another kind of value") : args.error().text());
    return 2;
  }
  if (auto key = channel_key(*command); key && args->find(*key) == nullptr) {
    quor_core::json::Value channel;
    channel.data = quor_core::json::Value::Object{};
    channel.set(std::string("zelvChannel"), quor_core::json::Value{std::uint64_t{1}});
    args->set(std::string(*key), std::move(channel));
  }
  const std::string args_text = quor_core::json::write_value(*args);

  auto pool = quor_core::workers::Pool::start(2);
  if (!pool) {
    fmt::print(err, "{}\n", pool.error().display());
    return 1;
  }
  AppState state;
  player::PlayerState player;
  AppHandle app{state, player, **pool, std::move(data_dir)};
  auto reply = std::make_shared<ConsoleReply>(err);
  dispatch(table, app, command->name, args_text, reply);
  Answer answer = reply->wait();
  (*pool)->shutdown();
  if (!answer) {
    fmt::print(err, "{}\n", answer.error());
    return 1;
  }
  fmt::print(out, "{}\n", *answer);
  return 0;
}

int run_headless(std::string_view name, std::string_view args_json, std::FILE* out, std::FILE* err,
                 std::optional<std::filesystem::path> data_dir) {
  return run_headless(commands(), name, args_json, out, err, std::move(data_dir));
}

}  // namespace quor_app
