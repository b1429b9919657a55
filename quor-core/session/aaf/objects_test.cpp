/*
 * Tests the object tree built for a session against the base image it is joined to, and the byte
 * encodings of ids and values. read_image splits the image into nodes, objects_defined gathers
 * from their "properties" streams which classes, pids and definitions exist, and
 * objects_check_uses walks a tree from header_object and looks up its uses there. The later tests
 * need no image and compare encoded values, mob ids and lengths with literal bytes. Several of
 * them reach a value by its position in children and props, so reordering those in the builder
 * breaks them.
 */
#include "quor-core/session/aaf/objects.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "quor-core/session/aaf/writer.hpp"

namespace quor_core::aaf {
namespace {

// Returns a view into the compiled-in text, so nothing is copied; front() needs at least one base
// image file to be present.
std::span<const std::uint8_t> objects_base_image() {
  const std::string_view text = internal::base_image_files().front().text;
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The properties of a "properties" stream by pid.
std::map<std::uint16_t, Bytes> objects_props(const Bytes& stream) {
  std::map<std::uint16_t, Bytes> out;
  const std::size_t count = stream[2] | stream[3] << 8;
  // Values start after the 4-byte head and one 6-byte entry per property: with 2 properties, at 4
  // + 12 = 16.
  std::size_t value_at = 4 + 6 * count;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* at = stream.data() + 4 + 6 * i;
    const std::uint16_t pid = static_cast<std::uint16_t>(at[0] | at[1] << 8);
    const std::size_t size = at[4] | at[5] << 8;
    out[pid] = Bytes(stream.begin() + static_cast<std::ptrdiff_t>(value_at),
                     stream.begin() + static_cast<std::ptrdiff_t>(value_at + size));
    // Entries hold no offset, so a value's place is the sum of the sizes before it: sizes 16 and 2
    // put the values at 16 and 32.
    value_at += size;
  }
  return out;
}

Auid objects_auid_of(const Bytes& value, std::size_t at = 0) {
  Auid id{};
  std::copy_n(value.begin() + static_cast<std::ptrdiff_t>(at), 16, id.begin());
  return id;
}

// What the base image defines: classes with their parent and pids, and definitions per set.
struct ObjectsDefined {
  std::map<Auid, Auid> parent;
  std::map<Auid, std::set<std::uint16_t>> pids;
  std::map<std::string, std::set<Auid>> definitions;  // by dictionary collection name
  std::size_t types = 0;

