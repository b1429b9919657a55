#include "app/app.hpp"
#include "app/opened_document.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace quor_app {
namespace {

TEST(OpenedDocument, KeepsTheLastCheckOrSpecDocument) {
  (void)take_opened_document();
  struct Case {
    const char* path;
    bool kept;
  } cases[] = {
      {"/a/report.zelvcheck", true}, {"/a/SPEC.ZelvSpec", true},
      {"relative.zelvspec", true},   {"/a/profile.zelvprofile", false},
      {"/a/.zelvcheck", false},  // a leading dot is no extension
      {"/a.zelvcheck/file", false},  {"/a/file.zelvcheck.json", false},
      {"--automation", false},       {"/a/noext", false},
      {"/a/b.zelvspec/", true},      {"/a/..", false},
      {"/a/song.wav", false},
  };
  for (const auto& c : cases) {
    note_opened_document(c.path);
    auto got = take_opened_document();
    EXPECT_EQ(got.has_value(), c.kept) << c.path;
    if (c.kept) {
      // A name given on the command line relative to where the program started is kept in full.
      const std::string full =
          c.path[0] == '/' ? c.path : (std::filesystem::current_path() / c.path).native();
      EXPECT_EQ(*got, full);
    }
  }
  note_opened_document("/first.zelvcheck");
  note_opened_document("/second.zelvspec");
  note_opened_document("/ignored.txt");
  EXPECT_EQ(take_opened_document(), "/second.zelvspec");
  EXPECT_FALSE(take_opened_document()) << "taking empties the slot";

  // A folder name that isn't UTF-8 reaches the interface as text it can read.
  note_opened_document("/Bounces \xFF/Spec.zelvspec");
  EXPECT_EQ(take_opened_document(), "/Bounces \uFFFD/Spec.zelvspec");
}

TEST(Run, EndsWithStatus101WhenTheInterfaceIsMissing) {
  // The context is built before any window: nothing is shown, whatever display there is.
  char name[] = "zelv-audio";
  char* argv[] = {name, nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(1, argv, nullptr), 101);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Zelv couldn't prepare its window: the interface's files are missing from this build.\n");
}

}  // namespace
}  // namespace quor_app
