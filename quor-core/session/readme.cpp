/*
 * Turns a BuildPlan into instructions a person can follow: how to open the session in the chosen
 * DAW, what to do on older versions, and how to rebuild an imported mix. The step builders return
 * strings that carry light HTML markup, while readme and mix_notes assemble finished plain text
 * files. Data flows one way: small helpers supply names, tempo and rate, open_steps and the
 * optional notes turn them into sentences, full_steps joins those, and readme strips the markup
 * and numbers them. The functions read the plan without changing it and keep no state between
 * calls, so they can be called in any order.
 */
#include "quor-core/session/readme.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quor-core/base/build_names.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/documents/html_csv.hpp"
#include "quor-core/session/layout.hpp"

namespace quor_core::report {
namespace {

using build::BuildPlan;
using build::Daw;

// The text passes through doc::esc before the tags are added, so the tags stay markup while the
// text inside them does not become any. Pass raw text only: a string that is already escaped would
// be escaped twice.
std::string bold(std::string_view text) { return "<b>" + doc::esc(text) + "</b>"; }

// The result is already escaped, so it is wrapped in tags by hand in open_steps instead of going
// through bold. A plan without a session file gives an empty string.
std::string session_name(const BuildPlan& plan) {
  return plan.session_file ? doc::esc(*plan.session_file) : "";
}

// Returns an empty string when there is no usable tempo, so callers can drop it into a sentence
// unconditionally. The space next to it in the format string then remains, and trim removes it
// later.
std::string tempo_step(const BuildPlan& plan) {
  const auto n = tempo_number(plan);
  return n ? fmt::format("Set the tempo to {} BPM.", *n) : "";
}

// Same sentence as tempo_step but with its own leading space, for use directly after a full stop,
// as in "{}.{}". With no tempo it adds nothing, so no stray space is left behind.
std::string tempo_tail(const BuildPlan& plan) {
  const auto n = tempo_number(plan);
  return n ? fmt::format(" Set the tempo to {} BPM.", *n) : "";
}

// One item placed after zero is enough to make this true. A plan with no items gives false. The
// Pro Tools and FL Studio texts use it to choose between wording for aligned stems and wording for
// stems with different starts.
bool offset_start(const BuildPlan& plan) {
  return std::ranges::any_of(plan.items, [](const build::PlanItem& i) { return i.position_secs > 0; });
}

// Text made only of whitespace must return early, because substr with npos as its start would
// throw. Otherwise both ends are inclusive, hence the + 1: for "  ab " first is 2 and last is 3,
// which gives a length of 2.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Counts UTF-8 code points, not bytes. Continuation bytes have the bit pattern 10xxxxxx, so
// masking with 0xC0 gives 0x80 and they are skipped: "é" is stored as 0xC3 0xA9 and counts as one.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The underline takes its length from char_count, since a byte count would make it too long under
// a title with accented letters. The two newlines at the end leave a blank line before the body.
void heading(std::string& out, std::string_view title, char rule) {
  out += title;
  out += '\n';
  out += std::string(char_count(title), rule);
  out += "\n\n";
}

// Supplies the folder name that aaf_note prints. The steps in open_steps and older_versions spell
// the same folders out in their own text, so a change here has to be repeated there.
std::string_view plan_audio_folder(Daw daw) {
  switch (daw) {
    case Daw::ProTools: return "Audio Files";
    case Daw::Ableton: return "Samples/Imported";
    default: return "Audio";
  }
}

}  // namespace

// These names reach the user twice in readme: in upper case in the heading, and as written here in
// the file name.
std::string_view daw_name(Daw daw) {
  switch (daw) {
    case Daw::Reaper: return "REAPER";
    case Daw::Bitwig: return "Bitwig Studio";
    case Daw::StudioOne: return "Studio One";
    case Daw::Cubase: return "Cubase";
    case Daw::Logic: return "Logic Pro";
    case Daw::ProTools: return "Pro Tools";
    case Daw::Ableton: return "Ableton Live";
    case Daw::FlStudio: return "FL Studio";
    case Daw::Other: return "another DAW";
  }
  // The switch has no default, which lets a compiler warn about an enumerator without a case. This
  // return covers a value that no case matches.
  return "another DAW";
}

std::string_view format_label(build::PcmFormat format) {
  switch (format) {
    case build::PcmFormat::i16: return "16-bit";
    case build::PcmFormat::i24: return "24-bit";
    case build::PcmFormat::f32: return "32-bit float";
  }
  // Reached only for a value outside the listed formats; it falls back to the same label as i24.
  return "24-bit";
}

// A missing, infinite or NaN tempo gives nullopt, so none of the texts can print "nan BPM". The
// two tempo sentences both get their number here, which keeps the rounding identical wherever the
// tempo is shown.
std::optional<std::string> tempo_number(const BuildPlan& plan) {
  if (!plan.tempo || !std::isfinite(*plan.tempo)) return std::nullopt;
  return fmt::format("{}", numbers::round_half_away(static_cast<double>(*plan.tempo), 1));
}

// Each returned string is one step, in the order the user performs them, without a number because
// readme adds it. The strings hold markup and may have a space at either end when the plan has no
// tempo, so a caller that prints them should trim them as readme does.
std::vector<std::string> open_steps(const BuildPlan& plan) {
  const std::string b = "<b>" + session_name(plan) + "</b>";
  const std::string rate = build::khz(plan.sample_rate);
  switch (plan.daw) {
    case Daw::Reaper:
      return {fmt::format(
          "Open {} in REAPER (double-click it). Tracks, colours, folders, tempo and clip positions "
          "are all set.",
          b)};
    case Daw::Bitwig:
      return {
          fmt::format("In Bitwig Studio 5.0.9 or later, choose File › Open and pick {}. Tracks arrive named, "
                      "coloured and grouped by part.",
                      b),
          "The audio is inside the .dawproject file: when you save, Bitwig copies it into the project's own "
          "folder."};
    case Daw::StudioOne:
      return {
          fmt::format("In Studio One 6.5 or later, choose File › Open and pick {} (or drag it onto the Start "
                      "page). Tracks arrive named, coloured and in folders by part.",
                      b),
          "The audio is inside the .dawproject file: when you save, Studio One copies it into the song's "
          "Media "
          "folder."};
    case Daw::Cubase:
      return {
          fmt::format(
              "In Cubase 14 or later (or Nuendo 14 or later), choose File › Import › DAWproject and pick "
              "{}. Tracks arrive named, coloured and in folders by part, each clip at its position.",
              b),
          "The audio is inside the .dawproject file, and Cubase copies it into the new project's own Audio "
          "folder. Cubase's .cpr format is closed to other apps, so DAWproject is how a session comes in "
          "from "
          "outside."};
    // The sample rate and tempo share one step here. Without a tempo that step ends in a space,
    // which stays until the caller trims it.
    case Daw::Logic:
      return {
          fmt::format(
              "In Logic Pro, choose File › Import › Final Cut Pro XML and pick {}. Each stem arrives on "
              "its own track, in order, at its position.",
              b),
          fmt::format("If Logic asks about the sample rate, choose {}. {}", rate, tempo_step(plan)),
          "Keep the session folder where it is until the import is done: the XML points to the files in the "
          "Audio folder."};
    // The tempo step is trimmed on the spot, because "AAF carries no tempo or colours. {}" would
    // otherwise end in a space when there is no tempo.
    case Daw::ProTools:
      return {fmt::format(
                  "In Pro Tools, choose File › Open Session and pick {}. Pro Tools makes a new session from "
                  "it: choose where to save it, and choose to copy the audio when asked. The tracks arrive "
                  "named and in order, each clip at its position, at {}.",
                  b, rate),
              "If Pro Tools asks where the audio is, point it at the Audio Files folder beside the AAF. To "
              "add the "
              "tracks to a session that's already open, use File › Import › Session Data and pick the AAF "
              "instead.",
              trim(fmt::format("AAF carries no tempo or colours. {}", tempo_step(plan))),
              "Pro Tools Intro has 8 audio tracks, and Artist also has a limit: if this session has more, "
              "import the "
              "parts you need. Zelv's Build in Pro Tools needs an edition that allows scripting; if it can't "
              "connect, open this AAF instead."};
    case Daw::Ableton:
      return {fmt::format(
                  "Open {} in Ableton Live 12 or later (double-click it). Tracks arrive named, coloured and "
                  "grouped by part, each clip at its position, unwarped, at the session tempo.",
                  b),
              "The folder is a Live Project with the audio in Samples › Imported, so Live finds every sample "
              "wherever you move or copy the folder. Keep the folder together."};
    // The tempo sentence leads the first step, so the tempo is set before any file is dragged in.
    // The last step depends on offset_start: if an item sits at, say, 2.5 seconds, dragging
    // everything to bar 1 would lose that offset, so the text sends the user to another export
    // instead.
    case Daw::FlStudio:
      return {fmt::format(
                  "{} Select every file in the Audio folder and drag them into the Playlist at bar 1: each "
                  "lands on its own track, in order.",
                  tempo_step(plan)),
              "Turn off stretching in each clip's settings if you don't want them to follow the tempo.",
              offset_start(plan) ? "These stems don't all start at the same point, and FL Studio puts every "
                                   "dragged file at bar 1. "
                                   "For files that line up there, make them with Deliver › Send stems "
                                   "instead: every stem starts "
                                   "at bar 1."
                                 : "Every stem starts at the very beginning, so they all line up."};
    case Daw::Other:
      return {
          fmt::format("Create a session at {}, {}. {}", rate, format_label(plan.format), tempo_step(plan)),
          "Import every file in the Audio folder as new tracks, all starting at the very beginning. The "
          "numbers "
          "give the track order."};
  }
  // A value that no case matches yields no steps, and full_steps then contains only the optional
  // notes that apply.
  return {};
}

// Returns nullopt when the plan has no video, and full_steps leaves the step out. The file name
// goes through bold, so it must arrive unescaped.
std::optional<std::string> video_step(const BuildPlan& plan) {
  if (!plan.video) return std::nullopt;
  const std::string v = bold(plan.video->file);
  switch (plan.daw) {
    case Daw::Reaper: return fmt::format("The picture, {}, is on the Video track at the top.", v);
    case Daw::Bitwig:
      return fmt::format("Bitwig doesn't play video. Open {} in a separate player to watch along.", v);
    case Daw::StudioOne:
      return fmt::format(
          "The picture, {}, is on a video track. If it doesn't appear, import it from the Video "
          "folder ({}).",
          v, "drag it into the Video Player");
    case Daw::Cubase:
      return fmt::format(
          "The picture, {}, is on a video track. If it doesn't appear, import it from the Video "
          "folder ({}).",
          v, "File › Import › Video File");
    case Daw::Logic: return fmt::format("Choose File › Movie › Open Movie and pick {}.", v);
    case Daw::ProTools:
      return fmt::format("Choose File › Import › Video, pick {} and place it at Session Start.", v);
    case Daw::Ableton:
      return fmt::format("Drag {} into Arrangement View at bar 1; it plays in its own window.", v);
    case Daw::FlStudio: return fmt::format("Add Fruity Video Player 2 and load {}.", v);
    case Daw::Other: return fmt::format("Import {} as the session's video, starting at zero.", v);
  }
  return std::nullopt;
}

// The wording follows the kind of session written, not the DAW, because that decides whether the
// notes are already on tracks or have to be dragged in from the MIDI folder. A plan without MIDI
// gives nullopt.
std::optional<std::string> midi_note(const BuildPlan& plan) {
  if (plan.midi.empty()) return std::nullopt;
  // Switches the phrases between singular and plural: one file gives "its own track", two or more
  // give "their own tracks".
  const bool one = plan.midi.size() == 1;
  using build::SessionKind;
  switch (plan.session) {
    case SessionKind::Rpp:
    case SessionKind::DawProject:
      return fmt::format(
          "The MIDI is on {} with its notes. MIDI holds the notes, not the sound: load an instrument "
          "on each.",
          one ? "its own track" : "their own tracks");
    case SessionKind::Als:
      // Without a template the notes are already on tracks in the set and only an instrument is
      // needed. With a template the user has to drag the files in, so the text below applies.
      if (!plan.template_info)
        return fmt::format(
            "The MIDI is on {} at bar 1 with its notes, with no instrument yet: load one on each.",
            one ? "its own MIDI track" : "their own MIDI tracks");
      return fmt::format(
          "Drag {} from the MIDI folder into Arrangement View at bar 1 (hold Cmd or Ctrl so each gets "
          "its own track), then add an instrument to each.",
          one ? "the file" : "the files");
    default:
      return fmt::format(
          "Drag {} from the MIDI folder onto new instrument tracks at bar 1, then load an instrument "
          "on each. The numbers keep the order.",
          one ? "the file" : "the files");
  }
}

// Present whenever the plan names an AAF file, whichever DAW it is for. The audience and opening
// instructions start with the video editor wording, and only the DAWs with a case below replace
// it.
std::optional<std::string> aaf_note(const BuildPlan& plan) {
  if (!plan.aaf_file) return std::nullopt;
  std::string_view audience = "for video editors";
  // This text contains its own <b> tags and is inserted as it stands; passing it through bold or
  // doc::esc would turn the tags into visible text. Both views point at string literals, so they
  // stay valid until the final format call.
  std::string_view open =
      "<b>Premiere Pro</b> File › Import; <b>DaVinci Resolve</b> File › Import › Timeline; <b>Media "
      "Composer</b> "
      "File › Import";
  switch (plan.daw) {
    case Daw::StudioOne:
      audience = "for Studio One Pro";
      open = "drag the .aaf in";
      break;
    case Daw::Cubase:
      audience = "for Cubase Pro 13 and older, and Nuendo (Cubase 14 and later open the .dawproject)";
      open =
          "File › Import › AAF File, then Select All Tracks (Cubase lists them unticked; Import all Media "
          "Files only "
          "fills the Pool)";
      break;
    case Daw::Logic:
      audience = "for Logic";
      open = "turn on Enable Complete Features in Logic's settings, then File › Import › AAF";
      break;
    default: break;
  }
  return fmt::format(
      "Also here: {}, the same session as an AAF {}: tracks named, in order and in place, at "
      "00:00:00:00, stereo stems laid out the way this app reads them. To open it: {}. It links to the "
      "files in the {} folder, so keep them together; if the app asks where the audio is, point it "
      "there. For another app, bounce again for that app: each one gets its own AAF.",
      bold(*plan.aaf_file), audience, open, plan_audio_folder(plan.daw));
}

// Shared by Bitwig and Studio One. The first entry is an introduction, not a step, and readme
// prints it without a number. The tempo text follows a full stop directly, so it must be empty or
// begin with a space, as tempo_tail guarantees.
std::vector<std::string> dawproject_fallback(std::string_view daw_label, std::string_view rate,
                                             std::string_view tempo_tail_text) {
  return {"These versions can't open DAWproject, so bring the audio in directly.",
          fmt::format("Create a new, empty {} project at {}.{}", daw_label, rate, tempo_tail_text),
          "Open the Audio folder, select every file and drag them into the empty area below the tracks at "
          "bar 1, so "
          "each file gets its own track. The numbers keep them in order.",
          "Every stem starts at the very beginning, so they all line up."};
}

// Gives a title and a list for the DAWs that have a second way in, and nullopt for the rest. In
// every case the first entry must be an introductory sentence, because readme prints it unnumbered
// and counts from the second.
std::optional<OlderVersions> older_versions(const BuildPlan& plan) {
  const std::string rate = build::khz(plan.sample_rate);
  const std::string tail = tempo_tail(plan);
  switch (plan.daw) {
    case Daw::Bitwig:
      return OlderVersions{"Bitwig Studio 5.0.8 or earlier", dawproject_fallback("Bitwig", rate, tail)};
    case Daw::StudioOne:
      return OlderVersions{"Studio One 6 or earlier", dawproject_fallback("Studio One", rate, tail)};
    // Cubase has its own list because it offers two routes: the AAF for Pro, and a direct audio
    // import for the editions that can't read it. If the plan has no AAF name, the text falls back
    // to "the .aaf".
    case Daw::Cubase:
      return OlderVersions{
          "Cubase 13 or earlier",
          {fmt::format(
               "These versions can't import DAWproject. In Cubase Pro 13 or earlier, use the AAF beside it "
               "instead: File › Import › AAF File, pick {}, then Select All Tracks. Tracks arrive named, in "
               "order and in place, each stereo stem on one stereo track.",
               plan.aaf_file ? bold(*plan.aaf_file) : "the .aaf"),
           "Cubase Elements and Artist don't read AAF: bring the audio in directly.",
           "Choose File › New Project, pick Empty and choose where to save it.",
           fmt::format(
               "Open Project › Project Setup (Shift+S) and set Sample Rate to {} and Bit Depth to {}.{}",
               rate, format_label(plan.format), tail),
           "Put the cursor at the very start of the project.",
           "Choose File › Import › Audio File, open the Audio folder, select every file (Cmd+A on Mac, "
           "Ctrl+A on "
           "Windows) and click Open.",
           "Tick Copy Files to Working Directory. When asked where to place them, choose Different Tracks: "
           "one track "
           "per stem, in order.",
           "To group them, select a part's tracks, right-click and choose Move Selected Tracks to New "
           "Folder."}};
    case Daw::Logic:
      return OlderVersions{
          "If the import doesn't work on your Logic version",
          {"Older versions of Logic may not read the file, so bring the audio in directly.",
           fmt::format("Create a new, empty project at {}.{}", rate, tail),
           "Open the Audio folder, select every file and drag them into the empty area below the "
           "tracks, at bar 1.",
           "Choose Create new tracks. Each stem gets its own track, in order, all starting "
           "together."}};
    // The import location depends on offset_start. When an item starts after zero, Spot with the
    // Original Time Stamp puts each file back at its own position; Session Start would pull them
    // all to the beginning, which is right only when they share that start.
    case Daw::ProTools:
      return OlderVersions{
          "If the AAF doesn't open on your Pro Tools version",
          {"Bring the audio in directly instead.",
           fmt::format("Choose File › New Session: {}, {}, file type WAV.{}", rate, format_label(plan.format),
                       tail),
           offset_start(plan)
               ? "Choose File › Import › Audio, select every file in the Audio Files folder, click <b>Copy "
                 "All</b>, "
                 "then Done. Choose <b>New Track</b> and location <b>Spot</b>, then Original Time Stamp."
               : "Choose File › Import › Audio, select every file in the Audio Files folder, click <b>Copy "
                 "All</b>, "
                 "then Done. Choose <b>New Track</b> and location <b>Session Start</b>.",
           "The numbers keep the tracks in order."}};
    case Daw::Ableton:
      return OlderVersions{"Live 11 or earlier",
                           {"These versions can't open Live 12 sets, so bring the audio in directly.",
                            fmt::format("Create a new Live Set.{}", tail),
                            "In Settings › Record, Warp & Launch, turn off Auto-Warp Long Samples so the "
                            "stems play untouched.",
                            "Open Samples › Imported, select every file and drag them into Arrangement View "
                            "at bar 1 while holding Cmd "
                            "(Mac) or Ctrl (Windows): each file gets its own track, in order."}};
    default: return std::nullopt;
  }
}

// Opening steps come first, then video, MIDI and AAF, each present only if its function returned a
// value. The order matters because readme numbers the steps by their place in this list.
std::vector<std::string> full_steps(const BuildPlan& plan) {
  auto steps = open_steps(plan);
  // Elements of a braced list are const, so the loop takes each optional by value; the move then
  // empties that copy, not the list.
  for (auto extra : {video_step(plan), midi_note(plan), aaf_note(plan)})
    if (extra) steps.push_back(std::move(*extra));
  return steps;
}

// Removes the markup the step builders put in. readme applies it before trim, so spaces left at
// the ends are still cut off.
std::string plain_text(std::string_view step) { return doc::plain(step); }

// REAPER gets no file, so callers must handle nullopt. For the other DAWs the text has the
// numbered steps, a section for older versions where one exists, and a closing line with track
// count and sample rate.
std::optional<TextFile> readme(const BuildPlan& plan) {
  if (plan.daw == Daw::Reaper) return std::nullopt;
  const std::string_view name = daw_name(plan.daw);
  std::string out;
  heading(out, "HOW TO OPEN THIS SESSION IN " + text::to_upper(name), '=');
  const auto steps = full_steps(plan);
  for (std::size_t n = 0; n < steps.size(); ++n)
    out += fmt::format("{}. {}\n\n", n + 1, trim(plain_text(steps[n])));
  out += "Once it's open, save it: from then on it's a normal project in your DAW.\n";
  // The check for an empty list protects the front() call below, which is undefined on an empty
  // vector.
  if (auto older = older_versions(plan); older && !older->steps.empty()) {
    out += "\n\n";
    heading(out, "ON " + text::to_upper(older->title), '-');
    out += trim(plain_text(older->steps.front())) + "\n\n";
    // Starting at 1 skips the introduction printed above and lets the index serve as the step
    // number. The four entries of dawproject_fallback therefore become one plain sentence and
    // steps 1 to 3.
    for (std::size_t n = 1; n < older->steps.size(); ++n)
      out += fmt::format("{}. {}\n\n", n, trim(plain_text(older->steps[n])));
  }
  // The track count is the number of plan items; MIDI files and the video are held separately and
  // are not included.
  out += fmt::format("\nTracks: {} · Sample rate: {} · Prepared with Zelv Audio\n", plan.items.size(),
                     build::khz(plan.sample_rate));
  return TextFile{fmt::format("How to open in {}.txt", name), std::move(out)};
}

namespace {

// Writes a title, its settings two spaces further in, and a blank line to separate it from the
// next block. Items, buses, returns and the master all pass through here, so a change to the
// layout affects them alike.
void channel_block(const mix::Mix& mix, std::string& out, std::string_view title,
                   const mix::ChannelMix& channel, std::string_view indent) {
  out += fmt::format("{}{}\n", indent, title);
  const auto lines = mix::describe_channel(channel, mix);
  // A channel with nothing to report still gets a line, so the reader can tell default settings
  // from an omission.
  if (lines.empty()) out += fmt::format("{}  (default settings)\n", indent);
  for (const auto& line : lines) out += fmt::format("{}  {}\n", indent, line);
  out += '\n';
}

// The index is zero-based and must be below plan.items.size(), since it is not checked. The
// printed number is one higher and padded to two digits: index 0 gives "01", index 99 gives "100".
void item_block(const BuildPlan& plan, const mix::Mix& mix, std::string& out, std::size_t index,
                std::string_view indent) {
  const auto& item = plan.items[index];
  const std::string title = fmt::format("{:02} {}", index + 1, item.name);
  // An item can be in the session without a counterpart in the mix. It is still listed, so the
  // numbering has no unexplained gaps.
  if (!item.mix) {
    out += fmt::format("{}{}\n{}  (not in the imported mix)\n\n", indent, title, indent);
    return;
  }
  channel_block(mix, out, title, item.mix->channel, indent);
}

}  // namespace

// Returns nullopt when the plan carries no mix. Otherwise it writes a short introduction, the
// tracks and groups in layout order, the effect returns and finally the master.
std::optional<TextFile> mix_notes(const BuildPlan& plan) {
  if (!plan.mix) return std::nullopt;
  const mix::Mix& mix = plan.mix->mix;
  std::string title_name = plan.folder_name;
  // The session file name without its extension replaces the folder name as title. Only the last
  // dot counts, so "My.Song.als" becomes "My.Song"; a name without a dot leaves the folder name in
  // place.
  if (plan.session_file) {
    const auto dot = plan.session_file->rfind('.');
    if (dot != std::string::npos) title_name = plan.session_file->substr(0, dot);
  }
  std::string out;
  heading(out, "MIX NOTES: " + text::to_upper(title_name), '=');
  out += fmt::format("Mix from {}.\n", mix.source.empty() ? "the imported session" : mix.source);
  // Tells the reader how much of the mix the session already holds, so they know whether the
  // settings below need entering by hand. A new session kind falls into the default text, which
  // says that only audio is imported.
  switch (plan.session) {
    case build::SessionKind::Rpp:
    case build::SessionKind::Als:
      out +=
          "Faders, pan, mutes and buses are already set in the session. Plugins and sends are listed below "
          "to add "
          "by hand.";
      break;
    case build::SessionKind::DawProject:
      out +=
          "Faders, pan, mutes, buses, sends and plugins (with their settings) are already set in the "
          "session. "
          "Plugins load when the same plugin is installed on this computer.";
      break;
    default:
      out += "This DAW's import takes the audio only: use the settings below to rebuild the mix.";
      break;
  }
  out += "\n\n";
  for (const auto& entry : session::layout(plan)) {
    if (const auto* single = std::get_if<session::Single>(&entry)) {
      item_block(plan, mix, out, single->index, "");
      continue;
    }
    // Anything that isn't a Single is taken to be a Group; std::get throws if the entry holds
    // another alternative, so a new entry type needs its own branch above.
    const auto& group = std::get<session::Group>(entry);
    // The layout names the bus by its id, as every session writer finds it.
    const mix::BusMix* bus = nullptr;
    // The pointer stays null when the group names no bus or the id isn't found in the mix. The
    // group then gets just its name as a heading, with no settings.
    if (group.bus) {
      const auto it = std::ranges::find(mix.buses, *group.bus, &mix::BusMix::id);
      if (it != mix.buses.end()) bus = &*it;
    }
    if (bus)
      channel_block(mix, out, text::to_upper(group.name) + " (bus)", bus->channel, "");
    else
      out += text::to_upper(group.name) + "\n\n";
    // Members are indented by four spaces, which places them visibly under their bus or group
    // heading.
    for (std::size_t index : group.members) item_block(plan, mix, out, index, "    ");
  }
  // Checked before the loop so that the RETURNS heading appears only when at least one effect bus
  // follows it. Buses with another role are printed only through a group that refers to them.
  if (std::ranges::any_of(mix.buses, [](const mix::BusMix& b) { return b.role == "effect"; })) {
    out += "RETURNS\n\n";
    for (const auto& b : mix.buses)
      if (b.role == "effect") channel_block(mix, out, b.name, b.channel, "    ");
  }
  // The master comes last and is written for every mix, even when all its settings are at their
  // defaults.
  channel_block(mix, out, "MASTER", mix.master, "");
  out += "Prepared with Zelv Audio\n";
  return TextFile{"Mix notes.txt", std::move(out)};
}

}  // namespace quor_core::report
