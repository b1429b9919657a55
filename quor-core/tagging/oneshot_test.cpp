// One-shot corrections and the classifier's stored description.
#include "quor-core/tagging/oneshot.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

namespace quor_core::oneshot {
namespace {

using samples::SampleClass;

// Puts each remainder in front of the earlier ones, so the highest digit ends up first: 5000
// becomes "1388". The loop runs at least once, which makes 0 give "0". `n` must not be negative,
// since its remainder indexes the digits.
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
  // The expected text is spelled out in full because key order, lower-case class names and the
  // missing spaces are all part of the file format.
  EXPECT_EQ(correction_line(a), std::string(R"({"input":")") + std::string(100, 'a') +
                                    R"(","class":"snare","was":"kick","file":"/s/a.wav"})" + "\n");
  // Seven lines, of which three read. The skipped ones are an empty line, a class written "Kick"
  // instead of "kick", a record without "was" and plain text. The array reads by field position.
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
  // "ff" is a single byte, yet the line is kept: reading doesn't check the input's length, only
  // recording does.
  EXPECT_EQ(read[1], (Correction{"ff", SampleClass::Hat, SampleClass::Clap, "/s/c.wav"}));
  EXPECT_EQ(read[2], b);
  EXPECT_TRUE(corrections_from_text("").empty());

  // Read directly, one of the skipped lines shows its reason, which `corrections_from_text` leaves
  // out.
  auto missing = json::read_text<Correction>(R"({"input":"00","class":"kick","file":"x"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `was`");
}

TEST(Correction, RecordingKeepsOneLinePerInputAndTheNewest2000) {
  // Pads to 100 digits, the hex length of 50 bytes, so different numbers give different inputs
  // that all count.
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
  // The text keeps its 100 digits, so only the bad digit can make it fail.
  not_hex[10] = 'g';
  const Correction bad_digit{not_hex, SampleClass::Kick, SampleClass::Kick, "/d.wav"};
  EXPECT_FALSE(corrections_text_after(old, std::vector<Correction>{short_input, bad_digit}));

  // A new correction for an input already there replaces that line, at the end.
  const Correction again{input(1), SampleClass::Perc, SampleClass::Snare, "/a.wav"};
  // The uncounted correction is dropped without spoiling the counted one, and the line for input 2
  // moves to the front because the old line for input 1 is gone.
  EXPECT_EQ(corrections_text_after(old, std::vector<Correction>{again, short_input}),
            correction_line(second) + correction_line(again));

  // With 2000 lines, one more drops the oldest.
  std::string full;
  for (int i = 0; i < 2000; ++i)
    full += correction_line(Correction{input(i), SampleClass::Loop, SampleClass::Fx, "/f"});
  // 5000 lies outside the inputs 0 to 1999, so no line is replaced and the count reaches 2001. The
  // line for input 0 then falls off the front.
  auto after = corrections_text_after(
      full, std::vector<Correction>{Correction{input(5000), SampleClass::Kick, SampleClass::Fx, "/n"}});
  ASSERT_TRUE(after);
  const std::vector<Correction> lines = corrections_from_text(*after);
  ASSERT_EQ(lines.size(), 2000u);
  EXPECT_EQ(lines.front().input, input(1));
  EXPECT_EQ(lines.back().input, input(5000));
}

// Builds a model text with 0.5 for every mean, scale and weight and 0 for every bias. `features`
// sets the length of means, scales and rows together, while `rows` is separate from the class
// count so that a test can make the two disagree.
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
  // "held_back" has no field in `Description`, so each accepted text also shows that an extra
  // member does no harm.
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
  // The number of classes is free as long as the names are known and rows and biases match it.
  EXPECT_TRUE(usable_description(description(1, 50, {"808", "Vocal Chop"}, 2)));

  struct Case {
    std::string text;
    const char* what;
  };
  // Apart from the last, each text differs from a good one in a single respect. With no class, the
  // counts of rows and biases still agree at 0, so only the check for an empty class list refuses
  // it. "kick" fails because names are matched by exact case.
  for (const Case& c : {
           Case{description(2, 50, six, 6), "format 2"},
           Case{description(1, 49, six, 6), "49 features"},
           Case{description(1, 50, {}, 0), "no class"},
           Case{description(1, 50, six, 5), "a missing weight row"},
           Case{description(1, 50, {"Kick", "kick"}, 2), "a class that is no display name"},
           Case{R"({"format":1})", "missing members"},
       }) {
    // Names the case in a failure message, in place of the long JSON text.
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(usable_description(c.text));
  }
}

