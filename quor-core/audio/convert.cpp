/*
 * Turns a list of scanned assets and a request into a plan for writing WAV files. The small
 * helpers up front answer questions about one asset: which depth it gets, whether that changes
 * anything and how to word the change. plan() checks the destination, names the new folder, then
 * selects, sorts and walks the audio assets, sending each to the items or to the skipped list.
 * Output names depend on the assets before them, so the sort has to come before the walk. The JSON
 * tables at the end name the fields of the result.
 */
#include "quor-core/audio/convert.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "quor-core/base/build_names.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::convert {
namespace {

namespace fs = std::filesystem;
using build::PcmFormat;
using model::SampleFormat;

// Allowance for everything in a converted file besides its samples; a source with no known frames
// is estimated at exactly this size.
constexpr std::uint64_t kHeaderBytes = 1024;
constexpr std::uint64_t kSpareBytes = 64ull * 1024 * 1024;

// The folder's own name as text; none for a root or a path ending in "..".
std::optional<std::string> base_name(fs::path p) {
  // Strips trailing separators and "." components, so "/music/Mixes/" and "/music/Mixes/." both
  // give "Mixes".
  while (!p.empty() && (p.filename().empty() || p.filename() == ".")) {
    fs::path parent = p.parent_path();
    // A root is its own parent; without this stop the loop would not end.
    if (parent == p) break;
    p = std::move(parent);
  }
  const fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return error::path_text(name);
}

// The part in parentheses of the new folder's name: the requested rate, the requested depth, both,
// or "WAV" when neither is given.
std::string label_for(const ConvertRequest& r) {
  if (r.sample_rate && r.format)
    return fmt::format("{} {}", build::khz(*r.sample_rate), depth_label(*r.format));
  if (r.sample_rate) return build::khz(*r.sample_rate);
  if (r.format) return depth_label(*r.format);
  return "WAV";
}

bool has_issue(const model::Asset& a, std::initializer_list<std::string_view> codes) {
  return std::any_of(a.issues.begin(), a.issues.end(), [&](const model::Issue& i) {
    return std::find(codes.begin(), codes.end(), i.code) != codes.end();
  });
}

// A missing sample format counts as integer. Only a known 16 bits stays 16-bit; other integer
// depths, an absent one included, become 24-bit, so 8-bit sources are widened.
PcmFormat chosen_format(const model::AudioInfo& audio) {
  switch (audio.sample_format.value_or(SampleFormat::Int)) {
    case SampleFormat::Float: return PcmFormat::f32;
    case SampleFormat::Compressed: return PcmFormat::i24;
    case SampleFormat::Int: break;
  }
  return audio.bits_per_sample == 16 ? PcmFormat::i16 : PcmFormat::i24;
}

std::uint16_t bits_of(PcmFormat f) {
  switch (f) {
    case PcmFormat::i16: return 16;
    case PcmFormat::i24: return 24;
    case PcmFormat::f32: return 32;
  }
  return 24;
}

// True only when the samples need no change of depth. Compressed sources and unknown depths are
// not the same as anything, and 32-bit integer differs from 32-bit float. A 64-bit float source
// also differs from f32, by its bit count.
bool same_depth(const model::AudioInfo& audio, PcmFormat out) {
  const SampleFormat fmt = audio.sample_format.value_or(SampleFormat::Int);
  if (fmt == SampleFormat::Compressed) return false;
  if ((out == PcmFormat::f32) != (fmt == SampleFormat::Float)) return false;
  return audio.bits_per_sample && *audio.bits_per_sample == bits_of(out);
}

// Wording for the left side of a change. An integer source of unknown depth reads "0-bit".
std::string source_depth(const model::AudioInfo& audio) {
  switch (audio.sample_format.value_or(SampleFormat::Int)) {
    case SampleFormat::Compressed: return audio.codec;
    case SampleFormat::Float: return fmt::format("{}-bit float", audio.bits_per_sample.value_or(32));
    case SampleFormat::Int: break;
  }
  return fmt::format("{}-bit", audio.bits_per_sample.value_or(0));
}

// The relative path with its extension made ".wav". Only a "." in the file's own name starts an
// extension, so a dotted folder name stays whole.
std::string wav_stem(std::string_view rel) {
  // Returns the path without its extension; the caller adds ".wav" after any number. In
  // "Take.v2/vox" the last dot comes before the last slash, so the whole path is kept.
  const std::size_t slash = rel.rfind('/');
  const std::size_t dot = rel.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::string(rel);
  return std::string(rel.substr(0, dot));
}

}  // namespace

