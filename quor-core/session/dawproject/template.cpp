#include "quor-core/session/dawproject/template.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "quor-core/base/bytes.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/base/xml.hpp"
#include "quor-core/session/toolkit/session_numbers.hpp"
#include "quor-core/session/toolkit/xml_text.hpp"

namespace quor_core::templates::dawproject {
namespace {

template <class T>
Result<T> refuse(std::string_view reason) {
  return std::unexpected(QuorError::message(refusal(reason)));
}

struct ZipCloser {
  void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

// A name that, unpacked, would land outside the file's own folder: rooted ("/x", "\x", "C:x")
// or climbing through ".." with either separator.
bool leads_outside(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  if (name.find('\0') != std::string_view::npos) return true;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    const std::size_t stop = name.find_first_of("/\\", pos);
    const std::string_view part =
        name.substr(pos, stop == std::string_view::npos ? std::string_view::npos : stop - pos);
    if (part == "..") return true;
    if (stop == std::string_view::npos) break;
    pos = stop + 1;
  }
  return false;
}

const xml::Element* child(const xml::Element& e, std::string_view name) {
  for (const auto& c : e.children)
    if (c.name == name) return &c;
  return nullptr;
}

std::optional<std::string> attr(const xml::Element& e, std::string_view name) {
  if (const std::string_view* v = e.attribute(name)) return std::string(*v);
  return std::nullopt;
}

struct Info {
  std::string role;
  std::optional<std::string> channel;
  const xml::Element* track = nullptr;
  bool folder = false;
};

void walk(const xml::Element& parent, std::vector<Info>& out) {
  for (const auto& e : parent.children) {
    if (e.name != "Track") continue;
    Info info;
    info.track = &e;
    const xml::Element* channel = child(e, "Channel");
    info.role = channel ? attr(*channel, "role").value_or("regular") : "regular";
    if (channel) info.channel = attr(*channel, "id");
    for (const auto w : text::split_white_space(attr(e, "contentType").value_or("")))
      if (w == "tracks") info.folder = true;
    out.push_back(std::move(info));
    walk(e, out);
  }
}

struct Parsed {
  std::optional<xml::Tree> tree;  // keeps what root points into
  xml::Element root;
  const xml::Element* structure = nullptr;
  std::vector<Info> infos;
  std::vector<std::size_t> candidates;  // positions in infos
  std::vector<Target> targets;
  std::string ids;                    // what every id the injection makes starts with
  std::set<std::string> channel_ids;  // of every Channel of the template
};

// "zelv_", or "zelv2_", "zelv3_", ... when an id of the template already starts with it (as in a
// session Zelv built, used as a template again), so that no id the injection makes is taken.
std::string id_prefix(const xml::Element& root) {
  std::set<std::string_view> taken;  // the digits between "zelv" and "_"
  auto note = [&](const xml::Element& e) {
    const std::string_view* id = e.attribute("id");
    if (!id || !id->starts_with("zelv")) return;
    const std::string_view rest = id->substr(4);
    const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (digits < rest.size() && rest[digits] == '_') taken.insert(rest.substr(0, digits));
  };
  note(root);
  for (const xml::Element* e : root.descendants()) note(*e);
  if (!taken.contains("")) return "zelv_";
  for (std::size_t n = 2;; ++n)
    if (!taken.contains(fmt::to_string(n))) return fmt::format("zelv{}_", n);
}

// Why the XML reader turned project.xml down, in the refusal's words.
std::string_view unparsed_reason(std::string_view why) {
  if (why.starts_with(xml::kTooManyElements)) return "too large";
  if (why.starts_with(xml::kDoctypeRefused)) return "project.xml holds a document type declaration";
  if (why.starts_with(xml::kTooDeep)) return "project.xml nests elements more than 512 deep";
  return "project.xml doesn't parse";
}

Result<std::unique_ptr<Parsed>> parse_project(std::string_view project) {
  auto root = xml::parse(project);
  if (!root) return refuse<std::unique_ptr<Parsed>>(unparsed_reason(root.error()));
  auto p = std::make_unique<Parsed>();
  p->tree = std::move(*root);
  p->root = *p->tree;
  p->structure = child(p->root, "Structure");
  if (!p->structure) return refuse<std::unique_ptr<Parsed>>("no Structure");
  // A file inside the container must name an entry of it: one that climbs out or is rooted would
  // make the DAW read a file of this computer when the session opens.
  for (const xml::Element* e : p->root.descendants()) {
    if (e->name != "File" || attr(*e, "external") == "true") continue;
    if (const auto path = attr(*e, "path"); path && leads_outside(*path))
      return refuse<std::unique_ptr<Parsed>>("a file it names leads outside it");
  }
  walk(*p->structure, p->infos);
  p->ids = id_prefix(p->root);
  for (const xml::Element* e : p->root.descendants())
    if (e->name == "Channel")
      if (auto id = attr(*e, "id")) p->channel_ids.insert(std::move(*id));
  for (std::size_t i = 0; i < p->infos.size(); ++i) {
    const Info& info = p->infos[i];
    if (!info.folder && info.role != "submix") continue;
    p->candidates.push_back(i);
    p->targets.push_back({attr(*info.track, "name").value_or(""), info.folder});
  }
  return p;
}

bool self_closing(std::string_view text, const xml::Element& e) {
  return e.end >= 2 && text.substr(static_cast<std::size_t>(e.end) - 2, 2) == "/>";
}

// Where the element's closing tag starts.
std::size_t closing_tag(std::string_view text, const xml::Element& e) {
  return text.substr(0, static_cast<std::size_t>(e.end)).rfind("</");
}

// The element's start tag without its "/>" and the white space before it.
std::string opened(std::string_view text, const xml::Element& e) {
  std::string_view t =
      text.substr(static_cast<std::size_t>(e.start), static_cast<std::size_t>(e.end - e.start));
  t.remove_suffix(2);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
    t.remove_suffix(1);
  return std::string(t) + ">";
}

using Edit = session::TextEdit;

// An item's track, with the channel its imported mix gives it fitted to the template: a send stays
// only when the template has its return (as a session built from the same mix has), since the
// template gains no returns; the devices' ids start with the channel's, which no id of the template
// shares (a session built before holds the plain writer's ids for them), nor another new track's
// (the files of one mixed track carry the same devices).
void audio_track(const build::BuildPlan& plan, const Parsed& p, std::string& out, std::string_view indent,
                 std::size_t n, const std::optional<std::string>& destination) {
  const auto& item = plan.items[n - 1];
  out +=
      fmt::format("{}<Track id=\"{}t{}\" contentType=\"audio\" loaded=\"true\" name=\"{}\" color=\"{}\">\n",
                  indent, p.ids, n, session::xml_escape(item.name), plan.style.hex(item.group));
  std::optional<mix::ChannelMix> fitted;
  if (item.mix) {
    fitted = item.mix->channel;
    std::erase_if(fitted->sends,
                  [&](const mix::SendMix& send) { return !p.channel_ids.contains("s_" + send.to); });
  }
  const std::string channel = fmt::format("{}c{}", p.ids, n);
  session::dawproject_channel(out, fmt::format("{}  ", indent), channel, item.channels, "regular",
                              destination, fitted ? &*fitted : nullptr, channel + "_d_");
  out += fmt::format("{}</Track>\n", indent);
}

std::string fixed6(double v) { return fmt::format("{:.6f}", v); }

}  // namespace

std::string refusal(std::string_view reason) {
  return fmt::format(
      "That template isn't a DAWproject file Zelv can read ({}). Save the template again with File › Export "
      "› "
      "DAWproject.",
      reason);
}

Result<Template> read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error::io_error_at_errno(path));
  int err = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_fdopen(fd, ZIP_RDONLY, &err));
  if (!archive) {
    ::close(fd);
    return refuse<Template>("not a zip");
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return refuse<Template>("not a zip");

  // Every name and size is judged before a byte is unpacked, so a hostile file costs nothing.
  struct Pick {
    zip_uint64_t index;
    std::string name;
    std::uint64_t size;
  };
  std::vector<Pick> picks;
  std::set<std::string> names;
  std::uint64_t total = 0;
  std::optional<std::size_t> project_pick;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE))
      return refuse<Template>("a damaged entry");
    const std::string name(st.name);
    if (leads_outside(name)) return refuse<Template>("an entry leads outside the file");
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    if (name == "metadata.xml") continue;
    std::string key = name;
    std::replace(key.begin(), key.end(), '\\', '/');
    if (name != "project.xml" && !names.insert(key).second)
      return refuse<Template>("an entry leads outside the file");
    const std::uint64_t size = st.size;
    if (size > kTemplateTotalCap || total + size > kTemplateTotalCap) return refuse<Template>("too large");
    if (size > 1024 * 1024 && size / std::max<std::uint64_t>(st.comp_size, 1) > kTemplateRatioCap)
      return refuse<Template>("an entry unpacks to far more than it holds");
    if (name == "project.xml" && size > files::kForeignFileCap) return refuse<Template>("too large");
    total += size;
    if (name == "project.xml") project_pick = picks.size();
    picks.push_back({static_cast<zip_uint64_t>(i), name, size});
  }
  if (!project_pick) return refuse<Template>("no project.xml");

  Template out;
  for (std::size_t p = 0; p < picks.size(); ++p) {
    const Pick& pick = picks[p];
    if (pick.name == "project.xml" && p != *project_pick) continue;  // a later project.xml wins
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive.get(), pick.index, 0));
    if (!file) return refuse<Template>("a damaged entry");
    std::vector<std::byte> bytes(static_cast<std::size_t>(pick.size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
      const zip_int64_t n = zip_fread(file.get(), bytes.data() + got, bytes.size() - got);
      if (n < 0) return refuse<Template>("a damaged entry");
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    // The stored size is what the caps judged; an entry that unpacks to more is not what it says.
    if (got != pick.size) return refuse<Template>("a damaged entry");
    bytes.resize(got);
    if (pick.name == "project.xml") {
      out.project = bytes::as_text(bytes);
      if (!text::is_valid_utf8(out.project)) return refuse<Template>("project.xml isn't text");
    } else {
      out.entries.push_back({pick.name, std::move(bytes)});
    }
  }
  return out;
}

