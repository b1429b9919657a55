/*
 * Runs the update path against real folders, archives made by the system tar and a local HTTPS
 * server, so curl, tar and the renames are the system's own. The install tests build an old unit,
 * pack a new one, call `install_archive` or `swap_in`, and then judge by the text of the program
 * under the unit's name and by the exact list of names beside it. The flow tests add the server,
 * which the whole suite shares, and go from manifest to download, signature check and install in
 * that order. Failure cases check the user's sentence as well as what was left on disk.
 */
#include "quor-core/release/update_install.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "quor-core/testing/tools.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quor-core/base/hash.hpp"
#include "quor-core/base/syscmd.hpp"
#include "quor-core/testing/loopback.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/update_signing.hpp"

namespace quor_core::update {
namespace {

namespace fs = std::filesystem;

// Where an install folder keeps the program that is started.
const fs::path kInstalledProgram = fs::path("bin") / "zelv-audio";

TEST(UpdateDownload, CurlIsHeldToHttpsASizeAndAFewRedirects) {
  EXPECT_EQ(curl_arguments("https://zelv.example/latest.json", "8", kMaxManifestBytes, {}),
            (std::vector<std::string>{"-q", "--proto", "=https", "--proto-redir", "=https", "--max-redirs",
                                      "5", "--max-filesize", "1048576", "-A", "ZelvAudio/0.1.0", "-fsSL",
                                      "--max-time", "8", "--", "https://zelv.example/latest.json"}));
  // The address starts with a dash on purpose: curl would take it for options if "--" didn't come
  // right before it.
  const auto download = curl_arguments("-https://x", "900", 42, FetchSettings{"/tmp/ca.pem"});
  const std::vector<std::string> tail = {"--cacert", "/tmp/ca.pem", "--", "-https://x"};
  ASSERT_GE(download.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(download.end() - static_cast<long>(tail.size()), download.end()), tail);
  // Places are counted from "-q" at 0: the size follows "--max-filesize" at 7 and the time follows
  // "--max-time" at 12. An argument added ahead of them shifts both numbers.
  EXPECT_EQ(download[8], "42");
  EXPECT_EQ(download[13], "900");
}

TEST(UpdateDownload, TheDownloadIsNamedInsideTheUpdatesFolder) {
  EXPECT_EQ(download_name("1.2.0", "https://zelv.example/u/zelv-1.2.0.tar.gz"), "1.2.0-zelv-1.2.0.tar.gz");
  // Each "/" of the version becomes "_", so "../1/2" turns into ".._1_2" and can't climb out of
  // the folder. Only what follows the address's last "/" is kept, and its ":" and "\" become "_"
  // too.
  EXPECT_EQ(download_name("../1/2", "https://zelv.example/a:b\\c"), ".._1_2-a_b_c");
  // The emptiest case: the version gives "_" and an address ending in "/" gives no tail, leaving
  // "_-". That `filename()` returns it whole shows it is a single path component.
  EXPECT_EQ(fs::path(download_name("/", "https://x/")).filename(), "_-");
}

// An install folder as the build lays it out, and update archives made from such folders.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    // The unit sits alone in "apps", while archives and source folders go elsewhere under `root_`,
    // so `beside` can be compared with an exact list.
    unit_ = root_ / "apps" / "Zelv Audio";
    make_unit(unit_, "old");
  }

