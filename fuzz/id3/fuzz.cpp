// ID3v2 tags, alone and at the start of MP3 audio, all in memory: a tag that parses and is given a
// new title writes bytes that parse again with that title; MP3 bytes that read retag to
// themselves with the tags they hold, and a copy given a new title reads back with it.
#include "fuzz/common.hpp"
#include "fuzz/retag.hpp"
#include "quor-core/metadata/formats/id3.hpp"

using namespace quor_core::metadata;
using Bytes = std::span<const std::byte>;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes input = fuzz::bytes(data, size);
  if (auto tag = id3::Tag::parse(input)) {
    auto meta = tag->meta();
    meta[Field::Title] = std::string(fuzz::kNewTitle);
    tag->apply(meta);
    const auto written = tag->to_bytes();
    auto back = id3::Tag::parse(written);
    FUZZ_CHECK(back.has_value(), "a written tag doesn't parse");
    const auto again = back->meta();
    auto title = again.find(Field::Title);
    FUZZ_CHECK(title != again.end() && title->second == fuzz::kNewTitle, "a written tag lost its new title");
  }
  fuzz::retag(
      input, [](Bytes b) { return id3::read_mp3(b); },
      [](Bytes b, const TagMap& m) { return id3::write_mp3(b, m); });
  return 0;
}
