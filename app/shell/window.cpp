/*
 * Builds the WebKitGTK view that shows the interface and carries calls between its page and the
 * program. The injected script posts a message, on_script_message hands it to the command handler
 * or to a window facility, and a ViewResponder brings progress and the one answer back through the
 * main loop, from whichever thread they come. Two URI schemes serve the page: "app" from the
 * built-in resources and "asset" from local files that the asset scope permits. Each view's state
 * hangs on the view and dies with it, while the web context is shared by the whole process.
 */
#include "app/shell/window.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/shell/assets.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/writer.hpp"

namespace quor_app::shell {

namespace {

// The part of a local file one asset response carries at most; a player asks again for the rest.
constexpr std::uint64_t max_range_bytes = 8u << 20;

// The same name is written out in the page script as `messageHandlers.zelv` and in the signal
// detail "script-message-with-reply-received::zelv"; the three must change together.
constexpr const char* handler_name = "zelv";
constexpr const char* refused_caller = "Zelv only takes commands from its own window.";
constexpr const char* bad_message = "Zelv couldn't read that call from the interface.";
// Sent by ViewResponder's destructor when a command lets go of its responder without having
// answered.
constexpr const char* lost_answer = "Zelv lost track of this task before it finished. Try again.";
constexpr const char* not_opened = "That file isn't in a folder Zelv has opened.";

// Defines `window.__zelv` in the page before any of the page's own scripts run; completed by
// `bridge_script` with the asset base.
constexpr const char* bridge_script_text = R"JS(((assetBase) => {
  if (window.__zelv) return;
  const handler = window.webkit.messageHandlers.zelv;
  const unwrap = (r) => {
    if (typeof r === 'string' && r[0] === 'o') return JSON.parse(r.slice(1));
    throw typeof r === 'string' && r[0] === 'e' ? r.slice(1) : String(r);
  };
  const failed = (e) => { throw String((e && e.message) || e); };
  const channels = new Map();
  let nextChannel = 1;
  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = onmessage;
      this.next = 0;
      this.waiting = new Map();
      channels.set(this.id, this);
    }
    toJSON() { return { zelvChannel: this.id }; }
    close() { channels.delete(this.id); }
  }
  const progress = (id, seq, text) => {
    const ch = channels.get(id);
    if (!ch) return;
    ch.waiting.set(seq, text);
    while (ch.waiting.has(ch.next)) {
      const t = ch.waiting.get(ch.next);
      ch.waiting.delete(ch.next);
      ch.next += 1;
      try { if (ch.onmessage) ch.onmessage(JSON.parse(t)); } catch (e) { console.error(e); }
    }
  };
  const dropListeners = new Set();
  const api = Object.freeze({
    Channel,
    invoke: (command, args) =>
      handler.postMessage({ cmd: String(command), args: JSON.stringify(args === undefined ? {} : args) })
        .then(unwrap, failed),
    shell: (name, args) =>
      handler.postMessage({ shell: String(name), args: args === undefined ? {} : args }).then(unwrap, failed),
    onDrop: (fn) => { dropListeners.add(fn); return () => dropListeners.delete(fn); },
    assetUrl: (path) =>
      (assetBase || 'asset://localhost') + String(path).split('/').map(encodeURIComponent).join('/'),
  });
  Object.defineProperty(window, '__zelv', { value: api });
  Object.defineProperty(window, '__zelvProgress', { value: progress });
  Object.defineProperty(window, '__zelvDrop', {
    value: (paths) => { for (const fn of dropListeners) { try { fn([...paths]); } catch (e) { console.error(e); } } },
  });
}))JS";

std::string bridge_script(const std::string& asset_base) {
  return std::string(bridge_script_text) + "(" + json_quote(asset_base) + ");";
}

// `text` with invalid UTF-8 replaced; NUL bytes are kept, as JSON can carry them.
std::string valid_utf8(std::string_view text) { return quor_core::text::lossy_utf8(text); }

bool starts_with(const char* text, std::string_view prefix) {
  // The null check comes first because WebKit gives a null URI for a view that has loaded nothing
  // yet, and a string_view can't be made from null.
  return text != nullptr && std::string_view(text).starts_with(prefix);
}

// True for a URI of the app's own origin.
bool is_app_uri(const char* uri) {
  return starts_with(uri, fmt::format("{}/", app_origin)) || (uri != nullptr && uri == app_origin);
}

