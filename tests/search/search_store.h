#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/scoped_time_zone.h"
#include "runtime/time.h"
#include "search/indexed_store.h"
#include "search/note_filter.h"
#include "store/tags.h"

namespace scrivora::test {

// 2008-03-12 15:30:00 UTC, a Wednesday: the clock of every search test.
inline constexpr int64_t kSearchNow = 1205335800000;

inline double Day(int32_t year, int32_t month, int32_t day) {
  return DayNumberFromFields({year, month, day, 0, 0, 0, 0});
}

// An indexed store in UTC at a fixed time, holding a few notes that between
// them have every kind of data the expressions test: titles, bodies, tags,
// notebooks, dates, sources, resources with types, file names, coordinates,
// attachment flags and recognition data, to-dos and encrypted text in SRML,
// an ink note, and a note in the trash. Notes are known by short names.
class SearchStoreTest : public IndexedStoreTest {
 protected:
  void SetUp() override {
    IndexedStoreTest::SetUp();
    CTran tran(db());
    work_ = Uid(CreateTag(tran, Guid{}, u"Work"));
    workshop_ = Uid(CreateTag(tran, Guid{}, u"workshop"));
    draft_ = Uid(CreateTag(tran, Guid{}, u"Draft"));
    travel_ = Uid(CreateNotebook(tran, Guid{}, u"Travel"));
    work_book_ = Uid(CreateNotebook(tran, Guid{}, u"Work"));
    my_book_ = Uid(CreateNotebook(tran, Guid{}, u"My  Book"));
    ASSERT_TRUE(tran.Commit()) << LastErrorName();

    Note("paris", u"Road trip 2008", u"paris hotel booking <sr-todo/>", Day(2008, 3, 10), travel_,
         {work_});
    Note("tripod", u"Tripod", u"camera gear e-mail <sr-todo checked=\"true\"/><sr-todo/>",
         Day(2008, 1, 5), work_book_, {workshop_, draft_});
    Note("plain", u"Road-trip notes", u"nothing here", 0, 0, {});
    Note("image", u"Photos", u"pictures <sr-crypt>c2VjcmV0</sr-crypt>", Day(2007, 6, 1), 0, {});
    Note("ink", u"",
         u"<sr-media type=\"application/vnd.scrivora.ink\" hash=\"ab\"/>"
         u"<sr-todo/><sr-crypt>x</sr-crypt>",
         Day(2007, 6, 1), 0, {});
    Note("trashed", u"Old trip", u"left behind", Day(2007, 6, 1), travel_, {work_});

    CTran more(db());
    CItem* tripod = more.GetItem(uid("tripod"));
    CItem* paris = more.GetItem(uid("paris"));
    ASSERT_TRUE(tripod && paris);
    more.SetDate(*tripod, aid(Wk::DATE_UPDATED), Day(2008, 3, 11));
    more.SetText(*paris, aid(Wk::SOURCE), 0, std::u16string_view(u"Mail"));
    CItem* image = more.GetItem(uid("image"));
    CItem* picture = CreateResource(more, Guid{}, u"");
    ASSERT_TRUE(image && picture);
    more.SetText(*picture, aid(Wk::RESOURCE_DATA_TYPE), 0, std::u16string_view(u"image/png"));
    more.SetText(*picture, aid(Wk::FILE_NAME), 0, std::u16string_view(u"Beach.png"));
    more.SetUInt(*picture, aid(Wk::ATTACHMENT), 0);
    SetCoordinate(more, *picture, aid(Wk::LATITUDE), 12.5);
    SetRecognition(more, *picture, 0,
                   u"<recoIndex docType=\"Handwritten\" objType=\"image\"><item/></recoIndex>");
    AddNoteResource(more, *image, picture->uid());
    ASSERT_TRUE(DeleteNote(more, uid("trashed")));
    ASSERT_TRUE(more.Commit()) << LastErrorName();
  }

  uint32_t uid(const std::string& name) const { return notes_.at(name); }
  std::vector<uint32_t> AllNotes() const {
    std::vector<uint32_t> uids;
    for (const auto& [name, uid] : notes_) uids.push_back(uid);
    return uids;
  }
  // The names of the notes among the uids, in name order.
  std::vector<std::string> NamesOf(const std::vector<uint32_t>& uids) const {
    std::vector<std::string> names;
    for (const auto& [name, uid] : notes_) {
      if (std::ranges::find(uids, uid) != uids.end()) names.push_back(name);
    }
    return names;
  }

  platform::ScopedClock clock_{[] { return kSearchNow; }};
  ScopedTimeZone zone_{"UTC0"};
  uint32_t work_ = 0, workshop_ = 0, draft_ = 0, travel_ = 0, work_book_ = 0, my_book_ = 0;

 private:
  static uint32_t Uid(const CItem* item) { return item ? item->uid() : 0; }

  // A committed note with its derived text (so the index holds it).
  void Note(const std::string& name, std::u16string_view title, std::u16string_view body,
            double created, uint32_t notebook, std::initializer_list<uint32_t> tags) {
    CTran tran(db());
    CItem* note = CreateNote(tran, Guid{}, title, 0);
    ASSERT_NE(note, nullptr) << LastErrorName();
    const uint32_t uid = note->uid();
    ASSERT_TRUE(SetNoteContent(tran, *note, Content(body)));
    if (created != 0) {
      tran.SetDate(*note, aid(Wk::DATE_CREATED), created);
    } else {
      tran.RemoveAttr(*note, aid(Wk::DATE_CREATED), kDateAfl);
    }
    if (notebook) {
      ASSERT_TRUE(SetNoteNotebook(tran, *note, notebook)) << LastErrorName();
    }
    const std::vector<uint32_t> tag_list(tags);
    if (!tag_list.empty()) {
      ASSERT_TRUE(AddNoteTags(tran, *note, tag_list)) << LastErrorName();
    }
    UpdateNoteContentAttributes(tran, uid);
    ASSERT_TRUE(tran.Commit()) << LastErrorName();
    notes_[name] = uid;
  }

  std::map<std::string, uint32_t> notes_;
};

}  // namespace scrivora::test
