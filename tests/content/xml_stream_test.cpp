/*
 * Tests reading XML through IXMLStream, which CXMLDocument::Parse and SAXParser::FeedStream read
 * from in chunks of kXmlStreamChunk bytes. MemoryStream serves a string and can be made to fail
 * GetSize, Read or Seek, so each failure shows its own error code and text. Straddling builds
 * inputs whose multi-byte UTF-8 character is cut by the first chunk boundary. CXMLFileStream is
 * tested over a temporary file and through errno-based errors.
 */
#include "content/xml_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "content/sax_parser.h"
#include "content/xml_document.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

// An in-memory stream whose operations can be made to fail.
class MemoryStream : public IXMLStream {
 public:
  explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}
  // Each switch makes the matching operation return false.
  bool fail_size = false, fail_read = false, fail_seek = false;
  // Lets tests check that the reader never asks for more than one chunk.
  size_t high_water = 0;  // the largest read asked for

  // Copies up to count bytes from the current position. At the end it reports zero bytes and still
  // returns true. high_water is updated even when fail_read makes the call fail.
  bool Read(void* buffer, uint32_t count, uint32_t* read) override {
    high_water = std::max<size_t>(high_water, count);
    if (fail_read) return false;
    const size_t n = std::min<size_t>(count, bytes_.size() - pos_);
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    *read = static_cast<uint32_t>(n);
    return true;
  }
  bool Write(const void*, uint32_t, uint32_t*) override { return false; }
  // Only seeks from the start are supported; any other origin fails just like fail_seek.
  bool Seek(int64_t offset, XmlSeekOrigin origin, uint64_t* position) override {
    if (fail_seek || origin != XmlSeekOrigin::Begin) return false;
    pos_ = static_cast<size_t>(offset);
    if (position) *position = pos_;
    return true;
  }
  bool SetSize(uint64_t) override { return false; }
  // The size is written even when fail_size makes the call report failure.
  bool GetSize(uint64_t* size) override {
    *size = bytes_.size();
    return !fail_size;
  }
  bool GetPosition(uint64_t* position) override {
    *position = pos_;
    return true;
  }
  bool Flush() override { return true; }
  std::u16string Name() const override { return u"memory"; }
  // A fixed text, so tests can tell the stream's error text apart from its name.
  std::u16string LastErrorText() const override { return u"broken"; }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

// A document whose `character` starts `shift` bytes before the first chunk
// boundary, so the chunk ends inside it for shifts below its length.
std::string Straddling(const std::string& character, size_t shift) {
  // Pads with 'a' so the document is kXmlStreamChunk - shift bytes long before the character. With
  // shift 0 the character starts exactly at the boundary. With shift 2 and a 4-byte character, two
  // of its bytes fall in the first chunk and two in the next.
  std::string doc = "<r>";
  doc.append(kXmlStreamChunk - shift - doc.size(), 'a');
  doc += character;
  doc += "z</r>";
  return doc;
}