// Runs `job` on the main loop, after everything posted before it.
void post_to_main(std::function<void()> job) {
  // The main loop takes only a plain pointer, so the job moves to the heap. The last argument
  // below frees it when the source goes away, whether or not the job ever ran.
  auto* boxed = new std::function<void()>(std::move(job));
  // Jobs share one priority, and GLib runs sources of equal priority in the order they were added.
  // The default priority is used in place of the lower idle one, so redrawing can't hold answers
  // back.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One page shown in the view: the next sequence number of each of its channels, so the page can put
// messages in order. A new page gets a new one: a command of the page before keeps only a weak
// reference, so its late progress is dropped instead of landing on the new page's channels, whose
// numbers start again at 1.
class Sequencer {
 public:
  // Numbers start at 0 for each channel, as `next` does in the page's Channel. The page holds a
  // message until all earlier numbers have come: if 1 arrives before 0, it waits and both are then
  // delivered in order. A number taken here but never sent to a living page would therefore stall
  // its channel.
  std::uint64_t next(std::uint64_t channel) {
    std::lock_guard lock(mutex_);
    return next_[channel]++;
  }

 private:
  // Commands may report from worker threads, and two may share a channel.
  std::mutex mutex_;
  std::map<std::uint64_t, std::uint64_t> next_;
};

// Everything a view needs in its signal handlers; owned by the view.
struct ViewState {
  // `context` and `commands` are borrowed from the caller of create_web_view and must outlive the
  // view.
  const AppContext* context = nullptr;
  CommandHandler* commands = nullptr;
  WebKitWebView* view = nullptr;
  // The only lasting strong reference to the current page's sequencer. Replacing it is what makes
  // the weak references held by older responders expire.
  std::shared_ptr<Sequencer> page = std::make_shared<Sequencer>();
  // A copy owned here, freed when the next press replaces it or when the state dies.
  GdkEvent* last_press = nullptr;          // for starting a drag of files out
  std::vector<std::string> drag_out_uris;  // what that drag carries
  // Only compared with the context of a drop, never followed, so no reference is held.
  GdkDragContext* drop_context = nullptr;  // the drag whose URIs were last received
  std::vector<std::string> drop_uris;
  // Set when the drop came before its URIs; on_drag_data_received then delivers as soon as they
  // arrive.
  bool drop_pending = false;
  std::function<void()> on_first_frame;  // emptied once called

  ~ViewState() {
    if (last_press != nullptr) gdk_event_free(last_press);
  }
};

// Runs `body` in the page with the entries of `arguments` as its variables, without waiting.
void call_page(WebKitWebView* view, const char* body, GVariant* arguments) {
  // Values travel as arguments and never as part of the script text, so no path or message needs
  // escaping here. With no callback given, a failure in the page goes unnoticed on this side.
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
}

// The window's end of one command call.
class ViewResponder final : public Responder {
 public:
  // Takes its own references to the reply and the JavaScript context, because the answer usually
  // comes after the signal handler has returned. finish() hands both to its posted job, which
  // releases them.
  ViewResponder(WebKitWebView* view, WebKitScriptMessageReply* reply, JSCContext* js,
                std::weak_ptr<Sequencer> page)
      : reply_(webkit_script_message_reply_ref(reply)),
        js_(JSC_CONTEXT(g_object_ref(js))),
        page_(std::move(page)) {
    // Shared with the posted jobs, which may run after this responder is gone.
    view_ = std::shared_ptr<GWeakRef>(new GWeakRef, [](GWeakRef* ref) {
      g_weak_ref_clear(ref);
      delete ref;
    });
    g_weak_ref_init(view_.get(), view);
  }

  ~ViewResponder() override {
    // Without this the page's promise would stay open for ever when a command drops its responder.
    // The members still exist at this point, so finish() works as usual.
    if (!done_.load()) finish(std::unexpected(std::string(lost_answer)));
  }

  ViewResponder(const ViewResponder&) = delete;
  ViewResponder& operator=(const ViewResponder&) = delete;

  void send(std::uint64_t channel, std::string message_json) override {
    // Progress after the answer is dropped, as is progress for a page that has since been
    // replaced.
    if (done_.load()) return;
    auto page = page_.lock();
    if (page == nullptr) return;
    // The number is taken on the calling thread, before posting. Two threads may post in another
    // order than they were numbered, and the page puts the messages right by these numbers.
    std::uint64_t seq = page->next(channel);
    post_to_main([view_ref = view_, page_ref = page_, channel, seq, text = std::move(message_json)] {
      // Checked again on the main thread: a new page may have loaded between posting and running.
      if (page_ref.expired()) return;
      // Gives a new strong reference or null, so the view can't vanish during the call; the
      // reference is given back at the end.
      auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(view_ref.get()));
      if (view == nullptr) return;
      GVariantDict dict;
      g_variant_dict_init(&dict, nullptr);
      // JavaScript numbers are doubles, which hold whole numbers exactly up to 2^53, far beyond
      // any real count of messages.
      g_variant_dict_insert(&dict, "c", "d", static_cast<double>(channel));
      g_variant_dict_insert(&dict, "s", "d", static_cast<double>(seq));
      g_variant_dict_insert(&dict, "m", "s", valid_utf8(text).c_str());
      call_page(view, "window.__zelvProgress(c, s, m);", g_variant_dict_end(&dict));
      g_object_unref(view);
    });
  }

  void finish(std::expected<std::string, std::string> answer) override {
    // The exchange lets exactly one caller through, even from two threads. Later calls, the
    // destructor's included, do nothing, so the references are released only once.
    if (done_.exchange(true)) return;
    // The first letter tells the page how to settle its promise. The answer `null` travels as
    // "onull", is cut to `null` and parsed as JSON; an error travels as "e" and its sentence,
    // which the page throws as a string.
    std::string text = answer ? "o" + *answer : "e" + answer.error();
    post_to_main([view_ref = view_, reply = reply_, js = js_, text = std::move(text)] {
      auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(view_ref.get()));
      if (view != nullptr) {
        JSCValue* value = jsc_value_new_string(js, valid_utf8(text).c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        g_object_unref(view);
      }
      // Released even when the view is gone and no value was sent. From here on `reply_` and `js_`
      // in the responder are spent and must not be used.
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

 private:
  std::shared_ptr<GWeakRef> view_;
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::weak_ptr<Sequencer> page_;
  std::atomic<bool> done_{false};
};

// A missing property reads as `undefined`, which is no string, so absent and wrongly typed values
// both give nothing. on_script_message relies on this to tell commands from window facilities.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v != nullptr && jsc_value_is_string(v)) {
    gchar* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

// Only a real `true` counts; a 1 or the text "true" reads as false.
bool bool_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  bool out = v != nullptr && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  if (v != nullptr) g_object_unref(v);
  return out;
}

// The strings of an array property; non-strings are skipped.
std::vector<std::string> strings_property(JSCValue* object, const char* name) {
  // Anything that isn't an array gives an empty list, so callers need no check of their own.
  std::vector<std::string> out;
  JSCValue* array = jsc_value_object_get_property(object, name);
  if (array != nullptr && jsc_value_is_array(array)) {
    JSCValue* length = jsc_value_object_get_property(array, "length");
    int n = length != nullptr ? jsc_value_to_int32(length) : 0;
    if (length != nullptr) g_object_unref(length);
    for (int i = 0; i < n; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(array, static_cast<guint>(i));
      if (item != nullptr && jsc_value_is_string(item)) {
        gchar* s = jsc_value_to_string(item);
        out.emplace_back(s);
        g_free(s);
      }
      if (item != nullptr) g_object_unref(item);
    }
  }
  if (array != nullptr) g_object_unref(array);
  return out;
}

// Two paths give `["/a","/b"]`, and no items give `[]`.
std::string json_string_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += json_quote(items[i]);
  }
  return out + "]";
}

