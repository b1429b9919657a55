/*
 * Checks name cleaning, colour reading, version tiers, the folder build and anchor matching
 * against literal inputs and results, with no Pro Tools running. The folder cases hand
 * `build_with_folders` a fake host with canned replies, then judge the build by the numbered
 * commands it sent, the notes it left and the error it returned. In those sequences 72 creates a
 * track, 123 imports the audio and 124 places clips. A new host and notes list in each block keep
 * one case's commands out of the next.
 */
#include "quor-core/protools/tracks.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quor-core/protools/connection.hpp"

namespace quor_core::ptsl {
namespace {

TEST(ProToolsNames, PtName) {
  // Replacement comes before trimming: the leading tab in "\tKick" turns into "-" and stays, while
  // the em spaces around "Café" are trimmed. U+0085 is two bytes but one control character, so it
  // gives a single "-".
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Kick/Snare: L\tR", "Kick-Snare- L-R"},
      {"   ", "Track"},
      {"", "Track"},
      {"\tKick", "-Kick"},
      {"a\\b\x7f"
       "c\xc2\x85",
       "a-b-c-"},
      {"\xe2\x80\x83"
       "Caf\xc3\xa9"
       "\xe2\x80\x83",
       "Caf\xc3\xa9"},
      {std::string(70, 'x'), std::string(60, 'x')},
      {std::string(30, 'x') + std::string(40, '\0'), std::string(30, 'x') + std::string(30, '-')},
  };
  for (const auto& c : cases) EXPECT_EQ(pt_name(c.in), c.out) << c.in;
  // Sixty characters, not bytes.
  std::string accents;
  // Each "é" is two bytes, so the 60 characters kept out of 70 are 120 bytes; a cut at 60 bytes
  // would leave 30.
  for (int i = 0; i < 70; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(pt_name(accents), accents.substr(0, 120));
}

TEST(ProToolsNames, ColoursAndNearest) {
  const Rgb red{255, 90, 95};
  for (std::string text : {"#FF5A5F", "ff5a5f", "##FF5A5F", "  #FF5A5F ", "80FF5A5F"}) {
    EXPECT_EQ(hex_rgb(text), red) << text;
  }
  // Five digits, a non-hex letter, no digits at all and ten digits are refused; eight is the one
  // longer form accepted above.
  for (std::string text : {"#FF5A5", "#GG5A5F", "", "#", "#FF5A5F00FF"}) EXPECT_FALSE(hex_rgb(text)) << text;
  std::vector<std::size_t> places;
  // The number and the unreadable "x" are dropped, so the palette's second colour came from index
  // 3 of the input; `places` is what leads back to it.
  EXPECT_EQ(colour_list_from_json({json::Value("#000000"), json::Value(std::uint64_t{3}), json::Value("x"),
                                   json::Value("#FFFFFF")},
                                  &places),
            (Palette{{0, 0, 0}, {255, 255, 255}}));
  EXPECT_EQ(places, (std::vector<std::size_t>{0, 3}));
  EXPECT_FALSE(nearest({}, red));
  EXPECT_EQ(nearest({{0, 0, 0}}, red), 0U);
  // The last entry differs from the wanted colour by 5 in red alone, so it beats pure red, which
  // is off by 90 and 95 in the other two channels.
  EXPECT_EQ(nearest({{0, 0, 0}, {255, 0, 0}, {250, 90, 95}}, red), 2U);
  // Equal distances: the earlier entry.
  EXPECT_EQ(nearest({{10, 0, 0}, {0, 0, 0}, {10, 0, 0}}, Rgb{5, 0, 0}), 0U);
  // Green weighs more than red: 4·10² beats 2·13².
  EXPECT_EQ(nearest({{0, 10, 0}, {13, 0, 0}}, Rgb{0, 0, 0}), 1U);
}

TEST(ProToolsVersions, TextAndTier) {
  // A month of 0 means just the year is known: the text leaves it out and the tier is Basic, even
  // for 2023, whose February is TooOld. The rows also hold both sides of two boundaries: 2023.02
  // against 2023.03, and 2025.09 against 2025.10.
  struct Case {
    Version version;
    std::string text;
    Tier tier;
  } cases[] = {
      {{2025, 6}, "2025.06", Tier::Folders}, {{2025, 0}, "2025", Tier::Basic},
      {{2023, 2}, "2023.02", Tier::TooOld},  {{2023, 0}, "2023", Tier::Basic},
      {{2026, 1}, "2026.01", Tier::Full},    {{2024, 10}, "2024.10", Tier::Basic},
      {{2025, 9}, "2025.09", Tier::Folders}, {{2025, 10}, "2025.10", Tier::Full},
      {{2023, 3}, "2023.03", Tier::Basic},   {{0, 0}, "0", Tier::Basic},
      {{1999, 5}, "1999.05", Tier::Basic},   {{2000, -1}, "2000", Tier::TooOld},
      {{2022, 12}, "2022.12", Tier::TooOld},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_text(c.version), c.text);
    EXPECT_EQ(tier_for(c.version), c.tier) << c.text;
  }
  EXPECT_EQ(fail(72, "no room").display(), "Pro Tools couldn't create a track: no room");
}

// A host that answers from a table of replies by command and records what it was sent.
class TracksFakeHost final : public Host {
 public:
  std::map<std::uint8_t, json::Value> replies;
  std::vector<std::pair<std::uint8_t, json::Value>> sent;
  // Records the request before looking up the reply, so `sent` holds the calls in order whatever
  // is answered. A command without a table entry succeeds with an empty object, and one with an
  // entry gets the same reply at each call.
  std::expected<json::Value, std::string> call(std::uint8_t command, json::Value request) override {
    sent.emplace_back(command, std::move(request));
    auto found = replies.find(command);
    return found != replies.end() ? found->second : json::Value(json::Value::Object{});
  }
  Version version() const override { return {2025, 10}; }
  [[nodiscard]] std::string commands() const {
    std::string out;
    for (const auto& [command, request] : sent) out += (out.empty() ? "" : " ") + std::to_string(command);
    return out;
  }
};

Spec tracks_spec(std::vector<SpecTrack> tracks) {
  Spec spec;
  spec.name = "S";
  spec.folder = "/b";
  spec.tracks = std::move(tracks);
  spec.sample_rate = 48000;
  return spec;
}

TEST(ProToolsFolders, EdgeCasesOfTheFolderBuild) {
  // Choosing no colour keeps colouring commands out of the expected sequences.
  const ColourChooser none = [](lexicon::Group) { return std::optional<std::size_t>(); };
  const Progress quiet = [](std::string_view) {};
  {
    // A channel count with no track format ends the build before anything is imported.
    TracksFakeHost host;
    std::vector<std::string> notes;
    auto built = build_with_folders(host,
                                    tracks_spec({{"Kick", "/b/k.wav", 0, 1, lexicon::Group::Drums},
                                                 {"Wide", "/b/w.wav", 0, 5, lexicon::Group::Fx}}),
                                    {}, "/b/A", "CopyAudio", none, notes, quiet);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().display(), "Pro Tools has no track for a 5-channel file (Wide).");
    // The one-channel part was created before the five-channel one stopped the build; no 123
    // follows.
    EXPECT_EQ(host.commands(), "72");
  }
  {
    // No file list in the import reply: every part is named, no clip is placed. Two parts of one
    // path would share clips; here neither gets any.
    TracksFakeHost host;
    // The messages are made to be tidied: a duplicate, an entry without a message, and one with
    // terminal colour codes and a CRLF. The note shows "bad" once and "no room" on one line, and
    // its count of 2 comes from the parts, not from the four entries.
    host.replies[123] =
        *json::parse_value(R"({"failure_list":[{"failure_message":"bad"},{"failure_message":"bad"},{},)"
                           R"({"failure_message":"\u001b[31mno\r\nroom\u001b[0m"}]})");
    std::vector<std::string> notes;
    auto built = build_with_folders(host,
                                    tracks_spec({{"Kick", "/b/k.wav", 0, 1, lexicon::Group::Drums},
                                                 {"Kick 2", "/b/k.wav", 0, 1, lexicon::Group::Drums}}),
                                    {}, "/b/A", "CopyAudio", none, notes, quiet);
    ASSERT_TRUE(built);
    // Two parts sharing a group take three 72s, one more than the two parts of different groups in
    // the next block.
    EXPECT_EQ(host.commands(), "72 72 72 123");
    EXPECT_EQ(
        notes,
        std::vector<std::string>{
            "Pro Tools didn't import 2 files (bad; no room): Kick, Kick 2. Those tracks are empty; drag the "
            "files "
            "in from the bounce's Audio Files folder."});
  }
  {
    TracksFakeHost host;
    // One source file lists two destinations, and the clip list of the first has a number among
    // its ids. The ids of both destinations are joined and the number is skipped, giving c1 and
    // c2.
    host.replies[123] = *json::parse_value(
        R"({"file_list":[{"original_input_path":"/b/k.wav","destination_file_list":[{"clip_id_list":["c1",2]},{"clip_id_list":["c2"]}]}]})");
    std::vector<std::string> notes;
    auto built = build_with_folders(host,
                                    tracks_spec({{"Kick", "/b/k.wav", 0, 1, lexicon::Group::Drums},
                                                 {"Kick 2", "/b/k.wav", 0, 1, lexicon::Group::Bass}}),
                                    {}, "/b/A", "CopyAudio", none, notes, quiet);
    ASSERT_TRUE(built);
    EXPECT_EQ(host.commands(), "72 72 123 124 124");
    // Entries 0 to 2 of `sent` are the two creations and the import, so 3 and 4 are the
    // placements. Both parts come from one path, and each gets the full clip list.
    EXPECT_EQ(json::write_value(*host.sent[3].second.find("src_clips")), R"(["c1","c2"])");
    EXPECT_EQ(json::write_value(*host.sent[4].second.find("src_clips")), R"(["c1","c2"])");
    EXPECT_TRUE(notes.empty());
  }
}

TEST(ProToolsFolders, AnchorsPreferFoldersAndServeOneGroup) {
  using lexicon::Group;
  const std::vector<Anchor> anchors = {{"Drum Verb", false}, {"Drums", true}, {"Bass", true}, {"Vox", false}};
  // Results follow the order of the groups, not of the anchors: Drums takes the folder at 1 over
  // the aux at 0, Vocals takes "Vox" at 3, Keys fits nothing, and Bass takes 2.
  const auto matched = match_anchors({Group::Drums, Group::Vocals, Group::Keys, Group::Bass}, anchors);
  EXPECT_EQ(matched, (std::vector<std::optional<std::size_t>>{1, 3, std::nullopt, 2}));
  // Equal fits: the folder before the aux even when the aux comes first.
  EXPECT_EQ(match_anchors({Group::Drums}, {{"drum bus", false}, {"drum kit", true}}),
            (std::vector<std::optional<std::size_t>>{1}));
}

}  // namespace
}  // namespace quor_core::ptsl
