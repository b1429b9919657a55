// The transport against a peer that writes hand-built frames over a socket pair: what the server
// sends is written before the call (or by a thread, when it outgrows the socket's buffer), and
// what the client sent is read back afterwards.
#include "quor-core/protools/http2.hpp"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quor-core/protools/connection.hpp"
#include "quor-core/protools/grpc.hpp"
#include "quor-core/protools/hpack.hpp"
#include "quor-core/protools/proto.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::ptsl::grpc {
namespace {

// Holds the two ends of one connected socket pair: the client under test and the plain socket
// through which a test plays the server. Closing or replacing `server` is how a test makes the
// peer go away.
struct RawPeer {
  std::unique_ptr<Client> client = std::make_unique<Client>();
  Socket server;
};

// Makes a connected pair without running the client's preface, so the state the preface would
// leave behind has to be set by hand. If the socket pair can't be made, both sockets stay unset
// and the calls that follow fail their checks.
RawPeer raw_peer() {
  RawPeer peer;
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
    peer.client->socket = Socket(fds[0]);
    peer.server = Socket(fds[1]);
    peer.client->recv_window = 2'147'483'647;  // as the preface leaves it
    // Only a safety net against a hung test; no case depends on it.
    (void)set_timeouts(*peer.client, std::chrono::seconds(60));
  }
  return peer;
}

// Writes the value most significant byte first, the order HTTP/2 and the gRPC length prefix use.
// Each cast keeps just the low eight bits, so 100,000 (0x000186a0) becomes 00 01 86 a0.
std::string raw_be32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// Builds the nine-byte frame header, then the payload: a 24-bit length, the type, the flags and a
// 32-bit stream. Nothing is checked, so a test can state an illegal type, flag or size; a payload
// of 300 bytes gets the length 00 01 2c.
std::string raw_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  std::string out{static_cast<char>(payload.size() >> 16), static_cast<char>(payload.size() >> 8),
                  static_cast<char>(payload.size()), static_cast<char>(type), static_cast<char>(flags)};
  return out + raw_be32(stream) + std::string(payload);
}

// Encodes one header as an HPACK literal that isn't added to the dynamic table, so blocks don't
// depend on earlier ones. Each length is a single byte whose top bit would mean Huffman coding and
// whose value 127 would announce more length bytes, so names and values must stay below 127 bytes.
std::string raw_literal(std::string_view name, std::string_view value) {
  return std::string(1, '\0') + static_cast<char>(name.size()) + std::string(name) +
         static_cast<char>(value.size()) + std::string(value);
}

// One six-byte SETTINGS entry: a 16-bit identifier and a 32-bit value. Entries can be joined to
// make a payload, and the client handles them in that order.
std::string raw_setting(std::uint16_t id, std::uint32_t value) {
  return std::string{static_cast<char>(id >> 8), static_cast<char>(id)} + raw_be32(value);
}

// The gRPC body of a done reply carrying `result`.
std::string raw_body(std::string_view result) {
  // Field 1 is a two-byte header whose field 3 is 3, the done status; field 2 carries the result.
  // The result's length is written as one byte, a whole varint only below 128. For {"ok":1}, 8
  // bytes, the message is 14 bytes long.
  std::string message =
      std::string("\x0a\x02\x18\x03\x12", 5) + static_cast<char>(result.size()) + std::string(result);
  // The gRPC prefix is a zero byte for "not compressed" and a four-byte length, so the 14-byte
  // message above makes a 19-byte body. The zero is built with a count because a "\0" literal
  // would convert to an empty string.
  return std::string(1, '\0') + raw_be32(static_cast<std::uint32_t>(message.size())) + message;
}

constexpr std::string_view kStatus200 = "\x88";  // indexed ":status" "200"

// A whole reply on `stream`: headers, the body, trailers with grpc-status 0.
std::string raw_reply(std::uint32_t stream, std::string_view result = R"({"ok":1})") {
  // END_STREAM sits on the trailers alone, since the client must wait for them to learn the gRPC
  // status.
  return raw_frame(kHeaders, kEndHeaders, stream, kStatus200) +
         raw_frame(kData, 0, stream, raw_body(result)) +
         raw_frame(kHeaders, kEndHeaders | kEndStream, stream, raw_literal("grpc-status", "0"));
}

// The assertion sits in a helper, so a failure is recorded but only leaves this function, not the
// test. With nobody reading yet, the bytes must fit the socket's buffer or the write blocks;
// larger scripts go through a writer thread.
void raw_write(const Socket& socket, std::string_view bytes) { ASSERT_TRUE(write_all(socket, bytes)); }

// Runs one call and folds both results into one string, the reply as JSON text or the error's
// sentence, so a test compares a single value. The request must be valid JSON because the parse
// result is dereferenced unchecked.
std::string raw_outcome(Client& client, std::uint8_t command = 55, std::string_view request = "{}") {
  auto got = send_request(client, command, *json::parse_value(request));
  return got ? json::write_value(*got) : got.error().display();
}

// Every frame the client has sent so far, in order; the preface is not part of these tests.
std::vector<Frame> raw_sent(const Socket& server) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    // Doesn't wait: the call has already returned, so what the client sent is already in the
    // buffer, and an empty buffer means the end. Reading also drains it, so a second use shows
    // only what was sent since the first.
    const ssize_t n = ::recv(server.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  std::vector<Frame> frames;
  std::size_t at = 0;
  while (at + 9 <= bytes.size()) {
    // Read as unsigned bytes, since a plain char of 0x80 or more could be sign-extended and spoil
    // the shifts below.
    const auto* h = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
    const std::size_t length = (std::size_t{h[0]} << 16) | (std::size_t{h[1]} << 8) | h[2];
    Frame frame;
    frame.type = h[3];
    frame.flags = h[4];
    frame.stream = (std::uint32_t{h[5]} << 24 | std::uint32_t{h[6]} << 16 | std::uint32_t{h[7]} << 8 | h[8]);
    frame.payload.assign(h + 9, h + 9 + length);
    frames.push_back(std::move(frame));
    at += 9 + length;
  }
  return frames;
}

