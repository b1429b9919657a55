#include "quor-core/model/lexicon.hpp"

#include <array>

#include "quor-core/json/record.hpp"

namespace quor_core::lexicon {
namespace {

constexpr std::array<std::string_view, 10> kNames = {
    "drums", "bass", "guitars", "keys", "synths", "stringsBrass", "vocals", "fx", "reference", "unknown"};

// Every name a reader takes, in the order an unknown-name error lists them, and what each reads as.
const json::Enum& read_names() {
  static const json::Enum e("Group", {"drums", "bass", "guitars", "keys", "synths", "stringsBrass",
                                      "backingVocals", "leadVocal", "vocals", "fx", "reference", "unknown"});
  return e;
}
constexpr std::array<Group, 12> kReadAs = {
    Group::Drums,  Group::Bass,   Group::Guitars, Group::Keys, Group::Synths,    Group::StringsBrass,
    Group::Vocals, Group::Vocals, Group::Vocals,  Group::Fx,   Group::Reference, Group::Unknown};

}  // namespace

std::string_view group_name(Group group) noexcept { return kNames[static_cast<std::size_t>(group)]; }

std::optional<Group> group_from_name(std::string_view name) noexcept {
  const int i = read_names().find(name);
  if (i < 0) return std::nullopt;
  return kReadAs[static_cast<std::size_t>(i)];
}

const json::Enum& json_enum(const Mode*) {
  static const json::Enum e("Mode", {"major", "minor"});
  return e;
}

const json::Table& json_table(const MusicalKey*) {
  // clang-format off
  static const json::Record<MusicalKey> t = json::record<MusicalKey>("MusicalKey")
      .field<&MusicalKey::tonic>("tonic")
      .field<&MusicalKey::mode>("mode");
  // clang-format on
  return t;
}

const json::Table& json_table(const UserTerm*) {
  // clang-format off
  static const json::Record<UserTerm> t = json::record<UserTerm>("UserTerm")
      .field<&UserTerm::term>("term")
      .field<&UserTerm::group>("group")
      .field<&UserTerm::instrument>("instrument");
  // clang-format on
  return t;
}

}  // namespace quor_core::lexicon

namespace quor_core::json {

using lexicon::Group;

void Codec<Group, void>::write(const Group& v, Writer& w) { w.string(lexicon::group_name(v)); }

bool Codec<Group, void>::read(Group& v, TextReader& r) {
  int i = 0;
  if (!internal::read_enum(lexicon::read_names(), i, r)) return false;
  v = lexicon::kReadAs[static_cast<std::size_t>(i)];
  return true;
}

bool Codec<Group, void>::read(Group& v, const Value& in, ValueReader& r) {
  int i = 0;
  if (!internal::read_enum(lexicon::read_names(), i, in, r)) return false;
  v = lexicon::kReadAs[static_cast<std::size_t>(i)];
  return true;
}

std::string_view KeyCodec<Group>::write(const Group& k) { return lexicon::group_name(k); }

bool KeyCodec<Group>::take(Group& k, std::string_view text, std::string& error) {
  const std::optional<Group> g = lexicon::group_from_name(text);
  if (!g) {
    error = lexicon::read_names().unknown(text);
    return false;
  }
  k = *g;
  return true;
}

}  // namespace quor_core::json