// Answers given in place of the next dialogs, oldest first (under test only; main thread).
std::deque<std::string>& scripted_dialog_answers() {
  static std::deque<std::string> answers;
  return answers;
}

// Open and save dialogs. Arguments: title, directory (choose folders), multiple, defaultPath,
// filters [{name, extensions}]. Answers null when cancelled, a path, or a list with `multiple`.
void run_dialog(ViewState* state, bool save, JSCValue* args, ResponderPtr out) {
  // Each scripted answer serves one dialog and is already JSON, so it goes out as it stands,
  // before the arguments are even read. The answer is moved out first and its empty slot removed
  // after.
  if (auto& scripted = scripted_dialog_answers(); !scripted.empty()) {
    out->finish(std::move(scripted.front()));
    scripted.pop_front();
    return;
  }
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(state->view));
  GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  // Saving always means one file, so both options are ignored there, even when the page sets them.
  bool directory = !save && bool_property(args, "directory");
  bool multiple = !save && bool_property(args, "multiple");
  std::string title = string_property(args, "title")
                          .value_or(save ? "Save" : (directory ? "Choose a folder" : "Choose a file"));
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (auto path = string_property(args, "defaultPath"); path && !path->empty()) {
    // For saving, "/home/me/out.wav" is split into the folder "/home/me" and the suggested name
    // "out.wav". A bare "out.wav" has the folder ".", which isn't absolute, so only the name is
    // used. An existing folder takes the other branch and suggests no name.
    if (save && !g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
      gchar* dir = g_path_get_dirname(path->c_str());
      gchar* base = g_path_get_basename(path->c_str());
      if (g_path_is_absolute(dir)) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    } else if (g_path_is_absolute(path->c_str())) {
      gtk_file_chooser_set_current_folder(chooser, path->c_str());
    }
  }
  JSCValue* filters = jsc_value_object_get_property(args, "filters");
  if (filters != nullptr && jsc_value_is_array(filters)) {
    JSCValue* length = jsc_value_object_get_property(filters, "length");
    int n = jsc_value_to_int32(length);
    g_object_unref(length);
    for (int i = 0; i < n; ++i) {
      JSCValue* f = jsc_value_object_get_property_at_index(filters, static_cast<guint>(i));
      // Entries that aren't objects are skipped, and one without a name is shown as "Files".
      if (jsc_value_is_object(f)) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, string_property(f, "name").value_or("Files").c_str());
        for (const auto& ext : strings_property(f, "extensions")) {
          if (ext == "*") {
            gtk_file_filter_add_pattern(filter, "*");
            continue;
          }
          // Case-insensitive glob: "[wW][aA][vV]".
          std::string pattern = "*.";
          // "mp3" becomes `*.[mM][pP]3`. Bytes of a multi-byte character are not ASCII letters and
          // pass through unchanged, which is why the loop reads unsigned characters.
          for (unsigned char c : ext) {
            if (g_ascii_isalpha(c)) {
              pattern += fmt::format("[{}{}]", static_cast<char>(g_ascii_tolower(c)),
                                     static_cast<char>(g_ascii_toupper(c)));
            } else if (c == '*' || c == '?' || c == '[' || c == ']') {
              // A character with a meaning in globs is put in brackets so that it stands for
              // itself: "?" becomes `[?]`.
              pattern += fmt::format("[{}]", static_cast<char>(c));
            } else {
              pattern += static_cast<char>(c);
            }
          }
          gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        // The chooser takes over the new filter's floating reference, so the filter isn't released
        // here.
        gtk_file_chooser_add_filter(chooser, filter);
      }
      g_object_unref(f);
    }
  }
  if (filters != nullptr) g_object_unref(filters);

  // The answer comes long after this function returns, so the responder waits on the heap as the
  // signal's data. The callback owns it from its first line and frees it on every way out.
  auto* pending = new ResponderPtr(std::move(out));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<ResponderPtr> responder(static_cast<ResponderPtr*>(data));
                     GtkFileChooser* c = GTK_FILE_CHOOSER(d);
                     std::vector<std::string> paths;
                     // Cancelling or closing the dialog leaves the list empty, which is answered
                     // as `null` and not as an error.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(c);
                       for (GSList* l = files; l != nullptr; l = l->next) {
                         paths.emplace_back(static_cast<char*>(l->data));
                       }
                       g_slist_free_full(files, g_free);
                     }
                     // The choice allowed decides the form of the answer, not the number chosen:
                     // one file picked with `multiple` is still a list of one.
                     bool many = gtk_file_chooser_get_select_multiple(c);
                     std::string answer = paths.empty() ? "null"
                                          : many        ? json_string_list(paths)
                                                        : json_quote(paths.front());
                     (*responder)->finish(std::move(answer));
                     // Drops the reference from gtk_file_chooser_native_new, which no parent holds
                     // for us. It must come after the last use of the chooser.
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Returns at once; the dialog runs on the main loop and answers through the signal above.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Starts dragging files out of the window, from the last mouse press on the view.
void start_drag_out(ViewState* state, JSCValue* args, const ResponderPtr& out) {
  std::vector<std::string> uris;
  for (const auto& path : strings_property(args, "paths")) {
    // A relative or vanished path is left out without an error, so one bad entry doesn't stop the
    // others. Only a list with nothing usable is refused.
    if (!g_path_is_absolute(path.c_str()) || !g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
      continue;
    }
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri != nullptr) uris.emplace_back(uri);
    g_free(uri);
  }
  if (uris.empty()) {
    out->finish(std::unexpected(std::string("There are no files to drag.")));
    return;
  }
  // Set before the drag begins, because on_drag_data_get reads the list when the drop target asks
  // for the data.
  state->drag_out_uris = std::move(uris);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  // Button 1 is the one that holds the drag, and -1 for both coordinates makes GTK take the
  // starting point from the event.
  GdkDragContext* drag = gtk_drag_begin_with_coordinates(GTK_WIDGET(state->view), targets, GDK_ACTION_COPY, 1,
                                                         state->last_press, -1, -1);
  gtk_target_list_unref(targets);
  if (drag == nullptr) {
    out->finish(std::unexpected(std::string("The drag couldn't start. Try again.")));
    return;
  }
  // Answered once the drag has begun; whether the files are ever dropped isn't reported.
  out->finish(std::string("null"));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  // Each way out returns TRUE, which tells WebKit that the reply is taken care of, now or later by
  // the responder.
  auto* state = static_cast<ViewState*>(data);
  // Only the app's own page may call: the view never shows another origin, and this refuses the
  // call should any other page ever get there.
  if (!is_app_uri(webkit_web_view_get_uri(state->view))) {
    // No responder exists yet, so these two early refusals go out as WebKit errors. They reach the
    // page's `failed` function instead of `unwrap`, and end as a thrown string all the same.
    webkit_script_message_reply_return_error_message(reply, refused_caller);
    return TRUE;
  }
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, bad_message);
    return TRUE;
  }
  // Tied to the page that is current now, so progress of this call can't reach a page loaded
  // later.
  auto out = std::make_shared<ViewResponder>(state->view, reply, jsc_value_get_context(message), state->page);
  if (auto command = string_property(message, "cmd")) {
    // The page sends command arguments as JSON text, since handlers take text. Arguments for a
    // window facility stay a JavaScript object and are read property by property below.
    std::string args = string_property(message, "args").value_or("{}");
    state->commands->call(*command, args, std::move(out));
    return TRUE;
  }
  if (auto facility = string_property(message, "shell")) {
    JSCValue* args = jsc_value_object_get_property(message, "args");
    if (args == nullptr || !jsc_value_is_object(args)) {
      out->finish(std::unexpected(std::string(bad_message)));
    } else if (*facility == "open_dialog" || *facility == "save_dialog") {
      run_dialog(state, *facility == "save_dialog", args, out);
    } else if (*facility == "start_drag") {
      start_drag_out(state, args, out);
    } else if (*facility == "page_drawn") {
      // Emptied before it is called, so the hook runs once even if the page reports again after a
      // reload or during the call itself.
      if (auto first = std::exchange(state->on_first_frame, nullptr)) first();
      out->finish(std::string("null"));
    } else {
      out->finish(std::unexpected(std::string("The window can't do that.")));
    }
    if (args != nullptr) g_object_unref(args);
    return TRUE;
  }
  // The message was an object but had neither a `cmd` nor a `shell` string.
  out->finish(std::unexpected(std::string(bad_message)));
  return TRUE;
}

