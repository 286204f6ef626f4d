/*
 * Gives POSIX file access behind the IXMLStream interface and feeds such streams in chunks to the
 * tokenizer. Each failing file call stores errno and its text through Failed, which returns false
 * so the caller can report it. FeedXmlStream reads up to kXmlStreamChunk bytes at a time. When a
 * chunk may have cut a UTF-8 sequence, it seeks back so the cut bytes are read again with the next
 * chunk.
 */
#include "content/xml_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "content/xml_document.h"
#include "content/xml_tokenizer.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

// Longest run of continuation bytes a sequence may end with (six-byte forms).
constexpr int kMaxContinuation = 6;

std::u16string SystemErrorText(int error) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return Utf8ToUtf16(text ? text : "");
}

}  // namespace

CXMLFileStream::~CXMLFileStream() {
  Close();
}

// The stored code and text remain until the next failure.
bool CXMLFileStream::Failed(int error) {
  error_ = error;
  error_text_ = SystemErrorText(error);
  return false;
}

bool CXMLFileStream::Open(std::u16string_view path, Mode mode) {
  // Closing first means reopening never leaks the previous descriptor. The name is recorded even
  // when open fails.
  Close();
  name_.assign(path);
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read:
      flags |= O_RDONLY;
      break;
    case Mode::Create:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case Mode::ReadWrite:
      flags |= O_RDWR;
      break;
  }
  const std::string native = Utf16ToUtf8(path);
  // The 0644 permission bits take effect only when O_CREAT creates the file.
  fd_ = ::open(native.c_str(), flags, 0644);
  if (fd_ < 0) return Failed(errno);
  return true;
}

void CXMLFileStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool CXMLFileStream::Read(void* buffer, uint32_t count, uint32_t* read) {
  if (read) *read = 0;
  ssize_t n;
  // A read interrupted by a signal is retried. Zero bytes read means end of file, not an error.
  do {
    n = ::read(fd_, buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Failed(errno);
  if (read) *read = static_cast<uint32_t>(n);
  return true;
}

bool CXMLFileStream::Write(const void* buffer, uint32_t count, uint32_t* written) {
  if (written) *written = 0;
  auto p = static_cast<const char*>(buffer);
  uint32_t done = 0;
  // Short writes are continued until all of count is written.
  while (done < count) {
    const ssize_t n = ::write(fd_, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(errno);
    // A write that moves nothing means the file system has no room left.
    if (n == 0) return Failed(ENOSPC);
    done += static_cast<uint32_t>(n);
    // Progress is published as it happens, so after a failure the caller still learns how many
    // bytes reached the file.
    if (written) *written = done;
  }
  return true;
}

bool CXMLFileStream::Seek(int64_t offset, XmlSeekOrigin origin, uint64_t* position) {
  // Any origin other than Begin or Current maps to SEEK_END.
  const int whence = origin == XmlSeekOrigin::Begin     ? SEEK_SET
                     : origin == XmlSeekOrigin::Current ? SEEK_CUR
                                                        : SEEK_END;
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (at < 0) return Failed(errno);
  if (position) *position = static_cast<uint64_t>(at);
  return true;
}

bool CXMLFileStream::SetSize(uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Failed(errno);
  return true;
}

bool CXMLFileStream::GetSize(uint64_t* size) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Failed(errno);
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool CXMLFileStream::GetPosition(uint64_t* position) {
  return Seek(0, XmlSeekOrigin::Current, position);
}

bool CXMLFileStream::Flush() {
  if (::fsync(fd_) != 0) return Failed(errno);
  return true;
}

// Reading stops at the size reported up front, or earlier when a read returns nothing. A tokenizer
// rejection that is not an encoding failure returns with no error set.
XmlStreamResult FeedXmlStream(IXMLStream& stream, CXMLTokenizer& tokenizer) {
  XmlStreamResult result;
  uint64_t size = 0;
  if (!stream.GetSize(&size)) {
    result.error = XmlErrSize;
    result.text = stream.LastErrorText();
    return result;
  }
  if (size == 0) return result;
  // A file smaller than a chunk gets a buffer of exactly its size.
  const uint32_t capacity = size < kXmlStreamChunk ? static_cast<uint32_t>(size) : kXmlStreamChunk;
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(capacity);
  result.buffer_size = capacity;

  uint64_t consumed = 0;
  while (consumed < size) {
    uint32_t got = 0;
    if (!stream.Read(buffer.get(), capacity, &got)) {
      result.error = XmlErrRead;
      result.text = stream.LastErrorText();
      return result;
    }
    if (got == 0) break;
    if (got > capacity) got = capacity;

    uint32_t usable = got;
    // Suppose the chunk ends with E2 82, the first two bytes of a three-byte sequence. The loop
    // steps back over 82, then the lead step drops E2. The stream seeks to consumed + got - 2, and
    // those two bytes are read again next time.
    if (buffer[got - 1] >= 0x80) {
      // Keep a sequence the chunk cuts for the next read.
      int continuation = 0;
      uint32_t lead = got;
      while (lead > 0 && (buffer[lead - 1] & 0xC0) == 0x80) {
        if (++continuation > kMaxContinuation) {
          result.error = XmlErrEncoding;
          result.text = stream.LastErrorText();
          return result;
        }
        --lead;
      }
      // When the whole chunk is one sequence, lead reaches 0 and the chunk is fed whole.
      if (lead > 0) --lead;  // the lead byte itself
      if (lead > 0) {
        if (!stream.Seek(static_cast<int64_t>(consumed + lead), XmlSeekOrigin::Begin, nullptr)) {
          result.error = XmlErrSeek;
          result.text = stream.LastErrorText();
          return result;
        }
        usable = lead;
      }
    }
    consumed += usable;
    // consumed counts only the bytes handed over, which keeps the next seek target aligned with
    // the file.
    if (!tokenizer.FeedUtf8(reinterpret_cast<const char*>(buffer.get()), usable)) {
      if (tokenizer.EncodingFailed()) {
        result.error = XmlErrEncoding;
        result.text = stream.Name();
      }
      return result;
    }
  }
  return result;
}

}  // namespace scrivora
