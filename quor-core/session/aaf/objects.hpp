// The AAF objects that describe a built session: a composition whose tracks play master clips,
// which play file sources (the WAV files, reached by URL), which come from import sources; plus a
// timecode track. Objects are plain trees of properties and children; the writer lays them out
// in the compound file.
//
//   aaf::Obj header = aaf::header_object(session);   // stored as "Header-2"
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/session/aaf/cfb.hpp"

namespace quor_core::aaf {

using Auid = std::array<std::uint8_t, 16>;
using MobId = std::array<std::uint8_t, 32>;

// Stored forms of property values.
inline constexpr std::uint8_t kFormData = 0x82;
inline constexpr std::uint8_t kFormStrong = 0x22;
inline constexpr std::uint8_t kFormStrongVector = 0x32;
inline constexpr std::uint8_t kFormStrongSet = 0x3A;
inline constexpr std::uint8_t kFormWeak = 0x02;

// Weak reference tags: which collection of the base image a reference points into.
inline constexpr std::uint16_t kTagDataDefinition = 2;
inline constexpr std::uint16_t kTagContainerDefinition = 3;
inline constexpr std::uint16_t kTagOperationDefinition = 4;

// Class bytes of the classes the session uses (see `class_auid`).
namespace classes {
inline constexpr std::uint8_t kFiller = 0x09, kOperationGroup = 0x0A, kSequence = 0x0F, kSourceClip = 0x11,
                              kTimecode = 0x14, kContentStorage = 0x18, kWaveDescriptor = 0x2C,
                              kHeader = 0x2F, kIdentification = 0x30, kNetworkLocator = 0x32,
                              kCompositionMob = 0x35, kMasterMob = 0x36, kSourceMob = 0x37,
                              kTimelineMobSlot = 0x3B, kImportDescriptor = 0x4A;
}

struct Prop {
  std::uint16_t pid = 0;
  std::uint8_t form = kFormData;
  Bytes value;
};

struct Obj;

// The objects below one strong reference property: one object, a vector, or a set keyed by MobID.
struct Child {
  enum class Kind : std::uint8_t { Single, Vector, Set };
  Kind kind = Kind::Single;
  std::string name;  // the storage or collection name, also the property's value
  std::vector<Obj> objects;
  std::vector<MobId> keys;  // a set's keys, one per object
  std::uint16_t key_pid = 0;
};

struct Obj {
  Clsid clsid{};
  std::vector<Prop> props;  // in the order added; nothing is sorted
  std::vector<Child> children;

  Obj& data(std::uint16_t pid, Bytes value);
  Obj& weak(std::uint16_t pid, std::uint16_t tag, const Auid& definition);
  Obj& strong(std::uint16_t pid, std::string name, Obj child);
  Obj& vector(std::uint16_t pid, std::string name, std::vector<Obj> elements);
  Obj& set(std::uint16_t pid, std::string name, std::uint16_t key_pid,
           std::vector<std::pair<MobId, Obj>> elements);
};

// One linked audio file of the session.
struct Clip {
  std::string name;
  std::string url;
  Bytes summary;  // the WAV's header as a WAVEDescriptor carries it
  std::uint64_t frames = 0;
  std::uint64_t position = 0;  // in samples at the session rate
  std::uint16_t channels = 0;
};

struct Session {
  std::string name;
  std::vector<Clip> clips;
  std::string seed;  // unique to the build: link root, "|", Unix seconds
  std::string version;
  std::int64_t created = 0;  // Unix seconds, UTC
  std::uint32_t rate = 1;
  bool channel_groups = false;  // multichannel clips play through an operation group
};

// The 16 bytes of an AUID text: hex digits paired in order (others skipped, missing ones 0),
// the first field and the next two stored little-endian, the last eight as written.
[[nodiscard]] Auid auid(std::string_view text);
// The class AUID 0d010101-0101-XX00-060e-2b3402060101 of class byte XX.
[[nodiscard]] Auid class_auid(std::uint8_t class_byte);
// UTF-16LE code units followed by a zero unit.
[[nodiscard]] Bytes utf16z(std::string_view text);
// Year (16-bit), month, day, hour, minute, second and hundredths 0 of Unix seconds, in UTC.
[[nodiscard]] Bytes timestamp_bytes(std::int64_t unix_seconds);
// numerator/1 as two signed 32-bit numbers.
[[nodiscard]] Bytes rational_bytes(std::int32_t numerator);
// The UMID label, length 0x13, three zero instance bytes and the first 16 bytes of BLAKE3(naming).
[[nodiscard]] MobId mob_id(std::string_view naming);

[[nodiscard]] Obj component(std::uint8_t class_byte, std::uint64_t length);
[[nodiscard]] Obj source_clip(std::uint64_t length, const MobId& source, std::uint32_t source_slot);
[[nodiscard]] Obj timeline_slot(std::uint32_t slot_id, std::string_view slot_name, Bytes edit_rate,
                                Obj segment, std::optional<std::uint32_t> physical_track);
[[nodiscard]] Obj mob(std::uint8_t class_byte, const MobId& id, std::string_view name, const Bytes& timestamp,
                      std::vector<Obj> slots);
// One slot per channel number from `first` to `last` inclusive (none when last < first).
[[nodiscard]] std::vector<Obj> channel_slots(std::uint32_t first, std::uint32_t last,
                                             const std::function<Obj(std::uint32_t)>& make_slot);

// The content's mobs with their MobIDs: the composition, then per clip its master, file source and
// import source mobs.
[[nodiscard]] std::vector<std::pair<MobId, Obj>> mobs(const Session& session);
// The Header with everything below it except the dictionary, which the base image supplies.
[[nodiscard]] Obj header_object(const Session& session);

}  // namespace quor_core::aaf