// Only the app's own origin is ever shown; no page opens a window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  // Refused whatever the address, even one of the app's own.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // A file dropped on the page, which the view would otherwise open, ends here too: its `file:`
    // URI isn't of the app's origin.
    if (!is_app_uri(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves the decision to WebKit's default handling, which covers the app's own pages and
  // the kinds of decision not looked at here.
  return FALSE;
}

// A null answer means that no view is made for `window.open()` or its like.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Answers from memory with a length known in advance. The stream holds its own reference to the
// bytes, so callers may release theirs straight after this call; `headers` must not be used again.
void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& type,
                       SoupMessageHeaders* headers, int status) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The headers replace what the response knew, its type included: name the type in both.
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// app://zelv/<path>: the embedded interface files; unknown paths get "/index.html".
void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* context = static_cast<const AppContext*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  GBytes* bytes = g_resource_lookup_data(context->interface_files,
                                         fmt::format("{}{}", interface_resource_root, path).c_str(),
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  // An unknown path gets the start page with status 200. `path` is changed as well, because the
  // content type is worked out from it further down.
  if (bytes == nullptr) {
    path = "/index.html";
    bytes = g_resource_lookup_data(context->interface_files,
                                   fmt::format("{}{}", interface_resource_root, path).c_str(),
                                   G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  if (bytes == nullptr) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The interface isn't built into this program.");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The policy travels with each file served here, so the fallback page is covered like any other.
  soup_message_headers_append(headers, "Content-Security-Policy", context->content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  finish_with_bytes(request, bytes, std::string(content_type_for(path)), headers, 200);
  g_bytes_unref(bytes);
}

void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* sentence) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, sentence);
  webkit_uri_scheme_request_finish_error(request, error);
  // WebKit makes its own copy of the error, so this one is freed here.
  g_error_free(error);
}

