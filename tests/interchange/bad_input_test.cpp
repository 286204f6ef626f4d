/*
 * Feeds damaged, oversized or hostile export files to the importer and checks how each failure
 * ends. Each test starts from a store whose default notebook is set up in SetUp. Titles and
 * ItemCount then read back what reached the store. The tests separate three kinds of failure: a
 * fatal parse error, which drops the open batch; a broken note, which is left out while the import
 * goes on; and a warning, which keeps the note. CancelAfterNote and GeneratedStream plug into the
 * importer's progress and stream interfaces. They drive cancellation and multi-hundred-megabyte
 * input without building that input in memory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "interchange/interchange_store.h"
#include "runtime/digest.h"

namespace scrivora::test {
namespace {

constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!DOCTYPE sr-export SYSTEM \"https://xml.scrivora.com/pub/scrivora-export.dtd\">\r\n"
    "<sr-export export-date=\"20090314T152607Z\">\r\n";

// The title is written twice: into `<title>` and as the only text of the CDATA content. `extra` is
// appended after the content, inside the note element.
std::string Note(std::string_view title, std::string_view extra = "") {
  return "<note><title>" + std::string(title) + "</title><content><![CDATA[<sr-note>" +
         std::string(title) + "</sr-note>]]></content>" + std::string(extra) + "</note>";
}

class BadInputTest : public ::testing::Test {
 protected:
  // Each test begins with one committed notebook set as the store's default; a failed assertion
  // here aborts the test before any import runs.
  void SetUp() override {
    CTran tran(store_.db());
    ASSERT_TRUE(SetDefaultNotebook(tran, CreateNotebook(tran, Guid{}, u"Mine")->uid()));
    ASSERT_TRUE(tran.Commit());
  }
  // Reads the name of every note the store lists, in the order Notes() returns them, converted
  // from UTF-16 to UTF-8.
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    CTran tran(store_.db());
    for (uint32_t uid : store_.Notes()) {
      std::u16string name;
      GetName(*tran.GetItem(uid), name);
      titles.push_back(Utf16ToUtf8(name));
    }
    return titles;
  }
  // Counts items of one type across the active notes, resources and categories lists. An item
  // would be counted twice if it sat in two of these lists.
  size_t ItemCount(uint32_t type) {
    size_t count = 0;
    CTran tran(store_.db());
    for (Wk list : {Wk::ACTIVE_NOTES, Wk::RESOURCES, Wk::CATEGORIES}) {
      for (uint32_t uid : ListMembers(tran, list)) count += tran.GetItem(uid)->type() == type;
    }
    return count;
  }

  // One store is shared by all cases of a test, so notes imported by an earlier case are still
  // there for the next one.
  InterchangeStore store_;
};

TEST_F(BadInputTest, BrokenFilesStopWithThePositionAndStoreNothingOfTheBatch) {
  const std::string whole = std::string(kHead) + Note("one") +
                            Note("two",
                                 "<resource><data encoding=\"base64\">\r\nAAECAwQF\r\n"
                                 "BgcICQ==\r\n</data></resource>") +
                            "</sr-export>\r\n";
  // Each case names its trace label, the input text and the ImportError the importer must report.
  struct Case {
    const char* name;
    std::string text;
    ImportError error;
  } cases[] = {
      {"cut in a note", whole.substr(0, whole.find("<title>two")), ImportError::INCOMPLETE_DOC},
      {"cut in a base64 line", whole.substr(0, whole.find("BgcI") + 2),
       ImportError::INCOMPLETE_DOC},
      {"cut in the prolog", whole.substr(0, 30), ImportError::INVALID_DOC},
      {"another root", "<?xml version=\"1.0\"?>\n\n<export/>", ImportError::INVALID_ROOT},
  };
  // Every case must fail with its own error, and the message must start with a position. Titles()
  // stays empty, so an earlier case that fails leaves nothing behind for later ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImportOutcome outcome = ImportText(store_.db(), store_.folder(), c.text);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_TRUE(outcome.text.starts_with("Error in line ")) << outcome.text;
    // Everything read so far was one batch, dropped with the stop.
    EXPECT_TRUE(Titles().empty());
  }
  const ImportOutcome root = ImportText(store_.db(), store_.folder(), cases[3].text);
  EXPECT_EQ(root.text, "Error in line 3, token \"export\"");
}

TEST_F(BadInputTest, BrokenNotesAreLeftOutAndTheImportGoesOn) {
  const std::string data = "\x01\x02\x03";
  const std::string other_hash = DigestToText(Md5(std::string("not the data")));
  // Builds 101 tags (t0 through t100), one more than the hundred the test calls over the limit.
  const std::string too_many_tags = [] {
    std::string tags;
    for (int i = 0; i <= 100; ++i) tags += "<tag>t" + std::to_string(i) + "</tag>";
    return tags;
  }();
  // The third note is over every limit at once: a 300-character title, content of 5242881 bytes (5
  // MiB plus one) and 101 tags. The notes on either side of it are valid.
  const std::string file =
      std::string(kHead) + Note("kept first") +
      // The content names a resource by a hash no data of the note has: a
      // warning, the note is kept.
      "<note><title>mismatch</title><content><![CDATA[<sr-note><sr-media type=\"image/png\" "
      "hash=\"" +
      other_hash +
      "\"/></sr-note>]]></content><resource><data>AQID</data><mime>image/png</mime>"
      "</resource></note>" +
      // Over every limit: title, content, tags.
      "<note><title>" + std::string(300, 'x') + "</title><content>" + std::string(5242881, 'c') +
      "</content>" + too_many_tags + "</note>" + Note("kept last") + "</sr-export>";
  const ImportOutcome outcome = ImportText(store_.db(), store_.folder(), file);
  EXPECT_FALSE(outcome.ok);
  // The import as a whole reports failure, and the error is the tag limit of the oversized note,
  // not the hash warning.
  EXPECT_EQ(outcome.error, ImportError::INVALID_NOTE_TAG);
  // Note-level errors start their text with "line " rather than the fatal "Error in line " prefix.
  EXPECT_TRUE(outcome.text.starts_with("line ")) << outcome.text;
  // The hash mismatch is reported; that note is kept whole.
  EXPECT_EQ(Titles(), (std::vector<std::string>{"kept first", "mismatch", "kept last"}));
  // Only the mismatch note's resource is stored, and none of the 101 tags of the dropped note
  // becomes a tag item.
  EXPECT_EQ(ItemCount(kTypeResource), 1u);
  EXPECT_EQ(ItemCount(kTypeTag), 0u);
}

// Counts the notes built; cancels at the first progress report after the
// note given.
class CancelAfterNote final : public ISRImportProgress {
 public:
  // `note` is the count of built notes after which cancelling starts. The test passes INT32_MAX to
  // mean never.
  explicit CancelAfterNote(int note) : note_(note) {}
  void Begin(CSRImporter&) override {}
  // Counts every note the importer hands over and always lets it be stored.
  bool OnNote(CSRImporter&, CTran&, CItem&) override { return ++notes_, true; }
  void Progress(CSRImporter& importer, int32_t, int32_t, bool* cancel) override {
    // Until `note_` notes have been built, progress reports pass through untouched. From then on,
    // every report cancels and records IMPORT_CANCELLED as the importer's error.
    if (notes_ < note_) return;
    *cancel = true;
    importer.SetError(ImportError::IMPORT_CANCELLED);
  }
  void End(CSRImporter&) override {}

 private:
  int note_;
  int notes_ = 0;
};

TEST_F(BadInputTest, CommittedBatchesSurviveALaterStop) {
  // Two notes of 17 MiB each fill a batch past 32 MiB, which is committed
  // before the third note is read.
  auto big = [](std::string_view title, char fill) {
    // 17 MiB / 3 * 4 in integer arithmetic is 5941930 * 4 = 23767720 base64 characters, which is
    // about 17 MiB of decoded data. 'A' and '/' are both base64 characters, so the data is valid.
    return Note(title, "<resource><data>" + std::string(17 * 1024 * 1024 / 3 * 4, fill) +
                           "</data></resource>");
  };
  const std::string whole =
      std::string(kHead) + big("one", 'A') + big("two", '/') + Note("three") + "</sr-export>";
  struct Case {
    const char* name;
    std::string text;
    // The cut case keeps "<title>th" of the third note, 9 characters past the find, so the file
    // ends inside that note.
    int cancel_after;  // 0: never
    ImportError error;
  } cases[] = {
      {"file cut in the third note", whole.substr(0, whole.find("<title>three") + 9), 0,
       ImportError::INCOMPLETE_DOC},
      {"cancel after the third note", whole, 3, ImportError::IMPORT_CANCELLED},
  };
  std::vector<std::string> titles;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = store_.folder() / "batches.xml";
    WriteFile(path, c.text);
    // A zero in the table turns into INT32_MAX, which Progress never reaches, so that case ends
    // only through the cut.
    CancelAfterNote cancel(c.cancel_after ? c.cancel_after : INT32_MAX);
    const ImportOutcome outcome = ImportFile(store_.db(), path, u"", &cancel);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, c.error);
    // The store is not reset between cases, so each case adds another "one" and "two". After the
    // second case the expected list is one, two, one, two; "three" never appears.
    titles.insert(titles.end(), {"one", "two"});
    EXPECT_EQ(Titles(), titles);
  }
}

TEST_F(BadInputTest, WarningsKeepTheNote) {
  const std::string other_hash = DigestToText(Md5(std::string("not the data")));
  struct Case {
    const char* name;
    std::string extra;
    bool ok;
    ImportError error;
  } cases[] = {
      // An unreadable date is left out; the import still succeeds.
      {"wrong date", "<created>2009-03-14 15:26</created><updated>yesterday</updated>", true,
       ImportError::NONE},
      {"hash naming no resource",
       "<content><![CDATA[<sr-note><sr-media hash=\"" + other_hash +
           "\"/></sr-note>]]></content><resource><data>AQID</data></resource>",
       false, ImportError::INVALID_RESOURCE_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases go into the same store, so Titles() at the end sees the notes of both.
    const ImportOutcome outcome = ImportText(
        store_.db(), store_.folder(), std::string(kHead) + Note(c.name, c.extra) + "</sr-export>");
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.error, c.error);
    // `notes` holds the imported note whether the outcome is ok or not; that is how a warning is
    // told apart from a dropped note.
    EXPECT_EQ(outcome.notes.size(), 1u);
  }
  EXPECT_EQ(Titles(), (std::vector<std::string>{"wrong date", "hash naming no resource"}));
}

TEST_F(BadInputTest, ExternalEntityIsNeverResolved) {
  // The document declares an entity that refers to a system file, and the note's title and content
  // both use it.
  const std::string file =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE sr-export [<!ENTITY secret SYSTEM "
      "\"file:///etc/hostname\">]>\n<sr-export>" +
      Note("&secret;") + "</sr-export>";
  const ImportOutcome outcome = ImportText(store_.db(), store_.folder(), file);
  EXPECT_TRUE(outcome.ok) << outcome.text;
  // The title is stored as the literal entity reference, so the reference is kept as text and
  // nothing is read from the file.
  EXPECT_EQ(Titles(), std::vector<std::string>{"&secret;"});
}

// A file of one note with a value of `size` bytes between `open` and
// `close`, in lines of `line` characters (0: one line), made up as it is
// read: the test never holds the file.
class GeneratedStream final : public IXMLStream {
 public:
  // The total size is fixed at construction: prolog and open tag, then `size` generated bytes,
  // then the closing tags. At() derives every byte from the position alone.
  GeneratedStream(std::string_view open, uint64_t size, uint64_t line, std::string_view close)
      : line_(line) {
    head_ = std::string(kHead) + "<note><title>big</title>" + std::string(open);
    tail_ = std::string(close) + "</note></sr-export>";
    size_ = head_.size() + size + tail_.size();
  }
  bool Read(void* buffer, uint32_t count, uint32_t* read) override {
    char* out = static_cast<char*>(buffer);
    uint32_t n = 0;
    // Copies until the buffer is full or the end is reached. At the end, Read still returns true
    // with `*read` set to 0.
    for (; n < count && position_ < size_; ++n, ++position_) out[n] = At(position_);
    *read = n;
    return true;
  }
  bool Write(const void*, uint32_t, uint32_t*) override { return false; }
  // The base is 0, the current position or the total size, depending on `origin`; `offset` is
  // added to it.
  bool Seek(int64_t offset, XmlSeekOrigin origin, uint64_t* position) override {
    position_ = (origin == XmlSeekOrigin::Begin     ? 0
                 : origin == XmlSeekOrigin::Current ? position_
                                                    : size_) +
                offset;
    if (position) *position = position_;
    return true;
  }
  bool SetSize(uint64_t) override { return false; }
  bool GetSize(uint64_t* size) override { return *size = size_, true; }
  bool GetPosition(uint64_t* position) override { return *position = position_, true; }
  bool Flush() override { return true; }
  std::u16string Name() const override { return u"generated"; }
  std::u16string LastErrorText() const override { return {}; }
  uint64_t position() const { return position_; }

 private:
  // Positions before the generated region come from `head_`, and the last `tail_.size()` positions
  // come from `tail_`.
  char At(uint64_t at) const {
    if (at < head_.size()) return head_[at];
    if (at >= size_ - tail_.size()) return tail_[at - (size_ - tail_.size())];
    if (line_ == 0) return 'A';
    // With lines of 76, each period is 78 bytes: 76 'A's and then CR LF. Offset 76 into the value
    // gives '\r', 77 gives '\n', and 78 starts the next line.
    const uint64_t column = (at - head_.size()) % (line_ + 2);
    return column >= line_ ? "\r\n"[column - line_] : 'A';
  }
  std::string head_;
  std::string tail_;
  uint64_t line_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
};

TEST_F(BadInputTest, ValuesOverTheServiceLimitAreRefusedWhileTheyAreRead) {
  constexpr uint64_t kMiB = 1024 * 1024;
  const std::string resource = "<content>c</content><resource><data>";
  struct Case {
    const char* name;
    std::string open;
    uint64_t line;
    std::string close;
    ImportError error;
    // The cap on stream.position() proves the value was refused while it was streamed, well before
    // the 300 MiB value ends.
    uint64_t refused_before;  // bytes of the file read at most
  } cases[] = {
      {"base64 in lines", resource + "\r\n", 76, "</data></resource>",
       ImportError::INVALID_RESOURCE_DATA, 64 * kMiB},
      {"base64 on one line", resource, 0, "</data></resource>", ImportError::INVALID_RESOURCE_DATA,
       64 * kMiB},
      {"data in one CDATA section", resource + "<![CDATA[", 0, "]]></data></resource>",
       ImportError::INVALID_RESOURCE_DATA, 64 * kMiB},
      {"content on one line", "<content>", 0, "</content>", ImportError::INVALID_NOTE_CONTENT,
       8 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case streams a 300 MiB value, so a reader that buffered the whole value before
    // checking its size would read far past `refused_before`.
    GeneratedStream stream(c.open, 300 * kMiB, c.line, c.close);
    CSRImporter importer(store_.db(), u"", nullptr);
    EXPECT_FALSE(importer.Import(stream));
    EXPECT_EQ(importer.error(), c.error);
    EXPECT_NE(Utf16ToUtf8(importer.error_text()).find(", line "), std::string::npos);
    // The resource data cases must stop before 64 MiB of the file is read, and the content case
    // before 8 MiB.
    EXPECT_LT(stream.position(), c.refused_before);
    EXPECT_TRUE(Titles().empty());
  }
}

}  // namespace
}  // namespace scrivora::test