TEST(XmlStream, SequencesCutByChunkBoundary) {
  const struct {
    const char* character;
    std::u16string units;
  } characters[] = {
      {"\xC3\xA9", u"\u00E9"}, {"\xE4\xB8\xAD", u"\u4E2D"}, {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"}};
  for (const auto& c : characters) {
    // Shifts 0 to 4 cover the character starting at the boundary, split at each inner point, and
    // lying wholly in the first chunk.
    for (size_t shift = 0; shift <= 4; ++shift) {
      SCOPED_TRACE(std::string(c.character) + " shift " + std::to_string(shift));
      MemoryStream stream(Straddling(c.character, shift));
      CXMLDocument doc;
      ASSERT_TRUE(doc.Parse(stream)) << Utf16ToUtf8(doc.error_text);
      const std::u16string text = doc.root->CollectText(false);
      // The last units before the end tag must be the whole character followed by "z".
      EXPECT_EQ(text.substr(text.size() - c.units.size() - 1), c.units + u"z");
      // The parser never asked the stream for more than one chunk.
      EXPECT_EQ(stream.high_water, kXmlStreamChunk);
    }
  }
}

TEST(XmlStream, Failures) {
  const std::string good = "<a>x</a>";
  const struct {
    std::string bytes;
    void (*setup)(MemoryStream&);
    int error;
    std::u16string text;
  } cases[] = {
      {good, [](MemoryStream& s) { s.fail_size = true; }, XmlErrSize, u"broken"},
      {good, [](MemoryStream& s) { s.fail_read = true; }, XmlErrRead, u"broken"},
      {"<a>\xC3\xA9", [](MemoryStream& s) { s.fail_seek = true; }, XmlErrSeek, u"broken"},
      {"<a>\xFF</a>", nullptr, XmlErrEncoding, u"memory"},
      {"<a>" + std::string(7, '\x80'), nullptr, XmlErrEncoding, u"broken"},
      {"<a>\x80", nullptr, XmlErrEncoding, u"memory"},
      {"<a>\n<b c=\"<\"/></a>", nullptr, XmlErrSyntax, u"'<' -- \"\""},
      {"<a>x", nullptr, XmlErrUnclosed, u"/a"},
      {"", nullptr, XmlErrStructure, u"no root element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    MemoryStream stream(c.bytes);
    if (c.setup) c.setup(stream);
    CXMLDocument doc;
    EXPECT_FALSE(doc.Parse(stream));
    EXPECT_EQ(doc.error, c.error);
    EXPECT_EQ(doc.error_text, c.text);
  }
}

// A SAX sink over a file: memory stays at one chunk, not the file's size.
TEST(XmlStream, FileStreamFeedsSaxInBoundedChunks) {
  // mkstemp creates a unique file. Its descriptor is closed at once because CXMLFileStream opens
  // the file by name.
  char path[] = "/tmp/xml_stream_testXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::u16string name = Utf8ToUtf16(path);

  std::string doc = "<r>";
  // 40000 children, each holding a two-byte UTF-8 character, make the file larger than one chunk
  // (checked below).
  for (int i = 0; i < 40000; ++i) doc += "<n i=\"" + std::to_string(i) + "\">\xD0\x96x</n>";
  doc += "</r>";
  {
    CXMLFileStream out;
    ASSERT_TRUE(out.Open(name, CXMLFileStream::Mode::Create));
    uint32_t written = 0;
    ASSERT_TRUE(out.Write(doc.data(), static_cast<uint32_t>(doc.size()), &written));
    EXPECT_EQ(written, doc.size());
    uint64_t size = 0, position = 0;
    ASSERT_TRUE(out.GetSize(&size));
    ASSERT_TRUE(out.GetPosition(&position));
    EXPECT_EQ(size, doc.size());
    EXPECT_EQ(position, doc.size());
    EXPECT_TRUE(out.Flush());
  }

  struct Counter : SAXParserCallback {
    int elements = 0;
    // Counts end events. 40000 children plus the root give 40001.
    bool OnEndElement(std::u16string_view, bool) override { return ++elements, true; }
  } counter;
  CXMLFileStream in;
  ASSERT_TRUE(in.Open(name, CXMLFileStream::Mode::Read));
  SAXParser parser(&counter);
  const XmlStreamResult result = parser.FeedStream(in);
  EXPECT_EQ(result.error, XmlErrNone);
  EXPECT_FALSE(parser.Tokenizer().Failed());
  EXPECT_EQ(counter.elements, 40001);
  EXPECT_GT(doc.size(), kXmlStreamChunk);
  // FeedStream reports a buffer of exactly one chunk, although the file is larger.
  EXPECT_EQ(result.buffer_size, kXmlStreamChunk);

  CXMLFileStream again;
  ASSERT_TRUE(again.Open(name, CXMLFileStream::Mode::Read));
  CXMLDocument tree;
  EXPECT_TRUE(tree.Parse(again));
  EXPECT_EQ(tree.root->children.size(), 40000u);
  unlink(path);
}

TEST(XmlStream, FileStreamErrorsCarryErrno) {
  CXMLFileStream missing;
  EXPECT_FALSE(missing.Open(u"/nonexistent-dir/x.xml", CXMLFileStream::Mode::Read));
  // A failed Open keeps errno and its strerror text, and Name still returns the requested path.
  EXPECT_EQ(missing.LastErrorCode(), ENOENT);
  EXPECT_EQ(missing.LastErrorText(), Utf8ToUtf16(std::strerror(ENOENT)));
  EXPECT_EQ(missing.Name(), u"/nonexistent-dir/x.xml");

  CXMLFileStream full;
  // /dev/full opens, but writes to it fail with ENOSPC. Where it cannot be opened, the test is
  // skipped.
  if (!full.Open(u"/dev/full", CXMLFileStream::Mode::ReadWrite)) GTEST_SKIP() << "no /dev/full";
  uint32_t written = 0;
  EXPECT_FALSE(full.Write("abc", 3, &written));
  EXPECT_EQ(full.LastErrorCode(), ENOSPC);
  EXPECT_EQ(written, 0u);
}

}  // namespace
}  // namespace scrivora
