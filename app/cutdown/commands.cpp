/*
 * Turns each call's JSON arguments into typed values, resolves the folder to a checked path, and
 * hands the work to the cutdown library, answering with JSON or with the sentence of the first
 * step that failed. Commands that need the analysed track share `measured`: cutdown_preview asks
 * it to measure afresh, while the others pass false and are refused when the stems have changed
 * since. Preview and the search for another edit run under a Stop that cutdown_cancel can raise.
 * Notes and the screen's memory live in the application-data folder, audition files in the cache
 * folder.
 */
#include "app/cutdown/commands.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cutdown/services.hpp"
#include "app/paths.hpp"
#include "app/samples/progress.hpp"
#include "app/seams.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/version.hpp"
#include "quor-core/cutdown/deliver/audition.hpp"
#include "quor-core/cutdown/deliver/notes.hpp"
#include "quor-core/cutdown/deliver/preview.hpp"
#include "quor-core/cutdown/learn/memory.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/structure/song_files.hpp"

namespace quor_app::cutdowns {
namespace fs = std::filesystem;
namespace notes = quor_core::cutdown::notes;
namespace memory = quor_core::cutdown::memory;

namespace {

// `count` is the number of notes the log loads to. That can be lower than its number of lines,
// because a later line may only add a word to an earlier mark.
struct NotesText {
  std::string text;
  std::uint64_t count = 0;
};

struct Auditioned {
  std::string path;
  quor_core::cutdown::render::Made made;
};

// The optional parts are null in the answer when the search produced no such thing; `failed` is a
// list in each case, empty rather than null.
struct Tried {
  std::optional<quor_core::cutdown::CandidateSummary> edit;
  std::optional<quor_core::cutdown::render::Made> made;
  std::optional<std::string> none;
  std::vector<quor_core::cutdown::another::EditId> failed;
};

// `path` is filled only when an audition was written, so a null tells the screen that there is no
// new file to play, whatever `tried` holds.
struct AnotherFound {
  std::optional<std::string> path;
  Tried tried;
};

// `stale` stands beside the state and does not replace it: after the stems change, the screen
// still gets its old state back, together with the sentence that explains it.
struct Remembered {
  memory::Screen state;
  std::optional<std::string> stale;
};

// The track key of a folder's notes: its stems as they are now, no audio read.
std::string track_key(const fs::path& folder) {
  return quor_core::cutdown::deliver::stems_digest(quor_core::arrange::pack_files(folder).stems, 2);
}

// The pointer parameter is an unnamed tag that only picks the overload for a type; nothing is read
// through it. The table is a function-local static, so it is built once, on first use, and the
// returned reference stays valid afterwards. A new field needs its line here to appear in the
// JSON.
const quor_core::json::Table& json_table(const NotesText*) {
  // clang-format off
  static const quor_core::json::Record<NotesText> t = quor_core::json::record<NotesText>("NotesText")
      .field<&NotesText::text>("text")
      .field<&NotesText::count>("count");
  // clang-format on
  return t;
}

const quor_core::json::Table& json_table(const Auditioned*) {
  // clang-format off
  static const quor_core::json::Record<Auditioned> t = quor_core::json::record<Auditioned>("Auditioned")
      .field<&Auditioned::path>("path")
      .field<&Auditioned::made>("made");
  // clang-format on
  return t;
}

const quor_core::json::Table& json_table(const Tried*) {
  // clang-format off
  static const quor_core::json::Record<Tried> t = quor_core::json::record<Tried>("Tried")
      .field<&Tried::edit>("edit")
      .field<&Tried::made>("made")
      .field<&Tried::none>("none")
      .field<&Tried::failed>("failed");
  // clang-format on
  return t;
}

const quor_core::json::Table& json_table(const AnotherFound*) {
  // clang-format off
  static const quor_core::json::Record<AnotherFound> t = quor_core::json::record<AnotherFound>("AnotherFound")
      .field<&AnotherFound::path>("path")
      .field<&AnotherFound::tried>("tried");
  // clang-format on
  return t;
}

// The audition folder inside the cutdown cache, made when missing and open to the player.
std::expected<fs::path, std::string> audition_folder(Call& call) {
  const auto cache = cache_dir(call.app());
  if (!cache) return std::unexpected(std::string("Zelv's cache folder isn't available."));
  const fs::path auditions = *cache / "audition";
  std::error_code ec;
  // A folder that already exists is no error to create_directories, so repeated auditions pass
  // through here; `ec` reports a path that can't be made.
  fs::create_directories(auditions, ec);
  if (ec) return std::unexpected(ec.message());
  // The player is told about the folder on each call, before any file in it is named, so an
  // answered path lies in a folder already opened to it.
  allow_playback(call.player(), auditions);
  return auditions;
}

const quor_core::json::Table& json_table(const Remembered*) {
  // clang-format off
  static const quor_core::json::Record<Remembered> t = quor_core::json::record<Remembered>("Remembered")
      .field<&Remembered::state>("state")
      .field<&Remembered::stale>("stale");
  // clang-format on
  return t;
}

}  // namespace

// Checks the arguments first, then waits for the track, then writes. A refusal by note_for
// therefore comes before the log is touched and leaves no line behind.
Answer cutdown_mark(Call& call) {
  QUOR_TRY_ANSWER(const auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(const auto heard, call.arg<notes::Heard>("heard"));
  QUOR_TRY_ANSWER(const auto mix_type, call.arg<std::string>("mixType"));
  QUOR_TRY_ANSWER(const auto time, call.arg<double>("time"));
  QUOR_TRY_ANSWER(const auto word, call.optional_arg<std::string>("word"));
  QUOR_TRY_ANSWER(const auto at_unix, call.optional_arg<std::int64_t>("atUnix"));
  QUOR_TRY_ANSWER(const auto folder, checked_path(folder_text));

  // The track is needed for the mark however it turns out, so a mark waits for the analysis.
  std::atomic<bool> never{false};
  QUOR_TRY_ANSWER(const auto track, measured(call.app(), folder, false, std::nullopt, never));
  const auto log = notes_path(call.app());
  if (!log) return std::unexpected(std::string(kNoDataFolder));
  // The caller's atUnix matters when a word is added later: sending back the time of an earlier
  // mark lets the word join that mark. Without it the current time starts a mark of its own.
  QUOR_TRY_ANSWER(auto note, notes::note_for(*track, heard, mix_type, word, time,
                                             at_unix.value_or(quor_core::platform::now_unix())));
  if (auto written = notes::record(*log, note); !written) return error_answer(written.error());
  // The answer is read back from the log after the write, so it holds what was stored and not what
  // was asked for.
  return json_answer(notes::for_track(*log, note.track));
}

Answer cutdown_notes(Call& call) {
  QUOR_TRY_ANSWER(const auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(const auto folder, checked_path(folder_text));
  // The key is worked out from the stems without `measured`, so notes can be listed for a folder
  // that has not been analysed. Once a stem changes the key differs and the earlier notes no
  // longer match.
  const std::string key = track_key(folder);
  const auto log = notes_path(call.app());
  // Reading is lenient where marking is not: with no data folder there can be no notes, so the
  // screen gets an empty list and no error.
  if (!log) return std::string("[]");
  return json_answer(notes::for_track(*log, key));
}

Answer cutdown_notes_text(Call& call) {
  const auto log = notes_path(call.app());
  if (!log) return std::unexpected(std::string(kNoDataFolder));
  const auto count = notes::load(*log).size();
  QUOR_TRY_ANSWER(auto text, notes::share_text(*log, quor_core::version::kNumber));
  return json_answer(NotesText{std::move(text), count});
}

Answer cutdown_stems_key(Call& call) {
  QUOR_TRY_ANSWER(const auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(const auto folder, checked_path(folder_text));
  return json_answer(memory::stems_key(folder));
}

Answer cutdown_memory_save(Call& call) {
  QUOR_TRY_ANSWER(const auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(const auto stems_key, call.arg<std::string>("stemsKey"));
  std::optional<quor_core::json::Value> state;
  // A missing state and a JSON null both leave `state` empty, which memory::save takes as the
  // order to forget the folder. Other JSON, including [] or false, is remembered as it is.
  if (const auto* v = call.args().find("state"); v != nullptr && !v->is_null()) state = *v;
  QUOR_TRY_ANSWER(const auto folder, checked_path(folder_text));
  const auto dir = memory_dir(call.app());
  if (!dir) return std::unexpected(std::string(kNoDataFolder));
  if (auto saved = memory::save(*dir, folder, stems_key, state, build_stamp()); !saved)
    return error_answer(saved.error());
  return null_answer();
}

Answer cutdown_memory_load(Call& call) {
  QUOR_TRY_ANSWER(const auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(const auto folder, checked_path(folder_text));
  const auto dir = memory_dir(call.app());
  // Nothing to remember is an ordinary start for the screen, so a missing data folder and a folder
  // without memory both answer null.
  if (!dir) return null_answer();
  auto back = memory::load(*dir, folder, build_stamp());
  if (!back) return null_answer();
  return json_answer(Remembered{memory::Screen{std::move(back->state)}, std::move(back->stale)});
}

Answer cutdown_preview(Call& call) {
  QUOR_TRY_ANSWER(const auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(const auto asked, call.optional_arg<std::vector<double>>("lengths"));
  QUOR_TRY_ANSWER(const auto folder, checked_path(folder_text));
  const Stop stop = new_stop();
  seams::hold("cutdowns", folder, *stop);
  // Passing true for refresh is what lets the user get past changed stems: the other commands here
  // refuse them until a preview has measured the folder again.
  QUOR_TRY_ANSWER(const auto track, measured(call.app(), folder, true, std::nullopt, *stop));
  const std::vector<double> lengths = asked.value_or(std::vector<double>{60, 30, 15});
  auto shown = quor_core::cutdown::deliver::preview(*track, lengths, taste(call.app()),
                                                    quor_core::cutdown::stop_on(stop.get()));
  if (!shown) return error_answer(shown.error());
  // Roles are optional on the track; when it has them, their reasons are copied into the preview,
  // which otherwise keeps what deliver::preview put there.
  if (track->roles) shown->roles = track->roles->why;
  return json_answer(*shown);
}

Answer cutdown_audition(Call& call) {
  namespace deliver = quor_core::cutdown::deliver;
  QUOR_TRY_ANSWER(const auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(const auto choice, call.arg<deliver::Choice>("choice"));
  QUOR_TRY_ANSWER(const auto mix_type, call.arg<std::string>("mixType"));
  QUOR_TRY_ANSWER(const auto stems_key, call.optional_arg<std::string>("stemsKey"));
  QUOR_TRY_ANSWER(const auto folder, checked_path(folder_text));
  // Done before the track is measured, so a missing cache folder is reported without waiting for
  // an analysis.
  QUOR_TRY_ANSWER(const auto auditions, audition_folder(call));

  std::atomic<bool> never{false};
  // A stemsKey from the screen must still match the folder, or the candidate number in `choice`
  // could point into another list of edits. `never` stays false, so cutdown_cancel does not reach
  // this job.
  QUOR_TRY_ANSWER(const auto track, measured(call.app(), folder, false, stems_key, never));
  // Only the three known mix types become part of the file's name.
  QUOR_TRY_ANSWER(const auto path, audition_file(auditions, mix_type));
  auto made = deliver::make_and_audition(*track, choice, mix_type, path, taste(call.app()));
  if (!made) return error_answer(made.error());
  return json_answer(Auditioned{path.string(), std::move(*made)});
}

Answer cutdown_another(Call& call) {
  namespace deliver = quor_core::cutdown::deliver;
  QUOR_TRY_ANSWER(const auto folder_text, call.arg<std::string>("folder"));
  QUOR_TRY_ANSWER(const auto ask, call.arg<quor_core::cutdown::another::Ask>("ask"));
  QUOR_TRY_ANSWER(const auto mix_type, call.arg<std::string>("mixType"));
  QUOR_TRY_ANSWER(const auto stems_key, call.optional_arg<std::string>("stemsKey"));
  QUOR_TRY_ANSWER(const auto folder, checked_path(folder_text));
  QUOR_TRY_ANSWER(const auto auditions, audition_folder(call));
  const Stop stop = new_stop();
  QUOR_TRY_ANSWER(const auto track, measured(call.app(), folder, false, stems_key, *stop));
  QUOR_TRY_ANSWER(const auto path, audition_file(auditions, mix_type));
  // The same stop serves the measuring and the search, so one cancel ends the job in either phase.
  auto found = deliver::find_and_audition(*track, ask, mix_type, path, taste(call.app()), *stop);
  if (!found) return error_answer(found.error());
  auto& f = found->found;
  // `written` belongs to `found` itself and not to `f`, so moving the parts out of `f` does not
  // disturb it.
  AnotherFound out{found->written ? std::optional<std::string>(path.string()) : std::nullopt,
                   Tried{std::move(f.edit), std::move(f.made), std::move(f.none), std::move(f.failed)}};
  return json_answer(out);
}

Answer cutdown_cancel(Call&) {
  cancel_all();
  return null_answer();
}

}  // namespace quor_app::cutdowns
