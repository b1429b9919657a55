// The local HTTP form of the asset protocol. The web view's media player reads only http(s) and
// blob URLs, not the app's own schemes, so audio and video of granted folders are also served over
// loopback, at "http://127.0.0.1:PORT/TOKEN/<absolute path, percent-encoded>". TOKEN is 128 random
// bits, so only the page that was told the address can read through it; only files that
// `asset_scope()` permits are served; a request naming another host is refused (no rebinding);
// Range requests are answered with 206 and "Content-Range".
#pragma once

#include <expected>
#include <string>

namespace quor_app::shell {

struct LocalAssets {
  std::string origin;  // "http://127.0.0.1:PORT": for the content security policy
  std::string base;    // origin + "/" + TOKEN: a file's URL is base + its encoded path
};

// Starts the server on the calling thread's main context (run it on the main thread, whose loop
// answers the requests); later calls answer the same address. Fails with the reason when no
// loopback port can be opened or no random token can be drawn.
[[nodiscard]] std::expected<LocalAssets, std::string> start_local_assets();

}  // namespace quor_app::shell
