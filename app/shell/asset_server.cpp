/*
 * Serves local files over loopback HTTP, reading them only as fast as the client takes them.
 * `start_local_assets` opens the port once per process and hands a long-lived `Server` to
 * `on_request`, which libsoup calls for each request from the main loop. That handler checks
 * method, host, token and file permission in turn, then works out the range and headers. A body
 * goes out through `write_next_piece`, called once directly and then again after each written
 * chunk, while a `Stream` keeps the open descriptor until the message finishes.
 */
#include "app/shell/asset_server.hpp"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "app/shell/assets.hpp"

namespace quor_app::shell {

namespace {

struct Server {
  SoupServer* soup = nullptr;
  LocalAssets address;
  std::string host;          // "127.0.0.1:PORT", the only Host header answered
  std::string token_prefix;  // "/TOKEN"
};

// Upper bound for one read and its heap buffer, so a response needs about this much memory however
// large the file is.
constexpr std::uint64_t piece_bytes = 1 << 20;

// What is left to send of one response.
struct Stream {
  int fd;
  // File offset of the next byte to read; `end` is one past the last byte, so the range 2-5 starts
  // as next 2, end 6.
  std::uint64_t next;
  std::uint64_t end;
};

// Appends the next piece of the file to the response, or ends the body when all is sent or the
// file can't give more (it was cut short meanwhile: the client sees a short answer).
void write_next_piece(SoupServerMessage* msg, gpointer data) {
  auto* stream = static_cast<Stream*>(data);
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (stream->next >= stream->end) {
    soup_message_body_complete(body);
    return;
  }
  std::uint64_t want = std::min(piece_bytes, stream->end - stream->next);
  auto* buffer = static_cast<char*>(g_malloc(want));
  // `pread` takes its offset from `next`, so the descriptor's own position plays no part.
  ssize_t got = pread(stream->fd, buffer, want, static_cast<off_t>(stream->next));
  if (got <= 0) {
    g_free(buffer);
    soup_message_body_complete(body);
    return;
  }
  // Advance by what was read, not by what was asked for, so that a short read is picked up at the
  // right byte next time.
  stream->next += static_cast<std::uint64_t>(got);
  // The body takes ownership of the buffer here, which is why only the failure branch above frees
  // it.
  soup_message_body_append_take(body, reinterpret_cast<guchar*>(buffer), static_cast<gsize>(got));
}

void refuse(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
}

void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  const auto* server = static_cast<const Server*>(data);
  std::string_view method = soup_server_message_get_method(msg);
  if (method != "GET" && method != "HEAD") {
    refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
    return;
  }
  SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(in, "Host");
  if (host == nullptr || server->host != host) {
    refuse(msg, SOUP_STATUS_FORBIDDEN);
    return;
  }
  std::string_view path = g_uri_get_path(soup_server_message_get_uri(msg));
  // The prefix test must come first, as `substr` throws when the path is shorter than the prefix.
  // The second test refuses a longer first segment such as "/TOKENx/..."; taking a one-character
  // `substr` keeps a path that ends right after the token from being read out of bounds.
  if (!path.starts_with(server->token_prefix) ||
      path.substr(server->token_prefix.size()).substr(0, 1) != "/") {
    refuse(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  // The slash after the token stays in the text, which makes the decoded path absolute as `permit`
  // demands.
  auto decoded = decode_url_path(path.substr(server->token_prefix.size()));
  auto real = decoded ? asset_scope().permit(*decoded) : std::nullopt;
  if (!real) {
    refuse(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  int fd = open(real->c_str(), O_RDONLY | O_CLOEXEC);
  // The size comes from the open descriptor, so it belongs to the very file that will be read.
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    refuse(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const char* range_header = soup_message_headers_get_one(in, "Range");
  RangeAnswer range = answer_range(range_header != nullptr ? range_header : "", size);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(out, "Accept-Ranges", "bytes");
  soup_message_headers_replace(out, "Cache-Control", "no-store");
  soup_message_headers_set_content_type(out, std::string(content_type_for(real->filename().string())).c_str(),
                                        nullptr);
  if (range.kind == RangeAnswer::Kind::unsatisfiable) {
    close(fd);
    soup_message_headers_replace(out, "Content-Range", fmt::format("bytes */{}", size).c_str());
    soup_server_message_set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, nullptr);
    return;
  }
  if (range.kind == RangeAnswer::Kind::partial) {
    // The header names the last byte inclusively: first 2 and length 4 of a 10-byte file give
    // "bytes 2-5/10".
    soup_message_headers_replace(
        out, "Content-Range",
        fmt::format("bytes {}-{}/{}", range.first, range.first + range.length - 1, size).c_str());
    soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
  } else {
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  }
  soup_message_headers_set_content_length(out, static_cast<goffset>(range.length));
  // No `Stream` will own the descriptor on this path, so it is closed here. The length header is
  // already set, so HEAD reports the size that GET would send.
  if (method == "HEAD" || range.length == 0) {
    close(fd);
    return;
  }
  // The file is read a piece at a time as the connection takes it, never whole into memory and
  // never mapped (a file cut short while mapped would kill the process).
  auto* stream = new Stream{fd, range.first, range.first + range.length};
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  // Without this the body would keep every chunk already written, and the whole file would pile up
  // in memory.
  soup_message_body_set_accumulate(body, FALSE);
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(write_next_piece), stream);
  // The one place where the stream is released; `write_next_piece` leaves it alone even after
  // ending the body.
  g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                     auto* s = static_cast<Stream*>(data);
                     close(s->fd);
                     delete s;
                   }),
                   stream);
  // "wrote-chunk" only fires after a chunk has gone out, so the first one must be queued by hand.
  write_next_piece(msg, stream);
}

std::expected<std::string, std::string> random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  // `getrandom` may be interrupted or return fewer bytes than asked for, so the loop goes on until
  // all 16 are filled.
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("no random numbers are available"));
    }
    got += static_cast<std::size_t>(n);
  }
  std::string token;
  // Two digits per byte, with a leading zero where needed (10 becomes "0a"), keep the token at 32
  // characters.
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

}  // namespace

std::expected<LocalAssets, std::string> start_local_assets() {
  // Set only once everything has succeeded, so a call after a failure tries afresh. No lock guards
  // it: calls must not overlap.
  static Server* running = nullptr;
  if (running != nullptr) return running->address;
  auto token = random_token();
  if (!token) return std::unexpected(token.error());
  SoupServer* soup = soup_server_new(nullptr, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system pick a free one, which is read back below.
  if (!soup_server_listen_local(soup, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string why = error != nullptr ? error->message : "no loopback port could be opened";
    g_clear_error(&error);
    g_object_unref(soup);
    return std::unexpected(why);
  }
  GSList* uris = soup_server_get_uris(soup);
  // An empty list gives -1 and so ends in the failure branch below.
  int port = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (port <= 0) {
    g_object_unref(soup);
    return std::unexpected(std::string("the loopback port couldn't be read"));
  }
  auto* server = new Server;  // lives as long as the process
  server->soup = soup;
  server->host = fmt::format("127.0.0.1:{}", port);
  server->token_prefix = "/" + *token;
  server->address.origin = "http://" + server->host;
  server->address.base = server->address.origin + server->token_prefix;
  // A null path registers the handler for all paths, which leaves the token check to `on_request`.
  soup_server_add_handler(soup, nullptr, on_request, server, nullptr);
  running = server;
  return server->address;
}

}  // namespace quor_app::shell
