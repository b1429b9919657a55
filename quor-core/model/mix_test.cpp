/*
 * Checks the mix file's reading and writing, the lines made for a strip, and the two lookups on a
 * mix. The JSON cases compare whole messages, and so fix which keys are required as well as how a
 * refusal is worded. The line and lookup tests build their mixes in memory from brace lists, which
 * follow the order of the structs' members. One test touches the disk, in a folder of its own that
 * it clears before and after.
 */
#include "quor-core/model/mix.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/json/record.hpp"

namespace quor_core::mix {
namespace {

// A small mix with some optional values set and others left out. The device's raw XML holds quotes
// and line breaks, so the round trip also shows that these are escaped and restored.
Mix sample() {
  Mix m;
  m.source = "/P/song.dawproject";
  m.tempo = 120.0f;
  ChannelMix strip;
  strip.volume_db = -6.0f;
  strip.sends = {{"bus-1", std::nullopt, true, true}};
  strip.devices = {{"Compressor", "Comp", std::nullopt, true, std::nullopt, "ratio 4, threshold -12",
                    "<Compressor deviceName=\"Comp\">\n  <Enabled value=\"true\"/>\n</Compressor>"}};
  m.tracks = {{"t1", "Kick", std::nullopt, strip, {}}};
  m.buses = {{"bus-1", "Reverb", "#ff0000", "effect", ChannelMix{}}};
  return m;
}

TEST(MixFile, RoundTripsWithEveryKeyWritten) {
  const Mix m = sample();
  const std::string text = to_text(m);
  auto back = from_text(text);
  ASSERT_TRUE(back) << back.error().display();
  // The defaulted comparisons go down through tracks, strips, sends and devices, so one equality
  // covers the whole mix.
  EXPECT_EQ(*back, m);
  // The expected text includes the indentation, two spaces a level, and the null that stands for a
  // missing level. A change of the pretty layout fails here.
  EXPECT_NE(
      text.find("\"sends\": [\n          {\n            \"to\": \"bus-1\",\n            \"levelDb\": null,\n"
                "            \"pre\": true,"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("\"color\": null"), std::string::npos);
  EXPECT_NE(text.find("\"files\": []"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  Mix odd = m;
  // JSON has no NaN, so the tempo is written as null. The text is checked and not a round trip,
  // since the tempo would come back absent.
  odd.tempo = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(to_text(odd).find("\"tempo\": null"), std::string::npos);
}

TEST(MixFile, ChannelReaderCases) {
  // An empty `error` means that the text must read.
  struct Case {
    std::string_view text, error;
  };
  // The strips that read show the leeway: an unknown key such as "colour" is ignored, an integer
  // serves as a pan, and a strip or a send may be an array by position. Such an array must be
  // complete, so three values for a strip of eight are refused. Null suits an optional key but not
  // a required one like "enabled", and a repeated key is an error.
  const Case cases[] = {
      {R"({"mute":false,"solo":false,"sends":[],"devices":[],"automated":false,"colour":"x"})", ""},
      {R"({"volumeDb":null,"pan":-1,"mute":false,"solo":true,"output":null,"sends":[["bus-1",null,true,true]],
          "devices":[{"kind":"Device","name":"Plugin","enabled":false,"raw":"<Device/>"}],"automated":true})",
       ""},
      {R"([null,null,false,false,null,[],[],false])", ""},
      {R"({"mute":false,"solo":false,"devices":[],"automated":false})", "missing field `sends`"},
      {R"({"mute":false,"solo":false,"sends":[{"to":"b","enabled":true}],"devices":[],"automated":false})",
       "missing field `pre`"},
      {R"({"mute":false,"solo":false,"sends":[],"devices":[{"kind":"k","name":"n","enabled":true}],"automated":false})",
       "missing field `raw`"},
      {R"({"mute":false,"solo":false,"sends":[],"devices":[{"kind":"k","name":"n","enabled":null,"raw":""}],"automated":false})",
       "invalid type: null, expected a boolean"},
      {R"({"volumeDb":1,"volumeDb":2,"mute":false,"solo":false,"sends":[],"devices":[],"automated":false})",
       "duplicate field `volumeDb`"},
      {R"([null,null,false])", "invalid length 3, expected struct ChannelMix with 8 elements"},
      {R"({"mute":false,"solo":false,"sends":[["b",null,true]],"devices":[],"automated":false})",
       "invalid length 3, expected struct SendMix with 4 elements"},
      {R"("strip")", "invalid type: string \"strip\", expected struct ChannelMix"},
  };
  for (const Case& c : cases) {
    auto ch = json::read_text<ChannelMix>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(ch) << c.text << ": " << ch.error().text();
    } else {
      ASSERT_FALSE(ch) << c.text;
      EXPECT_EQ(ch.error().message, c.error);
    }
  }
  // The level is given as the integer -6 and has to arrive as a float.
  auto level = json::read_text<SendMix>(R"({"to":"b","levelDb":-6,"pre":false,"enabled":true})");
  ASSERT_TRUE(level);
  EXPECT_EQ(level->level_db, -6.0f);
}

TEST(MixFile, ATrackWithoutFilesMakesTheWholeFileUnreadable) {
  std::string text = to_text(sample());
  // "files" is the track's last key, so the comma before it is cut out too. What remains is valid
  // JSON, and the failure comes from the missing key and not from broken syntax.
  const auto at = text.find(",\n      \"files\": []");
  // Erasing at npos would throw, so the test stops here if the layout no longer matches.
  ASSERT_NE(at, std::string::npos);
  text.erase(at, std::string_view(",\n      \"files\": []").size());
  auto m = from_text(text);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().display().find("missing field `files`"), std::string::npos);
}

// Both buses have the id "b1", so the tests that use this mix also show that the first match wins:
// "Shadowed" must not turn up in a line.
Mix mix_with_reverb_bus() {
  Mix m;
  m.buses = {{"b1", "Reverb", std::nullopt, "effect", ChannelMix{}},
             {"b1", "Shadowed", std::nullopt, "submix", {}}};
  return m;
}

TEST(MixLines, FirstLineParts) {
  struct Case {
    std::optional<float> volume, pan;
    bool mute, solo, automated;
    std::vector<std::string> lines;
  };
  // The values sit on both sides of each limit: -100 and -99.9 for the fader, 0.005 and 0.01 for
  // the pan. A strip with nothing set gives no lines at all, and a fader at 0 keeps its plus sign.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, false, false, {}},
      {-6.0f, -0.3f, false, false, false, {"Fader -6.0 dB · Pan 30% left"}},
      {-100.0f, std::nullopt, false, false, false, {"Fader −∞"}},
      {-144.0f, std::nullopt, false, false, false, {"Fader −∞"}},
      {-99.9f, std::nullopt, false, false, false, {"Fader -99.9 dB"}},
      {0.0f, std::nullopt, false, false, false, {"Fader +0.0 dB"}},
      {std::nullopt, 0.005f, false, false, false, {"Pan centre"}},
      {std::nullopt, -0.009f, false, false, false, {"Pan centre"}},
      {std::nullopt, 0.01f, false, false, false, {"Pan 1% right"}},
      {std::nullopt, -1.0f, false, false, false, {"Pan 100% left"}},
      {2.5f, std::nullopt, true, true, true, {"Fader +2.5 dB · Muted · Soloed · Fader/pan automated"}},
  };
  const Mix m = mix_with_reverb_bus();
  for (const Case& c : cases) {
    ChannelMix ch;
    ch.volume_db = c.volume;
    ch.pan = c.pan;
    ch.mute = c.mute;
    ch.solo = c.solo;
    ch.automated = c.automated;
    // front() on an empty vector is undefined, hence the test for the case that expects no lines.
    EXPECT_EQ(describe_channel(ch, m), c.lines) << (c.lines.empty() ? "" : c.lines.front());
  }
}

