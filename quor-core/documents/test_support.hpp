// What the document tests share: a branding made by one setter, so that each case states only what
// it changes. Included by tests alone.
#pragma once

#include "quor-core/model/branding.hpp"

namespace quor_core::brand::testing {

// The default branding with `set` applied to it.
template <typename Set>
Branding branding(Set set) {
  Branding b;
  set(b);
  return b;
}

}  // namespace quor_core::brand::testing
