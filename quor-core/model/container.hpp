// What a file's first bytes say it is: the container kinds that sniffing reports and that the
// sample-source opener uses to choose a reader.
#pragma once

#include <cstdint>
#include <string_view>

namespace quor_core::model {

enum class Container : std::uint8_t {
  Wav,
  Rf64,
  Bw64,
  Wave64,
  Aiff,
  Aifc,
  Flac,
  Mp3,
  Mp4,
  Adts,
  Ogg,
  Caf,
  Midi,
  Zip,
  Unknown,
};

// The lower-case name of a container ("wav" .. "unknown"), as records spell it.
[[nodiscard]] std::string_view container_name(Container container) noexcept;

// The short label a person reads when a container can't be handled somewhere ("FLAC", "M4A",
// "Zip", ...): the PCM containers give their usual names, the rest as the user knows them.
[[nodiscard]] std::string_view container_label(Container container) noexcept;

// True for the uncompressed containers the engine reads itself.
[[nodiscard]] constexpr bool is_pcm(Container container) noexcept { return container <= Container::Aifc; }

}  // namespace quor_core::model
