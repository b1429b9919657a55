#include "quor-core/base/sync.hpp"

#include <new>
#include <string>

namespace quor_core::sync {

QuorError current_exception_error() noexcept {
  try {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      return QuorError::internal("the computer ran out of memory");
    } catch (const std::exception& e) {
      return QuorError::internal(e.what());
    } catch (...) {
      return QuorError::internal("an unexpected failure");
    }
  } catch (...) {
    // Building the error's text failed (no memory left): an empty clause still says what kind it is.
    return QuorError::internal({});
  }
}

}  // namespace quor_core::sync
