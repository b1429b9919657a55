// The command bridge in a real web view: commands travel from the page through the script message
// path to a handler and back, progress arrives in order, the interface is served through the app
// scheme with its security policy, and the asset scheme serves granted folders only. Needs a
// display: the build runs it under a private X server and session bus.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/asset_server.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/bridge.hpp"
#include "app/shell/test_commands.hpp"
#include "app/shell/window.hpp"
#include "quor-core/testing/temp_dir.hpp"

extern "C" GResource* zelv_ui_get_resource(void);

namespace quor_app::shell {
namespace {

namespace fs = std::filesystem;

// A bounded wait on the main loop: true when `done` became true before `seconds` passed.
template <typename Done>
bool spin_until(Done done, unsigned seconds = 30) {
  bool timed_out = false;
  guint timer = g_timeout_add_seconds(
      seconds,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  return !timed_out;
}

class WindowBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    auto built = build_context(zelv_ui_get_resource());
    ASSERT_TRUE(built) << built.error();
    context_ = new AppContext(*built);
    auto local = start_local_assets();
    ASSERT_TRUE(local) << local.error();
    context_->local_asset_base = local->base;
    context_->content_security_policy = content_security_policy(local->origin);
    commands_ = with_test_commands(not_built_handler()).release();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = WEBKIT_WEB_VIEW(create_web_view(*context_, *commands_, ViewOptions{}));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    ASSERT_TRUE(wait_for_load());
  }

  static bool wait_for_load() {
    bool finished = false;
    gulong id = g_signal_connect(view_, "load-changed",
                                 G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer flag) {
                                   if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                                 }),
                                 &finished);
    // Connected before the loop runs again, so the end of a load started just before isn't missed.
    bool ok = spin_until([&] { return finished; });
    g_signal_handler_disconnect(view_, id);
    return ok;
  }

  // Runs `body` as an async function in the page; its answer as JSON, or "error: ..." .
  static std::string page(const std::string& body) {
    struct Out {
      bool done = false;
      std::string text;
    } out;
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* o = static_cast<Out*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            o->text = std::string("error: ") + error->message;
            g_error_free(error);
          } else {
            gchar* json = jsc_value_to_json(value, 0);
            o->text = json != nullptr ? json : "undefined";
            g_free(json);
            g_object_unref(value);
          }
          o->done = true;
        },
        &out);
    if (!spin_until([&] { return out.done; })) return "timed out";
    return out.text;
  }

  static inline AppContext* context_ = nullptr;
  static inline CommandHandler* commands_ = nullptr;
  static inline GtkWidget* window_ = nullptr;
  static inline WebKitWebView* view_ = nullptr;
};

TEST_F(WindowBridge, InterfaceScriptAndStyleSheetBothApply) {
  // The script built the frame, and the style sheet (refused when its type went missing) laid it
  // out.
  // The load can be reported a moment before the module has rendered: wait for the frame, bounded.
  EXPECT_EQ(page(R"(const until = Date.now() + 10000;
                   while (!document.getElementById('status') && Date.now() < until) {
                     await new Promise((r) => requestAnimationFrame(r));
                   }
                   return [document.getElementById('status')?.textContent,
                           getComputedStyle(document.querySelector('.frame')).display];)"),
            R"(["Offline analysis · nothing uploaded","grid"])");
}

TEST_F(WindowBridge, CommandAnswersItsResult) {
  // The page gets the handler's JSON text back as it was written.
  EXPECT_EQ(page(R"(const r = await window.__zelv.invoke('zelv_test_echo', {n: 1, s: 'é <b>"x"</b>'});
                   return JSON.stringify(r);)"),
            json_quote(R"({"n":1,"s":"é <b>\"x\"</b>"})"));
}

TEST_F(WindowBridge, FailingCommandRejectsWithItsSentence) {
  EXPECT_EQ(page(R"(try { await window.__zelv.invoke('scan_folder', {root: '/'}); return 'resolved'; }
                   catch (e) { return e; })"),
            "\"This part of Zelv Audio isn't built yet.\"");
}

TEST_F(WindowBridge, ProgressFromAWorkerArrivesInOrderBeforeTheAnswer) {
  std::string got = page(R"(
      const seen = [];
      const ch = new window.__zelv.Channel((m) => seen.push(m.done));
      const answer = await window.__zelv.invoke('zelv_test_progress', {onEvent: ch, count: 300});
      const atAnswer = seen.length;
      return [answer.sent, atAnswer, seen.every((d, i) => d === i + 1)];)");
  EXPECT_EQ(got, "[300,300,true]");
}

