/*
 * Takes a command's name and its arguments as JSON text and sees that one answer reaches the
 * Reply. dispatch looks the name up, then calls run directly or from a pool job; run parses the
 * arguments, checks them and gives the body a Call to work with. Refusals, results and caught
 * exceptions all leave through Call::finish, whose flag lets only the first one out.
 */
#include "app/dispatch.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "quor-core/base/platform.hpp"
#include "quor-core/base/sync.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/release/failure_hook.hpp"

namespace quor_app {

const quor_core::json::Table& json_table(const ChannelRef*) {
  static const quor_core::json::Record<ChannelRef> t =
      quor_core::json::record<ChannelRef>("ChannelRef").field<&ChannelRef::zelv_channel>("zelvChannel");
  return t;
}

std::expected<std::filesystem::path, std::string> data_dir(const AppHandle& app) {
  // A folder set in the handle wins, and the platform is then not asked at all.
  if (app.data_dir) return *app.data_dir;
  auto dir = quor_core::platform::app_data_dir();
  if (!dir)
    return std::unexpected(fmt::format("Couldn't find the app's data folder: {}", dir.error().display()));
  return std::move(*dir);
}

bool Channel::send(std::string message) const {
  // Id 0 stands for no channel, so a job can report without first asking whether anyone listens.
  // True means only that the reply took the message without throwing.
  if (!reply_ || id_ == 0) return false;
  try {
    reply_->send(id_, std::move(message));
    return true;
  } catch (...) {
    // A window that has gone away must not stop the job that reports to it.
    return false;
  }
}

std::expected<const quor_core::json::Value*, std::string> Call::value(std::string_view key) const {
  const quor_core::json::Value* v = args_.find(key);
  if (v == nullptr)
    return std::unexpected(
        quor_core::json::invalid_args_text(command_, key, quor_core::json::missing_key_text(command_, key)));
  return v;
}

// A missing or misshapen reference gives an empty Channel instead of an error; refusing bad ones
// is left to args::channel, which runs before the body.
Channel Call::channel(std::string_view key) const {
  const quor_core::json::Value* v = args_.find(key);
  if (v == nullptr) return {};
  auto ref = quor_core::json::read_value<ChannelRef>(*v);
  if (!ref) return {};
  return Channel(reply_, ref->zelv_channel);
}

void Call::finish(Answer answer) {
  // Testing and setting the flag is one atomic step, so of two threads finishing together just one
  // goes on. The flag is set before the handover, so an answer whose handover throws isn't tried
  // again.
  if (finished_.exchange(true, std::memory_order_acq_rel)) return;
  try {
    reply_->finish(std::move(answer));
  } catch (...) {
    // The answer could not be handed over; there is nobody left to tell.
  }
}

namespace args {

std::expected<void, std::string> any(const quor_core::json::Value& args, std::string_view command,
                                     std::string_view key) {
  if (args.find(key) == nullptr)
    return std::unexpected(
        quor_core::json::invalid_args_text(command, key, quor_core::json::missing_key_text(command, key)));
  return {};
}

std::expected<void, std::string> channel(const quor_core::json::Value& args, std::string_view command,
                                         std::string_view key) {
  auto ref = quor_core::json::arg<ChannelRef>(args, command, key);
  if (!ref) return std::unexpected(ref.error().display());
  // Zero reads as a valid integer, so it needs its own test; let through, it would give a channel
  // on which every send returns false.
  if (ref->zelv_channel == 0)
    return std::unexpected(quor_core::json::invalid_args_text(
        command, key, "invalid value: integer `0`, expected a channel number from 1"));
  return {};
}

}  // namespace args

const Command* find_command(std::span<const Command> table, std::string_view name) noexcept {
  // These bounds also bind the table: a command with a 5-byte name could be listed there but never
  // found.
  if (name.size() < 6 || name.size() > 24) return nullptr;
  for (const Command& c : table)
    if (c.name.size() == name.size() && c.name == name) return &c;
  return nullptr;
}

std::optional<std::string_view> channel_key(const Command& command) noexcept {
  for (const Param& p : command.params)
    if (p.channel) return p.key;
  return std::nullopt;
}

std::string not_found_text(std::string_view name) { return fmt::format("command {} not found", name); }

Answer not_built(Call&) { return std::unexpected(std::string(kNotBuilt)); }

namespace {

// Reads the arguments, checks them in table order, runs the body and answers once.
void run(const Command& command, AppHandle& app, std::string_view args_json, const ReplyPtr& reply) {
  auto parsed = quor_core::json::parse_value(args_json);
  if (!parsed || !parsed->is_object()) {
    const std::string why =
        parsed ? std::string("the arguments are not a JSON object") : parsed.error().text();
    // There are no usable arguments here, so this Call holds an empty value and serves only to
    // send the refusal.
    Call refused(app, command.name, quor_core::json::Value{}, reply);
    refused.finish(std::unexpected(fmt::format("invalid args for command `{}`: {}", command.name, why)));
    return;
  }
  Call call(app, command.name, std::move(*parsed), reply);
  try {
    for (const Param& p : command.params) {
      // The pointer is called without a null test, so each Param in a table needs a check. The
      // first failure ends the run: with two bad arguments, the answer names the one listed first.
      if (auto ok = p.check(call.args(), command.name, p.key); !ok) {
        call.finish(std::unexpected(std::move(ok.error())));
        return;
      }
      // Every path and name a command is given passes here, wherever it sits in the argument.
      if (const auto* v = call.args().find(p.key); v != nullptr && quor_core::json::holds_nul(*v)) {
        call.finish(std::unexpected(
            quor_core::json::invalid_args_text(command.name, p.key, quor_core::json::kNulInText)));
        return;
      }
    }
    // If the body has already answered through `call`, the value it returns is dropped by the flag
    // in finish.
    call.finish(command.body(call));
  } catch (...) {
    // A body that throws has failed in a way it did not plan for: the user gets the sentence and a
    // crash record is kept (unless this thread expects such failures).
    const quor_core::QuorError error = quor_core::sync::current_exception_error();
    const std::string message = error.display();
    quor_core::reports::report_failure({message, __FILE__, static_cast<std::uint32_t>(__LINE__)});
    // Does nothing when an answer went out before the exception, though the failure has still been
    // reported above.
    call.finish(std::unexpected(message));
  }
}

}  // namespace

// `args_json` is only a view, so an asynchronous job takes its own copy of the text. The table
// entry and `app` are not copied: both must stay alive, and the entry in place, until the job has
// run.
bool dispatch(std::span<const Command> table, AppHandle& app, std::string_view name,
              std::string_view args_json, ReplyPtr reply) {
  const Command* command = find_command(table, name);
  if (command == nullptr) return false;
  if (command->kind == Kind::Sync) {
    run(*command, app, args_json, reply);
    return true;
  }
  // The task owns everything it needs; nobody waits for it.
  auto job = [command, &app, args = std::string(args_json), reply] { run(*command, app, args, reply); };
  // The job holds its own copy of `reply`, so one is still left here to answer with when the pool
  // refuses the job.
  if (!app.pool.post(std::move(job))) {
    Call refused(app, command->name, quor_core::json::Value{}, reply);
    refused.finish(std::unexpected(std::string("Zelv is closing, so it can't start that now.")));
  }
  return true;
}

bool dispatch(AppHandle& app, std::string_view name, std::string_view args_json, ReplyPtr reply) {
  return dispatch(commands(), app, name, args_json, std::move(reply));
}

}  // namespace quor_app
