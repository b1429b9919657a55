// The JSON forms of the file facts that sniffing and opening a source produce: the container
// names ("wav" .. "unknown"), the sample formats ("int", "float", "compressed") and the audio
// facts record. Include this wherever a record holds one of them.
#pragma once

#include "quor-core/json/fwd.hpp"
#include "quor-core/model/audio_info.hpp"
#include "quor-core/model/container.hpp"

namespace quor_core::model {

QUOR_JSON_ENUM(Container);
QUOR_JSON_ENUM(SampleFormat);
QUOR_JSON_RECORD(AudioInfo);

}  // namespace quor_core::model
