// Vorbis comments, alone and in their two containers (FLAC and Ogg Vorbis): a comment block that
// parses and is given a new title writes bytes that parse with it; a FLAC or Ogg file that reads
// and retags reads back its new title.
#include "fuzz/common.hpp"
#include "fuzz/retag.hpp"
#include "quor-core/metadata/formats/vorbis.hpp"

using namespace quor_core::metadata;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto comments = vorbis::Comments::parse(fuzz::bytes(data, size))) {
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
  const std::string_view text = fuzz::text(data, size);
  if (text.starts_with("OggS")) {
    const auto path = fuzz::write_input(data, size, "input.ogg");
    (void)vorbis::is_ogg_vorbis(path);
    fuzz::retag(path, vorbis::read_ogg, vorbis::write_ogg);
  } else {
    fuzz::retag(fuzz::write_input(data, size, "input.flac"), vorbis::read_flac, vorbis::write_flac);
  }
  return 0;
}
