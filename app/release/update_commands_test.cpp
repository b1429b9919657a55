#include "app/release/update_commands.hpp"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "quor-core/base/hash.hpp"
#include "quor-core/base/syscmd.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/release/update_install.hpp"
#include "quor-core/testing/loopback.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/update_signing.hpp"

namespace quor_app::release {
namespace {

namespace fs = std::filesystem;
namespace update = quor_core::update;

TEST(VersionLabel, ShortensTheBuildIdentifier) {
  EXPECT_EQ(version_label_for(""), "0.1.0");
  EXPECT_EQ(version_label_for(" \n"), "0.1.0");
  EXPECT_EQ(version_label_for("0123456789abcdef0123456789abcdef01234567"), "0.1.0 (build 0123456)");
  EXPECT_TRUE(version_label().starts_with("0.1.0"));
}

TEST(VersionCompare, NewerReadsEachPartAsANumber) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const Case cases[] = {
      {"0.2.0", "0.1.0", true},       {"v0.1.0", "0.1.0", false},  {"vv0.1.1", "0.1.0", true},
      {"0.1.0-beta", "0.1.0", false}, {"0.1.0+7", "0.1.0", false}, {"0.1.0.1", "0.1.0", true},
      {"1.x", "0.9", true},           {"0.1.0", "0.1.0", false},   {" 0.10.0 ", "0.9.9", true},
      {"0.1", "0.1.0", false},        {"+1.0", "0.9", false},      {"99999999999999999999.0", "0.1", false},
      {"", "0.0.0", false},           {"0.1.0", "0.2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  EXPECT_EQ(version_parts("v1..3-rc"), (std::vector<std::uint64_t>{1, 0, 3}));
  EXPECT_EQ(version_parts(""), (std::vector<std::uint64_t>{0}));
}

// The new program starts only once the one that asked for it has ended. This test process takes
// in orphans (a subreaper), so it can wait for the relaunched program and read who its parent was.
TEST(Relaunch, TheNewProgramStartsAfterTheOldOneHasEnded) {
  const quor_core::temp_dir::TempDir tmp("relaunch");
  const fs::path& dir = tmp.path();
  const fs::path program = dir / "zelv-audio";
  std::ofstream(program) << "#!/bin/sh\necho $PPID > \"$(dirname \"$0\")/parent\"\n";
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t old = ::fork();
  if (old == 0) ::_exit(relaunch_after_exit(program) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(old, &status, 0), old);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The relaunched program, now ours.
  const pid_t relaunched = ::waitpid(-1, &status, 0);
  EXPECT_GT(relaunched, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  std::ifstream in(dir / "parent");
  long parent = 0;
  in >> parent;
  EXPECT_EQ(parent, static_cast<long>(::getpid()));  // not the old program: it had gone
}

// Beside the recording handler's answers: while ROOT/lock-probe names a folder, each GET first
// tries to take that folder's lock and notes in ROOT/lock-seen whether another process held it.
constexpr const char* kLockProbeHandler = R"PY(
import fcntl
Recording = Handler
class Handler(Recording):
    def do_GET(self):
        probe = os.path.join(ROOT, "lock-probe")
        if os.path.exists(probe):
            fd = os.open(open(probe).read(), os.O_RDONLY)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                seen = "free"
            except BlockingIOError:
                seen = "held"
            os.close(fd)
            with open(os.path.join(ROOT, "lock-seen"), "a") as f:
                f.write(self.path + " " + seen + "\n")
        return Recording.do_GET(self)
)PY";

// A loopback host serving the manifest and the archive, and an install folder made for the test.
class UpdateCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = quor_core::loopback::Server::start(std::string(quor_core::loopback::kRecordingHandler) +
                                                 kLockProbeHandler)
                  .release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    QUOR_NEED_TOOLS("python3", "openssl", "curl");
    QUOR_NEED(server_->running(), "a loopback HTTPS server");
    root_ = tmp_.path();
    key_ = quor_core::update_signing::make_key(root_);
    ASSERT_TRUE(key_);
    settings_.web_host = fmt::format("127.0.0.1:{}", server_->port());
    settings_.ca_file = server_->certificate();
    settings_.update_keys = {quor_core::update_signing::base64(
        std::string(reinterpret_cast<const char*>(key_->public_key.data()), key_->public_key.size()))};
    unit_ = root_ / "apps" / "Zelv Audio";
    make_unit(unit_, "old");
    fs::remove(server_->root() / "files" / "latest.json");
  }

