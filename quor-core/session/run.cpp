/*
 * Turns a build request into a finished session folder on disk. `build_session` makes the plan,
 * checks the parent folder and the free space, prepares a staging folder and hands it to `run`.
 * There a worker pool writes and checks the audio, and the calling thread adds everything else
 * step by step, collecting the files in one list that feeds both the build record and the byte
 * count. Order matters: audio facts and writers' notes go into `run`'s copy of the plan before the
 * reports and exports are made from it, and the move to the final name comes last.
 */
#include "quor-core/session/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <span>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "quor-core/audio/build_items.hpp"
#include "quor-core/audio/convert.hpp"
#include "quor-core/base/build_names.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/parallel.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/model/branding.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/session/aaf/writer.hpp"
#include "quor-core/session/manifest.hpp"
#include "quor-core/session/readme.hpp"
#include "quor-core/session/report.hpp"
#include "quor-core/session/writers.hpp"

namespace quor_core::build {
namespace fs = std::filesystem;

const json::Table& json_table(const BuildOutcome*) {
  using O = BuildOutcome;
  // clang-format off
  static const json::Record<O> t = json::record<O>("BuildOutcome")
      .field<&O::verified>("verified")
      .field<&O::out_dir>("outDir")
      .field<&O::session_path>("sessionPath")
      .field<&O::report_path>("reportPath")
      .field<&O::report_pdf_path>("reportPdfPath")
      .field<&O::files>("files")
      .field<&O::bytes>("bytes")
      .field<&O::clip_notes>("clipNotes").defaulted();
  // clang-format on
  return t;
}

Result<std::string> outcome_json(const BuildOutcome& outcome) { return json::write_result(outcome); }

std::string_view audio_folder(Daw daw) {
  switch (daw) {
    case Daw::ProTools: return "Audio Files";
    case Daw::Ableton: return "Samples/Imported";
    default: return "Audio";
  }
}

// Each entry fits a writer to the common `SessionWriter` shape. Four of them report nothing left
// out, so their adapters answer an empty list on success; the DawProject writer's own answer is
// passed through. `StemsFolder` keeps an empty entry, which `run` does not look up.
SessionWriters default_session_writers() {
  SessionWriters writers;
  using Notes = std::vector<std::string>;
  writers[SessionKind::Rpp] = [](const SessionTarget& t) -> Result<Notes> {
    QUOR_TRY_VOID(session::write_session_rpp(t.plan, t.final_folder, t.path));
    return Notes{};
  };
  writers[SessionKind::DawProject] = [](const SessionTarget& t) -> Result<Notes> {
    return session::write_session_dawproject(t.plan, t.final_folder, t.path);
  };
  writers[SessionKind::Fcpxml] = [](const SessionTarget& t) -> Result<Notes> {
    QUOR_TRY_VOID(session::write_session_fcpxml(t.plan, t.final_folder, t.path));
    return Notes{};
  };
  writers[SessionKind::Als] = [](const SessionTarget& t) -> Result<Notes> {
    QUOR_TRY_VOID(session::write_session_als(t.plan, t.final_folder, t.path));
    return Notes{};
  };
  writers[SessionKind::Aaf] = [](const SessionTarget& t) -> Result<Notes> {
    // The AAF writer gets a narrow view of the plan, and the staging folder besides the final one:
    // while it runs, the audio lies only in staging.
    const aaf::PlanView view{.folder_name = t.plan.folder_name,
                             .sample_rate = t.plan.sample_rate,
                             .daw = t.plan.daw,
                             .items = t.plan.items};
    QUOR_TRY_VOID(aaf::write_plan(view, t.staging, t.final_folder, t.path));
    return Notes{};
  };
  return writers;
}

namespace {

// Relative paths, so that the same constant serves for writing under the staging folder and for
// naming the file under the final folder in the outcome.
constexpr std::string_view kReportHtml = ".zelv/Zelv Audio report.html";
constexpr std::string_view kReportPdf = ".zelv/Zelv Audio report.pdf";
constexpr std::string_view kExportJson = ".zelv/Zelv Audio manifest.json";
constexpr std::string_view kExportCsv = ".zelv/Zelv Audio manifest.csv";

// What a source looked like at one moment. `write_one` takes one before reading and one after, to
// notice a file that is saved meanwhile.
struct SourceMark {
  std::uint64_t size = 0;
  struct timespec mtime {};
};

std::optional<SourceMark> mark_of(const fs::path& path) {
  struct stat st {};
  // Any failing `stat` gives an empty mark, whether the file is missing or just can't be reached.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return SourceMark{static_cast<std::uint64_t>(st.st_size), st.st_mtim};
}

bool same_mark(const std::optional<SourceMark>& a, const std::optional<SourceMark>& b) {
  // Two empty marks are equal, one empty and one set are not: a source that disappears between the
  // two looks counts as changed.
  if (!a || !b) return !a && !b;
  // Nanoseconds are compared too, so a save of equal size within the same second still shows where
  // the file system records finer times.
  return a->size == b->size && a->mtime.tv_sec == b->mtime.tv_sec && a->mtime.tv_nsec == b->mtime.tv_nsec;
}

struct ItemDone {
  std::uint64_t bytes = 0;
  std::uint64_t clipped = 0;
  WrittenFacts facts;
  std::string hash;
};

// An item's outcome; never an error to the pool, so every item is attempted.
struct ItemSlot {
  // One of the two is set on each path through the worker: `done` after success, `error` after a
  // failure or a cancellation. `write_audio` relies on this when it reads `done` without a check.
  std::optional<ItemDone> done;
  std::optional<QuorError> error;
};

// Writes one item, verifies the result and hashes it, in the worker's thread. The second look at
// the source has to follow the last read of it, the hashing included, or a save during that read
// would go unnoticed. A failure leaves whatever was written in staging, which the caller disposes
// of as a whole.
Result<ItemDone> write_one(const PlanItem& item, const BuildPlan& plan, const fs::path& staging,
                           const std::atomic<bool>& cancel) {
  const auto before = mark_of(item.source);
  QUOR_TRY(const auto written, write_item(item, staging, plan.sample_rate, plan.format, cancel));
  QUOR_TRY(const auto facts, verify(item, staging, plan.sample_rate, plan.format));
  QUOR_TRY(auto hash, file_hash(staging / item.file));
  // Only an unaltered copy can equal its source byte for byte. Converted items, and copies with a
  // `pair_source`, skip this comparison and rest on `verify`.
  if (std::holds_alternative<PlanCopy>(item.action) && !item.pair_source) {
    QUOR_TRY(const auto source_hash, file_hash(item.source));
    if (source_hash != hash)
      return std::unexpected(QuorError::message("the copy doesn't match the original"));
  }
  if (!same_mark(before, mark_of(item.source)))
    return std::unexpected(QuorError::message(
        "the original changed while it was being read. Try again once it's finished saving"));
  return ItemDone{written.bytes, written.clipped, facts, std::move(hash)};
}

// Leaves one processor free and stays between 1 and 8 threads: 4 online give 3, 16 give 8, and a
// single one still gives 1. An unknown count, reported as -1, also gives 1.
std::size_t pool_width() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online <= 0) return 1;
  return static_cast<std::size_t>(std::clamp<long>(online - 1, 1, 8));
}