// asset://localhost/<absolute path>: a local file under a granted folder, with Range answered.
void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
  auto decoded = decode_url_path(webkit_uri_scheme_request_get_path(request));
  std::optional<std::filesystem::path> real;
  // The file opened below is the path that permit() returned, not the one the page asked for. A
  // path that doesn't decode and one that isn't permitted get the same refusal.
  if (decoded) real = asset_scope().permit(*decoded);
  if (!real) {
    refuse(request, G_IO_ERROR_PERMISSION_DENIED, not_opened);
    return;
  }
  GFile* file = g_file_new_for_path(real->c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  // The size is asked of the open stream and not of the path, so it belongs to the very file being
  // read even if another takes its name meanwhile.
  GFileInfo* info = stream != nullptr ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                                                       nullptr, &error)
                                      : nullptr;
  g_object_unref(file);
  if (info == nullptr) {
    if (stream != nullptr) g_object_unref(stream);
    g_clear_error(&error);
    refuse(request, G_IO_ERROR_FAILED, "Zelv couldn't read that file.");
    return;
  }
  auto size = static_cast<std::uint64_t>(g_file_info_get_size(info));
  g_object_unref(info);

  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header = in != nullptr ? soup_message_headers_get_one(in, "Range") : nullptr;
  // A request without a Range header is passed on as empty text, so answer_range decides that case
  // too.
  RangeAnswer range = answer_range(range_header != nullptr ? range_header : "", size);
  std::string type(content_type_for(real->filename().string()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");

  if (range.kind == RangeAnswer::Kind::unsatisfiable) {
    soup_message_headers_append(headers, "Content-Range", fmt::format("bytes */{}", size).c_str());
    GBytes* empty = g_bytes_new(nullptr, 0);
    finish_with_bytes(request, empty, type, headers, 416);
    g_bytes_unref(empty);
    g_object_unref(stream);
    return;
  }
  if (range.kind == RangeAnswer::Kind::whole) {
    // The open stream itself becomes the body, so a whole file of any size is never held in memory
    // here. The response keeps its own reference to the stream.
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), static_cast<gint64>(size));
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  // The cap also bounds the buffer. Asked for all of a file of 20000000 bytes from 0, this sends
  // 8388608 bytes and names them `0-8388607`, and the player asks for the rest from there.
  std::uint64_t length = std::min(range.length, max_range_bytes);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length));
  gsize got = 0;
  bool ok =
      g_seekable_seek(G_SEEKABLE(stream), static_cast<goffset>(range.first), G_SEEK_SET, nullptr, &error) &&
      g_input_stream_read_all(G_INPUT_STREAM(stream), buffer.data(), buffer.size(), &got, nullptr, &error);
  g_object_unref(stream);
  if (!ok) {
    g_clear_error(&error);
    // Released by hand only on this path: no response was made that would have taken the headers.
    soup_message_headers_unref(headers);
    refuse(request, G_IO_ERROR_FAILED, "Zelv couldn't read that file.");
    return;
  }
  // The last position counts as part of the range, hence the minus one: 50 bytes from position 100
  // are `100-149`.
  soup_message_headers_append(
      headers, "Content-Range",
      fmt::format("bytes {}-{}/{}", range.first, range.first + got - 1, size).c_str());
  GBytes* bytes = g_bytes_new(buffer.data(), got);
  finish_with_bytes(request, bytes, type, headers, 206);
  g_bytes_unref(bytes);
}

