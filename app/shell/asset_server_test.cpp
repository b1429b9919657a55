/*
 * Tests the running server through real sockets. `http_exchange` sends raw request text from a
 * client thread while the test thread turns the main loop that answers it. The fixture builds one
 * granted and one ungranted folder per test, but the server and the asset scope are shared by the
 * whole process, so grants add up from test to test. The tests cover whole and partial answers,
 * bodies larger than one piece, and each kind of refusal.
 */
#include "app/shell/asset_server.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/shell/assets.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app::shell {
namespace {

namespace fs = std::filesystem;

// Sends `request` to 127.0.0.1:`port` from a thread of its own while this thread runs the main
// loop that answers it; the whole response, or "" when none came within the bound.
std::string http_exchange(int port, const std::string& request) {
  std::atomic<bool> done{false};
  std::string response;
  std::thread client([&] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Ten seconds without data end the read, so a server that never answers fails the test instead
    // of hanging it in `join`.
    timeval bound{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      // Reads until the server closes the connection, so requests should carry "Connection:
      // close"; otherwise the loop only ends at the time limit.
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) response.append(buffer, n);
    }
    close(fd);
    // The flag must be set before the wakeup. The other way round, the loop could wake, still see
    // false and block again with nothing left to wake it.
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  // `response` is written by the client thread alone and may be read only after this join.
  client.join();
  return response;
}

class LocalAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = start_local_assets();
    ASSERT_TRUE(started) << started.error();
    local_ = *started;
    port_ = std::atoi(local_.origin.substr(local_.origin.rfind(':') + 1).c_str());
    host_ = local_.origin.substr(std::string("http://").size());
    // Resolves links in the temporary path, so the paths built from it are already in the form
    // that `permit` compares.
    dir_ = fs::canonical(tmp_.path());
    fs::create_directories(dir_ / "granted");
    fs::create_directories(dir_ / "other");
    // The temporary stream closes at the end of the statement, so the content is on file before
    // any request.
    std::ofstream(dir_ / "granted" / "take 1.wav") << "0123456789";
    std::ofstream(dir_ / "other" / "x.wav") << "secret";
    asset_scope().allow(dir_ / "granted");
  }

  // The response to GET of `path` under the base, with extra header lines.
  std::string get(const std::string& path, const std::string& headers = "", const std::string& host = "") {
    // The base without the origin leaves "/TOKEN". `path` must already be percent-encoded, and
    // each line in `headers` must end in "\r\n".
    std::string target = local_.base.substr(local_.origin.size()) + path;
    return http_exchange(port_, "GET " + target + " HTTP/1.1\r\nHost: " + (host.empty() ? host_ : host) +
                                    "\r\n" + headers + "Connection: close\r\n\r\n");
  }

  LocalAssets local_;
  int port_ = 0;
  std::string host_;
  quor_core::temp_dir::TempDir tmp_{"local"};
  fs::path dir_;
};

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }
// Needs a response that contains the blank line ending the headers; the 4 steps over "\r\n\r\n".
std::string body(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

TEST_F(LocalAssetsTest, ServesGrantedFilesWholeAndByRange) {
  EXPECT_TRUE(local_.base.starts_with("http://127.0.0.1:"));
  // 33 is the slash plus 32 hex digits for 16 bytes.
  EXPECT_EQ(local_.base.size(), local_.origin.size() + 33) << "a 128-bit token";
  EXPECT_EQ(start_local_assets()->base, local_.base) << "one server per process";

  const std::string file = (dir_ / "granted").string() + "/take%201.wav";
  std::string whole = get(file);
  EXPECT_EQ(status_line(whole), "HTTP/1.1 200 OK");
  EXPECT_NE(whole.find("Content-Type: audio/wav"), std::string::npos);
  EXPECT_NE(whole.find("Accept-Ranges: bytes"), std::string::npos);
  EXPECT_EQ(body(whole), "0123456789");

  std::string part = get(file, "Range: bytes=2-5\r\n");
  EXPECT_EQ(status_line(part), "HTTP/1.1 206 Partial Content");
  EXPECT_NE(part.find("Content-Range: bytes 2-5/10"), std::string::npos);
  EXPECT_EQ(body(part), "2345");

  // The last three of ten bytes, offsets 7 to 9.
  std::string tail = get(file, "Range: bytes=-3\r\n");
  EXPECT_EQ(body(tail), "789");

  // Offset 10 is one past the last byte of the file, the smallest start that can't be met.
  std::string beyond = get(file, "Range: bytes=10-\r\n");
  EXPECT_EQ(status_line(beyond), "HTTP/1.1 416 Requested Range Not Satisfiable");
  EXPECT_NE(beyond.find("Content-Range: bytes */10"), std::string::npos);
}

TEST_F(LocalAssetsTest, LargeFilesArriveWholeInPieces) {
  // Several pieces of the server's reading, with a byte pattern that shows any piece out of place.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  std::ofstream(dir_ / "granted" / "big.wav", std::ios::binary) << big;
  const std::string file = (dir_ / "granted").string() + "/big.wav";
  // 3 MiB and 17 bytes take at least four reads, as one read is capped at 1 MiB.
  EXPECT_EQ(body(get(file)), big);
  // Starts 6 bytes before the 1 MiB mark and ends past the 2 MiB mark. Its 1048631 bytes are 55
  // more than one piece, so the range needs a second read that begins at an odd offset.
  std::string part = get(file, "Range: bytes=1048570-2097200\r\n");
  EXPECT_NE(part.find("Content-Range: bytes 1048570-2097200/" + std::to_string(big.size())),
            std::string::npos);
  EXPECT_EQ(body(part), big.substr(1048570, 2097200 - 1048570 + 1));
}

TEST_F(LocalAssetsTest, RefusesOutsideFilesWrongTokensAndOtherHosts) {
  const std::string other = (dir_ / "other").string() + "/x.wav";
  EXPECT_EQ(status_line(get(other)), "HTTP/1.1 404 Not Found");
  // As text this path begins with the granted folder, but with ".." resolved it names the file in
  // "other".
  const std::string climbing = (dir_ / "granted").string() + "/../other/x.wav";
  EXPECT_EQ(status_line(get(climbing)), "HTTP/1.1 404 Not Found");

  const std::string file = (dir_ / "granted").string() + "/take%201.wav";
  // The file is granted and the token has the right length, so only the token's value can cause
  // the refusal.
  std::string wrong_token =
      http_exchange(port_, "GET /0123456789abcdef0123456789abcdef" + file + " HTTP/1.1\r\nHost: " + host_ +
                               "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_line(wrong_token), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(status_line(get(file, "", "evil.example")), "HTTP/1.1 403 Forbidden");
  // Token, path and host are all valid here, which leaves the method as the only reason to refuse.
  std::string post = http_exchange(port_, "POST " + local_.base.substr(local_.origin.size()) + file +
                                              " HTTP/1.1\r\nHost: " + host_ +
                                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_line(post), "HTTP/1.1 405 Method Not Allowed");
}

}  // namespace
}  // namespace quor_app::shell
