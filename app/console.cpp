#include "app/console.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "app/shell/setup.hpp"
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
    return kExitUnusable;
  }
  auto args = quor_core::json::parse_value(args_json);
  if (!args || !args->is_object()) {
    fmt::print(err, "The arguments must be one JSON object: {}\n",
               args ? std::string("this is another kind of value") : args.error().text());
    return kExitUnusable;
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
    return kExitFailed;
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
    return answer.error() == kNotBuilt ? kExitNotBuilt : kExitFailed;
  }
  fmt::print(out, "{}\n", *answer);
  return kExitAnswered;
}

int run_headless(std::string_view name, std::string_view args_json, std::FILE* out, std::FILE* err,
                 std::optional<std::filesystem::path> data_dir) {
  return run_headless(commands(), name, args_json, out, err, std::move(data_dir));
}

std::string usage_text(std::span<const Command> table) {
  std::string text =
      "Usage: zelv-cmd NAME ['JSON-ARGUMENTS']\n"
      "       zelv-cmd --help | --version\n"
      "\n"
      "Runs one command of Zelv Audio without its window. The arguments are one JSON object\n"
      "({} when left out). The answer is printed on standard output as compact JSON; progress\n"
      "messages go to standard error, one JSON line each, and so does a failure's sentence.\n"
      "\n"
      "Exit status:\n"
      "  0  the command answered\n"
      "  1  the command failed; its sentence is on standard error\n"
      "  2  no command has that name, or the arguments are not one JSON object\n"
      "  3  the command's part of Zelv Audio isn't built yet\n"
      "\n"
      "Data folder: ZELV_DATA_DIR when it holds a full path, else $XDG_DATA_HOME/Zelv Audio,\n"
      "else ~/.local/share/Zelv Audio.\n"
      "\n"
      "Commands and their argument keys ([key]: may be left out):\n";
  std::vector<const Command*> sorted;
  for (const Command& c : table) sorted.push_back(&c);
  std::ranges::sort(sorted, {}, &Command::name);
  std::size_t width = 0;
  for (const Command* c : sorted) width = std::max(width, c->name.size());
  for (const Command* c : sorted) {
    std::string keys;
    for (const Param& p : c->params) {
      if (p.channel) continue;
      if (!keys.empty()) keys += ' ';
      keys += p.optional ? fmt::format("[{}]", p.key) : std::string(p.key);
    }
    text += fmt::format("  {:<{}}  {}", c->name, width, keys);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text += '\n';
  }
  return text;
}

int run_command_line(std::span<const Command> table, std::span<const std::string_view> args, std::FILE* out,
                     std::FILE* err, std::optional<std::filesystem::path> data_dir) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    fmt::print(out, "{}", usage_text(table));
    return kExitAnswered;
  }
  if (args.size() == 1 && args[0] == "--version") {
    fmt::print(out, "zelv-cmd (Zelv Audio) {}\n", shell::app_version);
    return kExitAnswered;
  }
  if (args.empty() || args.size() > 2 || args[0].starts_with('-')) {
    fmt::print(err, "usage: zelv-cmd NAME ['JSON-ARGUMENTS']; zelv-cmd --help lists the commands\n");
    return kExitUnusable;
  }
  return run_headless(table, args[0], args.size() == 2 ? args[1] : "{}", out, err, std::move(data_dir));
}

}  // namespace quor_app
