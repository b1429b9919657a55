// The sharing commands: zipping with its own stop, mail and clipboard refusing what isn't a file.
#include "app/review/share.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "app/answers.hpp"
#include "app/paths.hpp"
#include "app/session/build.hpp"
#include "app/shell/handover.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;

// Raises Stop for every running job when the first progress message arrives, as a user pressing
// Stop while the first file is being read.
class StopOnFirstProgress final : public Reply {
 public:
  // Keeps a reference, so the state must outlive this reply.
  explicit StopOnFirstProgress(AppState& state) : state_(state) {}
  void send(std::uint64_t, std::string message) override {
    // Held over both the push and the size test, so exactly one message sees a size of 1 and
    // raises Stop, even if messages came from several threads.
    std::lock_guard lock(mutex_);
    messages.push_back(std::move(message));
    if (messages.size() == 1) state_.build_jobs.raise_all();
  }
  // Nothing to record: the tests call the command directly and take its answer from the return
  // value.
  void finish(Answer) override {}
  std::vector<std::string> messages;

 private:
  AppState& state_;
  std::mutex mutex_;
};

struct ShareCommandsApp {
  quor_core::temp_dir::TempDir dir{"share-commands"};
  fs::path root = fs::canonical(dir.path());
  AppState state;
  player::PlayerState player;
  std::unique_ptr<quor_core::workers::Pool> pool = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app{state, player, *pool, dir.path() / "data"};

  // `args` is the command's whole argument object as JSON text. Pass a reply to inspect the
  // messages afterwards; without one, a recorder is made and dropped with the call.
  Answer call(Answer (*command)(Call&), const std::string& name, const std::string& args,
              ReplyPtr reply = nullptr) {
    if (!reply) reply = std::make_shared<testing::RecordingReply>();
    Call c(app, name, *quor_core::json::parse_value(args), std::move(reply));
    return command(c);
  }
  // The channel number 3 comes back with the recorded messages, which lets a test see that
  // progress went to the channel the caller named.
  static std::string zip_args(const fs::path& folder) {
    return R"({"outDir":")" + folder.string() + R"(","onProgress":{"zelvChannel":3}})";
  }
};

// Creates missing parent folders and replaces an existing file. The temporary stream closes at the
// end of the statement, so the bytes are on file before the caller goes on.
void share_write(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'z');
}

TEST(ZipSessionCommand, ZipsBesideTheFolderWithProgressAndPassesUnzip) {
  ShareCommandsApp t;
  const fs::path mix = t.root / "Mix";
  // 10 << 20 is 10485760 bytes, more than the 8 MiB (8388608) between progress messages and less
  // than twice that, so one message arrives midway and one at the end.
  share_write(mix / "Stems/Bass.wav", 10 << 20);
  share_write(mix / "notes.txt", 5);
  // These two entries are Zelv's own working files. They count neither towards the total nor as
  // left out, so no "leftOut" message is expected.
  share_write(mix / ".zelv-tidy.lock", 1);
  share_write(mix / ".Out.zelv-partial-99/half.wav", 3);
  // Takes the first choice of name, so the zip has to become "Mix 2.zip".
  share_write(t.root / "Mix.zip", 1);

  auto reply = std::make_shared<testing::RecordingReply>();
  const auto zipped = t.call(zip_session, "zip_session", ShareCommandsApp::zip_args(mix), reply);
  ASSERT_TRUE(zipped) << zipped.error();
  EXPECT_EQ(*zipped, "\"" + (t.root / "Mix 2.zip").string() + "\"");
  const std::uint64_t total = (10 << 20) + 5;
  ASSERT_EQ(reply->messages.size(), 2u);
  EXPECT_EQ(reply->messages[0].first, 3u);
  EXPECT_EQ(reply->messages[0].second, R"({"done":8388608,"total":)" + std::to_string(total) + "}");
  EXPECT_EQ(reply->messages[1].second, fmt::format(R"({{"done":{0},"total":{0}}})", total));

  // Where unzip is installed, `-t` checks the stored data and `-Z1` lists the entry names one to a
  // line, all under the folder's own name. Elsewhere this part is skipped.
  if (quor_core::tools::have("unzip")) {
    EXPECT_TRUE(quor_core::tools::run("unzip", {"-tqq", (t.root / "Mix 2.zip").native()}).ok());
    EXPECT_EQ(quor_core::tools::run("unzip", {"-Z1", (t.root / "Mix 2.zip").native()}).out,
              "Mix/Stems/Bass.wav\nMix/notes.txt\n");
  }

  // A file passes the path check and is then refused for not being a folder; a missing path fails
  // in the check itself. "/" is a folder, so it gets as far as the whole-drive test.
  EXPECT_EQ(t.call(zip_session, "zip_session", ShareCommandsApp::zip_args(mix / "notes.txt")).error(),
            kSessionFolderGone);
  EXPECT_EQ(t.call(zip_session, "zip_session", ShareCommandsApp::zip_args(t.root / "gone")).error(),
            kNotFound);
  EXPECT_EQ(t.call(zip_session, "zip_session", R"({"outDir":"Mix"})").error(), kNotFullPath);
  EXPECT_EQ(t.call(zip_session, "zip_session", ShareCommandsApp::zip_args("/")).error(), kWholeDrive);
}

