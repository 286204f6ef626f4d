// Derived note attributes through a unit of work, on a store whose commits
// feed the full-text index.
#include "store/note_content.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/pdf_sample.h"
#include "content/srml_document.h"
#include "runtime/ink.h"
#include "search/indexed_store.h"
#include "store/stages/resource_data.h"

namespace scrivora::test {
namespace {

// Views the string's bytes as unsigned without copying; the span is valid only while `text` is
// alive.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Adds helpers that change an existing note in separate committed units of work, plus a reader for
// index entries filtered by uid and entry type.
class NoteContentTest : public IndexedStoreTest {
 protected:
  // Sets the content in a new unit of work, runs the update and commits;
  // the update's result.
  bool ChangeContent(uint32_t uid, std::u16string_view body) {
    CTran tran(db());
    CItem* note = tran.GetItem(uid);
    // A missing note only records a failure here; the update and the commit still run, so the
    // returned value is the update's own result.
    EXPECT_TRUE(note && SetNoteContent(tran, *note, Content(body)));
    const bool result = UpdateNoteContentAttributes(tran, uid);
    EXPECT_TRUE(tran.Commit()) << LastErrorName();
    return result;
  }
  // Writes `title` through SetText with attribute id 0 in the same unit of work as the new
  // content, so the update sees both the typed title and the text it would derive from the
  // content.
  void SetTitle(uint32_t uid, std::u16string_view title, std::u16string_view body) {
    CTran tran(db());
    CItem* note = tran.GetItem(uid);
    ASSERT_TRUE(note && tran.SetText(*note, 0, 0, title));
    ASSERT_TRUE(SetNoteContent(tran, *note, Content(body)));
    UpdateNoteContentAttributes(tran, uid);
    ASSERT_TRUE(tran.Commit()) << LastErrorName();
  }
  // A note whose only content is one attachment of `mime` with these bytes
  // (and recognition data when given).
  uint32_t NoteWithAttachment(const char16_t* mime, const std::string& bytes,
                              std::u16string_view recognition = u"") {
    CTran tran(db());
    CItem* note = CreateNote(tran, Guid{}, u"", 0);
    const uint32_t uid = note->uid();
    // The resource is added in the same uncommitted unit of work as the note.
    const uint32_t resource_uid = AddResourceToNote(tran, uid, u"attachment", Bytes(bytes));
    CItem* resource = tran.GetItem(resource_uid);
    EXPECT_TRUE(resource &&
                tran.SetText(*resource, aid(Wk::RESOURCE_DATA_TYPE), 0, std::u16string_view(mime)));
    if (!recognition.empty()) {
      EXPECT_TRUE(SetRecognition(tran, *resource, 0, recognition));
    }
    // The content only points at the attachment through an sr-media element, so the note has no
    // text of its own and its title falls back to "Untitled note".
    EXPECT_TRUE(SetNoteContent(tran, *note,
                               Content(u"<sr-media type=\"" + std::u16string(mime) +
                                       u"\" hash=\"00112233445566778899aabbccddeeff\"/>")));
    // Missing recognition data is no failure: no code is left behind.
    SetLastError(ErrorCode::NONE);
    // The update has to succeed even when the attachment's bytes cannot be read, which the
    // junk-attachment test relies on.
    EXPECT_TRUE(UpdateNoteContentAttributes(tran, uid));
    EXPECT_EQ(LastError(), ErrorCode::NONE) << LastErrorName();
    EXPECT_TRUE(tran.Commit()) << LastErrorName();
    return uid;
  }
  // The SQL is built from two numbers, so it needs no quoting; it returns the text column of each
  // matching entry.
  std::vector<std::string> Entries(uint32_t uid, uint32_t type) {
    return Query(
        "SELECT fts.text FROM fts_aux JOIN fts ON fts.rowid = fts_aux.rowid "
        "WHERE fts_aux.uid = " +
        std::to_string(uid) + " AND fts_aux.type = " + std::to_string(type));
  }
};

TEST(FinishTitleTest, LongTitlesAreCutWithoutSplittingAPair) {
  const std::u16string a251(251, u'a');
  // 251 'a's followed by U+1F600 would be cut at 252 code units, which falls between the pair's
  // two halves, so the title keeps only the 251 'a's plus "...". With one more 'b' before the pair
  // the cut lands at exactly 252. A short title that holds a pair is kept whole.
  EXPECT_EQ(FinishTitle(a251 + u"\U0001F600" + std::u16string(10, u'b')), a251 + u"...");
  EXPECT_EQ(FinishTitle(a251 + u"b\U0001F600" + std::u16string(10, u'b')), a251 + u"b...");
  EXPECT_EQ(FinishTitle(u"a\U0001F600"), u"a\U0001F600");
}

// Titles come from the first line of text with the markup removed. Inline tags join their text
// ("Hel" + "lo"), sr-crypt content is left out, &amp; is decoded one level and unknown entities
// are kept, an unclosed tag ends the text, and ideographic spaces are trimmed. Media-only content
// gives "Untitled note", and control and separator characters alone give "<error title>".
TEST_F(NoteContentTest, TitleIsTheFirstLineOfTheText) {
  struct Case {
    std::u16string body;
    std::u16string title;
  } cases[] = {
      {u"<div>Shopping list</div><div>milk</div><div>eggs</div>", u"Shopping list"},
      {u"<sr-media type=\"image/png\" hash=\"00112233445566778899aabbccddeeff\"/>",
       u"Untitled note"},
      {u"<div>" + std::u16string(300, u'a') + u"</div>", std::u16string(252, u'a') + u"..."},
      {u"<b>Hel</b>lo <i>world</i><div>next</div>", u"Hello world"},
      {u"<sr-crypt cipher=\"RC2\">c2VjcmV0</sr-crypt>visible", u"visible"},
      {u"&amp;lt; &bogus; &#x263A;", u"&lt; &bogus; \u263A"},
      {u"<div>start <span never closed", u"start"},
      {u"<div>\u3000Memo\u3000</div>", u"Memo"},
      {u"&#1;&#2;&#x85;&#x2028;", u"<error title>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.body));
    const uint32_t uid = NewNote(c.body);
    EXPECT_EQ(Title(uid), c.title);
    // None of these titles counts as typed by the user, so the user-title flag stays clear.
    EXPECT_EQ(Flags(uid) & kNoteFlagUserTitle, 0u);
  }
}

// 5 << 20 is 5,242,880 'w's on a single line; the title is still cut to 252 units plus "...".
TEST_F(NoteContentTest, FiveMegabyteSingleLineStillGetsATitle) {
  CTran tran(db());
  CItem* note = CreateNote(tran, Guid{}, u"", 0);
  ASSERT_TRUE(SetNoteContent(tran, *note, Content(std::u16string(5 << 20, u'w'))));
  // Checked inside the uncommitted unit of work: GetName reads the note object that the update has
  // just changed.
  UpdateNoteContentAttributes(tran, note->uid());
  std::u16string title;
  ASSERT_TRUE(GetName(*note, title));
  EXPECT_EQ(title, std::u16string(252, u'w') + u"...");
}

TEST_F(NoteContentTest, UserTitleSurvivesContentChangesUntilCleared) {
  const uint32_t uid = NewNote(u"<div>Groceries</div>");
  ASSERT_EQ(Title(uid), u"Groceries");

  // A typed title that differs from the derived "Groceries" sets kNoteFlagUserTitle.
  SetTitle(uid, u"Weekly plan", u"<div>Groceries</div>");
  EXPECT_EQ(Title(uid), u"Weekly plan");
  EXPECT_NE(Flags(uid) & kNoteFlagUserTitle, 0u);

  // While the flag is set, changing the content leaves the typed title alone.
  ChangeContent(uid, u"<div>Hardware store</div>");
  EXPECT_EQ(Title(uid), u"Weekly plan");
  EXPECT_NE(Flags(uid) & kNoteFlagUserTitle, 0u);

  // Typing the automatic title again hands the title back to the content.
  SetTitle(uid, u"Hardware store", u"<div>Hardware store</div>");
  // The title typed here equals the one derived from the content, so the flag is cleared.
  EXPECT_EQ(Flags(uid) & kNoteFlagUserTitle, 0u);
  SetTitle(uid, u"Mine again", u"<div>Hardware store</div>");
  ASSERT_NE(Flags(uid) & kNoteFlagUserTitle, 0u);

  // Clearing the title brings the automatic one back.
  SetTitle(uid, u"", u"<div>Garden</div>");
  // An empty typed title clears the flag and the derived title from the new content takes its
  // place.
  EXPECT_EQ(Title(uid), u"Garden");
  EXPECT_EQ(Flags(uid) & kNoteFlagUserTitle, 0u);
  ChangeContent(uid, u"<div>Garden centre</div>");
  EXPECT_EQ(Title(uid), u"Garden centre");
  // The index holds the title lower-cased, with a single title entry for the note after all of
  // these changes.
  EXPECT_EQ(Entries(uid, kFullTextTitle), std::vector<std::string>{"garden centre"});
}

// Each case puts hint bits in FLAGS next to kNoteFlagUserTitle. The update writes SOURCE from the
// bits and clears them, leaving only kNoteFlagUserTitle. For example, 0x14 gives mail.clip, 0x11
// gives app.ms.excel, and 0x20 alone writes no source. When a SOURCE already exists it is kept and
// the update returns false, yet the bits are still cleared.
TEST_F(NoteContentTest, SourceStepConsumesTheHintBits) {
  struct Case {
    uint32_t flags;
    std::u16string_view existing;
    bool result;
    std::u16string_view source;
  } cases[] = {
      {0x03, u"", true, u"app.ms.word"},
      {0x14, u"", true, u"mail.clip"},
      {0x11, u"", true, u"app.ms.excel"},
      {0x09, u"", true, u"web.clip"},
      {0x28, u"", true, u"app.ms.powerpoint"},
      {0x60, u"", true, u"mail.clip"},
      {0x20, u"", true, u""},
      {0x01, u"mine", false, u"mine"},
      {0x00, u"", true, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    CTran tran(db());
    CItem* note = CreateNote(tran, Guid{}, u"", 0);
    const uint32_t uid = note->uid();
    // kNoteFlagUserTitle is added to every case so the check after the update can require that
    // exactly this bit is left.
    ASSERT_TRUE(tran.SetUInt(*note, aid(Wk::FLAGS), c.flags | kNoteFlagUserTitle));
    if (!c.existing.empty()) {
      ASSERT_TRUE(tran.SetText(*note, aid(Wk::SOURCE), 0, c.existing));
    }
    ASSERT_TRUE(SetNoteContent(tran, *note, Content(u"x")));
    EXPECT_EQ(UpdateNoteContentAttributes(tran, uid), c.result);
    EXPECT_EQ(GetFlags(*note, aid(Wk::FLAGS)), kNoteFlagUserTitle);
    const CAttr* source = note->Find(aid(Wk::SOURCE), kTextAfl);
    // A missing SOURCE attribute compares as empty, which matches the cases that expect no source.
    EXPECT_EQ(source ? source->GetText() : u"", c.source);
  }
}

TEST_F(NoteContentTest, PlainTextReachesTheIndexButNeverTheItemTables) {
  const uint32_t uid = NewNote(u"<div>Alpha</div>beta<sr-crypt>c2VjcmV0</sr-crypt>");
  // The div and the text after it are indexed lower-cased, with the sr-crypt payload left out.
  EXPECT_EQ(Entries(uid, kFullTextBody), std::vector<std::string>{"alpha beta "});
  // CONTENT_PLAIN goes to the index only; the attrs table of the file never holds a row for it.
  EXPECT_EQ(
      Query("SELECT count(*) FROM attrs WHERE aid = " + std::to_string(aid(Wk::CONTENT_PLAIN))),
      std::vector<std::string>{"0"});
  EXPECT_EQ(Search("alph*"), std::vector<uint32_t>{uid});
  // Searching for the encrypted payload finds nothing, showing it never reached the index.
  EXPECT_TRUE(Search("c2vjcmv0*").empty());
}

TEST_F(NoteContentTest, RecognitionWordsReachTheIndexButNotTheTitle) {
  const uint32_t uid = NoteWithAttachment(
      u"image/png", "\x89PNG not really",
      u"<recoIndex><item x=\"1\" y=\"2\"><t w=\"70\">Zebra</t><t w=\"20\">zebu</t></item>"
      u"</recoIndex>");
  EXPECT_EQ(Title(uid), u"Untitled note");
  // Both recognition words are indexed, so an exact word and a prefix shared by both find the
  // note, while the title entry keeps the fallback.
  EXPECT_EQ(Search("zebra"), std::vector<uint32_t>{uid});
  EXPECT_EQ(Search("zeb*"), std::vector<uint32_t>{uid});
  EXPECT_EQ(Entries(uid, kFullTextTitle), std::vector<std::string>{"untitled note"});
}

TEST_F(NoteContentTest, SearchFindsANoteByAWordOfItsPdf) {
  // Large enough to move to the resources table at the commit.
  const uint32_t uid =
      NoteWithAttachment(u"application/pdf", MakePdf("Quarterly hippopotamus report", 4000));
  EXPECT_EQ(Title(uid), u"Untitled note");
  // The word comes from the PDF's text, since neither the content nor the title holds it.
  EXPECT_EQ(Search("hippopotamus"), std::vector<uint32_t>{uid});

  // A later update reads the PDF from where the store keeps it.
  ChangeContent(uid,
                u"<div>Finance</div><sr-media type=\"application/pdf\" "
                u"hash=\"00112233445566778899aabbccddeeff\"/>");
  // The new content's first line now gives the title, while the PDF is still read for the body.
  EXPECT_EQ(Title(uid), u"Finance");
  // The detached entry of the first text answers as uid 0.
  EXPECT_EQ(Search("quarter*"), (std::vector<uint32_t>{0, uid}));
}

// A PDF that only starts like one, a JPEG whose recognition XML is cut off and a PNG with no
// recognition data each leave an empty body entry and the fallback title.
TEST_F(NoteContentTest, AttachmentsThatAreNotWhatTheySayAddNothing) {
  const uint32_t pdf = NoteWithAttachment(u"application/pdf", "%PDF-1.4 junk");
  const uint32_t image = NoteWithAttachment(u"image/jpeg", "not a jpeg", u"<recoIndex><item>");
  const uint32_t unrecognised = NoteWithAttachment(u"image/png", "not a png");
  for (uint32_t uid : {pdf, image, unrecognised}) {
    EXPECT_EQ(Title(uid), u"Untitled note");
    EXPECT_EQ(Entries(uid, kFullTextBody), std::vector<std::string>{""});
  }
}

TEST_F(NoteContentTest, InkNoteWithoutTheInkComponentHasNoText) {
  CTran tran(db());
  CItem* note = CreateNote(tran, Guid{}, u"", 0);
  ASSERT_TRUE(SetNoteContent(
      tran, *note, Content(u"<sr-media type=\"application/vnd.scrivora.ink\" hash=\"cd\"/>")));
  ASSERT_EQ(GetNoteContentType(db(), note->uid()), -1);  // not stored yet
  // Without an ink component the ink media adds no text, but CONTENT_PLAIN is still written, as an
  // empty string.
  UpdateNoteContentAttributes(tran, note->uid());
  std::u16string title;
  ASSERT_TRUE(GetName(*note, title));
  EXPECT_EQ(title, u"Untitled note");
  EXPECT_EQ(note->Find(aid(Wk::CONTENT_PLAIN), kTextAfl)->GetText(), u"");
}

// An ink component that hands its sinks text and then reports the ink empty.
class EmptyInk final : public IInkComponent {
 public:
  const char16_t* SRInkCtrlClassNameW() override { return nullptr; }
  intptr_t SRInkCtrlWindowProc(uintptr_t, uint32_t, uintptr_t, intptr_t) override { return 0; }
  int SRInkCtrlGetVersionW(char16_t*, int) override { return 0; }
  // Both text calls go through Junk, so the sink receives text and the call then returns 0.
  int SRInkCtrlGetPlainText(const char16_t*, const SRInkTextSink& sink, int*) override {
    return Junk(sink);
  }
  int SRInkCtrlGetSearchedText(const char16_t*, const SRInkTextSink& sink, int*) override {
    return Junk(sink);
  }
  SRInkHTMLExporter* SRInkHTMLExporterCreate(const SRInkReadStream&, int, int, int*) override {
    // Returns this object as the exporter handle, which is only non-null; the other exporter calls
    // ignore the handle.
    return reinterpret_cast<SRInkHTMLExporter*>(this);
  }
  int SRInkHTMLExporterGetAttach(SRInkHTMLExporter*, int, const SRInkByteSink&) override {
    return 0;
  }
  int SRInkHTMLExporterGetRecoContent(SRInkHTMLExporter*, const SRInkTextSink& sink) override {
    return Junk(sink);
  }
  void SRInkHTMLExporterDelete(SRInkHTMLExporter*) override {}

 private:
  static int Junk(const SRInkTextSink& sink) {
    // Appends 8 units, the full length of "halfword".
    sink.append(sink.context, u"halfword", 8);
    return 0;
  }
};

TEST_F(NoteContentTest, TextBeforeAnInkFailureIsDropped) {
  CTran tran(db());
  CItem* note = CreateNote(tran, Guid{}, u"", 0);
  const uint32_t resource_uid = AddResourceToNote(tran, note->uid(), u"ink", Bytes("ink bytes"));
  CItem* resource = tran.GetItem(resource_uid);
  ASSERT_NE(resource, nullptr);
  ASSERT_TRUE(tran.SetText(*resource, aid(Wk::RESOURCE_DATA_TYPE), 0,
                           std::u16string_view(u"application/vnd.scrivora.ink")));
  ASSERT_TRUE(SetRecognition(tran, *resource, 0, u"<recoIndex/>"));
  ASSERT_TRUE(SetNoteContent(
      tran, *note, Content(u"<sr-media type=\"application/vnd.scrivora.ink\" hash=\"cd\"/>")));
  EmptyInk ink;
  // The update still reports success; the text the component handed over is discarded, so neither
  // the title nor the plain text keep "halfword".
  ASSERT_TRUE(UpdateNoteContentAttributes(tran, note->uid(), ink));
  std::u16string title;
  ASSERT_TRUE(GetName(*note, title));
  EXPECT_EQ(title, u"Untitled note");
  EXPECT_EQ(note->Find(aid(Wk::CONTENT_PLAIN), kTextAfl)->GetText(), u"");
}

// A tag uid is refused with INVALID_PARAM and the tag's name is left untouched; a uid with no item
// fails with ITEM_NOT_FOUND.
TEST_F(NoteContentTest, OnlyNotesTheUnitOfWorkCanGive) {
  CTran tran(db());
  CItem* tag = CreateTag(tran, Guid{}, u"Keep me");
  ASSERT_NE(tag, nullptr);
  EXPECT_FALSE(UpdateNoteContentAttributes(tran, tag->uid()));
  EXPECT_EQ(LastError(), ErrorCode::INVALID_PARAM);
  std::u16string name;
  ASSERT_TRUE(GetName(*tag, name));
  EXPECT_EQ(name, u"Keep me");
  EXPECT_FALSE(UpdateNoteContentAttributes(tran, 0x7FFFFFF0));
  EXPECT_EQ(LastError(), ErrorCode::ITEM_NOT_FOUND);
}

TEST_F(NoteContentTest, PlainTextOfAStoredNote) {
  const uint32_t uid = NewNote(u"<div>One</div>two");
  std::u16string text;
  // Reads the committed content back; the div break becomes whitespace, which CollapseWhiteSpace
  // turns into one space.
  ASSERT_TRUE(GetNotePlainText(db(), uid, text));
  EXPECT_EQ(CollapseWhiteSpace(text), u"One two");
  const uint32_t empty = [&] {
    CTran tran(db());
    const uint32_t id = CreateNote(tran, Guid{}, u"Bare", 0)->uid();
    EXPECT_TRUE(tran.Commit());
    return id;
  }();
  // A note committed without content has no plain text, so the call fails.
  EXPECT_FALSE(GetNotePlainText(db(), empty, text));
}

}  // namespace
}  // namespace scrivora::test
