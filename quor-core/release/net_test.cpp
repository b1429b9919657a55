/*
 * Tests the curl transport in two layers. The CurlTest cases call the internal functions directly,
 * comparing argument lists and parsing made-up curl output, so they need neither curl nor a
 * network. The LoopbackTest cases run the real curl against a local Python HTTPS server shared by
 * the whole suite, and cover what only a live exchange shows: certificates, dropped connections,
 * oversized replies and large request bodies. Both layers sort answers into the same three
 * outcomes: success, Status and NoResponse.
 */
#include "quor-core/release/net.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/base/syscmd.hpp"
#include "quor-core/testing/loopback.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::reports {
namespace {
namespace fs = std::filesystem;

TEST(CurlTest, ArgumentsKeepCurlToHttpsAndTheUrlLast) {
  const CurlSettings none;
  // The whole list is compared, order included, because "-q" works only as the first argument. The
  // "12" is the default of `max_seconds`, which the settings leave alone.
  const std::vector<std::string> get = internal::curl_arguments("https://h", "/v1/x", false, none);
  const std::vector<std::string> want_get = {
      "-q", "--proto",        "=https", "--proto-redir",   "=https",        "-sS", "--max-time", "12",
      "-w", "\n%{http_code}", "-A",     "ZelvAudio/0.1.0", "https://h/v1/x"};
  EXPECT_EQ(get, want_get);

  const std::vector<std::string> post =
      internal::curl_arguments("https://h", "/p", true, CurlSettings{fs::path("/tmp/ca.pem")});
  // A POST shares everything with the GET except its URL, so that is cut off here and the
  // certificate, the POST options and the new URL are added in order.
  std::vector<std::string> want_post(want_get.begin(), want_get.end() - 1);
  for (const char* a : {"--cacert", "/tmp/ca.pem", "-X", "POST", "-H", "Content-Type: application/json",
                        "--data-binary", "@-", "https://h/p"}) {
    want_post.emplace_back(a);
  }
  EXPECT_EQ(post, want_post);

  struct Url {
    const char* base;
    const char* path;
    const char* url;
  };
  // Base and path are joined as they stand: a path prefix in the base is kept, and a base ending
  // in "/" gives a double slash.
  for (const Url& u : {Url{"https://r.example/api", "/v1/report/daw", "https://r.example/api/v1/report/daw"},
                       Url{"https://r.example/", "/v1/report/daw", "https://r.example//v1/report/daw"}}) {
    EXPECT_EQ(internal::curl_arguments(u.base, u.path, false, none).back(), u.url);
  }
}

TEST(CurlTest, ReadingCurlsOutput) {
  // One row is one curl run. `body` set means success; otherwise a non-zero `status` means a
  // Status error, and zero means NoResponse, whose `status_body` is not looked at.
  struct Case {
    std::optional<int> exit;
    std::string out;
    std::optional<std::string> body;  // success, with this JSON
    std::uint16_t status;             // else Status with this code, 0 for NoResponse
    std::string status_body;          // the Status body's JSON
  };
  // Bodies that are not one JSON value read as null.
  const std::vector<Case> cases = {
      {0, "{\"ok\":true}\n200", "{\"ok\":true}", 0, ""},
      {0, " [1, 2] \n200", "[1,2]", 0, ""},
      {0, "\n204", "null", 0, ""},
      {0, "200", "null", 0, ""},  // only the code: an empty body
      {0, "line one\nline two\n 299 \n", std::nullopt, 0, ""},
      {0, "a\nb\n+201", "null", 0, ""},
      {0, "{\"ok\":true} {}\n200", "null", 0, ""},
      {0, "{\"error\":\"x\"}\n404", std::nullopt, 404, "{\"error\":\"x\"}"},
      {0, "not json\n500", std::nullopt, 500, "null"},
      {0, "\n302", std::nullopt, 302, "null"},
      {0, "\n000", std::nullopt, 0, ""},
      {0, "\n65536", std::nullopt, 0, ""},
      {0, "\n2x0", std::nullopt, 0, ""},
      {0, "", std::nullopt, 0, ""},
      {7, "\n000", std::nullopt, 0, ""},
      {28, "partial\n200", std::nullopt, 0, ""},  // a time-out after the code was written
      {std::nullopt, "\n200", std::nullopt, 0, ""},
      {0, "\"caf\xC3\"\n200", "\"caf\xEF\xBF\xBD\"", 0, ""},
  };
  // Success is compared as written JSON, so the spaces in " [1, 2] " don't matter.
  for (const auto& c : cases) {
    const NetAnswer answer = internal::read_curl_output(c.exit, c.out);
    if (c.body) {
      ASSERT_TRUE(answer) << c.out;
      EXPECT_EQ(json::write_value(*answer), *c.body) << c.out;
    } else if (c.status != 0) {
      ASSERT_FALSE(answer) << c.out;
      EXPECT_EQ(answer.error().kind, NetError::Kind::Status) << c.out;
      EXPECT_EQ(answer.error().status, c.status);
      EXPECT_EQ(json::write_value(answer.error().body), c.status_body);
    } else {
      ASSERT_FALSE(answer) << c.out;
      EXPECT_EQ(answer.error().kind, NetError::Kind::NoResponse) << c.out;
    }
  }
}

// A loopback HTTPS server that answers /ok, /empty, /close (drops the connection unanswered),
// /endless (a success whose body, sent without saying its size, goes on past any sane answer),
// echoes a POST's type and body, and 404 with a JSON body for anything else.
class LoopbackTest : public ::testing::Test {
 protected:
  // Starting Python once for the suite saves a launch per test. The fixture owns the raw pointer
  // after `release` and must delete it in the teardown.
  static void SetUpTestSuite() { server_ = loopback::Server::start(kHandler).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // Tools come first: without them the server could not be running, and the missing tool is the
    // more useful thing to name.
    QUOR_NEED_TOOLS("python3", "openssl", "curl");
    QUOR_NEED(server_->running(), "a loopback HTTPS server");
  }

