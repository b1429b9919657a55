#include "app/shell/desktop.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <string>

#include <fmt/format.h>

#include "quor-core/base/platform.hpp"

namespace quor_app::shell {

namespace {

// Starts `program` with `arg` as its only argument, found on PATH, without waiting for it. GLib
// reaps the child itself, so no opener is left behind as a zombie and no one else's child is
// waited for.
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

// How long the file-manager service is given to answer; one that is slow to start may still show
// the item after it.
constexpr int file_manager_timeout_ms = 1500;

// Asks the desktop's file manager to show `item` selected. False when there is no session bus
// or no file manager answers on it, so the caller falls back to the opener.
bool show_through_file_manager(const std::filesystem::path& item) {
  // Without a bus address GIO would try to launch a bus of its own.
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gchar* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    g_object_unref(bus);
    return false;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  g_free(uri);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
      file_manager_timeout_ms, nullptr, &error);
  g_object_unref(bus);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return true;
  }
  // A file manager still starting up shows the item when it is ready: no second window.
  const bool still_starting = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  g_clear_error(&error);
  return still_starting;
}

}  // namespace

quor_core::Result<void> open_in_default_app(std::string_view target) {
  return quor_core::platform::open_in_default_app(target);
}

quor_core::Result<void> compose_mail(std::string_view mailto_url) {
  return spawn_one("xdg-email", mailto_url);
}

quor_core::Result<void> show_in_file_browser(const std::filesystem::path& item) {
  if (show_through_file_manager(item)) return {};
  const std::filesystem::path folder = item.has_parent_path() ? item.parent_path() : item;
  return quor_core::platform::open_in_default_app(folder.native());
}

}  // namespace quor_app::shell