std::string rel_text(std::string_view rel) { return std::string(rel); }

// Texts are written like the copied audio, without a sync each: on the file systems users keep
// sessions on, syncing one small file flushes every copy written before it, which would double
// the time of a build of copies. A session that never reached the disk is made again from its
// sources, and its undo leaves alone whatever doesn't match the record.
Result<void> write_text(const fs::path& path, std::string_view text) {
  QUOR_TRY(const auto fd, files::create_exclusive(path));
  return files::write_all(fd, path, std::as_bytes(std::span(text.data(), text.size())));
}

Result<std::uint64_t> size_at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(error::io_error_at_errno(path));
  return static_cast<std::uint64_t>(st.st_size);
}

// Errors name `for_errors` instead of the folder itself, so a failed "Video" folder is reported at
// the staging folder that was to hold it.
Result<void> make_folder(const fs::path& path, const fs::path& for_errors) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(error::io_error_at(for_errors, ec));
  return {};
}

// Copies a picture or MIDI file into the staging folder and proves the copy.
Result<ManifestFile> copy_checked(const fs::path& source, std::string_view source_rel,
                                  const std::string& file, const fs::path& staging,
                                  std::string_view mismatch) {
  // All failures below go through here, so each message starts with the source's relative path, as
  // for audio items.
  auto fail = [&](QuorError e) {
    return std::unexpected(prefix_error_for_with_file(source_rel, std::move(e)));
  };
  files::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(error::io_error_at_errno(source));
  const fs::path target = staging / file;
  auto copied = files::copy_to_new(in, source, target, false);
  if (!copied) {
    // An I/O failure of the copy is reported again at the source's path with its original cause;
    // other kinds keep their own error.
    if (copied.error().kind() == error::ErrorKind::Io)
      return fail(error::io_error_at(source, copied.error().io_source()));
    return fail(std::move(copied).error());
  }
  auto copy_hash = file_hash(target);
  if (!copy_hash) return fail(std::move(copy_hash).error());
  // The source is read a second time, after the copy, so both a bad copy and a source whose
  // contents changed in between end in the mismatch message.
  auto source_hash = file_hash(source);
  if (!source_hash) return fail(std::move(source_hash).error());
  if (*copy_hash != *source_hash) return fail(QuorError::message(std::string(mismatch)));
  return ManifestFile{file, *copied, *copy_hash};
}

