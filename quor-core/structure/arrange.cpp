/*
 * Ties the structure records to their JSON keys. Each json_table overload builds its table once,
 * on first use, and the order of the fields is both the order of writing and the order of the
 * array form. Lists that need their own reading go through read_list, which has one form for
 * streamed text and one for a parsed value. The flag codec uses it, and BarNumber, BarNumbers and
 * BarRows build on one another so that null turns into not-a-number just in the fields that name
 * them through with<>.
 */
#include "quor-core/structure/arrange.hpp"

#include <limits>

#include "quor-core/json/record.hpp"

namespace quor_core::arrange {
namespace {

// Reads a sequence, `each` reading one element at the reader's position.
template <class Each>
bool read_list(json::TextReader& r, Each each) {
  // The kind is checked before anything is consumed, so a string or an object here is reported as
  // a wrong type.
  if (r.peek() != '[') return r.fail_invalid_type("a sequence");
  if (!r.enter()) return false;
  r.bump();
  bool first = true, more = false;
  for (;;) {
    // The return value tells of failure and `more` of the end of the list, so [] leaves the loop
    // without calling `each`.
    if (!r.next_element(first, more)) return false;
    if (!more) break;
    if (!each()) return false;
  }
  // The closing bracket is still unread when the loop ends. It has to be taken here, or the caller
  // would meet it in place of the next comma or key.
  r.bump();
  r.leave();
  return true;
}

// The same from a parsed value, `each` reading one element.
template <class Each>
bool read_list(const json::Value& in, json::ValueReader& r, Each each) {
  const json::Value::Array* items = in.array();
  if (!items) return r.fail_invalid_type(in, "a sequence");
  // Stops at the first element that fails. The target then holds the elements before it, so a
  // caller must not use the list after a false return.
  for (const json::Value& item : *items)
    if (!each(item)) return false;
  return true;
}

}  // namespace
}  // namespace quor_core::arrange

namespace quor_core::json {

// Lists of flags ("lead_across", the roles' "lead_bars"): std::vector<bool> hands out proxies,
// not references, so the layer's list codec can't fill it; this one reads each flag by value.
template <>
struct Codec<std::vector<bool>> {
  // This specialisation stands ahead of the tables because it has to be declared before a use that
  // would instantiate the general codec for the same type.
  static void write(const std::vector<bool>& v, Writer& w) {
    w.begin_array();
    for (const bool b : v) w.boolean(b);
    w.end_array();
  }
  // Clearing first makes a read replace the old flags instead of adding to them. Each flag goes
  // through a plain bool, as push_back needs no reference into the list.
  static bool read(std::vector<bool>& v, TextReader& r) {
    v.clear();
    return arrange::read_list(r, [&] {
      bool b = false;
      if (!Codec<bool>::read(b, r)) return false;
      v.push_back(b);
      return true;
    });
  }
  static bool read(std::vector<bool>& v, const Value& in, ValueReader& r) {
    v.clear();
    return arrange::read_list(in, r, [&](const Value& item) {
      bool b = false;
      if (!Codec<bool>::read(b, item, r)) return false;
      v.push_back(b);
      return true;
    });
  }
};

}  // namespace quor_core::json

namespace quor_core::arrange {

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A per-bar number: null (a bar with no frames, written as null) reads as not-a-number.
struct BarNumber {
  // In JSON a value starting with n can only be null, so one character decides. The n is taken and
  // ident checks the remaining "ull"; a misspelt word fails there, after v has already been set,
  // so v counts only when the result is true.
  static bool read(double& v, json::TextReader& r) {
    if (r.peek() == 'n') {
      r.bump();
      v = kNan;
      return r.ident("ull");
    }
    return json::Codec<double>::read(v, r);
  }
  static bool read(double& v, const json::Value& in, json::ValueReader& r) {
    if (in.is_null()) {
      v = kNan;
      return true;
    }
    return json::Codec<double>::read(v, in, r);
  }
};

// A list of per-bar numbers.
struct BarNumbers {
  // Writing needs nothing special, since the layer's own list writer puts null for not-a-number.
  static void write(const std::vector<double>& v, json::Writer& w) { json::write_to(w, v); }
  static bool read(std::vector<double>& v, json::TextReader& r) {
    v.clear();
    // The new element is added first and filled through the reference. That reference holds
    // because the list does not grow again until this element has been read.
    return read_list(r, [&] { return BarNumber::read(v.emplace_back(), r); });
  }
  static bool read(std::vector<double>& v, const json::Value& in, json::ValueReader& r) {
    v.clear();
    return read_list(in, r,
                     [&](const json::Value& item) { return BarNumber::read(v.emplace_back(), item, r); });
  }
};

// A list of per-bar rows of numbers.
struct BarRows {
  static void write(const std::vector<std::vector<double>>& v, json::Writer& w) { json::write_to(w, v); }
  static bool read(std::vector<std::vector<double>>& v, json::TextReader& r) {
    v.clear();
    // Null is accepted for a number inside a row but not for a row: [[0.5,null]] reads, [null]
    // fails because BarNumbers asks for a sequence.
    return read_list(r, [&] { return BarNumbers::read(v.emplace_back(), r); });
  }
  static bool read(std::vector<std::vector<double>>& v, const json::Value& in, json::ValueReader& r) {
    v.clear();
    return read_list(in, r,
                     [&](const json::Value& item) { return BarNumbers::read(v.emplace_back(), item, r); });
  }
};

}  // namespace