  static void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the next call reads or packs it. An existing file is emptied first but keeps its
    // mode.
    std::ofstream(p, std::ios::binary) << text;
  }
  // A file that can't be opened reads as an empty string, so a missing program shows up as a
  // failed comparison with `program_text`.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The program of an install folder of `version`: a script that says its version.
  static std::string program_text(std::string_view version) {
    return fmt::format("#!/bin/sh\necho {}\n", version);
  }
  static void make_unit(const fs::path& unit, std::string_view version) {
    write(unit / kUnitMarker, kUnitMarkerText);
    write(unit / "bin" / "zelv-audio", program_text(version));
    // A file made by a stream has no execute bit, and `is_runnable` refuses a program its owner
    // can't execute.
    fs::permissions(unit / "bin" / "zelv-audio", fs::perms::owner_all);
    // A second file carrying the version lets a test see that the whole folder was traded, not
    // just the program.
    write(unit / "share" / "zelv-audio" / "models" / "tagger.onnx", version);
  }
  // A .tar.gz of the folders below `top` made with the system tar.
  fs::path pack(const fs::path& top, std::string_view name) const {
    auto tar = syscmd::system_command("tar");
    EXPECT_TRUE(tar);
    const fs::path archive = root_ / name;
    // Packing "." from inside `top` gives members such as "./Zelv Audio/bin", so each folder
    // directly below `top` becomes one top-level entry in staging, where exactly one is accepted.
    // The archive itself is written outside `top`, so tar never packs its own output.
    tar->arguments = {"-czf", archive.native(), "-C", top.native(), "."};
    auto out = syscmd::run_captured(*tar, {});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so can't be used in a
    // function that returns a path.
    EXPECT_TRUE(out && out->exit_code == 0);
    return archive;
  }
  std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(unit_.parent_path())) names.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before comparing. "." sorts before
    // "Z", which puts the hidden replaced folder ahead of "Zelv Audio" in the expected lists.
    std::ranges::sort(names);
    return names;
  }
  std::string replaced_name() const {
    // Matches the name `swap_in` builds with an empty tag. The process id agrees because the tests
    // call the install in their own process.
    return fmt::format("{}{}{}", kReplacedPrefix, ::getpid(), kReplacedSuffix);
  }

  temp_dir::TempDir tmp_{"install"};
  fs::path root_, unit_;
};

TEST_F(InstallTest, TheInstallFolderIsFoundOnlyByItsMarker) {
  // Only the folder and its marker are looked at: dropping "zelv-audio" and then "bin" leads to
  // `unit_`. The next case leads to `root_`, which has no marker, and the last to a marker with
  // the wrong text.
  EXPECT_EQ(install_unit_of(unit_ / "bin" / "zelv-audio"), unit_);
  EXPECT_EQ(install_unit_of(root_ / "bin" / "zelv-audio"), std::nullopt);
  write(root_ / "other" / kUnitMarker, "something else\n");
  EXPECT_EQ(install_unit_of(root_ / "other" / "bin" / "zelv-audio"), std::nullopt);
  EXPECT_TRUE(can_replace(unit_));
}

TEST_F(InstallTest, AnUpdateTakesThePlaceOfTheRunningFolder) {
  make_unit(root_ / "new" / "Zelv Audio", "new");
  const fs::path archive = pack(root_ / "new", "update.tar.gz");
  ASSERT_TRUE(install_archive(archive, unit_, kInstalledProgram, "https://zelv.example/download"));
  EXPECT_EQ(read(unit_ / kInstalledProgram), program_text("new"));
  EXPECT_EQ(read(unit_ / "share" / "zelv-audio" / "models" / "tagger.onnx"), "new");
  // The old folder waits, hidden, for the next start to remove it; nothing else is left.
  EXPECT_EQ(beside(), (std::vector<std::string>{replaced_name(), "Zelv Audio"}));
  // The old version must be under the plain replaced name, not the "-new" one: after the two
  // folders trade names, `swap_in` renames the old one once more.
  EXPECT_EQ(read(unit_.parent_path() / replaced_name() / kInstalledProgram), program_text("old"));
}

