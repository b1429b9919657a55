/*
 * Encodes and decodes the protobuf wire format by hand and builds the scripting calls on top of
 * it. request_message writes a header and then the arguments as JSON text. read_reply decodes the
 * outer message, decodes its header again for the task status, and then either parses the result
 * JSON or turns the error details into one sentence through error_text. Decoded byte fields are
 * views, so the message must outlive the Fields taken from it. Words coming from the server pass
 * through server_words before they are quoted to the user.
 */
#include "quor-core/protools/proto.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "quor-core/base/bytes.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::ptsl::proto {

// The key is written as a single byte, the field number times 8 plus wire type 2, so field 2 gives
// 0x12. Field 16 would give 130, whose high bit means that another key byte follows, which is why
// 15 is the limit.
void put_bytes(std::string& buffer, std::uint32_t field, std::string_view bytes) {
  if (bytes.empty()) return;
  buffer.push_back(static_cast<char>(field * 8 + 2));
  std::uint64_t length = bytes.size();
  // The length goes out seven bits at a time, lowest first, with the high bit set on every byte
  // but the last: 300 becomes 0xAC 0x02.
  while (length >= 0x80) {
    buffer.push_back(static_cast<char>((length & 0x7fU) | 0x80U));
    length >>= 7;
  }
  buffer.push_back(static_cast<char>(length));
  buffer.append(bytes);
}

// The span moves only on success; after an error it still starts at the varint that failed.
Result<std::uint64_t> read_varint(std::span<const std::uint8_t>& position) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (i >= position.size()) return std::unexpected(QuorError::message("message cut short"));
    const std::uint8_t byte = position[i];
    // Nine bytes carry 63 bits, so the tenth can add only bit 63 and must be the last. Its
    // remaining payload bits are ignored.
    if (i == 9) {
      if ((byte & 0x80U) != 0) return std::unexpected(QuorError::message("varint too long"));
      value |= std::uint64_t{byte & 1U} << 63;
      position = position.subspan(10);
      return value;
    }
    // The byte is widened before the shift, which reaches 56 for the ninth byte and would overflow
    // a 32-bit operand.
    value |= std::uint64_t{byte & 0x7fU} << (7 * i);
    if ((byte & 0x80U) == 0) {
      position = position.subspan(i + 1);
      return value;
    }
  }
  return value;  // not reached: the tenth byte always returns
}

Result<Fields> decode(std::span<const std::uint8_t> message) {
  Fields fields;
  std::span<const std::uint8_t> position = message;
  // Compares the full 64-bit count with what is left before narrowing it, so a huge length in the
  // message is refused rather than wrapped. The result is a view, and nothing is copied.
  const auto take = [&](std::uint64_t count) -> Result<std::span<const std::uint8_t>> {
    if (count > position.size()) return std::unexpected(QuorError::message("message cut short"));
    auto bytes = position.first(static_cast<std::size_t>(count));
    position = position.subspan(static_cast<std::size_t>(count));
    return bytes;
  };
  // Each pass consumes one key and its value, so the loop ends cleanly only when the last value
  // ends exactly at the end of the message.
  while (!position.empty()) {
    QUOR_TRY(const std::uint64_t key, read_varint(position));
    // The low three bits of the key are the wire type and the rest is the field number: 0x1A is
    // field 3 with wire type 2.
    const auto field = static_cast<std::uint32_t>(key >> 3);
    switch (key & 7U) {
      case 0: {
        QUOR_TRY(const std::uint64_t number, read_varint(position));
        fields.emplace_back(field, number);
        break;
      }
      // Fixed-width values are kept as raw bytes, not converted to numbers, so a reader looking
      // for a uint64_t in the variant won't find them.
      case 1: {
        QUOR_TRY(auto bytes, take(8));
        fields.emplace_back(field, bytes);
        break;
      }
      case 2: {
        QUOR_TRY(const std::uint64_t length, read_varint(position));
        QUOR_TRY(auto bytes, take(length));
        fields.emplace_back(field, bytes);
        break;
      }
      case 5: {
        QUOR_TRY(auto bytes, take(4));
        fields.emplace_back(field, bytes);
        break;
      }
      // Types 3 and 4 are protobuf's old group markers, and 6 and 7 are unassigned. Without a
      // known size the field can't be skipped, so decoding stops.
      default: return std::unexpected(QuorError::message(fmt::format("unsupported wire type {}", key & 7U)));
    }
  }
  return fields;
}

}  // namespace quor_core::ptsl::proto