// The final folder, taken by creating it empty; removed again unless the run ends by renaming
// the staging folder over it.
void send(const BuildEvents& on_event, BuildEvent event) {
  // An empty callback is allowed and means nobody listens; calling an empty `std::function` would
  // throw.
  if (on_event) on_event(event);
}

// A file clipped on the way is a finding in place of the review's word that its float source
// loses nothing over full scale, and a note of the outcome.
void say_clipped(BuildPlan& plan, const PlanItem& item, std::uint64_t clipped,
                 std::vector<std::string>& clip_notes) {
  // Only this asset's finding goes; the same code on other assets stays. It would otherwise
  // contradict the clipping reported next.
  std::erase_if(plan.findings, [&](const review::Finding& f) {
    return f.asset_id == item.asset_id && f.code == "over-full-scale";
  });
  // The audio stays clamped as written; the report's checks say so.
  plan.findings.push_back(
      {.asset_id = item.asset_id,
       .code = "clipped",
       .message = fmt::format("{} clipped when written as {}", text::count(clipped, "sample", "samples"),
                              convert::depth_label(plan.format)),
       .area = review::Area::Check,
       .measured = true,
       .severity = model::IssueSeverity::Warning});
  clip_notes.push_back(clipped_note(item.source_rel, clipped, plan.format, "build"));
}

