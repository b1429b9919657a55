// The join detector's description and filterbanks, and what its loader accepts.
#include "quor-core/cutdown/judge/judge_meta.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::cutdown::judge {
namespace {

// The JSON text of kWide and kZoom, number for number, so a description built from them passes the
// check for exactly these views.
constexpr const char* kWideText = R"({"nfft":1024,"hop":512,"frames":172,"mels":48})";
constexpr const char* kZoomText = R"({"nfft":256,"hop":128,"frames":128,"mels":32})";

// Since `head` lands straight after the opening brace, it must be empty or end with a comma;
// `line` is pasted in as raw JSON, not quoted.
std::string meta(const std::string& head, const std::string& wide = kWideText,
                 const std::string& line = "0.5") {
  return "{" + head + R"("rate":22050,"wide":)" + wide + R"(,"zoom":)" + kZoomText + R"(,"line":)" + line +
         "}";
}

// The loader's verdict on a description's text: "" when accepted, else the read or refusal text.
std::string verdict(const std::string& text) {
  // A failed read returns here, so accept only sees a description that parsed.
  auto m = json::read_text<Meta>(text);
  if (!m) return m.error().message;
  auto ok = accept(*m);
  return ok ? "" : ok.error().text();
}

TEST(JudgeMeta, AcceptsOnlyItsOwnFrontEndAndAShareForALine) {
  constexpr const char* kFrontEnd = "the join detector's front end isn't this one";
  constexpr const char* kLine = "the join detector's line isn't a share";
  struct Case {
    std::string text;
    std::string want;
  };
  // A missing format stays 0 and passes, an unknown key is ignored, and both ends of the line's
  // range, 0 and 1, are allowed. A hop of 256 parses but isn't kWide's 512, so accept refuses it;
  // -1 and 1.0 fail earlier, in the reader, which wants unsigned integers there.
  for (const Case& c : {
           Case{meta(""), ""},
           Case{meta(R"("format":1,)"), ""},
           Case{meta(R"("format":0,"extra":[1],)", kWideText, "1"), ""},
           Case{meta("", kWideText, "0"), ""},
           Case{meta(R"("format":2,)"), kFrontEnd},
           Case{meta("", R"({"nfft":1024,"hop":256,"frames":172,"mels":48})"), kFrontEnd},
           Case{meta("").replace(meta("").find("22050"), 5, "44100"), kFrontEnd},
           Case{meta("", kWideText, "1.5"), kLine},
           Case{meta("", kWideText, "-0.1"), kLine},
           Case{meta("", R"({"nfft":1024,"hop":-1,"frames":172,"mels":48})"),
                "invalid value: integer `-1`, expected usize"},
           Case{meta(R"("format":1.0,)"), "invalid type: floating point `1.0`, expected u32"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(verdict(c.text), c.want);
  }
}

TEST(JudgeMeta, ArrayForms) {
  auto full = json::read_text<Meta>(std::string("[1,22050,[1024,512,172,48],") + kZoomText + ",0.25]");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(*full, (Meta{1, 22050, kWide, kZoom, 0.25f}));
  struct Case {
    const char* text;
    const char* error;
  };
  // The length reported is the position of the first element that had to be there. The format may
  // be absent, so "[]" fails at the rate, position 1, just as "[1]" does.
  for (const Case& c : {
           Case{"[]", "invalid length 1, expected struct Meta with 5 elements"},
           Case{"[1]", "invalid length 1, expected struct Meta with 5 elements"},
           Case{"[1,22050]", "invalid length 2, expected struct Meta with 5 elements"},
           Case{"[1,22050,[1024,512,172]]", "invalid length 3, expected struct ViewSpec with 4 elements"},
       }) {
    SCOPED_TRACE(c.text);
    auto r = json::read_text<Meta>(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(JudgeMeta, FilterbanksHoldTheirExactCounts) {
  // (1024 / 2 + 1) * 48 = 513 * 48 = 24,624, and (256 / 2 + 1) * 32 = 129 * 32 = 4,128.
  EXPECT_EQ(kWideFilterbankFloats, 24624u);
  EXPECT_EQ(kZoomFilterbankFloats, 4128u);
  // 4,128 numbers and three spare bytes are accepted; 16,508 bytes are not.
  EXPECT_TRUE(zoom_filterbank(std::vector<std::byte>(16515)));
  // 16,508 / 4 = 4,127 numbers, one too few.
  auto short_zoom = zoom_filterbank(std::vector<std::byte>(16508));
  ASSERT_FALSE(short_zoom);
  EXPECT_EQ(short_zoom.error().text(), "join detector filterbank (zoom) is the wrong size");
  EXPECT_TRUE(wide_filterbank(std::vector<std::byte>(24624 * 4)));
  // 16,512 bytes are just right for the zoom bank, so this shows that swapped files are refused by
  // their size.
  auto zoom_as_wide = wide_filterbank(std::vector<std::byte>(16512));
  ASSERT_FALSE(zoom_as_wide);
  EXPECT_EQ(zoom_as_wide.error().text(), "join detector filterbank (wide) is the wrong size");
}

}  // namespace
}  // namespace quor_core::cutdown::judge