// A run ended anywhere in the swap (killed, the power gone) leaves a program to start under the
// install folder's name, and beside it only what the next start removes.
TEST_F(InstallTest, ASwapEndedMidwayLeavesAProgramToStart) {
  struct Ended {};
  // Where the file system can trade names, `step` runs twice. Ending at 1 leaves the old version
  // in place with the new one waiting, ending at 2 leaves the new one in place with the old one
  // under the "-new" name, and 3 is never reached, so that round runs to its end.
  for (int end_at = 1; end_at <= 3; ++end_at) {
    SCOPED_TRACE(end_at);
    // Every round uses the same process id and so the same hidden names; clearing "apps" keeps one
    // round's leftovers from being counted in the next.
    fs::remove_all(root_ / "apps");
    make_unit(unit_, "old");
    const fs::path fresh = root_ / "staging" / "Zelv Audio";
    fs::remove_all(fresh.parent_path());
    make_unit(fresh, "new");
    int steps = 0;
    bool ended = false;
    try {
      (void)internal::swap_in(fresh, unit_, "https://zelv.example/download", [&] {
        // The exception stands in for the kill: `swap_in` catches nothing and undoes nothing on
        // the way out, so the folders stay just as they were at that step.
        if (++steps == end_at) throw Ended{};
      });
    } catch (const Ended&) {
      ended = true;
    }
    ASSERT_TRUE(fs::is_regular_file(unit_ / kInstalledProgram)) << "nothing to start";
    const std::string now = read(unit_ / kInstalledProgram);
    EXPECT_TRUE(now == program_text("old") || now == program_text("new"));
    for (const std::string& name : beside()) {
      if (name != "Zelv Audio") {
        // Both hidden names fit, as the "-new" tag stands between the process id and the suffix:
        // prefix, id, "-new", ".app".
        EXPECT_TRUE(name.starts_with(kReplacedPrefix) && name.ends_with(kReplacedSuffix)) << name;
      }
    }
    if (!ended) {
      EXPECT_EQ(now, program_text("new"));
    }
  }
}

TEST_F(InstallTest, ABadArchiveChangesNothing) {
  const std::string unpack = std::string(kUnpackFailed);
  // Damaged: gzip that isn't.
  write(root_ / "damaged.tar.gz", "\x1f\x8b not really");
  // Two folders at the top.
  make_unit(root_ / "two" / "Zelv Audio", "new");
  // Each folder would be accepted alone; staging then holds two entries where exactly one is
  // allowed.
  make_unit(root_ / "two" / "Another", "new");
  // A folder without the marker.
  write(root_ / "plain" / "Zelv Audio" / "bin" / "zelv-audio", "new");
  // The marker is a link, not the folder's own file.
  write(root_ / "linked" / "Zelv Audio" / "bin" / "zelv-audio", "new");
  write(root_ / "marker-elsewhere", kUnitMarkerText);
  // The link's target has the right text, so reading through it would pass. The marker is refused
  // because `lstat` sees a link and not a regular file.
  fs::create_symlink(root_ / "marker-elsewhere", root_ / "linked" / "Zelv Audio" / kUnitMarker);

  for (const fs::path& archive :
       {root_ / "damaged.tar.gz", pack(root_ / "two", "two.tar.gz"), pack(root_ / "plain", "plain.tar.gz"),
        pack(root_ / "linked", "linked.tar.gz"), root_ / "missing.tar.gz"}) {
    auto r = install_archive(archive, unit_, kInstalledProgram, "https://zelv.example/download");
    ASSERT_FALSE(r) << archive;
    EXPECT_EQ(r.error().display(), unpack) << archive;
    EXPECT_EQ(read(unit_ / kInstalledProgram), program_text("old"));
    // An exact list also proves that the staging folder, made beside the unit before tar runs, was
    // dropped.
    EXPECT_EQ(beside(), std::vector<std::string>{"Zelv Audio"}) << archive;
    EXPECT_FALSE(fs::exists(archive)) << archive;  // it can never be installed, so it isn't kept
  }
}

