#include "quor-core/base/sync.hpp"

#include <functional>
#include <latch>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace quor_core::sync {
namespace {

TEST(Locked, AnExceptionWhileHeldMarksTheLockForLaterLockers) {
  Locked<std::map<std::string, int>> scans;
  {
    auto held = scans.lock();
    ASSERT_TRUE(held.has_value());
    (**held)["a.wav"] = 1;
  }
  EXPECT_FALSE(scans.unusable());

  EXPECT_THROW(
      {
        auto held = scans.lock();
        ASSERT_TRUE(held.has_value());
        (**held)["b.wav"] = 2;
        throw std::runtime_error("half way");
      },
      std::runtime_error);

  EXPECT_TRUE(scans.unusable());
  EXPECT_FALSE(scans.lock().has_value());
  auto refused =
      scans.lock_or(QuorError::message("Zelv's scan results are unavailable. Scan the folder again."));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Zelv's scan results are unavailable. Scan the folder again.");

  // Refusing released the lock, and a caller that may read a half-changed value still gets it.
  auto anyway = scans.lock_anyway();
  EXPECT_EQ(anyway->size(), 2u);
  EXPECT_TRUE(scans.unusable());
}

TEST(Locked, AnExceptionCaughtInsideTheHoldersScopeLeavesTheLockUsable) {
  Locked<int> value(0);
  {
    auto held = value.lock();
    ASSERT_TRUE(held.has_value());
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
    **held = 1;
  }
  // A guard taken while an exception is already unwinding (in a destructor) is not blamed for it.
  struct TakesLockWhileUnwinding {
    Locked<int>& value;
    ~TakesLockWhileUnwinding() {
      auto held = value.lock();
      if (held) **held = 2;
    }
  };
  try {
    TakesLockWhileUnwinding taker{value};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.unusable());
  auto held = value.lock();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(**held, 2);
}

TEST(Locked, AHolderCanMarkItFailedAndAMovedGuardKeepsTheLock) {
  Locked<int> value(0);
  {
    auto held = value.lock();
    ASSERT_TRUE(held.has_value());
    auto moved = std::move(*held);
    *moved = 5;
    moved.mark_failed();
  }
  EXPECT_FALSE(value.lock().has_value());
  EXPECT_EQ(*value.lock_anyway(), 5);
}

TEST(Locked, AFailureOnAnotherThreadIsSeenByAWaitingLocker) {
  Locked<int> value(0);
  std::latch holding(1);
  std::latch waiter_ready(1);
  std::thread failing([&] {
    try {
      auto held = value.lock();
      holding.count_down();
      waiter_ready.wait();
      **held = 1;
      throw std::runtime_error("worker failed");
    } catch (const std::runtime_error&) {
    }
  });
  holding.wait();
  waiter_ready.count_down();
  // Waits for the failing holder to let go, then must refuse rather than hand out its value.
  const bool refused = !value.lock().has_value();
  failing.join();
  EXPECT_TRUE(refused);
}

TEST(CurrentExceptionError, NamesWhatWasThrown) {
  struct Case {
    std::function<void()> thrower;
    std::string display;
  } cases[] = {
      {[] { throw std::runtime_error("bad state"); }, "Internal error: bad state"},
      {[] { throw std::bad_alloc(); }, "Internal error: the computer ran out of memory"},
      {[] { throw 42; }, "Internal error: an unexpected failure"},
  };
  for (const auto& c : cases) {
    try {
      c.thrower();
      FAIL() << "did not throw";
    } catch (...) {
      const QuorError error = current_exception_error();
      EXPECT_EQ(error.kind(), error::ErrorKind::Internal);
      EXPECT_EQ(error.display(), c.display);
    }
  }
}

}  // namespace
}  // namespace quor_core::sync