// Remembers the press a drag of files out starts from.
gboolean on_button_press(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (state->last_press != nullptr) gdk_event_free(state->last_press);
  // The event belongs to GTK and lasts only as long as this signal, while the page asks for a drag
  // later. Returning FALSE lets the view handle the press as usual.
  state->last_press = gdk_event_copy(event);
  return FALSE;
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (state->drag_out_uris.empty()) return;
  std::vector<gchar*> uris;
  for (auto& u : state->drag_out_uris) uris.push_back(u.data());
  // GTK finds the end of the list by its null entry. The pointers lead into the state's own
  // strings, which stay put during the call.
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(selection, uris.data());
}

void deliver_drop(ViewState* state) {
  // The paths are worked out before the URIs are cleared. The state is then reset whatever comes
  // of it, so a drop without local files leaves nothing behind for the next one.
  std::vector<std::string> paths = paths_from_uris(state->drop_uris);
  state->drop_uris.clear();
  state->drop_context = nullptr;
  state->drop_pending = false;
  if (paths.empty()) return;
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& p : paths) {
    // A GVariant string must be valid UTF-8, while a file name on Linux can be any bytes; a name
    // that doesn't qualify is left out.
    if (g_utf8_validate(p.data(), static_cast<gssize>(p.size()), nullptr)) {
      g_variant_builder_add(&list, "s", p.c_str());
    }
  }
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "paths", g_variant_builder_end(&list));
  call_page(state->view, "window.__zelvDrop(paths);", g_variant_dict_end(&dict));
}