// The sentence for a failure that costs the connection, with the transport's own reason nested
// inside. Time-outs, gRPC statuses and refusals from Pro Tools are worded without this wrapper, so
// using it in a case also states which kind of failure is expected.
std::string raw_lost(std::string_view inner) {
  return "the connection to Pro Tools was lost (the connection failed (" + std::string(inner) + "))";
}

// Scripts the server's whole side before the request goes out, so every case is about a call on
// stream 1. The cases cover frames the client must pass over, replies it must accept and faults it
// must name, with the boundary often shown from both sides: a GOAWAY whose last stream is 1 still
// covers this call, while one whose last stream is 0 ends it.
TEST(Http2Replies, EachServerBehaviourEndsWithItsSentence) {
  const std::string ok = R"({"ok":1})";
  const std::string headers = raw_frame(kHeaders, kEndHeaders, 1, kStatus200);
  const std::string data = raw_frame(kData, 0, 1, raw_body(ok));
  // Ends the stream with the given header block. Sent with no earlier HEADERS it is a "trailers
  // only" answer, which must then carry the HTTP status itself.
  const auto trailers = [](std::string block) {
    return raw_frame(kHeaders, kEndHeaders | kEndStream, 1, block);
  };
  const std::string end = trailers(raw_literal("grpc-status", "0"));
  // The continuation case cuts this block after 3 and 8 bytes. The first cut falls between the
  // length of "content-type" and the name, the second inside the name, so the pieces can be
  // decoded only after they are joined.
  const std::string block = std::string(kStatus200) + raw_literal("content-type", "application/grpc");
  // `what` names the case when it fails, `server` is all the peer sends and `outcome` is the text
  // from raw_outcome. In the long GOAWAY case the line breaks and escape sequences collapse,
  // leaving "going away " with 11 characters; 289 of the x's then fill the limit of 300 before the
  // ellipsis.
  struct Case {
    std::string_view what;
    std::string server;
    std::string outcome;
  } cases[] = {
      {"plain", raw_reply(1), ok},
      {"padding and priority",
       raw_frame(kHeaders, kEndHeaders | kPadded | kPriorityFlag, 1,
                 "\x02"
                 "abcde" +
                     block + "pp") +
           raw_frame(kData, kPadded, 1, "\x03" + raw_body(ok) + "ppp") + end,
       ok},
      {"continuation chain",
       raw_frame(kHeaders, 0, 1, block.substr(0, 3)) + raw_frame(kContinuation, 0, 1, block.substr(3, 5)) +
           raw_frame(kContinuation, kEndHeaders, 1, block.substr(8)) + data + end,
       ok},
      {"frames to pass over",
       raw_frame(kPriority, 0, 1, "abcde") + raw_frame(0x20, 0, 1, "?") +
           raw_frame(kContinuation, kEndHeaders, 1, "x") + raw_frame(kSettings, kAck, 0, "") +
           raw_frame(kPing, kAck, 0, "12345678") + raw_frame(kHeaders, kEndHeaders, 7, kStatus200) +
           raw_frame(kData, kEndStream, 7, "other") + raw_frame(kWindowUpdate, 0, 7, raw_be32(5)) +
           raw_frame(kRstStream, 0, 7, raw_be32(1)) + raw_reply(1),
       ok},
      {"ignored goaway", raw_frame(kGoaway, 0, 0, raw_be32(1) + raw_be32(0)) + raw_reply(1), ok},
      {"trailers win", headers + data + trailers(raw_literal("grpc-status", "0")), ok},
      {"status abc passes", headers + data + trailers(raw_literal("grpc-status", "abc")), ok},
      {"bytes after the message", headers + raw_frame(kData, 0, 1, raw_body(ok) + "junk") + end,
       raw_lost("the reply ran past its stated length")},
      {"data after the message", headers + data + raw_frame(kData, 0, 1, "x") + end,
       raw_lost("the reply ran past its stated length")},
      {"frame over the agreed size", headers + raw_frame(kData, 0, 1, std::string(kMaxFrameSize + 1, 'x')),
       raw_lost("the server sent a frame larger than allowed (16385 bytes)")},
      {"frame header over the agreed size alone", std::string("\xff\xff\xff\x00\x00\x00\x00\x00\x01", 9),
       raw_lost("the server sent a frame larger than allowed (16777215 bytes)")},
      {"connection window past 2^31-1",
       raw_frame(kWindowUpdate, 0, 0, raw_be32(0x7fffffff)) +
           raw_frame(kWindowUpdate, 0, 0, raw_be32(0x7fffffff)),
       raw_lost("the server's window update went past the largest window")},
      {"stream window past 2^31-1", raw_frame(kWindowUpdate, 0, 1, raw_be32(0x7fffffff)),
       raw_lost("the server's window update went past the largest window")},
      {"initial window past 2^31-1", raw_frame(kSettings, 0, 0, raw_setting(4, 0x80000000)),
       raw_lost("the server's window update went past the largest window")},
      {"grpc message on one clean line",
       headers + trailers(raw_literal("grpc-status", "13") +
                          raw_literal("grpc-message", "bad%0D%0A\x1b[31mred\x1b[0m%09 and%07 tab")),
       "gRPC status 13: bad red and tab"},
      {"interrupted", raw_frame(kHeaders, 0, 1, block) + raw_frame(kPing, 0, 0, "12345678"),
       raw_lost("headers were interrupted")},
      {"continuation elsewhere",
       raw_frame(kHeaders, 0, 1, block) + raw_frame(kContinuation, kEndHeaders, 3, ""),
       raw_lost("headers were interrupted")},
      {"push", raw_frame(kPushPromise, kEndHeaders, 1, raw_be32(2) + std::string(kStatus200)),
       raw_lost("unexpected server push")},
      {"goaway with debug", raw_frame(kGoaway, 0, 0, raw_be32(1) + raw_be32(2) + "going away"),
       raw_lost("the server closed the connection (code 2: going away)")},
      {"goaway below the stream", raw_frame(kGoaway, 0, 0, raw_be32(0) + raw_be32(0)),
       raw_lost("the server closed the connection (code 0)")},
      {"goaway too short", raw_frame(kGoaway, 0, 0, "\x00\x00\x01"),
       raw_lost("the server closed the connection (code 0)")},
      {"goaway bad debug", raw_frame(kGoaway, 0, 0, raw_be32(0x80000001) + raw_be32(11) + "\xff"),
       raw_lost("the server closed the connection (code 11: \xEF\xBF\xBD)")},
      {"goaway debug on one clean line",
       raw_frame(kGoaway, 0, 0,
                 raw_be32(0) + raw_be32(2) + "going\r\n\x1b[2J\x1b[31maway\x1b[0m " + std::string(400, 'x')),
       raw_lost("the server closed the connection (code 2: going away " + std::string(289, 'x') + "\u2026)")},
      {"reset", raw_frame(kRstStream, 0, 1, raw_be32(8)), raw_lost("the request was reset (code 8)")},
      {"short reset", raw_frame(kRstStream, 0, 1, "\x01"), raw_lost("the request was reset (code 0)")},
      {"http status", trailers(std::string("\x8d")), raw_lost("HTTP status 404")},
      {"trailers only", trailers(std::string(kStatus200) + raw_literal("grpc-status", "0")),
       raw_lost("empty reply")},
      {"grpc status 14",
       trailers(std::string(kStatus200) + raw_literal("grpc-status", "14") +
                raw_literal("grpc-message", "Pro%20Tools%20busy")),
       "gRPC status 14: Pro Tools busy"},
      {"grpc status without message", headers + trailers(raw_literal("grpc-status", "2")), "gRPC status 2: "},
      {"grpc status plus and lone percent",
       headers + trailers(raw_literal("grpc-status", "+3") + raw_literal("grpc-message", "%zz%4%4a")),
       "gRPC status 3: %zz%4J"},
      {"grpc message not UTF-8",
       headers + trailers(raw_literal("grpc-status", "1") + raw_literal("grpc-message", "%FF!")),
       "gRPC status 1: \xEF\xBF\xBD!"},
      {"grpc status too big passes", headers + data + trailers(raw_literal("grpc-status", "4294967296")), ok},
      {"compressed", headers + raw_frame(kData, 0, 1, "\x01" + raw_body(ok).substr(1)) + end,
       raw_lost("compressed reply")},
      {"cut short", headers + raw_frame(kData, 0, 1, raw_body(ok).substr(0, 8)) + end,
       raw_lost("reply cut short")},
      {"too short", headers + raw_frame(kData, 0, 1, std::string(4, '\0')) + end, raw_lost("empty reply")},
      {"data pad too long",
       headers + raw_frame(kData, kPadded, 1,
                           "\x09"
                           "abc"),
       raw_lost("bad padding")},
      {"data padded empty", headers + raw_frame(kData, kPadded, 1, ""), raw_lost("bad padding")},
      {"priority too short", raw_frame(kHeaders, kEndHeaders | kPriorityFlag, 1, "abc"),
       raw_lost("bad padding")},
      {"header fault", raw_frame(kHeaders, kEndHeaders, 1, "\x80"), raw_lost("header index 0")},
      {"reply status", headers + raw_frame(kData, 0, 1, std::string("\0\0\0\0\x04\x0a\x02\x18\x04", 9)) + end,
       "Pro Tools refused it without saying why (status 4)"},
  };
  // Each case gets a fresh pair, because a lost connection stays lost and would decide the next
  // case too.
  for (const auto& c : cases) {
    RawPeer peer = raw_peer();
    raw_write(peer.server, c.server);
    EXPECT_EQ(raw_outcome(*peer.client), c.outcome) << c.what;
  }
}

