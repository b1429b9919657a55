#include "quor-core/audio/bext.hpp"

#include <array>
#include <cstddef>

#include <gtest/gtest.h>

namespace quor_core::bext {
namespace {

// The offsets must tile the body with the field sizes the broadcast-wave format gives, in order;
// a slip in one offset would put every later field (time reference, version, loudness) in the
// wrong bytes of every file written and misread every file read.
TEST(BextTest, FieldsFollowEachOtherByTheirSizes) {
  struct Field {
    std::size_t start;
    std::size_t size;
  };
  const std::array<Field, 10> fields = {{{kDescription, kDescriptionSize},
                                         {kOriginator, 32},
                                         {kOriginatorReference, 32},
                                         {kOriginationDate, 10},
                                         {kOriginationTime, 8},
                                         {kTimeReference, 8},
                                         {kVersion, 2},
                                         {kUmid, 64},
                                         {kLoudness, 5 * 2},
                                         {kReserved, 180}}};
  std::size_t at = 0;
  for (const Field& f : fields) {
    EXPECT_EQ(f.start, at);
    at = f.start + f.size;
  }
  EXPECT_EQ(at, kSize);
}

}  // namespace
}  // namespace quor_core::bext