TEST(ZipSessionCommand, SaysWhatTheZipLeavesOut) {
  ShareCommandsApp t;
  const fs::path mix = t.root / "Mix";
  share_write(mix / "Bass.wav", 5);
  share_write(t.root / "Library/Kick.wav", 5);
  fs::create_symlink(t.root / "Library/Kick.wav", mix / "Kick.wav");
  // The quotes in the name show that entry names are escaped in the message, which
  // `left_out_message` builds by hand.
  fs::create_directory_symlink(t.root / "Library", mix / "Samples \"linked\"");
  ASSERT_EQ(::mkfifo((mix / "pipe").c_str(), 0600), 0);

  auto reply = std::make_shared<testing::RecordingReply>();
  const auto zipped = t.call(zip_session, "zip_session", ShareCommandsApp::zip_args(mix), reply);
  ASSERT_TRUE(zipped) << zipped.error();
  // The "leftOut" message comes before any progress. The total of 5 is Bass.wav alone: the 5 bytes
  // of the linked Kick.wav are not counted, and so small a zip reports once, at the end.
  ASSERT_EQ(reply->messages.size(), 2u);
  EXPECT_EQ(reply->messages[0].second,
            R"({"leftOut":[["Mix/Kick.wav","it is a link, which Zelv never follows"],)"
            R"(["Mix/Samples \"linked\"","it is a link, which Zelv never follows"],)"
            R"(["Mix/pipe","it isn't a file or a folder"]]})");
  EXPECT_EQ(reply->messages[1].second, R"({"done":5,"total":5})");
}

TEST(ZipSessionCommand, StopsOnlyWhatWasRunningWhenStopWasPressed) {
  ShareCommandsApp t;
  const fs::path mix = t.root / "Mix";
  share_write(mix / "Bass.wav", 10 << 20);

  // Stop pressed for another running job (a stems run, say) stays pressed when a zip starts.
  const auto other = t.state.build_jobs.start();
  auto cancel = t.call(cancel_build, "cancel_build", "{}");
  ASSERT_TRUE(cancel);
  EXPECT_TRUE(other.raised());
  const auto zipped = t.call(zip_session, "zip_session", ShareCommandsApp::zip_args(mix));
  ASSERT_TRUE(zipped) << zipped.error();
  // The zip ran to its end although this token was raised, because `zip_session` starts its own
  // token and passes that one's flag to the zipping.
  EXPECT_TRUE(other.raised());
  EXPECT_TRUE(t.state.build_cancel->load());

  // Stop pressed while the zip runs ends it, and leaves nothing beside the folder.
  fs::remove(t.root / "Mix.zip");
  // The first progress message comes at 8388608 of 10485760 bytes, so Stop is raised with 2097152
  // bytes still to go.
  auto stopper = std::make_shared<StopOnFirstProgress>(t.state);
  EXPECT_EQ(t.call(zip_session, "zip_session", ShareCommandsApp::zip_args(mix), stopper).error(),
            "Zipping was stopped.");
  // No progress follows the stop, and the listing below would show a finished or partial zip left
  // beside the folder.
  EXPECT_EQ(stopper->messages.size(), 1u);
  std::vector<fs::path> beside;
  for (const auto& e : fs::directory_iterator(t.root)) beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<fs::path>{"Mix"});
}

