// The folders list of an organise plan.
#include "quor-core/samples/organise_plan.hpp"

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::samples {
namespace {

TEST(PlanFolders, WrittenAsPairsOfFolderAndCount) {
  EXPECT_EQ(
      *json::write(PlanFolders{{"Kicks", 12}, {"Loops/120 bpm", 0}, {"\"Odd\"", 18446744073709551615u}}),
      R"([["Kicks",12],["Loops/120 bpm",0],["\"Odd\"",18446744073709551615]])");
  EXPECT_EQ(*json::write(PlanFolders{}), "[]");
}

}  // namespace
}  // namespace quor_core::samples
