#include "quor-core/metadata/csv.hpp"

#include <fmt/format.h>

#include "quor-core/json/record.hpp"

namespace quor_core::metadata::csv {

const json::Enum& json_enum(const TargetKind*) {
  static const json::Enum e("TargetKind", {"fileName", "path", "field", "relation", "parentTitle",
                                           "parentFile", "versionOf", "ignore"});
  return e;
}

const json::Table& json_table(const Column*) {
  // clang-format off
  static const json::Record<Column> t = json::record<Column>("Column")
      .field<&Column::header>("header")
      .field<&Column::target>("target");
  // clang-format on
  return t;
}

const json::Table& json_table(const Template*) {
  // clang-format off
  static const json::Record<Template> t = json::record<Template>("Template")
      .field<&Template::headers>("headers")
      .field<&Template::rows>("rows")
      .field<&Template::row_files>("rowFiles");
  // clang-format on
  return t;
}

const json::Table& json_table(const Link*) {
  // clang-format off
  static const json::Record<Link> t = json::record<Link>("Link")
      .field<&Link::relation>("relation")
      .field<&Link::parent_title>("parentTitle")
      .field<&Link::parent_file>("parentFile")
      .field<&Link::version>("version");
  // clang-format on
  return t;
}

const json::Table& json_table(const TableFile*) {
  // clang-format off
  static const json::Record<TableFile> t = json::record<TableFile>("TableFile")
      .field<&TableFile::rel_path>("relPath")
      .field<&TableFile::meta>("meta")
      .field<&TableFile::link>("link").array_defaulted();
  // clang-format on
  return t;
}

namespace {

// The content that goes with a kind: a field for "field", null for every other kind. From
// buffered content a field may also be given by its index, which the field's own codec allows.
bool read_content(Target& v, const json::Value& content, json::ValueReader& r) {
  if (v.kind != TargetKind::Field) {
    if (content.is_null()) return true;
    return r.fail_invalid_type(content, "unit");
  }
  Field f{};
  if (!json::Codec<Field>::read(f, content, r)) return false;
  v.field = f;
  return true;
}

bool read_kind(Target& v, const json::Value& value, json::ValueReader& r) {
  TargetKind kind{};
  if (!json::Codec<TargetKind>::read(kind, value, r)) return false;
  v.kind = kind;
  return true;
}

}  // namespace
}  // namespace quor_core::metadata::csv

namespace quor_core::json {

using metadata::csv::Target;
using metadata::csv::TargetKind;

void Codec<Target, void>::write(const Target& v, Writer& w) {
  w.begin_object();
  w.key("kind");
  Codec<TargetKind>::write(v.kind, w);
  if (v.kind == TargetKind::Field && v.field) {
    w.key("field");
    Codec<metadata::Field>::write(*v.field, w);
  }
  w.end_object();
}

bool Codec<Target, void>::read(Target& v, TextReader& r) {
  const int c = r.peek();
  if (c != '{' && c != '[') return r.fail_invalid_type("struct Target");
  // Whether "field" came before "kind" matters, so the members are kept in the order written.
  Value tree;
  if (!r.value(tree, true)) return false;
  ValueReader inner(false);
  return read(v, tree, inner) || r.fail_here(inner.take_error().message);
}

bool Codec<Target, void>::read(Target& v, const Value& in, ValueReader& r) {
  v = Target{};
  if (const Value::Array* items = in.array()) {
    if (items->size() < 2)
      return r.fail(fmt::format("invalid length {}, expected struct Target with 2 elements", items->size()));
    if (items->size() > 2)
      return r.fail(fmt::format("invalid length {}, expected fewer elements in array", items->size()));
    if (!(*items)[0].is_string()) return r.fail_invalid_type((*items)[0], "variant identifier");
    if (!metadata::csv::read_kind(v, (*items)[0], r)) return false;
    return metadata::csv::read_content(v, (*items)[1], r);
  }
  const Value::Object* members = in.object();
  if (!members) return r.fail_invalid_type(in, "struct Target");
  bool have_kind = false;
  const Value* early_field = nullptr;  // "field" met before "kind"
  bool have_field = false;
  for (const Member& m : *members) {
    if (m.key == "kind") {
      if (have_kind) return r.fail("duplicate field `kind`");
      have_kind = true;
      if (!metadata::csv::read_kind(v, m.value, r)) return false;
    } else if (m.key == "field") {
      if (have_field) return r.fail("duplicate field `field`");
      have_field = true;
      if (!have_kind) {
        early_field = &m.value;
        continue;
      }
      if (!metadata::csv::read_content(v, m.value, r)) return false;
    }
  }
  if (!have_kind) return r.fail("missing field `kind`");
  if (early_field) {
    ValueReader buffered(true);
    if (!metadata::csv::read_content(v, *early_field, buffered)) return r.fail(buffered.take_error().message);
  }
  if (v.kind == TargetKind::Field && !v.field) return r.fail("missing field `field`");
  return true;
}

}  // namespace quor_core::json
