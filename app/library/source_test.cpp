// Opening a source: a folder (or a link to one) answers its canonical self with its mix's source and
// becomes playable; anything else but a zip archive is refused; an archive waits for the reader.
#include "app/library/source.hpp"

#include <gtest/gtest.h>

#include "app/dispatch.hpp"
#include "app/state.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/stems/mix.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

class SourceTest : public ::testing::Test {
 protected:
  quor_core::temp_dir::TempDir made_{"source"};
  const fs::path dir_ = fs::canonical(made_.path());
  AppState state_;
  player::PlayerState player_;
  std::unique_ptr<quor_core::workers::Pool> pool_ = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app_{state_, player_, *pool_, dir_ / "data"};

  Answer run(const fs::path& path) {
    Call call(app_, "prepare_source", *quor_core::json::parse_value(R"({"path":")" + path.native() + R"("})"),
              std::make_shared<testing::RecordingReply>());
    return prepare_source(call);
  }
};

TEST_F(SourceTest, AFolderIsUsedInPlaceWithItsMix) {
  quor_core::mix::Mix mix;
  mix.source = "Studio Six 6.5";
  made_.write("Song/.zelv-mix.json", quor_core::mix::to_text(mix));
  made_.write("Broken/.zelv-mix.json", "{");
  fs::create_directories(dir_ / "Plain.zip");
  fs::create_directory_symlink(dir_ / "Song", dir_ / "Link");

  EXPECT_EQ(run(dir_ / "Link"), R"({"root":")" + (dir_ / "Song").native() +
                                    R"(","fromZip":null,"skipped":[],"mixSource":"Studio Six 6.5"})");
  EXPECT_EQ(run(dir_ / "Broken"), R"({"root":")" + (dir_ / "Broken").native() +
                                      R"(","fromZip":null,"skipped":[],"mixSource":null})");
  EXPECT_TRUE(run(dir_ / "Plain.zip"));
  auto record = player_.record.lock();
  EXPECT_EQ((*record)->allowed_roots.front(), dir_ / "Song");
}

TEST_F(SourceTest, OnlyFoldersAndZipArchivesAreSources) {
  const fs::path fake_zip = made_.write("fake.zip", "not a zip at all");
  const fs::path wav = made_.write("a.wav", "RIFF\x24\0\0\0WAVE");
  EXPECT_EQ(run(fake_zip), std::unexpected(std::string(kNotASource)));
  EXPECT_EQ(run(wav), std::unexpected(std::string(kNotASource)));
  // An empty archive is only its end record; any name will do.
  const fs::path empty = made_.write("Song.dawproject", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_EQ(run(empty), std::unexpected(std::string(kNotBuilt)));
  EXPECT_FALSE(run(dir_ / "missing"));
}

}  // namespace
}  // namespace quor_app