TEST(MixLines, OutputSendsAndDevices) {
  const Mix m = mix_with_reverb_bus();
  ChannelMix ch;
  ch.volume_db = -6.0f;
  ch.pan = -0.3f;
  ch.output = "b1";
  // The three sends cover a full one, one whose bus does not exist, and one that is switched off
  // and has no level. The missing level leaves out the "at" part altogether.
  ch.sends = {
      {"b1", -12.0f, true, true}, {"nowhere", std::nullopt, false, true}, {"b1", std::nullopt, true, false}};
  // The last kind is not in the label table and so falls back to "Device". Gate and Comp are both
  // bypassed, without and with settings, which fixes where the colon goes.
  ch.devices = {
      {"Vst3Plugin", "Tape", "Studio", true, std::nullopt, std::nullopt, "<Vst3Plugin/>"},
      {"NoiseGate", "Gate", std::nullopt, false, std::nullopt, std::nullopt, "<NoiseGate/>"},
      {"Compressor", "Comp", std::nullopt, false, std::nullopt, "Threshold -18.0 dB", "<Compressor/>"},
      {"ClapPlugin", "Clip", std::nullopt, true, std::nullopt, std::nullopt, "<ClapPlugin/>"},
      {"BuiltinDevice", "Odd", std::nullopt, true, std::nullopt, std::nullopt, "<BuiltinDevice/>"}};
  const std::vector<std::string> expected = {
      "Fader -6.0 dB · Pan 30% left",
      "Output → Reverb",
      "Send → Reverb at -12.0 dB (pre-fader)",
      "Send → a return",
      "Send → Reverb (pre-fader) (off)",
      "1. Tape (Studio) [VST3]",
      "2. Gate [Gate] (bypassed)",
      "3. Comp [Compressor] (bypassed): Threshold -18.0 dB",
      "4. Clip [CLAP]",
      "5. Odd [Device]",
  };
  EXPECT_EQ(describe_channel(ch, m), expected);
  ch = ChannelMix{};
  ch.output = "gone";
  // An output to an unknown bus adds no line, and nothing else on this strip is set.
  EXPECT_TRUE(describe_channel(ch, m).empty());
}