Result<std::vector<Target>> targets(std::string_view project) {
  QUOR_TRY(auto parsed, parse_project(project));
  return std::move(parsed->targets);
}

namespace {

// The master channel's id: the master track's channel, else a channel with the master role.
std::optional<std::string> master_channel(const Parsed& p) {
  for (const auto& info : p.infos)
    if (info.role == "master" && info.channel) return info.channel;
  for (const xml::Element* e : p.root.descendants())
    if (e->name == "Channel" && attr(*e, "role") == "master") return attr(*e, "id");
  return std::nullopt;
}

// The tracks of each group: inside (or after) the template track its part matched, routed to that
// track's channel or the master; else in a new folder track when the group has two or more, else
// alone. Edits inside the template, and the block that goes at the end of the structure.
std::string place_tracks(const build::BuildPlan& plan, std::string_view project, const Parsed& p,
                         const std::optional<std::string>& master, std::vector<Edit>& edits) {
  const auto groups = distinct_groups(plan.items);
  const auto matches = match_parts_styled(groups, p.targets, plan.style.names);
  std::string main;
  std::size_t folders = 0;
  for (const auto& match : matches) {
    std::vector<std::size_t> numbers;
    for (std::size_t i = 0; i < plan.items.size(); ++i)
      if (plan.items[i].group == match.group) numbers.push_back(i + 1);
    if (match.target) {
      const Info& info = p.infos[p.candidates[*match.target]];
      const std::optional<std::string> dest = info.channel ? info.channel : master;
      std::string block;
      for (const std::size_t n : numbers) audio_track(plan, p, block, "      ", n, dest);
      const xml::Element& e = *info.track;
      if (info.folder && self_closing(project, e)) {
        edits.push_back({static_cast<std::size_t>(e.start), static_cast<std::size_t>(e.end),
                         opened(project, e) + "\n\n" + block + "</Track>"});
      } else if (info.folder) {
        const std::size_t at = closing_tag(project, e);
        edits.push_back({at, at, std::move(block)});
      } else {
        edits.push_back({static_cast<std::size_t>(e.end), static_cast<std::size_t>(e.end), "\n" + block});
      }
    } else if (numbers.size() >= 2) {
      const std::size_t k = ++folders;
      main += fmt::format(
          "    <Track id=\"{}f{}\" contentType=\"tracks\" loaded=\"true\" name=\"{}\" color=\"{}\">\n", p.ids,
          k, session::xml_escape(plan.style.name(match.group)), plan.style.hex(match.group));
      const std::string bus = fmt::format("{}bus{}", p.ids, k);
      session::dawproject_channel(main, "      ", bus, 2, "submix", master, nullptr);
      for (const std::size_t n : numbers) audio_track(plan, p, main, "      ", n, bus);
      main += "    </Track>\n";
    } else if (numbers.size() == 1) {
      audio_track(plan, p, main, "    ", numbers.front(), master);
    }
  }
  return main;
}

// One lane of one clip per item, on its track from its position.
std::string clip_lanes(const build::BuildPlan& plan, std::string_view ids) {
  std::string content;
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const auto& item = plan.items[i];
    const std::size_t n = i + 1;
    const std::string len = fixed6(item.length_secs);
    const std::string colour = plan.style.hex(item.group);
    content += fmt::format("      <Lanes id=\"{0}l{1}\" track=\"{0}t{1}\" timeUnit=\"seconds\">\n", ids, n);
    content += fmt::format("        <Clips id=\"{}cl{}\">\n", ids, n);
    content += fmt::format(
        "          <Clip time=\"{}\" duration=\"{}\" contentTimeUnit=\"seconds\" playStart=\"0.0\" "
        "playStop=\"{}\" "
        "name=\"{}\" color=\"{}\">\n",
        fixed6(item.position_secs), len, len, session::xml_escape(item.name), colour);
    content += fmt::format(
        "            <Audio id=\"{}a{}\" timeUnit=\"seconds\" algorithm=\"raw\" channels=\"{}\" "
        "duration=\"{}\" "
        "sampleRate=\"{}\">\n",
        ids, n, item.channels, len, plan.sample_rate);
    content += fmt::format("              <File path=\"{}\"/>\n", session::xml_escape(item.file));
    content += "            </Audio>\n          </Clip>\n        </Clips>\n      </Lanes>\n";
  }
  return content;
}

