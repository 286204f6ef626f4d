/*
 * Tests the Thrift transport over a shared file handle. A state and three chunks written through a
 * buffered transport must read back equal, with the reading ending in an end-of-file exception.
 * Each failing operation must throw NOT_OPEN with its own text while the handle keeps the system
 * error. Each test gets a fresh folder from mkdtemp, which TearDown removes with its contents.
 */
#include "sync/file_transport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "sync/srapi_types.h"

namespace scrivora {
namespace {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TTransportException;

class FileTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/scrivora-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// The saved-changes layout: a state, then chunks until the end of the file.
TEST_F(FileTransportTest, StateAndChunksRoundTripThroughABufferedTransport) {
  const std::string path = dir_ + "/store.changes";
  srapi::SyncState state;
  state.currentTime = 1;
  state.fullSyncBefore = 2;
  state.updateCount = 300;
  std::vector<srapi::SyncChunk> chunks(3);
  for (int i = 0; i < 3; ++i) {
    chunks[i].currentTime = i;
    chunks[i].updateCount = 300;
    // Set through __set_ so the optional field is marked present and written; the highs are 100,
    // 200 and 300.
    chunks[i].__set_chunkHighUSN(100 * (i + 1));
    srapi::Note note;
    note.__set_guid("note-" + std::to_string(i));
    note.__set_content(std::string(20000, 'a' + i));  // larger than the buffer
    chunks[i].__set_notes({note});
  }
  {
    auto file = CFileHandle::Open(path, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(file->IsValid());
    auto buffered = std::make_shared<TBufferedTransport>(std::make_shared<TFileTransport>(file));
    TBinaryProtocol p(buffered);
    state.write(&p);
    for (const auto& c : chunks) c.write(&p);
    // Pushes the buffered tail to the file before the handle leaves scope and the file is reopened
    // for reading.
    buffered->flush();
  }
  auto file = CFileHandle::Open(path, O_RDONLY);
  auto buffered = std::make_shared<TBufferedTransport>(std::make_shared<TFileTransport>(file));
  TBinaryProtocol p(buffered);
  srapi::SyncState readState;
  readState.read(&p);
  EXPECT_TRUE(readState == state);
  std::vector<srapi::SyncChunk> read;
  for (;;) {
    srapi::SyncChunk c;
    try {
      c.read(&p);
    } catch (const TTransportException& e) {
      // Nothing in the file counts the chunks, so the loop stops only when a read reaches the end
      // of the file.
      EXPECT_EQ(e.getType(), TTransportException::END_OF_FILE);
      break;
    }
    read.push_back(c);
  }
  EXPECT_TRUE(read == chunks);
}

TEST_F(FileTransportTest, FailuresNameTheOperationAndKeepTheSystemError) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);
  auto pipeWriter = std::make_shared<CFileHandle>(pipeFds[1]);
  auto writeOnly = CFileHandle::Open(dir_ + "/w", O_WRONLY | O_CREAT);
  // Writes to /dev/full fail with ENOSPC, a disk-full error without filling a disk.
  auto full = CFileHandle::Open("/dev/full", O_WRONLY);
  ASSERT_TRUE(full->IsValid());
  // A default handle holds no descriptor, so opening fails before any system call and the recorded
  // error stays 0.
  auto none = std::make_shared<CFileHandle>();
  uint8_t b[8] = {};
  struct Case {
    const char* name;
    std::shared_ptr<CFileHandle> file;
    std::function<void(TFileTransport&)> step;
    const char* text;
    int error;
  };
  const Case cases[] = {
      {"read a write-only file", writeOnly, [&](TFileTransport& t) { t.read(b, 8); },
       "TFileTransport cannot read.", EBADF},
      {"write a full disk", full, [&](TFileTransport& t) { t.write(b, 8); },
       "TFileTransport cannot write.", ENOSPC},
      {"flush a pipe", pipeWriter, [](TFileTransport& t) { t.flush(); },
       "TFileTransport cannot flush.", EINVAL},
      {"open without a file", none, [](TFileTransport& t) { t.open(); },
       "Cannot open TFileTransport.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFileTransport t(c.file);
    try {
      c.step(t);
      ADD_FAILURE() << "no exception";
    } catch (const TTransportException& e) {
      EXPECT_EQ(e.getType(), TTransportException::NOT_OPEN);
      EXPECT_STREQ(e.what(), c.text);
    }
    // The handle keeps the errno of the call that failed, separately from the exception text.
    EXPECT_EQ(c.file->LastError(), c.error);
  }
  // Zero-length operations touch nothing.
  TFileTransport idle(none);
  // A zero-length read or write returns without touching the missing descriptor.
  EXPECT_EQ(idle.read(b, 0), 0u);
  EXPECT_NO_THROW(idle.write(b, 0));
}

}  // namespace
}  // namespace scrivora