namespace quor_core::ptsl::grpc {
namespace {

// Zero still writes one byte, so callers must leave out zero-valued fields themselves.
void put_varint(std::string& buffer, std::uint64_t value) {
  while (value >= 0x80) {
    buffer.push_back(static_cast<char>((value & 0x7fU) | 0x80U));
    value >>= 7;
  }
  buffer.push_back(static_cast<char>(value));
}

// Makes an owned, valid UTF-8 copy, so the result no longer depends on the message buffer.
std::string bytes_text(std::span<const std::uint8_t> bytes) {
  return text::lossy_utf8(bytes::as_text(bytes));
}

// Empty text counts as white space too, which read_reply relies on for a finished call without a
// result.
bool only_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!text::is_white_space(text::next_code_point(text, pos))) return false;
  }
  return true;
}

// The server's error types, by code; consecutive within each group.
constexpr std::array<std::string_view, 12> kOsNames{"OS_WritePermissions",
                                                    "OS_ErrorCode",
                                                    "OS_NoLocationFound",
                                                    "OS_NoSessionFound",
                                                    "OS_FilePathLocation",
                                                    "OS_ReadError",
                                                    "OS_DiskSpace",
                                                    "OS_DuplicateName",
                                                    "OS_IllegalCharacters",
                                                    "OS_CharactersLimit",
                                                    "OS_ProToolsIsNotAvailable",
                                                    "OS_NoFilePathFound"};
// A name's position is its code less 100: PT_NoOpenedSession at index 6 is 106. Inserting or
// removing an entry shifts every later code and breaks the match with the cases in user_text.
constexpr std::array<std::string_view, 42> kPtNames{"PT_UnknownError",
                                                    "PT_NoTemplateGroup",
                                                    "PT_NoTemplate",
                                                    "PT_SampleRateMismatch",
                                                    "PT_NoVideoTrackFound",
                                                    "PT_NoTracksFound",
                                                    "PT_NoOpenedSession",
                                                    "PT_NoTrackFound",
                                                    "PT_NoClipsFound",
                                                    "PT_NoSelection",
                                                    "PT_RecordDrive",
                                                    "PT_NoPresetFound",
                                                    "PT_FileTypeMXF",
                                                    "PT_CopyOptionCopy",
                                                    "PT_CopyOptionLink",
                                                    "PT_QuantizeEdits",
                                                    "PT_ExportAsMultichannel",
                                                    "PT_IllegalCharactersComments",
                                                    "PT_IllegalCharactersSequenceName",
                                                    "PT_MaxCharactersComments",
                                                    "PT_MaxCharactersSequenceName",
                                                    "PT_NoSequenceName",
                                                    "PT_InvalidTask",
                                                    "PT_FileNotFound",
                                                    "PT_InvalidSelection",
                                                    "PT_ReadOnlySession",
                                                    "PT_InvalidParameter",
                                                    "PT_Forbidden",
                                                    "PT_NoTimelineFound",
                                                    "PT_ArgumentOutOfRange",
                                                    "PT_ForbiddenTrackType",
                                                    "PT_NoVideoEngineFound",
                                                    "PT_NoDspHardwareFound",
                                                    "PT_UnsupportedCommand",
                                                    "PT_HostNotReady",
                                                    "PT_CannotBeDone",
                                                    "PT_ResponseLengthExceeded",
                                                    "PT_CommandTimeout",
                                                    "PT_HostIsBusy",
                                                    "PT_DeprecatedParameter",
                                                    "PT_DeprecatedParameterValue",
                                                    "PT_GlobalRendererRequired"};
