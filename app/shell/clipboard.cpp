/*
 * Puts a link list on the clipboard from a thread other than the main loop's. The caller queues an
 * idle job and blocks on a future; the job claims the clipboard on the main loop and reports
 * through the promise. Called on the main loop's own thread, the wait would hold up the very job
 * it waits for.
 */
#include "app/shell/clipboard.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>
#include <utility>

namespace quor_app::shell {

namespace {

// How long the main loop is given to take the clipboard; it is idle between commands.
constexpr auto kClipboardWait = std::chrono::seconds(5);

// The clipboard's offer, kept alive until another owner takes the clipboard.
struct Offer {
  std::string uri_list;
};

void give_offer(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* offer = static_cast<const Offer*>(data);
  // The 8 is the bits per unit; the length goes along, so the text needs no terminator.
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(offer->uri_list.data()),
                         static_cast<gint>(offer->uri_list.size()));
}

// GTK calls this when the clipboard is replaced or cleared, which ends the life of an accepted
// offer.
void drop_offer(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

}  // namespace

quor_core::Result<void> hold_on_clipboard(std::string uri_list) {
  if (gdk_display_get_default() == nullptr)
    return std::unexpected(quor_core::QuorError::message("There is no display to hold the clipboard."));
  // Shared, because after a timeout the caller is gone while the job may still set the value.
  auto taken = std::make_shared<std::promise<bool> >();
  auto answer = taken->get_future();
  auto* offer = new Offer{std::move(uri_list)};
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
        // GTK ignores both callbacks when the claim fails, so drop_offer won't free it.
        if (!ok) delete job->offer;
        // Null tells the cleanup below that the offer is settled; otherwise it would delete it
        // again and set the promise twice, which throws.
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

}  // namespace quor_app::shell