TEST_F(WindowBridge, ConcurrentCommandsKeepTheirOwnChannels) {
  std::string got = page(R"(
      const a = [], b = [];
      const [ra, rb] = await Promise.all([
        window.__zelv.invoke('zelv_test_progress', {onEvent: new window.__zelv.Channel((m) => a.push(m.done)), count: 50}),
        window.__zelv.invoke('zelv_test_progress', {onEvent: new window.__zelv.Channel((m) => b.push(m.done)), count: 70}),
      ]);
      return [ra.sent, a.length, a[49], rb.sent, b.length, b[69]];)");
  EXPECT_EQ(got, "[50,50,50,70,70,70]");
}

TEST_F(WindowBridge, ANewPageStartsItsChannelsAfresh) {
  // Channel numbers start at 1 again on every page; the old page's counts must not hold back the
  // new page's messages.
  const std::string run = R"(
      const seen = [];
      const ch = new window.__zelv.Channel((m) => seen.push(m.done));
      await window.__zelv.invoke('zelv_test_progress', {onEvent: ch, count: 3});
      return [ch.id, seen];)";
  for (int i = 0; i < 2; ++i) {
    webkit_web_view_reload(view_);
    ASSERT_TRUE(wait_for_load());
    EXPECT_EQ(page(run), "[1,[1,2,3]]") << "page " << i;
  }
}

TEST_F(WindowBridge, ShellRefusesUnknownFacilitiesAndMalformedCalls) {
  EXPECT_EQ(page(R"(try { await window.__zelv.shell('message_dialog', {}); } catch (e) { return e; })"),
            "\"The window can't do that.\"");
  EXPECT_EQ(
      page(R"(try { await window.__zelv.shell('start_drag', {paths: ['relative.wav', '/no/such.wav']}); }
                   catch (e) { return e; })"),
      "\"There are no files to drag.\"");
  EXPECT_EQ(page(R"(try { await window.webkit.messageHandlers.zelv.postMessage(42); }
                   catch (e) { return String(e.message || e); })"),
            "\"Zelv couldn't read that call from the interface.\"");
}

TEST_F(WindowBridge, AssetSchemeServesGrantedFoldersOnly) {
  const quor_core::temp_dir::TempDir tmp("window");
  const fs::path dir = fs::canonical(tmp.path());
  fs::create_directories(dir / "granted");
  fs::create_directories(dir / "other");
  // A 1x1 PNG, byte for byte.
  static const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                                      0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                      0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
                                      0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
                                      0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
                                      0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  for (auto sub : {"granted/a b.png", "other/c.png"}) {
    std::ofstream(dir / sub, std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
  }
  asset_scope().allow(dir / "granted");
  const std::string load = R"(
      const load = (url) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(img.naturalWidth);
        img.onerror = () => resolve('refused');
        img.src = url;
      });
      return [await load(granted), await load(other)];)";
  std::string body = "const granted = 'asset://localhost" + (dir / "granted").string() +
                     "/a%20b.png'; const other = 'asset://localhost" + (dir / "other").string() + "/c.png';" +
                     load;
  EXPECT_EQ(page(body), "[1,\"refused\"]");
}

TEST_F(WindowBridge, InterfaceCarriesItsPolicyAndUnknownPathsGetThePage) {
  webkit_web_view_load_uri(view_, "app://zelv/no/such/screen");
  ASSERT_TRUE(wait_for_load());
  EXPECT_EQ(page("return document.title;"), "\"Zelv Audio\"");
  // The policy came with the page and holds: an image from the internet is refused before any
  // request is made.
  std::string got = page(R"(return await new Promise((resolve) => {
                      document.addEventListener('securitypolicyviolation',
                        (e) => resolve([e.violatedDirective, e.originalPolicy]), {once: true});
                      const img = new Image(); img.src = 'https://example.invalid/x.png';
                    });)");
  EXPECT_EQ(got, "[\"img-src\"," + json_quote(context_->content_security_policy) + "]");
}

// A mono 16-bit WAV of `frames` frames of silence at 8 kHz, byte for byte.
std::string silent_wav(std::uint32_t frames) {
  auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  auto le16 = [](std::uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
  const std::uint32_t data = frames * 2;
  return "RIFF" + le32(36 + data) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) +
         le16(2) + le16(16) + "data" + le32(data) + std::string(data, '\0');
}

