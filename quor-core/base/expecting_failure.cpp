/*
 * Gives the header's extern per-thread mark its one definition, initially unset.
 */
#include "quor-core/base/expecting_failure.hpp"

namespace quor_core::reports {

thread_local bool EXPECTING_FAILURE = false;

}  // namespace quor_core::reports
