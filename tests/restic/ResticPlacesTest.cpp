// Repositories far away and what opens them, against real servers on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "tests/real/MountNamespace.h"
#include "tests/restic/ResticHome.h"
#include "tests/support/Keyring.h"
#include "tests/support/LoopbackServer.h"

namespace corvana {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

class ResticPlacesTest : public ResticTest {
 protected:
  ZAN_Value test() { return ask(ZAN_Value::dictionary({{"kind", "test"}})); }
  /// Keeps what opens the action's place, a password of the repository too when there is no file.
  void keep(const std::string& address) {
    ASSERT_EQ(RepositoryAddress(address).shown(), settings.string(RepositoryKey::address));
    ASSERT_TRUE(
        RepositorySecret({.address = address})
            .keep(settings.string(RepositoryKey::address), store.folder().hiddenFolderPath()));
  }
};

TEST_F(ResticPlacesTest, ReachesServersAndTellsOfThoseThatAreAway) {
  SKIP_WITHOUT("/usr/bin/rclone");
  const int port = Server::freePort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  fs::create_directory(scratch / "served");
  const std::vector<std::string> words{
      "/usr/bin/rclone", "serve", "restic", "--addr", address,
      "--user",          "me",    "--pass", "hush",   scratch / "served"};
  settings.removeKey("ItemsDestination");
  settings.setValue(RepositoryKey::address, "rest:http://me@" + address + "/");
  keep("rest:http://me:hush@" + address + "/");
  ZAN_Value end = run();
  EXPECT_EQ(end.integer("C"), 17);
  EXPECT_THAT(end.string("Reason"), HasSubstr("target not reachable"));
  EXPECT_THAT(end.string("Reason"), testing::Not(HasSubstr("hush")));
  EXPECT_NEAR(*record()[EngineKey::tryAgain].asDate(), clock.now() + 900, 60);
  EXPECT_EQ(run().integer("C"), 17);
  EXPECT_NEAR(*record()[EngineKey::tryAgain].asDate(), clock.now() + 3600, 60);

  Server server(words);
  ASSERT_TRUE(Server::isListening(port));
  keep("rest:http://me:wrong@" + address + "/");
  EXPECT_THAT(run().string("Reason"), HasSubstr("refuses the user")) << "not: no repository";
  keep("rest:http://me:hush@" + address + "/");
  end = run();
  EXPECT_EQ(end.integer("C"), 2) << end.string("Reason");
  EXPECT_THAT(test().string("text"), HasSubstr("1 snapshot"));
  EXPECT_EQ(record().integer(EngineKey::putOff), 0);
}

TEST_F(ResticPlacesTest, ATargetThatDiesInARunIsGivenUpInTime) {
  ASSERT_EQ(run().integer("C"), 2);
  // As restic tells of a server that has gone: it goes on to say how far it is.
  replaceRestic(
      "case \"$*\" in *backup*) i=0; while [ $((i += 1)) -lt 200 ]; do echo"
      " '{\"message_type\":\"status\",\"seconds_elapsed\":'$i',\"percent_done\":0.5,\"bytes_done\":"
      "5}';"
      " [ $i = 1 ] && echo 'Save(<data/1>) returned error, retrying after 1s: refused' >&2;"
      " sleep 0.05; done; exit 1;;"
      " *) exec \"$restic\" \"$@\";; esac");
  onPost = [&](const DistributedNotification& post) {
    if (post.object == "ExecuteProgress") clock.waited += 60;
  };
  const ZAN_Value end = run();
  EXPECT_EQ(end.integer("C"), 17) << end.string("Reason");
  EXPECT_THAT(end.string("Reason"), HasSubstr("target not reachable"));
}

TEST_F(ResticPlacesTest, ReachesAnSftpServer) {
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

TEST_F(ResticPlacesTest, ReachesObjectStorage) {
  if (std::system("python3 -c 'import boto3, flask, moto' 2> /dev/null") != 0)
    GTEST_SKIP() << "no server for object storage: python3 -m pip install 'moto[server]'";
  std::unique_ptr<Server> server;
  int port = 0;
  std::string keys;
  // Its login is "KEY:SECRET"; with "strict" it looks at them, and so lists nothing.
  const auto serve = [&](const char* way) {
    server.reset();
    port = Server::freePort();
    server = std::make_unique<Server>(std::vector<std::string>{
        "/bin/sh", "-c",
        "exec python3 '" CORVANA_RESTIC_TOOLS "/storage.py' " + std::to_string(port) + " " + way +
            " > '" + scratch / "keys" + "'"});
    do std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while ((keys = scratch.read("keys")).find('\n') == std::string::npos);
    keys.pop_back();
    settings.setValue(RepositoryKey::address,
                      "s3:http://127.0.0.1:" + std::to_string(port) + "/backup/far");
    ASSERT_TRUE(store.tree().saveActionsTree(ZAN_Value::array({settings})));
  };
  const auto address = [&](const std::string& login) {
    return "s3:http://" + login + "@127.0.0.1:" + std::to_string(port) + "/backup/far";
  };
  settings.removeKey("ItemsDestination");
  serve("strict");
  keep(address(keys.substr(0, keys.find(':')) + ":wrong"));
  ZAN_Value end = run();
  EXPECT_THAT(end.string("Reason"), HasSubstr("refuses the user or the keys"));
  EXPECT_THAT(end.string("Reason"), testing::Not(HasSubstr("wrong@")));

  serve("open");
  keep(address(keys));
  EXPECT_THAT(test().string("text"), HasSubstr("no repository yet"));
  end = run();
  EXPECT_EQ(end.integer("C"), 2) << end.string("Reason");
  EXPECT_TRUE(record()[VersionKey::verified].asDate());
  scratch.write("Documents/letter", "dear you");
  EXPECT_EQ(run().integer("C"), 2);
  const ZAN_Value all = ask(ZAN_Value::dictionary({{"kind", "versions"}}));
  ASSERT_EQ(all["versions"].size(), 2u) << all.string("reason");
  EXPECT_THAT(test().string("text"), HasSubstr("2 snapshots"));
  const ZAN_Value restored =
      ask(ZAN_Value::dictionary({{"kind", "restore"}, {"at", all["versions"].at(0)["date"]}}));
  EXPECT_EQ(restored.integer("code"), 0) << restored.string("reason");
  EXPECT_EQ(scratch.read("Documents/letter"), "dear");
  server.reset();
  EXPECT_EQ(run().integer("C"), 17);
}

TEST_F(ResticPlacesTest, KeepsSecretsInTheKeyringOrAFile) {
  if (!Keyring::isInstalled()) GTEST_SKIP() << "no keyring of a desktop is installed";
  const std::string place = "sftp:me@host:/backup";
  const std::string hidden = scratch / "hidden";
  const RepositorySecret secret{.password = "open\tsesame", .address = ""};
  const auto isInFile = [&] {
    for (const auto& entry : fs::directory_iterator(hidden)) {
      EXPECT_EQ(fs::status(entry.path()).permissions(),
                fs::perms::owner_read | fs::perms::owner_write);
      return true;
    }
    return false;
  };
  const auto found = [&] {
    const auto secret = RepositorySecret::find(place, hidden);
    return secret ? secret->password : secret.error().text;
  };
  // Without a bus, and with one on which no keyring is.
  EXPECT_THAT(*secret.keep(place, hidden), HasSubstr("in the file"));
  Keyring keyring;
  EXPECT_THAT(*secret.keep(place, hidden), HasSubstr("in the file"));
  EXPECT_TRUE(isInFile());
  EXPECT_EQ(found(), secret.password);

  keyring.start();
  EXPECT_EQ(*secret.keep(place, hidden), "in the desktop's keyring");
  EXPECT_FALSE(isInFile());
  EXPECT_EQ(found(), secret.password);

  // Locked, and nobody there who would open it.
  ASSERT_TRUE(keyring.lock());
  EXPECT_THAT(found(), HasSubstr("keyring is locked"));
  EXPECT_THAT(*secret.keep(place, hidden), HasSubstr("in the file"));
  EXPECT_TRUE(isInFile());
  EXPECT_EQ(found(), secret.password);
}

TEST_F(ResticPlacesTest, AKeyringThatHangsHoldsNoStop) {
  if (!isThere("/usr/bin/secret-tool")) GTEST_SKIP() << "secret-tool is not installed";
  settings.removeKey(RepositoryKey::passwordFile);
  inOwnMountNamespace([&] {
    scratch.write("hangs", "#!/bin/sh\n: > '" + scratch / "asked" + "'\nexec sleep 600\n");
    fs::permissions(scratch / "hangs", fs::perms::owner_all);
    const std::string tool = scratch / "hangs";
    EXPECT_EQ(::mount(tool.c_str(), "/usr/bin/secret-tool", nullptr, MS_BIND, nullptr), 0);
    std::jthread user([&] {
      while (!fs::exists(scratch / "asked")) std::this_thread::yield();
      control->stop(StopReason::user);
    });
    EXPECT_EQ(run().integer("C"), 3);
    return !HasFailure();
  });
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