TEST(Http2Replies, PeerClosingOrStalling) {
  {
    RawPeer peer = raw_peer();
    // Sends 6 of the 10 bytes, so the input ends inside the nine-byte frame header. Shutting down
    // only the write side keeps the peer readable, so the client's request still goes out and the
    // failure comes from the receive.
    raw_write(peer.server, raw_frame(kHeaders, kEndHeaders, 1, kStatus200).substr(0, 6));
    ::shutdown(peer.server.fd(), SHUT_WR);
    EXPECT_EQ(raw_outcome(*peer.client), raw_lost("Pro Tools closed the connection"));
  }
  {
    RawPeer peer = raw_peer();
    // Both frames are whole, but the two data bytes are less than the five-byte gRPC prefix. The
    // input then ends between frames, which must count as a closed connection and not as the end
    // of the reply.
    raw_write(peer.server, raw_frame(kHeaders, kEndHeaders, 1, kStatus200) + raw_frame(kData, 0, 1, "ab"));
    ::shutdown(peer.server.fd(), SHUT_WR);
    EXPECT_EQ(raw_outcome(*peer.client), raw_lost("Pro Tools closed the connection"));
  }
  {
    // A frame announcing the most it may hold and then less.
    RawPeer peer = raw_peer();
    // The length 00 40 00 is 16,384, exactly the frame limit, so the size is accepted and the
    // client goes on to wait for a payload of which three bytes come. The count of 12 is needed
    // because the literal contains zero bytes.
    raw_write(peer.server, std::string("\x00\x40\x00\x00\x00\x00\x00\x00\x01"
                                       "abc",
                                       12));
    ::shutdown(peer.server.fd(), SHUT_WR);
    EXPECT_EQ(raw_outcome(*peer.client), raw_lost("Pro Tools closed the connection"));
  }
  {
    // The server never answers: the receive runs into the socket's time-out.
    RawPeer peer = raw_peer();
    // Replaces the 60-second net from raw_peer, so the wait for an answer ends after 20
    // milliseconds.
    ASSERT_TRUE(set_timeouts(*peer.client, std::chrono::milliseconds(20)));
    EXPECT_EQ(raw_outcome(*peer.client), "Pro Tools didn't answer in time");
  }
  {
    RawPeer peer = raw_peer();
    peer.server = Socket();  // closed before the call: the send itself fails
    // A failed send is reported with the same sentence as an end of input during a receive.
    EXPECT_EQ(raw_outcome(*peer.client), raw_lost("Pro Tools closed the connection"));
  }
}