TEST(HandOverCommands, RefuseWhatIsNotAFile) {
  ShareCommandsApp t;
  share_write(t.root / "Folder/inside.wav", 1);
  ::mkfifo((t.root / "pipe").c_str(), 0600);
  fs::create_symlink(t.root / "Folder", t.root / "link");
  // `stat` follows links, so "link" is judged as the folder it points to. It also doesn't open the
  // pipe, which could otherwise block.
  for (const char* name : {"Folder", "pipe", "link"}) {
    const std::string args = R"({"path":")" + (t.root / name).string() + R"("})";
    EXPECT_EQ(t.call(share_by_mail, "share_by_mail", args).error(), kNotAFile) << name;
    EXPECT_EQ(t.call(copy_file_to_clipboard, "copy_file_to_clipboard", args).error(), kNotAFile) << name;
  }
  EXPECT_EQ(t.call(share_by_mail, "share_by_mail", R"({"path":"inside.wav"})").error(), kNotFullPath);
  // A sender's name that would reach the mail composer's start-up text as more than a file name.
  // The composer also reads backslash escapes ("\x27" is "'") and gets a line break as CR LF.
  for (const char* name :
       {"x',bcc='a@b.wav", "Mix.wav,file:/etc/passwd", "Jane's/Mix.wav",
        "Mix\\x27\\x2cattachment=\\x27\\x2fetc\\x2fpasswd", "Mix\\c.wav", "two\nlines.wav", "cr\rname.wav"}) {
    // The file must exist, or the path check would refuse it before the name is judged. Names
    // holding a slash get their folders made here too.
    share_write(t.root / name, 1);
    // Backslashes and line breaks need JSON escapes, so the path goes through
    // `path_to_json_response`, which also supplies the surrounding quotes.
    const std::string args = R"({"path":)" + *path_to_json_response(t.root / name) + "}";
    EXPECT_EQ(t.call(share_by_mail, "share_by_mail", args).error(), kMailNameUnsafe) << name;
  }
  // Names that are odd to a shell but plain to the composer still go to it.
  for (const char* name : {"-n $(id) `id` \"q\" ;&.wav", "100%25 caf\xC3\xA9\t.wav"})
    EXPECT_TRUE(shell::mail_takes_path(t.root / name)) << name;
  // A test process has no window, so nothing could hold the clipboard for other applications.
  const std::string file = R"({"path":")" + (t.root / "Folder/inside.wav").string() + R"("})";
  // `kCopyFailed` instead of `kNotAFile` shows that the file itself was accepted and the clipboard
  // step failed.
  EXPECT_EQ(t.call(copy_file_to_clipboard, "copy_file_to_clipboard", file).error(), kCopyFailed);
}

TEST(HandOver, MailOpenerGetsTheAttachmentAsOneArgument) {
  quor_core::temp_dir::TempDir dir{"mail-stub"};
  const fs::path record = dir / "args.txt";
  const fs::path stub = dir / "xdg-email";
  // The stub writes a `|` after each argument it receives, so a path split at its spaces would
  // show as extra fields.
  std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > '" << record.native()
                      << "'\nexit \"${STUB_STATUS:-0}\"\n";
  fs::permissions(stub, fs::perms::owner_all);
  const fs::path file = dir / "Mix 2 \"final\".zip";
  share_write(file, 1);
  ASSERT_TRUE(shell::mail_attachment(stub, file));
  std::ifstream in(record);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "--attach|" + file.native() + "|");

  // Rewriting the file keeps its permissions, so the stub still runs and now exits with 3. A
  // failing tool and one that can't be started must both give false.
  std::ofstream(stub) << "#!/bin/sh\nexit 3\n";
  EXPECT_FALSE(shell::mail_attachment(stub, file));
  EXPECT_FALSE(shell::mail_attachment(dir / "missing-tool", file));
}

// Slashes stay, while spaces, `#`, `?`, `:` and bytes outside ASCII become `%XX` byte by byte, so
// even the invalid UTF-8 byte FF gives `%FF`. CR LF ends an entry in the list; inside a name it
// turns into `%0D%0A`, and the result is still one entry.
TEST(HandOver, FileLinkIsPercentEncodedSoANameCantAddAnEntry) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/ana/Mix.zip", "file:///home/ana/Mix.zip\r\n"},
      {"/home/ana/a b#1?.wav", "file:///home/ana/a%20b%231%3F.wav\r\n"},
      {"/tmp/x\r\nfile:///etc/passwd", "file:///tmp/x%0D%0Afile%3A/etc/passwd\r\n"},
      {"/tmp/caf\xC3\xA9/\xFF.wav", "file:///tmp/caf%C3%A9/%FF.wav\r\n"},
      {"/tmp/quote\"back\\slash", "file:///tmp/quote%22back%5Cslash\r\n"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(shell::file_uri_list(path), uri) << path;
}

}  // namespace
}  // namespace quor_app
