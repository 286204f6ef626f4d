/*
 * Builds a NoteSummary for one note from the committed store in a single ordered scan of its attrs
 * rows. Load opens a Batch, which holds the read lock and an SQL read transaction, and feeds each
 * row to RowDispatch. RowDispatch routes the row by attribute type and aid into a summary field,
 * using member-pointer tables that map well-known attributes to fields. Once the scan ends, the
 * collected tag uids are turned into names, and the note's size and upload state are added through
 * the readers in notes.cpp.
 */
#include "store/note_loader.h"

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "runtime/text.h"
#include "store/attr.h"
#include "store/db_exception.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/notes.h"
#include "store/rw_lock.h"
#include "store/srbase.h"
#include "store/tags.h"

namespace scrivora {
namespace {

// Rows arrive sorted by aid, then afl. When several rows feed one field, the row with the highest
// aid and afl is applied last and wins.
constexpr SqlText kNoteRows =
    "SELECT data, aid, afl, csn FROM attrs WHERE uid = ? ORDER BY aid, afl";

// The plain fields of the summary, each filled from one well-known attribute.
struct TextField {
  Wk wk;
  std::u16string NoteSummary::*member;
};
struct NumberField {
  Wk wk;
  double NoteSummary::*member;
};

constexpr TextField kTextFields[] = {
    {Wk::AUTHOR, &NoteSummary::author},
    {Wk::SOURCE, &NoteSummary::source},
    {Wk::SOURCEURL, &NoteSummary::source_url},
    {Wk::SOURCEAPP, &NoteSummary::source_app},
};
// Coordinates are stored as text.
constexpr NumberField kCoordinateFields[] = {
    {Wk::LATITUDE, &NoteSummary::latitude},
    {Wk::LONGITUDE, &NoteSummary::longitude},
    {Wk::ALTITUDE, &NoteSummary::altitude},
};
// Dates are stored as 8-byte doubles, which Date below copies out.
constexpr NumberField kDateFields[] = {
    {Wk::DATE_CREATED, &NoteSummary::created},
    {Wk::DATE_UPDATED, &NoteSummary::updated},
    {Wk::DATE_DELETED, &NoteSummary::deleted},
    {Wk::SUBJECT_DATE, &NoteSummary::subject_date},
};

// Returns the entry whose well-known attribute maps to `aid` in this database, or null. It is a
// linear scan, so a row costs one aid lookup per table entry.
template <class Field, size_t N>
const Field* FieldOf(const CSRBase& database, const Field (&fields)[N], uint32_t aid) {
  for (const Field& field : fields) {
    if (database.aid(field.wk) == aid) return &field;
  }
  return nullptr;
}

// Returns the first four bytes of a LINK value in native byte order, or 0 when the value is
// shorter.
uint32_t FirstLink(std::span<const uint8_t> data) {
  uint32_t uid = 0;
  if (data.size() >= sizeof uid) std::memcpy(&uid, data.data(), sizeof uid);
  return uid;
}

// Returns every whole four-byte uid of a LINK value. Trailing bytes that do not fill a uid are
// dropped, so a 10-byte value gives 2 uids.
std::vector<uint32_t> Links(std::span<const uint8_t> data) {
  std::vector<uint32_t> uids(data.size() / 4);
  if (!uids.empty()) std::memcpy(uids.data(), data.data(), uids.size() * 4);
  return uids;
}

// One pass over a note's rows in (aid, afl) order. The TEXT and DATE matches
// ignore the value index, so the last matching row wins. The tags are only
// collected here; their names are read once the pass is over.
class RowDispatch {
 public:
  RowDispatch(const CSRBase& database, uint32_t flags, NoteSummary& summary)
      : database_(database), flags_(flags), summary_(summary) {}

  void Row(uint32_t aid, uint32_t afl, std::span<const uint8_t> data) {
    // Rows of any other attribute type are ignored.
    switch (static_cast<AttrType>(AflType(afl))) {
      case AttrType::TEXT:
        return Text(aid, data);
      case AttrType::DATE:
        return Date(aid, data);
      case AttrType::LINK:
        return Link(aid, afl, data);
      default:
        return;
    }
  }

  const std::vector<uint32_t>& tags() const { return tags_; }

 private:
  uint32_t aid(Wk wk) const { return database_.aid(wk); }

