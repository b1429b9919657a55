// The join judge: a learned detector that says how likely a listener is to hear an edit at a time
// in rendered audio, from two log-mel views of the sound around it; and its verdicts on an edit:
// one `JudgedJoin` per join (and for the edit's start and ending), gathered in a `JudgedEdit` with
// the line above which a join counts as heard.
//
//   if (const Judge* j = judge::shared_judge()) auto share = j->at_time(stereo, 44100, 12.5);
//   auto value = json::to_value(judged_join);   // {"at":..,"audibility":..,"heard":..}
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor-core/analysis/onnx.hpp"
#include "quor-core/audio/fft.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/cutdown/judge/judge_meta.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::cutdown::judge {

struct JudgedJoin {
  double at = 0;          // the join's time, seconds
  double audibility = 0;  // the join detector's score
  bool heard = false;     // the score lies above the judge's line
  friend bool operator==(const JudgedJoin&, const JudgedJoin&) = default;
};
QUOR_JSON_RECORD(JudgedJoin);

// "start" and "ending" are written as null when absent.
struct JudgedEdit {
  double line = 0;
  std::vector<JudgedJoin> joins;
  std::optional<JudgedJoin> start;
  std::optional<JudgedJoin> ending;
  friend bool operator==(const JudgedEdit&, const JudgedEdit&) = default;
};
QUOR_JSON_RECORD(JudgedEdit);

// One view of the detector's front end: window, mel bands (each kept from its first to its last
// non-zero weight) and the shared FFT plan. Read only once built.
struct FrontEnd {
  struct Band {
    std::size_t first = 0;
    std::vector<float> weights;  // empty for a band without weight
  };
  ViewSpec spec;
  std::vector<float> window;
  std::vector<Band> bands;
  std::shared_ptr<const fft::Plan> fft;

  // Fails (Internal, `wrong_size`) when `values` isn't (nfft / 2 + 1) × mels bin-major weights.
  [[nodiscard]] static Result<FrontEnd> make(const ViewSpec& spec, std::span<const float> values,
                                             const std::string& wrong_size);

  // frames × mels levels of mono 22050 Hz samples around sample `centre`, relative to the view's
  // loudest cell with an 80 dB floor (0 to 1). Samples outside the input count as silence.
  [[nodiscard]] std::vector<float> compute(std::span<const float> samples, std::int64_t centre) const;
};

// The files of a judge, all in one folder; nothing else there is read.
inline constexpr const char* kNetworkFile = "joins.onnx";
inline constexpr const char* kMetaFile = "joins_meta.json";
inline constexpr const char* kWideFile = "joins_melfb_wide.f32";
inline constexpr const char* kZoomFile = "joins_melfb_zoom.f32";
inline constexpr std::uint64_t kMetaCap = 64 * 1024;

class Judge {
 public:
  // Reads the four files of `folder`. Errors: Io of a file; the description's JSON error or its
  // refusal (`accept`); a filterbank of the wrong size (found from the file's size, before it is
  // read); a network without two inputs or one the engine can't load with the fixed shapes.
  [[nodiscard]] static Result<Judge> load(const std::filesystem::path& folder);

  // The share (0 to 1) of listeners likely to hear the edit at `t` seconds of interleaved stereo
  // audio; absent for empty audio, a zero rate, a window without frames or a failed run.
  [[nodiscard]] std::optional<float> at_time(std::span<const float> stereo, std::uint32_t rate,
                                             double t) const;

  // The same for mono 22050 Hz samples and a centre sample.
  [[nodiscard]] std::optional<float> audibility(std::span<const float> mono, std::int64_t centre) const;

  // Runs the network on the two views. Each run leases a network of its own from the pool and
  // checks the inputs against the declared shapes first. Errors: Message when a view has the
  // wrong number of values or the engine refuses; Internal when the output isn't 32-bit floats or
  // is empty.
  [[nodiscard]] Result<float> logit(std::span<const float> wide, std::span<const float> zoom) const;

  [[nodiscard]] float line() const { return line_; }

 private:
  Judge(onnx::Network network, std::string wide_input, std::string zoom_input, FrontEnd wide, FrontEnd zoom,
        float line)
      : network_(std::move(network)),
        wide_input_(std::move(wide_input)),
        zoom_input_(std::move(zoom_input)),
        wide_(std::move(wide)),
        zoom_(std::move(zoom)),
        line_(line) {}

  onnx::Network network_;
  std::string wide_input_;
  std::string zoom_input_;
  FrontEnd wide_;
  FrontEnd zoom_;
  float line_ = 0;
};

// What the judge hears of a time `t` in interleaved stereo audio: the mono mix of the 2.5 s on
// either side (clipped to the audio) at 22050 Hz, and the sample of `t` in it. None for empty
// audio, a zero rate or a window without frames. The views are computed from this.
struct Around {
  std::vector<float> mono;
  std::int64_t centre = 0;
};
[[nodiscard]] std::optional<Around> around(std::span<const float> stereo, std::uint32_t rate, double t);

// Names the folder of the models shipped with the program, where the judge's files are looked for
// when neither the music model folder nor ZELV_MUSIC_DIR holds them. Set at start-up, before the
// first call to `shared_judge`.
void set_shipped_folder(const std::filesystem::path& folder);

// The process-wide judge, loaded by its first caller (the others wait) and kept for the life of
// the process from the first folder that holds "joins.onnx": the music model folder, ZELV_MUSIC_DIR,
// then the shipped models folder. Null when turned off (ZELV_JUDGE is "0"), when no such folder
// holds "joins.onnx", or when the load from that folder failed (a judge with a file missing or
// unreadable is no judge; no other folder is tried).
[[nodiscard]] const Judge* shared_judge();

namespace internal {

// The folder the shared judge would load from; none when turned off or when no named folder holds
// "joins.onnx".
[[nodiscard]] std::optional<std::filesystem::path> judge_folder();

}  // namespace internal

}  // namespace quor_core::cutdown::judge