// A marked install folder whose program is missing or could never be started is refused before
// the running folder moves, rather than swapped in and reported as updated.
TEST_F(InstallTest, AnArchiveWithoutAProgramToStartIsRefusedBeforeTheSwap) {
  struct Case {
    const char* name;
    // Changes a complete install folder before it is packed, so each case differs from a good
    // update in one respect only.
    std::function<void(const fs::path& unit)> spoil;
  };
  const auto program_is = [](std::string_view text, fs::perms perms) {
    // The text is copied into the returned function, since the view may point into a temporary
    // string that is gone by the time `spoil` runs.
    return [text = std::string(text), perms](const fs::path& unit) {
      write(unit / kInstalledProgram, text);
      // This replaces the whole mode. It is needed even for the case that isn't executable, as
      // `make_unit` has already made the program executable and rewriting its text keeps that.
      fs::permissions(unit / kInstalledProgram, perms);
    };
  };
  // This program could be started, so the linked folder case can only be refused for the link on
  // the way to it.
  write(root_ / "elsewhere" / "zelv-audio", program_text("elsewhere"));
  fs::permissions(root_ / "elsewhere" / "zelv-audio", fs::perms::owner_all);
  // A compiled program like this one, said to be built for another machine.
  std::string foreign = read("/bin/true");
  ASSERT_GT(foreign.size(), 20u);
  // Bytes 18 and 19 hold the machine number. Picking whichever value isn't there already makes the
  // header name another machine on both kinds of host: 0x3E becomes 0xB7, and 0xB7 becomes 0x3E.
  // The rest of the header stays whole, so only the machine comparison in `runs_here` can refuse
  // it.
  foreign[18] = foreign[18] == '\xB7' ? '\x3E' : '\xB7';  // 64-bit ARM, or else x86-64
  foreign[19] = '\0';
  // The cases stop at different checks in `is_runnable`. The empty file is below the two bytes
  // needed to tell how it starts, and the cut-off compiled program has 17 bytes where `elf_kind`
  // wants at least 20.
  const Case cases[] = {
      {"missing", [](const fs::path& unit) { fs::remove(unit / kInstalledProgram); }},
      {"not executable", program_is(program_text("new"), fs::perms::owner_read | fs::perms::owner_write)},
      {"not a program", program_is("new version\n", fs::perms::owner_all)},
      {"empty", program_is("", fs::perms::owner_all)},
      {"only the start of a compiled program", program_is("\x7f"
                                                          "ELF new version\n",
                                                          fs::perms::owner_all)},
      {"a compiled program for another machine", program_is(foreign, fs::perms::owner_all)},
      {"a folder",
       [](const fs::path& unit) {
         fs::remove(unit / kInstalledProgram);
         fs::create_directories(unit / kInstalledProgram);
       }},
      {"a link",
       [](const fs::path& unit) {
         // The old program goes first because a link can't be made over an existing name. What it
         // points to can be started, yet `lstat` reports a link, which isn't a regular file.
         fs::remove(unit / kInstalledProgram);
         fs::create_symlink("/bin/sh", unit / kInstalledProgram);
       }},
      {"in a linked folder",
       [this](const fs::path& unit) {
         fs::remove_all(unit / "bin");
         // tar stores the link itself, not the folder behind it, so "bin" unpacks as a link and
         // fails the rule that every part before the last is a real folder.
         fs::create_directory_symlink(root_ / "elsewhere", unit / "bin");
       }},
  };
  for (const Case& c : cases) {
    const fs::path top = root_ / "spoiled" / c.name;
    make_unit(top / "Zelv Audio", "new");
    c.spoil(top / "Zelv Audio");
    const fs::path archive = pack(top, fmt::format("{}.tar.gz", c.name));
    auto r = install_archive(archive, unit_, kInstalledProgram, "https://zelv.example/download");
    ASSERT_FALSE(r) << c.name;
    // This sentence, and not `kUnpackFailed`, shows that the archive unpacked and passed the
    // marker check, so the program alone caused the refusal.
    EXPECT_EQ(r.error().display(), kNoProgram) << c.name;
    EXPECT_EQ(read(unit_ / kInstalledProgram), program_text("old")) << c.name;
    EXPECT_EQ(beside(), std::vector<std::string>{"Zelv Audio"}) << c.name;
    EXPECT_FALSE(fs::exists(archive)) << c.name;
  }

  // A compiled program is one the system can start, as a script is.
  make_unit(root_ / "compiled" / "Zelv Audio", "new");
  // `copy_file` fails on an existing destination by default, so the script is removed first. The
  // copy brings the source's permissions along, including the execute bit.
  fs::remove(root_ / "compiled" / "Zelv Audio" / kInstalledProgram);
  fs::copy_file("/bin/true", root_ / "compiled" / "Zelv Audio" / kInstalledProgram);
  ASSERT_TRUE(install_archive(pack(root_ / "compiled", "compiled.tar.gz"), unit_, kInstalledProgram,
                              "https://zelv.example/download"));
  EXPECT_EQ(read(unit_ / kInstalledProgram), read("/bin/true"));
}

