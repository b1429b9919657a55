/*
 * Connects the window's command handler to the dispatcher: each call's responder is wrapped as a
 * Reply, through which dispatch answers at once or later from a job. A name dispatch doesn't know
 * is answered here, on the responder itself.
 */
#include "app/dispatch_bridge.hpp"

#include <utility>

#include "app/dispatch.hpp"

namespace quor_app {
namespace {

// The window's responder seen as a reply.
class WindowReply final : public Reply {
 public:
  explicit WindowReply(shell::ResponderPtr out) : out_(std::move(out)) {}
  void send(std::uint64_t channel, std::string message) override { out_->send(channel, std::move(message)); }
  void finish(Answer answer) override { out_->finish(std::move(answer)); }

 private:
  shell::ResponderPtr out_;
};

class DispatchHandler final : public shell::CommandHandler {
 public:
  explicit DispatchHandler(AppHandle& app) : app_(app) {}
  void call(std::string_view command, std::string_view args_json, shell::ResponderPtr out) override {
    // `out` is copied, not moved, because the refusal below still needs it.
    auto reply = std::make_shared<WindowReply>(out);
    if (!dispatch(app_, command, args_json, std::move(reply)))
      out->finish(std::unexpected(not_found_text(command)));
  }

 private:
  // Not owned: the AppHandle must outlive this handler.
  AppHandle& app_;
};

}  // namespace

std::unique_ptr<shell::CommandHandler> dispatch_handler(AppHandle& app) {
  return std::make_unique<DispatchHandler>(app);
}

}  // namespace quor_app