constexpr std::array<std::string_view, 3> kSdkNames{"SDK_VersionMismatch", "SDK_NotImplemented",
                                                    "SDK_SessionIdParseError"};

// A run of consecutive codes starting at first_code. The span refers to one of the constant arrays
// and owns nothing.
struct NameGroup {
  std::int64_t first_code;
  std::span<const std::string_view> names;
};

constexpr std::string_view kInfoName[] = {"PT_Info"};
constexpr std::string_view kGenericName[] = {"SDK_GrpcGeneric"};
// Codes between the runs have no name; 12 to 99 and 142 to 199 are two such gaps.
constexpr NameGroup kNameGroups[] = {
    {0, kOsNames}, {100, kPtNames}, {200, kInfoName}, {401, kSdkNames}, {501, kGenericName}};

std::optional<std::string_view> name_of_code(std::int64_t code) {
  for (const auto& group : kNameGroups) {
    // The lower bound is tested first, so the subtraction never yields a negative index, even for
    // a negative code from the server.
    if (code >= group.first_code && code - group.first_code < static_cast<std::int64_t>(group.names.size())) {
      return group.names[static_cast<std::size_t>(code - group.first_code)];
    }
  }
  return std::nullopt;
}

// The reverse lookup, by exact name. It lets an error sent as a name reach the same user_text
// sentence as one sent as a number.
std::optional<std::int64_t> code_of_name(std::string_view name) {
  for (const auto& group : kNameGroups) {
    for (std::size_t i = 0; i < group.names.size(); ++i) {
      if (group.names[i] == name) return group.first_code + static_cast<std::int64_t>(i);
    }
  }
  return std::nullopt;
}

// The errors a person can act on get a sentence of their own; the rest are shown by name.
std::optional<std::string_view> user_text(std::int64_t code) {
  // The cases must agree with the name tables above, since error_text asks only with a code it
  // found there.
  switch (code) {
    case 0: return "Pro Tools can't write there (permissions)";
    case 6: return "not enough free disk space";
    case 10: return "Pro Tools isn't available";
    case 106: return "no session is open in Pro Tools";
    case 125: return "the session is read-only";
    case 127:
      return "Pro Tools didn't allow it (the edition may not allow scripting, or it is waiting for you to "
             "allow "
             "Zelv)";
    case 133: return "this Pro Tools version can't do this";
    case 134: return "Pro Tools isn't ready yet: let it finish starting";
    case 137: return "Pro Tools took too long";
    case 138: return "Pro Tools is busy: close any window waiting in it";
    case 401: return "Pro Tools and Zelv speak different scripting versions";
    default: return std::nullopt;
  }
}

// The fallback used when no error entry yielded any text. Status 3 has no case because read_reply
// returns before reaching this for it.
std::string_view status_text(std::int32_t status) {
  switch (status) {
    case 0:
    case 1:
    case 2: return "Pro Tools hasn't finished it yet";
    case 4: return "Pro Tools refused it without saying why";
    case 5:
      return "Pro Tools is waiting for you to answer a window in it (a licence, sign-in or permission "
             "question)";
    case 6: return "Pro Tools did it but sent back a reply Zelv couldn't use";
    default: return "Pro Tools couldn't do it";
  }
}

}  // namespace

