// Vorbis comments, alone and in their two containers (FLAC and Ogg Vorbis), all in memory: a
// comment block that parses and is given a new title writes bytes that parse with it; FLAC or Ogg
// bytes that read retag to themselves with the tags they hold, and a copy given a new title reads
// back with it.
#include "fuzz/common.hpp"
#include "fuzz/retag.hpp"
#include "quor-core/metadata/formats/vorbis.hpp"

using namespace quor_core::metadata;
using Bytes = std::span<const std::byte>;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes input = fuzz::bytes(data, size);
  if (auto comments = vorbis::Comments::parse(input)) {
    auto meta = comments->meta();
    meta[Field::Title] = std::string(fuzz::kNewTitle);
    comments->apply(meta);
    auto back = vorbis::Comments::parse(comments->to_bytes());
    FUZZ_CHECK(back.has_value(), "a written comment block doesn't parse");
    const auto again = back->meta();
    auto title = again.find(Field::Title);
    FUZZ_CHECK(title != again.end() && title->second == fuzz::kNewTitle,
               "a written block lost its new title");
  }
  if (fuzz::text(data, size).starts_with("OggS")) {
    (void)vorbis::ogg_start(input);
    fuzz::retag(
        input, [](Bytes b) { return vorbis::read_ogg(b); },
        [](Bytes b, const TagMap& m) { return vorbis::write_ogg(b, m); });
  } else {
    fuzz::retag(
        input, [](Bytes b) { return vorbis::read_flac(b); },
        [](Bytes b, const TagMap& m) { return vorbis::write_flac(b, m); });
  }
  return 0;
}
