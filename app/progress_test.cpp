/*
 * Pins the exact text of the three scan stage messages, so a changed word, key order or added
 * space fails here.
 */
#include "app/progress.hpp"

#include <gtest/gtest.h>

namespace quor_app {
namespace {

TEST(ScanStage, WordsAndMessage) {
  EXPECT_EQ(scan_stage_message(ScanStage::Finding), R"({"type":"stage","stage":"finding"})");
  EXPECT_EQ(scan_stage_message(ScanStage::Reading), R"({"type":"stage","stage":"reading"})");
  EXPECT_EQ(scan_stage_message(ScanStage::Done), R"({"type":"stage","stage":"done"})");
}

}  // namespace
}  // namespace quor_app