// The clip lanes into the arrangement's lanes, making the lanes or the arrangement when the
// template has none.
void place_lanes(std::string_view project, const Parsed& p, const std::string& content,
                 std::vector<Edit>& edits) {
  const std::string lanes_block =
      fmt::format("  <Lanes id=\"{}lanes\" timeUnit=\"seconds\">\n", p.ids) + content + "    </Lanes>\n  ";
  const xml::Element* arrangement = child(p.root, "Arrangement");
  if (!arrangement) {
    const auto at = static_cast<std::size_t>(p.structure->end);
    edits.push_back(
        {at, at,
         fmt::format(
             "\n  <Arrangement id=\"{0}arrangement\">\n    <Lanes id=\"{0}lanes\" timeUnit=\"seconds\">\n",
             p.ids) +
             content + "    </Lanes>\n  </Arrangement>"});
    return;
  }
  if (const xml::Element* lanes = child(*arrangement, "Lanes")) {
    if (self_closing(project, *lanes))
      edits.push_back({static_cast<std::size_t>(lanes->start), static_cast<std::size_t>(lanes->end),
                       opened(project, *lanes) + "\n\n" + content + "    </Lanes>"});
    else
      edits.push_back({closing_tag(project, *lanes), closing_tag(project, *lanes), content});
  } else if (self_closing(project, *arrangement)) {
    edits.push_back({static_cast<std::size_t>(arrangement->start), static_cast<std::size_t>(arrangement->end),
                     opened(project, *arrangement) + "\n\n  " + lanes_block + "</Arrangement>"});
  } else {
    const std::size_t at = closing_tag(project, *arrangement);
    edits.push_back({at, at, lanes_block});
  }
}

