// The window and its web view on GTK 3 and WebKitGTK: the application context compiled into the
// executable, the interface served from embedded files through the "app" scheme (with the content
// security policy on every response, unknown paths answered with "/index.html"), local files
// served through the "asset" scheme from granted folders only, the command bridge between the page
// and a `CommandHandler`, the shell facilities the page may call itself (open and save dialogs,
// dragging files out), dropped files handed to the page as paths, and the navigation policy (the
// app's own origin only, no new windows).
//
// The page sees `window.__zelv`: `invoke(command, args)` answers a promise of the command's JSON
// result or rejects with its error sentence; `new Channel(fn)` passed as an argument receives that
// command's progress messages in order; `shell(name, args)` calls a shell facility; `onDrop(fn)`
// receives the paths of files dropped on the window; `assetUrl(path)` is the URL under which an
// image, audio or video file of a granted folder loads. The page calls the facility "page_drawn"
// once its first frame is on screen, so that the window is shown only then.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/bridge.hpp"
#include "quor-core/base/version.hpp"

typedef struct _GResource GResource;
typedef struct _GtkWidget GtkWidget;

namespace quor_app::shell {

// The origin the interface is served from, and the root of its embedded files.
inline constexpr std::string_view app_origin = "app://zelv";
inline constexpr std::string_view interface_resource_root = "/zelv/ui";
// The browser name a WebDriver session must ask for.
inline constexpr std::string_view automation_name = "zelv-audio";

// The settings the window needs before anything runs; none of it is read from a file.
struct AppContext {
  std::string product_name = "Zelv Audio";
  std::string version{quor_core::version::kNumber};
  std::string description = "Zelv Audio desktop app";
  std::string author = "Kelvrin";
  std::string app_id = "com.kelvrin.ZelvAudio";
  std::string window_label = "main";
  std::string title = "Zelv Audio";
  int width = 1360;
  int height = 860;
  int min_width = 1024;
  int min_height = 640;
  std::string content_security_policy;
  GResource* interface_files = nullptr;  // not owned; lives for the process
  std::string local_asset_base;          // the asset protocol's local HTTP form; empty when off
};

// The content security policy applied to every page the window loads; `local_asset_origin` is
// the origin of the asset protocol's local HTTP form, when it runs.
[[nodiscard]] std::string content_security_policy(std::string_view local_asset_origin = {});

// Builds the context over the embedded interface files. Fails with a sentence when the files hold
// no "/index.html".
[[nodiscard]] std::expected<AppContext, std::string> build_context(GResource* interface_files);

struct ViewOptions {
  bool automation = false;       // the view may be driven by WebDriver
  bool developer_tools = false;  // the inspector (never in release builds)
  std::string data_dir;          // where local storage is kept; empty keeps nothing
  std::string cache_dir;
  // Called on the main thread, once per view, when the page reports that its first frame has
  // been drawn (the page's "page_drawn" facility).
  std::function<void()> on_first_frame;
};

// Whether the web view draws with the GPU: only where a GPU render node can be opened. Without
// one, compositing falls back to software GL, which is far slower than plain drawing and delays
// the first page by seconds.
[[nodiscard]] bool gpu_available();

// Creates the web view that shows the interface and carries its commands to `commands`, and
// starts loading "index.html". `context` and `commands` must outlive the view. Main thread only.
[[nodiscard]] GtkWidget* create_web_view(const AppContext& context, CommandHandler& commands,
                                         const ViewOptions& options);

// Under test only: the next open or save dialog is not shown and answers `answer_json` (a JSON
// value: null, a path, or a list of paths) instead. Main thread only.
void answer_next_dialog(std::string answer_json);

// The local paths named by the URIs of a drop: "file:" URIs of this machine (no host, or
// "localhost") only, decoded; anything else is skipped.
[[nodiscard]] std::vector<std::string> paths_from_uris(std::span<const std::string> uris);

// `text` as a JSON string literal; invalid UTF-8 is replaced.
[[nodiscard]] std::string json_quote(std::string_view text);

}  // namespace quor_app::shell