// Folders an archive holds read-only get their owner's full access as they are unpacked, so a
// refused update still leaves nothing beside the install folder, and an installed one can be
// removed once a later update has replaced it.
TEST_F(InstallTest, ReadOnlyFoldersInAnArchiveAreOpenedToTheirOwner) {
  const auto set_folders = [](const fs::path& unit, fs::perms perms) {
    for (const fs::path& f : {unit / "share" / "zelv-audio" / "models", unit / "share" / "zelv-audio",
                              unit / "share", unit / "bin", unit})
      fs::permissions(f, perms);
  };
  const fs::path bare = root_ / "bare" / "Zelv Audio";
  make_unit(bare, "new");
  // Without a program this one is refused after unpacking, when staging already holds the
  // read-only folders that have to be emptied.
  fs::remove(bare / kInstalledProgram);
  const fs::path fresh = root_ / "new" / "Zelv Audio";
  make_unit(fresh, "new");
  // The folders are closed only while tar records their modes and opened again afterwards, since
  // entries can't be removed from a folder its owner can't write to.
  for (const fs::path& unit : {bare, fresh}) set_folders(unit, fs::perms(0555));
  const fs::path refused_archive = pack(root_ / "bare", "bare.tar.gz");
  const fs::path archive = pack(root_ / "new", "update.tar.gz");
  for (const fs::path& unit : {bare, fresh}) set_folders(unit, fs::perms(0755));

  auto refused = install_archive(refused_archive, unit_, kInstalledProgram, "https://zelv.example/download");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), kNoProgram);
  EXPECT_EQ(beside(), std::vector<std::string>{"Zelv Audio"});

  // The unpacked folder must also be writable itself to move out of staging, because changing a
  // folder's parent rewrites its ".." entry.
  ASSERT_TRUE(install_archive(archive, unit_, kInstalledProgram, "https://zelv.example/download"));
  EXPECT_EQ(read(unit_ / kInstalledProgram), program_text("new"));
  for (const auto& entry : fs::recursive_directory_iterator(unit_)) {
    if (!entry.is_directory()) continue;
    // Folders packed as 0555 must have gained the owner's write bit. The walk covers what is below
    // `unit_`, not `unit_` itself.
    EXPECT_EQ(entry.status().permissions() & fs::perms::owner_all, fs::perms::owner_all) << entry.path();
  }
  // `open_folders` changes folders only, so the program's execute bit has to come through from the
  // archive.
  EXPECT_NE(fs::status(unit_ / kInstalledProgram).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(InstallTest, ARunningFolderThatCantBeMovedStaysAsItWas) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions don't bind the superuser";
  make_unit(root_ / "new" / "Zelv Audio", "new");
  const fs::path archive = pack(root_ / "new", "update.tar.gz");
  // Write permission is taken from the folder holding the unit, not from the unit. The staging
  // folder can't be made there, so the install ends before tar runs or anything is renamed.
  fs::permissions(unit_.parent_path(), fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_FALSE(can_replace(unit_));
  auto r = install_archive(archive, unit_, kInstalledProgram, "https://zelv.example/download");
  // Restored before the first ASSERT, which would leave the test on failure with the folder still
  // closed.
  fs::permissions(unit_.parent_path(), fs::perms::owner_write, fs::perm_options::add);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("Zelv can't write to the folder it's installed in ("))
      << r.error().display();
  EXPECT_EQ(beside(), std::vector<std::string>{"Zelv Audio"});
}

// Beside the recording handler's answers: "/chunked/NAME" sends the served file NAME in pieces,
// without saying its size up front, as a server streaming its reply does.
constexpr const char* kChunkedUpdateHandler = R"PY(
Recording = Handler
class Handler(Recording):
    def do_GET(self):
        if not self.path.startswith("/chunked/"):
            return Recording.do_GET(self)
        data = open(os.path.join(ROOT, "files", self.path[len("/chunked/"):]), "rb").read()
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            for at in range(0, len(data), 65536):
                piece = data[at:at + 65536]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        except OSError:
            pass
        self.close_connection = True
)PY";

