/*
 * Ties the delivery records to JSON and builds two texts, the cache's build text and the cutdown
 * record file. Each json_table overload hands the JSON layer one static table that pairs members
 * with keys, and the layer reads and writes through it. The pointer parameter only picks the
 * overload and is not read. Table order is the order of keys in compact output and, for a record
 * read from an array, the position of each value, so moving a field changes the format.
 * record_file_text copies its arguments into a local record and writes that with sorted keys.
 */
#include "quor-core/cutdown/deliver/deliver.hpp"

#include <fmt/format.h>

#include "quor-core/json/record.hpp"

namespace quor_core::json {

// A mix type entry is a three-value array, [name, available, reason or null]; the layer has no
// tuple form, so the entry gets its own codec (used by the preview's table in this file only).
template <>
struct Codec<cutdown::deliver::MixTypeEntry> {
  // The array keeps its three places even without a reason, because read refuses another size:
  // {"full", true, none} becomes ["full",true,null].
  static void write(const cutdown::deliver::MixTypeEntry& e, Writer& w) {
    w.begin_array();
    w.string(e.name);
    w.boolean(e.available);
    if (e.reason)
      w.string(*e.reason);
    else
      w.null();
    w.end_array();
  }
  // The size check has to come before the indexing below. The reads stop at the first failure, so
  // a refused entry may already have its name or availability overwritten.
  static bool read(cutdown::deliver::MixTypeEntry& e, const Value& in, ValueReader& r) {
    const Value::Array* parts = in.array();
    if (!parts) return r.fail_invalid_type(in, "a tuple of size 3");
    if (parts->size() != 3)
      return r.fail(fmt::format("invalid length {}, expected a tuple of size 3", parts->size()));
    return Codec<std::string>::read(e.name, (*parts)[0], r) &&
           Codec<bool>::read(e.available, (*parts)[1], r) &&
           Codec<std::optional<std::string>>::read(e.reason, (*parts)[2], r);
  }
  // Text is first parsed into a tree and then given to the overload above, so both routes accept
  // the same entries. Only the message of the inner error is passed on, through the outer reader.
  static bool read(cutdown::deliver::MixTypeEntry& e, TextReader& r) {
    Value tree;
    if (!r.value(tree, false)) return false;
    ValueReader inner(false);
    if (!read(e, tree, inner)) return r.fail_here(inner.take_error().message);
    return true;
  }
};

}  // namespace quor_core::json

namespace quor_core::cutdown::deliver {

namespace {

// The cutdown record file's own shape; written only.
struct RecordFile {
  std::vector<EditRecord> edits;
  std::vector<render::Made> made;
  std::vector<Refusal> refused;
  std::string track;
};
QUOR_JSON_RECORD(RecordFile);

const json::Table& json_table(const RecordFile*) {
  // clang-format off
  static const json::Record<RecordFile> t = json::record<RecordFile>("RecordFile")
      .field<&RecordFile::edits>("edits")
      .field<&RecordFile::made>("made")
      .field<&RecordFile::refused>("refused")
      .field<&RecordFile::track>("track");
  // clang-format on
  return t;
}

}  // namespace

// Only "length" is required. The order here is also the array form: in
// [30,null,null,null,null,false] the last value is "chose", which may be missing but, unlike the
// four optionals before it, may not be null.
const json::Table& json_table(const Choice*) {
  // clang-format off
  static const json::Record<Choice> t = json::record<Choice>("Choice")
      .field<&Choice::length>("length")
      .field<&Choice::candidate>("candidate").array_defaulted()
      .field<&Choice::segments>("segments").array_defaulted()
      .field<&Choice::pick>("pick").array_defaulted()
      .field<&Choice::edit>("edit").array_defaulted()
      .field<&Choice::chose>("chose").defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const Refusal*) {
  // clang-format off
  static const json::Record<Refusal> t = json::record<Refusal>("Refusal")
      .field<&Refusal::length>("length")
      .field<&Refusal::why>("why");
  // clang-format on
  return t;
}

const json::Table& json_table(const LengthView*) {
  // clang-format off
  static const json::Record<LengthView> t = json::record<LengthView>("LengthView")
      .field<&LengthView::length>("length")
      .field<&LengthView::refused>("refused")
      .field<&LengthView::notes>("notes")
      .field<&LengthView::candidates>("candidates")
      .field<&LengthView::learnt>("learnt")
      .field<&LengthView::more>("more");
  // clang-format on
  return t;
}

const json::Table& json_table(const SectionView*) {
  // clang-format off
  static const json::Record<SectionView> t = json::record<SectionView>("SectionView")
      .field<&SectionView::start>("start")
      .field<&SectionView::end>("end")
      .field<&SectionView::label>("label")
      .field<&SectionView::hook>("hook");
  // clang-format on
  return t;
}

// The mix types use the codec at the top of the file, which must stay declared ahead of this
// table's use of it.
const json::Table& json_table(const Preview*) {
  using P = Preview;
  // clang-format off
  static const json::Record<P> t = json::record<P>("Preview")
      .field<&P::track>("track")
      .field<&P::duration>("duration")
      .field<&P::tempo>("tempo")
      .field<&P::meter>("meter")
      .field<&P::key>("key")
      .field<&P::grid>("grid")
      .field<&P::bars>("bars")
      .field<&P::sections>("sections")
      .field<&P::ending>("ending")
      .field<&P::stems>("stems")
      .field<&P::roles>("roles")
      .field<&P::left_out>("leftOut")
      .field<&P::lengths>("lengths")
      .field<&P::mix_types>("mixTypes")
      .field<&P::stems_key>("stemsKey");
  // clang-format on
  return t;
}

// Only "build" may be missing; without one of the other keys the record is refused.
const json::Table& json_table(const Cached*) {
  // clang-format off
  static const json::Record<Cached> t = json::record<Cached>("Cached")
      .field<&Cached::format>("format")
      .field<&Cached::build>("build").defaulted()
      .field<&Cached::map>("map")
      .field<&Cached::sim>("sim")
      .field<&Cached::roles>("roles")
      .field<&Cached::found>("found");
  // clang-format on
  return t;
}

// Only the ends are trimmed: for "  abc\n" the first kept index is 2 and the last is 4, so 4 - 2 +
// 1 = 3 characters remain and "0.1.0" gives "0.1.0+abc".
std::string build_text(std::string_view version, std::string_view revision) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const std::size_t first = revision.find_first_not_of(kSpace);
  // An empty or all-blank revision leaves here, so the search from the back below is sure to find
  // a character.
  if (first == std::string_view::npos) return std::string(version);
  const std::string_view trimmed = revision.substr(first, revision.find_last_not_of(kSpace) - first + 1);
  return fmt::format("{}+{}", version, trimmed);
}

std::string record_file_text(std::string_view track, const std::vector<EditRecord>& edits,
                             const std::vector<render::Made>& made, const std::vector<Refusal>& refused) {
  // Filled by position, so the arguments must follow the member order of RecordFile.
  const RecordFile file{edits, made, refused, std::string(track)};
  // Texts and numbers only: the write cannot fail.
  return json::write(file, json::Layout::PrettySorted).value_or(std::string());
}

}  // namespace quor_core::cutdown::deliver
