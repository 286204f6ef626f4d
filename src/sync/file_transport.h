#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <thrift/transport/TVirtualTransport.h>

namespace scrivora {

// An open file descriptor and the system error of its last failed operation.
// Owns the descriptor (closed on destruction). Not thread-safe.
class CFileHandle {
 public:
  explicit CFileHandle(int fd = -1) : fd_(fd) {}
  ~CFileHandle();
  CFileHandle(const CFileHandle&) = delete;
  CFileHandle& operator=(const CFileHandle&) = delete;

  // Opens with open(2) flags (O_CLOEXEC added); an invalid handle on failure,
  // with errno recorded.
  static std::shared_ptr<CFileHandle> Open(const std::string& path, int flags, int mode = 0644);

  bool IsValid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int LastError() const { return lastError_; }
  void SetLastError(int error) { lastError_ = error; }

 private:
  int fd_;
  int lastError_ = 0;
};

// A Thrift transport over a file, for the saved-changes file of a sync run
// (used through a buffered transport). Failures throw NOT_OPEN with
// "TFileTransport cannot read." / "... write." / "... flush." and leave the
// system error on the file handle. Not thread-safe.
class TFileTransport : public apache::thrift::transport::TVirtualTransport<TFileTransport> {
 public:
  explicit TFileTransport(std::shared_ptr<CFileHandle> file) : file_(std::move(file)) {}

  bool isOpen() const override { return file_ && file_->IsValid(); }
  // Files are opened by their owner; this only fails for a missing handle.
  void open() override;
  uint32_t read(uint8_t* buf, uint32_t len);
  void write(const uint8_t* buf, uint32_t len);
  void flush() override;

 private:
  std::shared_ptr<CFileHandle> file_;
};

}  // namespace scrivora