// Audio phase: every item is attempted; results come back in plan order. Each item takes what was
// written (frames, channels, hash), and a file clipped on the way is said. The files listed for
// the manifest.
Result<std::vector<ManifestFile>> write_audio(BuildPlan& plan, const fs::path& staging,
                                              const std::atomic<bool>& cancel, const BuildEvents& on_event,
                                              std::vector<std::string>& clip_notes) {
  // The pool only reads the plan and fills one slot per item. The plan is changed after the pool
  // has finished, on the calling thread, so the items need no lock.
  const std::uint64_t total = plan.items.size();
  std::atomic<std::uint64_t> finished{0};
  auto slots =
      parallel::map_index(plan.items.size(), parallel::Options{.width = pool_width()}, [&](std::size_t i) {
        const PlanItem& item = plan.items[i];
        ItemSlot slot;
        // Items still waiting when the flag is set end here without touching the disk; one already
        // being written gets the same flag through `write_one`.
        if (cancel.load(std::memory_order_acquire)) {
          slot.error = QuorError::cancelled();
          return slot;
        }
        auto done = write_one(item, plan, staging, cancel);
        if (!done) {
          slot.error = prefix_error_for_with_file(item.source_rel, std::move(done).error());
          return slot;
        }
        // `fetch_add` returns the old value, so the first item to finish counts as 1. Counts are
        // unique, but events are sent from the worker threads and may overlap or arrive out of
        // order. Failed items send none, so the count reaches the total only when all succeed.
        const auto count = finished.fetch_add(1, std::memory_order_acq_rel) + 1;
        send(on_event, {BuildEvent::Kind::File, item.name, count, total});
        slot.done = std::move(*done);
        return slot;
      });
  // This is a failure of the pool itself; a failed item is in its slot and is dealt with below.
  if (!slots) return std::unexpected(QuorError::internal(slots.error().display()));

  std::vector<ManifestFile> listed;
  // All slots are checked before the plan is touched. The error returned is the first in plan
  // order, not in time: if item 5 fails before item 2, item 2's is reported.
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    auto& slot = (*slots)[i];
    if (slot.error) return std::unexpected(std::move(*slot.error));
  }
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    PlanItem& item = plan.items[i];
    const ItemDone& done = *(*slots)[i].done;
    item.frames = done.facts.frames;
    item.channels = done.facts.channels;
    // The cast keeps the fraction: 72000 frames at 48000 Hz give 1.5 seconds. A rate of zero gives
    // 0.0 instead of a division by zero.
    item.length_secs =
        plan.sample_rate == 0 ? 0.0 : static_cast<double>(done.facts.frames) / plan.sample_rate;
    item.hash = done.hash;
    item.verified = true;
    listed.push_back({item.file, done.bytes, done.hash});
    if (done.clipped > 0) say_clipped(plan, item, done.clipped, clip_notes);
  }
  return listed;
}

}  // namespace

