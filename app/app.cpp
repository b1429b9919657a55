#include "app/app.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch_bridge.hpp"
#include "app/library/analysis_cache.hpp"
#include "app/opened_document.hpp"
#include "app/paths.hpp"
#include "app/release/report_commands.hpp"
#include "app/release/update_commands.hpp"
#include "app/seams.hpp"
#include "app/shell/asset_server.hpp"
#include "app/shell/bridge.hpp"
#include "app/shell/clipboard.hpp"
#include "app/shell/handover.hpp"
#include "app/shell/setup.hpp"
#include "app/shell/window.hpp"
#include "app/state.hpp"
#include "quor-core/analysis/beats.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/cutdown/judge/judge.hpp"
#include "quor-core/release/reports.hpp"
#include "quor-core/tagging/music.hpp"
#include "quor-core/tagging/tagger.hpp"

namespace quor_app {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t context_stack_bytes = 8'388'608;

// Everything the running application holds; lives for the whole of `run`.
struct Shell {
  AppState state;
  player::PlayerState player;
  // Declared before the pool so that it outlives it: the pool finishes its queued jobs when it
  // ends, and a job nobody waits for (a cache save) still uses the handle.
  std::unique_ptr<AppHandle> app;
  std::unique_ptr<quor_core::workers::Pool> pool;
  shell::AppContext context;
  std::unique_ptr<shell::CommandHandler> commands;
  shell::SetupServices services;
  shell::ViewOptions view_options;
  fs::path resource_dir;
  GtkWidget* window = nullptr;
  GtkWidget* offscreen = nullptr;  // holds the view until its first frame is drawn
  bool shown = false;
  bool report_first_frame = false;  // ZELV_REPORT_FIRST_FRAME=1: say so on stdout, then end
};

// The longest the window waits for the page's first frame before it is shown anyway.
constexpr guint first_frame_patience_ms = 5000;

// Builds the application context on a thread of its own with an 8 MiB stack, and waits for it.
std::expected<shell::AppContext, std::string> build_context_on_thread(GResource* files) {
  struct Job {
    GResource* files;
    std::expected<shell::AppContext, std::string> result = std::unexpected(std::string());
  } job{files};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, context_stack_bytes);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        j->result = shell::build_context(j->files);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(fmt::format("its start-up thread couldn't be created (error {})", rc));
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

std::string why_no_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  bool has_x11 = x11 != nullptr && *x11 != '\0';
  bool has_wayland = wayland != nullptr && *wayland != '\0';
  if (!has_x11 && !has_wayland) {
    return "no graphical display was found (neither DISPLAY nor WAYLAND_DISPLAY is set). Start it "
           "from a desktop session.";
  }
  return fmt::format("the graphical display \"{}\" couldn't be opened.", has_wayland ? wayland : x11);
}

bool is_utf8(const char* text) { return g_utf8_validate(text, -1, nullptr); }

// The usual desktop keys: Ctrl+Q quits, Ctrl+W closes the window (the only one, so it quits too).
// They act before the page sees the key, wherever the focus is.
void install_keys(GtkApplication* app, GtkWidget* window) {
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     g_application_quit(G_APPLICATION(data));
                   }),
                   app);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
  g_object_unref(quit);
  GSimpleAction* close = g_simple_action_new("close", nullptr);
  g_signal_connect(close, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     gtk_window_close(GTK_WINDOW(data));
                   }),
                   window);
  g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(close));
  g_object_unref(close);
  const char* quit_keys[] = {"<Primary>q", nullptr};
  const char* close_keys[] = {"<Primary>w", nullptr};
  gtk_application_set_accels_for_action(app, "app.quit", quit_keys);
  gtk_application_set_accels_for_action(app, "win.close", close_keys);
}

// Shows the window, once: when the page has drawn its first frame, or when it has taken too long.
// Until then the view lives in an off-screen window, where it loads and draws as it would on
// screen; it then moves into the real window, drawn.
void show_window(Shell& s, bool drawn) {
  if (s.shown) return;
  s.shown = true;
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(s.offscreen));
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(s.offscreen), view);
  gtk_container_add(GTK_CONTAINER(s.window), view);
  g_object_unref(view);
  gtk_widget_destroy(s.offscreen);
  s.offscreen = nullptr;
  gtk_widget_show(s.window);
  gtk_window_present(GTK_WINDOW(s.window));
  if (s.report_first_frame) {
    std::fputs(drawn ? "first frame drawn\n" : "shown without a drawn frame\n", stdout);
    std::fflush(stdout);
    g_application_quit(g_application_get_default());
  }
}

void create_window(GtkApplication* app, Shell& s) {
  s.window = gtk_application_window_new(app);
  GtkWindow* window = GTK_WINDOW(s.window);
  gtk_window_set_title(window, s.context.title.c_str());
  gtk_window_set_default_size(window, s.context.width, s.context.height);
  GdkGeometry hints{};
  hints.min_width = s.context.min_width;
  hints.min_height = s.context.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The window appears once the page is on screen rather than as a blank frame that fills in later.
  s.view_options.on_first_frame = [&s] { show_window(s, true); };
  GtkWidget* view = shell::create_web_view(s.context, *s.commands, s.view_options);
  s.offscreen = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(s.offscreen), s.context.width, s.context.height);
  gtk_container_add(GTK_CONTAINER(s.offscreen), view);
  gtk_widget_show_all(s.offscreen);
  install_keys(app, s.window);
  g_timeout_add(
      first_frame_patience_ms,
      [](gpointer data) -> gboolean {
        show_window(*static_cast<Shell*>(data), false);
        return G_SOURCE_REMOVE;
      },
      &s);
}

