// The one list of metadata fields that every tag format, the CSV columns, the presets, the
// metadata commands and a specification's metadata rules share. Wherever a field is named in
// JSON it is spelled by its word; a map of field values is a JSON object keyed by those words,
// held and written in field order whatever order it was read or filled in.
//
//   FieldMap m{{Field::Keywords, "dark"}, {Field::Title, "Rain"}};
//   json::write(m);   // {"title":"Rain","keywords":"dark"}
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quor-core/json/fwd.hpp"

namespace quor_core::metadata {

// "title", "artist", "album", "composers", "publishers", "isrc", "iswc", "pro", "catalogueNumber",
// "description", "bpm", "key", "genre", "mood", "instrumentation", "versionType", "explicit",
// "vocals", "tempoFeel", "keywords"; exact words only.
enum class Field : std::uint8_t {
  Title,
  Artist,
  Album,
  Composers,
  Publishers,
  Isrc,
  Iswc,
  Pro,
  CatalogueNumber,
  Description,
  Bpm,
  Key,
  Genre,
  Mood,
  Instrumentation,
  VersionType,
  Explicit,
  Vocals,
  TempoFeel,
  Keywords,
};
QUOR_JSON_ENUM(Field);

inline constexpr int kFieldCount = 20;

// The metadata of one file: field to text. A key that is no field word fails the read; a field
// given twice keeps the later value.
using FieldMap = std::map<Field, std::string>;
// Field to a list of texts (the accepted and typed values of a track's details).
using FieldLists = std::map<Field, std::vector<std::string>>;

}  // namespace quor_core::metadata
