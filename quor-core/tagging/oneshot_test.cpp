// One-shot corrections and the classifier's stored description.
#include "quor-core/tagging/oneshot.hpp"

#include <string>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::oneshot {
namespace {

using samples::SampleClass;

std::string fmt_hex(int n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[n % 16]);
    n /= 16;
  } while (n > 0);
  return out;
}

TEST(Correction, LinesRoundTripAndUnreadableLinesAreSkipped) {
  const Correction a{std::string(100, 'a'), SampleClass::Snare, SampleClass::Kick, "/s/a.wav"};
  const Correction b{std::string(100, '0'), SampleClass::Bass808, SampleClass::Other, "/s/b.wav"};
  EXPECT_EQ(correction_line(a), std::string(R"({"input":")") + std::string(100, 'a') +
                                    R"(","class":"snare","was":"kick","file":"/s/a.wav"})" + "\n");
  const std::string text = correction_line(a) + "\n" +
                           R"({"input":"00","class":"Kick","was":"kick","file":"x"})"
                           "\n" +
                           R"({"input":"00","class":"kick","file":"x"})"
                           "\n" +
                           "not json\n" +
                           R"(["ff","hat","clap","/s/c.wav"])"
                           "\n" +
                           correction_line(b);
  const std::vector<Correction> read = corrections_from_text(text);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0], a);
  EXPECT_EQ(read[1], (Correction{"ff", SampleClass::Hat, SampleClass::Clap, "/s/c.wav"}));
  EXPECT_EQ(read[2], b);
  EXPECT_TRUE(corrections_from_text("").empty());

  auto missing = json::read_text<Correction>(R"({"input":"00","class":"kick","file":"x"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `was`");
}

TEST(Correction, RecordingKeepsOneLinePerInputAndTheNewest2000) {
  auto input = [](int n) {
    std::string hex = fmt_hex(n);
    return std::string(100 - hex.size(), '0') + hex;
  };
  const Correction first{input(1), SampleClass::Kick, SampleClass::Snare, "/a.wav"};
  const Correction second{input(2), SampleClass::Hat, SampleClass::Clap, "/b.wav"};
  const std::string old = correction_line(first) + correction_line(second);

  // Inputs that don't decode to 50 bytes don't count: 98 digits, or a pair that isn't hex.
  const Correction short_input{std::string(98, 'a'), SampleClass::Kick, SampleClass::Kick, "/c.wav"};
  std::string not_hex = input(3);
  not_hex[10] = 'g';
  const Correction bad_digit{not_hex, SampleClass::Kick, SampleClass::Kick, "/d.wav"};
  EXPECT_FALSE(corrections_text_after(old, std::vector<Correction>{short_input, bad_digit}));

  // A new correction for an input already there replaces that line, at the end.
  const Correction again{input(1), SampleClass::Perc, SampleClass::Snare, "/a.wav"};
  EXPECT_EQ(corrections_text_after(old, std::vector<Correction>{again, short_input}),
            correction_line(second) + correction_line(again));

  // With 2000 lines, one more drops the oldest.
  std::string full;
  for (int i = 0; i < 2000; ++i)
    full += correction_line(Correction{input(i), SampleClass::Loop, SampleClass::Fx, "/f"});
  auto after = corrections_text_after(
      full, std::vector<Correction>{Correction{input(5000), SampleClass::Kick, SampleClass::Fx, "/n"}});
  ASSERT_TRUE(after);
  const std::vector<Correction> lines = corrections_from_text(*after);
  ASSERT_EQ(lines.size(), 2000u);
  EXPECT_EQ(lines.front().input, input(1));
  EXPECT_EQ(lines.back().input, input(5000));
}

std::string description(int format, int features, const std::vector<std::string>& classes, std::size_t rows) {
  std::string row = "[";
  for (int i = 0; i < features; ++i) row += i ? ",0.5" : "0.5";
  row += "]";
  std::string names, w, b;
  for (std::size_t i = 0; i < classes.size(); ++i) {
    names += (i ? ",\"" : "\"") + classes[i] + "\"";
    b += i ? ",0" : "0";
  }
  for (std::size_t i = 0; i < rows; ++i) w += (i ? "," : "") + row;
  return "{\"format\":" + std::to_string(format) + ",\"classes\":[" + names + "],\"mean\":" + row +
         ",\"scale\":" + row + ",\"w\":[" + w + "],\"b\":[" + b +
         "],\"use_from\":0.71,\"sure_from\":1.01,\"held_back\":\"held-back kits, uploaders and "
         "instruments\"}";
}

TEST(Description, AcceptsOnlyWhatFitsTheClassifier) {
  const std::vector<std::string> six = {"Kick", "Snare", "Hat", "Clap", "Perc", "Other"};
  auto ok = usable_description(description(1, 50, six, 6));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->classes, six);
  EXPECT_EQ(ok->w.size(), 6u);
  EXPECT_EQ(ok->use_from, 0.71f);
  EXPECT_TRUE(usable_description(description(1, 50, {"808", "Vocal Chop"}, 2)));

  struct Case {
    std::string text;
    const char* what;
  };
  for (const Case& c : {
           Case{description(2, 50, six, 6), "format 2"},
           Case{description(1, 49, six, 6), "49 features"},
           Case{description(1, 50, {}, 0), "no class"},
           Case{description(1, 50, six, 5), "a missing weight row"},
           Case{description(1, 50, {"Kick", "kick"}, 2), "a class that is no display name"},
           Case{R"({"format":1})", "missing members"},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(usable_description(c.text));
  }
}

}  // namespace
}  // namespace quor_core::oneshot