TEST_F(WindowBridge, AudioOfAGrantedFolderLoadsInTheMediaPlayer) {
  // The web view's media player reads no custom scheme: this goes through the local HTTP form.
  const quor_core::temp_dir::TempDir tmp("media");
  const fs::path dir = fs::canonical(tmp.path());
  fs::create_directories(dir / "granted");
  fs::create_directories(dir / "other");
  std::ofstream(dir / "granted" / "take #1.wav", std::ios::binary) << silent_wav(16000);
  std::ofstream(dir / "other" / "take.wav", std::ios::binary) << silent_wav(16000);
  asset_scope().allow(dir / "granted");
  const std::string load = R"(
      const load = (path) => new Promise((resolve) => {
        const a = new Audio();
        a.preload = 'auto';
        a.onloadedmetadata = () => resolve(Math.round(a.duration * 1000));
        a.onerror = () => resolve('refused');
        a.src = window.__zelv.assetUrl(path);
      });
      return [await load(granted), await load(other)];)";
  std::string body = "const granted = " + json_quote((dir / "granted" / "take #1.wav").string()) +
                     "; const other = " + json_quote((dir / "other" / "take.wav").string()) + ";" + load;
  EXPECT_EQ(page(body), "[2000,\"refused\"]");
}

// The open dialog a page asks for, once it is on screen; none after `seconds`.
GtkFileChooser* wait_for_chooser() {
  GtkFileChooser* found = nullptr;
  spin_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
        found = GTK_FILE_CHOOSER(l->data);
      }
    }
    g_list_free(all);
    return found != nullptr;
  });
  return found;
}

TEST_F(WindowBridge, OpenDialogIsTheOneAskedForAndAnswersItsChoice) {
  const quor_core::temp_dir::TempDir tmp("dialog");
  const fs::path dir = fs::canonical(tmp.path());
  std::ofstream(dir / "take.wav") << "x";

  // A cancelled folder dialog answers null.
  page(R"(window.__answer = undefined;
          window.__zelv.shell('open_dialog', {directory: true, title: 'Open a folder'})
            .then((a) => { window.__answer = a; }, (e) => { window.__answer = 'rejected: ' + e; });)");
  GtkFileChooser* chooser = wait_for_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Open a folder");
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  std::string answer;
  spin_until([&] {
    answer = page("return window.__answer === undefined ? 'waiting' : window.__answer;");
    return answer != "\"waiting\"";
  });
  EXPECT_EQ(answer, "null");

  // A file dialog for several files, with a filter, answers the chosen files as a list.
  page(R"(window.__answer = undefined;
          window.__zelv.shell('open_dialog', {multiple: true,
                                              filters: [{name: 'Audio', extensions: ['wav', 'flac']}]})
            .then((a) => { window.__answer = a; }, (e) => { window.__answer = 'rejected: ' + e; });)");
  chooser = wait_for_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  ASSERT_EQ(g_slist_length(filters), 1u);
  EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Audio");
  g_slist_free(filters);
  const std::string wanted = (dir / "take.wav").string();
  gtk_file_chooser_set_filename(chooser, wanted.c_str());
  spin_until([&] {
    GSList* chosen = gtk_file_chooser_get_filenames(chooser);
    bool ready = chosen != nullptr;
    g_slist_free_full(chosen, g_free);
    return ready;
  });
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  spin_until([&] {
    answer = page("return window.__answer === undefined ? 'waiting' : window.__answer;");
    return answer != "\"waiting\"";
  });
  EXPECT_EQ(answer, "[" + json_quote(wanted) + "]");
}

TEST_F(WindowBridge, HomeOpensAFolderThroughTheDialogAndShowsIt) {
  const quor_core::temp_dir::TempDir tmp("home");
  // A name that would be markup if it were ever inserted as HTML.
  const fs::path dir = fs::canonical(tmp.path()) / "<b>Bounces &amp; mixes";
  fs::create_directories(dir);
  page(R"(document.querySelector('button[data-screen="home"]').click();
          document.getElementById('open-folder').click();)");
  GtkFileChooser* chooser = wait_for_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  gtk_file_chooser_set_current_folder(chooser, dir.c_str());
  std::string chosen;
  spin_until([&] {
    gchar* f = gtk_file_chooser_get_filename(chooser);
    chosen = f != nullptr ? f : "";
    g_free(f);
    return chosen == dir.string();
  });
  ASSERT_EQ(chosen, dir.string());
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  std::string shown;
  spin_until([&] {
    shown = page(R"(const f = document.getElementById('opened-folder');
                    return f ? [f.querySelector('.folder-name').textContent,
                                f.querySelector('.folder-path').textContent,
                                f.querySelectorAll('b').length] : 'waiting';)");
    return shown != "\"waiting\"";
  });
  EXPECT_EQ(shown, "[" + json_quote("<b>Bounces &amp; mixes") + "," + json_quote(dir.string()) + ",0]");
}

// Last, so it sees what the web process left behind: a stray file at the root breaks every GLib
// program on the machine.
TEST_F(WindowBridge, LeavesNoStrayFileAtTheRoot) { EXPECT_FALSE(fs::exists("/.flatpak-info")); }

}  // namespace
}  // namespace quor_app::shell
