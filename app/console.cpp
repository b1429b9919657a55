/*
 * Runs the application's commands from a terminal or script, without a window. A call is first
 * prepared, which checks its name and arguments, then dispatched with a reply object that prints
 * progress and blocks the caller until the answer is there. The outcome becomes a status and a
 * text, printed either plainly for a single call or as one JSON line in a sequence. A single call
 * gets a session of its own, while a sequence shares one session, so state left by one command is
 * seen by the next. The command-line entry point chooses between these modes, the help and the
 * version.
 */
#include "app/console.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/setup.hpp"
#include "app/state.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"

namespace quor_app {
namespace {

// Lets a command that may answer from another thread be used as a plain blocking call. The mutex
// guards answer_ and also keeps progress lines whole when several threads send. The stream is
// borrowed, not closed here; once the answer is set it is no longer written to, even if a command
// still holds the reply.
class ConsoleReply final : public Reply {
 public:
  explicit ConsoleReply(std::FILE* err) : err_(err) {}

  void send(std::uint64_t /*channel*/, std::string message) override {
    std::lock_guard lock(mutex_);
    if (answer_) return;  // late messages are dropped, as the window drops them
    fmt::print(err_, "{}\n", message);
    // Flushed for each message, so that a reader on a pipe sees progress while the command is
    // still running.
    std::fflush(err_);
  }

  void finish(Answer answer) override {
    std::lock_guard lock(mutex_);
    // The first answer wins; a second finish changes nothing.
    if (answer_) return;
    answer_ = std::move(answer);
    done_.notify_all();
  }

  Answer wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers a command that finished before the wait began, as well as spurious
    // wake-ups.
    done_.wait(lock, [&] { return answer_.has_value(); });
    // Returns a copy, and answer_ stays set, which is what makes later send and finish calls do
    // nothing.
    return *answer_;
  }

 private:
  std::FILE* err_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<Answer> answer_;
};

// One call's outcome: its status, and its answer (compact JSON) or its sentence.
struct Outcome {
  int status = kExitAnswered;
  std::string text;
};

// A call the dispatcher can be handed: the command and its arguments as compact JSON.
struct Prepared {
  const Command* command = nullptr;
  std::string args_text;
};

// Checks what can be checked without a session, so a bad call costs no worker threads. The name
// comes first: an unknown command with broken arguments is reported as unknown. `args` may carry a
// parse error in place of a value, and it is taken by value because a channel may be added to it.
std::expected<Prepared, Outcome> prepare(std::span<const Command> table, std::string_view name,
                                         std::expected<quor_core::json::Value, std::string> args) {
  const Command* command = find_command(table, name);
  if (command == nullptr) return std::unexpected(Outcome{kExitUnusable, not_found_text(name)});
  if (!args || !args->is_object())
    return std::unexpected(Outcome{
        kExitUnusable, fmt::format("The arguments must be one JSON object: {}",
                                   args ? std::string("this is another kind of value") : args.error())});
  // A command that takes a channel gets {"zelvChannel":1} under its key when the caller gave none.
  // The number has no effect on the output, as ConsoleReply ignores which channel a message
  // belongs to. A key the caller did give is left as it is.
  if (auto key = channel_key(*command); key && args->find(*key) == nullptr) {
    quor_core::json::Value channel;
    channel.data = quor_core::json::Value::Object{};
    channel.set(std::string("zelvChannel"), quor_core::json::Value{std::uint64_t{1}});
    args->set(std::string(*key), std::move(channel));
  }
  return Prepared{command, quor_core::json::write_value(*args)};
}

std::expected<quor_core::json::Value, std::string> parsed(std::string_view text) {
  auto value = quor_core::json::parse_value(text);
  if (!value) return std::unexpected(value.error().text());
  return std::move(*value);
}

// What the calls of one process share: the application's state, the player and the worker pool.
// Held by pointer, as the handle refers to its own members.
struct Session {
  // These members are declared before `app`, which refers to them, so that `app` is destroyed
  // first.
  AppState state;
  player::PlayerState player;
  std::unique_ptr<quor_core::workers::Pool> pool;
  std::optional<AppHandle> app;

  Session() = default;
  // A copy would hold a handle that still points at the first session's members.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    // The pool is shut down in the destructor's body, while the state, the player and the handle
    // still exist. The check covers a session that never received its pool.
    if (pool) pool->shutdown();
  }
};

