/*
 * Describes to the JSON layer how fix plans are written and read, and produces the text of the
 * marker file. Each table pairs record fields with keys, and a plan's table reaches the others
 * through its lists of files, steps, manual fixes and coming versions. A file's source needs its
 * own reader, because it may be a tagged object or an array that starts with the tag.
 */
#include "quor-core/delivery/fix/plan.hpp"

#include <fmt/format.h>

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::fix {

namespace {

// A source given as an array: the tag, then the variant's values in order. The object form is the
// layer's tagged form.
template <class A>
bool read_positional(Source& source, const json::Value::Array& rest, json::ValueReader& r) {
  // The variant is switched to the new alternative before its values are read, so after a failure
  // `source` may already differ from what it held. Callers must go by the returned flag.
  return json::Codec<A>::read(source.emplace<A>(), json::Value(rest), r);
}

// Sources are written only in the object form; the array form is accepted on reading and turned
// into the same variant.
struct SourceForms {
  static void write(const Source& v, json::Writer& w) { json::write_to(w, v); }
  static bool read(Source& v, const json::Value& in, json::ValueReader& r) {
    const json::Value::Array* items = in.array();
    if (!items) return json::Codec<Source>::read(v, in, r);
    // An empty array has no tag, so it gives the same message as an object without "type".
    if (items->empty()) return r.fail("missing field `type`");
    const std::string* tag = items->front().string();
    if (!tag) return r.fail_invalid_type(items->front(), "variant identifier");
    // The tag is taken off before the values are read, so length errors count only the variant's
    // own values: ["file"] is reported as length 0, not 1.
    const json::Value::Array rest(items->begin() + 1, items->end());
    if (*tag == "file") return read_positional<FileSource>(v, rest, r);
    if (*tag == "sum") return read_positional<SumSource>(v, rest, r);
    if (*tag == "rendered") return read_positional<RenderedSource>(v, rest, r);
    return r.fail(fmt::format("unknown variant `{}`, expected one of `file`, `sum`, `rendered`", *tag));
  }
  static bool read(Source& v, json::TextReader& r) {
    // Peeking consumes nothing, so the ordinary codec still sees the whole value. Only an array is
    // first built into a tree, which lets both readers share the tag handling above.
    if (r.peek() != '[') return json::Codec<Source>::read(v, r);
    json::Value tree;
    if (!r.value(tree, true)) return false;
    json::ValueReader inner(true);
    // The inner reader keeps its own error, so its message has to be handed to the text reader or
    // the caller would not see the cause.
    if (!read(v, tree, inner)) return r.fail_here(inner.take_error().message);
    return true;
  }
};

// The marker file's own shape; written only.
struct Marker {
  FixRecord plan;
  std::string spec;
  std::uint32_t spec_revision = 0;
};
QUOR_JSON_RECORD(Marker);

const json::Table& json_table(const Marker*) {
  // clang-format off
  static const json::Record<Marker> t = json::record<Marker>("Marker")
      .field<&Marker::plan>("plan")
      .field<&Marker::spec>("spec")
      .field<&Marker::spec_revision>("specRevision");
  // clang-format on
  return t;
}

}  // namespace

// The names stand in the order of the `StepKind` enumerators, and a new kind needs its name at the
// same place.
const json::Enum& json_enum(const StepKind*) {
  static const json::Enum e("StepKind", {"convert", "rename", "tags", "gain", "make", "layout", "bext"});
  return e;
}

// The variant tables carry the names the positional form's length errors use.
const json::Table& json_table(const FileSource*) {
  // clang-format off
  static const json::Record<FileSource> t = json::record<FileSource>("variant Source::File")
      .field<&FileSource::rel>("rel");
  // clang-format on
  return t;
}

// Here "length_of" keeps its underscore, unlike the camel case keys of the plan; plans already
// written depend on the exact spelling.
const json::Table& json_table(const SumSource*) {
  // clang-format off
  static const json::Record<SumSource> t = json::record<SumSource>("variant Source::Sum")
      .field<&SumSource::inputs>("inputs")
      .field<&SumSource::length_of>("length_of")
      .field<&SumSource::channels>("channels");
  // clang-format on
  return t;
}

// An absent hash leaves its key out altogether, while an absent `length_of` in a sum is written as
// null.
const json::Table& json_table(const RenderedSource*) {
  // clang-format off
  static const json::Record<RenderedSource> t = json::record<RenderedSource>("variant Source::Rendered")
      .field<&RenderedSource::path>("path")
      .field<&RenderedSource::hash>("hash").defaulted().omit_when_absent();
  // clang-format on
  return t;
}

// These tags must stay the same as those compared in `SourceForms::read`, which repeats them for
// the array form and in its error text.
const json::Tagged& json_tagged(const Source*) {
  // clang-format off
  static const auto t = json::tagged<Source>("Source", "type")
      .variant<FileSource>("file")
      .variant<SumSource>("sum")
      .variant<RenderedSource>("rendered");
  // clang-format on
  return t;
}

// The `source` field goes through `SourceForms`, which is what admits the array form. Tags may be
// left out of an object but not out of an array, where "keep" follows them and would otherwise
// shift its place.
const json::Table& json_table(const PlannedFile*) {
  using P = PlannedFile;
  // clang-format off
  static const json::Record<P> t = json::record<P>("PlannedFile")
      .field<&P::out>("out")
      .field<&P::source>("source").with<SourceForms>()
      .field<&P::convert>("convert")
      .field<&P::gain_db>("gainDb")
      .field<&P::tags>("tags").defaulted().array_required()
      .field<&P::keep>("keep");
  // clang-format on
  return t;
}

const json::Table& json_table(const FixStep*) {
  // clang-format off
  static const json::Record<FixStep> t = json::record<FixStep>("FixStep")
      .field<&FixStep::kind>("kind")
      .field<&FixStep::rule>("rule")
      .field<&FixStep::file>("file")
      .field<&FixStep::what>("what");
  // clang-format on
  return t;
}

const json::Table& json_table(const ManualFix*) {
  // clang-format off
  static const json::Record<ManualFix> t = json::record<ManualFix>("ManualFix")
      .field<&ManualFix::rule>("rule")
      .field<&ManualFix::subject>("subject")
      .field<&ManualFix::what>("what")
      .field<&ManualFix::why>("why");
  // clang-format on
  return t;
}

const json::Table& json_table(const Coming*) {
  // clang-format off
  static const json::Record<Coming> t = json::record<Coming>("Coming")
      .field<&Coming::track>("track")
      .field<&Coming::version>("version")
      .field<&Coming::what>("what");
  // clang-format on
  return t;
}

// Compact text follows this order of fields, and so does the array form.
const json::Table& json_table(const FixPlan*) {
  using P = FixPlan;
  // clang-format off
  static const json::Record<P> t = json::record<P>("FixPlan")
      .field<&P::root>("root")
      .field<&P::out_dir>("outDir")
      .field<&P::folder_name>("folderName")
      .field<&P::spec_name>("specName")
      .field<&P::spec_revision>("specRevision")
      .field<&P::files>("files")
      .field<&P::steps>("steps")
      .field<&P::manual>("manual")
      .field<&P::coming>("coming")
      .field<&P::extras>("extras")
      .field<&P::left_out>("leftOut")
      .field<&P::unchanged>("unchanged");
  // clang-format on
  return t;
}

// The sorted layout puts "plan" before "spec" and "specRevision", and also orders the keys inside
// the record, whatever the order of the tables.
std::string marker_text(const FixRecord& record, std::string_view spec_name, std::uint32_t spec_revision) {
  const Marker marker{record, std::string(spec_name), spec_revision};
  // Only strings and whole numbers: the write cannot fail.
  return json::write(marker, json::Layout::PrettySorted).value_or(std::string());
}

}  // namespace quor_core::delivery::fix