// The view asks for a drag's data while it hovers and again on the drop; the URIs are kept and
// handed to the page when the drop happens. The view's own handling goes on (the page sees its
// DOM drop events); its navigation to a dropped file is refused by the navigation policy.
void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (uris == nullptr) return;
  // Replaced and not added to, since data for the same drag arrives more than once and the page
  // would get each file twice.
  state->drop_uris.clear();
  for (gchar** u = uris; *u != nullptr; ++u) state->drop_uris.emplace_back(*u);
  g_strfreev(uris);
  state->drop_context = context;
  if (state->drop_pending) deliver_drop(state);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  // The URIs count only if they came with this very drag; those left from an earlier one are not
  // delivered. Otherwise the drop waits for its data.
  if (state->drop_context == context && !state->drop_uris.empty()) {
    deliver_drop(state);
  } else {
    state->drop_pending = true;
  }
  return FALSE;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(automation_name).c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // A driver that asks for a new view is given the existing one, passed as the signal's data, so
  // the automation works on the window already shown.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) -> WebKitWebView* {
                     return WEBKIT_WEB_VIEW(view);
                   }),
                   data);
}

// The one web context of the process, with the two schemes registered on it.
WebKitWebContext* shared_context(const AppContext& context, const ViewOptions& options) {
  // Made on the first call and kept for good, so the data folder, the sandbox and the automation
  // setting of the first view hold for all later ones.
  static WebKitWebContext* web = nullptr;
  if (web != nullptr) return web;
  // Without a data folder nothing the page stores reaches the disk.
  WebKitWebsiteDataManager* data =
      options.data_dir.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", options.data_dir.c_str(),
                                            "base-cache-directory", options.cache_dir.c_str(), nullptr);
  web = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  // The web process sandbox needs a session bus: without one it leaves a stray file at the
  // filesystem root that breaks other programs.
  const char* bus = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  webkit_web_context_set_sandbox_enabled(web, bus != nullptr && *bus != '\0');
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  for (const char* scheme : {"app", "asset"}) {
    // Marks both schemes as secure, so WebKit doesn't treat their content as insecure within the
    // page, and as open to cross-origin requests, since the page and its assets have different
    // origins.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  // The bare pointer stays registered with the process-wide context, so the AppContext of the
  // first call must stay at its address for as long as pages are served.
  webkit_web_context_register_uri_scheme(web, "app", on_app_request, const_cast<AppContext*>(&context),
                                         nullptr);
  webkit_web_context_register_uri_scheme(web, "asset", on_asset_request, nullptr, nullptr);
  if (options.automation) webkit_web_context_set_automation_allowed(web, TRUE);
  return web;
}

}  // namespace

std::string content_security_policy(std::string_view local_asset_origin) {
  // Commands travel by script message, not by any connection: the page may connect nowhere.
  std::string local = local_asset_origin.empty() ? "" : fmt::format(" {}", local_asset_origin);
  // The extra origin carries its own leading space, so it follows `asset:` as a separate source,
  // and an empty one adds nothing. It opens images and media only.
  return fmt::format(
      "default-src 'self'; img-src 'self' data: asset:{0}; media-src 'self' asset:{0}; "
      "style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'none'",
      local);
}

// Looks for index.html at the start, because on_app_request falls back to it for every unknown
// path. The resource is borrowed, not referenced, and must outlive the context.
std::expected<AppContext, std::string> build_context(GResource* interface_files) {
  if (interface_files == nullptr ||
      !g_resource_get_info(interface_files, fmt::format("{}/index.html", interface_resource_root).c_str(),
                           G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr)) {
    return std::unexpected(std::string("the interface's files are missing from this build."));
  }
  AppContext context;
  context.content_security_policy = content_security_policy();
  context.interface_files = interface_files;
  return context;
}

