// The sample_duplicates command.
#include "app/samples/duplicates.hpp"

#include <gtest/gtest.h>

#include "app/paths.hpp"
#include "app/samples/cache.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app::library_mode {
namespace {

namespace fs = std::filesystem;

// Walks the command through its two errors, one duplicate set and no set, with the table filled by
// hand instead of by a scan.
TEST(SampleDuplicatesCommand, AnswersTheLastScansSets) {
  quor_core::temp_dir::TempDir dir{"sample-dups"};
  // The command looks the library up by its checked path, so the key used here has to be canonical
  // too.
  const fs::path root = fs::canonical(dir.path());
  AppState state;
  player::PlayerState player;
  auto pool = quor_core::workers::Pool::start(1);
  ASSERT_TRUE(pool);
  AppHandle app{state, player, **pool, dir.path() / "data"};
  auto call = [&](const std::string& where) {
    auto reply = std::make_shared<testing::RecordingReply>();
    Call c(app, "sample_duplicates", *quor_core::json::parse_value(R"({"root":")" + where + R"("})"), reply);
    return sample_duplicates(c);
  };
  EXPECT_EQ(call("relative").error(), kNotFullPath);
  EXPECT_EQ(call(root.string()).error(), kScanLibraryFirst);

  FolderSamples items;
  for (const char* rel : {"b/kick.wav", "kick.wav", "snare.wav"}) {
    quor_core::samples::SampleItem i;
    i.id = rel;
    i.rel_path = rel;
    i.size_bytes = 7;
    i.duration_secs = 0.5;
    // Both kicks share a hash and a size of 7 bytes, so keeping one leaves 7 to spare; the snare
    // matches nothing.
    i.file_hash = std::string(rel).ends_with("kick.wav") ? "k" : "s";
    items[rel] = i;
  }
  (**state.sample_scans.lock())[root] = items;
  const auto answer = call(root.string());
  ASSERT_TRUE(answer);
  // Only the text around the set's id is compared, which leaves the id's value open.
  EXPECT_TRUE(answer->starts_with(R"([{"id":")")) << *answer;
  EXPECT_TRUE(answer->ends_with(
      R"(","exact":true,"keep":"kick.wav","members":["kick.wav","b/kick.wav"],"spareBytes":7}])"))
      << *answer;

  // One kick alone is no set, and the answer is an empty list, not an error.
  items.erase("b/kick.wav");
  (**state.sample_scans.lock())[root] = items;
  EXPECT_EQ(call(root.string()), "[]");
}

}  // namespace
}  // namespace quor_app::library_mode