// The transport's tempo value, set to the plan's.
std::optional<Edit> tempo_edit(std::string_view project, const Parsed& p, float tempo_bpm) {
  const xml::Element* transport = child(p.root, "Transport");
  const xml::Element* tempo = transport ? child(*transport, "Tempo") : nullptr;
  if (!tempo) return std::nullopt;
  const std::string_view t = project.substr(static_cast<std::size_t>(tempo->start),
                                            static_cast<std::size_t>(tempo->end - tempo->start));
  const std::size_t at = t.find(" value=\"");
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = static_cast<std::size_t>(tempo->start) + at + 8;
  const std::size_t to = project.find('"', from);
  if (to == std::string_view::npos) return std::nullopt;
  return Edit{from, to, session::session_tempo_text(tempo_bpm)};
}

}  // namespace

bool has_tempo(std::string_view project) {
  const auto parsed = parse_project(project);
  return parsed && tempo_edit(project, **parsed, 120.0f).has_value();
}

Result<std::string> inject(const build::BuildPlan& plan, std::string_view project) {
  QUOR_TRY(auto parsed, parse_project(project));
  const Parsed& p = *parsed;
  const auto master = master_channel(p);
  std::vector<Edit> edits;
  std::string main = place_tracks(plan, project, p, master, edits);
  const xml::Element& s = *p.structure;
  if (self_closing(project, s)) {
    // A self-closing Structure is opened like a self-closing folder, so the new tracks stand
    // inside it rather than after it, where no reader would look for them.
    edits.push_back({static_cast<std::size_t>(s.start), static_cast<std::size_t>(s.end),
                     opened(project, s) + "\n" + main + "  </Structure>"});
  } else {
    const std::size_t at = closing_tag(project, s);
    edits.push_back({at, at, std::move(main)});
  }
  place_lanes(project, p, clip_lanes(plan, p.ids), edits);
  if (plan.tempo) {
    if (auto edit = tempo_edit(project, p, *plan.tempo)) edits.push_back(std::move(*edit));
  }
  return session::apply_edits(project, std::move(edits));
}

Result<void> write(const build::BuildPlan& plan, const std::filesystem::path& template_path,
                   const std::filesystem::path& out) {
  QUOR_TRY(Template t, read(template_path));
  QUOR_TRY(const std::string project, inject(plan, t.project));
  std::set<std::string> audio;
  for (const auto& item : plan.items) {
    std::string name = item.file;
    std::replace(name.begin(), name.end(), '\\', '/');
    audio.insert(std::move(name));
  }
  std::vector<session::ExtraEntry> kept;
  for (auto& entry : t.entries) {
    std::string key = entry.name;
    std::replace(key.begin(), key.end(), '\\', '/');
    if (audio.contains(key)) continue;
    kept.push_back({std::move(key), std::move(entry.bytes)});
  }
  return session::write_dawproject_zip(out, plan, project, kept);
}

}  // namespace quor_core::templates::dawproject