// The pool is started first, since it is the step whose failure is reported; no session is built
// without one. The handle is made last, once the state, the player and the pool are at their final
// addresses on the heap, so its references stay good when the returned pointer is moved.
std::expected<std::unique_ptr<Session>, std::string> start_session(
    std::optional<std::filesystem::path> data_dir) {
  auto pool = quor_core::workers::Pool::start(2);
  if (!pool) return std::unexpected(pool.error().display());
  auto session = std::make_unique<Session>();
  session->pool = std::move(*pool);
  session->app.emplace(session->state, session->player, *session->pool, std::move(data_dir));
  return session;
}

// Runs one prepared call to its end, whether the command answers at once or later from another
// thread. The reply is shared, so a command that keeps it past this function doesn't hold a
// dangling object.
Outcome answer(std::span<const Command> table, AppHandle& app, const Prepared& call, std::FILE* err) {
  auto reply = std::make_shared<ConsoleReply>(err);
  dispatch(table, app, call.command->name, call.args_text, reply);
  Answer answer = reply->wait();
  // The comparison comes before the move because braced initialisers are evaluated from left to
  // right; the sentence is still intact when it is tested.
  if (!answer) return {answer.error() == kNotBuilt ? kExitNotBuilt : kExitFailed, std::move(answer.error())};
  return {kExitAnswered, std::move(*answer)};
}

// --lines --------------------------------------------------------------------------------------

constexpr std::string_view kLineForm = R"(Each line is one JSON object: {"command": NAME, "args": {...}}.)";

// One line of `in` without its line end, or none at the end of the input. A line longer than
// kArgumentsCap is read to its end but answered as too long, so the next line is still found.
struct Line {
  std::string text;
  bool too_long = false;
};
// An empty line gives an empty Line, which differs from no Line at the end of the input. A last
// line without a newline is still returned.
std::optional<Line> read_line(std::FILE* in) {
  Line line;
  // Kept as int, since a char couldn't tell EOF from a byte of the input.
  int c = std::getc(in);
  if (c == EOF) return std::nullopt;
  for (; c != EOF && c != '\n'; c = std::getc(in)) {
    // A line of exactly kArgumentsCap bytes is accepted; the next byte sets too_long. From there
    // on bytes are read but not stored, which bounds the memory a single line can take.
    if (line.text.size() < kArgumentsCap)
      line.text.push_back(static_cast<char>(c));
    else
      line.too_long = true;
  }
  return line;
}

// Empty text counts as blank too. "\r" is included so that an empty line with a Windows line end
// is skipped.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\r") == std::string_view::npos; }

// The command a line names (none when it names none) and its outcome.
std::pair<std::optional<std::string>, Outcome> run_line(std::span<const Command> table, AppHandle& app,
                                                        const Line& line, std::FILE* err) {
  auto refused = [](std::optional<std::string> name, std::string sentence) {
    return std::pair{std::move(name), Outcome{kExitUnusable, fmt::format("{} {}", sentence, kLineForm)}};
  };
  // Tested before parsing, because the stored text is cut off at the cap and would otherwise be
  // reported as broken JSON.
  if (line.too_long)
    return refused(std::nullopt, fmt::format("This line is longer than zelv-cmd reads ({} MiB).",
                                             kArgumentsCap / (1024 * 1024)));
  auto value = quor_core::json::parse_value(line.text);
  if (!value) return refused(std::nullopt, fmt::format("This line isn't JSON: {}.", value.error().text()));
  if (!value->is_object()) return refused(std::nullopt, "This line isn't a JSON object.");
  const quor_core::json::Value* command = value->find("command");
  if (command == nullptr || !command->is_string())
    return refused(std::nullopt, "This line names no command.");
  std::string name = *command->string();
  // A misspelt "args" would otherwise run the command with none.
  for (const auto& member : *value->object())
    if (member.key != "command" && member.key != "args")
      return refused(std::move(name),
                     fmt::format("This line holds \"{}\", which zelv-cmd doesn't know.", member.key));
  const quor_core::json::Value* args = value->find("args");
  // A missing "args" means an empty object. An "args" of another kind, such as a list, is passed
  // on as it is and refused by prepare().
  auto prepared = prepare(table, name,
                          args != nullptr ? *args : quor_core::json::Value(quor_core::json::Value::Object{}));
  // The name is kept even when the call is refused, so the output line can say which command it
  // belongs to.
  if (!prepared) return {std::move(name), std::move(prepared.error())};
  return {std::move(name), answer(table, app, *prepared, err)};
}