// The first start creates the window and runs the setup hook with the arguments; a later start of
// the program hands its arguments over here, and each names a file the desktop asks us to open.
int on_command_line(GApplication* app, GApplicationCommandLine* line, gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    // A name that isn't text can name no document Zelv opens.
    if (!is_utf8(argv[i]) || std::string_view(argv[i]) == "--automation") continue;
    args.emplace_back(argv[i]);
  }
  if (s.window == nullptr) {
    create_window(GTK_APPLICATION(app), s);
    shell::run_setup(s.services, s.resource_dir, args);
  } else {
    for (const auto& arg : args) {
      GFile* file = g_application_command_line_create_file_for_arg(line, arg.c_str());
      gchar* path = g_file_get_path(file);
      if (path != nullptr) note_opened_document(path);
      g_free(path);
      g_object_unref(file);
    }
    // A window still waiting for its page's first frame appears by itself.
    if (s.shown) gtk_window_present(GTK_WINDOW(s.window));
  }
  g_strfreev(argv);
  return 0;
}

void on_shutdown(GApplication*, gpointer data) { shell::run_shutdown(static_cast<Shell*>(data)->services); }

}  // namespace

int run(int argc, char** argv, GResource* interface_files) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }

  Shell s;
  // Commands that read or write files run on this pool, so the main loop never waits on a file.
  auto pool = quor_core::workers::Pool::start(std::max(4u, std::thread::hardware_concurrency()));
  if (!pool) {
    std::fputs(fmt::format("Zelv failed to start: {}\n", pool.error().display()).c_str(), stderr);
    return 1;
  }
  s.pool = std::move(*pool);
  s.app = std::make_unique<AppHandle>(AppHandle{s.state, s.player, *s.pool, std::nullopt});
  s.commands = dispatch_handler(*s.app);
  if (automation) s.commands = seams::for_automation(std::move(s.commands));
  // The setup hook's services; each subsystem fills in its own part.
  s.services.note_opened_document = note_opened_document;
#ifndef __APPLE__
  // Files the user copies are served from this window's clipboard.
  shell::set_clipboard_holder(shell::hold_on_clipboard);
#endif
  s.services.data_dir = [&s] { return data_dir(*s.app); };
  s.services.start_session = [](const fs::path& data, std::string_view version) {
    (void)quor_core::reports::start_session(data, version);
  };
  s.services.end_session = quor_core::reports::end_session;
  s.services.install_failure_hook = [](const fs::path& data) {
    quor_core::reports::install_crash_hooks(data, shell::app_version);
  };
  s.services.app_bundle = [] { return release::running_unit(); };
  s.services.send_queued_reports = release::send_at_start;
  s.services.warm_models_fingerprint = [] { (void)models_fingerprint(); };
  s.services.set_tagger_model = quor_core::tagger::set_model_path;
  s.services.set_music_model_dir = quor_core::music_model::set_model_dir;
  s.services.set_join_judge_dir = quor_core::cutdown::judge::set_shipped_folder;
  s.services.set_beats_model = [](const fs::path& path) { quor_core::beats::set_model_path(path); };
  s.resource_dir = resource_dir();

  auto context = build_context_on_thread(interface_files);
  if (!context) {
    std::fputs(fmt::format("Zelv couldn't prepare its window: {}\n", context.error()).c_str(), stderr);
    return 101;
  }
  s.context = std::move(*context);

  if (!gtk_init_check(&argc, &argv)) {
    std::fputs(fmt::format("Zelv failed to start: {}\n", why_no_display()).c_str(), stderr);
    return 1;
  }
  // Media elements read only http(s): audio and video of opened folders also go over loopback.
  // Without it images still load through the asset scheme, so a failure here isn't fatal.
  if (auto local = shell::start_local_assets()) {
    s.context.local_asset_base = local->base;
    s.context.content_security_policy = shell::content_security_policy(local->origin);
  }
  s.view_options.automation = automation;
  const char* report = std::getenv("ZELV_REPORT_FIRST_FRAME");
  s.report_first_frame = report != nullptr && std::string_view(report) == "1";
#ifndef NDEBUG
  s.view_options.developer_tools = true;
#endif
  s.view_options.data_dir = (fs::path(g_get_user_data_dir()) / "Zelv Audio" / "WebKit").string();
  s.view_options.cache_dir = (fs::path(g_get_user_cache_dir()) / "Zelv Audio" / "WebKit").string();

  g_set_application_name(s.context.product_name.c_str());
  // A driven instance is an application of its own, so that it never hands its arguments to, nor
  // takes them from, the user's running Zelv Audio.
  std::string app_id = automation ? s.context.app_id + ".Automation" : s.context.app_id;
  GtkApplication* app = gtk_application_new(app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &s);
  g_signal_connect(app, "shutdown", G_CALLBACK(on_shutdown), &s);
  // A finished update asks to quit from a worker thread; the main loop does the quitting.
  release::set_quit_request([app](int) {
    g_idle_add(
        [](gpointer data) -> gboolean {
          g_application_quit(G_APPLICATION(data));
          return G_SOURCE_REMOVE;
        },
        app);
  });
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  release::set_quit_request({});
  g_object_unref(app);
  if (auto program = release::take_relaunch(); program && !release::relaunch_after_exit(*program))
    std::fputs("Updated. Open Zelv Audio again to finish.\n", stderr);
  return status;
}

}  // namespace quor_app