// The whole path an update takes: the manifest and the archive from a loopback HTTPS host, the
// signature made by openssl, the install into a folder made for the test.
class UpdateFlowTest : public InstallTest {
 protected:
  static void SetUpTestSuite() {
    // The second script names the `Handler` class of the first, so it has to follow it.
    // `release()` hands the server over to this pointer, and `TearDownTestSuite` deletes it.
    server_ =
        loopback::Server::start(std::string(loopback::kRecordingHandler) + kChunkedUpdateHandler).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    QUOR_NEED_TOOLS("python3", "openssl", "curl");
    QUOR_NEED(server_->running(), "a loopback HTTPS server");
    // The override replaces the base version, so it has to be called here, or `root_` and `unit_`
    // stay empty.
    InstallTest::SetUp();
  }
  // The server's own certificate becomes the `--cacert` file, without which curl rejects the
  // connection.
  static FetchSettings trusted() { return FetchSettings{server_->certificate()}; }
  static void serve(std::string_view name, std::string_view bytes) {
    // The server outlives each test, so a served file stays until it is written again;
    // "big.tar.gz" has a different size in two tests, and each writes its own before asking for
    // it.
    write(server_->root() / "files" / name, bytes);
  }

  static inline loopback::Server* server_ = nullptr;
};

TEST_F(UpdateFlowTest, ASignedArchiveIsDownloadedVerifiedAndInstalled) {
  auto key = update_signing::make_key(root_);
  ASSERT_TRUE(key);
  make_unit(root_ / "new" / "Zelv Audio", "new");
  // The archive is read once, and the same bytes are hashed, measured and served, so the signature
  // and size in the manifest match what curl receives.
  const std::string archive = read(pack(root_ / "new", "zelv-1.2.0.tar.gz"));
  const std::string signature = update_signing::sign(
      *key, signed_statement("1.2.0", kPlatformKey, hash::to_hex(hash::sha256(archive))));
  serve("zelv-1.2.0.tar.gz", archive);
  serve("latest.json", fmt::format(R"({{"version":"1.2.0","notes":"Faster","platforms":{{"linux-x86_64":)"
                                   R"({{"url":"{}/zelv-1.2.0.tar.gz","signature":"{}","size":{}}}}}}})",
                                   server_->base(), signature, archive.size()));

  auto manifest = fetch_manifest(server_->base() + "/latest.json", trusted());
  ASSERT_TRUE(manifest);
  const PlatformUpdate& entry = manifest->platforms.at(std::string(kPlatformKey));
  const fs::path updates = root_ / "data" / "Updates";
  fs::create_directories(updates);
  const fs::path file = updates / download_name(manifest->version, entry.url);
  // The cap is the archive's exact size. That passes, because `fetch_capped` stops only when the
  // total is greater than the cap.
  ASSERT_TRUE(download(entry.url, file, *entry.size, trusted()));
  ASSERT_TRUE(verify_with(file, manifest->version, kPlatformKey, entry, {key->public_key}));
  ASSERT_TRUE(install_archive(file, unit_, kInstalledProgram, "https://zelv.example/download"));
  EXPECT_EQ(read(unit_ / kInstalledProgram), program_text("new"));
}

// The release script and the application agree on what a signature covers.
TEST_F(InstallTest, TheSigningScriptsEntryVerifies) {
  auto key = update_signing::make_key(root_);
  ASSERT_TRUE(key);
  make_unit(root_ / "new" / "Zelv Audio", "new");
  const fs::path archive = pack(root_ / "new", "zelv-1.2.0.tar.gz");
  // The version is passed with spaces around it but verified below as "1.2.0", so the signature
  // holds only if the script signs the trimmed version.
  syscmd::Command script{"/bin/sh",
                         {(tools::source_dir() / "scripts/sign-update").native(), key->pem.native(),
                          " 1.2.0 ", archive.native(), "https://zelv.example/zelv-1.2.0.tar.gz"}};
  auto out = syscmd::run_captured(script, {});
  ASSERT_TRUE(out && out->exit_code == 0);
  // The script's output is put in unchanged as the platform's entry, so it must be a complete JSON
  // value by itself.
  auto manifest = parse(R"({"version":"1.2.0","platforms":{"linux-x86_64":)" + out->standard_output + "}}");
  ASSERT_TRUE(manifest) << out->standard_output;
  const PlatformUpdate& entry = manifest->platforms.at(std::string(kPlatformKey));
  EXPECT_EQ(entry.size, fs::file_size(archive));
  EXPECT_TRUE(verify_with(archive, "1.2.0", kPlatformKey, entry, {key->public_key}));

  // An archive that isn't one install folder is not signed.
  write(root_ / "loose" / "zelv-audio", "x");
  // Index 3 is the archive, after the script's path, the key and the version. The loose archive
  // holds a bare file at its top instead of an install folder.
  script.arguments[3] = pack(root_ / "loose", "loose.tar.gz").native();
  auto refused = syscmd::run_captured(script, {});
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->exit_code, 0);
}

