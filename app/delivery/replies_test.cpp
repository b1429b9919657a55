// Replies and shared specifications through the real zelv-cmd: the two drafts of one report, the
// note, and the package with its zip and its audit entry.
#include "app/delivery/replies.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/delivery/test_cmd.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"

namespace quor_app::delivery {
namespace {

namespace fs = std::filesystem;
namespace json = quor_core::json;
using quor_app::delivery::testing::as_json;

// The only audio rule is 48000 Hz, which the 44100 Hz file in the first test doesn't meet. The
// name and revision come back in the note, the package's folder name and the audit summary, so
// changing them here means changing those texts too.
constexpr const char* kMastersWithId =
    R"({"zelvspec":1,"name":"Library masters","id":"spec-00000000000000aa","revision":3,"audio":{"sampleRates":[48000]}})";

class ReplyCommands : public quor_app::delivery::testing::CommandFolder {};

TEST_F(ReplyCommands, RepliesAndNotesAreTextOnly) {
  wav("a.wav", 44100);
  const auto report = *json::write(check(kMastersWithId));
  // The report is spliced in as ready JSON, so its placeholder has no quotes, while the
  // recipient's does. The checks are EXPECT because ASSERT returns without a value, which a lambda
  // returning a string can't do. An unreadable answer becomes an empty string, which then fails
  // the greeting check too.
  auto draft = [&](const char* to) {
    auto r = run("delivery_reply",
                 fmt::format(R"({{"report":{},"request":{{"to":"{}","theirName":"Ana","yourName":"Bo"}}}})",
                             report, to));
    EXPECT_EQ(r.status, 0) << r.err;
    auto text = json::read_text<std::string>(r.out);
    EXPECT_TRUE(text) << r.out;
    return text ? *text : std::string();
  };
  const std::string composer = draft("composer"), client = draft("client");
  EXPECT_TRUE(composer.starts_with("Hi Ana,")) << composer;
  EXPECT_NE(composer, client);
  auto refused = run("delivery_reply", fmt::format(R"({{"report":{},"request":{{"to":"boss"}}}})", report));
  EXPECT_EQ(refused.status, 1);

  auto note = run("spec_share_note", fmt::format(R"({{"spec":{}}})", kMastersWithId));
  ASSERT_EQ(note.status, 0) << note.err;
  EXPECT_TRUE(json::read_text<std::string>(note.out)->starts_with(
      "Delivery spec: Library masters (revision 3, id spec-00000000000000aa)"))
      << note.out;
  EXPECT_EQ(audit().size(), 1u);  // the check only
}

TEST_F(ReplyCommands, SharePackageWritesTheFolderAndItsZip) {
  const fs::path out = dir / "Out";
  fs::create_directories(out);
  auto r =
      run("spec_share_package", fmt::format(R"({{"spec":{},"folder":{}}})", kMastersWithId, as_json(out)));
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path folder = out / "Library masters (revision 3) for senders";
  // Compared as raw text so that the order of the keys is tested as well as their values. The
  // comma after the first file means that at least one more must follow it in the list.
  EXPECT_TRUE(r.out.starts_with(fmt::format(R"({{"folder":{},"zip":{},"files":[{},)", as_json(folder),
                                            as_json(out / "Library masters (revision 3) for senders.zip"),
                                            as_json(folder / "Library masters.zelvspec"))))
      << r.out;
  auto answer = json::parse_value(r.out);
  ASSERT_TRUE(answer) << r.out;
  const auto& files = *answer->find("files")->array();
  for (const auto& f : files) EXPECT_TRUE(fs::exists(*f.string())) << *f.string();
  EXPECT_TRUE(fs::exists(*answer->find("zip")->string()));
  EXPECT_FALSE(answer->find("message")->string()->empty());

  auto entries = audit();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, quor_core::audit::Action::Other);
  EXPECT_EQ(entries[0].summary, "Made a Share this spec package for Library masters (revision 3)");
  EXPECT_EQ(entries[0].files, files.size() + 1);  // the zip counts too
  // The folder is the one the user chose, and the output is the new one made inside it.
  EXPECT_EQ(entries[0].folder, out.string());
  EXPECT_EQ(entries[0].output, folder.string());

  // "Out" names a folder that exists under the test's directory, but it is relative, so the path
  // check refuses it before anything is written and the audit stays at one entry.
  auto bad = run("spec_share_package", fmt::format(R"({{"spec":{},"folder":"Out"}})", kMastersWithId));
  EXPECT_EQ(bad.err, "That location isn't a full path Zelv can open.\n");
  EXPECT_EQ(audit().size(), 1u);
}

}  // namespace
}  // namespace quor_app::delivery
