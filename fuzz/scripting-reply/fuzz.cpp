// The scripting messages: a protobuf message's fields lie inside it, and a reply message gives a
// JSON value or a non-empty error text in valid UTF-8.
#include "fuzz/common.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/protools/proto.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> message(data, size);
  if (auto fields = quor_core::ptsl::proto::decode(message)) {
    for (const auto& [number, value] : *fields) {
      if (const auto* bytes = std::get_if<std::span<const std::uint8_t>>(&value); bytes && !bytes->empty()) {
        FUZZ_CHECK(bytes->data() >= data && bytes->data() + bytes->size() <= data + size,
                   "a field's bytes lie outside the message");
      }
    }
  }
  auto reply = quor_core::ptsl::grpc::read_reply(message);
  if (!reply) {
    const std::string text = reply.error().display();
    FUZZ_CHECK(!text.empty(), "an empty error text");
    FUZZ_CHECK(quor_core::text::is_valid_utf8(text), "an error text that isn't UTF-8");
  }
  return 0;
}
