// Loudness presets and the words for a distance from the target.
#include "quor-core/delivery/spec/loudness.hpp"

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::loudness {
namespace {

TEST(LoudnessPresets, LookupIsExact) {
  auto op59 = preset_by_id("op-59");
  ASSERT_TRUE(op59);
  EXPECT_EQ(op59->name, "Free TV OP-59 (Australian broadcast)");
  EXPECT_EQ(op59->target_lufs, -24.0);
  EXPECT_EQ(op59->tolerance_lu, 1.0);
  EXPECT_EQ(op59->max_dbtp, -2.0);
  // In turn: wrong case, a trailing blank, a bare prefix and an empty id.
  for (std::string_view id : {"EBU-R128", "ebu-r128 ", "ebu", ""}) EXPECT_FALSE(preset_by_id(id)) << id;
}

TEST(LoudnessPresets, TableOrderAndJsonForm) {
  const auto all = presets();
  // Must stop the test on a mismatch, because subspan(3) and all[9] below rely on the size.
  ASSERT_EQ(all.size(), 11u);
  std::vector<std::string> ids;
  for (const auto& p : all) ids.push_back(p.id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"ebu-r128", "atsc-a85", "op-59", "spotify", "apple-music", "youtube",
                                      "amazon-music", "tidal", "deezer", "apple-podcasts", "soundcloud"}));
  // Streaming presets share their tolerance and ceiling; the apostrophe is plain ASCII.
  for (const auto& p : all.subspan(3)) {
    // The three broadcast presets come first, so skipping them leaves the eight streaming ones; a
    // broadcast row added further down would fail here.
    EXPECT_EQ(p.kind, PresetKind::Streaming) << p.id;
    EXPECT_EQ(p.tolerance_lu, 1.0) << p.id;
    EXPECT_EQ(p.max_dbtp, -1.0) << p.id;
  }
  EXPECT_EQ(all[9].note, "Apple's podcast guidance: -16 LUFS within 1 dB, -1 dBTP ceiling.");
  // Pins the key names and their order, and that whole numbers keep a decimal, as in -23.0.
  EXPECT_EQ(
      *json::write(all[0]),
      R"j({"id":"ebu-r128","name":"EBU R128 (European broadcast)","kind":"broadcast","targetLufs":-23.0,)j"
      R"j("toleranceLu":0.5,"truePeakMaxDbtp":-1.0,)j"
      R"j("note":"EBU R128: -23 LUFS within 0.5 LU, true peak no higher than -1 dBTP."})j");
}

TEST(LoudnessPresets, DescribeOffset) {
  struct Case {
    double measured, target;
    std::string_view words;
  };
  // The rows surround the 0.05 threshold on both sides of the target. -23.04 lies 0.04 away and
  // counts as on target, while -22.95 and -23.05 land just past the threshold and round up to 0.1.
  // The wider distances check that a higher measured value reads as louder and that 2 is written
  // with its decimal.
  for (const Case& c : {
           Case{-23.04, -23.0, "on target"},
           Case{-14.0, -14.0, "on target"},
           Case{-20.3, -23.0, "2.7 LU louder than the target"},
           Case{-25.0, -23.0, "2.0 LU quieter than the target"},
           // -22.95 - -23 is 0.0500000000000007 in binary, not below 0.05.
           Case{-22.95, -23.0, "0.1 LU louder than the target"},
           Case{-23.05, -23.0, "0.1 LU quieter than the target"},
       })
    EXPECT_EQ(describe_offset(c.measured, c.target), c.words) << c.measured << " vs " << c.target;
}

}  // namespace
}  // namespace quor_core::delivery::loudness