TEST(Http2Replies, ALongServerMessageIsCut) {
  // grpc-message of 20,000 bytes, its length as an HPACK integer with a 7-bit prefix.
  std::string block = std::string(kStatus200) + raw_literal("grpc-status", "2") + std::string(1, '\0') +
                      static_cast<char>(12) + "grpc-message" + "\x7f";
  // With a 7-bit prefix, 0x7f means 127 plus what follows in groups of seven bits, lowest first,
  // the top bit set on all but the last. Here 20,000 - 127 = 19,873 gives a1 9b 01: 33 + 27 * 128
  // + 1 * 16,384.
  std::size_t rest = 20'000 - 127;
  while (rest >= 128) {
    block.push_back(static_cast<char>((rest & 0x7f) | 0x80));
    rest >>= 7;
  }
  block.push_back(static_cast<char>(rest));
  block += std::string(20'000, 'x');
  RawPeer peer = raw_peer();
  // The block has 20,034 bytes, so it needs two frames: 16,383 bytes and 3,651 bytes. END_STREAM
  // belongs on the HEADERS frame even though the block ends later, so the client must remember it
  // until the CONTINUATION with END_HEADERS arrives.
  raw_write(peer.server, raw_frame(kHeaders, kEndStream, 1, block.substr(0, kMaxFrameSize - 1)) +
                             raw_frame(kContinuation, kEndHeaders, 1, block.substr(kMaxFrameSize - 1)));
  // The message is cut to 300 characters and an ellipsis shows that something was left out.
  EXPECT_EQ(raw_outcome(*peer.client), "gRPC status 2: " + std::string(300, 'x') + "\u2026");
}

// A time-out per receive would start afresh with each ping and never run out. The limit must
// therefore belong to the call as a whole.
TEST(Http2Replies, ACallEndsWithinItsLimitWhileFramesKeepComing) {
  RawPeer peer = raw_peer();
  ASSERT_TRUE(set_timeouts(*peer.client, std::chrono::milliseconds(50)));
  // Pings that are answered, then the reply: only the call's own limit can end the wait early.
  std::thread writer([&] {
    // One ping is 17 bytes, so a burst is 17,000 bytes and 2,000 bursts are two million pings, far
    // more than the client is meant to answer within 50 milliseconds.
    const std::string ping = raw_frame(kPing, 0, 0, "12345678");
    std::string burst;
    for (int i = 0; i < 1000; ++i) burst += ping;
    for (int i = 0; i < 2000; ++i)
      if (!write_all(peer.server, burst)) return;
    (void)write_all(peer.server, raw_reply(1));
  });
  // Takes away the client's ping acknowledgements. Without it they would fill the socket's buffer
  // and the client would stall in a send, which is not the wait this test is about.
  std::thread reader([&] {
    char buffer[65536];
    while (::recv(peer.server.fd(), buffer, sizeof buffer, 0) > 0) {
    }
  });
  const std::string outcome = raw_outcome(*peer.client);
  // Must come before the joins: the closed end makes the writer's next write fail and the reader's
  // receive return, while either could otherwise block for good.
  peer.client->socket = Socket();  // ends both threads
  writer.join();
  reader.join();
  EXPECT_EQ(outcome, "Pro Tools didn't answer in time");
}

TEST(Http2Replies, FramesWaitingPastTheCallsTimeAreNotRead) {
  // A server that sends faster than frames are handled never lets a receive wait, so the time is
  // checked while frames are waiting too.
  RawPeer peer = raw_peer();
  raw_write(peer.server, raw_frame(kPriority, 0, 3, "abcde") + raw_reply(1));
  // The deadline is already a millisecond past while whole frames lie in the buffer, so a receive
  // wouldn't have to wait and only a look at the clock can refuse the read.
  peer.client->socket.set_deadline(Socket::Clock::now() - std::chrono::milliseconds(1));
  auto frame = read_frame(peer.client->socket);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().display(), "no reply in time");
  // Within its time the same frame is read.
  peer.client->socket.set_deadline(Socket::Clock::now() + std::chrono::seconds(60));
  // Getting the PRIORITY frame here also shows that the refused read took no bytes. Had it
  // consumed part of the header, this read would start in the middle of a frame.
  frame = read_frame(peer.client->socket);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->type, kPriority);
}

