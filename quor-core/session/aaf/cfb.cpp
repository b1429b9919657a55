/*
 * Builds a compound file in memory in passes: the items become a directory list, siblings are
 * linked into trees, small streams are packed together, and then data sectors, allocation tables
 * and header are laid out. The passes share the directory, where an index serves as the entry's
 * number, and a sector buffer whose FAT gains one entry for each data sector appended. Order
 * matters: links and start sectors must be set before the directory is turned into bytes, and the
 * FAT can be sized once the data sectors are all in place.
 */
#include "quor-core/session/aaf/cfb.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <bit>

#include "quor-core/base/text.hpp"

namespace quor_core::aaf {

std::u16string utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  // The loop has no step of its own; next_code_point moves pos past the sequence it reads.
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t c = text::next_code_point(utf8, pos);
    // Code points above 0xFFFF need a surrogate pair: U+1F600 leaves 0xF600 after the subtraction,
    // which gives 0xD83D and 0xDE00.
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

namespace cfb {
namespace {

// Shifting writes the low byte first whatever the host's byte order: 0x003E becomes 3E 00.
void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u64(std::uint8_t* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void append_u32(Bytes& out, std::uint32_t v) {
  // The offset is kept rather than a pointer, because resize may move the buffer.
  const std::size_t at = out.size();
  out.resize(at + 4);
  put_u32(out.data() + at, v);
}

// The AAF structured-storage signature 42464141-000d-4d4f-060e-2b34010101ff, stored as an AUID.
constexpr std::array<std::uint8_t, 16> kAafSignature{0x41, 0x41, 0x46, 0x42, 0x0d, 0x00, 0x4f, 0x4d,
                                                     0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0xff};

Entry new_entry(std::string name) {
  Entry entry;
  entry.name = std::move(name);
  return entry;
}

// Rounds up without a branch: 513 bytes in 512-byte sectors give 1024 / 512 = 2, and 0 gives 0.
std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

void order_children(std::vector<Entry>& directory) {
  for (Entry& entry : directory) {
    if (entry.children.empty()) continue;
    std::vector<std::uint32_t> sorted;
    sorted.reserve(entry.children.size());
    // The map already walks in byte-wise order, so a stable sort keeps that order for equal keys.
    for (const auto& [name, number] : entry.children) sorted.push_back(number);
    std::stable_sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
      return sibling_before(directory[a].name, directory[b].name);
    });
    // This is floor(log2(count)), the level of the deepest nodes: 5 children have bit width 3, so
    // depth 2.
    const auto depth =
        sorted.size() >= 2 ? static_cast<std::uint32_t>(std::bit_width(sorted.size()) - 1) : 0u;
    entry.child = sibling_tree(directory, sorted, depth);
  }
}

// Halves the sorted span around its middle, so an in-order walk gives the sibling order back. With
// 5 children, index 2 is the root, 1 and 4 sit below it, and 0 and 3 are at level 2 and red. An
// even count takes the upper middle, and an empty half ends the recursion with kNoEntry.
std::uint32_t subtree(std::vector<Entry>& directory, std::span<const std::uint32_t> sorted,
                      std::uint32_t level, std::uint32_t depth) {
  if (sorted.empty()) return kNoEntry;
  const std::size_t middle = sorted.size() / 2;
  Entry& node = directory[sorted[middle]];
  node.red = depth > 0 && level == depth;
  const std::uint32_t left = subtree(directory, sorted.first(middle), level + 1, depth);
  const std::uint32_t right = subtree(directory, sorted.subspan(middle + 1), level + 1, depth);
  directory[sorted[middle]].left = left;
  directory[sorted[middle]].right = right;
  return sorted[middle];
}

}  // namespace

bool sibling_before(std::string_view a, std::string_view b) {
  const std::u16string ua = utf16(text::to_upper(a));
  const std::u16string ub = utf16(text::to_upper(b));
  // Length outranks spelling, so "b" comes before "aa".
  if (ua.size() != ub.size()) return ua.size() < ub.size();
  if (ua != ub) return ua < ub;
  // Names that differ just in case tie up to here; the byte comparison puts "Ab" before "ab", so
  // distinct names always have a fixed order.
  return a < b;
}

std::uint32_t sibling_tree(std::vector<Entry>& directory, std::span<const std::uint32_t> sorted,
                           std::uint32_t depth) {
  return subtree(directory, sorted, 0, depth);
}

Result<std::uint32_t> ensure_path(std::vector<Entry>& directory, std::string_view path) {
  if (directory.empty()) directory.push_back(new_entry("Root Entry"));
  std::uint32_t current = 0;
  // Consumes one component per pass. Empty components are skipped, so "a//b" reaches the same
  // entry as "a/b", and an empty path gives the root, 0.
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (component.empty()) continue;
    if (utf16(component).size() > kMaxNameUnits)
      return std::unexpected(error::QuorError::internal(fmt::format("AAF name too long: {}", component)));
    const std::string name(component);
    const auto found = directory[current].children.find(name);
    if (found != directory[current].children.end()) {
      current = found->second;
      continue;
    }
    // Taken before the push, the size is the index the new entry will get.
    const auto number = static_cast<std::uint32_t>(directory.size());
    directory.push_back(new_entry(name));
    // The parent is looked up again by index because push_back may have moved the entries.
    directory[current].children.emplace(name, number);
    current = number;
  }
  return current;
}