Result<BuildOutcome> run(const BuildPlan& original, const fs::path& root, const std::atomic<bool>& cancel,
                         const BuildEvents& on_event, publish::Staged& staged, const fs::path& destination,
                         const SessionWriters& writers) {
  const fs::path& staging = staged.path();
  // A kind without its writer is refused before any file is written.
  if (original.session_file && original.session != SessionKind::StemsFolder && !writers[original.session])
    return std::unexpected(QuorError::message(std::string(kNoSessionWriter)));
  if (original.aaf_file && !writers[SessionKind::Aaf])
    return std::unexpected(QuorError::message(std::string(kNoSessionWriter)));

  // A working copy: the audio phase writes measured lengths, hashes and clipping findings into it
  // and the session writers add notes, while the caller's plan stays unchanged.
  BuildPlan plan = original;
  const std::uint64_t total = plan.items.size();
  send(on_event, {BuildEvent::Kind::Started, {}, 0, total});
  std::vector<std::string> clip_notes;
  QUOR_TRY(auto listed, write_audio(plan, staging, cancel, on_event, clip_notes));
  // Catches a stop that came after the last item was written. From here on the flag is no longer
  // read, so a later cancellation does not stop the run.
  if (cancel.load(std::memory_order_acquire)) return std::unexpected(QuorError::cancelled());
  send(on_event, {BuildEvent::Kind::Finishing, {}, 0, total});

  if (plan.video) {
    QUOR_TRY_VOID(make_folder(staging / "Video", staging));
    QUOR_TRY(auto entry, copy_checked(plan.video->source, plan.video->source_rel, plan.video->file, staging,
                                      "the copy of the picture doesn't match the original"));
    listed.push_back(std::move(entry));
  }
  // The folder is made inside the loop, so a plan without MIDI gets none; for the second file it
  // already exists, which is not an error.
  for (const auto& midi : plan.midi) {
    QUOR_TRY_VOID(make_folder(staging / "MIDI", staging));
    QUOR_TRY(auto entry, copy_checked(midi.source, midi.source_rel, midi.file, staging,
                                      "the copy of the MIDI file doesn't match the original"));
    listed.push_back(std::move(entry));
  }

  // The final name is taken now, by creating it: the session writers link to it, and no other
  // writer can take it before the rename below.
  QUOR_TRY(const fs::path final_folder, staged.reserve_free(destination, plan.folder_name));
  // On any failure below the name is given back; the staging folder stays for the caller.
  struct Unreserve {
    publish::Staged& staged;
    // Runs on every way out from here, after a successful rename too, so `unreserve` must then
    // leave the published folder in place.
    ~Unreserve() { staged.unreserve(); }
  } unreserve{staged};

  if (plan.session_file && plan.session != SessionKind::StemsFolder) {
    // The file is written in staging, but links by full path must use `final_folder`, because the
    // staging path is gone once the session is published.
    const fs::path path = staging / *plan.session_file;
    QUOR_TRY(auto left_out, writers[plan.session](SessionTarget{plan, path, staging, final_folder}));
    // Added before the readme, mix notes and reports are made, since those are built from the plan
    // and would otherwise lack them.
    for (auto& note : left_out) plan.notes.push_back(std::move(note));
    // The writer doesn't say how much it wrote, so the size is read from disk; a missing file
    // fails the build here. Files generated by the run are listed without a hash, unlike the
    // copied and converted media.
    QUOR_TRY(const auto bytes, size_at(path));
    listed.push_back({rel_text(*plan.session_file), bytes, std::nullopt});
  }
  if (plan.aaf_file) {
    const fs::path path = staging / *plan.aaf_file;
    QUOR_TRY(auto left_out, writers[SessionKind::Aaf](SessionTarget{plan, path, staging, final_folder}));
    for (auto& note : left_out) plan.notes.push_back(std::move(note));
    QUOR_TRY(const auto bytes, size_at(path));
    listed.push_back({rel_text(*plan.aaf_file), bytes, std::nullopt});
  }
  // Either text may be absent, and then no file is written or listed. The size needs no look at
  // the disk, because the whole string is written as it is.
  for (const auto& text : {report::readme(plan), report::mix_notes(plan)}) {
    if (!text) continue;
    QUOR_TRY_VOID(write_text(staging / text->name, text->text));
    listed.push_back({text->name, text->text.size(), std::nullopt});
  }

  // The reports and exports below are created inside this folder, so it has to exist before the
  // first of them.
  QUOR_TRY_VOID(make_folder(staging / ".zelv", staging / ".zelv"));
  const std::string html = report::render(plan, root);
  QUOR_TRY_VOID(write_text(staging / kReportHtml, html));
  const std::string pdf = report::render_pdf(plan, root);
  QUOR_TRY_VOID(write_text(staging / kReportPdf, pdf));
  QUOR_TRY(const auto pdf_bytes, size_at(staging / kReportPdf));
  listed.push_back({std::string(kReportPdf), pdf_bytes, std::nullopt});
  QUOR_TRY(const auto html_bytes, size_at(staging / kReportHtml));
  listed.push_back({std::string(kReportHtml), html_bytes, std::nullopt});

  QUOR_TRY(const std::string json_text, export_json(plan, root, platform::now_unix()));
  const std::string csv_text = export_csv(plan);
  QUOR_TRY_VOID(write_text(staging / kExportJson, json_text));
  listed.push_back({std::string(kExportJson), json_text.size(), std::nullopt});
  QUOR_TRY_VOID(write_text(staging / kExportCsv, csv_text));
  listed.push_back({std::string(kExportCsv), csv_text.size(), std::nullopt});

  Manifest record;
  record.created_by = "Zelv";
  record.version = 1;
  record.created_unix = platform::now_unix();
  record.source = root;
  record.daw = plan.daw;
  record.sample_rate = plan.sample_rate;
  record.format = plan.format;
  record.genre = plan.genre;
  record.mood = plan.mood;
  // The list is complete at this point. The record itself is written afterwards, so it appears
  // neither in its own list nor in the outcome's byte count.
  record.files = listed;
  // Not synced, for the reason given at `write_text`: the rename below publishes it with the rest.
  QUOR_TRY_VOID(write_manifest_in(staging, record, publish::Sync::No));

  // The staging folder replaces the empty folder reserved for it; a folder someone filled in the
  // meantime is not replaced. No sync, for the reason given at `write_text`.
  QUOR_TRY_VOID(staged.keep_reserved(publish::Sync::No));

  // The session is already published, and nothing below returns an error.
  BuildOutcome outcome;
  outcome.out_dir = final_folder;
  if (plan.session_file) outcome.session_path = join_file_name(final_folder, *plan.session_file);
  outcome.report_path = final_folder / kReportHtml;
  outcome.report_pdf_path = final_folder / kReportPdf;
  // Counts audio items only, whereas `bytes` adds up all listed files, so reports, exports and
  // session files add to the bytes but not to this number.
  outcome.files = plan.items.size();
  // `write_audio` marks each item or fails the build, so on this path `verified` equals `files`.
  for (const auto& item : plan.items) outcome.verified += item.verified ? 1 : 0;
  for (const auto& f : listed) outcome.bytes += f.bytes;
  outcome.clip_notes = std::move(clip_notes);
  return outcome;
}

