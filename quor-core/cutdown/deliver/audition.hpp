// Making the edit the user chose for one length and writing one of its mixes as an audition file.
// The analysed track's stems become the engine's parts, are prepared per mix type, and the chosen
// candidate (moved to the front of the plan) is made with the shared join judge.
//
//   QUOR_TRY(auto made, deliver::make_and_audition(track, choice, "instrumental", path, taste));
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/cutdown/another.hpp"
#include "quor-core/cutdown/deliver/cache.hpp"
#include "quor-core/cutdown/deliver/memo.hpp"
#include "quor-core/cutdown/learn/learn.hpp"
#include "quor-core/cutdown/render/make.hpp"
#include "quor-core/cutdown/render/prepare.hpp"
#include "quor-core/cutdown/render/room.hpp"

namespace quor_core::cutdown::deliver {

// Which offered candidate a choice names: its `pick` when it has one (past the end when none
// matches), else its `candidate`.
[[nodiscard]] std::optional<std::size_t> chosen_index(std::span<const Candidate> offered,
                                                      const Choice& choice);

// The plan of one length with the chosen edit first: the offered candidate it names, the one
// "another edit" found (with the note it was offered with), or the hand-built one.
struct ChosenPlan {
  Plan plan;
  std::optional<Asked> asked;
};

// Errors as `make_choice`'s.
[[nodiscard]] Result<ChosenPlan> choice_plan(const Analysed& track, const Choice& choice,
                                             const learn::Taste& taste, const Stopped& stopped = {});

// Makes the chosen edit of one length. Errors (Message): the length sentence; "That edit isn't one
// of the choices any more: press Find edits again."; those of `custom_candidate` for a hand-built edit.
// Cancelled when `stop` is set while the length is planned; set later, the edit is refused "stopped".
[[nodiscard]] Result<render::MadeCutdown> make_choice(const Analysed& track, Ready& ready,
                                                      const Choice& choice, const learn::Taste& taste,
                                                      const std::atomic<bool>* stop = nullptr);

// The learning records of one delivery: for each choice the user made (a pick, a hand-built or an
// asked-for edit) of a length that was delivered, the shapes offered and the one kept.
[[nodiscard]] std::vector<learn::ChoiceRecord> choices_for(const Analysed& track,
                                                           const std::vector<Choice>& choices,
                                                           const std::vector<EditRecord>& delivered,
                                                           const learn::Taste& taste, std::int64_t at_unix);

// The sentence for a made record without audio.
[[nodiscard]] std::string refusal_words(const render::Made& made);

// Writes the asked mix type's rendered mix (the full mix when that one wasn't rendered) at `path`
// as a stereo WAV at the track's rate: 24-bit, or 32-bit float when it goes over full scale.
// Errors: Internal "no mix rendered"; the folder's or the writer's Io.
[[nodiscard]] Result<void> write_audition(const Analysed& track, const std::vector<render::MadeAudio>& audio,
                                          std::string_view mix_type, const std::filesystem::path& path);

// `make_choice`, then the audition of its mix type; a refused edit fails with `refusal_words`. An
// edit heard before on this track is written from the mixes the track keeps (`memo.hpp`).
[[nodiscard]] Result<render::Made> make_and_audition(const Analysed& track, const Choice& choice,
                                                     std::string_view mix_type,
                                                     const std::filesystem::path& path,
                                                     const learn::Taste& taste);

// Another edit for `ask` (see `another::find`), its mix written at `path` when one was found; the
// flag says whether the file was written. Errors: those of the ask; a failed write.
struct FoundAudition {
  another::Found found;
  bool written = false;
};
[[nodiscard]] Result<FoundAudition> find_and_audition(const Analysed& track, const another::Ask& ask,
                                                      std::string_view mix_type,
                                                      const std::filesystem::path& path,
                                                      const learn::Taste& taste,
                                                      const std::atomic<bool>& stop);

}  // namespace quor_core::cutdown::deliver
