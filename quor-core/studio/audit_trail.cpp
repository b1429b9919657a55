/*
 * Builds the audit trail and turns it into words, CSV or PDF. collect_trail reads the log, adds
 * what folder_records finds in the queried folder unless the log already has that action for that
 * folder, then filters, sorts by time and cuts from the old end; the cut must come last so that it
 * drops the oldest matches. describe, csv and pdf take the query or the finished entries as given.
 * Times stay in Unix seconds until they are printed, when offset_mins is applied.
 */
#include "quor-core/studio/audit_trail.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <system_error>
#include <utility>

#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/receipts/batch.hpp"
#include "quor-core/documents/html_csv.hpp"
#include "quor-core/documents/page_flow.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/apply.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/samples/tidy/tidy.hpp"
#include "quor-core/studio/audit_log.hpp"
#include "quor-core/studio/profile.hpp"

namespace quor_core::audit {
namespace fs = std::filesystem;

namespace {

// Indexed by the numeric value of Action, so the order here must follow the enum. An action added
// or moved there needs its label at the same position, or entries are printed under the wrong
// name.
constexpr std::array<std::string_view, 21> kLabels = {"Session bounced",
                                                      "Bounce removed (undo)",
                                                      "Folder tidied in place",
                                                      "Tidy undone",
                                                      "Samples organised",
                                                      "Organise undone",
                                                      "Stems sent",
                                                      "Files converted",
                                                      "Metadata written",
                                                      "Metadata write undone",
                                                      "Delivery checked",
                                                      "Batch checked",
                                                      "Watch folder check",
                                                      "Pro Tools session built",
                                                      "Studio profile applied",
                                                      "Fixed copy made (Make it pass)",
                                                      "Fixed copy removed (undo)",
                                                      "Cutdowns made",
                                                      "Cutdowns removed (undo)",
                                                      "Track details confirmed",
                                                      "Other"};

// A record file from a folder others may fill: read with the cap for foreign files.
std::optional<std::string> read_record(const fs::path& path) {
  auto bytes = files::read_text(path, files::kForeignFileCap);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool is_regular(const fs::path& p) {
  // The error_code form answers false for a path that is missing or can't be looked at, where the
  // other form could throw.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

AuditEntry record_entry(Action action, std::int64_t at, const std::string& folder, std::string summary,
                        std::uint64_t files) {
  AuditEntry e;
  e.at_unix = at;
  e.action = action;
  e.folder = folder;
  e.summary = std::move(summary);
  e.files = files;
  e.source = EntrySource::Folder;
  return e;
}

void add_detail(AuditEntry& e, std::string line) {
  // Lines past the cap are dropped without a mark, but files still holds the full number: 250
  // moves give 200 details and files 250.
  if (e.details.size() < kMaxRecordDetails) e.details.push_back(std::move(line));
}

// True when `path` is `base` or lies inside it, whole components compared.
bool starts_with_folder(const fs::path& path, const fs::path& base) {
  // Whole components keep "/M/Harbour2" out of "/M/Harbour", which a plain text prefix would let
  // in. The test is on the spelling alone: links and ".." are not resolved.
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    // A trailing slash gives an empty last component; skipping it makes "/M/Harbour/" and
    // "/M/Harbour" the same base.
    if (b->empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *b) return false;
    ++p;
  }
  return true;
}

bool wrote_files(Action a) { return a != Action::DeliveryCheck && a != Action::ProfileApplied; }

}  // namespace

std::string_view action_label(Action action) noexcept { return kLabels[static_cast<std::size_t>(action)]; }

std::vector<AuditEntry> folder_records(const fs::path& folder) {
  std::vector<AuditEntry> out;
  const std::string where = text::lossy_utf8(folder.native());

  // The tidy log; when the newer name is there but unreadable, the older one is not tried.
  fs::path tidy_path = folder / tidy::kLogName;
  if (!is_regular(tidy_path)) tidy_path = folder / tidy::kOldLogName;
  if (is_regular(tidy_path)) {
    std::optional<tidy::TidyLog> log;
    if (auto text = read_record(tidy_path))
      if (auto read = tidy::log_from_text(*text)) log = std::move(*read);
    if (log && !log->moves.empty()) {
      struct stat st {};
      // The entry is dated by the file's modification time, or by 0, the start of 1970, when stat
      // fails. The summary tells the reader where the time comes from.
      const std::int64_t at = ::stat(tidy_path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0;
      const auto aside =
          std::ranges::count_if(log->moves, [](const tidy::TidyMove& m) { return m.set_aside; });
      AuditEntry e = record_entry(
          Action::Tidy, at, where,
          fmt::format(
              "{} moved or renamed in place{} (from the folder's tidy log; the time is when the log was last "
              "written)",
              text::count(log->moves.size(), "file", "files"),
              aside != 0 ? fmt::format(", {} of them set aside", aside) : ""),
          log->moves.size());
      for (const auto& m : log->moves) add_detail(e, fmt::format("{} \u2192 {}", m.from, m.to));
      out.push_back(std::move(e));
    }
  }

  // Metadata backup journals, oldest first.
  std::vector<metadata::apply::Journal> journals;
  std::error_code ec;
  // A folder without backups sets ec and the loop never starts. An error part way ends the walk
  // but keeps the journals read so far.
  for (fs::directory_iterator it(folder / ".zelv-metadata-backup", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    auto text = read_record(it->path() / "journal.json");
    if (!text) continue;
    if (auto j = json::read_text<metadata::apply::Journal>(*text)) journals.push_back(std::move(*j));
  }
  // Sorting by created_unix is what gives a fixed order, since directory iteration promises none;
  // equal times stay as they were read.
  std::ranges::stable_sort(journals, {}, &metadata::apply::Journal::created_unix);
  for (const auto& j : journals) {
    AuditEntry e = record_entry(
        Action::MetadataWrite, static_cast<std::int64_t>(j.created_unix), where,
        fmt::format("Tags written into {} in place, originals backed up{}",
                    text::count(j.entries.size(), "file", "files"), j.undone ? " (since undone)" : ""),
        j.entries.size());
    for (const auto& entry : j.entries) add_detail(e, entry.rel_path);
    out.push_back(std::move(e));
  }

  // The build manifest, when Zelv made it.
  if (auto text = read_record(folder / ".zelv" / "build.json")) {
    if (auto m = json::read_text<build::Manifest>(*text); m && m->created_by == "Zelv") {
      // Here folder is the session's source, and output is the folder being asked about.
      // collect_trail therefore compares this entry with the log by its source, while the query's
      // folder can match it through output.
      AuditEntry e =
          record_entry(Action::Build, m->created_unix, text::lossy_utf8(m->source.native()),
                       fmt::format("{} written for {} ({} Hz)", text::count(m->files.size(), "file", "files"),
                                   profile::daw_label(m->daw), m->sample_rate),
                       m->files.size());
      e.output = where;
      for (const auto& f : m->files) add_detail(e, f.path);
      out.push_back(std::move(e));
    }
  }

  // The batch record.
  if (auto text = read_record(folder / ".zelv-batch.json")) {
    if (auto b = delivery::batch::batch_from_text(*text)) {
      const std::size_t n = b->items.size();
      // The files count is 0 because the items are deliveries that were checked; their number goes
      // into the summary.
      AuditEntry e = record_entry(
          Action::BatchCheck, b->started_unix, where,
          fmt::format("{} checked against {} (revision {}): {} passed, {} failed, {} couldn't be checked",
                      text::count(n, "delivery", "deliveries"), b->spec_name, b->spec_revision, b->passed,
                      b->failed, b->errors),
          0);
      e.output = where;
      for (const auto& item : b->items) add_detail(e, fmt::format("{}: {}", item.name, item.verdict));
      out.push_back(std::move(e));
    }
  }
  return out;
}

Result<std::vector<AuditEntry>> collect(const fs::path& log, const AuditQuery& query) {
  QUOR_TRY(Trail trail, collect_trail(log, query, kMaxListed));
  // The explicit move matters: a plain return of the member trail.entries would copy the list. How
  // many entries were left out is lost here.
  return std::move(trail.entries);
}

Result<Trail> collect_trail(const fs::path& log, const AuditQuery& query, std::size_t most) {
  QUOR_TRY(std::vector<AuditEntry> entries, read_log(log));
  if (query.folder) {
    // Pairs are taken from the whole log before any filter, so a logged tidy from outside the
    // asked period still hides the folder's tidy log. The folder text must match exactly. The set
    // isn't added to below, so several journals of one folder all come through, or are all hidden
    // by one logged metadata write.
    std::set<std::pair<Action, std::string>> logged;
    for (const AuditEntry& e : entries) logged.emplace(e.action, e.folder);
    for (AuditEntry& e : folder_records(*query.folder))
      if (!logged.contains({e.action, e.folder})) entries.push_back(std::move(e));
  }
  std::erase_if(entries, [&](const AuditEntry& e) {
    // The start is included and the end is not: from 100 to 200 keeps 100 and 199 and drops 200,
    // so adjoining periods share no entry.
    if (query.from_unix && e.at_unix < *query.from_unix) return true;
    if (query.to_unix && e.at_unix >= *query.to_unix) return true;
    if (!query.actions.empty() && std::ranges::find(query.actions, e.action) == query.actions.end())
      return true;
    if (query.folder) {
      // Either place counts: work on "/X" that wrote to "/M/Harbour/Out" belongs to a query for
      // "/M/Harbour".
      const bool inside = starts_with_folder(fs::path(e.folder), *query.folder) ||
                          (e.output && starts_with_folder(fs::path(*e.output), *query.folder));
      if (!inside) return true;
    }
    return false;
  });
  // Stable, so at equal times log entries keep their order and come before folder records, which
  // were appended after them.
  std::ranges::stable_sort(entries, {}, &AuditEntry::at_unix);
  Trail trail;
  // The list is oldest first, so the surplus comes off the front: 25,000 entries with most at
  // 20,000 leave out 5,000. The size test also keeps the unsigned subtraction from wrapping.
  if (entries.size() > most) {
    trail.left_out = entries.size() - most;
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(trail.left_out));
  }
  trail.entries = std::move(entries);
  return trail;
}

std::string describe(const AuditQuery& query, std::int32_t offset_mins) {
  // Parts start in lower case because any of the period forms may be followed by others in one
  // sentence; upper_first raises the first letter at the end. "until 1 Mar 2025, 00:00" and "for
  // /Music" become "Until 1 Mar 2025, 00:00 for /Music".
  std::vector<std::string> parts;
  const auto when = [&](std::int64_t t) { return brand::date_time(t, offset_mins); };
  if (query.from_unix && query.to_unix)
    parts.push_back(fmt::format("from {} to {}", when(*query.from_unix), when(*query.to_unix)));
  else if (query.from_unix)
    parts.push_back(fmt::format("since {}", when(*query.from_unix)));
  else if (query.to_unix)
    parts.push_back(fmt::format("until {}", when(*query.to_unix)));
  else
    parts.emplace_back("everything Zelv has recorded");
  if (query.folder) parts.push_back(fmt::format("for {}", text::lossy_utf8(query.folder->native())));
  if (!query.actions.empty()) {
    std::vector<std::string_view> labels;
    for (Action a : query.actions) labels.push_back(action_label(a));
    parts.push_back(fmt::format("({})", fmt::join(labels, ", ")));
  }
  return text::upper_first(fmt::format("{}", fmt::join(parts, " ")));
}

std::string csv(const std::vector<AuditEntry>& entries, std::int32_t offset_mins) {
  std::string out = text::csv_row(
      {"When", "Action", "Folder", "What happened", "Files", "Output", "By", "Recorded in", "Details"});
  for (const AuditEntry& e : entries) {
    // Cells meet their headings by position alone, so a column added to one row must be added to
    // the other at the same place.
    out += text::csv_row({brand::date_time_iso(e.at_unix, offset_mins), std::string(action_label(e.action)),
                          e.folder, e.summary, fmt::format("{}", e.files), e.output.value_or(std::string()),
                          e.by, e.source == EntrySource::Folder ? "The folder's own record" : "Zelv's log",
                          fmt::format("{}", fmt::join(e.details, " | "))});
  }
  return out;
}

std::string pdf(const std::vector<AuditEntry>& entries, const AuditQuery& query,
                const brand::Branding& branding, std::int32_t offset_mins, std::int64_t exported_unix,
                std::size_t left_out) {
  constexpr std::string_view kTitle = "Audit trail";
  doc::Flow flow(doc::footer_label(branding, kTitle), branding);
  flow.header(branding, kTitle,
              fmt::format("{} \u00b7 exported {}", describe(query, offset_mins),
                          brand::date_time(exported_unix, offset_mins)));
  // With a delivery check, an applied profile and a build from a folder record, the facts read 3
  // actions, 1 that wrote files, 2 checks and 1 from folder records. Checks is simply the total
  // less this count.
  const auto wrote =
      std::ranges::count_if(entries, [](const AuditEntry& e) { return wrote_files(e.action); });
  const auto from_folders =
      std::ranges::count_if(entries, [](const AuditEntry& e) { return e.source == EntrySource::Folder; });
  flow.facts({{"Actions", fmt::format("{}", entries.size())},
              {"That wrote files", fmt::format("{}", wrote)},
              {"Checks", fmt::format("{}", static_cast<std::ptrdiff_t>(entries.size()) - wrote)},
              {"From folder records", fmt::format("{}", from_folders)}});
  // The counts are of what is printed: a trail cut to its newest entries says so.
  if (left_out != 0)
    flow.para(fmt::format("Only the newest {} of the {} entries this covers are listed here. A CSV export "
                          "holds them all.",
                          entries.size(), entries.size() + left_out),
              doc::kInk, 9.5F, 0);
  flow.break_if(40);
  flow.y += 22;
  flow.pdf.text("What Zelv did", pdf::Font::HelveticaBold, flow.accent, doc::kLeft, flow.y, 12.5F);
  flow.y += 10;
  for (const AuditEntry& e : entries) {
    flow.break_if(48);
    flow.y += 16;
    flow.pdf.text(brand::date_time(e.at_unix, offset_mins), pdf::Font::Helvetica, doc::kFaint, doc::kLeft,
                  flow.y, 8.5F);
    flow.pdf.text(action_label(e.action), pdf::Font::HelveticaBold, flow.accent, 158, flow.y, 9.5F);
    flow.para(e.summary, doc::kInk, 9, 110);
    flow.para(fmt::format("Folder: {}", e.folder), doc::kMuted, 8, 110);
    if (e.output) flow.para(fmt::format("Output: {}", *e.output), doc::kMuted, 8, 110);
    // For a folder record this line takes the place of by, which isn't printed even when set.
    if (e.source == EntrySource::Folder)
      flow.para("From the folder's own record", doc::kFaint, 8, 110);
    else if (!e.by.empty())
      flow.para(e.by, doc::kFaint, 8, 110);
    // The remainder is counted from the details held: 45 show 40 and "5 more", while a folder
    // record of 250 moves, already cut to 200, shows 40 and "160 more".
    const std::size_t shown = std::min<std::size_t>(e.details.size(), 40);
    for (std::size_t i = 0; i < shown; ++i) flow.para(e.details[i], doc::kMuted, 7.5F, 122);
    if (e.details.size() > 40)
      flow.para(fmt::format("\u2026and {} more (all in the CSV)", e.details.size() - 40), doc::kFaint, 7.5F,
                122);
    flow.y += 2;
  }
  if (entries.empty()) flow.para("Nothing recorded for this.", doc::kMuted, 9.5F, 0);
  // close is called on an rvalue, so flow is used up here and anything to be printed must come
  // before.
  return std::move(flow).close(
      branding,
      "From Zelv Audio's log and the records Zelv keeps in the folders it changes. Times are "
      "this computer's local time.",
      kTitle);
}

}  // namespace quor_core::audit