TEST(Http2Replies, AConnectionErrorSaysGoawayAndClosesTheConnection) {
  RawPeer peer = raw_peer();
  // A stream's window starts at 65,535, so an increment of 2^31-1 takes it past the largest
  // window. The reply on stream 3 is the bait for the second call.
  raw_write(peer.server, raw_frame(kWindowUpdate, 0, 1, raw_be32(0x7fffffff)) + raw_reply(3));
  const std::string reason = "the server's window update went past the largest window";
  EXPECT_EQ(raw_outcome(*peer.client), raw_lost(reason));
  const auto sent = raw_sent(peer.server);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().type, kGoaway);
  // The first four bytes are the last stream accepted from the server, which is 0, and the last
  // four are the error code.
  EXPECT_EQ(sent.back().payload, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, kFlowControlError}));
  // The reply waiting for the next stream is never read: the connection is not used again.
  EXPECT_EQ(raw_outcome(*peer.client), raw_lost(reason));
  // raw_sent drained the buffer above, so anything found now would come from the second call. That
  // call fails with the remembered reason before it sends a byte.
  EXPECT_TRUE(raw_sent(peer.server).empty());
}

// A header block of `size` bytes: ":status 200" and one literal header whose value fills the rest.
std::string raw_block_of(std::size_t size) {
  // Takes off the bytes around the value: 1 for the status, 3 for the literal's zero byte, name
  // length and "v", and 4 for the value's length. The length takes four bytes only for values from
  // 16,511 to 2,097,278 bytes, so `size` must suit that. For 262,144 the value has 262,136 bytes
  // and its length is 7f f9 fe 0f.
  const std::size_t value = size - 1 - 3 - 4;
  std::string block = std::string(kStatus200) + std::string("\x00\x01v\x7f", 4);
  std::size_t rest = value - 127;
  while (rest >= 128) {
    block.push_back(static_cast<char>((rest & 0x7f) | 0x80));
    rest >>= 7;
  }
  block.push_back(static_cast<char>(rest));
  return block + std::string(value, 'v');
}

