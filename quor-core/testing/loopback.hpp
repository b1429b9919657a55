// Test-only: a loopback HTTPS server run by Python's http.server with a certificate made for the
// test by openssl, trusted through curl's CA file. The test hands in the request handler class
// (Python, named `Handler`); the server prints its port, and ends itself after `lifetime_seconds`
// should the test never stop it. Header-only; included by tests alone.
//
//   auto server = loopback::Server::start(kHandler);
//   QUOR_NEED(server->running(), "a loopback HTTPS server");
//   reports::CurlNet net(server->base(), reports::CurlSettings{server->certificate()});
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/base/syscmd.hpp"
#include "quor-core/testing/temp_dir.hpp"

extern char** environ;

namespace quor_core::loopback {

// A handler that appends each POST to ROOT/posts as one JSON line [path, body] and answers it with
// the next code listed in ROOT/answers (200 once the list is empty; 0 holds the request for four
// seconds and then drops it unanswered), and answers a GET with the file at ROOT/files + path.
inline constexpr const char* kRecordingHandler = R"PY(
LOCK = threading.Lock()
def next_code():
    with LOCK:
        p = os.path.join(ROOT, "answers")
        codes = open(p).read().split() if os.path.exists(p) else []
        open(p, "w").write(" ".join(codes[1:]))
        return int(codes[0]) if codes else 200
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def answer(self, code, body, kind="application/json"):
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with LOCK:
            with open(os.path.join(ROOT, "posts"), "ab") as f:
                f.write(json.dumps([self.path, body.decode()]).encode() + b"\n")
        code = next_code()
        if code == 0:
            time.sleep(4)
            self.close_connection = True
            return
        self.answer(code, b"{}")
    def do_GET(self):
        p = os.path.join(ROOT, "files", self.path.lstrip("/"))
        if os.path.isfile(p):
            self.answer(200, open(p, "rb").read(), "application/octet-stream")
        else:
            self.answer(404, b"{}")
    def log_message(self, *args): pass
)PY";

class Server {
 public:
  // `handler`: Python source defining `class Handler(http.server.BaseHTTPRequestHandler)`; it may
  // use `ROOT`, the server's own folder (where the test may leave files for it).
  static std::unique_ptr<Server> start(std::string_view handler, int lifetime_seconds = 120) {
    std::unique_ptr<Server> s(new Server());
    auto python = syscmd::system_command("python3");
    auto openssl = syscmd::system_command("openssl");
    if (!python || !openssl) return s;
    // curl inherits our environment; a proxy set for the machine must not catch loopback.
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    s->tmp_.emplace("loopback");
    s->dir_ = s->tmp_->path();
    openssl->arguments = {"req",
                          "-x509",
                          "-newkey",
                          "ec",
                          "-pkeyopt",
                          "ec_paramgen_curve:prime256v1",
                          "-nodes",
                          "-days",
                          "2",
                          "-subj",
                          "/CN=127.0.0.1",
                          "-addext",
                          "subjectAltName=IP:127.0.0.1",
                          "-keyout",
                          (s->dir_ / "key.pem").native(),
                          "-out",
                          (s->dir_ / "cert.pem").native()};
    auto made = syscmd::run_captured(*openssl, "");
    if (!made || made->exit_code != 0) return s;
    std::ofstream(s->dir_ / "server.py") << "import http.server, json, os, ssl, sys, threading, time\n"
                                         << "ROOT = sys.argv[3]\n"
                                         << handler << "\n"
                                         << fmt::format(kMain, lifetime_seconds);

    int out[2];
    if (::pipe(out) != 0) return s;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_addclose(&actions, out[0]);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {python->program.native(), (s->dir_ / "server.py").native(),
                                     (s->dir_ / "cert.pem").native(), (s->dir_ / "key.pem").native(),
                                     s->dir_.native()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&s->pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      s->pid_ = 0;
      ::close(out[0]);
      return s;
    }
    // The server prints its port once it listens.
    std::string line;
    pollfd fd{out[0], POLLIN, 0};
    char c = 0;
    while (line.find('\n') == std::string::npos && ::poll(&fd, 1, 30'000) > 0 && ::read(out[0], &c, 1) == 1) {
      line += c;
    }
    ::close(out[0]);
    s->port_ = std::atoi(line.c_str());
    return s;
  }

  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  [[nodiscard]] bool running() const { return port_ > 0; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string base(const char* scheme = "https") const {
    return fmt::format("{}://127.0.0.1:{}", scheme, port_);
  }
  [[nodiscard]] std::filesystem::path certificate() const { return dir_ / "cert.pem"; }
  // The server's own folder, `ROOT` in the handler.
  [[nodiscard]] const std::filesystem::path& root() const { return dir_; }

  // The POSTs the recording handler has seen, one [path, body] line each.
  [[nodiscard]] std::vector<std::string> posts() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "posts");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Sets the codes the recording handler answers the next POSTs with, and forgets earlier POSTs.
  void answer_with(std::string_view codes) const {
    std::ofstream(dir_ / "answers") << codes;
    std::error_code ec;
    std::filesystem::remove(dir_ / "posts", ec);
  }

 private:
  Server() = default;

  static constexpr const char* kMain = R"PY(
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Timer({}, lambda: os._exit(0)).start()
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

  std::optional<temp_dir::TempDir> tmp_;
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace quor_core::loopback
