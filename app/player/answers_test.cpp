/*
 * Pins the exact text of a serialized status, once with every optional empty and once as a stack
 * of three layers would fill it, so a changed key order or number form fails here.
 */
#include "app/player/answers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quor_app::player {
namespace {

TEST(AnswerRecords, PlayerStatusWritesItsKeysInOrder) {
  PlayerStatus idle;
  EXPECT_EQ(*serialize_status(idle),
            R"({"device":null,"sampleRate":null,"playing":false,"positionSecs":0.0,"durationSecs":null,)"
            R"("path":null,"error":null,"layersOn":null})");
  PlayerStatus layered;
  layered.device = "Speakers";
  layered.sample_rate = 48000;
  layered.playing = true;
  layered.position_secs = 1.5;
  // Infinity has no form in JSON, so the expected text has null, as for a missing duration.
  layered.duration_secs = std::numeric_limits<double>::infinity();
  layered.layers_on = std::vector<LayerOn>{{true}, {false}, {true}};
  EXPECT_EQ(
      *serialize_status(layered),
      R"({"device":"Speakers","sampleRate":48000,"playing":true,"positionSecs":1.5,"durationSecs":null,)"
      R"("path":null,"error":null,"layersOn":[true,false,true]})");
}

}  // namespace
}  // namespace quor_app::player
