/*
 * Builds notes in one store, exports them with CSRExportWriter and imports the text into a second
 * store, then compares the two. MakeFullNote fills every attribute the export format carries, and
 * Snapshot reads those attributes back into a NoteSnapshot so the two stores can be compared with
 * one equality. Other tests pin the writer's exact layout, the base64 line splitting and the date
 * text that round-trips every second of a day. Further tests check that progress callbacks arrive
 * in order and that cancelling works. A throwing note builder or a full disk must still leave a
 * closed file. The last test checks the import rules for missing titles, duplicate tags and the
 * target notebook.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "interchange/export_format.h"
#include "interchange/interchange_store.h"
#include "runtime/time.h"
#include "store/stages/resource_data.h"

namespace scrivora::test {
namespace {

// The note content prolog ends in CRLF pairs; after the round trip these come back as LF, which
// the round-trip test accounts for.
constexpr std::u16string_view kPrologue =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    u"<!DOCTYPE sr-note SYSTEM \"https://xml.scrivora.com/pub/srml.dtd\">\r\n\r\n";

// Byte i is `seed + 7*i`, reduced modulo 256 by the cast. Seed 1 gives 1, 8, 15, and so on, so
// different sizes and seeds give different data and different MD5s.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// Everything of a note the export file carries, in comparable form.
struct NoteSnapshot {
  // Title, content, dates and note attributes keyed by name. A missing attribute reads as "-",
  // which keeps it apart from an empty one.
  std::map<std::string, std::string> values;
  // Tag names, sorted so that the order they were linked in does not matter.
  std::vector<std::string> tags;
  // One map per resource in the order GetNoteResources returns them, holding data, attributes,
  // recognition and any alternate data.
  std::vector<std::map<std::string, std::string>> resources;
  // The defaulted comparison lets one EXPECT_EQ compare every field, including each resource map.
  bool operator==(const NoteSnapshot&) const = default;
};

class ExportImportTest : public ::testing::Test {
 protected:
  // A note with every kind of attribute and two resources (one with an
  // alternative), tagged "Work" and "ideas".
  uint32_t MakeFullNote() {
    CTran tran(src_.db());
    // The title holds markup characters, an ampersand and non-ASCII letters, so escaping and UTF-8
    // encoding must both hold up in the round trip.
    CItem* note = CreateNote(tran, Guid{}, u"Trip <notes> & \u00e9t\u00e9", 0);
    const uint32_t uid = note->uid();
    const std::vector<uint8_t> image = Pattern(5000, 1);
    const Md5Digest digest = Md5(image.data(), image.size());
    // The body contains "]]>", which the writer's CDATA wrapping of content must carry through.
    // The sr-media hash is the MD5 of the image data, so the content refers to the first resource.
    EXPECT_TRUE(SetNoteContent(tran, *note,
                               std::u16string(kPrologue) +
                                   u"<sr-note><div>Body ]]> text</div><sr-media type=\"image/png\" "
                                   u"hash=\"" +
                                   DigestToText16(digest) + u"\"/></sr-note>"));
    // Day numbers with fractions; 0.25 and 0.5 are exactly 6:00 and 12:00, whole seconds that
    // survive the export's second precision.
    tran.SetDate(*note, src_.aid(Wk::DATE_CREATED), 733000.25);
    tran.SetDate(*note, src_.aid(Wk::DATE_UPDATED), 733001.5);
    tran.SetDate(*note, src_.aid(Wk::SUBJECT_DATE), 732000.0);
    SetCoordinate(tran, *note, src_.aid(Wk::LATITUDE), 48.5);
    SetCoordinate(tran, *note, src_.aid(Wk::LONGITUDE), -2.25);
    SetCoordinate(tran, *note, src_.aid(Wk::ALTITUDE), 120);
    tran.SetText(*note, src_.aid(Wk::AUTHOR), 0, u"Ann");
    tran.SetText(*note, src_.aid(Wk::SOURCE), 0, u"web.clip");
    tran.SetText(*note, src_.aid(Wk::SOURCEURL), 0, u"http://example.com/?a=1&b=2");
    tran.SetText(*note, src_.aid(Wk::SOURCEAPP), 0, u"app");
    for (std::u16string_view name : {u"Work", u"ideas"}) {
      const uint32_t tag = CreateTag(tran, Guid{}, name)->uid();
      AddNoteTags(tran, *note, std::span(&tag, 1));
    }
    const uint32_t res = AddResourceToNote(tran, uid, u"", image);
    CItem& r = *tran.GetItem(res);
    tran.SetText(r, src_.aid(Wk::RESOURCE_DATA_TYPE), 0, u"image/png");
    tran.SetUInt(r, src_.aid(Wk::RESOURCE_WIDTH), 640);
    tran.SetUInt(r, src_.aid(Wk::RESOURCE_HEIGHT), 480);
    tran.SetUInt(r, src_.aid(Wk::RESOURCE_DURATION), 7);
    SetRecognition(tran, r, 0, u"<recoIndex><item x=\"1\"/></recoIndex>");
    tran.SetText(r, src_.aid(Wk::SOURCEURL), 0, u"http://example.com/a.png");
    tran.SetDate(r, src_.aid(Wk::TIMESTAMP), 733000.0);
    SetCoordinate(tran, r, src_.aid(Wk::LATITUDE), 1.5);
    SetCoordinate(tran, r, src_.aid(Wk::LONGITUDE), 2.5);
    SetCoordinate(tran, r, src_.aid(Wk::ALTITUDE), 3.5);
    tran.SetText(r, src_.aid(Wk::CAMERA_MAKE), 0, u"Make");
    tran.SetText(r, src_.aid(Wk::CAMERA_MODEL), 0, u"Model");
    tran.SetText(r, src_.aid(Wk::RECO_TYPE), 0, u"handwritten");
    tran.SetText(r, src_.aid(Wk::FILE_NAME), 0, u"a.png");
    tran.SetUInt(r, src_.aid(Wk::ATTACHMENT), 1);
    // The alternate resource is created on its own, not added to the note, and is reached only
    // through the ALT_RESOURCE link set below.
    CItem* alt = CreateResource(tran, Guid{}, u"");
    const std::vector<uint8_t> alt_bytes = Pattern(300, 9);
    tran.SetBlob(*alt, src_.aid(Wk::RESOURCE_DATA), 0, alt_bytes);
    tran.SetUInt(*alt, src_.aid(Wk::RESOURCE_DATA_SIZE), 300);
    const uint32_t alt_uid = alt->uid();
    EXPECT_TRUE(tran.Link(r, src_.aid(Wk::ALT_RESOURCE), kListSide, std::span(&alt_uid, 1)));
    // This second resource has no data type set; on import it receives the default MIME type.
    AddResourceToNote(tran, uid, u"", Pattern(58, 3));  // no MIME type
    EXPECT_TRUE(tran.Commit()) << LastErrorName() << Utf16ToUtf8(tran.error_text());
    return uid;
  }

  static NoteSnapshot Snapshot(InterchangeStore& store, uint32_t uid) {
    CTran tran(store.db());
    const CItem& note = *tran.GetItem(uid);
    NoteSnapshot snapshot;
    // Reads a text attribute as UTF-8, or "-" when the item has none.
    auto text = [&](const CItem& item, Wk wk) {
      const CAttr* attr = item.Find(store.aid(wk), kTextAfl);
      return attr ? std::string(attr->GetTextUtf8()) : std::string("-");
    };
    // Dates are compared as export text, so both sides are cut to whole seconds before the
    // comparison.
    auto date = [&](const CItem& item, Wk wk) {
      const CAttr* attr = item.Find(store.aid(wk), kDateAfl);
      return attr ? Utf16ToUtf8(FormatExportDate(attr->GetDate())) : std::string("-");
    };
    std::u16string name;
    GetName(note, name);
    std::string content;
    GetNoteContent(tran, note, content);
    snapshot.values = {{"title", Utf16ToUtf8(name)},
                       {"content", content},
                       {"created", date(note, Wk::DATE_CREATED)},
                       {"updated", date(note, Wk::DATE_UPDATED)},
                       {"subject", date(note, Wk::SUBJECT_DATE)}};
    for (Wk wk : {Wk::LATITUDE, Wk::LONGITUDE, Wk::ALTITUDE, Wk::AUTHOR, Wk::SOURCE, Wk::SOURCEURL,
                  Wk::SOURCEAPP}) {
      snapshot.values[std::string(WellKnown(wk).name)] = text(note, wk);
    }
    for (uint32_t tag : GetNoteTags(tran, note)) {
      std::u16string tag_name;
      GetName(*tran.GetItem(tag), tag_name);
      snapshot.tags.push_back(Utf16ToUtf8(tag_name));
    }
    std::sort(snapshot.tags.begin(), snapshot.tags.end());
    for (uint32_t res : GetNoteResources(tran, note)) {
      const CItem& r = *tran.GetItem(res);
      std::map<std::string, std::string> values;
      std::vector<uint8_t> bytes;
      GetResourceData(store.db(), res, bytes);
      values["data"] = std::string(bytes.begin(), bytes.end());
      for (Wk wk :
           {Wk::RESOURCE_DATA_TYPE, Wk::SOURCEURL, Wk::LATITUDE, Wk::LONGITUDE, Wk::ALTITUDE,
            Wk::CAMERA_MAKE, Wk::CAMERA_MODEL, Wk::RECO_TYPE, Wk::FILE_NAME}) {
        values[std::string(WellKnown(wk).name)] = text(r, wk);
      }
      values["timestamp"] = date(r, Wk::TIMESTAMP);
      for (Wk wk :
           {Wk::RESOURCE_WIDTH, Wk::RESOURCE_HEIGHT, Wk::RESOURCE_DURATION, Wk::ATTACHMENT}) {
        const CAttr* attr = r.Find(store.aid(wk), kUIntAfl);
        values[std::string(WellKnown(wk).name)] = attr ? std::to_string(attr->GetUInt()) : "-";
      }
      std::string reco;
      GetRecognition(tran, r, 0, reco);
      values["reco"] = reco;
      // A resource's alternate data is stored under one key, so with several alternates the last
      // one read is kept.
      for (uint32_t alt : LinkTargets(r, store.aid(Wk::ALT_RESOURCE), kListSide)) {
        GetResourceData(store.db(), alt, bytes);
        values["alternate"] = std::string(bytes.begin(), bytes.end());
      }
      snapshot.resources.push_back(values);
    }
    return snapshot;
  }

  // Writes the export into a string. The check below ties the return value to the writer's error:
  // true exactly when the error is NONE.
  std::string Export(std::vector<uint32_t> uids, bool exclude_tags, ExportError* error = nullptr,
                     ISRExportProgress* progress = nullptr) {
    StringStream stream;
    CSRExportWriter writer(src_.db(), stream, progress);
    const bool ok = writer.Export(uids, exclude_tags);
    if (error) *error = writer.error();
    EXPECT_EQ(ok, writer.error() == ExportError::NONE);
    return stream.text;
  }

  InterchangeStore src_;
  InterchangeStore dst_;
};

TEST_F(ExportImportTest, RoundTripGivesBackEqualNotesTagsAndResourceBytes) {
  const uint32_t full = MakeFullNote();
  uint32_t bare;
  {
    CTran tran(src_.db());
    bare = CreateNote(tran, Guid{}, u"", 0)->uid();
    // A tag of the same name in other case already exists in the target.
    ASSERT_TRUE(tran.Commit());
    CTran other(dst_.db());
    // The target already holds "WORK", which must be reused for the imported "Work" instead of
    // getting a second tag.
    CreateTag(other, Guid{}, u"WORK");
    ASSERT_TRUE(SetDefaultNotebook(other, CreateNotebook(other, Guid{}, u"Mine")->uid()));
    ASSERT_TRUE(other.Commit());
  }
  const std::string file = Export({full, bare}, false);
  const ImportOutcome outcome = ImportText(dst_.db(), dst_.folder(), file);
  ASSERT_TRUE(outcome.ok) << ImportErrorName(static_cast<int32_t>(outcome.error)) << outcome.text;
  ASSERT_EQ(outcome.notes.size(), 2u);

  NoteSnapshot expected = Snapshot(src_, full);
  NoteSnapshot actual = Snapshot(dst_, outcome.notes[0]);
  // Sorted byte-wise, 'W' comes before 'i', so the reused upper-case tag lists first.
  expected.tags = {"WORK", "ideas"};  // the existing tag is reused
  // An XML reader hands line breaks over as LF.
  std::string& content = expected.values["content"];
  // Erasing one character at each "\r\n" removes the '\r' and leaves the LF.
  for (size_t at; (at = content.find("\r\n")) != std::string::npos;) content.erase(at, 1);
  EXPECT_EQ(actual.values, expected.values);
  EXPECT_EQ(actual.tags, expected.tags);
  ASSERT_EQ(actual.resources.size(), 2u);
  EXPECT_EQ(actual.resources[0], expected.resources[0]);
  // The resource that had no MIME type is expected back with the octet-stream default; all its
  // other values must match.
  expected.resources[1]["RESOURCE_DATA_TYPE"] = "application/octet-stream";
  EXPECT_EQ(actual.resources[1], expected.resources[1]);
  {
    // Named by the MD5 of their data, as the content refers to them.
    CTran tran(dst_.db());
    for (uint32_t res : GetNoteResources(tran, *tran.GetItem(outcome.notes[0]))) {
      std::vector<uint8_t> bytes;
      GetResourceData(dst_.db(), res, bytes);
      std::u16string name;
      GetName(*tran.GetItem(res), name);
      // Each imported resource is named by the text form of the MD5 of its own bytes, the same
      // form the content's hash attributes use.
      EXPECT_EQ(name, DigestToText16(Md5(bytes.data(), bytes.size())));
    }
  }

  // The bare note came back with the defaults the writer fills in.
  const NoteSnapshot defaults = Snapshot(dst_, outcome.notes[1]);
  // An empty title is written as "Untitled note", and missing content as an empty sr-note with a
  // white background.
  EXPECT_EQ(defaults.values.at("title"), "Untitled note");
  EXPECT_NE(defaults.values.at("content").find("<sr-note bgcolor=\"#FFFFFF\"></sr-note>"),
            std::string::npos);
}

TEST_F(ExportImportTest, WriterLayout) {
  CTran tran(src_.db());
  CItem* note = CreateNote(tran, Guid{}, u"", 0);
  const uint32_t uid = note->uid();
  SetNoteContent(tran, *note, u"<sr-note/>");
  tran.SetDate(*note, src_.aid(Wk::DATE_CREATED),
               DayNumberFromFields({2009, 3, 14, 15, 26, 7}) + 0.9 / 86400);
  const uint32_t tag = CreateTag(tran, Guid{}, u"t")->uid();
  AddNoteTags(tran, *note, std::span(&tag, 1));
  AddResourceToNote(tran, uid, u"", Pattern(57, 0));
  AddResourceToNote(tran, uid, u"", Pattern(58, 0));
  AddResourceToNote(tran, uid, u"", {});
  ASSERT_TRUE(tran.Commit());

  const std::string text = Export({uid}, false);
  const std::string prolog =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE sr-export SYSTEM "
      "\"https://xml.scrivora.com/pub/scrivora-export.dtd\">\r\n<sr-export export-date=\"";
  EXPECT_EQ(text.substr(0, prolog.size()), prolog);
  // Header attributes, the default title, CDATA content, the created date, the tag and the opening
  // of the first resource must appear in this order with no whitespace between them.
  EXPECT_NE(text.find("Z\" application=\"Scrivora/Windows\" version=\"3.0\">\r\n<note><title>"
                      "Untitled note</title><content><![CDATA[<sr-note/>]]></content>"
                      "<created>20090314T152607Z</created><tag>t</tag><resource>"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("</note></sr-export>\r\n"));
  // 57 bytes: one line of 76; 58 bytes: a second line of 4.
  std::string line57, line58;
  AppendUtf16ToUtf8(
      [] {
        std::u16string s;
        AppendBase64Lines(s, Pattern(57, 0));
        return s;
      }(),
      line57);
  AppendUtf16ToUtf8(
      [] {
        std::u16string s;
        AppendBase64Lines(s, Pattern(58, 0));
        return s;
      }(),
      line58);
  // 57 bytes are exactly 19 groups of 3, giving 76 characters, written as a leading CRLF, the line
  // and a closing CRLF.
  EXPECT_EQ(line57.size(), 2u + 76 + 2);
  // One more byte makes a padded group of 4 characters on a line of its own, with its own CRLF.
  EXPECT_EQ(line58.size(), 2u + 76 + 2 + 4 + 2);
  EXPECT_NE(text.find("<data encoding=\"base64\">" + line57 + "</data>"), std::string::npos);
  EXPECT_NE(text.find("<data encoding=\"base64\">" + line58 + "</data>"), std::string::npos);
  // A resource with no bytes is written as an empty data element and gets the octet-stream MIME
  // type.
  EXPECT_NE(text.find("<data/><mime>application/octet-stream</mime>"), std::string::npos);

  // With exclude_tags set, no tag element is written at all.
  EXPECT_EQ(Export({uid}, true).find("<tag>"), std::string::npos);
}

TEST_F(ExportImportTest, ResourcesWithoutReadableBytesComeBackEmptyWithTheirNote) {
  // One resource's bytes were never stored, the other's stored row is gone;
  // the content names both.
  const std::vector<uint8_t> lost = Pattern(2000, 5);
  const Md5Digest lost_digest = Md5(lost.data(), lost.size());
  const Md5Digest never_digest = Md5(std::string_view("never downloaded"));
  uint32_t uid;
  {
    CTran tran(src_.db());
    CItem* note = CreateNote(tran, Guid{}, u"kept", 0);
    uid = note->uid();
    ASSERT_TRUE(SetNoteContent(tran, *note,
                               std::u16string(kPrologue) + u"<sr-note><sr-media hash=\"" +
                                   DigestToText16(lost_digest) + u"\"/><sr-media hash=\"" +
                                   DigestToText16(never_digest) + u"\"/></sr-note>"));
    AddResourceToNote(tran, uid, u"", lost);
    CItem& never = *tran.GetItem(AddResourceToNote(tran, uid, u"", {}));
    tran.SetBlob(never, src_.aid(Wk::RESOURCE_DATA_MD5), 0, never_digest);
    ASSERT_TRUE(tran.Commit());
  }
  // Deletes the rows holding resource bytes directly through SQL, so neither resource has readable
  // data at export time.
  ASSERT_TRUE(src_.db().Connection()->Execute("DELETE FROM resources"));

  ExportError error;
  const std::string file = Export({uid}, false, &error);
  // The export still finishes and still writes the note, but reports CANT_ADD_ELEMENT for the
  // missing bytes.
  EXPECT_EQ(error, ExportError::CANT_ADD_ELEMENT);
  size_t empty_data = 0;
  // Counts non-overlapping occurrences; stepping `at` one past each hit starts the next search
  // after it.
  for (size_t at = 0; (at = file.find("<resource><data/>", at)) != std::string::npos; ++at) {
    ++empty_data;
  }
  EXPECT_EQ(empty_data, 2u);

  {
    CTran tran(dst_.db());
    ASSERT_TRUE(SetDefaultNotebook(tran, CreateNotebook(tran, Guid{}, u"Mine")->uid()));
    ASSERT_TRUE(tran.Commit());
  }
  const ImportOutcome outcome = ImportText(dst_.db(), dst_.folder(), file);
  // A resource with empty data is not an import error; the note and both resources come back.
  EXPECT_TRUE(outcome.ok) << ImportErrorName(static_cast<int32_t>(outcome.error)) << outcome.text;
  ASSERT_EQ(outcome.notes.size(), 1u);
  const NoteSnapshot back = Snapshot(dst_, outcome.notes[0]);
  EXPECT_NE(back.values.at("content").find(DigestToText(lost_digest)), std::string::npos);
  ASSERT_EQ(back.resources.size(), 2u);
  EXPECT_EQ(back.resources[0].at("data"), "");
  EXPECT_EQ(back.resources[1].at("data"), "");
}

// Each whole second of one day must format to the expected text and parse back to the very same
// double, not just a close one.
TEST(ExportDateTest, EveryWholeSecondOfADayRoundTripsExactly) {
  for (int32_t second = 0; second < 86400; ++second) {
    // Second 3725, for example, gives hour 1, minute 2 and second 5.
    const CalendarFields fields{2009, 3, 14, second / 3600, second / 60 % 60, second % 60};
    const double day = DayNumberFromFields(fields);
    char expected[32];
    std::snprintf(expected, sizeof expected, "20090314T%02d%02d%02dZ", fields.hour, fields.minute,
                  fields.second);
    const std::u16string text = FormatExportDate(day);
    ASSERT_EQ(Utf16ToUtf8(text), expected);
    double back = 0;
    ASSERT_TRUE(ParseExportDate(text, back));
    ASSERT_EQ(back, day) << expected;
  }
  // A fraction of a second is cut off, also just before midnight.
  EXPECT_EQ(FormatExportDate(DayNumberFromFields({2009, 3, 14, 23, 59, 59}) + 0.999 / 86400),
            u"20090314T235959Z");
}

// Records the progress calls of an export; cancels at the call given.
class RecordingProgress final : public ISRExportProgress {
 public:
  // `cancel_at` counts Progress calls from 0; the default of -1 never matches, so it never
  // cancels.
  explicit RecordingProgress(int cancel_at = -1) : cancel_at_(cancel_at) {}
  void Begin(CSRExportWriter&) override { calls.push_back("begin"); }
  void OnNote(CSRExportWriter&, CXMLElement&, uint32_t uid) override {
    calls.push_back("note " + std::to_string(uid));
  }
  void Progress(CSRExportWriter& writer, uint32_t index, uint32_t total, bool* cancel) override {
    calls.push_back(std::to_string(index) + "/" + std::to_string(total));
    // "begin" and the current report are already in `calls`, so size minus 2 is the index of this
    // Progress call. With cancel_at 0, the first report cancels, before any note is built.
    if (static_cast<int>(calls.size()) - 2 == cancel_at_) {
      *cancel = true;
      writer.set_error(ExportError::EXPORT_CANCELLED);
    }
  }
  void End(CSRExportWriter&) override { calls.push_back("end"); }
  std::vector<std::string> calls;

 private:
  int cancel_at_;
};

TEST_F(ExportImportTest, ProgressCancelAndItemsThatAreNotNotes) {
  CTran tran(src_.db());
  const uint32_t a = CreateNote(tran, Guid{}, u"a", 0)->uid();
  const uint32_t notebook = CreateNotebook(tran, Guid{}, u"nb")->uid();
  ASSERT_TRUE(tran.Commit());

  RecordingProgress empty;
  // An empty list still writes a complete root element and sends exactly one report, 0/0, between
  // Begin and End.
  const std::string nothing = Export({}, false, nullptr, &empty);
  EXPECT_TRUE(nothing.ends_with(">\r\n</sr-export>\r\n"));
  EXPECT_EQ(empty.calls, (std::vector<std::string>{"begin", "0/0", "end"}));

  ExportError error;
  RecordingProgress skip;
  // The notebook and the nonexistent uid each get a progress report but no OnNote call. Only note
  // `a` is written.
  const std::string mixed = Export({notebook, a, 999999}, false, &error, &skip);
  EXPECT_EQ(error, ExportError::ITEM_NOT_FOUND);  // the last failure wins
  EXPECT_EQ(skip.calls,
            (std::vector<std::string>{"begin", "0/3", "1/3", "note " + std::to_string(a), "2/3",
                                      "3/3", "end"}));
  EXPECT_NE(mixed.find("<title>a</title>"), std::string::npos);

  RecordingProgress cancel(0);
  const std::string cancelled = Export({a}, false, &error, &cancel);
  EXPECT_EQ(error, ExportError::EXPORT_CANCELLED);
  EXPECT_EQ(cancelled.find("<note>"), std::string::npos);
  EXPECT_TRUE(cancelled.ends_with("</sr-export>\r\n"));
  // 1/8 is 12.5%, which rounds down to 12; 2/3 is 66.7%, which rounds up to 67.
  EXPECT_EQ(ProgressPercent(1, 8), 12);  // an exact half goes down
  EXPECT_EQ(ProgressPercent(2, 3), 67);
}

// Throws while building the note given; at End, reads what the file holds.
class ThrowingProgress final : public ISRExportProgress {
 public:
  // `throw_for` is the uid whose OnNote throws; `file` is read back in End to see what already
  // reached the disk.
  ThrowingProgress(uint32_t throw_for, std::filesystem::path file)
      : throw_for_(throw_for), file_(std::move(file)) {}
  void Begin(CSRExportWriter&) override {}
  void OnNote(CSRExportWriter&, CXMLElement&, uint32_t uid) override {
    if (uid == throw_for_) throw std::runtime_error("note builder failed");
  }
  void Progress(CSRExportWriter&, uint32_t, uint32_t, bool*) override {}
  // Reading the file from disk here shows which bytes the writer had flushed before it called End.
  void End(CSRExportWriter&) override {
    ended = true;
    std::ifstream in(file_, std::ios::binary);
    at_end.assign(std::istreambuf_iterator<char>(in), {});
  }
  bool ended = false;
  std::string at_end;

 private:
  uint32_t throw_for_;
  std::filesystem::path file_;
};

TEST_F(ExportImportTest, FailingNoteOrFullDiskStillEndsTheFile) {
  CTran tran(src_.db());
  const uint32_t a = CreateNote(tran, Guid{}, u"a", 0)->uid();
  const uint32_t b = CreateNote(tran, Guid{}, u"b", 0)->uid();
  ASSERT_TRUE(tran.Commit());
  const std::vector<uint32_t> notes = {a, b};

  // The failed note is left out, the next one written, and every byte is in
  // the file before End.
  const std::filesystem::path path = src_.folder() / "out.xml";
  // The file stream is wrapped in CSRExportFile so the writer sees the file through its stream
  // interface.
  CXMLFileStream file;
  ASSERT_TRUE(file.Open(Utf8ToUtf16(path.string()), CXMLFileStream::Mode::Create));
  CSRExportFile stream(file);
  ThrowingProgress progress(a, path);
  CSRExportWriter writer(src_.db(), stream, &progress);
  // The exception thrown for `a` does not escape Export; it turns into CANT_ADD_ELEMENT, `a` is
  // left out and `b` is still written.
  EXPECT_FALSE(writer.Export(notes, false));
  EXPECT_EQ(writer.error(), ExportError::CANT_ADD_ELEMENT);
  EXPECT_EQ(progress.at_end.find("<title>a</title>"), std::string::npos);
  EXPECT_NE(progress.at_end.find("<title>b</title>"), std::string::npos);
  EXPECT_TRUE(progress.at_end.ends_with("</note></sr-export>\r\n"));

  CXMLFileStream full;
  // On /dev/full every write fails with ENOSPC. The writer must report CANT_WRITE_STREAM and still
  // call End.
  ASSERT_TRUE(full.Open(u"/dev/full", CXMLFileStream::Mode::Create));
  CSRExportFile full_stream(full);
  ThrowingProgress none(0, "/dev/null");
  CSRExportWriter full_writer(src_.db(), full_stream, &none);
  EXPECT_FALSE(full_writer.Export(notes, false));
  EXPECT_EQ(full_writer.error(), ExportError::CANT_WRITE_STREAM);
  EXPECT_EQ(full_stream.error(), ENOSPC);
  EXPECT_TRUE(none.ended);
}

TEST_F(ExportImportTest, ImportRulesForTitlesTagsAndNotebooks) {
  const std::string file =
      "<?xml version=\"1.0\"?>\n<sr-export export-date=\"20090314T152607Z\" application=\"x\">"
      "<note><content><![CDATA[<sr-note>First line</sr-note>]]></content>"
      "<tag> Home </tag><tag>home</tag><tag></tag></note>"
      "<note><title>T</title><content>c</content><resource><data>AAEC\nAw==</data>"
      "<width>12px</width></resource></note></sr-export>";
  const std::filesystem::path path = dst_.folder() / "rules.xml";
  WriteFile(path, file);
  // The third argument names the notebook that receives the imported notes.
  const ImportOutcome outcome = ImportFile(dst_.db(), path, u"Imported");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, static_cast<ImportError>(58));  // INVALID_RESOURCE_WIDTH
  ASSERT_EQ(outcome.notes.size(), 2u);
  NoteSnapshot first = Snapshot(dst_, outcome.notes[0]);
  // With no title element, the title is taken from the first line of the content's text.
  EXPECT_EQ(first.values["title"], "First line");  // derived from the content
  // " Home " is trimmed, "home" differs from it only in case and is dropped as a duplicate, and
  // the empty tag is skipped.
  EXPECT_EQ(first.tags, std::vector<std::string>{"Home"});
  NoteSnapshot second = Snapshot(dst_, outcome.notes[1]);
  ASSERT_EQ(second.resources.size(), 1u);
  // Base64 split across a newline still decodes. The width "12px" raises the error checked above,
  // yet the resource and its note are kept.
  EXPECT_EQ(second.resources[0]["data"], std::string("\0\1\2\3", 4));
  CTran tran(dst_.db());
  std::u16string notebook;
  GetName(*tran.GetItem(GetNoteNotebook(tran, *tran.GetItem(outcome.notes[0]))), notebook);
  // The imported notes go into a notebook named after the ImportFile argument, not into a default
  // notebook.
  EXPECT_EQ(notebook, u"Imported");
}

}  // namespace
}  // namespace scrivora::test