// Needs `sectors` to hold whole sectors and `fat` one entry for each of them, and keeps both true.
// With 3 sectors present, 1000 bytes start at sector 3, take 2 sectors with 24 bytes of padding,
// and append the FAT entries 4 and end-of-chain.
std::uint32_t chain(Bytes& sectors, std::vector<std::uint32_t>& fat, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return kEndOfChain;
  const auto first = static_cast<std::uint32_t>(sectors.size() / kSectorSize);
  const std::size_t count = ceil_div(bytes.size(), kSectorSize);
  sectors.insert(sectors.end(), bytes.begin(), bytes.end());
  sectors.resize(sectors.size() + (count * kSectorSize - bytes.size()), 0);
  for (std::size_t i = 0; i + 1 < count; ++i) fat.push_back(first + static_cast<std::uint32_t>(i) + 1);
  fat.push_back(kEndOfChain);
  return first;
}

namespace {

// Small streams share the mini stream, in 64-byte mini sectors chained in the MiniFAT (padded to
// whole sectors of 128 entries).
struct MiniStream {
  Bytes bytes;
  std::vector<std::uint32_t> fat;
};

MiniStream mini_stream(std::vector<Entry>& directory) {
  MiniStream mini;
  auto& minifat = mini.fat;
  for (std::size_t i = 1; i < directory.size(); ++i) {
    Entry& entry = directory[i];
    // A stream of exactly kMiniStreamCutoff bytes is left for write to place in full sectors.
    // Empty streams get no sectors and keep their end-of-chain start.
    if (entry.is_storage || entry.data.empty() || entry.data.size() >= kMiniStreamCutoff) continue;
    // The start is a mini sector number, not a file sector. If a 100-byte stream comes first, it
    // starts at 0 and takes two mini sectors, so the next one starts at 2.
    entry.start = static_cast<std::uint32_t>(minifat.size());
    const std::size_t count = ceil_div(entry.data.size(), kMiniSectorSize);
    for (std::size_t k = 0; k + 1 < count; ++k)
      minifat.push_back(entry.start + static_cast<std::uint32_t>(k) + 1);
    minifat.push_back(kEndOfChain);
    mini.bytes.insert(mini.bytes.end(), entry.data.begin(), entry.data.end());
    mini.bytes.resize(mini.bytes.size() + (count * kMiniSectorSize - entry.data.size()), 0);
  }
  if (!minifat.empty()) minifat.resize(ceil_div(minifat.size(), 128) * 128, kFreeSector);
  return mini;
}

// The directory as 128-byte records, padded to whole sectors with empty ones.
Bytes directory_bytes(const std::vector<Entry>& directory, std::uint64_t mini_size) {
  const std::size_t records = ceil_div(directory.size(), 4) * 4;
  Bytes dir_bytes(records * 128, 0);
  for (std::size_t i = 0; i < records; ++i) {
    std::uint8_t* at = dir_bytes.data() + i * 128;
    if (i >= directory.size()) {
      // The links of filler records must be set explicitly, since the zeros already there would
      // point at entry 0.
      put_u32(at + 68, kNoEntry);
      put_u32(at + 72, kNoEntry);
      put_u32(at + 76, kNoEntry);
      continue;
    }
    const Entry& entry = directory[i];
    const std::u16string name = utf16(entry.name);
    for (std::size_t k = 0; k < name.size(); ++k) put_u16(at + 2 * k, name[k]);
    // The length is in bytes and counts the terminating zero, which the zero-filled buffer
    // supplies. The longest name, 31 units, gives 64 and just fills the field before this offset.
    put_u16(at + 64, static_cast<std::uint16_t>((name.size() + 1) * 2));
    at[66] = i == 0 ? 5 : entry.is_storage ? 1 : 2;
    at[67] = entry.red ? 0 : 1;
    put_u32(at + 68, entry.left);
    put_u32(at + 72, entry.right);
    put_u32(at + 76, entry.child);
    std::copy(entry.clsid.begin(), entry.clsid.end(), at + 80);
    if (i == 0) {
      // The root record carries the start and size of the mini stream, through which readers find
      // the small streams.
      put_u32(at + 116, mini_size == 0 ? kEndOfChain : directory[0].start);
      put_u64(at + 120, mini_size);
    } else if (entry.is_storage) {
      put_u32(at + 116, 0);
    } else {
      put_u32(at + 116, entry.data.empty() ? kEndOfChain : entry.start);
      put_u64(at + 120, entry.data.size());
    }
  }
  return dir_bytes;
}

// How many FAT and DIFAT sectors the file needs: the FAT must also cover its own sectors and those
// of the DIFAT, so both grow until stable.
struct FatSize {
  std::size_t fat = 0;
  std::size_t difat = 0;
};

// Starts from zero and repeats until a pass changes nothing; the counts can only grow. For 128
// data sectors the first pass gives 1 FAT sector, the second counts 129 sectors and gives 2, and
// the third confirms 2.
FatSize fat_size(std::size_t data_sectors) {
  FatSize size;
  for (;;) {
    const std::size_t nf = ceil_div(data_sectors + size.fat + size.difat, 128);
    // The header lists the first 109 FAT sectors; each DIFAT sector lists 127 more and uses its
    // last slot as a link. So 110 FAT sectors need one DIFAT sector.
    const std::size_t nd = nf > 109 ? ceil_div(nf - 109, 127) : 0;
    if (nf == size.fat && nd == size.difat) break;
    size = {nf, nd};
  }
  return size;
}

// Appends the FAT sectors and then the DIFAT sectors (each listing FAT sectors past the header's
// 109, and the next DIFAT sector) after the `data_sectors` sectors of data.
void append_fat(Bytes& sectors, std::vector<std::uint32_t>& fat, std::size_t data_sectors,
                const FatSize& size) {
  const std::size_t f = size.fat;
  const std::size_t d = size.difat;
  // On entry `fat` covers exactly the data sectors, so these marks land on the numbers the FAT and
  // DIFAT sectors are about to take.
  fat.insert(fat.end(), f, kFatSector);
  fat.insert(fat.end(), d, kDifatSector);
  // This can only lengthen the table, because fat_size made room for the data, FAT and DIFAT
  // sectors together.
  fat.resize(f * 128, kFreeSector);
  sectors.reserve(sectors.size() + (f + d) * kSectorSize);
  for (std::uint32_t v : fat) append_u32(sectors, v);
  for (std::size_t k = 0; k < d; ++k) {
    for (std::size_t j = 0; j < 127; ++j) {
      // Continues where the header's list stops: the second DIFAT sector starts at FAT sector 109
      // + 127 = 236.
      const std::size_t index = 109 + 127 * k + j;
      append_u32(sectors, index < f ? static_cast<std::uint32_t>(data_sectors + index) : kFreeSector);
    }
    append_u32(sectors, k + 1 < d ? static_cast<std::uint32_t>(data_sectors + f + k + 1) : kEndOfChain);
  }
}

// The 512-byte header: version 3, where the directory, MiniFAT, FAT and DIFAT start.
Bytes header(std::uint32_t dir_start, const std::vector<std::uint32_t>& minifat, std::uint32_t minifat_start,
             std::size_t data_sectors, const FatSize& size) {
  const std::size_t f = size.fat;
  const std::size_t d = size.difat;
  Bytes file(kSectorSize, 0);
  std::uint8_t* h = file.data();
  constexpr std::array<std::uint8_t, 8> kMagic{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(kMagic.begin(), kMagic.end(), h);
  std::copy(kAafSignature.begin(), kAafSignature.end(), h + 8);
  put_u16(h + 24, 0x003E);
  put_u16(h + 26, 3);
  put_u16(h + 28, 0xFFFE);
  // Sector sizes are stored as powers of two: 2^9 is kSectorSize and 2^6, on the next line, is
  // kMiniSectorSize. They must change together with those constants.
  put_u16(h + 30, 9);
  put_u16(h + 32, 6);
  put_u32(h + 44, static_cast<std::uint32_t>(f));
  put_u32(h + 48, dir_start);
  put_u32(h + 56, kMiniStreamCutoff);
  put_u32(h + 60, minifat.empty() ? kEndOfChain : minifat_start);
  // The division is exact, since mini_stream pads the table to a multiple of 128 entries.
  put_u32(h + 64, static_cast<std::uint32_t>(minifat.size() / 128));
  put_u32(h + 68, d == 0 ? kEndOfChain : static_cast<std::uint32_t>(data_sectors + f));
  put_u32(h + 72, static_cast<std::uint32_t>(d));
  for (std::size_t k = 0; k < 109; ++k)
    put_u32(h + 76 + 4 * k, k < f ? static_cast<std::uint32_t>(data_sectors + k) : kFreeSector);
  return file;
}

}  // namespace

Result<Bytes> write(std::span<const Node> items) {
  std::vector<Entry> directory;
  // The root must be entry 0 even when there are no items, because the later passes read
  // directory[0].
  directory.push_back(new_entry("Root Entry"));
  for (const Node& item : items) {
    QUOR_TRY(const std::uint32_t number, ensure_path(directory, item.path));
    // This reference lasts for one item; the next ensure_path may grow the directory and move its
    // entries.
    Entry& entry = directory[number];
    if (item.is_stream) {
      entry.is_storage = false;
      entry.data = item.data;
    } else {
      entry.clsid = item.clsid;
    }
  }
  order_children(directory);
  const MiniStream mini = mini_stream(directory);

  Bytes sectors;
  std::vector<std::uint32_t> fat;
  // With no small streams, chain adds nothing and the root's start is end-of-chain.
  directory[0].start = chain(sectors, fat, mini.bytes);
  for (std::size_t i = 1; i < directory.size(); ++i) {
    Entry& entry = directory[i];
    // The exact counterpart of the size test in mini_stream, so a non-empty stream is placed once,
    // in one area or the other.
    if (!entry.is_storage && entry.data.size() >= kMiniStreamCutoff)
      entry.start = chain(sectors, fat, entry.data);
  }
  Bytes minifat_bytes;
  minifat_bytes.reserve(mini.fat.size() * 4);
  for (std::uint32_t v : mini.fat) append_u32(minifat_bytes, v);
  const std::uint32_t minifat_start = chain(sectors, fat, minifat_bytes);
  // The directory goes last among the data because its records hold the start sectors assigned
  // above.
  const std::uint32_t dir_start = chain(sectors, fat, directory_bytes(directory, mini.bytes.size()));

  const std::size_t data_sectors = sectors.size() / kSectorSize;
  const FatSize size = fat_size(data_sectors);
  append_fat(sectors, fat, data_sectors, size);
  Bytes file = header(dir_start, mini.fat, minifat_start, data_sectors, size);
  // Sector numbers do not count the header, so putting it in front leaves them valid: sector n
  // begins at byte (n + 1) * 512.
  file.insert(file.end(), sectors.begin(), sectors.end());
  return file;
}

}  // namespace cfb
}  // namespace quor_core::aaf