// An answer is already compact JSON and goes in unchanged, while an error is a plain sentence and
// has to be written as a JSON string, quoted and escaped. A line that named no command gets
// "command":null, so there is still one output line for it.
void print_line(std::FILE* out, const std::optional<std::string>& name, const Outcome& outcome) {
  using quor_core::json::Value;
  const std::string command = name ? quor_core::json::write_value(Value(*name)) : std::string("null");
  if (outcome.status == kExitAnswered)
    fmt::print(out, "{{\"command\":{},\"status\":{},\"answer\":{}}}\n", command, outcome.status,
               outcome.text);
  else
    fmt::print(out, "{{\"command\":{},\"status\":{},\"error\":{}}}\n", command, outcome.status,
               quor_core::json::write_value(Value(outcome.text)));
  // A script that drives the sequence reads each answer before it writes the next line.
  std::fflush(out);
}

// Arguments given as "-" or "@PATH" --------------------------------------------------------------

std::string read_failure(std::string_view from, int code) {
  return fmt::format("Couldn't read the arguments from {}: {}", from,
                     quor_core::error::plain_io(quor_core::error::IoError::from_errno(code)));
}

// Reads to the end of the stream but gives up as soon as the total would pass kArgumentsCap,
// before the chunk is appended. Exactly kArgumentsCap bytes are accepted.
std::expected<std::string, std::string> read_all(std::FILE* file, std::string_view from) {
  std::string text;
  char buf[64 * 1024];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) {
    if (text.size() + n > kArgumentsCap)
      return std::unexpected(fmt::format("The arguments in {} are longer than zelv-cmd reads ({} MiB).", from,
                                         kArgumentsCap / (1024 * 1024)));
    text.append(buf, n);
  }
  // fread returns 0 both at the end of the file and on an error, so only ferror shows whether the
  // text is complete.
  if (std::ferror(file)) return std::unexpected(read_failure(from, errno));
  return text;
}

// The JSON text of the arguments: the command line's own, or what "-" or "@PATH" names.
std::expected<std::string, std::string> argument_text(std::string_view given, std::FILE* in) {
  if (given == "-") return read_all(in, "standard input");
  if (!given.starts_with('@')) return std::string(given);
  const std::string path(given.substr(1));
  // The deleter closes the file on every way out, including a read that fails or is too long.
  // fclose is never called on null, since unique_ptr skips its deleter then.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  // errno is passed on straight after fopen, before another call can change it.
  if (!file) return std::unexpected(read_failure(path, errno));
  return read_all(file.get(), path);
}

}  // namespace

// The call is prepared before the session starts, so a bad name or bad arguments return status 2
// without a worker pool or a data folder being involved.
int run_headless(std::span<const Command> table, std::string_view name, std::string_view args_json,
                 std::FILE* out, std::FILE* err, std::optional<std::filesystem::path> data_dir) {
  auto prepared = prepare(table, name, parsed(args_json));
  if (!prepared) {
    fmt::print(err, "{}\n", prepared.error().text);
    return prepared.error().status;
  }
  auto session = start_session(std::move(data_dir));
  if (!session) {
    fmt::print(err, "{}\n", session.error());
    return kExitFailed;
  }
  const Outcome outcome = answer(table, *(*session)->app, *prepared, err);
  // Ends the session before the answer is printed, so the pool has been shut down by the time a
  // caller can read the result. The outcome holds its own text and doesn't depend on the session.
  session->reset();
  fmt::print(outcome.status == kExitAnswered ? out : err, "{}\n", outcome.text);
  return outcome.status;
}

int run_headless(std::string_view name, std::string_view args_json, std::FILE* out, std::FILE* err,
                 std::optional<std::filesystem::path> data_dir) {
  return run_headless(commands(), name, args_json, out, err, std::move(data_dir));
}

// One session serves all lines, and a line that fails doesn't stop the ones after it. Lines are
// run strictly one after another, each answer being printed before the next line is read.
int run_lines(std::span<const Command> table, std::FILE* in, std::FILE* out, std::FILE* err,
              std::optional<std::filesystem::path> data_dir) {
  auto session = start_session(std::move(data_dir));
  if (!session) {
    fmt::print(err, "{}\n", session.error());
    return kExitFailed;
  }
  int first_status = kExitAnswered;
  while (auto line = read_line(in)) {
    // Blank lines get no output line. The length is tested first so that an overlong line of
    // spaces is still answered.
    if (!line->too_long && blank(line->text)) continue;
    const auto [name, outcome] = run_line(table, *(*session)->app, *line, err);
    print_line(out, name, outcome);
    // Keeps the first status that isn't 0: outcomes of 0, 1, 0 and 3 return 1.
    if (first_status == kExitAnswered) first_status = outcome.status;
  }
  return first_status;
}

