#include "quor-core/analysis/key_model.hpp"

namespace quor_core::chroma {

// No fitted weights ship with the program yet, so the model is absent: register bands split at
// one point and keys are decided by the fixed profiles. A model fitted on labelled recordings
// replaces this once it exists; an unfitted one would only pretend.
const KeyModel* key_model() { return nullptr; }

}  // namespace quor_core::chroma
