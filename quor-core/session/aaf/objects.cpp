/*
 * Turns a `Session` into the tree of AAF objects that the compound file will hold. `header_object`
 * is the entry point; it calls `mobs`, which builds three mobs per clip and one composition out of
 * the smaller builders for slots, clips and components. Mobs refer to each other by id and slot
 * number, not by nesting: composition to master, master to file source, file source to import
 * source. Ids are hashes of the session's seed and the clip's place and URL, so equal input gives
 * equal ids. Property values are turned into little-endian bytes as they are added, and children
 * are moved into their parents once complete.
 */
#include "quor-core/session/aaf/objects.hpp"

#include <algorithm>
#include <limits>

#include "quor-core/base/hash.hpp"
#include "quor-core/base/numbers.hpp"

namespace quor_core::aaf {
namespace {

// Written into each weak reference as the property by which the target definition is identified.
constexpr std::uint16_t kKeyIdentification = 0x1B01;
// Used both for a mob's own id and as the key property of the mob set, so the two cannot drift
// apart.
constexpr std::uint16_t kPidMobId = 0x4401;

// The argument's type decides how many bytes are written, which is why callers spell out types
// such as `std::int64_t{0}`. Going through the unsigned type gives negative values their two's
// complement bytes; 0x1B01 as 16 bits becomes 01 1B.
template <class T>
Bytes le(T value) {
  Bytes out(sizeof(T));
  auto u = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * i));
  return out;
}

// AAF lengths are signed 64-bit: a sum past that range stays at its largest value.
std::int64_t length_value(std::uint64_t length) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(length, std::numeric_limits<std::int64_t>::max()));
}

// Comparing against the maximum minus `b` detects the overflow without causing it.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

Bytes auid_bytes(const Auid& id) { return Bytes(id.begin(), id.end()); }
Bytes mob_id_bytes(const MobId& id) { return Bytes(id.begin(), id.end()); }

// Channel c of a clip: a slot holding a Sequence of one SourceClip to `source` at `source_slot`.
Obj channel_slot(std::uint32_t channel, const Bytes& edit_rate, std::uint64_t frames, const MobId& source,
                 std::uint32_t source_slot, bool physical) {
  // The sequence holds a single clip, so both take the same length.
  Obj sequence = component(classes::kSequence, frames);
  std::vector<Obj> components;
  components.push_back(source_clip(frames, source, source_slot));
  sequence.vector(0x1001, "Components-1001", std::move(components));
  // The channel number serves as slot id, which lets another mob's clip address the channel
  // directly. Without `physical` the track property is left out instead of being written as 0.
  return timeline_slot(channel, "", edit_rate, std::move(sequence),
                       physical ? std::optional<std::uint32_t>(channel) : std::nullopt);
}

// Packs up to four digit runs into 16-bit numbers and adds one closing byte, nine bytes in all.
// "1.2.3-beta4" gives 1, 2, 3, 4, since whatever lies between the digits only separates. Missing
// parts are 0, and so is a part above 65535: "70000.1" gives 0, 1, 0, 0.
Bytes product_version(std::string_view version) {
  std::array<std::uint16_t, 4> parts{};
  std::size_t found = 0;
  // There is no step in the loop header because both paths in the body advance `i`.
  for (std::size_t i = 0; i < version.size() && found < parts.size();) {
    if (version[i] < '0' || version[i] > '9') {
      ++i;
      continue;
    }
    std::uint32_t value = 0;
    bool fits = true;
    for (; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) {
      value = value * 10 + static_cast<std::uint32_t>(version[i] - '0');
      if (value > 0xFFFF) {
        fits = false;
        // Clamping also keeps the next multiplication inside 32 bits: 65536 * 10 + 9 is 655369.
        value = 0x10000;  // stays out of range however many digits follow
      }
    }
    parts[found++] = fits ? static_cast<std::uint16_t>(value) : 0;
  }
  Bytes out;
  for (std::uint16_t p : parts) {
    const Bytes b = le(p);
    out.insert(out.end(), b.begin(), b.end());
  }
  out.push_back(1);
  return out;
}

}  // namespace

