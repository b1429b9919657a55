// Copies with the measured loudness through the real zelv-cmd: only files that still hold the
// audio the check measured get its loudness.
#include "app/delivery/bext.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/delivery/receipts.hpp"
#include "app/delivery/test_cmd.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_app::delivery {
namespace {

namespace fs = std::filesystem;
namespace json = quor_core::json;
namespace wf = quor_core::wav_fixture;
using quor_app::delivery::testing::as_json;
using quor_core::delivery::DeliveryReport;

// The loudness rule is what makes the check measure here; -23 with 10 LU of tolerance accepts -33
// to -13 LUFS.
constexpr const char* kLoud =
    R"({"zelvspec":1,"name":"Loud","loudness":{"preset":null,"targetLufs":-23,"toleranceLu":10,"appliesTo":"all"}})";

class LoudnessCopies : public quor_app::delivery::testing::CommandFolder {
 protected:
  fs::path out = dir / "Out";
  void SetUp() override {
    CommandFolder::SetUp();
    fs::create_directories(out);
  }
  quor_app::delivery::testing::CmdRun copy(const DeliveryReport& report) {
    // The report is serialised back into the arguments, so a test can edit a field first and see
    // whether the command still accepts it.
    return run("delivery_write_bext",
               fmt::format(R"({{"report":{},"folder":{}}})", *json::write(report), as_json(out)));
  }
  // The same file re-exported louder: same format and size, other audio.
  void louder(const std::string& rel) {
    wf::write_wav(root / rel, {.rate = 48000, .channels = 2, .bits = 24}, wf::sine(48000, 2, 2.0, 440, 0.9));
  }
};

TEST_F(LoudnessCopies, AFileChangedSinceTheCheckKeepsNoLoudnessOfOtherAudio) {
  wav("Mix.wav");
  wav("Other.wav");
  const DeliveryReport report = check(kLoud);
  // The swap comes after the check, so the report still lists Other.wav with the loudness of its
  // former audio.
  louder("Other.wav");

  auto r = copy(report);
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path copies = out / "Delivery with loudness";
  // The whole answer is compared, which pins the key order and the final newline as well as the
  // two lists.
  EXPECT_EQ(r.out, fmt::format(R"x({{"folder":{},"written":["Mix.wav"],"skipped":[["Other.wav","{}"]]}})x",
                               as_json(copies),
                               "it changed after the check (check the delivery again to measure it)") +
                       "\n");
  EXPECT_TRUE(fs::exists(copies / "Mix.wav"));
  // The changed file is dropped from the report before write_copies runs, so no copy of it may
  // appear.
  EXPECT_FALSE(fs::exists(copies / "Other.wav"));
  // The audit entry counts written copies only: one of the two files was skipped, so it says 1, in
  // the singular.
  EXPECT_EQ(audit().back().summary, "Wrote measured loudness into bext on 1 copy");

  // Checked again, the new audio is measured and copied.
  auto again = copy(check(kLoud));
  ASSERT_EQ(again.status, 0) << again.err;
  // Only the lists are matched, which leaves the name of the second run's folder open.
  EXPECT_NE(again.out.find(R"("written":["Mix.wav","Other.wav"],"skipped":[])"), std::string::npos)
      << again.out;
}

TEST_F(LoudnessCopies, AReportNoCheckHereGaveMakesNoCopies) {
  wav("Mix.wav");
  const DeliveryReport report = check(kLoud);
  ASSERT_EQ(report.files.size(), 1u);
  // The edit below dereferences this optional, so an unmeasured file has to stop the test here.
  ASSERT_TRUE(report.files[0].lufs);

  // Two reports that match no check: one with a single loudness value raised by 6, one with the
  // same contents under another root.
  DeliveryReport edited = report;
  *edited.files[0].lufs += 6;
  DeliveryReport unchecked = report;
  unchecked.root = dir / "Elsewhere";
  fs::create_directories(unchecked.root);
  // The same audio stands at the new root, so the refusal can't be put down to a missing file.
  fs::copy_file(root / "Mix.wav", unchecked.root / "Mix.wav");
  for (const DeliveryReport& r : {edited, unchecked}) {
    auto refused = copy(r);
    EXPECT_EQ(refused.status, 1) << r.root;
    EXPECT_EQ(refused.err, std::string(kChangedSinceCheck) + "\n") << r.root;
  }
  // write_bext returns as soon as stamped_by_check finds nothing, before any folder is made, so
  // not even an empty one is left.
  EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
}  // namespace quor_app::delivery