// The pointer parameter has no name and is never read; its type alone picks the overload.
const json::Table& json_table(const Section*) {
  // clang-format off
  static const json::Record<Section> t = json::record<Section>("Section")
      .field<&Section::start>("start")
      .field<&Section::end>("end")
      .field<&Section::label>("label")
      .field<&Section::db>("db")
      .field<&Section::lead>("lead")
      .field<&Section::vocal_rep>("vocal_rep")
      .field<&Section::groups>("groups");
  // clang-format on
  return t;
}

const json::Table& json_table(const Hook*) {
  // clang-format off
  static const json::Record<Hook> t = json::record<Hook>("Hook")
      .field<&Hook::label>("label")
      .field<&Hook::sections>("sections")
      .field<&Hook::use>("use")
      .field<&Hook::start>("start")
      .field<&Hook::end>("end")
      .field<&Hook::repeats>("repeats")
      .field<&Hook::lead>("lead")
      .field<&Hook::score>("score");
  // clang-format on
  return t;
}

const json::Table& json_table(const StemInfo*) {
  // clang-format off
  static const json::Record<StemInfo> t = json::record<StemInfo>("StemInfo")
      .field<&StemInfo::name>("name")
      .field<&StemInfo::group>("group")
      .field<&StemInfo::file>("file");
  // clang-format on
  return t;
}

// The optional members may be missing from the text, but "kind" and "say" must be there.
const json::Table& json_table(const Ending*) {
  // clang-format off
  static const json::Record<Ending> t = json::record<Ending>("Ending")
      .field<&Ending::kind>("kind")
      .field<&Ending::say>("say")
      .field<&Ending::fade_bar>("fade_bar")
      .field<&Ending::hit>("hit")
      .field<&Ending::hit_bar>("hit_bar")
      .field<&Ending::tail>("tail")
      .field<&Ending::end>("end");
  // clang-format on
  return t;
}

// "lead_bars" holds pairs whose second part is a flag list, read by the codec above, so
// [[0,[true,false]]] works and [[0,[1]]] is refused.
const json::Table& json_table(const Roles*) {
  // clang-format off
  static const json::Record<Roles> t = json::record<Roles>("Roles")
      .field<&Roles::lead_bars>("lead_bars")
      .field<&Roles::vocal_like>("vocal_like")
      .field<&Roles::why>("why");
  // clang-format on
  return t;
}

// Positions count in the array form: from 0, "meter" is 4, "tempo" 5 and "hook" 31 of 34 members,
// so inserting or moving a field changes how arrays are read. A new per-bar number list that can
// hold not-a-number needs with<BarNumbers> or with<BarRows>, or its own null will be refused on
// reading. The similarity member is left out on purpose, yet operator== compares it, so a map that
// holds the table differs from its copy read back.
const json::Table& json_table(const StructureMap*) {
  using M = StructureMap;
  // clang-format off
  static const json::Record<M> t = json::record<M>("StructureMap")
      .field<&M::id>("id")
      .field<&M::duration>("duration")
      .field<&M::music>("music")
      .field<&M::grid>("grid")
      .field<&M::meter>("meter")
      .field<&M::tempo>("tempo")
      .field<&M::beats>("beats")
      .field<&M::pickup>("pickup")
      .field<&M::bars>("bars")
      .field<&M::groups>("groups")
      .field<&M::bar_db>("bar_db").with<BarNumbers>()
      .field<&M::active>("active")
      .field<&M::group_db>("group_db").with<BarRows>()
      .field<&M::stem_active>("stem_active")
      .field<&M::stems>("stems")
      .field<&M::lead_groups>("lead_groups")
      .field<&M::lead_across>("lead_across")
      .field<&M::lead_bar>("lead_bar").with<BarNumbers>()
      .field<&M::lead_spans>("lead_spans")
      .field<&M::lead_spans_in>("lead_spans_in")
      .field<&M::lead_spans_out>("lead_spans_out")
      .field<&M::fill>("fill")
      .field<&M::fill_busy>("fill_busy")
      .field<&M::chroma>("chroma").with<BarRows>()
      .field<&M::timbre>("timbre").with<BarRows>()
      .field<&M::key>("key")
      .field<&M::bar_key>("bar_key")
      .field<&M::intro_bar>("intro_bar")
      .field<&M::phrase>("phrase")
      .field<&M::vocal_rep>("vocal_rep")
      .field<&M::sections>("sections")
      .field<&M::hook>("hook")
      .field<&M::arc>("arc")
      .field<&M::ending>("ending");
  // clang-format on
  return t;
}

}  // namespace quor_core::arrange