  static std::string base(const char* scheme = "https") { return server_->base(scheme); }
  // The server's own certificate is passed as the CA file, which lets curl verify it without
  // touching the system's store.
  static CurlSettings trusted() { return CurlSettings{server_->certificate()}; }

  // "/endless" offers 64 chunks of 65536 spaces, 4 MiB against a cap of 1 MiB, and catches the
  // OSError raised when curl is stopped while it is still writing. POST answers 201, so the echo
  // tests also cover a success other than 200.
  static constexpr const char* kHandler = R"PY(
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def answer(self, code, body):
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if self.path == "/ok": self.answer(200, b'{"ok":true}')
        elif self.path == "/empty": self.answer(200, b"")
        elif self.path == "/close": self.close_connection = True
        elif self.path == "/endless":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            piece = b" " * 65536
            try:
                for _ in range(64):
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass
            self.close_connection = True
        else: self.answer(404, b'{"error":"x"}')
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        kind = self.headers.get("Content-Type", "").encode()
        agent = self.headers.get("User-Agent", "").encode()
        self.answer(201, json.dumps([kind.decode(), agent.decode(), body.decode()]).encode())
    def log_message(self, *args): pass
)PY";

  static inline loopback::Server* server_ = nullptr;
};

TEST_F(LoopbackTest, AnswersBecomeSuccessStatusOrNoResponse) {
  const CurlNet net(base(), trusted());
  auto ok = net.get("/ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(json::write_value(*ok), "{\"ok\":true}");

  // An empty body is still a success, read as JSON null, so callers can't take null for a failure.
  auto empty = net.get("/empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is_null());

  auto missing = net.get("/v1/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, NetError::Kind::Status);
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_EQ(json::write_value(missing.error().body), "{\"error\":\"x\"}");

  // The server accepted the connection but sent no status line, so curl exits with an error and
  // there is no code to report.
  auto closed = net.get("/close");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, NetError::Kind::NoResponse);

  // Held to the cap as it arrives rather than gathered whole: a reply past it is no answer.
  auto endless = net.get("/endless");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().kind, NetError::Kind::NoResponse);
}

TEST_F(LoopbackTest, PostSendsTheValueAsCompactJson) {
  // The input has extra spaces, an escaped "é" and "text" before "kind". The echo shows what is
  // really sent: no spaces, "é" as plain UTF-8, the keys in sorted order, and the line feed still
  // escaped.
  const auto value = json::parse_value(R"({ "text": "caf\u00e9 \n", "kind": "daw" })");
  ASSERT_TRUE(value);
  auto echoed = CurlNet(base(), trusted()).post("/v1/report/daw", *value);
  ASSERT_TRUE(echoed);
  // The server answers [content type, user agent, the body exactly as it arrived].
  EXPECT_EQ(json::write_value(*echoed),
            R"(["application/json","ZelvAudio/0.1.0","{\"kind\":\"daw\",\"text\":\"café \\n\"}"])");

  // A body larger than what a pipe holds at once goes whole too.
  json::Value large(json::Value::Object{});
  // 300,000 bytes exceed the usual 64 KiB pipe buffer, so the body gets through only if writing
  // goes on while curl reads.
  large.set("note", std::string(300'000, 'n'));
  auto echoed_large = CurlNet(base(), trusted()).post("/v1/report/daw", large);
  ASSERT_TRUE(echoed_large);
  // The doubled braces are fmt's escape for literal ones; the single pair inside takes the 300,000
  // letters.
  EXPECT_EQ(json::write_value(*echoed_large),
            fmt::format(R"(["application/json","ZelvAudio/0.1.0","{{\"note\":\"{}\"}}"])",
                        std::string(300'000, 'n')));
}

TEST_F(LoopbackTest, RefusesPlainHttpAndUntrustedCertificates) {
  // The "=https" protocol list makes curl refuse the address itself, so this fails even though the
  // certificate settings are right.
  auto plain = CurlNet(base("http"), trusted()).get("/ok");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, NetError::Kind::NoResponse);

  // With no CA file curl falls back on the system's certificates, which don't include the test
  // server's, and the failed handshake reads as NoResponse.
  auto untrusted = CurlNet(base()).get("/ok");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, NetError::Kind::NoResponse);
}

}  // namespace
}  // namespace quor_core::reports
