#include "app/shell/handover.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "quor-core/base/syscmd.hpp"
#include "quor-core/base/text.hpp"

#ifndef __APPLE__
#include <gtk/gtk.h>
#endif

namespace quor_app::shell {

namespace fs = std::filesystem;

namespace {

quor_core::Result<void> run_waited(const fs::path& tool, std::vector<std::string> arguments) {
  const quor_core::syscmd::Command command{tool, std::move(arguments)};
  QUOR_TRY(const auto out, quor_core::syscmd::run_captured(command, {}));
  if (out.exit_code != 0) {
    return std::unexpected(quor_core::QuorError::message(
        fmt::format("{} ended with status {}.", tool.filename().string(),
                    out.exit_code ? std::to_string(*out.exit_code) : std::string("(a signal)"))));
  }
  return {};
}

#ifdef __APPLE__
// An AppleScript string literal: a backslash before every backslash and double quote.
std::string applescript_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}
#else
// How long the main loop is given to take the clipboard; it is idle between commands.
constexpr auto kClipboardWait = std::chrono::seconds(5);

// The clipboard's offer, kept alive until another owner takes the clipboard.
struct Offer {
  std::string uri_list;
};

void give_offer(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* offer = static_cast<const Offer*>(data);
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(offer->uri_list.data()),
                         static_cast<gint>(offer->uri_list.size()));
}

void drop_offer(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }
#endif

}  // namespace

std::string file_uri_list(const fs::path& file) {
  std::string uri = "file://";
  for (const auto& part : file.relative_path()) {
    uri += '/';
    uri += quor_core::text::percent_encode(part.native());
  }
  if (file.relative_path().empty()) uri += '/';
  return uri + "\r\n";
}

#ifdef __APPLE__

quor_core::Result<fs::path> mail_tool() { return fs::path("/usr/bin/open"); }

quor_core::Result<void> mail_attachment(const fs::path& tool, const fs::path& file) {
  return run_waited(tool, {"-a", "Mail", file.native()});
}

quor_core::Result<void> copy_file(const fs::path& file) {
  const std::string statement = "set the clipboard to (POSIX file " +
                                applescript_literal(quor_core::text::lossy_utf8(file.native())) + ")";
  return run_waited("/usr/bin/osascript", {"-e", statement});
}

#else

quor_core::Result<fs::path> mail_tool() {
  auto found = quor_core::syscmd::system_path("xdg-email");
  if (!found)
    return std::unexpected(quor_core::QuorError::message("The mail opener xdg-email isn't installed."));
  return *found;
}

quor_core::Result<void> mail_attachment(const fs::path& tool, const fs::path& file) {
  return run_waited(tool, {"--attach", file.native()});
}

quor_core::Result<void> copy_file(const fs::path& file) {
  // Without a window there is no main loop to serve the clipboard to other applications.
  if (gdk_display_get_default() == nullptr)
    return std::unexpected(quor_core::QuorError::message("There is no display to hold the clipboard."));
  auto taken = std::make_shared<std::promise<bool> >();
  auto answer = taken->get_future();
  auto* offer = new Offer{file_uri_list(file)};
  struct Job {
    Offer* offer;
    std::shared_ptr<std::promise<bool> > taken;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        const bool ok = gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), give_offer,
                                                    drop_offer, job->offer);
        if (!ok) delete job->offer;
        job->offer = nullptr;
        job->taken->set_value(ok);
        return G_SOURCE_REMOVE;
      },
      new Job{offer, taken},
      [](gpointer data) {
        auto* job = static_cast<Job*>(data);
        // Never run (the loop ended first): the offer was never handed over.
        if (job->offer != nullptr) {
          delete job->offer;
          job->taken->set_value(false);
        }
        delete job;
      });
  if (answer.wait_for(kClipboardWait) != std::future_status::ready || !answer.get())
    return std::unexpected(quor_core::QuorError::message("The clipboard didn't take the file."));
  return {};
}

#endif

}  // namespace quor_app::shell