TEST(ClassFromName, DisplayNamesExactly) {
  EXPECT_EQ(class_from_name("808"), SampleClass::Bass808);
  EXPECT_EQ(class_from_name("Vocal Chop"), SampleClass::VocalChop);
  EXPECT_EQ(class_from_name("Other"), SampleClass::Other);
  EXPECT_FALSE(class_from_name("kick"));
  EXPECT_FALSE(class_from_name("Tom"));
}

TEST(InputBytes, LengthLimitsAndQuantisedProfile) {
  const std::vector<std::uint8_t> ear(40, 9);
  features::SoundProfile p;
  // 30 dB is half of the 60 dB range. The three values after the centroid are a NaN, one above 1
  // and one below 0, to reach each guard of the byte conversion.
  p.punch_db = 30;
  p.centroid_hz = 20000;
  p.low = std::numeric_limits<float>::quiet_NaN();
  p.high = 2.0f;
  p.voice = -1.0f;
  struct Case {
    double secs;
    bool made;
  };
  // Two seconds is still accepted and zero is not.
  for (const Case c : {Case{2.0, true}, Case{2.001, false}, Case{0.0, false}, Case{0.01, true}})
    EXPECT_EQ(input_bytes(ear, p, c.secs).has_value(), c.made) << c.secs;
  EXPECT_FALSE(input_bytes(std::vector<std::uint8_t>(39, 9), p, 1.0));

  auto two = *input_bytes(ear, p, 2.0);
  ASSERT_EQ(two.size(), 50u);
  EXPECT_EQ(std::vector<std::uint8_t>(two.begin(), two.begin() + 40), ear);
  EXPECT_EQ(two[40], 0);    // NaN
  EXPECT_EQ(two[41], 0);    // below 0
  EXPECT_EQ(two[42], 255);  // above 1
  EXPECT_EQ(two[43], 255);  // 20 kHz
  EXPECT_EQ(two[45], 128);  // 30 dB: 127.5 away from zero
  EXPECT_EQ(two[49], 255);  // two seconds
  // Both values lie under their floors, 20 Hz and 0.01 s, so they are raised to them and the
  // logarithm of 1 gives byte 0.
  p.centroid_hz = 10;
  auto short_one = *input_bytes(ear, p, 0.005);
  EXPECT_EQ(short_one[43], 0);
  EXPECT_EQ(short_one[49], 0);
}

TEST(Predict, SoftmaxOverTheStandardisedInputBestFirst) {
  const std::vector<std::string> classes = {"Kick", "Snare", "Hat", "Clap", "Perc", "Other"};
  auto c = usable_description(description(1, 50, classes, 6));
  ASSERT_TRUE(c);
  // All weights start at 0.5, so each change here separates one class from the rest: Hat through
  // byte 0, Perc through byte 39, Snare through its bias. Kick, Clap and Other stay equal.
  c->w[2][0] = 2.0f;  // Hat answers to byte 0
  c->w[4][39] = 1.0f;
  c->b[1] = 0.5f;
  // Zero weights on bytes 40 to 49 let the later check alter those bytes without moving the
  // result.
  for (auto& row : c->w)
    for (std::size_t i = 40; i < 50; ++i) row[i] = 0.0f;
  std::vector<std::uint8_t> input(50, 128);
  // Byte 255 standardises to 1, while 128 gives only about 0.004, so Hat's larger weight on byte 0
  // puts it first.
  input[0] = 255;
  const auto got = predict(*c, input);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].first, SampleClass::Hat);
  double total = 0;
  for (auto [cls, prob] : got) total += prob;
  EXPECT_NEAR(total, 1.0, 1e-6);
  // The reference in doubles: z = (x - 0.5) / 0.5 on every input.
  const double z0 = (1.0 - 0.5) / 0.5, z39 = (128.0 / 255.0 - 0.5) / 0.5;
  // The score shared by the unchanged classes, about 0.576: 0.5 from byte 0 and 39 small terms
  // from the others.
  double sum_rest = 0;
  for (int i = 0; i < 50; ++i) sum_rest += 0.5 * (i < 40 ? (i == 0 ? z0 : z39) : 0.0);
  // Hat swaps its 0.5 on byte 0 for 2, Snare adds its bias, and Perc adds another 0.5 on byte 39
  // to reach a weight of 1.
  const double lh = 2.0 * z0 + (sum_rest - 0.5 * z0), lk = sum_rest, ls = sum_rest + 0.5,
               lp = sum_rest + 0.5 * z39;
  // The factor 3 stands for Kick, Clap and Other, which share one score.
  const double denom = std::exp(lk) * 3 + std::exp(lh) + std::exp(ls) + std::exp(lp);
  EXPECT_NEAR(got[0].second, std::exp(lh) / denom, 1e-5);
  // The ten profile bytes carry no weight here: changing them changes nothing.
  std::vector<std::uint8_t> other = input;
  for (std::size_t i = 40; i < 50; ++i) other[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(predict(*c, other), got);
  // One byte too few and one too many are both refused with an empty answer.
  EXPECT_TRUE(predict(*c, std::vector<std::uint8_t>(49)).empty());
  EXPECT_TRUE(predict(*c, std::vector<std::uint8_t>(51)).empty());
}

