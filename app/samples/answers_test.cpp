/*
 * Pins the whole text of a RestoredResult, key order included; the moves part comes from the JSON
 * writer itself, so only the outer record is spelled out.
 */
#include "app/samples/answers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_app {
namespace {

TEST(AnswerRecords, RestoredResultWritesItsKeysInOrder) {
  RestoredResult restored{
      2, {"gone.wav"}, {quor_core::tidy::TidyMove{"id1", "a.wav", "Drums/a.wav", 10, false}}};
  const std::string moves = *quor_core::json::write(restored.moves);
  EXPECT_EQ(*serialize_restored_result(restored),
            R"({"restored":2,"skipped":["gone.wav"],"moves":)" + moves + "}");
}

}  // namespace
}  // namespace quor_app