  // Looks in the class and then in its ancestors, since a class lists only its own pids. The walk
  // ends at a class that is its own parent, or after 16 steps should the parents form a loop.
  bool has_pid(Auid cls, std::uint16_t pid) const {
    for (int depth = 0; depth < 16; ++depth) {
      const auto found = pids.find(cls);
      if (found == pids.end()) return false;
      if (found->second.contains(pid)) return true;
      if (parent.at(cls) == cls) return false;
      cls = parent.at(cls);
    }
    return false;
  }
};

ObjectsDefined objects_defined(const std::vector<Node>& nodes) {
  ObjectsDefined d;
  const std::string classes = "MetaDictionary-1/ClassDefinitions-3{";
  const std::string dictionary = "Header-2/Dictionary-3b04/";
  for (const Node& n : nodes) {
    if (!n.is_stream || !n.path.ends_with("/properties")) continue;
    const auto props = objects_props(n.data);
    // 11 is the length of "/properties", which leaves the path of the storage that owns the
    // stream. The root's own "properties" has no slash before it and was skipped above.
    const std::string owner = n.path.substr(0, n.path.size() - 11);
    // With a single slash the owner is the class itself; a deeper path belongs to one of its
    // property definitions.
    if (owner.starts_with(classes) && owner.find('/') == owner.rfind('/')) {
      const Auid cls = objects_auid_of(props.at(0x0005));
      // The parent is a weak reference, whose 16-byte id starts at byte 5 of the value.
      d.parent[cls] = objects_auid_of(props.at(0x0008), 5);
      // Creates an empty set, so that a class without properties of its own still counts as
      // defined and has_pid can go on to its parent.
      d.pids[cls];
    } else if (owner.starts_with(classes)) {
      // A property definition: its class is the storage two levels up.
      const std::string class_path = owner.substr(0, owner.find('/', classes.size()));
      // Searches all nodes for the class's stream, so the result doesn't depend on whether the
      // class comes before its properties.
      for (const Node& c : nodes) {
        if (c.is_stream && c.path == class_path + "/properties") {
          const Auid cls = objects_auid_of(objects_props(c.data).at(0x0005));
          const Bytes& pid = props.at(0x000D);
          d.pids[cls].insert(static_cast<std::uint16_t>(pid[0] | pid[1] << 8));
        }
      }
    } else if (owner.starts_with("MetaDictionary-1/TypeDefinitions-4{")) {
      ++d.types;
    } else if (owner.starts_with(dictionary) && owner.find('{') != std::string::npos) {
      // The set name is what lies between the dictionary prefix and the first brace:
      // "Header-2/Dictionary-3b04/DataDefinitions-2605{0}" gives "DataDefinitions-2605".
      const std::string set = owner.substr(dictionary.size(), owner.find('{') - dictionary.size());
      d.definitions[set].insert(objects_auid_of(props.at(0x1B01)));
    }
  }
  return d;
}

void objects_check_uses(const Obj& o, const ObjectsDefined& d, const std::string& where) {
  // A failed ASSERT leaves only this call, so the object's siblings are still checked by the
  // caller.
  ASSERT_TRUE(d.pids.contains(o.clsid)) << where << ": class not defined";
  static const std::map<std::uint16_t, std::string> kTagSets{
      {2, "DataDefinitions-2605"}, {3, "Containe-nitions-2608"}, {4, "Operatio-nitions-2603"}};
  for (const Prop& p : o.props) {
    EXPECT_TRUE(d.has_pid(o.clsid, p.pid)) << where << ": property " << std::hex << p.pid;
    if (p.form == kFormWeak) {
      const std::uint16_t tag = static_cast<std::uint16_t>(p.value[0] | p.value[1] << 8);
      // Both at() calls throw for a tag or set that isn't known, which fails the test instead of
      // passing over the reference.
      EXPECT_TRUE(d.definitions.at(kTagSets.at(tag)).contains(objects_auid_of(p.value, 5)))
          << where << ": weak reference " << std::hex << p.pid;
    }
  }
  for (const Child& c : o.children) {
    // The path grows with each level, so a failure message shows where in the tree the object
    // sits.
    for (const Obj& child : c.objects) objects_check_uses(child, d, where + "/" + c.name);
  }
}

TEST(AafBaseImage, ParsesWithItsRecordedSizeAndCounts) {
  const auto image = objects_base_image();
  const auto nodes = read_image(image);
  ASSERT_TRUE(nodes);
  // The generated image's own figures, recorded so that a change to it is seen.
  EXPECT_EQ(image.size(), 264218u);
  const auto storages = std::ranges::count_if(*nodes, [](const Node& n) { return !n.is_stream; });
  EXPECT_EQ(storages, 893);
  // count_if gives a signed count, hence the cast before it is taken from the unsigned size.
  EXPECT_EQ(nodes->size() - static_cast<std::size_t>(storages), 1009u);
  const ObjectsDefined d = objects_defined(*nodes);
  EXPECT_EQ(d.parent.size(), 118u);
  EXPECT_EQ(d.types, 186u);
  EXPECT_EQ(d.definitions.at("DataDefinitions-2605").size(), 13u);
  EXPECT_EQ(d.definitions.at("Containe-nitions-2608").size(), 93u);
  EXPECT_EQ(d.definitions.at("CodecDefinitions-2607").size(), 1u);
  EXPECT_EQ(d.definitions.at("Operatio-nitions-2603").size(), 1u);
  // The image starts with the root and its two streams, and holds no Header of its own.
  EXPECT_EQ((*nodes)[0].path, "");
  EXPECT_EQ((*nodes)[1].path, "referenced properties");
  EXPECT_EQ((*nodes)[2].path, "properties");
  // Nodes below "Header-2" do exist, such as the dictionary; only the storage itself is absent,
  // because bytes() appends it through store() and would otherwise have it twice.
  EXPECT_FALSE(std::ranges::any_of(*nodes, [](const Node& n) { return n.path == "Header-2"; }));
  const Bytes referenced{0x4C, 5,    0,    18, 0, 0, 0,    1,    0,    3,    0,    0, 0, 1, 0,
                         4,    0,    0,    0,  2, 0, 0x04, 0x3B, 0x05, 0x26, 0,    0, 2, 0, 0x04,
                         0x3B, 0x08, 0x26, 0,  0, 2, 0,    0x04, 0x3B, 0x03, 0x26, 0, 0};
  EXPECT_EQ((*nodes)[1].data, referenced);
  // Every name fits a compound-file directory entry.
  for (const Node& n : *nodes) {
    // Checks each part between slashes. The <= lets the root's empty path through once; after the
    // last part, at is size + 1 and the loop ends.
    for (std::size_t at = 0; at <= n.path.size();) {
      const std::size_t slash = std::min(n.path.find('/', at), n.path.size());
      EXPECT_LE(utf16(n.path.substr(at, slash - at)).size(), 31u) << n.path;
      at = slash + 1;
    }
  }
}

TEST(AafBaseImage, DefinesEveryClassPropertyAndDefinitionTheObjectsUse) {
  const auto nodes = read_image(objects_base_image());
  ASSERT_TRUE(nodes);
  const ObjectsDefined d = objects_defined(*nodes);
  Session s;
  s.seed = "/x|1";
  s.rate = 44100;
  s.channel_groups = true;
  // A mono clip away from the start and a stereo clip with channel groups on, so the tree holds a
  // filler and an operation group besides plain source clips.
  s.clips = {{"Mono", "file:///a.wav", {1}, 10, 5, 1}, {"Stereo", "file:///b.wav", {2}, 10, 0, 2}};
  objects_check_uses(header_object(s), d, "Header-2");
}

TEST(AafBaseImage, ADamagedImageIsRefusedWhereverItEnds) {
  const auto image = objects_base_image();
  // Cut inside the first few entries at every byte: each cut is refused or ends on an entry.
  for (std::size_t size = 0; size < 400; ++size) {
    // Cuts below 8 bytes lack the whole marker. A cut that falls exactly between two entries
    // parses, which is why only a refusal has its text checked.
    const auto nodes = read_image(image.first(size));
    if (!nodes) {
      EXPECT_EQ(nodes.error().text(), "The AAF base file is damaged.");
    }
  }
  EXPECT_FALSE(read_image(image.first(image.size() - 1)));
  EXPECT_TRUE(read_image(image.first(8)));  // the marker alone: no entries
  Bytes bad(image.begin(), image.begin() + 8);
  // A complete stream entry: kind 2, name length 1, the name byte, data length 0. Its lengths all
  // fit, so the name is the sole reason to refuse it.
  for (const std::uint8_t b : {2, 1, 0, 0xFF, 0, 0, 0, 0}) bad.push_back(b);  // name "\xff"
  const auto refused = read_image(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), error::ErrorKind::Internal);
}

TEST(AafObjects, IdsAndValuesAreEncodedAsStored) {
  // The first three groups are stored low byte first, so 01030202 becomes 02 02 03 01 and 0200
  // becomes 00 02; the last 8 bytes keep their written order.
  EXPECT_EQ(
      auid("01030202-0200-0000-060e-2b3404010101"),
      (Auid{0x02, 0x02, 0x03, 0x01, 0x00, 0x02, 0x00, 0x00, 0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01}));
  // The product id keeps its text: only its 22 hex digits count, the missing ten are 0.
  EXPECT_EQ(auid("5z1e6z2e-7z3u-4v19-9a40-3v2i8r1u6r55"),
            (Auid{0x73, 0x2e, 0xe6, 0x51, 0x99, 0x41, 0x03, 0xa4, 0x28, 0x16, 0x55, 0, 0, 0, 0, 0}));
  EXPECT_EQ(class_auid(0x2F), auid("0d010101-0101-2f00-060e-2b3402060101"));
  // é takes two bytes in UTF-8 but one UTF-16 unit, 0x00E9; the last two zeros are the terminator.
  EXPECT_EQ(utf16z("aé"), (Bytes{'a', 0, 0xE9, 0, 0, 0}));
  // Numerator and denominator are 32-bit, low byte first: 48000 is 0xBB80, over 1.
  EXPECT_EQ(rational_bytes(48000), (Bytes{0x80, 0xBB, 0, 0, 1, 0, 0, 0}));
  // The year takes two bytes, low first (0x07B2 is 1970), then month, day, hour, minute, second
  // and a zero. Seconds before 1970 must fall back into the previous day: -1 is 1969-12-31
  // 23:59:59.
  const std::pair<std::int64_t, Bytes> stamps[] = {
      {0, {0xB2, 0x07, 1, 1, 0, 0, 0, 0}},
      {1700000000, {0xE7, 0x07, 11, 14, 22, 13, 20, 0}},
      {951782400, {0xD0, 0x07, 2, 29, 0, 0, 0, 0}},  // 2000-02-29
      {-1, {0xB1, 0x07, 12, 31, 23, 59, 59, 0}},
  };
  for (const auto& [secs, bytes] : stamps) EXPECT_EQ(timestamp_bytes(secs), bytes) << secs;

  Session s;
  s.version = "0.1.0";
  const Obj header = header_object(s);
  const Obj& identification = header.children[1].objects[0];
  EXPECT_EQ(identification.props[2].value, (Bytes{0, 0, 1, 0, 0, 0, 0, 0, 1}));
  s.version = "2.70000.3-beta4.9";
  // 70000 doesn't fit 16 bits and becomes 0 rather than wrapping to 4464; the 4 after "beta" fills
  // the fourth place and the 9 is dropped.
  EXPECT_EQ(header_object(s).children[1].objects[0].props[2].value, (Bytes{2, 0, 0, 0, 3, 0, 4, 0, 1}));
}

TEST(AafObjects, MobIdsFollowTheBuildFolderAndSecond) {
  Session a;
  a.seed = "/Music/Song|1700000000";
  a.clips = {{"Kick", "file:///Music/Song/Kick.wav", {}, 10, 0, 1}};
  Session same = a;
  Session later = a;
  // Differs from the first seed by one second only, and that must change all four ids.
  later.seed = "/Music/Song|1700000001";
  const auto ids = [](const Session& s) {
    std::vector<MobId> out;
    for (const auto& [id, mob] : mobs(s)) out.push_back(id);
    return out;
  };
  EXPECT_EQ(ids(a), ids(same));
  const auto first = ids(a);
  const auto second = ids(later);
  // One mono clip gives four mobs: the composition, then master, file source and import source.
  // The ASSERT guards the indexing below.
  ASSERT_EQ(first.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NE(first[i], second[i]);
  EXPECT_EQ(first[0], mob_id("/Music/Song|1700000000|composition"));
  EXPECT_EQ(first[1], mob_id("/Music/Song|1700000000|0|file:///Music/Song/Kick.wav|master"));
  // A set drops duplicates, so a size of 4 shows that the ids differ within one session too.
  EXPECT_EQ(std::set<MobId>(first.begin(), first.end()).size(), 4u);
  const MobId& id = first[0];
  // These 16 leading bytes don't come from the seed, so what tells two ids apart has to lie in the
  // bytes after them.
  EXPECT_TRUE(std::equal(
      id.begin(), id.begin() + 16,
      std::array<std::uint8_t, 16>{6, 0x0A, 0x2B, 0x34, 1, 1, 1, 5, 1, 1, 0x0F, 0x20, 0x13, 0, 0, 0}
          .begin()));
}

TEST(AafObjects, ChannelSlotsCoverTheRangeAndHugeLengthsStayPositive) {
  // Both ends of the range are included, so a first channel above the last gives no slots.
  EXPECT_TRUE(channel_slots(2, 1, [](std::uint32_t) { return Obj{}; }).empty());
  std::vector<std::uint32_t> seen;
  (void)channel_slots(1, 3, [&](std::uint32_t c) {
    seen.push_back(c);
    return Obj{};
  });
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3}));

  // A position near the top of the range: lengths are signed in the file and must not wrap.
  Session s;
  s.rate = 1;
  // The end would be UINT64_MAX - 10 + 100, which wraps to 89 in 64 bits; the length expected
  // below is the largest signed value instead.
  s.clips = {{"Far", "file:///f.wav", {}, 100, UINT64_MAX - 10, 1}};
  const auto all = mobs(s);
  const Obj& track = all[0].second.children[0].objects[0];
  const Obj& sequence = track.children[0].objects[0];
  const Bytes& length = sequence.props[1].value;
  EXPECT_EQ(length, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
}

}  // namespace
}  // namespace quor_core::aaf