Result<BuildOutcome> build_session(const BuildRequest& request, const std::vector<model::Asset>& assets,
                                   std::optional<FolderMix> mix, const fs::path& root,
                                   const std::atomic<bool>& cancel, const BuildEvents& on_event,
                                   const std::optional<review::SongStructure>& song) {
  QUOR_TRY(const auto plan, plan_with(request, assets, std::move(mix), song));
  const fs::path parent = plan.out_dir.parent_path();
  // A bare name such as "Song" has an empty parent, and the root "/" is its own parent; neither
  // leaves a folder to put the staging folder in.
  if (parent.empty() || parent == plan.out_dir)
    return std::unexpected(QuorError::message("Choose a folder to save the session in."));
  std::error_code ec;
  // With an error code passed in, a path that is missing or can't be examined gives false instead
  // of an exception, and is answered like a plain file.
  if (!fs::is_directory(parent, ec)) return std::unexpected(QuorError::not_a_folder(parent));
  // When the free space can't be found out, the check is skipped and the build goes ahead; a full
  // drive then shows up as a write error.
  if (const auto free = free_space(parent)) {
    const std::uint64_t need = space_needed(plan);
    if (need > *free)
      return std::unexpected(QuorError::message(
          fmt::format("Not enough space to save the session: it needs about {}, and the drive has {} free. "
                      "Nothing was written.",
                      human_bytes(need), human_bytes(*free))));
  }
  // Dropped unkept, and so removed, when the run fails.
  QUOR_TRY(auto staged, publish::Staged::folder(parent, plan.folder_name));
  // The audio folder may be nested, as in "Samples/Imported", so all its levels are made here,
  // before `run` starts the workers.
  fs::create_directories(staged.path() / audio_folder(plan.daw), ec);
  // Skipped after a first failure, because a second call would overwrite the error code reported
  // below.
  if (!ec && plan.daw == Daw::Ableton) fs::create_directories(staged.path() / "Ableton Project Info", ec);
  if (ec) return std::unexpected(error::io_error_at(staged.path(), ec));
  // `parent` serves as the destination, the same folder that staging was made in, so publishing is
  // a rename between neighbours and not a copy.
  return run(plan, root, cancel, on_event, staged, parent, default_session_writers());
}

}  // namespace quor_core::build