  static void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void make_unit(const fs::path& unit, std::string_view version) {
    write(unit / update::kUnitMarker, update::kUnitMarkerText);
    write(unit / "bin" / "zelv-audio", fmt::format("#!/bin/sh\necho {}\n", version));
    fs::permissions(unit / "bin" / "zelv-audio", fs::perms::owner_all);
  }
  // Serves `archive` as the release `version`, signed over `signed_bytes` (the archive itself
  // unless a test wants a mismatch).
  void publish(std::string_view version, const std::string& archive, std::string_view extra = "",
               std::optional<std::string> signed_bytes = std::nullopt) const {
    write(server_->root() / "files" / "zelv.tar.gz", archive);
    const std::string signature = quor_core::update_signing::sign(
        *key_, update::signed_statement(
                   version, update::kPlatformKey,
                   quor_core::hash::to_hex(quor_core::hash::sha256(signed_bytes.value_or(archive)))));
    write(
        server_->root() / "files" / "latest.json",
        fmt::format(
            R"({{"version":"{}"{},"platforms":{{"linux-x86_64":{{"url":"{}/zelv.tar.gz","signature":"{}"}}}}}})",
            version, extra, server_->base(), signature));
  }
  std::string new_archive() const {
    make_unit(root_ / "new" / "Zelv Audio", "new");
    auto tar = quor_core::syscmd::system_command("tar");
    EXPECT_TRUE(tar);
    tar->arguments = {"-czf", (root_ / "new.tar.gz").native(), "-C", (root_ / "new").native(), "."};
    EXPECT_TRUE(quor_core::syscmd::run_captured(*tar, {}));
    return read(root_ / "new.tar.gz");
  }
  // An archive like `new_archive`'s whose folder holds no program.
  std::string new_archive_without_program() const {
    make_unit(root_ / "bare" / "Zelv Audio", "new");
    fs::remove(root_ / "bare" / "Zelv Audio" / "bin" / "zelv-audio");
    auto tar = quor_core::syscmd::system_command("tar");
    EXPECT_TRUE(tar);
    tar->arguments = {"-czf", (root_ / "bare.tar.gz").native(), "-C", (root_ / "bare").native(), "."};
    EXPECT_TRUE(quor_core::syscmd::run_captured(*tar, {}));
    return read(root_ / "bare.tar.gz");
  }
  std::expected<fs::path, std::string> install() const {
    return install_with(settings_, root_ / "data", unit_, unit_ / "bin" / "zelv-audio");
  }

