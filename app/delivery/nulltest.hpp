// delivery_null_test: the null test of chosen stems against a chosen mix, outside a delivery check.
#pragma once

#include "app/call.hpp"

namespace quor_app::delivery {

// mix (text), stems (texts, in order), maxResidualDb (number or null: no limit). The null test's
// result; writes nothing and leaves no audit entry. Stopped by `delivery_cancel`.
[[nodiscard]] Answer null_test(Call& call);

}  // namespace quor_app::delivery