TEST(Http2Replies, HeaderBlocksAreCappedAt256KiB) {
  // The cap itself must pass and one byte more must not. At the cap the block fills 16 frames of
  // 16,384 bytes; the extra byte goes into a seventeenth.
  for (const std::size_t size : {kMaxHeaderBlock, kMaxHeaderBlock + 1}) {
    const std::string block = raw_block_of(size);
    // Checks the fixed overhead assumed by raw_block_of; if it were wrong, the case would miss the
    // boundary it is meant to test.
    ASSERT_EQ(block.size(), size);
    std::string server;
    for (std::size_t at = 0; at < block.size(); at += 16384) {
      const bool last = at + 16384 >= block.size();
      server +=
          raw_frame(at == 0 ? kHeaders : kContinuation, last ? kEndHeaders : 0, 1, block.substr(at, 16384));
    }
    // The trailers have an empty header block, so no grpc-status is given, and the reply is still
    // accepted with its result, the bare JSON number 7.
    server += raw_frame(kData, 0, 1, raw_body("7")) + raw_frame(kHeaders, kEndHeaders | kEndStream, 1, "");
    RawPeer peer = raw_peer();
    // The block can outgrow the socket's buffer, so it is written while the client reads. Writing
    // it first on this thread could block forever.
    std::thread writer([&] { (void)write_all(peer.server, server); });
    const std::string outcome = raw_outcome(*peer.client);
    peer.client->socket = Socket();  // lets a writer still blocked on a full buffer finish
    writer.join();
    EXPECT_EQ(outcome, size == kMaxHeaderBlock ? "7" : raw_lost("headers too large")) << size;
  }
  {
    // A block that goes on in empty CONTINUATION frames never grows, and still ends; the server
    // closes once it has sent them, which is how the call would end without the bound.
    std::string server = raw_frame(kHeaders, 0, 1, kStatus200);
    // These are 100,000 frames of nine bytes and no payload. A limit on the block's bytes alone
    // would never be reached, so the client has to bound the chain in another way, and reports it
    // with the same sentence.
    for (int i = 0; i < 100'000; ++i) server += raw_frame(kContinuation, 0, 1, "");
    RawPeer endless = raw_peer();
    std::thread writer([&] {
      (void)write_all(endless.server, server);
      endless.server = Socket();
    });
    const std::string outcome = raw_outcome(*endless.client);
    // Lets the writer finish if it is still blocked, since the client may give up long before all
    // the frames are read. It has to precede the join.
    endless.client->socket = Socket();
    writer.join();
    EXPECT_EQ(outcome, raw_lost("headers too large"));
  }
  // One HEADERS frame past the agreed frame size is refused from its header alone.
  RawPeer peer = raw_peer();
  // The length stated in the header, 300,000, is over the limit of 16,384, and the client refuses
  // it without taking in the payload. The writer may therefore stay blocked until the client's
  // socket is closed below.
  std::thread writer(
      [&] { (void)write_all(peer.server, raw_frame(kHeaders, kEndHeaders, 1, raw_block_of(300'000))); });
  EXPECT_EQ(raw_outcome(*peer.client),
            raw_lost("the server sent a frame larger than allowed (300000 bytes)"));
  peer.client->socket = Socket();
  writer.join();
}

TEST(Http2Requests, FreshCallBytesAndStreamIds) {
  RawPeer peer = raw_peer();
  // Answers three calls ahead of time. The reset ends only stream 1 and not the connection, so the
  // next two calls go on over the same socket.
  raw_write(peer.server, raw_frame(kRstStream, 0, 1, raw_be32(2)) + raw_reply(3) + raw_reply(5));
  EXPECT_EQ(raw_outcome(*peer.client), raw_lost("the request was reset (code 2)"));
  EXPECT_EQ(raw_outcome(*peer.client), R"({"ok":1})");
  EXPECT_EQ(raw_outcome(*peer.client), R"({"ok":1})");
  const auto sent = raw_sent(peer.server);
  ASSERT_EQ(sent.size(), 6U);
  const std::string block = request_headers(*peer.client);
  for (std::size_t i = 0; i < 3; ++i) {
    // Streams opened by a client have odd numbers that rise by two, giving 1, 3 and 5. The failed
    // first call uses up its number as well.
    const auto stream = static_cast<std::uint32_t>(1 + 2 * i);
    EXPECT_EQ(sent[2 * i].type, kHeaders);
    EXPECT_EQ(sent[2 * i].flags, kEndHeaders);
    EXPECT_EQ(sent[2 * i].stream, stream);
    EXPECT_EQ(std::string(sent[2 * i].payload.begin(), sent[2 * i].payload.end()), block);
    EXPECT_EQ(sent[2 * i + 1].type, kData);
    EXPECT_EQ(sent[2 * i + 1].flags, kEndStream);
    EXPECT_EQ(sent[2 * i + 1].stream, stream);
    // No compression, a length of 4, then field 1 with two bytes: field 2 as a varint of 0x37,
    // which is 55, the default command. The empty request "{}" adds no field of its own.
    EXPECT_EQ(sent[2 * i + 1].payload, (std::vector<std::uint8_t>{0, 0, 0, 0, 4, 0x0a, 0x02, 0x10, 0x37}));
  }
}

TEST(Http2Requests, BytesAsAnotherFrameParserReadsThem) {
  QUOR_NEED_TOOLS("python3");
  QUOR_NEED(tools::have_python_modules({"hyperframe"}), "python3 with hyperframe");
  RawPeer peer = raw_peer();
  raw_write(peer.server, raw_reply(1));
  ASSERT_EQ(raw_outcome(*peer.client), R"({"ok":1})");
  // Puts the frames back into the bytes they were parsed from, to be checked by a parser that
  // shares no code with the client or with these helpers.
  std::string bytes;
  for (const auto& frame : raw_sent(peer.server)) {
    bytes += raw_frame(frame.type, frame.flags, frame.stream,
                       {reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size()});
  }
  // Prints one line per frame with its type, stream, flags, length and data in hex. Frames are cut
  // by the length in their header, so a wrong length would throw off everything after it.
  const char* script = R"(import sys
from hyperframe.frame import Frame
data = sys.stdin.buffer.read()
while data:
    frame, length = Frame.parse_frame_header(data[:9])
    frame.parse_body(memoryview(data[9:9 + length]))
    body = frame.data if hasattr(frame, "data") else b""
    print(type(frame).__name__, frame.stream_id, sorted(frame.flags), length, body.hex())
    data = data[9 + length:])";
  const tools::Ran ran = tools::run("python3", {"-c", script}, bytes);
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(
      ran.out, "HeadersFrame 1 ['END_HEADERS'] 163 " + [&] {
        // The cast to an unsigned byte matters because indexed HPACK headers have the top bit set
        // and must come out as two hex digits.
        std::string hex;
        for (const char c : request_headers(*peer.client))
          hex += fmt::format("{:02x}", static_cast<std::uint8_t>(c));
        return hex;
      }() + "\nDataFrame 1 ['END_STREAM'] 9 00000000040a021037\n");
}

TEST(Http2Requests, LongHeaderBlocksGoOutWithContinuation) {
  // The first size fills exactly one frame and must not lead to an empty CONTINUATION; the second
  // splits into 16,384, 16,384 and 7,232 bytes. The length is found by trial because the
  // authority's own length prefix can grow with it.
  for (const std::size_t target : {std::size_t{16384}, std::size_t{40'000}}) {
    RawPeer peer = raw_peer();
    // Lengthen the authority until the block has the size wanted.
    peer.client->authority = std::string(target - 163 + 15 - 4, 'a');
    while (request_headers(*peer.client).size() < target) peer.client->authority += 'a';
    while (request_headers(*peer.client).size() > target) peer.client->authority.pop_back();
    const std::string block = request_headers(*peer.client);
    ASSERT_EQ(block.size(), target);
    raw_write(peer.server, raw_reply(1));
    ASSERT_EQ(raw_outcome(*peer.client), R"({"ok":1})");
    auto sent = raw_sent(peer.server);
    sent.pop_back();  // the DATA
    std::string joined;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].type, i == 0 ? kHeaders : kContinuation);
      // END_HEADERS may appear only on the last piece; earlier it would tell the server that the
      // block was complete.
      EXPECT_EQ(sent[i].flags, i + 1 == sent.size() ? kEndHeaders : 0);
      EXPECT_LE(sent[i].payload.size(), 16384U);
      joined.append(sent[i].payload.begin(), sent[i].payload.end());
    }
    EXPECT_EQ(sent.size(), target == 16384 ? 1U : 3U);
    EXPECT_EQ(joined, block);
  }
}

TEST(Http2FlowControl, SettingsPingAndWindowsWhileARequestWaits) {
  RawPeer peer = raw_peer();
  // Call 1 learns a stream window of 100 and a frame limit; call 2 must then wait for updates.
  raw_write(peer.server, raw_frame(kSettings, 0, 0, raw_setting(4, 100) + raw_setting(5, 1000) + "\x00\x09") +
                             raw_frame(kPing, 0, 0, "abcdefgh") + raw_frame(kPing, kAck, 0, "ABCDEFGH") +
                             raw_reply(1));
  ASSERT_EQ(raw_outcome(*peer.client), R"({"ok":1})");
  // The client keeps the initial stream window from the settings for streams it opens later, which
  // is why call 2 starts with 100.
  EXPECT_EQ(peer.client->peer_window, 100);
  // A frame limit of 1,000 is below the 16,384 that HTTP/2 sets as the least, so it is passed over
  // and the old value stays.
  EXPECT_EQ(peer.client->max_frame, 16384U);
  auto sent = raw_sent(peer.server);
  ASSERT_EQ(sent.size(), 4U);  // HEADERS, DATA, then the two acknowledgements
  EXPECT_EQ(sent[2].type, kSettings);
  EXPECT_EQ(sent[2].flags, kAck);
  EXPECT_TRUE(sent[2].payload.empty());
  EXPECT_EQ(sent[3].type, kPing);
  EXPECT_EQ(sent[3].flags, kAck);
  EXPECT_EQ(std::string(sent[3].payload.begin(), sent[3].payload.end()), "abcdefgh");

  const std::string request = R"({"a":")" + std::string(300, 'x') + R"("})";
  // The five bytes are the gRPC prefix. The message is built by the client's own code, so the
  // expected pieces follow its encoding without a fixed number here.
  const std::size_t body = 5 + request_message(*peer.client, 9, *json::parse_value(request)).size();
  // The top bit of an increment is reserved and must be masked off, so 0x80000000 | 1000 counts as
  // 1,000. The raised initial window adds only the difference, 200 - 100, to the open stream.
  raw_write(peer.server, raw_frame(kWindowUpdate, 0, 3, raw_be32(100)) +
                             raw_frame(kSettings, 0, 0, raw_setting(5, 0xffffffff) + raw_setting(4, 200)) +
                             raw_frame(kWindowUpdate, 0, 3, raw_be32(0x80000000U | 1000)) + raw_reply(3));
  ASSERT_EQ(raw_outcome(*peer.client, 9, request), R"({"ok":1})");
  // The setting of 0xffffffff is held to 2^24 - 1, the most a frame's 24-bit length can state.
  EXPECT_EQ(peer.client->max_frame, 16'777'215U);
  sent = raw_sent(peer.server);
  std::vector<std::size_t> data;
  for (const auto& frame : sent) {
    if (frame.type == kData) {
      data.push_back(frame.payload.size());
      EXPECT_EQ(frame.flags, data.back() == body - 300 ? kEndStream : 0);
    }
  }
  // 100 on the first window, 100 from the update, 100 more when the setting raised it to 200,
  // then the rest.
  EXPECT_EQ(data, (std::vector<std::size_t>{100, 100, 100, body - 300}));
}

TEST(Http2FlowControl, LargeRequestWaitsForTheConnectionWindow) {
  RawPeer peer = raw_peer();
  const std::string request = R"({"a":")" + std::string(70'000, 'x') + R"("})";
  // The order matters. The ping's acknowledgement marks the point where the client first had to
  // stop and read, then the settings refill the stream's window, and last the update refills the
  // connection's. Sending can resume only when both windows have room.
  raw_write(peer.server, raw_frame(kPing, 0, 0, "pingpong") +
                             raw_frame(kSettings, 0, 0, raw_setting(4, 1'048'576)) +
                             raw_frame(kWindowUpdate, 0, 0, raw_be32(100'000)) + raw_reply(1));
  ASSERT_EQ(raw_outcome(*peer.client, 9, request), R"({"ok":1})");
  // The stream's window went from 0 to 983,041 with the new initial window.
  EXPECT_EQ(peer.client->peer_window, 1'048'576);
  const auto sent = raw_sent(peer.server);
  std::size_t data = 0;
  std::size_t data_before_ping = 0;
  std::size_t ends = 0;
  for (const auto& frame : sent) {
    if (frame.type == kData) {
      EXPECT_LE(frame.payload.size(), 16384U);
      data += frame.payload.size();
      // END_STREAM is bit 1, so adding the masked flag counts the frames that carry it.
      ends += frame.flags & kEndStream;
    }
    if (frame.type == kPing && data_before_ping == 0) data_before_ping = data;
  }
  // Both windows start at 65,535, and the client uses them up before it reads: three frames of
  // 16,384 bytes and one of 16,383.
  EXPECT_EQ(data_before_ping, 65'535U);
  EXPECT_EQ(data, 5 + request_message(*peer.client, 9, *json::parse_value(request)).size());
  EXPECT_EQ(ends, 1U);
  EXPECT_EQ(sent.back().type, kData);
  EXPECT_EQ(sent.back().flags, kEndStream);
}

// The server may finish its answer before it has the whole request. The client must then return
// the reply instead of waiting for a window update that never comes.
TEST(Http2FlowControl, ReplyAnsweredWhileTheRequestIsStillSending) {
  RawPeer peer = raw_peer();
  const std::string request = R"({"a":")" + std::string(70'000, 'x') + R"("})";
  raw_write(peer.server, raw_reply(1));
  EXPECT_EQ(raw_outcome(*peer.client, 9, request), R"({"ok":1})");
  std::size_t data = 0;
  for (const auto& frame : raw_sent(peer.server)) {
    if (frame.type == kData) {
      data += frame.payload.size();
      EXPECT_EQ(frame.flags, 0);  // the end of the request is never sent
    }
  }
  // At least 4,465 bytes of the request are left over, because the first windows were used up and
  // no update was sent.
  EXPECT_EQ(data, 65'535U);
}

TEST(Http2FlowControl, ReceiveWindowIsToppedUpOnceBelowHalf) {
  RawPeer peer = raw_peer();
  // Half of the largest window is 1,073,741,823, so the window starts 100 bytes above the point
  // where it is topped up.
  peer.client->recv_window = 1'073'741'823 + 100;
  // Stream 9 isn't the call's stream, but its data still uses the connection's window. The first
  // 150 bytes leave it 50 below half and cause the update; the next 10 must not cause another.
  raw_write(peer.server, raw_frame(kData, 0, 9, std::string(150, 'o')) +
                             raw_frame(kData, 0, 9, "0123456789") + raw_reply(1));
  ASSERT_EQ(raw_outcome(*peer.client), R"({"ok":1})");
  std::vector<std::uint32_t> increments;
  for (const auto& frame : raw_sent(peer.server)) {
    if (frame.type == kWindowUpdate) {
      EXPECT_EQ(frame.stream, 0U);
      increments.push_back(frame.payload[0] << 24 | frame.payload[1] << 16 | frame.payload[2] << 8 |
                           frame.payload[3]);
    }
  }
  // The one update restores the full window: 2,147,483,647 - 1,073,741,773 = 1,073,741,874.
  EXPECT_EQ(increments, (std::vector<std::uint32_t>{2'147'483'647U - (1'073'741'823U + 100 - 150)}));
  // After the refill only the 10 stray bytes and the 19-byte reply body are taken off. Header
  // frames don't count against the window.
  EXPECT_EQ(peer.client->recv_window,
            2'147'483'647 - 10 - static_cast<std::int64_t>(raw_body(R"({"ok":1})").size()));
}

TEST(Http2Frames, ReplyDataIsCappedAt256MiB) {
  RawPeer peer = raw_peer();
  StreamState state;
  // Starts two bytes short of the cap by filling the state directly, so that handle_frame can be
  // tried at the boundary without sending 256 MiB.
  state.data.resize(kMaxReply - 2);
  state.data.replace(0, 5, std::string("\0\x0f\xff\xff\xfb", 5));  // a message of kMaxReply - 5 bytes
  const auto data_frame = [](std::string_view payload) {
    Frame frame;
    frame.type = kData;
    frame.stream = 1;
    frame.payload.assign(payload.begin(), payload.end());
    return frame;
  };
  // Three bytes would go one past the cap and also past the stated length; the cap is the reason
  // that must be reported.
  auto over = handle_frame(*peer.client, data_frame("abc"), 1, state);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "the connection failed (reply too large)");
  // A refused frame must leave the collected data as it was, which also lets the next check go on
  // from the same state and reach the cap exactly.
  EXPECT_EQ(state.data.size(), kMaxReply - 2);
  EXPECT_TRUE(handle_frame(*peer.client, data_frame("ab"), 1, state));
  EXPECT_EQ(state.data.size(), kMaxReply);
}

TEST(Http2Frames, StripPaddingBounds) {
  // `headers` tells whether the payload is from a HEADERS frame, where the priority flag means
  // five more bytes to strip. An empty `content` optional means the payload must be refused, while
  // an empty string is a legal result: padding may use up all that is left.
  struct Case {
    std::string payload;
    std::uint8_t flags;
    bool headers;
    std::optional<std::string> content;
  } cases[] = {
      {"abc", 0, false, "abc"},
      {"\x01"
       "abc",
       kPadded, false, "ab"},
      {"\x03"
       "abc",
       kPadded, false, ""},
      {"\x04"
       "abc",
       kPadded, false, std::nullopt},
      {"", kPadded, false, std::nullopt},
      {"12345abc", kPriorityFlag, true, "abc"},
      {"12345abc", kPriorityFlag, false, "12345abc"},  // DATA has no priority fields
      {"\x02"
       "12345abc",
       kPriorityFlag | kPadded, true, "a"},
      {"\x04"
       "12345abc",
       kPriorityFlag | kPadded, true, std::nullopt},
      {"\x00"
       "1234",
       kPriorityFlag | kPadded, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // The span only borrows the payload, so the case has to outlive it.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.payload.data()), c.payload.size());
    auto got = strip_padding(bytes, c.flags, c.headers);
    // With padding and priority, the pad length comes first, then five priority bytes, then the
    // content. From "12345abc" that leaves three bytes: padding of 2 gives "a", and padding of 4
    // is more than there is.
    if (c.content) {
      ASSERT_TRUE(got) << c.payload;
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.content);
    } else {
      ASSERT_FALSE(got) << c.payload;
      EXPECT_EQ(got.error().display(), "the connection failed (bad padding)");
    }
  }
}

// Pins the wording that the other tests see only inside longer sentences. A reset by the peer gets
// its own words, while an unreachable network keeps the system's text.
TEST(Http2Frames, ErrorDisplays) {
  EXPECT_EQ((GrpcError{GrpcError::Kind::Connect, "x", 0}).display(), "couldn't connect (x)");
  EXPECT_EQ(GrpcError::from_io(ECONNRESET).display(),
            "the connection failed (Pro Tools closed the connection)");
  EXPECT_EQ(GrpcError::from_io(ENETUNREACH).display(), "the connection failed (Network is unreachable)");
  // EAGAIN is what a blocking socket returns when its time-out runs out, so it has to count as a
  // time-out and not as a failed connection.
  EXPECT_EQ(GrpcError::from_io(EAGAIN).kind, GrpcError::Kind::Timeout);
  EXPECT_EQ(GrpcError::from_io(ETIMEDOUT).display(), "no reply in time");
}

}  // namespace
}  // namespace quor_core::ptsl::grpc