  ReleaseSettings settings_;
  quor_core::temp_dir::TempDir tmp_{"update-commands"};
  fs::path root_, unit_;
  std::optional<quor_core::update_signing::TestKey> key_;
  static inline quor_core::loopback::Server* server_ = nullptr;
};

TEST_F(UpdateCommandsTest, TheCheckSaysWhatIsOnOffer) {
  const std::string current = version_label();
  const auto json = [](const UpdateCheck& c) { return *quor_core::json::write(c); };
  const std::string nothing = fmt::format(
      R"({{"current":"{}","latest":null,"notes":null,"url":null,"canInstall":false,"problem":null}})",
      current);
  // A check that couldn't be made isn't "you have the latest version".
  const std::string unknown = fmt::format(
      R"({{"current":"{}","latest":null,"notes":null,"url":null,"canInstall":false,"problem":"Zelv couldn't reach {}. Try again later."}})",
      current, settings_.web_host);

  EXPECT_EQ(json(check_with(settings_, unit_)), unknown);  // no manifest there
  write(server_->root() / "files" / "latest.json", R"({"version":)");
  EXPECT_EQ(json(check_with(settings_, unit_)), unknown);  // damaged
  ReleaseSettings offline = settings_;
  offline.web_host = "127.0.0.1:1";  // nobody there
  EXPECT_EQ(check_with(offline, unit_).problem, "Zelv couldn't reach 127.0.0.1:1. Try again later.");
  publish("0.1.0", "x");
  EXPECT_EQ(json(check_with(settings_, unit_)), nothing);  // not newer

  const std::string notes = std::string(299, 'n') + "\xC3\xA9" + "tail";
  publish("0.2.0", "x",
          fmt::format(R"(,"notes":"{}","url":"https://www.{}/notes")", notes, settings_.web_host));
  UpdateCheck offered = check_with(settings_, unit_);
  EXPECT_EQ(offered.latest, "0.2.0");
  EXPECT_EQ(offered.notes, std::string(299, 'n') + "\xC3\xA9");
  EXPECT_EQ(offered.url, settings_.download_page());
  EXPECT_TRUE(offered.can_install);
  EXPECT_FALSE(check_with(settings_, std::nullopt).can_install);  // not running from an install folder

  publish("0.2.0", "x", fmt::format(R"(,"url":"https://{}/r/0.2.0")", settings_.web_host));
  offered = check_with(settings_, unit_);
  EXPECT_EQ(offered.url, fmt::format("https://{}/r/0.2.0", settings_.web_host));
  EXPECT_EQ(offered.notes, std::nullopt);
}

TEST_F(UpdateCommandsTest, ASignedUpdateReplacesTheInstallFolder) {
  publish("0.2.0", new_archive());
  auto relaunch = install();
  ASSERT_TRUE(relaunch) << relaunch.error();
  EXPECT_EQ(*relaunch, unit_ / "bin" / "zelv-audio");
  EXPECT_EQ(read(unit_ / "bin" / "zelv-audio"), "#!/bin/sh\necho new\n");
  EXPECT_TRUE(fs::is_empty(root_ / "data" / "Updates"));  // the download is gone once installed
}

// Another install (a second window, zelv-cmd) waits while this one downloads, checks and unpacks,
// so it can't put its own download in place of the one this install checked.
TEST_F(UpdateCommandsTest, TheDownloadIsFetchedCheckedAndUnpackedUnderTheUpdatesLock) {
  publish("0.2.0", new_archive());
  fs::create_directories(root_ / "data" / "Updates");
  write(server_->root() / "lock-probe", (root_ / "data" / "Updates").native());
  auto relaunch = install();
  fs::remove(server_->root() / "lock-probe");
  ASSERT_TRUE(relaunch) << relaunch.error();
  EXPECT_NE(read(server_->root() / "lock-seen").find("/zelv.tar.gz held\n"), std::string::npos);
  fs::remove(server_->root() / "lock-seen");
}

TEST_F(UpdateCommandsTest, AnUpdateThatIsntTheMakersOrIsDamagedChangesNothing) {
  const std::string archive = new_archive();
  // Signed over other bytes: rejected, and the download removed.
  publish("0.2.0", archive, "", archive + "x");
  auto unsigned_update = install();
  ASSERT_FALSE(unsigned_update);
  EXPECT_EQ(unsigned_update.error(),
            "The downloaded update isn't signed by Kelvrin, so it wasn't installed. Nothing was changed.");
  EXPECT_TRUE(fs::is_empty(root_ / "data" / "Updates"));

  // Signed, but the archive is damaged, or its folder has no program to start: the running folder
  // stays as it was, and the download, which can never be installed, is removed.
  const std::string no_program = new_archive_without_program();
  struct Case {
    std::string archive;
    std::string_view error;
  };
  for (const Case& c : {Case{archive.substr(0, archive.size() / 2), update::kUnpackFailed},
                        Case{no_program, update::kNoProgram}}) {
    publish("0.2.0", c.archive);
    auto refused = install();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_EQ(read(unit_ / "bin" / "zelv-audio"), "#!/bin/sh\necho old\n");
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(unit_.parent_path())) beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"Zelv Audio"});
    EXPECT_TRUE(fs::is_empty(root_ / "data" / "Updates")) << c.error;
  }

  publish("0.1.0", archive);
  EXPECT_EQ(install().error(), "You already have the latest version.");
  publish("0.2.0", archive);
  EXPECT_EQ(install_with(settings_, root_ / "data", std::nullopt, "/x").error(), update::kNotInstalledFolder);
  // Run from outside the install folder: there is nothing in it to start again afterwards.
  EXPECT_EQ(install_with(settings_, root_ / "data", unit_, root_ / "zelv-audio").error(),
            update::kNotInstalledFolder);
  fs::remove(server_->root() / "files" / "latest.json");
  EXPECT_EQ(install().error(), fmt::format("Zelv couldn't reach {}. Try again later.", settings_.web_host));
}

}  // namespace
}  // namespace quor_app::release
