/*
 * Ties the batch and watch-folder records to their JSON form. Each json_table overload builds one
 * table that pairs struct members with keys, and the json module reads and writes through it, so
 * spelling, order and which keys may be missing are settled here. Records nest through their own
 * tables: a BatchResult holds BatchItems, a WatchState holds Seen entries, and those hold
 * Fingerprints. Field order counts on reading too, because a record given as an array has only
 * positions to go by.
 */
#include "quor-core/delivery/receipts/batch.hpp"

#include <fmt/format.h>

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::batch {
namespace {

// A count of files, refused in the words of a machine-sized count ("usize").
struct FileCount {
  static constexpr std::string_view kName = "usize";
  static void write(const std::uint64_t& v, json::Writer& w) { w.u64(v); }
  // Both readers end here, so text and parsed values are refused in the same words. A signed
  // number is the right type with a bad value: -1 gives "invalid value: integer `-1`, expected
  // usize". A fraction such as 0.5 falls through to "invalid type" instead. On refusal `v` keeps
  // its old value.
  static bool take(std::uint64_t& v, const json::Number& n, std::string& error) {
    switch (n.kind) {
      case json::Number::Kind::U64: v = n.u; return true;
      case json::Number::Kind::I64:
        error = fmt::format("invalid value: {}, expected {}", json::describe(n), kName);
        return false;
      case json::Number::Kind::F64: break;
    }
    error = fmt::format("invalid type: {}, expected {}", json::describe(n), kName);
    return false;
  }
  static bool read(std::uint64_t& v, json::TextReader& r) {
    const int c = r.peek();
    // One character is enough to turn away a string, null or object as the wrong type. The minus
    // sign is let through on purpose, so that a negative count reaches take and is refused for its
    // value.
    if (c != '-' && (c < '0' || c > '9')) return r.fail_invalid_type(kName);
    json::Number n;
    if (!r.number(n)) return false;
    std::string error;
    // The order matters: take fills `error` before it is moved, and the move happens only when
    // take has refused.
    return take(v, n, error) || r.fail_here(std::move(error));
  }
  static bool read(std::uint64_t& v, const json::Value& in, json::ValueReader& r) {
    json::Number n;
    // Rebuilds the Number that the text reader would have parsed, so take can judge both. Anything
    // that holds no number is refused by type.
    if (const auto* u = std::get_if<std::uint64_t>(&in.data))
      n = json::Number{.kind = json::Number::Kind::U64, .u = *u, .i = 0, .f = 0};
    else if (const auto* i = std::get_if<std::int64_t>(&in.data))
      n = json::Number{.kind = json::Number::Kind::I64, .u = 0, .i = *i, .f = 0};
    else if (const auto* f = std::get_if<double>(&in.data))
      n = json::Number{.kind = json::Number::Kind::F64, .u = 0, .i = 0, .f = *f};
    else
      return r.fail_invalid_type(in, kName);
    std::string error;
    return take(v, n, error) || r.fail(std::move(error));
  }
};

}  // namespace

// The pointer only selects the overload and is never read. The names are matched to the
// enumerators by position alone, so a new outcome has to be added at the same place in both lists.
const json::Enum& json_enum(const BatchOutcome*) {
  static const json::Enum e("BatchOutcome", {"passed", "failed", "error"});
  return e;
}

const json::Table& json_table(const ReportFormats*) {
  // clang-format off
  static const json::Record<ReportFormats> t = json::record<ReportFormats>("ReportFormats")
      .field<&ReportFormats::html>("html")
      .field<&ReportFormats::pdf>("pdf")
      .field<&ReportFormats::csv>("csv");
  // clang-format on
  return t;
}

const json::Table& json_table(const BatchOptions*) {
  using O = BatchOptions;
  // clang-format off
  static const json::Record<O> t = json::record<O>("BatchOptions")
      .field<&O::spec>("spec")
      .field<&O::output>("output")
      .field<&O::branding>("branding").array_defaulted()
      .field<&O::formats>("formats").defaulted()
      .field<&O::offset_mins>("offsetMins").defaulted()
      .field<&O::reply>("reply").defaulted();
  // clang-format on
  return t;
}

// "files" goes through FileCount only for its error wording; the member is a plain 64-bit count
// like the one in Fingerprint, whose refusals say "expected u64".
const json::Table& json_table(const BatchItem*) {
  // clang-format off
  static const json::Record<BatchItem> t = json::record<BatchItem>("BatchItem")
      .field<&BatchItem::folder>("folder")
      .field<&BatchItem::name>("name")
      .field<&BatchItem::outcome>("outcome")
      .field<&BatchItem::verdict>("verdict")
      .field<&BatchItem::counts>("counts")
      .field<&BatchItem::files>("files").with<FileCount>()
      .field<&BatchItem::error>("error")
      .field<&BatchItem::reports>("reports")
      .field<&BatchItem::checked_unix>("checkedUnix")
      .field<&BatchItem::intake>("intake").array_defaulted().omit_when_absent();
  // clang-format on
  return t;
}

// The totals are read as they stand and are not counted again from "items", so a reader that needs
// them to agree has to compare them itself.
const json::Table& json_table(const BatchResult*) {
  using R = BatchResult;
  // clang-format off
  static const json::Record<R> t = json::record<R>("BatchResult")
      .field<&R::out_dir>("outDir")
      .field<&R::items>("items")
      .field<&R::summary>("summary")
      .field<&R::spec_name>("specName")
      .field<&R::spec_revision>("specRevision")
      .field<&R::started_unix>("startedUnix")
      .field<&R::finished_unix>("finishedUnix")
      .field<&R::passed>("passed")
      .field<&R::failed>("failed")
      .field<&R::errors>("errors")
      .field<&R::stopped>("stopped");
  // clang-format on
  return t;
}

Result<std::string> batch_file_text(const BatchResult& result) {
  return json::write_result(result, json::Layout::Pretty);
}

Result<BatchResult> batch_from_text(std::string_view text) { return json::read_result<BatchResult>(text); }

// Moving a field here changes the meaning of a fingerprint given as an array, where [3,4,-1] is
// files, bytes and newest in turn.
const json::Table& json_table(const Fingerprint*) {
  // clang-format off
  static const json::Record<Fingerprint> t = json::record<Fingerprint>("Fingerprint")
      .field<&Fingerprint::files>("files")
      .field<&Fingerprint::bytes>("bytes")
      .field<&Fingerprint::newest>("newest");
  // clang-format on
  return t;
}

const json::Table& json_table(const Seen*) {
  // clang-format off
  static const json::Record<Seen> t = json::record<Seen>("Seen")
      .field<&Seen::fingerprint>("fingerprint")
      .field<&Seen::changed_unix>("changedUnix")
      .field<&Seen::checked>("checked");
  // clang-format on
  return t;
}

const json::Table& json_table(const WatchState*) {
  // clang-format off
  static const json::Record<WatchState> t = json::record<WatchState>("WatchState")
      .field<&WatchState::version>("version")
      .field<&WatchState::root>("root")
      .field<&WatchState::seen>("seen");
  // clang-format on
  return t;
}

}  // namespace quor_core::delivery::batch
