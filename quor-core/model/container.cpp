/*
 * Maps each container kind to two fixed spellings, one for records and one for people. Both return
 * views of string literals, which stay valid for the whole run.
 */
#include "quor-core/model/container.hpp"

namespace quor_core::model {

// Without a default case, compilers can warn when a new enumerator is not handled.
std::string_view container_name(Container container) noexcept {
  switch (container) {
    case Container::Wav: return "wav";
    case Container::Rf64: return "rf64";
    case Container::Bw64: return "bw64";
    case Container::Wave64: return "wave64";
    case Container::Aiff: return "aiff";
    case Container::Aifc: return "aifc";
    case Container::Flac: return "flac";
    case Container::Mp3: return "mp3";
    case Container::Mp4: return "mp4";
    case Container::Adts: return "adts";
    case Container::Ogg: return "ogg";
    case Container::Caf: return "caf";
    case Container::Midi: return "midi";
    case Container::Zip: return "zip";
    case Container::Unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return "unknown";
}

// Labels can differ from the record names by more than case: Mp4 gives "M4A" and Adts gives "AAC".
std::string_view container_label(Container container) noexcept {
  switch (container) {
    case Container::Wav: return "WAV";
    case Container::Rf64: return "RF64";
    case Container::Bw64: return "BW64";
    case Container::Wave64: return "Wave64";
    case Container::Aiff: return "AIFF";
    case Container::Aifc: return "AIFF-C";
    case Container::Flac: return "FLAC";
    case Container::Mp3: return "MP3";
    case Container::Mp4: return "M4A";
    case Container::Adts: return "AAC";
    case Container::Ogg: return "Ogg";
    case Container::Caf: return "CAF";
    case Container::Midi: return "MIDI";
    case Container::Zip: return "Zip";
    case Container::Unknown: return "Unknown";
  }
  return "Unknown";
}

}  // namespace quor_core::model
