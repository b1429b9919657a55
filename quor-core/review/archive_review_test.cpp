/*
 * Runs the archive review on assets built in memory and checks the projects, items, notes and JSON
 * that come out. Two small builders make audio files and project files, and each test then sets
 * just the hashes, times or sizes its case turns on. The review promises a fixed order, so the
 * tests compare whole lists and index straight into projects and items. Tables of cases cover how
 * folders become projects, which files get ticked and how sizes are written.
 */
#include "quor-core/review/archive_review.hpp"

#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"
#include "quor-core/testing/assets.hpp"

namespace quor_core::projects {
namespace {

using assets::audio_asset;
using music_model::Confidence;

// The extension is what follows the last dot of file_name, without the dot, so "Gtr (1).wav" gives
// "wav"; a name with no dot keeps whatever audio_asset set. The default of 1000 bytes serves tests
// where the size plays no part.
model::Asset archive_file(std::string id, std::string rel_path, std::uint64_t bytes = 1000) {
  model::Asset a = audio_asset(std::move(id), std::move(rel_path));
  a.size_bytes = bytes;
  const auto dot = a.file_name.rfind('.');
  if (dot != std::string::npos) a.extension = a.file_name.substr(dot + 1);
  return a;
}

// Starts as an audio asset and has its kind and audio details taken away, so its name and
// extension are what tell the review about it. It serves for session files such as .ptx and .als,
// and for a .mid file too.
model::Asset project_file(std::string id, std::string rel_path) {
  model::Asset a = archive_file(std::move(id), std::move(rel_path), 10);
  a.kind = model::AssetKind::Unknown;
  a.audio.reset();
  return a;
}

// Joins both fields with a bar so that one comparison checks names, folders and order together.
// The project for loose files has an empty folder, so it ends in the bar, as in "Archive 2019|".
std::vector<std::string> archive_names(const ArchiveReview& r) {
  std::vector<std::string> out;
  for (const auto& p : r.projects) out.push_back(p.name + "|" + p.folder);
  return out;
}

TEST(ArchiveReview, WhatTheProjectsAre) {
  struct Case {
    std::string what;
    std::vector<model::Asset> assets;
    std::vector<std::string> projects;  // name|folder, in the review's order
  };
  // Audio Files and Bounces alone at the top are a session's own folders, so the whole folder is
  // one project. The same Audio Files beside Song A becomes a project of its own, because the
  // project file there lies one level down; only one at the very top keeps odd folders together.
  const std::vector<Case> cases = {
      {"a folder per song and a loose file",
       {archive_file("a", "Song B/x.wav"), archive_file("b", "Song A/y.wav"), archive_file("c", "loose.wav")},
       {"Archive 2019|", "Song A|Song A", "Song B|Song B"}},
      {"only a session's own folders",
       {archive_file("a", "Audio Files/x.wav"), archive_file("b", "Bounces/y.wav")},
       {"Archive 2019|"}},
      {"a project file at the top, whatever the folders",
       {project_file("p", "Session.ptx"), archive_file("a", "Odd Folder/x.wav"),
        archive_file("b", "Other/y.wav")},
       {"Archive 2019|"}},
      {"a project file lower down splits nothing",
       {project_file("p", "Song A/Song A.als"), archive_file("a", "Audio Files/x.wav")},
       {"Audio Files|Audio Files", "Song A|Song A"}},
      {"names compared lower-cased",
       {archive_file("a", "beta/x.wav"), archive_file("b", "Alpha/y.wav")},
       {"Alpha|Alpha", "beta|beta"}},
      {"nothing at all", {}, {}},
  };
  for (const Case& c : cases) {
    const auto r = review_archive(c.assets, "Archive 2019");
    EXPECT_EQ(archive_names(r), c.projects) << c.what;
  }
  // With no assets there isn't even a project for the reviewed folder itself.
  const auto empty = review_archive({}, "x");
  EXPECT_EQ(empty.suggested_bytes, 0u);
  EXPECT_TRUE(empty.notes.empty());

  // A project without audio still counts every file and has no final bounce.
  const std::vector<model::Asset> midi_only = {project_file("p", "Song.ptx"),
                                               project_file("m", "MIDI/a.mid")};
  // Song.ptx at the top makes the folder a single project, so MIDI doesn't become a second one.
  const auto r = review_archive(midi_only, "Song");
  ASSERT_EQ(r.projects.size(), 1u);
  EXPECT_EQ(r.projects[0].files, 2u);
  EXPECT_FALSE(r.projects[0].final_bounce);
  // The exact text pins the order and spelling of the keys, and that a missing final bounce is
  // written as null and not left out.
  const auto text = json::write(r).value();
  EXPECT_EQ(text, R"({"projects":[{"name":"Song","folder":"","files":2,"finalBounce":null,"items":[]}],)"
                  R"("suggestedBytes":0,"notes":[]})");
}

TEST(ArchiveReview, CopiesAreListedAndTickedOnlyOutsideAudioFolders) {
  std::vector<model::Asset> v = {
      project_file("p", "Beta/Beta.ptx"),
      archive_file("k1", "Beta/Audio Files/Gtr.wav", 3 << 20),
      archive_file("k2", "Beta/Audio Files/Gtr (1).wav", 3 << 20),
      archive_file("m1", "Beta/Mixes/Beta mix.wav", 7 << 20),
      archive_file("m2", "Beta/Mixes/Old/Beta mix.wav", 7 << 20),
      project_file("q", "alpha/alpha.ptx"),
      archive_file("s1", "alpha/Take (1).wav", 524288),
      archive_file("s2", "alpha/Old/Take.wav", 524288),
      project_file("z", "Zeta/Zeta.ptx"),
  };
  // Equal hashes make the pairs copies. The indexes count the project files at 0, 5 and 8 as well,
  // so a row added higher up would shift them all.
  v[1].file_hash = v[2].file_hash = "gtr";
  v[3].file_hash = v[4].file_hash = "mix";
  v[6].file_hash = v[7].file_hash = "take";
  const auto r = review_archive(v, "Archive");
  // Compared byte by byte, "Beta" would come before "alpha", since capitals sort first; the
  // lower-cased comparison puts alpha ahead.
  ASSERT_EQ(archive_names(r), (std::vector<std::string>{"alpha|alpha", "Beta|Beta", "Zeta|Zeta"}));

  // The review keeps the shallower file, but a name that looks like a copy gives way.
  ASSERT_EQ(r.projects[0].items.size(), 1u);
  const ArchiveItem& take = r.projects[0].items[0];
  EXPECT_EQ(take.rel_path, "alpha/Take (1).wav");
  EXPECT_EQ(take.keeper, "alpha/Old/Take.wav");
  EXPECT_EQ(take.kind, ArchiveItemKind::Duplicate);
  EXPECT_TRUE(take.suggested);

  const auto& beta = r.projects[1].items;
  ASSERT_EQ(beta.size(), 2u);
  // By path alone Audio Files would come before Mixes, so this order shows that being ticked
  // counts before the path.
  EXPECT_EQ(beta[0].rel_path, "Beta/Mixes/Old/Beta mix.wav");  // ticked first
  EXPECT_TRUE(beta[0].suggested);
  EXPECT_EQ(beta[0].reason, "Byte-for-byte the same as Beta/Mixes/Beta mix.wav.");
  EXPECT_EQ(beta[1].rel_path, "Beta/Audio Files/Gtr (1).wav");
  EXPECT_FALSE(beta[1].suggested);
  EXPECT_EQ(
      beta[1].reason,
      "Byte-for-byte the same as Beta/Audio Files/Gtr.wav. It's in a session's audio folder, so a session "
      "may still use it.");
  EXPECT_EQ(beta[1].bytes, 3u << 20);

  // The unticked 3 MiB stay out of the sum: 524,288 bytes for the take and 7,340,032 for the mix
  // make 7,864,320, which is exactly 7.5 MiB and appears as "7.5 MB" in the note.
  EXPECT_EQ(r.suggested_bytes, 524288u + (7u << 20));
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes[0],
            "1 file in a session's audio folder is listed but not ticked: a session may still use it.");
  EXPECT_EQ(
      r.notes[1],
      "Setting the ticked files aside frees 7.5 MB in the projects. They move to “Set aside”, nothing is "
      "deleted, and you can undo it.");