// Appends without looking for an earlier property of the same pid, so adding a pid twice stores it
// twice.
Obj& Obj::data(std::uint16_t pid, Bytes value) {
  props.push_back({pid, kFormData, std::move(value)});
  return *this;
}

// The value is 21 bytes: the tag, the key property, the size of the key (16), and then the 16 id
// bytes.
Obj& Obj::weak(std::uint16_t pid, std::uint16_t tag, const Auid& definition) {
  Bytes value = le(tag);
  const Bytes key = le(kKeyIdentification);
  value.insert(value.end(), key.begin(), key.end());
  value.push_back(16);
  value.insert(value.end(), definition.begin(), definition.end());
  props.push_back({pid, kFormWeak, std::move(value)});
  return *this;
}

Obj& Obj::strong(std::uint16_t pid, std::string name, Obj child) {
  // The name is needed twice, as the property's value and as the child's storage name, so it must
  // be encoded before the next line moves it away.
  props.push_back({pid, kFormStrong, utf16z(name)});
  Child c{Child::Kind::Single, std::move(name), {}, {}, 0};
  c.objects.push_back(std::move(child));
  children.push_back(std::move(c));
  return *this;
}

// An empty list still adds both the property and a child without objects.
Obj& Obj::vector(std::uint16_t pid, std::string name, std::vector<Obj> elements) {
  props.push_back({pid, kFormStrongVector, utf16z(name)});
  children.push_back({Child::Kind::Vector, std::move(name), std::move(elements), {}, 0});
  return *this;
}

Obj& Obj::set(std::uint16_t pid, std::string name, std::uint16_t key_pid,
              std::vector<std::pair<MobId, Obj>> elements) {
  props.push_back({pid, kFormStrongSet, utf16z(name)});
  Child c{Child::Kind::Set, std::move(name), {}, {}, key_pid};
  // Key and object are pushed together, which keeps them at the same index. The given order stays,
  // and repeated keys are not merged.
  for (auto& [key, object] : elements) {
    c.keys.push_back(key);
    c.objects.push_back(std::move(object));
  }
  children.push_back(std::move(c));
  return *this;
}