std::string depth_label(PcmFormat format) {
  switch (format) {
    case PcmFormat::i16: return "16-bit";
    case PcmFormat::i24: return "24-bit";
    case PcmFormat::f32: return "32-bit float";
  }
  return "24-bit";
}

Result<ConvertPlan> plan(const fs::path& source_folder, std::span<const model::Asset> assets,
                         const ConvertRequest& request) {
  std::error_code ec;
  // The error_code overload reports a failed check through ec instead of throwing.
  if (!fs::is_directory(request.destination, ec) || ec)
    return std::unexpected(QuorError::not_a_folder(request.destination));

  ConvertPlan out;
  const std::string base = base_name(source_folder).value_or("Converted");
  std::tie(out.folder_name, out.out_dir) =
      build::unique_folder(request.destination, fmt::format("{} ({})", base, label_for(request)));

  // Pointers into the caller's span, which must stay alive during the call; the assets are not
  // copied for sorting.
  std::vector<const model::Asset*> selected;
  for (const model::Asset& a : assets) {
    if (a.kind != model::AssetKind::Audio) continue;
    // Assets dropped here, like those of other kinds, don't appear in the skipped list.
    if (!request.only.empty() &&
        std::find(request.only.begin(), request.only.end(), a.id) == request.only.end())
      continue;
    selected.push_back(&a);
  }
  // The order decides which of two clashing files keeps the plain name, so distinct paths get the
  // same numbering whatever order the scan gave.
  std::stable_sort(selected.begin(), selected.end(),
                   [](const model::Asset* x, const model::Asset* y) { return x->rel_path < y->rel_path; });

  std::set<std::string> taken;  // output names given so far, lower-cased
  for (const model::Asset* a : selected) {
    if (!a->audio) {
      out.skipped.emplace_back(a->rel_path, "Can't be read");
      continue;
    }
    if (has_issue(*a, {"empty", "unreadable", "unsupported"})) {
      out.skipped.emplace_back(a->rel_path, "Can't be read or has no audio");
      continue;
    }
    const model::AudioInfo& audio = *a->audio;
    ConvertItem item;
    item.asset_id = a->id;
    item.source_rel = a->rel_path;
    item.source_path = a->abs_path;
    item.source_name = a->file_name;
    item.container = a->container;

    // A stored rate of 0 is raised to 1, so rescaling doesn't get a zero source rate.
    item.source_rate = audio.sample_rate ? std::max<std::uint32_t>(*audio.sample_rate, 1) : 48000;
    item.rate = request.sample_rate.value_or(item.source_rate);
    item.format = request.format.value_or(chosen_format(audio));

    const std::string stem = wav_stem(a->rel_path);
    item.file = stem + ".wav";
    // Compared in lower case because names differing only in case are one file on some file
    // systems. After "Drums/Kick.wav", "drums/kick.wav" is taken and becomes "drums/kick 2.wav";
    // the item keeps its own case.
    for (std::uint64_t n = 2; taken.contains(text::to_lower(item.file)); ++n)
      item.file = fmt::format("{} {}.wav", stem, n);
    taken.insert(text::to_lower(item.file));

    const bool truncated = has_issue(*a, {"truncated"});
    const bool rates_differ = item.source_rate != item.rate;
    const bool depth_same = same_depth(audio, item.format);
    // A copy needs all four conditions. RF64 is a separate container value, so it is converted
    // even when rate and depth match.
    if (a->container == model::Container::Wav && !rates_differ && depth_same && !truncated) {
      item.action = build::PlanCopy{};
    } else {
      std::vector<std::string> changes;
      if (rates_differ)
        changes.push_back(fmt::format("{} → {}", build::khz(item.source_rate), build::khz(item.rate)));
      if (!depth_same)
        changes.push_back(fmt::format("{} → {}", source_depth(audio), depth_label(item.format)));
      // Rate and depth both match here, so what ruled out a copy is the truncation or the
      // container. Truncation is named first if both apply.
      if (changes.empty())
        changes.push_back(truncated ? std::string("rewritten with a correct header")
                                    : fmt::format("{} → WAV", model::container_label(a->container)));
      item.action = build::PlanConvert{fmt::format("{}", fmt::join(changes, ", "))};
    }

    item.channels = audio.channels ? std::max<std::uint16_t>(*audio.channels, 1) : 2;
    const std::uint64_t source_frames = audio.frames.value_or(0);
    // For example, 2,880,000 frames at 48 kHz become 2,646,000 at 44.1 kHz.
    item.output_frames =
        rates_differ ? numbers::rescale(source_frames, item.source_rate, item.rate) : source_frames;
    // A requested rate of 0 gets this far unchanged, hence the guard on the division.
    item.output_secs = item.rate == 0 ? 0.0 : static_cast<double>(item.output_frames) / item.rate;
    // The stamp counts frames, so it must be scaled with the rate to keep marking the same moment.
    if (audio.time_reference)
      item.time_reference = numbers::rescale(*audio.time_reference, item.source_rate, item.rate);

    if (std::holds_alternative<build::PlanCopy>(item.action)) {
      item.bytes = a->size_bytes;
      ++out.copies;
    } else {
      // Widening the channel count first keeps the product in 64 bits. Stereo 16-bit with
      // 2,646,000 frames gives 2 * 2 * 2,646,000 + 1024 = 10,585,024 bytes.
      item.bytes =
          std::uint64_t{item.channels} * (bits_of(item.format) / 8) * item.output_frames + kHeaderBytes;
      ++out.converts;
    }
    out.total_bytes += item.bytes;
    out.items.push_back(std::move(item));
  }

  // Also reached when every selected file was skipped; the reasons collected so far are then
  // dropped with the plan.
  if (out.items.empty()) return std::unexpected(QuorError::message("There's no audio here to convert."));

  // If free space can't be measured, space_short stays false. A total of 10,585,024 bytes needs
  // 211,700 for the 2% and 67,108,864 spare on top, 77,905,588 in all.
  if (const auto free = build::free_space(request.destination))
    out.space_short = *free < out.total_bytes + out.total_bytes / 50 + kSpareBytes;
  return out;
}

// The unnamed pointer only selects the overload by type. The table is built on first use and
// shared afterwards.
const json::Table& json_table(const ConvertItem*) {
  using I = ConvertItem;
  // clang-format off
  static const json::Record<I> t = json::record<I>("ConvertItem")
      .field<&I::asset_id>("assetId")
      .field<&I::source_rel>("sourceRel")
      .field<&I::file>("file")
      .field<&I::action>("action")
      .field<&I::rate>("rate")
      .field<&I::format>("format")
      .field<&I::bytes>("bytes");
  // clang-format on
  return t;
}

// The items are written through ConvertItem's own table.
const json::Table& json_table(const ConvertPlan*) {
  using P = ConvertPlan;
  // clang-format off
  static const json::Record<P> t = json::record<P>("ConvertPlan")
      .field<&P::folder_name>("folderName")
      .field<&P::out_dir>("outDir")
      .field<&P::items>("items")
      .field<&P::converts>("converts")
      .field<&P::copies>("copies")
      .field<&P::total_bytes>("totalBytes")
      .field<&P::skipped>("skipped")
      .field<&P::space_short>("spaceShort");
  // clang-format on
  return t;
}

}  // namespace quor_core::convert