std::string request_message(const Client& client, std::uint8_t command, const json::Value& request) {
  // Built separately because its byte length has to precede it in the message.
  std::string header;
  // Zero is protobuf's default for a number, so a zero field is left off the wire. The key bytes
  // written here are the field number times 8 with wire type 0: 0x10 is field 2, 0x18 field 3 and
  // 0x28 field 5.
  if (command != 0) {
    header.push_back(0x10);
    put_varint(header, command);
  }
  // Negative numbers are widened to 64 bits first, so they take ten bytes.
  if (client.version.year != 0) {
    header.push_back(0x18);
    put_varint(header, static_cast<std::uint64_t>(static_cast<std::int64_t>(client.version.year)));
  }
  proto::put_bytes(header, 4, client.session_id);
  if (client.version.minor != 0) {
    header.push_back(0x28);
    put_varint(header, static_cast<std::uint64_t>(static_cast<std::int64_t>(client.version.minor)));
  }
  // An empty object becomes empty text, for which put_bytes writes no field at all. A value that
  // isn't an object is still written out.
  const auto* object = request.object();
  const std::string json_text =
      object != nullptr && object->empty() ? std::string() : json::write_value(request);
  std::string message;
  // The 12 covers two key bytes and two lengths of up to five bytes each.
  message.reserve(header.size() + json_text.size() + 12);
  // The header field is written directly, not through put_bytes, so it is present with length 0
  // even when the header is empty.
  message.push_back(0x0a);
  put_varint(message, header.size());
  message += header;
  proto::put_bytes(message, 2, json_text);
  return message;
}

std::string server_words(std::string_view raw, std::size_t max_chars) {
  const std::string valid = text::lossy_utf8(raw);
  std::string out;
  std::size_t chars = 0;
  // White space is only remembered here and written just before the next visible character. That
  // merges runs and leaves none at either end.
  bool space = false;
  for (std::size_t pos = 0; pos < valid.size();) {
    char32_t c = text::next_code_point(valid, pos);
    // For "\x1b[31mRed" this skips the bracket, then "31" as parameters and "m" as the final byte,
    // leaving "Red". 0x9B already stands for the escape and its bracket together, so no bracket is
    // looked for after it.
    if (c == 0x1B || c == 0x9B) {  // a terminal escape: skip its parameters and final byte
      if (c == 0x1B && pos < valid.size() && (valid[pos] == '[' || valid[pos] == ']')) ++pos;
      while (pos < valid.size() && static_cast<unsigned char>(valid[pos]) >= 0x20 &&
             static_cast<unsigned char>(valid[pos]) < 0x40)
        ++pos;
      // Only an ASCII byte is taken as the final byte, so a multi-byte character after a broken
      // escape is never split.
      if (pos < valid.size() && static_cast<unsigned char>(valid[pos]) < 0x7F) ++pos;
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 || c == ' ') {
      // Tabs, line breaks and separators count as a space, while other control characters vanish
      // without one: "a\t\nb" becomes "a b", but "a\x01b" becomes "ab".
      space = space || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == 0x2028 || c == 0x2029;
      continue;
    }
    if (space && !out.empty()) {
      out += ' ';
      ++chars;
    }
    space = false;
    // Checked only when another visible character is waiting, so text of exactly max_chars gets no
    // ellipsis. A written space counts towards the limit, while the ellipsis comes on top of it:
    // with a limit of 3, "abcd" becomes "abc…".
    if (chars >= max_chars) {
      out += "\u2026";
      break;
    }
    text::append_utf8(out, c);
    ++chars;
  }
  return out;
}

std::optional<std::string> error_text(const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  // A warning yields no text, so a failed reply holding nothing but warnings falls back to the
  // status sentence.
  if (const auto* warning = entry.find("is_warning"); warning != nullptr && *warning == json::Value(true)) {
    return std::nullopt;
  }
  std::string message;
  if (const auto* m = entry.find("command_error_message"); m != nullptr && m->string() != nullptr) {
    message = server_words(text::trim_white_space(*m->string()));
  }
  // The label is what gets shown for the type; the code is set only when the type is in the name
  // tables, and only then is a user sentence looked up.
  std::optional<std::string> label;
  std::optional<std::int64_t> code;
  if (const auto* type = entry.find("command_error_type"); type != nullptr) {
    std::optional<std::int64_t> number;
    // An unsigned value beyond the signed range can't be a known code and is left out, which
    // leaves the entry without a label.
    if (const auto* u = std::get_if<std::uint64_t>(&type->data);
        u != nullptr && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      number = static_cast<std::int64_t>(*u);
    } else if (const auto* i = std::get_if<std::int64_t>(&type->data)) {
      number = *i;
    }
    if (number) {
      if (auto name = name_of_code(*number)) {
        code = *number;
        label = std::string(*name);
      } else {
        label = fmt::format("error {}", *number);
      }
    } else if (const auto* name = type->string()) {
      if (name->empty()) {
        label = "error -1";
      } else {
        std::string_view bare = *name;
        // "CEType_PT_ReadOnlySession" is looked up as "PT_ReadOnlySession" and gives 125. The
        // label keeps the name as it was sent, cleaned because it is the server's text.
        if (bare.size() >= 7 && bare.starts_with("CEType_")) bare.remove_prefix(7);
        code = code_of_name(bare);
        label = server_words(*name);
      }
    }
  }
  // Type 106 gives "no session is open in Pro Tools (PT_NoOpenedSession)". If the entry also has a
  // message, that comes first and this whole label follows in brackets.
  if (label && code) {
    if (auto shown = user_text(*code)) label = fmt::format("{} ({})", *shown, *label);
  }
  if (!message.empty() && label) return fmt::format("{} ({})", message, *label);
  if (!message.empty()) return message;
  return label;
}