TEST(MixLookup, StateFilesAreSortedOnce) {
  Mix m;
  EXPECT_TRUE(m.state_files().empty());
  // The state paths are given against their order: A holds the path that sorts second.
  DeviceMix a{"Vst3Plugin", "A", std::nullopt, true, "plugins/b.vstpreset", std::nullopt, "<a/>"};
  DeviceMix b{"Vst3Plugin", "B", std::nullopt, true, "plugins/a.vstpreset", std::nullopt, "<b/>"};
  DeviceMix none{"Limiter", "L", std::nullopt, true, std::nullopt, std::nullopt, "<c/>"};
  m.tracks = {{"t1", "Kick", std::nullopt, ChannelMix{}, {}}};
  m.tracks[0].channel.devices = {a, none};
  m.buses = {{"b1", "Bus", std::nullopt, "submix", ChannelMix{}}};
  m.buses[0].channel.devices = {b};
  // A's state is now on a track and on the master, so its path must be listed once, while the
  // limiter without a state adds nothing.
  m.master.devices = {a};
  EXPECT_EQ(m.state_files(), (std::vector<std::string>{"plugins/a.vstpreset", "plugins/b.vstpreset"}));
}

TEST(MixLookup, TrackForFile) {
  Mix m;
  // The first path has a leading "./" and capitals to be tidied away. Track 2 holds the same file
  // name twice, tracks 3 and 4 share one, and track 5 needs lower-casing beyond ASCII.
  m.tracks = {{"1", "Exact", std::nullopt, {}, {"./Audio/Kick.wav"}},
              {"2", "Named", std::nullopt, {}, {"Other/Snare.wav", "More/snare.wav"}},
              {"3", "TwinA", std::nullopt, {}, {"A/hat.wav"}},
              {"4", "TwinB", std::nullopt, {}, {"B/Hat.wav"}},
              {"5", "Accented", std::nullopt, {}, {"ÉTÉ.wav"}}};
  struct Case {
    std::string_view path, track;
  };
  // "Bounces/kick.wav" matches no path but one track's file name. "hat.wav" fits two tracks and
  // finds none, yet "A/hat.wav" finds TwinA, because the full path is tried before the name.
  const Case cases[] = {
      {"Audio\\Kick.WAV", "Exact"}, {"././audio/kick.wav", "Exact"}, {"Bounces/kick.wav", "Exact"},
      {"snare.wav", "Named"},       {"x/SNARE.WAV", "Named"},        {"hat.wav", ""},
      {"A/hat.wav", "TwinA"},       {"été.WAV", "Accented"},         {"missing.wav", ""},
  };
  for (const Case& c : cases) {
    const TrackMix* t = m.track_for_file(c.path);
    // No track here has an empty name, so an empty string can stand for "nothing found".
    EXPECT_EQ(t ? std::string_view(t->name) : "", c.track) << c.path;
  }
}

TEST(MixLookup, LoadReadsOnlyAWellFormedFile) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / "mix_load_cases";
  // Clears what an earlier run that stopped halfway may have left behind.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  EXPECT_FALSE(load(folder));
  const auto put = [&](std::string_view text) {
    // The stream is a temporary, so it is closed and its text is on file at the end of this
    // statement, before load opens the same file. Binary mode keeps the bytes as given.
    std::ofstream(folder / kFileName, std::ios::binary) << text;
  };
  const std::string strip = R"({"mute":false,"solo":false,"sends":[],"devices":[],"automated":false})";
  put(R"({"source":"Studio 5.1","tracks":[],"buses":[],"master":)" + strip + R"(,"extra":[1,2]})");
  auto got = load(folder);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->source, "Studio 5.1");
  EXPECT_FALSE(got->tempo);
  // The master lacks "automated", three levels of nothing else being wrong, and that alone makes
  // the file read as no mix.
  put(R"({"source":"","tracks":[],"buses":[],"master":{"mute":false,"solo":false,"sends":[],"devices":[]}})");
  EXPECT_FALSE(load(folder));
  // A complete object followed by more text is refused as well.
  put(R"({"source":"","tracks":[],"buses":[],"master":)" + strip + "} x");
  EXPECT_FALSE(load(folder));
  std::filesystem::remove(folder / kFileName);
  // A folder with the file's name exists but can't be read as text, and load has to answer with
  // nothing and not throw. The file must be removed first to free the name.
  std::filesystem::create_directory(folder / kFileName);
  EXPECT_FALSE(load(folder));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quor_core::mix
