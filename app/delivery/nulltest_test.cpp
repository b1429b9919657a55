// delivery_null_test through the real zelv-cmd: stems that add up to their mix, the order they
// are given in, no limit when the limit is null or left out, and paths refused before any test.
#include "app/delivery/nulltest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/delivery/test_cmd.hpp"
#include "quor-core/delivery/null_test/nulltest.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_app::delivery {
namespace {

namespace fs = std::filesystem;
using namespace quor_core;
using quor_app::delivery::testing::zelv_cmd;
using quor_core::delivery::nulltest::NullResult;

// The list keeps the vector's order, which the check of the returned stem names relies on.
std::string json_list(const std::vector<std::string>& v) { return *json::write(v); }

TEST(NullTestCommand, StemsAgainstTheirMix) {
  temp_dir::TempDir work;
  // Request paths are built on the resolved folder, so a temp folder reached through a symbolic
  // link isn't what the command is asked to open.
  const fs::path dir = fs::canonical(work.path());
  const wav_fixture::WavFormat format{.rate = 48000, .channels = 2, .bits = 24};
  auto bass = wav_fixture::sine(48000, 2, 1.0, 110, 0.2);
  auto keys = wav_fixture::sine(48000, 2, 1.0, 660, 0.2);
  std::vector<float> mix(bass.size());
  // The mix is the sum of both stems, sample by sample, so taking them away leaves only the
  // rounding to 24 bits. Indexing keys by the length of bass holds because both tones share rate,
  // channels and duration.
  for (std::size_t i = 0; i < mix.size(); ++i) mix[i] = bass[i] + keys[i];
  wav_fixture::write_wav(dir / "Mix.wav", format, mix);
  wav_fixture::write_wav(dir / "Keys.wav", format, keys);
  wav_fixture::write_wav(dir / "Bass.wav", format, bass);
  const std::string mix_path = *json::write((dir / "Mix.wav").string());
  // Keys comes before Bass, against the alphabet, so a command that sorted its stems would fail
  // the check of their names.
  const std::string stems = json_list({(dir / "Keys.wav").string(), (dir / "Bass.wav").string()});

  // Rounding to 24 bits is an error near 2^-23 of full scale, about -138 dB, so the residual stays
  // far below -50.
  auto limited = zelv_cmd(dir, "delivery_null_test",
                          fmt::format(R"({{"mix":{},"stems":{},"maxResidualDb":-50}})", mix_path, stems));
  ASSERT_EQ(limited.status, 0) << limited.err;
  auto result = json::read_text<NullResult>(limited.out);
  ASSERT_TRUE(result) << limited.out.substr(0, 300);
  EXPECT_EQ(result->stems, (std::vector<std::string>{"Keys.wav", "Bass.wav"}));  // as given
  EXPECT_EQ(result->passed, true);

  auto absent =
      zelv_cmd(dir, "delivery_null_test", fmt::format(R"({{"mix":{},"stems":{}}})", mix_path, stems));
  auto null = zelv_cmd(dir, "delivery_null_test",
                       fmt::format(R"({{"mix":{},"stems":{},"maxResidualDb":null}})", mix_path, stems));
  ASSERT_EQ(absent.status, 0) << absent.err;
  EXPECT_EQ(absent.out, null.out);
  EXPECT_FALSE(json::read_text<NullResult>(absent.out)->passed);  // no limit, no judgement

  const std::string not_found =
      "That folder or file can't be found. It may have been moved or the drive disconnected.\n";
  struct Case {
    std::string mix, stems, error;
  };
  // The missing stem stands between two good ones, so one bad path refuses the whole list. The
  // empty list has no path to check, so its sentence comes from the null test itself.
  for (const Case& c :
       {Case{mix_path,
             json_list(
                 {(dir / "Keys.wav").string(), (dir / "Gone.wav").string(), (dir / "Bass.wav").string()}),
             not_found},
        Case{mix_path, "[]", "Choose the stems to add up.\n"},
        Case{R"("Mix.wav")", stems, "That location isn't a full path Zelv can open.\n"},
        Case{mix_path, json_list({"Keys.wav"}), "That location isn't a full path Zelv can open.\n"}}) {
    // Both values are already JSON text, so they go in without quotes.
    auto r = zelv_cmd(dir, "delivery_null_test", fmt::format(R"({{"mix":{},"stems":{}}})", c.mix, c.stems));
    EXPECT_EQ(r.status, 1) << c.stems;
    EXPECT_EQ(r.err, c.error) << c.stems;
  }
  // The three answered runs and the four refused ones all used this folder.
  EXPECT_FALSE(fs::exists(dir / "data" / "audit-log.jsonl"));
}

}  // namespace
}  // namespace quor_app::delivery
