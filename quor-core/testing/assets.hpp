// Assets for tests of the steps that read analysed files: an audio asset with its facts filled
// in from a relative path, ready to be adjusted field by field.
//
//   auto a = assets::audio_asset("a", "Stems/Bass.wav");
//   a.audio->duration_secs = 180.0;
#pragma once

#include <string>

#include "quor-core/model/asset.hpp"

namespace quor_core::assets {

// A mono 48 kHz 24-bit WAV of 60 s named after the last component of `rel_path`.
inline model::Asset audio_asset(std::string id, std::string rel_path) {
  model::Asset a;
  a.id = std::move(id);
  a.rel_path = std::move(rel_path);
  const auto slash = a.rel_path.rfind('/');
  a.file_name = slash == std::string::npos ? a.rel_path : a.rel_path.substr(slash + 1);
  a.kind = model::AssetKind::Audio;
  a.container = model::Container::Wav;
  model::AudioInfo info;
  info.codec = "24-bit PCM";
  info.sample_rate = 48000;
  info.channels = 1;
  info.bits_per_sample = 24;
  info.sample_format = model::SampleFormat::Int;
  info.frames = 48000 * 60;
  info.duration_secs = 60.0;
  a.audio = info;
  return a;
}

}  // namespace quor_core::assets