  void Text(uint32_t aid_, std::span<const uint8_t> data) {
    std::u16string* target = nullptr;
    // Aid 0 holds the item's title.
    if (aid_ == 0) {
      target = &summary_.title;
    } else if (aid_ == aid(Wk::CONTENT)) {
      // Content rows are skipped unless kLoadNoteContent is set, so the field then stays empty.
      if (flags_ & kLoadNoteContent) target = &summary_.content;
    } else if (const TextField* field = FieldOf(database_, kTextFields, aid_)) {
      target = &(summary_.*field->member);
    } else if (const NumberField* field = FieldOf(database_, kCoordinateFields, aid_)) {
      // Coordinates are parsed straight into their numeric field. `target` stays null, so the text
      // assignment below is skipped.
      summary_.*field->member = ParseCoordinate(StripTrailingNuls(data));
    }
    if (target) *target = Utf8ToUtf16(StripTrailingNuls(data));
  }

  void Date(uint32_t aid_, std::span<const uint8_t> data) {
    const NumberField* field = FieldOf(database_, kDateFields, aid_);
    if (!field) return;
    double value = 0;
    // A value shorter than a double leaves the field at 0.
    if (data.size() >= sizeof value) std::memcpy(&value, data.data(), sizeof value);
    summary_.*field->member = value;
  }

  void Link(uint32_t aid_, uint32_t afl, std::span<const uint8_t> data) {
    if (aid_ == aid(Wk::NOTEBOOK) || aid_ == aid(Wk::NOTEBOOKOLD)) {
      // Both aids fill one field. Since rows arrive by aid, a note holding both links keeps the
      // one whose aid sorts higher.
      if (data.size() >= 4) summary_.notebook = FirstLink(data);
    } else if (aid_ == aid(Wk::CATEGORY) || aid_ == aid(Wk::CATEGORYOLD)) {
      // Only the row of value index 0 supplies tags, and only with kLoadNoteTagText. CATEGORYOLD
      // covers a trashed note's tags.
      if ((afl & kAflIndexMask) == 0 && (flags_ & kLoadNoteTagText)) tags_ = Links(data);
    } else if (aid_ == aid(Wk::DELETED_NOTES)) {
      // Any DELETED_NOTES link row marks the note deleted, whatever its value.
      summary_.is_deleted = true;
    }
  }

  const CSRBase& database_;
  const uint32_t flags_;
  NoteSummary& summary_;
  std::vector<uint32_t> tags_;
};

// Each tag's name is its aid-0 text, read on the batch's connection. JoinTagNames then builds the
// one string.
std::u16string TagText(CConnection& connection, const std::vector<uint32_t>& tags) {
  std::vector<std::u16string> names;
  names.reserve(tags.size());
  for (uint32_t tag : tags) {
    std::string utf8;
    item_store::ReadText(connection, tag, 0, kTextAfl, utf8);
    names.push_back(Utf8ToUtf16(utf8));
  }
  return JoinTagNames(std::move(names));
}

}  // namespace

// Members are built in declaration order: the read lock, then the connection, then the read
// transaction on it. They are released in reverse order.
CNoteLoader::Batch::Batch(const CNoteLoader& loader)
    : lock_(loader.database().lock()),
      connection_(loader.database().Connection()),
      transaction_(*connection_) {}

void CNoteLoader::Load(uint32_t uid, uint32_t flags, NoteSummary& summary) const {
  // The reset makes fields absent from the rows keep their defaults rather than values from an
  // earlier load.
  summary = NoteSummary{};
  summary.uid = uid;
  // The batch lives for the whole load, so the tag, size and upload reads below run while its read
  // transaction is open.
  const Batch batch(*this);
  CConnection& connection = batch.connection();
  RowDispatch dispatch(database_, flags, summary);
  {
    // The statement is scoped so it is destroyed before the tag names, size and upload state issue
    // their own statements.
    CStatement st = connection.Statement(kNoteRows);
    if (!st.BindUInt(1, uid)) ThrowBindFailure("uid=%u", uid);
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
      // Column 0 is data, column 1 aid and column 2 afl, as kNoteRows selects them.
      dispatch.Row(st.ColumnUInt(1), st.ColumnUInt(2), st.ColumnBlob(0));
    }
    // A read that stops early (busy, I/O error, corruption) must not hand out
    // a half-filled record as if it were the note.
    if (rc != SQLITE_DONE) {
      throw CDBException(CDBException::None, sqlite3_errmsg(connection.handle()));
    }
  }
  // Tags are collected only with kLoadNoteTagText, so without that flag no name lookups are made.
  if (!dispatch.tags().empty()) summary.tags = TagText(connection, dispatch.tags());
  summary.size = GetNoteSize(database_, uid);
  summary.sync_required = NoteSyncRequired(database_, uid);
}

}  // namespace scrivora
