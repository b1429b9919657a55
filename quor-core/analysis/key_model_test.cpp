/*
 * Tests the built-in key model and the parser of model texts. One test pins some numbers of the
 * process-wide model and checks that its weights have the shape of major and minor keys in each
 * register band. The other feeds the parser texts made mostly by one helper: first good ones, then
 * ones that must be refused.
 */
#include "quor-core/analysis/key_model.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::chroma {
namespace {

// A model text with `cuts` and output rows of `row` values; `extra` is put before the closing brace.
std::string text(const std::string& cuts, std::size_t row, const std::string& extra = "",
                 const std::string& format = "2", bool with_floor = true) {
  // Both output rows get the same values, 1.2 and then -0.1, so `row` alone decides whether they
  // fit: three cuts need 12 * (3 + 1) = 48.
  std::string values;
  for (std::size_t i = 0; i < row; ++i) values += (i ? ", " : "") + std::to_string(i == 0 ? 1.2 : -0.1);
  std::string out = "{\n \"format\": " + format + ",\n \"cuts\": " + cuts + ",\n";
  if (with_floor) out += " \"floor\": 0.01,\n";
  // `extra` directly follows the last value, so it must bring its own leading comma.
  out += " \"hidden_w\": [],\n \"hidden_b\": [],\n \"out_w\": [[" + values + "], [" + values +
         "]],\n \"out_b\": [-0.799537, 0.799537],\n \"likely_from\": 0.36,\n \"sure_from\": 2.0" + extra +
         "\n}\n";
  return out;
}

TEST(KeyModel, TheBuiltInModelLoadsWithItsFixedPartsAndAPlainShape) {
  const KeyModel* model = key_model();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model, key_model());  // decided once
  EXPECT_EQ(model->cuts, (std::vector<double>{48, 60, 72}));
  EXPECT_EQ(model->inputs(), 48U);
  EXPECT_TRUE(model->hidden_w.empty());
  EXPECT_DOUBLE_EQ(model->floor, 0.01);
  EXPECT_DOUBLE_EQ(model->out_b[0], -0.799537);
  EXPECT_DOUBLE_EQ(model->out_b[1], 0.799537);
  EXPECT_DOUBLE_EQ(model->likely_from, 0.36);
  EXPECT_DOUBLE_EQ(model->sure_from, 2.0);
  EXPECT_DOUBLE_EQ(model->out_w[0][0], 1.116343);
  EXPECT_DOUBLE_EQ(model->out_w[0][7], 0.50242);
  EXPECT_DOUBLE_EQ(model->out_w[1][0], 1.375458);
  EXPECT_DOUBLE_EQ(model->out_w[1][11], -0.037263);
  // Each row holds four bands of 12 weights, so band 2 starts at weight 24. Within a band the
  // index counts semitones above the tonic: 3 and 4 are the thirds, 7 the fifth.
  for (std::size_t band = 0; band < 4; ++band) {
    SCOPED_TRACE(band);
    for (const auto& row : model->out_w) {
      const auto* w = row.data() + band * 12;
      EXPECT_EQ(std::max_element(w, w + 12), w);  // the tonic weighs most
      EXPECT_GE(w[0], 1.11);
      EXPECT_LE(w[0], 1.67);
    }
    const auto* major = model->out_w[0].data() + band * 12;
    const auto* minor = model->out_w[1].data() + band * 12;
    EXPECT_GT(major[4], 0.0);
    EXPECT_GT(major[7], 0.0);
    EXPECT_LT(major[3], major[4]);
    EXPECT_GT(minor[3], minor[4]);
  }
}

TEST(KeyModel, ReadsAndChecksTheText) {
  const auto four = parse_key_model(text("[48, 60, 72]", 48, ",\n \"lambda\": 0.001,\n \"hidden\": 0"));
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ(four->inputs(), 48U);
  EXPECT_TRUE(four->hidden_w.empty());
  EXPECT_DOUBLE_EQ(four->floor, 0.01);
  EXPECT_DOUBLE_EQ(four->out_b[1], 0.799537);
  EXPECT_DOUBLE_EQ(four->sure_from, 2.0);

  // Without the floor of 0.01 in the text, the struct's default of 0.001 must remain.
  const auto no_floor = parse_key_model(text("[48, 60, 72]", 48, "", "2", false));
  ASSERT_TRUE(no_floor) << no_floor.error();
  EXPECT_DOUBLE_EQ(no_floor->floor, 0.001);

  const auto one_band = parse_key_model(text("[]", 12));
  ASSERT_TRUE(one_band) << one_band.error();
  EXPECT_EQ(one_band->inputs(), 12U);

  struct Bad {
    const char* why;
    std::string text;
  };
  // Only the refusal is checked, not its reason, so a text with a second fault would prove nothing
  // about the first. The falling cuts therefore come with 12 * (2 + 1) = 36 values, which fit.
  for (const Bad& bad :
       {Bad{"format 3", text("[48, 60, 72]", 48, "", "3")}, Bad{"falling cuts", text("[60, 48]", 36)},
        Bad{"short output row", text("[48, 60, 72]", 47)},
        Bad{"cuts twice", text("[48, 60, 72]", 48, ",\n \"cuts\": [48, 60, 72]")},
        Bad{"format as text", text("[48, 60, 72]", 48, "", "\"2\"")},
        Bad{"trailing text", text("[48, 60, 72]", 48) + "x"}, Bad{"not an object", "[1, 2]"},
        Bad{"missing key", "{\"format\": 2, \"cuts\": []}"}}) {
    EXPECT_FALSE(parse_key_model(bad.text)) << bad.why;
  }
}

}  // namespace
}  // namespace quor_core::chroma