Auid auid(std::string_view text) {
  std::array<std::uint8_t, 16> b{};
  std::size_t digits = 0;
  for (char ch : text) {
    int v = -1;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    // Hyphens and other non-hex characters are passed over without using up a digit position.
    if (v < 0) continue;
    if (digits >= 32) break;
    // The first digit of a pair is the high half of its byte, so an odd last digit leaves the low
    // half 0.
    b[digits / 2] = static_cast<std::uint8_t>(b[digits / 2] | (digits % 2 == 0 ? v << 4 : v));
    ++digits;
  }
  // Reverses the 4-byte field and the two 2-byte fields: "6b46dd7a-132d-4856" is stored as 7a dd
  // 46 6b, 2d 13, 56 48.
  return {b[3], b[2], b[1],  b[0],  b[5],  b[4],  b[7],  b[6],
          b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
}

Auid class_auid(std::uint8_t class_byte) {
  Auid id = auid("0d010101-0101-0000-060e-2b3402060101");
  id[7] = class_byte;  // the third field's high byte, stored second
  return id;
}

// Empty text still yields the two terminator bytes, so the value is never empty.
Bytes utf16z(std::string_view text) {
  Bytes out;
  const std::u16string units = utf16(text);
  out.reserve(units.size() * 2 + 2);
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

Bytes timestamp_bytes(std::int64_t unix_seconds) {
  const numbers::Civil c = numbers::civil(unix_seconds);
  Bytes out = le(static_cast<std::int16_t>(c.year));
  out.push_back(static_cast<std::uint8_t>(c.month));
  out.push_back(static_cast<std::uint8_t>(c.day));
  out.push_back(static_cast<std::uint8_t>(c.hour));
  out.push_back(static_cast<std::uint8_t>(c.minute));
  out.push_back(static_cast<std::uint8_t>(c.second));
  out.push_back(0);
  return out;
}

// 48000 becomes 80 BB 00 00 followed by 01 00 00 00.
Bytes rational_bytes(std::int32_t numerator) {
  Bytes out = le(numerator);
  const Bytes one = le(std::int32_t{1});
  out.insert(out.end(), one.begin(), one.end());
  return out;
}

MobId mob_id(std::string_view naming) {
  MobId id{0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0F, 0x20, 0x13, 0x00, 0x00, 0x00};
  const hash::Digest digest = hash::blake3(naming);
  std::copy_n(digest.begin(), 16, id.begin() + 16);
  return id;
}

// Shared start of all segments: class, data definition and length. The definition set here is the
// one for sound, so a component of another kind has to replace it, as the timecode in `mobs` does.
Obj component(std::uint8_t class_byte, std::uint64_t length) {
  Obj o;
  o.clsid = class_auid(class_byte);
  o.weak(0x0201, kTagDataDefinition, auid("01030202-0200-0000-060e-2b3404010101"));
  o.data(0x0202, le(length_value(length)));
  return o;
}

// Plays the source slot from its beginning, as the start position is fixed at 0. An all-zero
// `source` with slot 0 refers to nothing and ends the chain of mobs.
Obj source_clip(std::uint64_t length, const MobId& source, std::uint32_t source_slot) {
  Obj o = component(classes::kSourceClip, length);
  o.data(0x1201, le(std::int64_t{0}));
  o.data(0x1101, mob_id_bytes(source));
  o.data(0x1102, le(source_slot));
  return o;
}

Obj timeline_slot(std::uint32_t slot_id, std::string_view slot_name, Bytes edit_rate, Obj segment,
                  std::optional<std::uint32_t> physical_track) {
  Obj o;
  o.clsid = class_auid(classes::kTimelineMobSlot);
  o.data(0x4801, le(slot_id));
  o.data(0x4802, utf16z(slot_name));
  o.data(0x4B02, le(std::int64_t{0}));
  o.data(0x4B01, std::move(edit_rate));
  o.strong(0x4803, "Segment-4803", std::move(segment));
  if (physical_track) o.data(0x4804, le(*physical_track));
  return o;
}

// Creation and modification time get the same stamp.
Obj mob(std::uint8_t class_byte, const MobId& id, std::string_view name, const Bytes& timestamp,
        std::vector<Obj> slots) {
  Obj o;
  o.clsid = class_auid(class_byte);
  o.data(0x4402, utf16z(name));
  o.data(kPidMobId, mob_id_bytes(id));
  o.data(0x4405, timestamp);
  o.data(0x4404, timestamp);
  o.vector(0x4403, "Slots-4403", std::move(slots));
  return o;
}

std::vector<Obj> channel_slots(std::uint32_t first, std::uint32_t last,
                               const std::function<Obj(std::uint32_t)>& make_slot) {
  std::vector<Obj> slots;
  // Without this return, `last - first` would wrap and `reserve` would ask for a huge block.
  if (last < first) return slots;
  slots.reserve(static_cast<std::size_t>(last - first) + 1);
  // The counter is 64-bit because a 32-bit one would wrap to 0 after the largest `last` and never
  // leave the loop.
  for (std::uint64_t c = first; c <= last; ++c) slots.push_back(make_slot(static_cast<std::uint32_t>(c)));
  return slots;
}

std::vector<std::pair<MobId, Obj>> mobs(const Session& session) {
  const Bytes stamp = timestamp_bytes(session.created);
  // The rate divides the timecode length below, so 0 is raised to 1.
  const std::uint32_t rate = std::max<std::uint32_t>(session.rate, 1);
  const Bytes audio_rate =
      rational_bytes(static_cast<std::int32_t>(std::min<std::uint32_t>(rate, INT32_MAX)));
  const Auid combiner = auid("6b46dd7a-132d-4856-ab21-8b751d8462ec");

  std::vector<std::pair<MobId, Obj>> out;
  std::vector<Obj> tracks;
  std::uint64_t longest = 0;
  for (std::size_t i = 0; i < session.clips.size(); ++i) {
    const Clip& clip = session.clips[i];
    // The index keeps ids apart when two clips share a URL; the suffixes below keep a clip's three
    // mobs apart.
    const std::string key = session.seed + "|" + std::to_string(i) + "|" + clip.url;
    const MobId master_id = mob_id(key + "|master");
    const MobId file_id = mob_id(key + "|file");
    const MobId import_id = mob_id(key + "|import");
    // A clip that reports 0 channels still gets slot 1, which its track refers to below.
    const std::uint32_t channels = std::max<std::uint32_t>(clip.channels, 1);
    const MobId none{};

    // The import source is the end of the chain: its clips point to the zero id and carry no
    // physical track.
    Obj import = mob(classes::kSourceMob, import_id, clip.name + " <TAPE MOB>", stamp,
                     channel_slots(1, channels, [&](std::uint32_t c) {
                       return channel_slot(c, audio_rate, clip.frames, none, 0, false);
                     }));
    Obj import_descriptor;
    import_descriptor.clsid = class_auid(classes::kImportDescriptor);
    import.strong(0x4701, "EssenceDescription-4701", std::move(import_descriptor));

    // Channel c plays slot c of the import source, so channels keep their numbers all the way
    // through. The descriptor attached below carries the audio header and the locator with the
    // clip's URL.
    Obj file = mob(classes::kSourceMob, file_id, clip.name + " <SOURCE MOB>", stamp,
                   channel_slots(1, channels, [&](std::uint32_t c) {
                     return channel_slot(c, audio_rate, clip.frames, import_id, c, true);
                   }));
    Obj wave;
    wave.clsid = class_auid(classes::kWaveDescriptor);
    wave.data(0x3001, audio_rate);
    wave.data(0x3801, clip.summary);
    wave.data(0x3002, le(length_value(clip.frames)));
    wave.weak(0x3004, kTagContainerDefinition, auid("4313b571-d8ba-11d2-809b-006008143e6f"));
    Obj locator;
    locator.clsid = class_auid(classes::kNetworkLocator);
    locator.data(0x4001, utf16z(clip.url));
    std::vector<Obj> locators;
    locators.push_back(std::move(locator));
    wave.vector(0x2F01, "Locator-2f01", std::move(locators));
    file.strong(0x4701, "EssenceDescription-4701", std::move(wave));

    Obj master = mob(classes::kMasterMob, master_id, clip.name, stamp,
                     channel_slots(1, channels, [&](std::uint32_t c) {
                       return channel_slot(c, audio_rate, clip.frames, file_id, c, true);
                     }));

    // A track's sequence covers the gap before the clip plus the clip: position 48000 and 96000
    // frames give 144000. The sum stops at the 64-bit maximum.
    const std::uint64_t end = saturating_add(clip.position, clip.frames);
    longest = std::max(longest, end);
    Obj sequence = component(classes::kSequence, end);
    std::vector<Obj> parts;
    // A clip at position 0 needs no filler, so no zero-length one is written.
    if (clip.position > 0) parts.push_back(component(classes::kFiller, clip.position));
    // A group takes one input per master slot, 1 to the channel count. In the other branch the
    // track plays the master's slot 1, which exists for any channel count.
    if (session.channel_groups && clip.channels > 1) {
      Obj group = component(classes::kOperationGroup, clip.frames);
      group.weak(0x0B01, kTagOperationDefinition, combiner);
      std::vector<Obj> inputs;
      for (std::uint32_t c = 1; c <= clip.channels; ++c)
        inputs.push_back(source_clip(clip.frames, master_id, c));
      group.vector(0x0B02, "InputSegments-b02", std::move(inputs));
      parts.push_back(std::move(group));
    } else {
      parts.push_back(source_clip(clip.frames, master_id, 1));
    }
    sequence.vector(0x1001, "Components-1001", std::move(parts));
    // Tracks count from 1, and the number serves as slot id and physical track alike.
    const auto track_number = static_cast<std::uint32_t>(i + 1);
    tracks.push_back(timeline_slot(track_number, clip.name, audio_rate, std::move(sequence), track_number));

    out.emplace_back(master_id, std::move(master));
    out.emplace_back(file_id, std::move(file));
    out.emplace_back(import_id, std::move(import));
  }

  // Timecode at 25 fps long enough to cover the longest track, rounded up, at least one frame.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(longest) * 25;
  // Adding `rate - 1` rounds up: at 48000, 48001 samples give 1248024 / 48000 = 26 frames, while
  // 48000 samples give exactly 25.
  const unsigned __int128 frames25 = (scaled + rate - 1) / rate;
  Obj timecode = component(classes::kTimecode, 0);
  // Properties are only ever appended, so the sound definition and the placeholder length must go
  // before the timecode's own are added. The class id is kept.
  timecode.props.clear();
  timecode.weak(0x0201, kTagDataDefinition, auid("01030201-0100-0000-060e-2b3404010101"));
  timecode.data(0x0202, le(length_value(static_cast<std::uint64_t>(std::max<unsigned __int128>(
                            1, std::min<unsigned __int128>(frames25, UINT64_MAX))))));
  timecode.data(0x1501, le(std::int64_t{0}));
  timecode.data(0x1502, le(std::uint16_t{25}));
  timecode.data(0x1503, Bytes{0});
  // The timecode takes the slot after the last clip's and runs at its own edit rate of 25, not the
  // audio rate.
  tracks.push_back(timeline_slot(static_cast<std::uint32_t>(session.clips.size() + 1), "Timecode",
                                 rational_bytes(25), std::move(timecode), 1u));

  const MobId composition_id = mob_id(session.seed + "|composition");
  Obj composition = mob(classes::kCompositionMob, composition_id, session.name, stamp, std::move(tracks));
  composition.data(0x4408, auid_bytes(auid("0d010102-0101-0700-060e-2b3404010101")));
  // The composition goes first in the list but can only be built last, once all tracks and the
  // longest end are known.
  out.emplace(out.begin(), composition_id, std::move(composition));
  return out;
}

// Builds the identification and the content first, then moves them into the header. The dictionary
// reference is pushed as a bare property because `strong` would also add a child object to be
// written.
Obj header_object(const Session& session) {
  const Bytes stamp = timestamp_bytes(session.created);
  Obj identification;
  identification.clsid = class_auid(classes::kIdentification);
  identification.data(0x3C01, utf16z("Kelvrin"));
  identification.data(0x3C02, utf16z("Zelv Audio"));
  identification.data(0x3C03, product_version(session.version));
  identification.data(0x3C04, utf16z(session.version));
  identification.data(0x3C07, product_version("1.1.6.0"));
  // The product's own id, kept as its text; `auid` reads only its hex digits.
  identification.data(0x3C05, auid_bytes(auid("5z1e6z2e-7z3u-4v19-9a40-3v2i8r1u6r55")));
  identification.data(0x3C06, stamp);
  identification.data(0x3C08, utf16z("macos"));
  // Hashes the seed with its own suffix, so this id differs from the mob ids yet repeats for the
  // same seed; the first 16 bytes are kept.
  const hash::Digest generation = hash::blake3(session.seed + "|generation");
  identification.data(0x3C09, Bytes(generation.begin(), generation.begin() + 16));

  Obj content;
  content.clsid = class_auid(classes::kContentStorage);
  // The key property passed here has to be the one under which `mob` stores the id.
  content.set(0x1901, "Mobs-1901", kPidMobId, mobs(session));

  Obj header;
  header.clsid = class_auid(classes::kHeader);
  header.data(0x3B01, le(std::uint16_t{0x4949}));
  header.data(0x3B02, stamp);
  header.data(0x3B05, Bytes{1, 2});
  header.data(0x3B07, le(std::uint32_t{1}));
  header.data(0x3B09, auid_bytes(auid("0d011201-0100-0000-060e-2b3404010105")));
  header.strong(0x3B03, "Content-3b03", std::move(content));
  std::vector<Obj> identifications;
  identifications.push_back(std::move(identification));
  header.vector(0x3B06, "Identifi-ionList-3b06", std::move(identifications));
  // The dictionary's storage comes from the base image; only the reference is written here.
  header.props.push_back({0x3B04, kFormStrong, utf16z("Dictionary-3b04")});
  return header;
}

}  // namespace quor_core::aaf
