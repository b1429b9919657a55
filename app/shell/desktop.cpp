#include "app/shell/desktop.hpp"

#include <glib.h>

#include <string>

#include <fmt/format.h>

namespace quor_app::shell {

namespace {

// Starts `program` with `arg` as its only argument, found on PATH. GLib reaps the child itself, so
// no opener is left behind as a zombie and no one else's child is waited for.
quor_core::Result<void> spawn_one(const char* program, std::string_view arg) {
  // The openers would read a leading dash as an option of their own.
  if (arg.empty() || arg.front() == '-') {
    return std::unexpected(quor_core::QuorError::message("Zelv can only hand over a full path or a link."));
  }
  std::string a(arg);
  char* argv[] = {const_cast<char*>(program), a.data(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    std::string why = error != nullptr ? error->message : "unknown failure";
    g_clear_error(&error);
    return std::unexpected(quor_core::QuorError::message(
        fmt::format("Zelv couldn't hand this over to another application: {}", why)));
  }
  return {};
}

}  // namespace

quor_core::Result<void> open_in_default_app(std::string_view target) { return spawn_one("xdg-open", target); }

quor_core::Result<void> compose_mail(std::string_view mailto_url) {
  return spawn_one("xdg-email", mailto_url);
}

quor_core::Result<void> show_in_file_browser(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = "/";
  return spawn_one("xdg-open", folder.string());
}

}  // namespace quor_app::shell
