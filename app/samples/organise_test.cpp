// The plan_organise command.
#include "app/samples/organise.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/paths.hpp"
#include "app/samples/cache.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app::library_mode {
namespace {

namespace fs = std::filesystem;

// The answer's text, or its sentence marked as such, so that a failure shows what came back.
std::string plan_text(const Answer& answer) { return answer ? *answer : "error: " + answer.error(); }

TEST(PlanOrganiseCommand, AnswersThePlanOfTheLastScan) {
  quor_core::temp_dir::TempDir dir{"plan-organise"};
  const fs::path base = fs::canonical(dir.path());
  const fs::path root = base / "Drums";
  fs::create_directories(root / "Kicks");
  fs::create_directories(base / "Out");
  std::ofstream(base / "file") << "x";
  AppState state;
  player::PlayerState player;
  auto pool = quor_core::workers::Pool::start(1);
  ASSERT_TRUE(pool);
  AppHandle app{state, player, **pool, dir.path() / "data"};
  auto call = [&](const std::string& where, const std::string& mode) {
    auto reply = std::make_shared<testing::RecordingReply>();
    Call c(app, "plan_organise",
           *quor_core::json::parse_value(R"({"root":")" + where + R"(","request":{"mode":)" + mode +
                                         R"(,"byType":true,"keepPacks":false,"rename":false,)"
                                         R"("setAsideDuplicates":true}})"),
           reply);
    return plan_organise(c);
  };
  const std::string in_place = R"({"type":"inPlace"})";
  const auto copy_to = [](const fs::path& p) {
    return R"({"type":"copy","destination":")" + p.string() + R"("})";
  };

  EXPECT_EQ(call("relative", in_place).error(), kNotFullPath);
  EXPECT_EQ(call(root.string(), in_place).error(), kScanLibraryFirst);
  EXPECT_EQ(call(root.string(), copy_to(base / "missing")).error(), kNotFound);
  EXPECT_TRUE(fs::is_empty(root / "Kicks"));

  FolderSamples items;
  for (const char* rel : {"Kicks/Kick.wav", "Old/Kick.wav"}) {
    quor_core::samples::SampleItem i;
    i.id = rel;
    i.rel_path = rel;
    i.file_name = "Kick.wav";
    i.size_bytes = 7;
    i.duration_secs = 0.5;
    i.sample_class = quor_core::samples::SampleClass::Kick;
    i.confidence = quor_core::music_model::Confidence::High;
    i.file_hash = "same";
    items[rel] = i;
  }
  (**state.sample_scans.lock())[root] = items;

  EXPECT_EQ(
      plan_text(call(root.string(), in_place)),
      R"({"inPlace":true,"outDir":null,"folderName":null,"moves":[{"id":"Old/Kick.wav","from":"Old/Kick.wav",)"
      R"("to":"Set aside/Duplicates/Old/Kick.wav","size":7,"duplicate":true}],"unchanged":1,"leftOut":0,)"
      R"("totalBytes":0,"spaceShort":false,"folders":[["Kicks",1],["Set aside/Duplicates/Old",1]],)"
      R"("notes":["1 copy of other samples set aside in “Set aside/Duplicates”, never deleted."]})");
  EXPECT_EQ(
      plan_text(call(root.string(), copy_to(base / "Out"))),
      R"j({"inPlace":false,"outDir":")j" + (base / "Out/Drums (Zelv Audio)").string() +
          R"j(","folderName":"Drums (Zelv Audio)","moves":[{"id":"Kicks/Kick.wav","from":"Kicks/Kick.wav",)j"
          R"j("to":"Kicks/Kick.wav","size":7,"duplicate":false}],"unchanged":0,"leftOut":1,"totalBytes":7,)j"
          R"j("spaceShort":false,"folders":[["Kicks",1]],"notes":["1 copy of other samples left out of the copy."]})j");
  EXPECT_EQ(call(root.string(), copy_to(base / "file")).error(),
            (base / "file").string() + " isn't a folder Zelv can open");
  EXPECT_FALSE(fs::exists(base / "Out/Drums (Zelv Audio)"));
}

}  // namespace
}  // namespace quor_app::library_mode
