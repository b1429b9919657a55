/*
 * Answers each command at once with one fixed error sentence, whatever its name and arguments, and
 * sends no progress.
 */
#include "app/shell/bridge.hpp"

namespace quor_app::shell {

namespace {

class NotBuilt final : public CommandHandler {
 public:
  void call(std::string_view, std::string_view, ResponderPtr out) override {
    out->finish(std::unexpected(std::string(not_built_sentence)));
  }
};

}  // namespace

std::unique_ptr<CommandHandler> not_built_handler() { return std::make_unique<NotBuilt>(); }

}  // namespace quor_app::shell
