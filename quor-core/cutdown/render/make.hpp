// Making a cutdown: the plan of one length turned into one made edit. Candidates are rendered in
// rank order for every live mix type with their joins measured; the join judge, when there is
// one, listens to the full mix and joins it hears are repaired by ear where they can be; a finer
// grid and button endings are planned when nothing passes. Without a judge the first candidate
// whose joins pass every measurement is made. Also the sentences that describe a made edit.
//
//   auto made = render::make(track, map, sim, 44100, plan, judge::shared_judge());
//   // made.made.refused, or made.made.candidate and made.audio per live mix type
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/cutdown/judge/judge.hpp"
#include "quor-core/cutdown/plan.hpp"
#include "quor-core/cutdown/render/measure.hpp"
#include "quor-core/cutdown/render/render.hpp"
#include "quor-core/cutdown/render/render_edit.hpp"

namespace quor_core::cutdown::render {

// The mix types in the order they are always handled.
inline constexpr std::array<const char*, 3> kMixTypes = {"full", "instrumental", "underscore"};

// What `make` decided for one plan: nothing (why each candidate was passed over), or the edit
// with the settings it was rendered with.
struct Decision {
  bool made = false;
  std::vector<std::string> passed_over;
  std::vector<double> crossfades;
  bool tails = true;
  std::vector<std::string> fixes;
  std::optional<judge::JudgedEdit> judge;
  Candidate candidate;
  std::uint64_t rank = 0;
};

// A track's decisions by plan, so that making the same plan again renders the remembered edit
// once instead of searching again. Shared by every thread making cutdowns of the track. At most
// `kMost` decisions are kept: a new one past that empties the cache first.
class MadeCache {
 public:
  static constexpr std::size_t kMost = 512;
  [[nodiscard]] std::size_t size();
  [[nodiscard]] std::optional<Decision> find(const std::string& key);
  void keep(const std::string& key, Decision decision);

 private:
  std::mutex mutex_;
  std::map<std::string, Decision> decisions_;
};

// The key of a plan's decision: the judge's presence, the length, the bar step and every
// candidate offered, as 64 hex digits.
[[nodiscard]] std::string decision_key(const Plan& plan, bool judged);

// The prepared audio `make` renders from: the live mix types in order, and per mix type of
// `kMixTypes` whether it has stems and whether it would sound the same as the full mix.
struct MakeTrack {
  std::vector<MixTypeAudio> live;
  std::array<bool, 3> has_stems{};
  std::array<bool, 3> same_as_full{};
  const std::atomic<bool>* stop = nullptr;
  RoomCache* rooms = nullptr;
  MadeCache* made_cache = nullptr;
};

// The rendered audio of one mix type of a made edit, and where it comes from in the song.
struct MadeAudio {
  std::string name;
  std::vector<std::pair<std::uint64_t, std::vector<float>>> stems;
  std::vector<float> mix;
  EditCuts cuts;
};

struct MadeCutdown {
  Made made;
  std::vector<MadeAudio> audio;  // empty when nothing was made
};

// Makes the plan's edit. `judge` may be null (no judge installed). Never fails: what can't be
// made is `refused` ("stopped", "every candidate failed its join checks" or the plan's refusal).
[[nodiscard]] MadeCutdown make(const MakeTrack& track, const arrange::StructureMap& map, const BarMatrix& sim,
                               std::uint32_t rate, const Plan& plan, const judge::Judge* judge);

// The judge's verdict on the joins, the start and the end of a rendered full mix.
[[nodiscard]] judge::JudgedEdit judged(const judge::Judge& judge, std::span<const float> audio,
                                       std::uint32_t rate, std::span<const Join> joins);

// The sentences that tell the user what a made edit does; empty without a candidate.
[[nodiscard]] std::vector<std::string> facts(const arrange::StructureMap& map, const Made& made);

}  // namespace quor_core::cutdown::render