GtkWidget* create_web_view(const AppContext& context, CommandHandler& commands, const ViewOptions& options) {
  WebKitWebContext* web = shared_context(context, options);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const gchar* allow[] = {"app://zelv/*", nullptr};
  // Runs only in the top frame of the app's own pages, so an embedded frame gets no `__zelv`. It
  // is added before the page is loaded, which lets the page's scripts count on it.
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(context.local_asset_base).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, nullptr);

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                   "is-controlled-by-automation", options.automation, nullptr));
  // The view keeps its own reference, so `content` can still be used for the signal below.
  g_object_unref(content);

  auto* state = new ViewState;
  state->context = &context;
  state->commands = &commands;
  state->view = view;
  state->on_first_frame = options.on_first_frame;
  // Ties the state to the view: it is deleted when the view is finalised, and the handlers get it
  // as a plain pointer.
  g_object_set_data_full(G_OBJECT(view), "zelv-view-state", state,
                         [](gpointer p) { delete static_cast<ViewState*>(p); });

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, options.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Without a usable render node, drawing is left to the processor.
  if (!gpu_available()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  g_signal_connect(content, "script-message-with-reply-received::zelv", G_CALLBACK(on_script_message), state);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       // A commit is the moment the new page replaces the old one. Its channels
                       // count from 1 again, so a sequencer kept from before would start them at
                       // numbers the page isn't waiting for.
                       static_cast<ViewState*>(data)->page = std::make_shared<Sequencer>();
                     }
                   }),
                   state);
  g_signal_connect(view, "create", G_CALLBACK(on_create), state);
  // A close asked for by the page's `window.close()` or by a WebDriver session closes the window.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* closing, gpointer) {
                     GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(closing));
                     // Asks the window to close as its close button would, so the window's own
                     // handlers still have their say. A view not yet in a window has itself or a
                     // plain container on top, hence the check.
                     if (GTK_IS_WINDOW(top)) gtk_window_close(GTK_WINDOW(top));
                   }),
                   nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), state);
  g_signal_connect(view, "drag-data-get", G_CALLBACK(on_drag_data_get), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
  // A drag still moving is no drop: forget a drop whose data never came.
  g_signal_connect(view, "drag-motion",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
                     static_cast<ViewState*>(data)->drop_pending = false;
                     // FALSE leaves the motion to the view, which goes on showing and answering
                     // the drag.
                     return FALSE;
                   }),
                   state);
  if (options.automation) {
    g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), view);
  }

  gtk_widget_set_size_request(GTK_WIDGET(view), context.min_width, context.min_height);
  // Loading comes last, when the script, the message handler and all signals are in place.
  webkit_web_view_load_uri(view, fmt::format("{}/index.html", app_origin).c_str());
  return GTK_WIDGET(view);
}

// For the main thread only, like the queue it fills. The text must be valid JSON: nothing checks
// it here, and the page parses it.
void answer_next_dialog(std::string answer_json) {
  scripted_dialog_answers().push_back(std::move(answer_json));
}

// Looks for a render node such as `renderD128` that this user may both read and write. One that
// exists but is closed to the user doesn't count, nor do the folder's other entries, and a missing
// folder means no GPU.
bool gpu_available() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) return false;
  bool found = false;
  // `found` ends the loop at the first usable node; an unusable one leaves it false and the search
  // goes on.
  for (const char* name = g_dir_read_name(dir); name != nullptr && !found; name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    std::string path = fmt::format("/dev/dri/{}", name);
    found = g_access(path.c_str(), R_OK | W_OK) == 0;
  }
  g_dir_close(dir);
  return found;
}

std::vector<std::string> paths_from_uris(std::span<const std::string> uris) {
  std::vector<std::string> out;
  for (const auto& uri : uris) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A file on another machine has no local path, whatever its path part says.
    bool local = host == nullptr || *host == '\0' || g_ascii_strcasecmp(host, "localhost") == 0;
    // The order of the URIs is kept. g_free accepts null, so both strings can be released whatever
    // the outcome.
    if (path != nullptr && local) out.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return out;
}

std::string json_quote(std::string_view text) {
  std::string out;
  // The text is repaired first, so the result is valid UTF-8 whatever bytes come in; bytes that
  // don't form a character come out as replacement characters.
  quor_core::json::append_string(out, valid_utf8(text));
  return out;
}

}  // namespace quor_app::shell