std::string usage_text(std::span<const Command> table) {
  std::string text =
      "Usage: zelv-cmd NAME ['JSON-ARGUMENTS' | - | @FILE]\n"
      "       zelv-cmd --lines\n"
      "       zelv-cmd --help | --version\n"
      "\n"
      "Runs one command of Zelv Audio without its window. The arguments are one JSON object\n"
      "({} when left out); \"-\" reads them from standard input and \"@FILE\" from a file, for\n"
      "arguments longer than a command line takes. The answer is printed on standard output as\n"
      "compact JSON; progress messages go to standard error, one JSON line each, and so does a\n"
      "failure's sentence.\n"
      "\n"
      "With --lines, one process runs a sequence of commands, so that a later command sees the\n"
      "folders an earlier one opened or scanned. Each line of standard input is one JSON object\n"
      "{\"command\": NAME, \"args\": {...}} (\"args\" may be left out). Each answer is one line on\n"
      "standard output, in order: {\"command\": NAME, \"status\": S, \"answer\": ...}, with\n"
      "\"error\": SENTENCE in place of \"answer\" when S is not 0. A line that is no such object\n"
      "gets status 2 and the sequence goes on. Progress stays on standard error.\n"
      "\n"
      "Exit status (S above is the same):\n"
      "  0  the command answered\n"
      "  1  the command failed; its sentence is on standard error\n"
      "  2  no command has that name, or the arguments are not one JSON object (or can't be read)\n"
      "  3  the command's part of Zelv Audio isn't built yet\n"
      "With --lines: 0 when every command answered, else the status of the first that did not.\n"
      "\n"
      "Data folder: ZELV_DATA_DIR when it holds a full path, else $XDG_DATA_HOME/Zelv Audio,\n"
      "else ~/.local/share/Zelv Audio.\n"
      "\n"
      "Commands and their argument keys ([key]: may be left out):\n";
  // Pointers are sorted rather than the table, which is read-only and whose entries needn't be
  // copied.
  std::vector<const Command*> sorted;
  for (const Command& c : table) sorted.push_back(&c);
  std::ranges::sort(sorted, {}, &Command::name);
  std::size_t width = 0;
  for (const Command* c : sorted) width = std::max(width, c->name.size());
  for (const Command* c : sorted) {
    std::string keys;
    for (const Param& p : c->params) {
      // The console supplies channels itself, so they aren't shown as keys to fill in.
      if (p.channel) continue;
      if (!keys.empty()) keys += ' ';
      keys += p.optional ? fmt::format("[{}]", p.key) : std::string(p.key);
    }
    // Names are padded to the longest one so that the keys line up: with a width of 8, "sizing"
    // gets two spaces of padding and then the two fixed ones. A command without keys would end in
    // spaces, which the loop below removes.
    text += fmt::format("  {:<{}}  {}", c->name, width, keys);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text += '\n';
  }
  return text;
}

// The order of the tests matters. The known flags are matched first, so whatever else starts with
// "-" is a usage error, and args.empty() is tested before args[0] is read. A flag with a further
// argument falls through to the usage message as well. A lone "@" is refused here because it names
// no file.
int run_command_line(std::span<const Command> table, std::span<const std::string_view> args, std::FILE* in,
                     std::FILE* out, std::FILE* err, std::optional<std::filesystem::path> data_dir) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    fmt::print(out, "{}", usage_text(table));
    return kExitAnswered;
  }
  if (args.size() == 1 && args[0] == "--version") {
    fmt::print(out, "zelv-cmd (Zelv Audio) {}\n", shell::app_version);
    return kExitAnswered;
  }
  if (args.size() == 1 && args[0] == "--lines") return run_lines(table, in, out, err, std::move(data_dir));
  if (args.empty() || args.size() > 2 || args[0].starts_with('-') || (args.size() == 2 && args[1] == "@")) {
    fmt::print(err,
               "usage: zelv-cmd NAME ['JSON-ARGUMENTS' | - | @FILE], or zelv-cmd --lines; zelv-cmd --help "
               "lists the commands\n");
    return kExitUnusable;
  }
  // An unknown name is said before any input is waited for.
  if (find_command(table, args[0]) == nullptr) {
    fmt::print(err, "{}\n", not_found_text(args[0]));
    return kExitUnusable;
  }
  // Arguments that can't be read give status 2, as malformed ones do, since the command was not
  // run in either case.
  auto text = argument_text(args.size() == 2 ? args[1] : "{}", in);
  if (!text) {
    fmt::print(err, "{}\n", text.error());
    return kExitUnusable;
  }
  return run_headless(table, args[0], *text, out, err, std::move(data_dir));
}

int run_command_line(std::span<const Command> table, std::span<const std::string_view> args, std::FILE* out,
                     std::FILE* err, std::optional<std::filesystem::path> data_dir) {
  return run_command_line(table, args, stdin, out, err, std::move(data_dir));
}

}  // namespace quor_app