TEST_F(UpdateFlowTest, AFailedDownloadLeavesNothingBehind) {
  serve("big.tar.gz", std::string(4096, 'x'));
  const fs::path updates = root_ / "Updates";
  fs::create_directories(updates);
  const std::string failed = std::string(kDownloadFailed);
  struct Case {
    std::string url;
    std::uint64_t max;
  };
  const Case cases[] = {
      {server_->base() + "/none.tar.gz", kMaxArchiveBytes},  // 404
      {server_->base() + "/big.tar.gz", 100},                // larger than the entry says
      {server_->base("http") + "/big.tar.gz", kMaxArchiveBytes},
      {"https://127.0.0.1:1/big.tar.gz", kMaxArchiveBytes},  // nobody there
  };
  for (const Case& c : cases) {
    // All four failures give the same sentence. Only `Failed` is tried again; `TooLarge`, as with
    // 4096 bytes against a cap of 100, ends the loop at once.
    auto r = download(c.url, updates / "u.tar.gz", c.max, trusted());
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().display(), failed);
    // An empty folder means the staging file is gone too, not just that the real name was never
    // taken.
    EXPECT_TRUE(fs::is_empty(updates)) << c.url;
  }
  EXPECT_EQ(fetch_manifest(server_->base() + "/none.json", trusted()), std::nullopt);
  serve("damaged.json", R"({"version":)");
  // Here the transfer succeeds and `parse` turns the text down, unlike the missing file before it,
  // where curl itself fails.
  EXPECT_EQ(fetch_manifest(server_->base() + "/damaged.json", trusted()), std::nullopt);
  EXPECT_EQ(fetch_manifest(server_->base() + "/damaged.json", {}), std::nullopt);  // untrusted certificate
}

// A reply that doesn't say its size is held to the cap as it arrives: the transfer stops once the
// cap is passed instead of writing (or, for the manifest, holding in memory) all of it first.
TEST_F(UpdateFlowTest, AReplyThatDoesntSayItsSizeIsStoppedAtTheCap) {
  serve("big.tar.gz", std::string(std::size_t{4} << 20, 'x'));
  serve("small.json", R"({"version":"1.2.0"})");
  // The notes alone fill the cap of 1,048,576 bytes and the JSON around them goes past it. The
  // text is well formed, so only its size can get it refused.
  serve("big.json", R"({"version":"1.2.0","notes":")" + std::string(kMaxManifestBytes, 'n') + R"("})");
  const fs::path updates = root_ / "Updates";
  fs::create_directories(updates);
  const std::string chunked = server_->base() + "/chunked/";

  // A cap of 8 MiB lets the 4 MiB reply through, which shows that chunked replies work and that
  // the refusal below comes from the cap of 1 MiB.
  ASSERT_TRUE(download(chunked + "big.tar.gz", updates / "u.tar.gz", std::uint64_t{8} << 20, trusted()));
  EXPECT_EQ(fs::file_size(updates / "u.tar.gz"), std::uint64_t{4} << 20);
  // Removed so that the check for an empty folder below speaks only of the refused download.
  fs::remove(updates / "u.tar.gz");

  auto r = download(chunked + "big.tar.gz", updates / "u.tar.gz", std::uint64_t{1} << 20, trusted());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), std::string(kDownloadFailed));
  EXPECT_TRUE(fs::is_empty(updates));

  // The same route with a small reply must give a manifest, so the next result can't be blamed on
  // chunking.
  ASSERT_TRUE(fetch_manifest(chunked + "small.json", trusted()));
  EXPECT_EQ(fetch_manifest(chunked + "big.json", trusted()), std::nullopt);
}

}  // namespace
}  // namespace quor_core::update
