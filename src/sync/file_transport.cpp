/*
 * Wraps POSIX file descriptors for Thrift. CFileHandle owns a descriptor and records the errno of
 * its last failure. TFileTransport reads, writes and fsyncs through a shared handle, storing the
 * system error on it before each throw, so the owner can report the cause after catching.
 */
#include "sync/file_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace scrivora {

using apache::thrift::transport::TTransportException;

CFileHandle::~CFileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<CFileHandle> CFileHandle::Open(const std::string& path, int flags, int mode) {
  // The handle is returned even when open fails; it then holds -1, so callers check IsValid.
  auto file = std::make_shared<CFileHandle>(::open(path.c_str(), flags | O_CLOEXEC, mode));
  if (!file->IsValid()) file->SetLastError(errno);
  return file;
}

void TFileTransport::open() {
  if (!isOpen())
    throw TTransportException(TTransportException::NOT_OPEN, "Cannot open TFileTransport.");
}

uint32_t TFileTransport::read(uint8_t* buf, uint32_t len) {
  if (len == 0) return 0;
  ssize_t n = -1;
  if (isOpen()) {
    do {
      // A read interrupted by a signal is retried, and 0 at end of file is returned as 0.
      n = ::read(file_->fd(), buf, len);
    } while (n < 0 && errno == EINTR);
  } else {
    errno = EBADF;
  }
  if (n < 0) {
    if (file_) file_->SetLastError(errno);
    throw TTransportException(TTransportException::NOT_OPEN, "TFileTransport cannot read.");
  }
  return static_cast<uint32_t>(n);
}

void TFileTransport::write(const uint8_t* buf, uint32_t len) {
  if (len == 0) return;
  ssize_t n = -1;
  if (isOpen()) {
    do {
      n = ::write(file_->fd(), buf, len);
    } while (n < 0 && errno == EINTR);
    // A short write means the disk is full.
    if (n >= 0 && static_cast<uint32_t>(n) < len) {
      n = -1;
      errno = ENOSPC;
    }
  } else {
    errno = EBADF;
  }
  if (n < 0) {
    if (file_) file_->SetLastError(errno);
    throw TTransportException(TTransportException::NOT_OPEN, "TFileTransport cannot write.");
  }
}

void TFileTransport::flush() {
  // fsync pushes written data to the disk; a missing handle is recorded as EBADF.
  if (isOpen() && ::fsync(file_->fd()) == 0) return;
  if (file_) file_->SetLastError(isOpen() ? errno : EBADF);
  throw TTransportException(TTransportException::NOT_OPEN, "TFileTransport cannot flush.");
}

}  // namespace scrivora
