// ID3v2 tags, in memory and at the start of an MP3 file: a tag that parses and is given a new
// title writes bytes that parse again with that title; an MP3 that reads and retags reads back
// its new title.
#include "fuzz/common.hpp"
#include "fuzz/retag.hpp"
#include "quor-core/metadata/formats/id3.hpp"

using namespace quor_core::metadata;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto tag = id3::Tag::parse(fuzz::bytes(data, size))) {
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
  fuzz::retag(fuzz::write_input(data, size, "input.mp3"), id3::read_mp3, id3::write_mp3);
  return 0;
}
