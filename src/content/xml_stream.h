#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scrivora {

class CXMLTokenizer;

enum class XmlSeekOrigin : uint8_t { Begin, Current, End };

// A byte stream the XML engine reads documents from and writes them to.
// Every operation returns false on failure and leaves the reason in
// LastErrorText. Implementations need not be thread-safe.
class IXMLStream {
 public:
  virtual ~IXMLStream() = default;
  virtual bool Read(void* buffer, uint32_t count, uint32_t* read) = 0;
  virtual bool Write(const void* buffer, uint32_t count, uint32_t* written) = 0;
  virtual bool Seek(int64_t offset, XmlSeekOrigin origin, uint64_t* position) = 0;
  virtual bool SetSize(uint64_t size) = 0;
  virtual bool GetSize(uint64_t* size) = 0;
  virtual bool GetPosition(uint64_t* position) = 0;
  virtual bool Flush() = 0;
  virtual std::u16string Name() const = 0;
  virtual std::u16string LastErrorText() const = 0;
};

// IXMLStream over a file. A failing call keeps errno and its system text; a
// write the file system cuts short is reported as ENOSPC (disk full). Owns
// its descriptor; not thread-safe.
class CXMLFileStream : public IXMLStream {
 public:
  enum class Mode : uint8_t {
    Read,       // existing file, read only
    Create,     // created or truncated, read and write
    ReadWrite,  // existing file, read and write
  };

  CXMLFileStream() = default;
  ~CXMLFileStream() override;
  CXMLFileStream(const CXMLFileStream&) = delete;
  CXMLFileStream& operator=(const CXMLFileStream&) = delete;

  // The path is UTF-16 like all the library's text; it is also the name.
  bool Open(std::u16string_view path, Mode mode);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // errno of the last failure, 0 when none.
  int LastErrorCode() const { return error_; }

  bool Read(void* buffer, uint32_t count, uint32_t* read) override;
  bool Write(const void* buffer, uint32_t count, uint32_t* written) override;
  bool Seek(int64_t offset, XmlSeekOrigin origin, uint64_t* position) override;
  bool SetSize(uint64_t size) override;
  bool GetSize(uint64_t* size) override;
  bool GetPosition(uint64_t* position) override;
  bool Flush() override;
  std::u16string Name() const override { return name_; }
  std::u16string LastErrorText() const override { return error_text_; }

 private:
  bool Failed(int error);

  int fd_ = -1;
  std::u16string name_;
  int error_ = 0;
  std::u16string error_text_;
};

// Size of the chunks a stream is read in.
inline constexpr uint32_t kXmlStreamChunk = 512 * 1024;

// What feeding a stream ended with: a document error code (0 when the stream
// itself was fine; the tokenizer then tells whether it stopped) and its text.
struct XmlStreamResult {
  int error = 0;
  std::u16string text;
  size_t buffer_size = 0;  // the read buffer used, at most kXmlStreamChunk
};

// Reads the stream's UTF-8 bytes in chunks of at most kXmlStreamChunk and
// feeds them to the tokenizer. A chunk that ends inside a multi-byte
// sequence is cut at the sequence's lead byte and the stream is sought back
// there, so memory stays bounded by one chunk whatever the file size.
XmlStreamResult FeedXmlStream(IXMLStream& stream, CXMLTokenizer& tokenizer);

}  // namespace scrivora