Result<json::Value> read_reply(std::span<const std::uint8_t> message) {
  QUOR_TRY(const proto::Fields fields, proto::decode(message));
  // Protobuf leaves zero values off the wire, so a reply without a status field means status 0,
  // which is not a finished task.
  std::int32_t status = 0;
  std::string result;
  std::string error;
  // When a field is repeated, the last one wins. Unknown field numbers are passed over.
  for (const auto& [field, value] : fields) {
    const auto* bytes = std::get_if<std::span<const std::uint8_t>>(&value);
    if (bytes == nullptr) continue;
    if (field == 1) {
      QUOR_TRY(const proto::Fields header, proto::decode(*bytes));
      for (const auto& [header_field, header_value] : header) {
        const auto* number = std::get_if<std::uint64_t>(&header_value);
        // A negative 32-bit status is sent widened to 64 bits; keeping the low 32 bits restores
        // it, so 2^64 - 1 reads as -1.
        if (header_field == 3 && number != nullptr)
          status = static_cast<std::int32_t>(static_cast<std::uint32_t>(*number));
      }
    } else if (field == 2) {
      result = bytes_text(*bytes);
    } else if (field == 3) {
      error = bytes_text(*bytes);
    }
  }
  if (status == 3) {
    // A finished call with nothing to return gives an empty object, not a JSON error.
    if (only_white_space(result)) return json::Value(json::Value::Object{});
    auto value = json::parse_value(result);
    if (!value) {
      // The JSON reader's own wording names lines and columns of a text the user never sees.
      const bool deep = value.error().text().find("recursion") != std::string::npos;
      return std::unexpected(
          QuorError::message(fmt::format("Pro Tools sent a reply Zelv couldn't read ({})",
                                         deep ? "its JSON is nested too deeply" : "it isn't valid JSON")));
    }
    return std::move(*value);
  }
  std::vector<json::Value> entries;
  // Error details that aren't a JSON object are ignored without an error of their own, and the
  // status sentence takes their place.
  if (auto details = json::parse_value(error); details && details->is_object()) {
    // The details come either as a list under "errors" or as a single entry at the top level; both
    // end up in the same list.
    if (const auto* list = details->find("errors"); list != nullptr && list->is_array()) {
      entries = *list->array();
    } else if (details->find("command_error_type") != nullptr ||
               details->find("command_error_message") != nullptr) {
      entries.push_back(std::move(*details));
    }
  }
  std::string joined;
  // Two entries with texts "a" and "b" under status 4 read "a; b (status 4)". Entries without text
  // add no separator.
  for (const auto& entry : entries) {
    if (auto text = error_text(entry)) {
      if (!joined.empty()) joined += "; ";
      joined += *text;
    }
  }
  if (joined.empty()) joined = status_text(status);
  return std::unexpected(QuorError::message(fmt::format("{} (status {})", joined, status)));
}

}  // namespace quor_core::ptsl::grpc