TEST(CompiledClassifier, SixClassesBestFirstAndBlindToTheProfileBytes) {
  const Description* c = classifier();
  // A null pointer stops the test here, before the model is used below.
  ASSERT_NE(c, nullptr) << "the compiled-in classifier text doesn't read";
  EXPECT_EQ(c->classes, (std::vector<std::string>{"Kick", "Snare", "Hat", "Clap", "Perc", "Other"}));
  EXPECT_EQ(c->use_from, 0.71f);
  // Probabilities don't go above 1, so no answer of this model reaches 1.01.
  EXPECT_EQ(c->sure_from, 1.01f);
  for (std::size_t i = 40; i < 50; ++i) {
    EXPECT_EQ(c->mean[i], 0.0f) << i;
    EXPECT_EQ(c->scale[i], 0.02f) << i;
    // The zero weights are what makes the model blind to these bytes; mean and scale alone
    // wouldn't.
    for (const auto& row : c->w) EXPECT_EQ(row[i], 0.0f) << i;
  }

  // Inputs of every kind: silent, saturated, ramps both ways, and a hash of the index.
  std::vector<std::vector<std::uint8_t>> inputs = {std::vector<std::uint8_t>(50, 0),
                                                   std::vector<std::uint8_t>(50, 255)};
  std::vector<std::uint8_t> up(50), down(50), mixed(50);
  for (std::size_t i = 0; i < 50; ++i) {
    // The ramps stay within a byte: index 49 gives 245 going up and 10 going down.
    up[i] = static_cast<std::uint8_t>(i * 5);
    down[i] = static_cast<std::uint8_t>(255 - i * 5);
    mixed[i] = static_cast<std::uint8_t>((i * 97 + 31) % 256);
  }
  inputs.insert(inputs.end(), {up, down, mixed});
  for (const auto& input : inputs) {
    const auto got = predict(*c, input);
    ASSERT_EQ(got.size(), 6u);
    double total = 0;
    for (std::size_t k = 0; k < got.size(); ++k) {
      total += got[k].second;
      if (k > 0) {
        // Equal neighbours are allowed, since saturated inputs can drive several probabilities to
        // the same value.
        EXPECT_GE(got[k - 1].second, got[k].second);
      }
    }
    EXPECT_NEAR(total, 1.0, 1e-5);
    std::vector<std::uint8_t> other = input;
    // 255 is odd, so no byte equals its own mirror and each of the ten really changes.
    for (std::size_t i = 40; i < 50; ++i) other[i] = static_cast<std::uint8_t>(255 - other[i]);
    // Compared exactly, without a tolerance: a zero weight times a finite value adds nothing to
    // the sum.
    EXPECT_EQ(predict(*c, other), got);
  }
}

}  // namespace
}  // namespace quor_core::oneshot
