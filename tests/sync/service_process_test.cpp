/*
 * Runs the scrivora-service executable as a child process and talks to it over HTTP with the
 * normal Thrift clients. SetUp writes an accounts file into a fresh temporary directory. Start
 * spawns the program with its stdout on a pipe and returns the first line it prints, from which
 * the test parses the listening port. Stop signals the child, reaps it and reports its exit code.
 * TearDown kills any child that is still running and removes the directory. The second test checks
 * only that each bad command line makes the program exit with a nonzero status.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/service_fixture.h"

// Passed to posix_spawn so the child inherits the test's own environment.
extern char** environ;

namespace scrivora::srapi {
namespace {

// The scrivora-service program, started as the README says, on a free port.
class ServiceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::SilenceThrift();
    char pattern[] = "/tmp/scrivora-process-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The password contains a space, so the file quotes it; the first test signs in with exactly
    // that text.
    std::ofstream(dir_ + "/accounts.conf")
        << "# test accounts\naccount alice password=\"s3cret pw\" privilege=1\n";
  }
  void TearDown() override {
    // pid_ is -1 once the child has been reaped, so TearDown only kills and waits for a program
    // that is still running.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  // Starts the program; returns its first line of output.
  std::string Start(std::vector<std::string> args) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes its stdout into the pipe and closes the read end, so the parent sees end of
    // file once the child exits.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The refusals' messages would only clutter the test output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    args.insert(args.begin(), SCRIVORA_SERVICE_EXE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, SCRIVORA_SERVICE_EXE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own copy of the write end. Otherwise the read below would block
    // forever when the child exits without printing a newline.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    return line;
  }

  int Stop(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // Returns -1 when the signal killed the program instead of letting it exit, so the first test
    // needs SIGTERM to end in a normal exit with status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
  pid_t pid_ = -1;
};

TEST_F(ServiceProcessTest, StartsOnAFreePortServesAndStopsCleanly) {
  const std::string line =
      Start({"--accounts", dir_ + "/accounts.conf", "--db", dir_ + "/service.db", "--port", "0"});
  const std::string prefix = "scrivora-service listening on http://127.0.0.1:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  const auto port = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));

  auto http =
      std::make_shared<CCurlHttpTransport>("127.0.0.1", port, std::string(kUserStorePath), "test");
  http->open();
  UserStoreClient user(std::make_shared<apache::thrift::protocol::TBinaryProtocol>(http));
  EXPECT_TRUE(user.checkVersion("test", 1, 13));
  AuthenticationResult auth;
  user.authenticate(auth, "alice", "s3cret pw", "k", "s");
  auto noteHttp = std::make_shared<CCurlHttpTransport>("127.0.0.1", port,
                                                       NoteStorePath(auth.user.shardId), "test");
  noteHttp->open();
  NoteStoreClient note(std::make_shared<apache::thrift::protocol::TBinaryProtocol>(noteHttp));
  Notebook nb, created;
  nb.__set_name("From a process");
  note.createNotebook(created, auth.authenticationToken, nb);
  std::vector<Notebook> listed;
  note.listNotebooks(listed, auth.authenticationToken);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].guid, created.guid);

  EXPECT_EQ(Stop(SIGTERM), 0);
  // The database named by --db is still on disk after the clean shutdown.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/service.db"));
}

TEST_F(ServiceProcessTest, RejectsBadCommandLinesAndConfigurations) {
  std::ofstream(dir_ + "/bad.conf") << "account bob password=hunter2 colour=blue\n";
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "0"},  // no accounts file
      {"--accounts", dir_ + "/accounts.conf", "--port", "x"},
      {"--accounts", dir_ + "/accounts.conf", "--fault", "explode"},
      {"--accounts", dir_ + "/bad.conf"},
      {"--accounts", dir_ + "/missing.conf"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    Start(args);
    int status = 0;
    // Start's output is ignored. The program must exit on its own, and it is reaped here so that
    // TearDown does not try to kill it.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace scrivora::srapi
