/*
 * Posts crash records and DAW reports through the Net it is given and sorts each answer into one
 * of three outcomes, which decide whether the local copy goes or stays. A crash record already
 * lies on disk and is deleted only once an answer has settled it. A DAW report goes straight out
 * and reaches the disk only when its outcome is Kept; flush_outbox posts it from there later.
 */
#include "quor-core/release/sender.hpp"

#include <mutex>
#include <system_error>

#include "quor-core/base/files.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/release/outbox.hpp"
#include "quor-core/release/reports.hpp"
#include "quor-core/release/scrub.hpp"

namespace quor_core::reports {

namespace fs = std::filesystem;

// The order of the fields is also the order of the values in the array form, so moving a line
// changes how arrays are read.
const json::Table& json_table(const DawReport*) {
  // clang-format off
  static const json::Record<DawReport> t = json::record<DawReport>("DawReport")
      .field<&DawReport::daw>("daw")
      .field<&DawReport::daw_version>("dawVersion")
      .field<&DawReport::route>("route")
      .field<&DawReport::ok>("ok")
      .field<&DawReport::note>("note").defaulted();
  // clang-format on
  return t;
}

namespace {

enum class Outcome { Taken, Refused, Kept };

Outcome outcome_of(const NetAnswer& answer) {
  if (answer) return Outcome::Taken;
  const NetError& e = answer.error();
  // These two drop the report because the same body would be posted again unchanged. Other
  // statuses, 404 and 500 alike, fall through to Kept.
  if (e.kind == NetError::Kind::Status && (e.status == 400 || e.status == 413)) return Outcome::Refused;
  return Outcome::Kept;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  // The error_code overload keeps a failed deletion from throwing out of a send loop.
  fs::remove(path, ec);
}

std::mutex& crash_send_mutex() {
  static std::mutex m;
  return m;
}

constexpr std::uint64_t kOutboxFileCap = 1 << 20;

}  // namespace

std::size_t send_crashes(const fs::path& data, const ReportContext& context, std::string_view screen,
                         std::string_view note, const Net& net) {
  // The start-up sender and a send the user asked for may overlap; the second waits and then finds
  // only what the first left.
  std::lock_guard lock(crash_send_mutex());
  std::size_t count = 0;
  for (const PendingCrash& pending : pending_crashes(data)) {
    const CrashRecord r = as_reported(pending.record);
    json::Value body(json::Value::Object{});
    // A record that names its own version keeps it, since an older build may have crashed; an
    // empty one takes the running version.
    body.set("app", r.app.empty() ? context.app : r.app);
    body.set("message", r.message);
    body.set("note", scrub(note, 400));
    body.set("os", context.os);
    body.set("screen", scrub(screen, 30));
    body.set("where", r.where);
    // Leaving before the deletion keeps this record and the later ones on disk.
    if (outcome_of(net.post(kCrashPath, body)) == Outcome::Kept) break;
    remove_quietly(pending.path);
    ++count;
  }
  return count;
}

json::Value daw_body(const DawReport& report, const ReportContext& context) {
  json::Value body(json::Value::Object{});
  body.set("app", context.app);
  body.set("daw", scrub(report.daw, 40));
  body.set("dawVersion", scrub(report.daw_version, 30));
  body.set("note", scrub(report.note, 400));
  body.set("ok", report.ok);
  body.set("os", context.os);
  body.set("route", scrub(report.route, 40));
  return body;
}

bool send_daw(const fs::path& data, const DawReport& report, const ReportContext& context, const Net& net) {
  // Built once, so what the outbox keeps is the body that was posted, with the app and system of
  // that moment.
  const json::Value body = daw_body(report, context);
  switch (outcome_of(net.post(kDawPath, body))) {
    case Outcome::Taken: return true;
    case Outcome::Refused: return false;
    case Outcome::Kept: (void)put_in_outbox(data, body); return false;
  }
  return false;
}

std::size_t flush_outbox(const fs::path& data, const Net& net) {
  std::size_t count = 0;
  for (const fs::path& file : outbox_files(data)) {
    auto bytes = files::read_text(file, kOutboxFileCap);
    if (!bytes) continue;  // perhaps only for now: it stays for the next start
    auto value = json::parse_value(*bytes);
    if (!value) {
      // Text that doesn't parse can't be posted on a later start either. It is deleted but not
      // counted.
      remove_quietly(file);
      continue;
    }
    if (outcome_of(net.post(kDawPath, *value)) == Outcome::Kept) break;
    remove_quietly(file);
    ++count;
  }
  return count;
}

}  // namespace quor_core::reports
