#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "tests/restic/ResticHome.h"

namespace corvana {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

/// A server of the test's own on loopback, gone with this object.
class Server {
 public:
  explicit Server(const std::vector<std::string>& words) {
    mProcess = ::fork();
    if (mProcess != 0) return;
    std::vector<char*> argv;
    for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::setpgid(0, 0);
    // Nor does it outlive a test that was killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int nowhere = ::open("/dev/null", O_RDWR);
    ::dup2(nowhere, STDOUT_FILENO);
    ::dup2(nowhere, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() { die(); }

  void die() {
    if (mProcess <= 0) return;
    // With the processes of its connections.
    ::kill(-mProcess, SIGKILL);
    ::kill(mProcess, SIGKILL);
    ::waitpid(mProcess, nullptr, 0);
    mProcess = 0;
  }

  static int freePort() {
    const int open = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(open, reinterpret_cast<sockaddr*>(&address), size), 0);
    ::getsockname(open, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(open);
    return ntohs(address.sin_port);
  }
  static bool isListening(int port) {
    for (int look = 0; look < 200; ++look) {
      const int open = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool isThere =
          ::connect(open, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(open);
      if (isThere) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  pid_t mProcess = 0;
};

TEST_F(ResticTest, KeepsVersionsAndBringsThemBackWithoutALoss) {
  fs::create_symlink("letter", scratch / "Documents/link");
  fs::create_directory(scratch / "Documents/empty");
  scratch.write("Documents/big", std::string(3'000'000, 'x'));
  scratch.write("Documents/scratch.tmp", "left out");
  settings.setValue(CopyKey::exclusions, ZAN_Value::array({"*.tmp", "/sub/left/"}));
  scratch.write("Documents/sub/left/out", "too");
  ZAN_Value end = run();
  EXPECT_EQ(end.integer("C"), 2) << end.string("Reason");
  EXPECT_TRUE(record()[VersionKey::verified].asDate()) << "a few files were read back";
  fs::remove(scratch / "Documents/scratch.tmp");
  fs::remove_all(scratch / "Documents/sub/left");
  fs::copy(scratch / "Documents", scratch / "then",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);

  scratch.write("Documents/letter", "dear you");
  fs::remove(scratch / "Documents/sub/we ird [1]*.txt");
  EXPECT_EQ(run().integer("C"), 2);
  const ZAN_Value all = ask(ZAN_Value::dictionary({{"kind", "versions"}}));
  ASSERT_EQ(all["versions"].size(), 2u) << all.string("reason");
  EXPECT_EQ(all["versions"].at(0).integer("files"), 3);
  const std::string odd = scratch / "Documents/sub/we ird [1]*.txt";
  const ZAN_Value ofOne =
      ask(ZAN_Value::dictionary({{"kind", "versions"}, {"names", ZAN_Value::array({odd})}}));
  ASSERT_EQ(ofOne["versions"].size(), 2u) << ofOne.string("reason");
  EXPECT_EQ(ofOne["versions"].at(0).string("kind"), "file");
  EXPECT_EQ(ofOne["versions"].at(0).integer("bytes"), 7);
  EXPECT_EQ(ofOne["versions"].at(1).string("kind"), "none");

  // Newer work stands in the way; what the version did not have stays.
  scratch.write("Documents/letter", "newest");
  scratch.write("Documents/new", "mine");
  const ZAN_Value different = ask(ZAN_Value::dictionary({{"kind", "diff"}}));
  EXPECT_EQ(different.integer("count"), 2) << "letter is changed, one file is new";
  const ZAN_Value first = all["versions"].at(0)["date"];
  ZAN_Value wish = ZAN_Value::dictionary({{"kind", "restore"}, {"at", first}, {"dryRun", 1}});
  const ZAN_Value would = ask(wish);
  EXPECT_EQ(would["items"].size(), 2u);
  EXPECT_EQ(would["kept"].size(), 1u);
  EXPECT_EQ(scratch.read("Documents/letter"), "newest");
  wish.setValue("dryRun", 0);
  const ZAN_Value restored = ask(wish);
  EXPECT_EQ(restored.integer("code"), 0) << restored.string("reason");
  EXPECT_EQ(restored.integer("files"), 2);
  EXPECT_EQ(scratch.read("Documents/letter"), "dear");
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(scratch / "Documents")) {
    const std::string name = entry.path().filename();
    if (!name.starts_with("letter.before-")) continue;
    ++kept;
    fs::remove(entry.path());
  }
  EXPECT_EQ(kept, 1u);
  fs::remove(scratch / "Documents/new");
  EXPECT_TRUE(isSame("then", "Documents")) << "nothing else is left there either";

  const ZAN_Value elsewhere = ask(ZAN_Value::dictionary({{"kind", "restore"},
                                                         {"from", scratch / "Repository"},
                                                         {"passwordFile", scratch / "password"},
                                                         {"at", first},
                                                         {"to", scratch / "elsewhere"}}));
  EXPECT_EQ(elsewhere.integer("code"), 0) << elsewhere.string("reason");
  EXPECT_TRUE(isSame("then", "elsewhere/Documents"));
}

TEST_F(ResticTest, TellsFailuresApart) {
  settings.setValue("ItemsListOfSourcePath",
                    ZAN_Value::array({folder("Documents"), folder("Missing")}));
  EXPECT_EQ(run().integer("C"), 4) << "restic itself would end well";
  EXPECT_FALSE(fs::exists(scratch / "Repository")) << "and nothing was made";
  settings = record();
  settings.setValue("ItemsListOfSourcePath", ZAN_Value::array({folder("Documents")}));
  ASSERT_TRUE(store.tree().saveActionsTree(ZAN_Value::array({settings})));
  ASSERT_EQ(run().integer("C"), 2);

  replaceRestic(
      "\"$restic\" \"$@\" || exit; case \"$*\" in *backup*) echo '{\"message_type\":\"error\","
      "\"error\":{\"Op\":\"open\",\"Err\":13},\"during\":\"archival\",\"item\":\"/d/secret\"}' >&2;"
      " exit 3;; esac");
  ZAN_Value end = run();
  EXPECT_EQ(end.integer("C"), 14) << "some files unreadable is not completed";
  EXPECT_EQ(end.integer("ActionErrors"), 1);
  programs.clear();

  scratch.write("password", "wrong\n");
  end = run();
  EXPECT_EQ(end.integer("C"), 5);
  EXPECT_THAT(end.string("Reason"), HasSubstr("the password is wrong"));
  fs::permissions(scratch / "password", fs::perms::others_read, fs::perm_options::add);
  EXPECT_THAT(run().string("Reason"), HasSubstr("chmod 600"));
  fs::permissions(scratch / "password", fs::perms::others_read, fs::perm_options::remove);
  scratch.write("password", "open sesame\n");

  // Four bytes of a pack; the check that reads nothing does not see it.
  std::string pack;
  for (const auto& entry : fs::recursive_directory_iterator(scratch / "Repository/data")) {
    if (entry.is_regular_file() && (pack.empty() || entry.file_size() > fs::file_size(pack)))
      pack = entry.path();
  }
  fs::permissions(pack, fs::perms::owner_write, fs::perm_options::add);
  std::fstream(pack, std::ios::in | std::ios::out | std::ios::binary).seekp(20) << "rot!";
  const ZAN_Value verified = ask(ZAN_Value::dictionary({{"kind", "verify"}}));
  EXPECT_EQ(verified.integer("code"), 1);
  EXPECT_THAT(verified.string("reason"), HasSubstr("THE COPY IS DAMAGED"));
  EXPECT_GT(record().integer(VersionKey::mismatches), 0);

  fs::remove_all(scratch / "Repository");
  EXPECT_THAT(run().string("Reason"), HasSubstr("--adopt"));
  EXPECT_FALSE(fs::exists(scratch / "Repository/config")) << "no new one unasked";
}

TEST_F(ResticTest, LeavesNoLockAndWaitsForThoseOfOthers) {
  ASSERT_EQ(run().integer("C"), 2);
  // Killed in the middle: the lock stays, and goes with the next run that needs it gone.
  killWhenLocked("backup", "$$");
  for (int i = 0; i < 200; ++i)
    scratch.write("Documents/many/" + std::to_string(i),
                  std::string(200'000, 'a' + i % 20) + std::to_string(i));
  EXPECT_NE(run().integer("C"), 2);
  programs.clear();
  EXPECT_EQ(run().integer("C"), 2);
  const ZAN_Value verified = ask(ZAN_Value::dictionary({{"kind", "verify"}}));
  EXPECT_EQ(verified.integer("code"), 0) << verified.string("reason");
  EXPECT_EQ(restic("list locks"), "");

  // One that another restic holds is waited for, and a stop ends the waiting.
  std::string held;
  replaceRestic("case \"$*\" in *check*) \"$restic\" \"$@\";; *) exec \"$restic\" \"$@\";; esac");
  Server other({"/bin/sh", "-c",
                "sleep 60 | exec restic --password-file '" + scratch / "password" + "' -r '" +
                    scratch / "Repository" + "' backup --stdin"});
  while (restic("list locks").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  onPost = [&](const DistributedNotification& post) {
    if (post.object != "ExecuteProgress") return;
    held = post.userInfo.string("CurrentPath");
    if (held.find("process") != std::string::npos) control->stop(StopReason::user);
  };
  ask(ZAN_Value::dictionary({{"kind", "verify"}}));
  EXPECT_THAT(held, HasSubstr("root on"));
  EXPECT_NE(restic("list locks"), "") << "the other one's stays";
}

TEST_F(ResticTest, StopsRestic) {
  ASSERT_EQ(run().integer("C"), 2);
  for (int i = 0; i < 100; ++i)
    scratch.write("Documents/many/" + std::to_string(i),
                  std::string(1'000'000, 'a' + i % 20) + std::to_string(i));
  onPost = [&](const DistributedNotification& post) {
    if (post.object == "ExecuteProgress") control->stop(StopReason::user);
  };
  EXPECT_EQ(run().integer("C"), 3);
  EXPECT_EQ(restic("list locks"), "");
  EXPECT_THAT(restic("check"), HasSubstr("no errors were found"));
}

TEST_F(ResticTest, ReachesServersAndTellsOfThoseThatAreAway) {
  SKIP_WITHOUT("/usr/bin/rclone");
  const int port = Server::freePort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  fs::create_directory(scratch / "served");
  const std::vector<std::string> words{
      "/usr/bin/rclone", "serve", "restic", "--addr", address,
      "--user",          "me",    "--pass", "hush",   scratch / "served"};
  settings.removeKey("ItemsDestination");
  settings.setValue(RepositoryKey::address, "rest:http://me@" + address + "/");
  const RepositoryAddress full("rest:http://me:hush@" + address + "/");
  ASSERT_EQ(full.shown(), settings.string(RepositoryKey::address));
  const std::string hidden = store.folder().hiddenFolderPath();
  ASSERT_TRUE(RepositorySecret({.address = "rest:http://me:hush@" + address + "/"})
                  .keep(full.shown(), hidden));

  ZAN_Value end = run();
  EXPECT_EQ(end.integer("C"), 17);
  EXPECT_THAT(end.string("Reason"), HasSubstr("target not reachable"));
  EXPECT_THAT(end.string("Reason"), testing::Not(HasSubstr("hush")));
  EXPECT_NEAR(*record()[EngineKey::tryAgain].asDate(), clock.now() + 900, 60);
  EXPECT_EQ(run().integer("C"), 17);
  EXPECT_NEAR(*record()[EngineKey::tryAgain].asDate(), clock.now() + 3600, 60);

  Server server(words);
  ASSERT_TRUE(Server::isListening(port));
  end = run();
  EXPECT_EQ(end.integer("C"), 2) << end.string("Reason");
  EXPECT_THAT(ask(ZAN_Value::dictionary({{"kind", "test"}})).string("text"),
              HasSubstr("1 snapshot"));
  EXPECT_EQ(record().integer(EngineKey::putOff), 0);
}

TEST_F(ResticTest, ReachesAnSftpServer) {
  SKIP_WITHOUT("/usr/sbin/sshd");
  SKIP_WITHOUT("/usr/bin/ssh");
  const int port = Server::freePort();
  const std::string key = scratch / "key";
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + key +
                         "' && ssh-keygen -q -t "
                         "ed25519 -N '' -f '" +
                         scratch / "host" + "'")
                            .c_str()),
            0);
  fs::copy_file(key + ".pub", scratch / "authorized");
  fs::permissions(scratch / "authorized", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories("/run/sshd");
  scratch.write("sshd_config",
                "Port " + std::to_string(port) +
                    "\nListenAddress 127.0.0.1\n"
                    "HostKey " +
                    scratch / "host" + "\nAuthorizedKeysFile " + scratch / "authorized" +
                    "\nPidFile none\nStrictModes no\nUsePAM no\nPermitRootLogin yes\n"
                    "Subsystem sftp internal-sftp\n");
  scratch.write("ssh_config", "Host backup\n HostName 127.0.0.1\n Port " + std::to_string(port) +
                                  "\n IdentityFile " + key +
                                  "\n StrictHostKeyChecking accept-new\n"
                                  " UserKnownHostsFile " +
                                  scratch / "known" + "\n");
  scratch.write("ssh.sh", "#!/bin/sh\necho $$ > '" + scratch / "connection" + "'\nexec ssh -F '" +
                              scratch / "ssh_config" + "' \"$@\"\n");
  fs::permissions(scratch / "ssh.sh", fs::perms::owner_all);
  programs["ssh"] = scratch / "ssh.sh";
  settings.removeKey("ItemsDestination");
  settings.setValue(RepositoryKey::address, "sftp:backup:" + scratch / "Repository");

  EXPECT_THAT(run().string("Reason"), HasSubstr("target not reachable"));
  Server server({"/usr/sbin/sshd", "-D", "-f", scratch / "sshd_config"});
  ASSERT_TRUE(Server::isListening(port));
  ZAN_Value end = run();
  EXPECT_EQ(end.integer("C"), 2) << end.string("Reason");

  // The connection breaks in the middle.
  for (int i = 0; i < 20; ++i)
    scratch.write("Documents/many/" + std::to_string(i),
                  std::string(1'000'000, 'a' + i % 20) + std::to_string(i));
  onPost = [&](const DistributedNotification& post) {
    if (post.object == "ExecuteProgress") ::kill(std::stoi(scratch.read("connection")), SIGKILL);
  };
  end = run();
  EXPECT_EQ(end.integer("C"), 17) << end.string("Reason");
  EXPECT_THAT(end.string("Reason"), HasSubstr("target not reachable"));
  onPost = {};
  EXPECT_EQ(run().integer("C"), 2) << "and the next run goes on from there";
}

TEST(RepositoryAddress, ShowsNoPasswordAndFindsItsServer) {
  EXPECT_EQ(RepositoryAddress("rest:https://me:a@b:c@host:8000/x").shown(),
            "rest:https://me@host:8000/x");
  const RepositoryAddress storage("s3:https://KEY:se%2Fcret@host/bucket");
  EXPECT_EQ(storage.shown(), "s3:https://host/bucket");
  EXPECT_EQ(storage.forRestic(), storage.shown());
  EXPECT_THAT(storage.environment(),
              testing::ElementsAre("AWS_ACCESS_KEY_ID=KEY", "AWS_SECRET_ACCESS_KEY=se/cret"));
  EXPECT_FALSE(RepositoryAddress("/disk/a:b@c").hasSecret());
  EXPECT_FALSE(RepositoryAddress("sftp:me@host:/x").hasSecret());
  EXPECT_THAT(RepositoryAddress("sftp:me@host:/x").sftpCommand("ssh"),
              testing::EndsWith(" 'me@host' -s sftp"));
  EXPECT_THAT(RepositoryAddress("sftp://me@host:2222//x").sftpCommand("ssh"),
              testing::EndsWith(" -p '2222' 'me@host' -s sftp"));
}

}  // namespace
}  // namespace corvana