  const auto text = json::write(r.projects[0].items[0]).value();
  EXPECT_EQ(
      text,
      R"({"assetId":"s1","relPath":"alpha/Take (1).wav","kind":"duplicate","keeper":"alpha/Old/Take.wav",)"
      R"("reason":"Byte-for-byte the same as alpha/Old/Take.wav.","confidence":"high","suggested":true,)"
      R"("bytes":524288})");
}

TEST(ArchiveReview, BouncesNameTheFinalAndListEarlierOnes) {
  std::vector<model::Asset> v = {
      project_file("p", "Song.ptx"),
      archive_file("t2", "Bounces/Song Mix take 2.wav", 2 << 20),
      archive_file("t3", "Bounces/Song Mix take 3.wav", 2 << 20),
  };
  v[1].modified_unix = 1'700'000'000;
  v[2].modified_unix = 1'700'100'000;
  // Different hashes keep the two takes from being listed as copies, although their sizes match.
  v[1].file_hash = "two";
  v[2].file_hash = "three";
  auto r = review_archive(v, "Song");
  ASSERT_EQ(r.projects.size(), 1u);
  ASSERT_TRUE(r.projects[0].final_bounce);
  EXPECT_EQ(r.projects[0].final_bounce->rel_path, "Bounces/Song Mix take 3.wav");
  EXPECT_EQ(r.projects[0].final_bounce->reason, "The most recently saved, of 2 bounces, lossless.");
  // The two takes form a version group of bounces only: the bounce step judges them instead.
  ASSERT_EQ(r.projects[0].items.size(), 1u);
  const ArchiveItem& old = r.projects[0].items[0];
  EXPECT_EQ(old.rel_path, "Bounces/Song Mix take 2.wav");
  EXPECT_EQ(old.kind, ArchiveItemKind::OldBounce);
  EXPECT_EQ(old.confidence, Confidence::High);
  EXPECT_EQ(old.keeper, "Bounces/Song Mix take 3.wav");
  // The reason gives the final's file name alone, while keeper holds its whole relative path.
  EXPECT_EQ(old.reason, "An earlier bounce, saved before the final. Song Mix take 3.wav is the final one.");
  EXPECT_TRUE(old.suggested);

  // A copy of the final keeps the final as its keeper, is listed once, and doesn't count as an
  // earlier bounce.
  v.push_back(archive_file("t3c", "Bounces/Song Mix take 3 (1).wav", 2 << 20));
  // The copy ties with take 3 on time, size and content, so only the name is left to tell them
  // apart, and the one without "(1)" must stay the final.
  v.back().modified_unix = 1'700'100'000;
  v.back().file_hash = "three";
  r = review_archive(v, "Song");
  ASSERT_EQ(r.projects.size(), 1u);
  const auto& p = r.projects[0];
  ASSERT_TRUE(p.final_bounce);
  EXPECT_EQ(p.final_bounce->asset_id, "t3");
  EXPECT_EQ(p.final_bounce->reason, "The most recently saved, of 3 bounces, lossless.");
  EXPECT_EQ(p.final_bounce->confidence, Confidence::Medium);
  ASSERT_EQ(p.items.size(), 2u);  // both ticked, so in path order
  EXPECT_EQ(p.items[0].asset_id, "t2");
  EXPECT_EQ(p.items[0].kind, ArchiveItemKind::OldBounce);
  EXPECT_EQ(p.items[1].asset_id, "t3c");
  EXPECT_EQ(p.items[1].kind, ArchiveItemKind::DuplicateBounce);
  EXPECT_EQ(p.items[1].keeper, "Bounces/Song Mix take 3.wav");
  EXPECT_EQ(r.suggested_bytes, 4u << 20);
  // The first 45 characters end just after the size, so the rest of the sentence can change
  // without touching this check.
  EXPECT_EQ(r.notes.back().substr(0, 45), "Setting the ticked files aside frees 4.0 MB i");
}

TEST(ArchiveReview, WhatWasSetAsideStaysOutOfTheReview) {
  // After a first review's ticked files went to "Set aside", the session is still one project
  // with its own final bounce, and nothing there is offered again.
  std::vector<model::Asset> v = {
      archive_file("t3", "Bounces/Song Mix take 3.wav", 2 << 20),
      archive_file("t2", "Set aside/Bounces/Song Mix take 2.wav", 2 << 20),
      archive_file("t1", "Set aside/Bounces/Song Final take 1.wav", 2 << 20),
      archive_file("a", "Audio Files/Vox.wav"),
  };
  v[0].modified_unix = 300;
  v[1].modified_unix = 200;
  v[2].modified_unix = 100;
  const auto r = review_archive(v, "Song");
  EXPECT_EQ(archive_names(r), std::vector<std::string>{"Song|"});
  ASSERT_TRUE(r.projects[0].final_bounce);
  EXPECT_EQ(r.projects[0].final_bounce->asset_id, "t3");
  EXPECT_EQ(r.projects[0].final_bounce->reason, "The only bounce of the song.");
  // Take 3 and Vox.wav are counted; the two bounces under "Set aside" are not.
  EXPECT_EQ(r.projects[0].files, 2u);
  EXPECT_TRUE(r.projects[0].items.empty());
  EXPECT_EQ(r.suggested_bytes, 0u);

  // Only folders of exactly that name are left out.
  v[1].rel_path = "Set aside old/Bounces/Song Mix take 2.wav";
  // "Set aside old" isn't one of a session's own folders, so the top level now splits into Audio
  // Files, Bounces and Set aside old. The bounce still under "Set aside" adds no fourth project.
  EXPECT_EQ(review_archive(v, "Song").projects.size(), 3u);

  // A tidy of one song's folder leaves its "Set aside" inside that folder.
  const std::vector<model::Asset> songs = {
      archive_file("a3", "Song A/Bounces/Song A Mix.wav"),
      archive_file("a1", "Song A/Set aside/Bounces/Song A Final.wav"),
      archive_file("b", "Song B/Bounces/Set aside.wav"),
  };
  const auto archive = review_archive(songs, "Archive");
  ASSERT_EQ(archive.projects.size(), 2u);
  ASSERT_TRUE(archive.projects[0].final_bounce);
  // The bounce named Final lies in Song A's own "Set aside", so it loses to the Mix despite its
  // name.
  EXPECT_EQ(archive.projects[0].final_bounce->asset_id, "a3");
  EXPECT_EQ(archive.projects[0].files, 1u);
  EXPECT_EQ(archive.projects[1].files, 1u) << "a file of that name is no folder";
}

TEST(ArchiveReview, WhatGetsTicked) {
  struct Case {
    std::string rel_path;
    ArchiveItemKind kind;
    Confidence confidence;
    bool suggested;
    bool audio_sentence;
  };
  // Folder names must match whole: "Audio Files Old" is no audio folder, so its file is ticked. A
  // Bounces folder inside Audio Files lifts the hold, and a close match stays unticked even at
  // high confidence.
  const std::vector<Case> cases = {
      {"Song/Mixes/a.wav", ArchiveItemKind::Duplicate, Confidence::High, true, false},
      {"Song/Mixes/a.wav", ArchiveItemKind::OldVersion, Confidence::Medium, true, false},
      {"Song/Mixes/a.wav", ArchiveItemKind::OldVersion, Confidence::Low, false, false},
      {"Song/Mixes/a.wav", ArchiveItemKind::Similar, Confidence::High, false, false},
      {"Song/Audio Files/a.wav", ArchiveItemKind::Duplicate, Confidence::High, false, true},
      {"Song/Audio Files/Bounces/a.wav", ArchiveItemKind::DuplicateBounce, Confidence::High, true, false},
      {"Song/Audio Files Old/a.wav", ArchiveItemKind::Duplicate, Confidence::High, true, false},
      {"Audio/a.wav", ArchiveItemKind::Duplicate, Confidence::High, false, true},
  };
  for (const Case& c : cases) {
    const auto item = archive_item(archive_file("x", c.rel_path, 5), "k.wav", c.kind, "Why.", c.confidence);
    EXPECT_EQ(item.suggested, c.suggested) << c.rel_path;
    EXPECT_EQ(item.reason, c.audio_sentence
                               ? "Why. It's in a session's audio folder, so a session may still use it."
                               : "Why.")
        << c.rel_path;
    EXPECT_EQ(item.bytes, 5u);
    EXPECT_EQ(item.keeper, "k.wav");
  }
}

TEST(ArchiveReview, SizeText) {
  // The unit is chosen from the bytes before rounding, so one byte short of 1 GiB is written "1024
  // MB" and not "1.0 GB". The decimal goes at exactly 10 MiB: 10,485,760 gives "10 MB", while one
  // byte over 9 MiB still gives "9.0 MB".
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {524288, "0.5 MB"},         {15728640, "15 MB"},        {2147483648ull, "2.0 GB"},
      {10485760, "10 MB"},        {1048576, "1.0 MB"},        {1073741824ull, "1.0 GB"},
      {1073741823ull, "1024 MB"}, {9 * 1048576 + 1, "9.0 MB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace quor_core::projects
