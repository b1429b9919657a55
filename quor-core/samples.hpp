// The samples of a sample library: what kind of sample each file is (`SampleClass`) and the item
// the library keeps for it (`SampleItem`), with their JSON forms for the sample cache and the
// scan messages.
#pragma once

#include <cstdint>

#include "quor-core/json/fwd.hpp"

namespace quor_core::samples {

// The ten kinds of sample, in the order the library lists them. "other" is an ordinary class,
// not a catch-all for names the reader doesn't know.
enum class SampleClass : std::uint8_t { Kick, Snare, Hat, Clap, Bass808, Perc, VocalChop, Fx, Loop, Other };
QUOR_JSON_ENUM(SampleClass);

}  // namespace quor_core::samples
