// The JSON layer: one document as a parsed value, as buffered content, and as a few large
// records (the delivery specification, the check receipt, the analysed asset and the cache's
// asset map), each read from text, from a parsed value and from buffered content. What reads
// must write back to text that reads again to the same text.
#include "fuzz/common.hpp"
#include "quor-core/delivery/receipts/receipt.hpp"
#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/model/asset.hpp"

namespace {

using namespace quor_core;

void value_round_trip(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return;
  for (auto layout : {json::Layout::Compact, json::Layout::Pretty, json::Layout::PrettySorted}) {
    const std::string written = json::write_value(*value, layout);
    auto back = json::parse_value(written);
    FUZZ_CHECK(back.has_value(), "a written value doesn't parse");
    FUZZ_CHECK(*back == *value, "a written value parses to another value");
  }
}

void content_round_trip(std::string_view text) {
  auto content = json::parse_content(text);
  if (!content) return;
  const std::string written = json::write_value(content->value);
  auto back = json::parse_content(written);
  FUZZ_CHECK(back.has_value(), "written content doesn't parse");
  FUZZ_CHECK(back->value == content->value, "written content parses to other content");
}

// Reads T every way there is; what reads from text writes back to text that reads the same.
template <class T>
void record_round_trip(std::string_view text) {
  if (auto value = json::parse_value(text)) (void)json::read_value<T>(*value);
  if (auto content = json::parse_content(text)) (void)json::read_content<T>(*content);
  auto record = json::read_text<T>(text);
  if (!record) return;
  auto written = json::write(*record);
  if (!written) return;  // a path that isn't UTF-8
  auto back = json::read_text<T>(*written);
  FUZZ_CHECK(back.has_value(), "a written record doesn't read back");
  auto again = json::write(*back);
  FUZZ_CHECK(again.has_value() && *again == *written, "a record read back writes other text");
}

// Once written, a record reads back equal. The first writing may itself change a value: a float
// field holding a number beyond its range keeps it as infinity, written as null, read as absent.
// The map's order in the text follows its hashing, so records are compared rather than texts.
template <class T, class Write, class Read>
bool same_after_writing(const T& record, Write write, Read read) {
  auto written = write(record);
  if (!written) return false;
  auto back = read(*written);
  return back && *back == record;
}

void asset_round_trip(std::string_view text) {
  if (auto asset = model::read_asset(text)) {
    auto written = model::write_asset(*asset);
    if (written) {
      auto back = model::read_asset(*written);
      FUZZ_CHECK(back.has_value(), "a written asset doesn't read back");
      FUZZ_CHECK(same_after_writing(*back, model::write_asset, model::read_asset),
                 "an asset read back differs");
    }
  }
  if (auto assets = model::read_assets(text)) {
    auto written = model::write_assets(*assets);
    if (written) {
      auto back = model::read_assets(*written);
      FUZZ_CHECK(back.has_value(), "a written asset map doesn't read back");
      FUZZ_CHECK(same_after_writing(*back, model::write_assets, model::read_assets),
                 "an asset map read back differs");
    }
  }
}

}  // namespace

// The first byte says what the rest is read as, so that each reader gets the whole input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::text(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      value_round_trip(text);
      content_round_trip(text);
      break;
    case 1: record_round_trip<delivery::spec::DeliverySpec>(text); break;
    case 2: record_round_trip<delivery::receipt::Receipt>(text); break;
    case 3: asset_round_trip(text); break;
    default: record_round_trip<model::Asset>(text); break;
  }
  return 0;
}
