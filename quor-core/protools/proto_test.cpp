/*
 * Pins down the protobuf layer by exact bytes and exact words. Requests are compared with
 * hand-written messages, so field numbers and omitted defaults are checked without a round trip
 * through the decoder. Replies go the other way: proto_reply or a literal supplies the message,
 * read_reply decodes it, and proto_outcome flattens the value or error into one string. Apart from
 * the varint test, the tests run over tables of cases.
 */
#include "quor-core/protools/proto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor_core::ptsl::grpc {
namespace {

// The span borrows the string's storage, so the string must outlive every read through it.
std::span<const std::uint8_t> proto_span(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// The parse result is dereferenced unchecked, so a case's text must be valid JSON.
json::Value proto_json(std::string_view text) { return *json::parse_value(text); }

// A reply message: a header with the task status, then the result and error texts when given.
std::string proto_reply(std::optional<std::uint8_t> status, std::string_view result, std::string_view error) {
  std::string header;
  // 0x18 is field 3 as a varint (3 * 8 + 0). The status goes in as one raw byte, which is a whole
  // varint only below 128, so a negative status needs literal bytes in its case.
  if (status) header = std::string("\x18", 1) + static_cast<char>(*status);
  // 0x0a is field 1 with a length (1 * 8 + 2). The header is 0 or 2 bytes long, so one length byte
  // is enough; without a status the message still starts with an empty header, 0a 00.
  std::string message = std::string("\x0a", 1) + static_cast<char>(header.size()) + header;
  proto::put_bytes(message, 2, result);
  proto::put_bytes(message, 3, error);
  return message;
}

// The "value " prefix keeps a decoded reply apart from an error text, so one table can expect
// either.
std::string proto_outcome(const std::string& message) {
  auto got = read_reply(proto_span(message));
  return got ? "value " + json::write_value(*got) : got.error().display();
}

// Defaults leave no bytes: command 0 on a fresh client gives an empty header, and the body {} is
// dropped, while null, [] and "" are still sent in field 2. Version 2025 becomes e9 0f, because
// 2025 = 15 * 128 + 105 and 105 with the continuation bit is 0xe9. A version of -1 is
// sign-extended to 64 bits and takes ten bytes.
TEST(ProtoRequest, BytesOfTheHeaderAndJson) {
  Client fresh;
  Client known;
  known.version = {2025, 3};
  known.session_id = "s-1";
  Client negative;
  negative.version = {-1, 0};
  struct Case {
    const Client* client;
    std::uint8_t command;
    std::string request;
    std::string bytes;
  } cases[] = {
      {&fresh, 55, "{}", std::string("\x0a\x02\x10\x37", 4)},
      {&fresh, 0, "{}", std::string("\x0a\x00", 2)},
      {&fresh, 0, "null", std::string("\x0a\x00\x12\x04null", 8)},
      {&fresh, 0, "[]", std::string("\x0a\x00\x12\x02[]", 6)},
      {&fresh, 0, "\"\"", std::string("\x0a\x00\x12\x02\"\"", 6)},
      {&fresh, 200, "{}", std::string("\x0a\x03\x10\xc8\x01", 5)},
      // Keys come out in byte order, compact.
      {&fresh, 1, R"({"b": 1, "a": [true]})",
       std::string("\x0a\x02\x10\x01\x12\x12{\"a\":[true],\"b\":1}", 24)},
      {&known, 55, "{}", std::string("\x0a\x0c\x10\x37\x18\xe9\x0f\x22\x03s-1\x28\x03", 14)},
      {&negative, 55, "{}", std::string("\x0a\x0d\x10\x37\x18\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 15)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_message(*c.client, c.command, proto_json(c.request)), c.bytes) << c.request;
  }
}

// The good message holds the four accepted wire types. 08 96 01 is field 1 as a varint, 0x16 + 1 *
// 128 = 150; 0x11 is field 2 with eight fixed bytes; 0x1a is field 3 with a length; 0x25 is field
// 4 with four fixed bytes. Fixed-width values come back as byte spans, not numbers.
TEST(ProtoDecode, FieldsAndFaults) {
  auto fields =
      proto::decode(proto_span(std::string("\x08\x96\x01\x11"
                                           "12345678"
                                           "\x1a\x02hi\x25"
                                           "abcd",
                                           21)));
  ASSERT_TRUE(fields) << fields.error().display();
  ASSERT_EQ(fields->size(), 4U);
  EXPECT_EQ(std::get<std::uint64_t>(fields->at(0).second), 150U);
  EXPECT_EQ(fields->at(1).first, 2U);
  EXPECT_EQ(std::get<std::span<const std::uint8_t>>(fields->at(1).second).size(), 8U);
  EXPECT_EQ(std::get<std::span<const std::uint8_t>>(fields->at(2).second).size(), 2U);
  EXPECT_EQ(fields->at(3).first, 4U);
  // Empty input is a valid message with no fields, not a cut one.
  EXPECT_TRUE(proto::decode({})->empty());

  // The low three bits of a tag are the wire type, so 0x0b, 0x0c, 0x0e and 0x0f are field 1 with
  // types 3, 4, 6 and 7. A varint that runs out of input is cut short; one whose tenth byte still
  // has the continuation bit is too long.
  struct Case {
    std::string bytes;
    std::string_view error;
  } cases[] = {
      {std::string("\x0b", 1), "unsupported wire type 3"},
      {std::string("\x0c", 1), "unsupported wire type 4"},
      {std::string("\x0e", 1), "unsupported wire type 6"},
      {std::string("\x0f", 1), "unsupported wire type 7"},
      {std::string("\x12\x05"
                   "abc",
                   5),
       "message cut short"},
      {std::string("\x12\x80", 2), "message cut short"},
      {std::string("\x09"
                   "1234",
                   5),
       "message cut short"},
      {std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x80\x01", 12), "varint too long"},
      {std::string("\x08\xff\xff\xff", 4), "message cut short"},
      // A length near 2^64 must not wrap the bounds check.
      {std::string("\x12\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11), "message cut short"},
  };
  for (const auto& c : cases) {
    auto got = proto::decode(proto_span(c.bytes));
    // This has to be an ASSERT, because error() below needs a result that holds an error.
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().display(), c.error);
  }
}

// Nine bytes of seven bits fill bits 0 to 62, which leaves one bit for the tenth. read_varint
// moves the span past what it read, hence the empty check. A tenth byte of 0x7f loses its upper
// six bits, and the result is 2^63.
TEST(ProtoDecode, VarintTenthByteGivesOnlyBit63) {
  const std::string bytes("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10);
  std::span<const std::uint8_t> position = proto_span(bytes);
  EXPECT_EQ(*proto::read_varint(position), ~std::uint64_t{0});
  EXPECT_TRUE(position.empty());
  const std::string high("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x7f", 10);
  position = proto_span(high);
  EXPECT_EQ(*proto::read_varint(position), std::uint64_t{1} << 63);
}

// Status 3 yields the result as a value, with blank text read as {}. The other statuses here give
// an error made from the error text, its entries joined with "; ", or a sentence chosen by status
// when that text names no cause. An absent status counts as 0.
TEST(ProtoReply, TaskStatusAndTexts) {
  const std::string no_session =
      R"({"errors":[{"command_error_type":"PT_NoOpenedSession","command_error_message":"","is_warning":false}]})";
  const std::string two =
      R"({"errors":[{"command_error_message":"first"},{"command_error_message":"second"}]})";
  struct Case {
    std::string message;
    std::string_view outcome;
  } cases[] = {
      {proto_reply(3, "  ", ""), "value {}"},
      {proto_reply(3, "", ""), "value {}"},
      {proto_reply(3, "\xE2\x80\x83\n", ""), "value {}"},  // Unicode white space
      {proto_reply(3, "[1,2]", ""), "value [1,2]"},
      {proto_reply(3, R"({"version":2025})", ""), R"(value {"version":2025})"},
      {proto_reply(3, "{nope", ""), "Pro Tools sent a reply Zelv couldn't read (it isn't valid JSON)"},
      {proto_reply(3, std::string(200, '[') + std::string(200, ']'), ""),
       "Pro Tools sent a reply Zelv couldn't read (its JSON is nested too deeply)"},
      {proto_reply(4, "", no_session), "no session is open in Pro Tools (PT_NoOpenedSession) (status 4)"},
      {proto_reply(4, "", R"({"command_error_type":"PT_Forbidden","is_warning":true})"),
       "Pro Tools refused it without saying why (status 4)"},
      {proto_reply(4, "", R"({"command_error_type":137,"command_error_message":" Timed out "})"),
       "Timed out (Pro Tools took too long (PT_CommandTimeout)) (status 4)"},
      {proto_reply(5, "", two), "first; second (status 5)"},
      {proto_reply(5, "", "{}"),
       "Pro Tools is waiting for you to answer a window in it (a licence, sign-in or permission question) "
       "(status 5)"},
      {proto_reply(2, "", "not json"), "Pro Tools hasn't finished it yet (status 2)"},
      {proto_reply(6, "", "[]"), "Pro Tools did it but sent back a reply Zelv couldn't use (status 6)"},
      {proto_reply(9, "", ""), "Pro Tools couldn't do it (status 9)"},
      {proto_reply(std::nullopt, "{}", ""), "Pro Tools hasn't finished it yet (status 0)"},
      {std::string("\x12\x02{}", 4), "Pro Tools hasn't finished it yet (status 0)"},
      {std::string("\x1b", 1), "unsupported wire type 3"},
      {std::string("\x12\x09{}", 4), "message cut short"},
      // Two headers: the later one's status wins when it has one; a varint where bytes belong is ignored.
      {std::string("\x0a\x02\x18\x04\x0a\x02\x18\x03\x12\x01"
                   "1\x10\x05",
                   13),
       "value 1"},
      {std::string("\x0a\x02\x18\x04\x0a\x00\x12\x01"
                   "1",
                   9),
       "Pro Tools refused it without saying why (status 4)"},
      // A negative status is kept as the varint's low 32 bits.
      {std::string("\x0a\x0b\x18\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 13),
       "Pro Tools couldn't do it (status -1)"},
      {std::string("\x0a\x01\x0b", 3), "unsupported wire type 3"},
  };
  for (const auto& c : cases) {
    const std::string got = proto_outcome(c.message);
    EXPECT_TRUE(got.starts_with(c.outcome)) << got << " / expected " << c.outcome;
  }
}

// The type may be a name or an integer. A known number becomes its name (501 gives
// SDK_GrpcGeneric) and an unknown one stays a number (999 gives "error 999"). A real gives no
// label, even 1e2, nor does 2^64 - 1, which doesn't fit a signed 64-bit integer. A message goes
// first, with the label after it in brackets.
TEST(ProtoReply, ErrorEntryLabels) {
  struct Case {
    std::string entry;
    // nullopt means the entry holds nothing to show, such as a null type with a numeric message.
    std::optional<std::string> text;
  } cases[] = {
      {R"({"command_error_type":"CEType_PT_HostIsBusy"})",
       "Pro Tools is busy: close any window waiting in it (CEType_PT_HostIsBusy)"},
      {R"({"command_error_type":"PT_Something"})", "PT_Something"},
      {R"({"command_error_type":"CEType_"})", "CEType_"},
      {R"({"command_error_type":"PT_Info"})", "PT_Info"},
      {R"({"command_error_type":999})", "error 999"},
      {R"({"command_error_type":-5})", "error -5"},
      {R"({"command_error_type":501})", "SDK_GrpcGeneric"},
      {R"({"command_error_type":401})",
       "Pro Tools and Zelv speak different scripting versions (SDK_VersionMismatch)"},
      {R"({"command_error_type":11})", "OS_NoFilePathFound"},
      {R"({"command_error_type":141})", "PT_GlobalRendererRequired"},
      {R"({"command_error_type":""})", "error -1"},
      {R"({"command_error_type":1.5})", std::nullopt},
      {R"({"command_error_type":1e2})", std::nullopt},
      {R"({"command_error_type":18446744073709551615})", std::nullopt},
      {R"({"command_error_type":1.5,"command_error_message":"m"})", "m"},
      {R"({"command_error_type":null,"command_error_message":7})", std::nullopt},
      {R"({"command_error_type":6,"command_error_message":"disk","is_warning":false})",
       "disk (not enough free disk space (OS_DiskSpace))"},
      {R"([1])", std::nullopt},
      // The server's words are shown on one clean line, cut to a sentence's worth.
      {R"({"command_error_type":"PT_\u001b[2JX\n","command_error_message":"disk\r\n\u001b[31mfull\u001b[0m"})",
       "disk full (PT_X)"},
      {R"({"command_error_message":")" + std::string(1000, 'm') + R"("})", std::string(300, 'm') + "\u2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(proto_json(c.entry)), c.text) << c.entry;
  }
}

}  // namespace
}  // namespace quor_core::ptsl::grpc
