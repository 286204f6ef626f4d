/*
 * Keeps two tables, note_attr and resource_attr, with one row per listed note or resource. Their
 * columns are copied from item attributes, plus notebook and tag names, a sync flag and a size. On
 * open, a table whose shape or row counts differ from the stored lists is rebuilt. In a commit,
 * BeforeCommit inserts, updates, renames and deletes rows and records pending uids; InCommit then
 * computes sync and size for those uids from the saved rows through StoredSizes. Failures here set
 * the thread's error code but refuse the commit only when the transaction has ended.
 */
#include "store/stages/summary_tables.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "runtime/block_timer.h"
#include "runtime/global.h"
#include "runtime/text.h"
#include "store/db_exception.h"
#include "store/db_transaction.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/item_tables.h"
#include "store/notes.h"
#include "store/rw_lock.h"
#include "store/stages/tolerated_failure.h"
#include "store/stages/uid_set.h"
#include "store/tags.h"

namespace scrivora {

// What a row needs beyond its item: the names of the notebooks and tags it
// links to, as the unit of work or the store has them.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Gives the name of a notebook or tag uid. TranSource answers with the names as the unit of work
  // has them, StoredSource with the stored ones.
  virtual std::u16string NameOf(uint32_t uid) = 0;
};

namespace {

// A value as bound: NULL, an integer, a real or UTF-8 text.
struct Cell {
  // Null is the default, and the factories below turn empty text and zero numbers into it, so a
  // missing attribute and an empty one give the same NULL column.
  enum Kind { Null, Int, Real, Text } kind = Null;
  int64_t integer = 0;
  double real = 0;
  std::string text;
};

Cell TextCell(std::string_view utf8) {
  Cell cell;
  if (!utf8.empty()) {
    cell.kind = Cell::Text;
    cell.text = utf8;
  }
  return cell;
}
Cell RealCell(double value) {
  Cell cell;
  if (value != 0) {
    cell.kind = Cell::Real;
    cell.real = value;
  }
  return cell;
}
// Counts and flags: 0 is bound as NULL, except where `zero_is_null` is off.
Cell IntCell(int64_t value, bool zero_is_null = true) {
  Cell cell;
  if (value != 0 || !zero_is_null) {
    cell.kind = Cell::Int;
    cell.integer = value;
  }
  return cell;
}

// Each kind binds with its own binder; Null falls out of the switch and binds SQL NULL.
bool BindCell(CStatement& st, int index, const Cell& cell) {
  switch (cell.kind) {
    case Cell::Int:
      return st.BindInt64(index, cell.integer);
    case Cell::Real:
      return st.BindDouble(index, cell.real);
    case Cell::Text:
      return st.BindText(index, cell.text);
    case Cell::Null:
      break;
  }
  return st.BindNull(index);
}

// A statement on a summary table. One that cannot be prepared (the table is
// gone or of another shape) sets `code` and returns false: a summary table
// never fails the commit, the next open rebuilds it.
bool Prepare(CConnection& connection, const SqlText& sql, ErrorCode code, CStatement& st) {
  try {
    st = connection.Statement(sql);
    return true;
  } catch (const CDBException& e) {
    // Only a failure to get the statement is tolerated; any other database exception still goes up
    // to the caller.
    if (e.kind() != CDBException::CantGetStatement) throw;
    e.Report();
    return Fail(code);
  }
}

}  // namespace

// A source attribute of a column: the item's name (aid 0), or a well-known
// attribute with its flags (links compared without their MULTI bits).
struct ColumnSource {
  // None marks an unused slot of SummaryColumn::sources, and UpdateChangedColumns skips such
  // slots.
  enum Kind { None, Name, Attr } kind = None;
  Wk wk = Wk::ATTRIBUTES;
  uint32_t afl = 0;
};

struct RowContext {
  const CSRBase& database;
  const CItem& item;
  RowSource& source;
  uint32_t aid(Wk wk) const { return database.aid(wk); }
};

// One column: its definition, how its value is made from an item (null for
// the columns the in-commit work fills), which attributes it follows, and
// whether their removal clears it.
struct SummaryColumn {
  const char* name;
  const char* type;
  const char* constraint;
  const char* collation;  // null: none (BINARY)
  // Null for sync and size, which InsertRow's computed path or InCommit fill instead.
  Cell (*value)(const RowContext&);
  // Up to two attributes the column depends on. For example, notebook follows both NOTEBOOK and
  // NOTEBOOKOLD, because which of them counts depends on the note's list.
  ColumnSource sources[2];
  // Whether the column is set to NULL once all its sources are gone and at least one of them was
  // removed in the unit of work.
  bool clears_on_removal;
};

namespace {

constexpr ColumnSource NameSource() {
  return {ColumnSource::Name, Wk::ATTRIBUTES, 0};
}
constexpr ColumnSource Src(Wk wk, uint32_t afl) {
  return {ColumnSource::Attr, wk, afl};
}

const CAttr* FindSource(const CSRBase& database, const CItem& item, const ColumnSource& source) {
  switch (source.kind) {
    case ColumnSource::Name:
      return item.Find(0, kTextAfl);
    case ColumnSource::Attr:
      // Links match whatever their MULTI bits; values only their exact flags.
      return AflType(source.afl) == kLinkAfl ? item.FindLink(database.aid(source.wk), source.afl)
                                             : item.Find(database.aid(source.wk), source.afl);
    case ColumnSource::None:
      break;
  }
  return nullptr;
}

uint32_t SourceAid(const CSRBase& database, const ColumnSource& source) {
  // The Name source yields aid 0, the aid the name attribute is found under, so a removed name
  // shows up in removed_aids like any other attribute.
  return source.kind == ColumnSource::Attr ? database.aid(source.wk) : 0;
}

// --- Values (the binders of the two tables) ---

bool IsListMember(const RowContext& row, Wk list) {
  const uint32_t aid = row.aid(list);
  const CAttr* attr = row.item.Find(aid, kMemberSide);
  // A list is read as the item whose uid equals its aid, as StoredList does when it passes the
  // same aid for both. An item is a member when its member-side link of that aid lists the aid
  // itself. binary_search needs those links sorted.
  return attr && attr->type() == AttrType::LINK && std::ranges::binary_search(attr->Links(), aid);
}

std::vector<uint32_t> Targets(const RowContext& row, Wk wk, uint32_t afl) {
  return LinkTargets(row.item, row.aid(wk), afl);
}

Cell Text(const RowContext& row, Wk wk) {
  const CAttr* attr = row.item.Find(row.aid(wk), kTextAfl);
  return attr ? TextCell(attr->GetTextUtf8()) : Cell{};
}
Cell Date(const RowContext& row, Wk wk) {
  const CAttr* attr = row.item.Find(row.aid(wk), kDateAfl);
  return attr ? RealCell(attr->GetDate()) : Cell{};
}
Cell UInt(const RowContext& row, Wk wk) {
  const CAttr* attr = row.item.Find(row.aid(wk), kUIntAfl);
  return attr ? IntCell(attr->GetUInt()) : Cell{};
}
Cell Coordinate(const RowContext& row, Wk wk) {
  return RealCell(GetCoordinate(row.item, row.aid(wk)));
}
Cell FirstTarget(const RowContext& row, Wk wk) {
  const std::vector<uint32_t> uids = Targets(row, wk, kMemberSide);
  return uids.empty() ? Cell{} : IntCell(uids.front());
}

Cell UidValue(const RowContext& row) {
  // The uid is bound even when it is 0, because it is the primary key.
  return IntCell(row.item.uid(), false);
}
Cell TitleValue(const RowContext& row) {
  const CAttr* name = row.item.Find(0, kTextAfl);
  return name ? TextCell(name->GetTextUtf8()) : Cell{};
}

Cell NotebookValue(const RowContext& row) {
  // An active note names its notebook through NOTEBOOK, and any other note through NOTEBOOKOLD.
  // Only the first target counts, and its name comes from the row source.
  const Wk attr = IsListMember(row, Wk::ACTIVE_NOTES) ? Wk::NOTEBOOK : Wk::NOTEBOOKOLD;
  const std::vector<uint32_t> uids = Targets(row, attr, kNoteNotebookSide);
  if (uids.empty()) return {};
  return TextCell(Utf16ToUtf8(row.source.NameOf(uids.front())));
}

Cell TagsValue(const RowContext& row) {
  // Deleted notes take their tags from CATEGORYOLD and every other note from CATEGORY. With no
  // tags the joined text is empty and binds NULL.
  const Wk attr = IsListMember(row, Wk::DELETED_NOTES) ? Wk::CATEGORYOLD : Wk::CATEGORY;
  std::vector<std::u16string> names;
  for (uint32_t uid : Targets(row, attr, kNoteTagSide)) names.push_back(row.source.NameOf(uid));
  return TextCell(Utf16ToUtf8(JoinTagNames(std::move(names))));
}

Cell IsDeletedValue(const RowContext& row) {
  // Bound as 0 rather than NULL, so active rows match the is_deleted = 0 of kCountActiveRows; a
  // NULL would match neither count query.
  return IntCell(IsListMember(row, Wk::DELETED_NOTES) ? 1 : 0, false);
}

// clang-format off
#define TEXT_OF(wk) [](const RowContext& r) { return Text(r, Wk::wk); }
#define DATE_OF(wk) [](const RowContext& r) { return Date(r, Wk::wk); }
#define UINT_OF(wk) [](const RowContext& r) { return UInt(r, Wk::wk); }
#define COORD_OF(wk) [](const RowContext& r) { return Coordinate(r, Wk::wk); }

// The column order is the table's order: InsertSql inserts by position with no column list. The
// coordinate columns follow TEXT attributes, read through GetCoordinate.
constexpr SummaryColumn kNoteColumns[] = {
    {"uid", "INTEGER", "PRIMARY KEY", nullptr, UidValue, {}, false},
    {"title", "TEXT", "DEFAULT NULL", "NOCASEUTF8", TitleValue, {NameSource()}, true},
    {"author", "TEXT", "DEFAULT NULL", "NOCASEUTF8", TEXT_OF(AUTHOR), {Src(Wk::AUTHOR, kTextAfl)}, true},
    {"notebook", "TEXT", "DEFAULT NULL", "NOCASEUTF8", NotebookValue,
     {Src(Wk::NOTEBOOK, kNoteNotebookSide), Src(Wk::NOTEBOOKOLD, kNoteNotebookSide)}, true},
    {"tags", "TEXT", "DEFAULT NULL", "NOCASEUTF8", TagsValue,
     {Src(Wk::CATEGORY, kNoteTagSide), Src(Wk::CATEGORYOLD, kNoteTagSide)}, true},
    {"date_created", "REAL", "DEFAULT NULL", nullptr, DATE_OF(DATE_CREATED), {Src(Wk::DATE_CREATED, kDateAfl)}, true},
    {"date_updated", "REAL", "DEFAULT NULL", nullptr, DATE_OF(DATE_UPDATED), {Src(Wk::DATE_UPDATED, kDateAfl)}, true},
    {"date_deleted", "REAL", "DEFAULT NULL", nullptr, DATE_OF(DATE_DELETED), {Src(Wk::DATE_DELETED, kDateAfl)}, true},
    {"date_subject", "REAL", "DEFAULT NULL", nullptr, DATE_OF(SUBJECT_DATE), {Src(Wk::SUBJECT_DATE, kDateAfl)}, true},
    {"source", "TEXT", "DEFAULT NULL", "NOCASEUTF8", TEXT_OF(SOURCE), {Src(Wk::SOURCE, kTextAfl)}, true},
    {"source_url", "TEXT", "DEFAULT NULL", "NOCASEUTF8", TEXT_OF(SOURCEURL), {Src(Wk::SOURCEURL, kTextAfl)}, true},
    {"source_app", "TEXT", "DEFAULT NULL", "NOCASEUTF8", TEXT_OF(SOURCEAPP), {Src(Wk::SOURCEAPP, kTextAfl)}, true},
    {"latitude", "REAL", "DEFAULT NULL", nullptr, COORD_OF(LATITUDE), {Src(Wk::LATITUDE, kTextAfl)}, true},
    {"longitude", "REAL", "DEFAULT NULL", nullptr, COORD_OF(LONGITUDE), {Src(Wk::LONGITUDE, kTextAfl)}, true},
    {"altitude", "REAL", "DEFAULT NULL", nullptr, COORD_OF(ALTITUDE), {Src(Wk::ALTITUDE, kTextAfl)}, true},
    {"is_deleted", "INTEGER", "DEFAULT 0", nullptr, IsDeletedValue,
     {Src(Wk::ACTIVE_NOTES, kMemberSide), Src(Wk::DELETED_NOTES, kMemberSide)}, false},
    {"sync", "INTEGER", "DEFAULT 0", nullptr, nullptr, {}, false},
    {"size", "INTEGER", "DEFAULT 0", nullptr, nullptr, {}, false},
};

constexpr SummaryColumn kResourceColumns[] = {
    {"uid", "INTEGER", "PRIMARY KEY", nullptr, UidValue, {}, false},
    {"note", "INTEGER", "DEFAULT 0", nullptr, [](const RowContext& r) { return FirstTarget(r, Wk::RESOURCE); },
     {Src(Wk::RESOURCE, kMemberSide)}, true},
    {"original", "INTEGER", "DEFAULT 0", nullptr, [](const RowContext& r) { return FirstTarget(r, Wk::ALT_RESOURCE); },
     {Src(Wk::ALT_RESOURCE, kMemberSide)}, true},
    {"mime", "TEXT", "DEFAULT NULL", "NOCASEUTF8", TEXT_OF(RESOURCE_DATA_TYPE), {Src(Wk::RESOURCE_DATA_TYPE, kTextAfl)}, true},
    {"width", "INTEGER", "DEFAULT 0", nullptr, UINT_OF(RESOURCE_WIDTH), {Src(Wk::RESOURCE_WIDTH, kUIntAfl)}, true},
    {"height", "INTEGER", "DEFAULT 0", nullptr, UINT_OF(RESOURCE_HEIGHT), {Src(Wk::RESOURCE_HEIGHT, kUIntAfl)}, true},
    {"duration", "INTEGER", "DEFAULT 0", nullptr, UINT_OF(RESOURCE_DURATION), {Src(Wk::RESOURCE_DURATION, kUIntAfl)}, true},
    {"source_url", "TEXT", "DEFAULT NULL", "NOCASEUTF8", TEXT_OF(SOURCEURL), {Src(Wk::SOURCEURL, kTextAfl)}, true},
    {"timestamp", "REAL", "DEFAULT NULL", nullptr, DATE_OF(TIMESTAMP), {Src(Wk::TIMESTAMP, kDateAfl)}, true},
    {"latitude", "REAL", "DEFAULT NULL", nullptr, COORD_OF(LATITUDE), {Src(Wk::LATITUDE, kTextAfl)}, true},
    {"longitude", "REAL", "DEFAULT NULL", nullptr, COORD_OF(LONGITUDE), {Src(Wk::LONGITUDE, kTextAfl)}, true},
    {"altitude", "REAL", "DEFAULT NULL", nullptr, COORD_OF(ALTITUDE), {Src(Wk::ALTITUDE, kTextAfl)}, true},
    {"camera_make", "TEXT", "DEFAULT NULL", "NOCASEUTF8", TEXT_OF(CAMERA_MAKE), {Src(Wk::CAMERA_MAKE, kTextAfl)}, true},
    {"camera_model", "TEXT", "DEFAULT NULL", "NOCASEUTF8", TEXT_OF(CAMERA_MODEL), {Src(Wk::CAMERA_MODEL, kTextAfl)}, true},
    {"reco_type", "TEXT", "DEFAULT NULL", "NOCASEUTF8", TEXT_OF(RECO_TYPE), {Src(Wk::RECO_TYPE, kTextAfl)}, true},
    {"file_name", "TEXT", "DEFAULT NULL", "NOCASEUTF8", TEXT_OF(FILE_NAME), {Src(Wk::FILE_NAME, kTextAfl)}, true},
    {"is_attachment", "INTEGER", "DEFAULT 0", nullptr, UINT_OF(ATTACHMENT), {Src(Wk::ATTACHMENT, kUIntAfl)}, true},
    {"size", "INTEGER", "DEFAULT 0", nullptr, nullptr, {}, false},
};
// clang-format on
#undef TEXT_OF
#undef DATE_OF
#undef UINT_OF
#undef COORD_OF

// Indexed by SortNotes' order argument. Order 3 sorts by date_updated and falls back to
// date_created for notes never updated; an order of 9 or more is INVALID_PARAM.
constexpr const char* kSortExpressions[] = {
    "title",        "author",
    "date_created", "case when date_updated is null then date_created else date_updated end",
    "source_url",   "notebook",
    "tags",         "size",
    "sync",
};

// Parameter 2 is a uid set from UidSetBytes, matched by UIDIN, so one statement renames the
// notebook column of every note the notebook links to.
constexpr SqlText kRenameNotebook = "UPDATE note_attr SET notebook=? WHERE UIDIN(uid, ?)";
constexpr SqlText kUpdateTags = "UPDATE note_attr SET tags=? WHERE uid=?";
constexpr SqlText kDeleteNotes = "DELETE FROM note_attr WHERE UIDIN(uid, ?)";
constexpr SqlText kDeleteResources = "DELETE FROM resource_attr WHERE UIDIN(uid, ?)";
constexpr SqlText kUpdateNoteSyncSize = "UPDATE note_attr SET sync=?, size=? WHERE uid=?";
constexpr SqlText kUpdateResourceSize = "UPDATE resource_attr SET size=? WHERE uid=?";
// These two counts are compared with the sizes of the stored ACTIVE_NOTES and DELETED_NOTES lists
// to decide whether note_attr must be rebuilt.
constexpr SqlText kCountActiveRows = "SELECT COUNT(*) FROM note_attr WHERE is_deleted = 0";
constexpr SqlText kCountDeletedRows = "SELECT COUNT(*) FROM note_attr WHERE is_deleted != 0";
constexpr SqlText kCountResourceRows = "SELECT COUNT(*) FROM resource_attr";
// The stored rows the sync and size columns are computed from, for the uids
// of a range (filtered by the caller): data only of the aids in ?3.
constexpr SqlText kStoredSizeRows =
    "SELECT uid, aid, afl, csn, LENGTH(data), CASE WHEN UIDIN(aid, ?3) THEN data END FROM attrs "
    "WHERE uid BETWEEN ?1 AND ?2 AND UIDIN(aid, ?4)";

// Names as the unit of work has them (a rename in it counts).
class TranSource final : public RowSource {
 public:
  explicit TranSource(CTran& tran) : tran_(tran) {}
  std::u16string NameOf(uint32_t uid) override {
    // An item the unit of work cannot get yields an empty name.
    const CItem* item = tran_.GetItem(uid);
    std::u16string name;
    if (item) GetName(*item, name);
    return name;
  }

 private:
  CTran& tran_;
};

// Names as stored, each read once.
class StoredSource final : public RowSource {
 public:
  explicit StoredSource(CConnection& connection) : connection_(connection) {}
  std::u16string NameOf(uint32_t uid) override {
    // Each uid's name is read once from its name attribute and then served from names_, because
    // many notes share a notebook or tag.
    auto it = names_.find(uid);
    if (it != names_.end()) return it->second;
    std::string utf8;
    item_store::ReadText(connection_, uid, 0, kTextAfl, utf8);
    return names_.emplace(uid, Utf8ToUtf16(utf8)).first->second;
  }

 private:
  CConnection& connection_;
  std::unordered_map<uint32_t, std::u16string> names_;
};

// Example: INSERT INTO note_attr VALUES (@uid,@title,...). SQLite numbers named parameters in
// order of first appearance, so InsertRow binds column i at index i+1.
std::string InsertSql(const char* table, std::span<const SummaryColumn> columns) {
  std::string sql = std::string("INSERT INTO ") + table + " VALUES (";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += ",";
    sql += std::string("@") + columns[i].name;
  }
  return sql + ")";
}

int64_t Count(CConnection& connection, const SqlText& sql) {
  CStatement st = connection.Statement(sql);
  // Returns -1 when no row comes back. That never equals a list size, so the counts mismatch and
  // the table is rebuilt.
  return st.Step() == SQLITE_ROW ? st.ColumnInt64(0) : -1;
}

size_t StoredListSize(CConnection& connection, const CSRBase& database, Wk list) {
  const uint32_t aid = database.aid(list);
  size_t count = 0;
  item_store::ReadLinkCount(connection, aid, aid, kListSide, count);
  return count;
}

std::vector<uint32_t> StoredList(CConnection& connection, const CSRBase& database, Wk list) {
  const uint32_t aid = database.aid(list);
  std::vector<uint32_t> uids;
  item_store::ReadLinks(connection, aid, aid, kListSide, uids);
  return uids;
}

// The uids of the items of `type` the unit of work deletes, sorted.
std::vector<uint32_t> DeletedOfType(const CTran& tran, uint32_t type) {
  std::vector<uint32_t> uids;
  for (const auto& [uid, item] : tran.removed_items()) {
    if (item->type() == type && item->state() == ItemState::ToDelete) uids.push_back(uid);
  }
  return uids;
}

}  // namespace

// The sync and size columns of many items at once. NoteSyncRequired,
// GetNoteSize and GetResourceDataSize read a dozen single rows per note; this
// reads the same stored rows of a whole set of uids with one range query per
// cluster of nearby uids and applies the same rules to them. A resource
// without a RESOURCE_DATA_SIZE of four bytes is left to GetResourceDataSize.
class StoredSizes {
 public:
  StoredSizes(CSRBase& database, CConnection& connection)
      : database_(database),
        connection_(connection),
        active_aid_(database.aid(Wk::ACTIVE_NOTES)),
        deleted_aid_(database.aid(Wk::DELETED_NOTES)),
        local_flags_aid_(database.aid(Wk::LOCAL_FLAGS)),
        notebook_aid_(database.aid(Wk::NOTEBOOK)),
        notebook_old_aid_(database.aid(Wk::NOTEBOOKOLD)),
        resource_aid_(database.aid(Wk::RESOURCE)),
        data_size_aid_(database.aid(Wk::RESOURCE_DATA_SIZE)),
        content_aid_(database.aid(Wk::CONTENT)),
        sync_aids_(database.sync_required_aids()) {
    // valued_aids_ are the aids whose row data the rules inspect. read_aids_ adds CONTENT, for its
    // length only, and the sync-required aids, for their csn only, so the query fetches data just
    // where it is needed.
    valued_aids_ = {active_aid_,       deleted_aid_,  local_flags_aid_, notebook_aid_,
                    notebook_old_aid_, resource_aid_, data_size_aid_};
    SortUnique(valued_aids_);
    read_aids_ = valued_aids_;
    read_aids_.push_back(content_aid_);
    read_aids_.insert(read_aids_.end(), sync_aids_.begin(), sync_aids_.end());
    SortUnique(read_aids_);
  }

  // Reads the rows of the notes (and the resources they list) and of the
  // resources, both sorted.
  void Load(const std::vector<uint32_t>& notes, const std::vector<uint32_t>& resources) {
    std::vector<uint32_t> uids;
    // The notes and resources are read first, because the resources a note lists are known only
    // from its RESOURCE row. The second pass reads the listed resources not yet loaded. set_union
    // needs both inputs sorted.
    std::ranges::set_union(notes, resources, std::back_inserter(uids));
    Read(uids);
    std::vector<uint32_t> listed;
    for (uint32_t note : notes) {
      for (uint32_t resource : Of(note).resources) {
        if (!facts_.contains(resource)) listed.push_back(resource);
      }
    }
    SortUnique(listed);
    Read(listed);
  }

  // NoteSyncRequired: a listed note that counts for upload with an unsent
  // change of its own or in one of its resources.
  bool SyncRequired(uint32_t note) {
    const Facts& facts = Of(note);
    // A note on neither list never needs sync. Example: an active note with no unsyncable local
    // flag, in a notebook that is not local, with csn_sum 0, still needs sync when one listed
    // resource has a nonzero csn_sum.
    if (!facts.active && !facts.deleted) return false;
    if (facts.local_flags & kUnsyncableLocalFlags) return false;
    // The notebook checked follows the list: NOTEBOOK for an active note, NOTEBOOKOLD otherwise. A
    // notebook uid of 0 skips the check.
    const uint32_t notebook = facts.active ? facts.notebook : facts.notebook_old;
    if (notebook && (NotebookFlags(notebook) & kNotebookTypeMask) == kNotebookLocal) return false;
    if (facts.csn_sum != 0) return true;
    return std::ranges::any_of(facts.resources, [&](uint32_t uid) { return Of(uid).csn_sum != 0; });
  }

  // GetNoteSize: the content bytes without the terminator plus the data size
  // of each resource; 0 without content.
  uint32_t NoteSize(uint32_t note) {
    const Facts& facts = Of(note);
    if (facts.content_length == 0) return 0;
    // content_length counts the terminator, so one byte is taken off. Example: 101 stored content
    // bytes and one 2000-byte resource give 2100. The sum is 64-bit and clamped to UINT32_MAX.
    uint64_t size = static_cast<uint64_t>(facts.content_length) - 1;
    for (uint32_t resource : facts.resources) size += ResourceSize(resource);
    return static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
  }

  uint32_t ResourceSize(uint32_t resource) {
    const Facts& facts = Of(resource);
    // Without a four-byte RESOURCE_DATA_SIZE row, the size costs one GetResourceDataSize call for
    // this resource.
    return facts.has_data_size ? facts.data_size : GetResourceDataSize(database_, resource);
  }

 private:
  // Uids further apart than this are read by separate range queries, so the
  // rows of unrelated items a range passes over stay few.
  static constexpr uint32_t kMaxGap = 16;
  static constexpr uint32_t kUnsyncableLocalFlags = 0x7;

  // What the rules need of one item's stored rows.
  struct Facts {
    bool active = false, deleted = false;  // member of ACTIVE_NOTES / DELETED_NOTES
    uint32_t local_flags = 0;
    uint32_t notebook = 0, notebook_old = 0;  // the first NOTEBOOK / NOTEBOOKOLD target
    std::vector<uint32_t> resources;          // (RESOURCE, list side)
    bool has_data_size = false;
    uint32_t data_size = 0;
    int64_t csn_sum = 0;         // over the rows of the sync-required aids
    int64_t content_length = 0;  // over the CONTENT rows
  };

  static void SortUnique(std::vector<uint32_t>& uids) {
    std::ranges::sort(uids);
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  }

  // Link data is read as host-order 32-bit uids. Trailing bytes short of four are ignored, and
  // empty data gives no links.
  static std::vector<uint32_t> Links(std::span<const uint8_t> data) {
    std::vector<uint32_t> uids(data.size() / 4);
    if (!uids.empty()) std::memcpy(uids.data(), data.data(), uids.size() * 4);
    return uids;
  }

  // A uid never read gets an all-default Facts: no list membership, no resources, no sizes and a
  // zero csn_sum.
  const Facts& Of(uint32_t uid) const {
    static const Facts kNone;
    const auto it = facts_.find(uid);
    return it == facts_.end() ? kNone : it->second;
  }

  // Each notebook's flags are read once and cached. flags starts at 0 before ReadUInt.
  uint32_t NotebookFlags(uint32_t notebook) {
    auto it = notebook_flags_.find(notebook);
    if (it != notebook_flags_.end()) return it->second;
    uint32_t flags = 0;
    item_store::ReadUInt(connection_, notebook, database_.aid(Wk::FLAGS), kUIntAfl, flags);
    return notebook_flags_.emplace(notebook, flags).first->second;
  }

  void Read(const std::vector<uint32_t>& uids) {
    // Every requested uid gets an entry even when it has no rows, so Load's second pass does not
    // read it again.
    for (uint32_t uid : uids) facts_.try_emplace(uid);
    for (size_t first = 0; first < uids.size();) {
      size_t last = first;
      while (last + 1 < uids.size() && uids[last + 1] - uids[last] <= kMaxGap) ++last;
      ReadRange(uids, uids[first], uids[last]);
      first = last + 1;
    }
  }

  void ReadRange(const std::vector<uint32_t>& uids, uint32_t low, uint32_t high) {
    CStatement st = connection_.Statement(kStoredSizeRows);
    if (!st.BindUInt(1, low) || !st.BindUInt(2, high) ||
        !st.BindBlob(3, UidSetBytes(valued_aids_)) || !st.BindBlob(4, UidSetBytes(read_aids_))) {
      ThrowBindFailure("stored sizes uid=%u-%u", low, high);
    }
    while (st.Step() == SQLITE_ROW) {
      const uint32_t uid = st.ColumnUInt(0);
      // A range also returns rows of uids that were not asked for. They are skipped, which needs
      // uids sorted.
      if (!std::ranges::binary_search(uids, uid)) continue;
      Add(facts_[uid], st.ColumnUInt(1), st.ColumnUInt(2), st.ColumnInt64(3), st.ColumnInt64(4),
          st.ColumnBlob(5));
    }
  }

  // One stored row, read as item_store's typed readers read it: links and
  // numbers only from the exact flags word, a link from non-empty data, a
  // UINT from exactly four bytes.
  void Add(Facts& facts, uint32_t aid, uint32_t afl, int64_t csn, int64_t length,
           std::span<const uint8_t> data) {
    // csn and content length add up over all of the item's rows; for the other facts, the last
    // matching row wins.
    if (std::ranges::binary_search(sync_aids_, aid)) facts.csn_sum += csn;
    if (aid == content_aid_) facts.content_length += length;
    uint32_t uint = 0;
    const bool is_uint = afl == kUIntAfl && data.size() == sizeof uint;
    if (is_uint) std::memcpy(&uint, data.data(), sizeof uint);
    if ((aid == active_aid_ || aid == deleted_aid_) && afl == kMemberSide) {
      // Membership is decided as in IsListMember: the list's own aid among the member-side links.
      const bool member = std::ranges::binary_search(Links(data), aid);
      (aid == active_aid_ ? facts.active : facts.deleted) = member;
    } else if (aid == local_flags_aid_ && afl == kLocalFlagsAfl && data.size() == sizeof uint) {
      std::memcpy(&facts.local_flags, data.data(), sizeof uint);
    } else if ((aid == notebook_aid_ || aid == notebook_old_aid_) && afl == kNoteNotebookSide) {
      const std::vector<uint32_t> targets = Links(data);
      (aid == notebook_aid_ ? facts.notebook : facts.notebook_old) =
          targets.empty() ? 0 : targets.front();
    } else if (aid == resource_aid_ && afl == kListSide) {
      facts.resources = Links(data);
    } else if (aid == data_size_aid_ && is_uint) {
      facts.has_data_size = true;
      facts.data_size = uint;
    }
  }

  CSRBase& database_;
  CConnection& connection_;
  const uint32_t active_aid_, deleted_aid_, local_flags_aid_, notebook_aid_, notebook_old_aid_,
      resource_aid_, data_size_aid_, content_aid_;
  // Refers to the database's vector, so the database must outlive this object.
  const std::vector<uint32_t>& sync_aids_;  // sorted
  std::vector<uint32_t> valued_aids_;       // the aids whose data is read
  std::vector<uint32_t> read_aids_;         // every aid read
  std::unordered_map<uint32_t, Facts> facts_;
  std::unordered_map<uint32_t, uint32_t> notebook_flags_;
};

// --- CSummaryTable ---

CSummaryTable::CSummaryTable(const char* name, std::span<const SummaryColumn> columns,
                             uint32_t item_type, const char16_t* timer_label,
                             ErrorCode create_error, ErrorCode index_error, ErrorCode insert_error,
                             ErrorCode update_error, ErrorCode delete_error)
    : name_(name),
      columns_(columns),
      item_type_(item_type),
      timer_label_(timer_label),
      create_error_(create_error),
      index_error_(index_error),
      insert_error_(insert_error),
      update_error_(update_error),
      delete_error_(delete_error),
      insert_sql_(InsertSql(name, columns)),
      insert_hash_(StatementHash(insert_sql_)) {}

// Example: CREATE TABLE note_attr (uid INTEGER PRIMARY KEY, title TEXT DEFAULT NULL COLLATE
// NOCASEUTF8, ...).
std::string CSummaryTable::CreateSql() const {
  std::string sql = std::string("CREATE TABLE ") + name_ + " (";
  for (size_t i = 0; i < columns_.size(); ++i) {
    const SummaryColumn& c = columns_[i];
    if (i) sql += ", ";
    sql += std::string(c.name) + " " + c.type + " " + c.constraint;
    if (c.collation) sql += std::string(" COLLATE ") + c.collation;
  }
  return sql + ")";
}

bool CSummaryTable::Validate(CConnection& connection, const CSRBase& database) const {
  std::vector<ColumnSpec> specs;
  for (const SummaryColumn& c : columns_) {
    // A column with no collation is expected as BINARY, SQLite's default. Only the PRIMARY KEY
    // constraint marks the key column.
    specs.push_back({c.name, c.type, c.collation ? c.collation : "BINARY", false,
                     std::string_view(c.constraint) == "PRIMARY KEY"});
  }
  // Rows are inserted by position: no column may be added.
  const TableSpec table = {name_, "", "", "", specs, false};
  // Shape alone is not enough: the row counts must also match the stored lists, so a table that
  // missed rows is rebuilt.
  return TableMatches(connection, table) && CountsMatch(connection, database);
}

bool CSummaryTable::CreateTable(CSRBase& database, CConnection& connection) const {
  CBlockTimer timer(true, timer_label_);
  CDBTransaction transaction(connection);
  // The DROP fails when the table does not exist. Its error text is replaced by the one from
  // before, so only a failed CREATE is reported.
  const std::string kept_error = connection.last_error();
  if (!connection.ExecuteFormat("DROP TABLE '%s'", name_)) connection.set_last_error(kept_error);
  if (!connection.Execute(CreateSql().c_str())) return Fail(create_error_);
  StoredSource source(connection);
  const std::vector<uint32_t> uids = AllItems(connection, database);
  // The inserts keep AllItems' order, while StoredSizes needs a sorted copy.
  std::vector<uint32_t> sorted = uids;
  std::ranges::sort(sorted);
  StoredSizes sizes(database, connection);
  if (item_type_ == kTypeNote) {
    // Only the table's own item type is loaded; Load pulls in the resources that the notes list.
    sizes.Load(sorted, {});
  } else {
    sizes.Load({}, sorted);
  }
  for (uint32_t uid : uids) {
    CItem item(database);
    // An item that fails to load gets no row. A failed insert returns before Commit, so the
    // rebuild is not committed.
    if (!item_store::LoadItem(item, uid, /*with_values=*/true)) continue;
    if (!InsertRow(connection, database, item, source, &sizes)) return false;
  }
  // The indexes come after the rows: built from them in one pass each, where
  // an index present during the inserts would take every row one at a time.
  for (size_t i = 1; i < columns_.size(); ++i) {
    const char* column = columns_[i].name;
    if (!connection.ExecuteFormat("CREATE INDEX %s_%s_idx on %s (%s)", name_, column, name_,
                                  column)) {
      return Fail(index_error_);
    }
  }
  transaction.Commit();
  return true;
}

void CSummaryTable::Open(CSRBase& database, CConnection& connection) const {
  if (Validate(connection, database)) return;
  // The error code from before the rebuild is put back, so a failed rebuild leaves no trace in the
  // caller's error state.
  const ErrorCode before = LastError();
  // A failed rebuild, even one stopped by a database exception, is rolled
  // back and logged; the store opens all the same.
  try {
    if (CreateTable(database, connection)) return;
    AppLogPrintf("%s: the rebuild failed (%s): %s", name_, LastErrorName(),
                 connection.LastErrorOr("").c_str());
  } catch (const CDBException& e) {
    e.Report();
    AppLogPrintf("%s: the rebuild failed: %s", name_, e.Description().c_str());
  }
  SetLastError(before);
}

bool CSummaryTable::InsertRow(CConnection& connection, CSRBase& database, const CItem& item,
                              RowSource& source, StoredSizes* computed) const {
  static_assert(std::size(kNoteColumns) == 18 && std::size(kResourceColumns) == 18);
  CStatement st;
  // The insert's SQL and its hash were built once, in the constructor.
  if (!Prepare(connection, SqlText(insert_sql_, insert_hash_), insert_error_, st)) return false;
  const RowContext row{database, item, source};
  for (size_t i = 0; i < columns_.size(); ++i) {
    const SummaryColumn& c = columns_[i];
    Cell cell;
    if (c.value) {
      cell = c.value(row);
    } else if (computed) {
      if (std::string_view(c.name) == "sync") {
        cell = IntCell(computed->SyncRequired(item.uid()));
      }
      if (std::string_view(c.name) == "size") {
        cell = IntCell(item_type_ == kTypeNote ? computed->NoteSize(item.uid())
                                               : computed->ResourceSize(item.uid()));
      }
    }
    if (!BindCell(st, static_cast<int>(i) + 1, cell)) {
      ThrowBindFailure("%s %s", name_, c.name);
    }
  }
  return st.StepDone() || Fail(insert_error_);
}

bool CSummaryTable::UpdateChangedColumns(CConnection& connection, const CSRBase& database,
                                         const CItem& item, RowSource& source) const {
  std::string sql;
  std::vector<const SummaryColumn*> bound;
  for (const SummaryColumn& c : columns_) {
    // Columns with no value function (sync, size) or no sources (uid) are never updated here.
    if (!c.value || c.sources[0].kind == ColumnSource::None) continue;
    bool present = false, changed = false, removed = false;
    for (const ColumnSource& s : c.sources) {
      if (s.kind == ColumnSource::None) continue;
      const CAttr* attr = FindSource(database, item, s);
      present = present || attr;
      changed = changed || IsChanged(attr);
      removed = removed || std::ranges::binary_search(item.removed_aids(), SourceAid(database, s));
    }
    // A column is cleared only when none of its sources remains, one was removed in this unit of
    // work, and the column allows clearing. For example, removing AUTHOR gives author=null, while
    // is_deleted is never cleared.
    const bool clear = !present && removed && c.clears_on_removal;
    if (!changed && !clear) continue;
    // Example: a changed title and a removed author give UPDATE note_attr SET title=?, author=null
    // WHERE uid=?, with the title bound at 1 and the uid at 2.
    sql += sql.empty() ? std::string("UPDATE ") + name_ + " SET " : std::string(", ");
    sql += c.name;
    if (changed) {
      sql += "=?";
      bound.push_back(&c);
    } else {
      sql += "=null";
    }
  }
  // When no column changed, no statement runs.
  if (sql.empty()) return true;
  sql += " WHERE uid=?";
  CStatement st;
  if (!Prepare(connection, SqlText::Of(sql), update_error_, st)) return false;
  const RowContext row{database, item, source};
  int index = 1;
  for (const SummaryColumn* c : bound) {
    if (!BindCell(st, index++, c->value(row))) ThrowBindFailure("%s %s", name_, c->name);
  }
  if (!st.BindUInt(index, item.uid())) ThrowBindFailure("%s uid", name_);
  return st.StepDone() || Fail(update_error_);
}

bool CSummaryTable::DeleteRowsOfDeleted(CConnection& connection, const CTran& tran) const {
  // Only deleted items of this table's type; notes and resources each have their own DELETE
  // statement.
  const std::vector<uint32_t> uids = DeletedOfType(tran, item_type_);
  if (uids.empty()) return true;
  CStatement st;
  if (!Prepare(connection, item_type_ == kTypeNote ? kDeleteNotes : kDeleteResources, delete_error_,
               st)) {
    return false;
  }
  if (!st.BindBlob(1, UidSetBytes(uids))) ThrowBindFailure("delete %s vuid", name_);
  return st.StepDone() || Fail(delete_error_);
}

void CSummaryTable::AddPending(uint32_t uid) {
  // pending_ stays sorted and free of duplicates, as StoredSizes::Load's set_union needs.
  auto at = std::ranges::lower_bound(pending_, uid);
  if (at == pending_.end() || *at != uid) pending_.insert(at, uid);
}

// --- note_attr ---

CNoteAttr::CNoteAttr()
    : CSummaryTable("note_attr", kNoteColumns, kTypeNote, u"CNoteAttr::CreateTable: executed in ",
                    ErrorCode::CANT_CREATE_NOTEATTR_TABLE,
                    ErrorCode::CANT_CREATE_NOTEATTR_TABLE_INDEX,
                    ErrorCode::CANT_INSERT_NOTEATTR_TABLE, ErrorCode::CANT_UPDATE_NOTEATTR_TABLE,
                    ErrorCode::CANT_DELETE_NOTEATTR_TABLE) {}

std::vector<uint32_t> CNoteAttr::AllItems(CConnection& connection, const CSRBase& database) const {
  // Active notes, then deleted ones, each in stored list order and not sorted.
  std::vector<uint32_t> uids = StoredList(connection, database, Wk::ACTIVE_NOTES);
  for (uint32_t uid : StoredList(connection, database, Wk::DELETED_NOTES)) uids.push_back(uid);
  return uids;
}

bool CNoteAttr::CountsMatch(CConnection& connection, const CSRBase& database) const {
  return Count(connection, kCountActiveRows) ==
             static_cast<int64_t>(StoredListSize(connection, database, Wk::ACTIVE_NOTES)) &&
         Count(connection, kCountDeletedRows) ==
             static_cast<int64_t>(StoredListSize(connection, database, Wk::DELETED_NOTES));
}

void CNoteAttr::BeforeCommit(CTran& tran) {
  // pending_ starts empty, so it ends up holding only this unit of work's uids.
  ClearPending();
  CSRBase& database = tran.database();
  ConnectionRef connection = database.Connection();
  CConnection& c = *connection;
  TranSource source(tran);
  const uint32_t resource_aid = database.aid(Wk::RESOURCE);
  const uint32_t notebook_aid = database.aid(Wk::NOTEBOOK);
  const uint32_t category_aid = database.aid(Wk::CATEGORY);
  // Taken first: names and tags load items into the unit of work.
  std::vector<CItem*> items;
  for (const auto& [uid, item] : tran.live_items()) {
    if (IsPending(*item)) items.push_back(item.get());
  }
  bool insert_failed = false;
  for (CItem* item : items) {
    const uint32_t uid = item->uid();
    switch (item->type()) {
      case kTypeNote:
        // After a failed insert, no further note row is inserted, updated or marked pending.
        // Resources, notebooks and tags are still handled.
        if (insert_failed) break;
        if (item->state() == ItemState::Created) {
          if (!InsertRow(c, database, *item, source, nullptr)) {
            insert_failed = true;  // the remaining notes are skipped
            break;
          }
        } else {
          // A failed update only sets the thread's error code.
          UpdateChangedColumns(c, database, *item, source);
        }
        AddPending(uid);
        break;
      case kTypeResource:
        // A changed resource changes the sync and size of its notes, so each note it belongs to is
        // marked pending.
        for (uint32_t note : LinkTargets(*item, resource_aid, kMemberSide)) AddPending(note);
        break;
      case kTypeNotebook: {
        // Only a renamed notebook matters: its new name is written into the notebook column of
        // every note it links to.
        if (!IsChanged(item->Find(0, kTextAfl))) break;
        const std::vector<uint32_t> notes = LinkTargets(*item, notebook_aid, kNotebookNoteSide);
        if (notes.empty()) break;
        CStatement st;
        if (!Prepare(c, kRenameNotebook, ErrorCode::CANT_UPDATE_NOTEATTR_TABLE, st)) break;
        if (!BindCell(st, 1, TextCell(item->Find(0, kTextAfl)->GetTextUtf8()))) {
          ThrowBindFailure("update note_attr notebook");
        }
        if (!st.BindBlob(2, UidSetBytes(notes))) ThrowBindFailure("update note_attr vuid");
        if (!st.StepDone()) SetLastError(ErrorCode::CANT_UPDATE_NOTEATTR_TABLE);
        break;
      }
      case kTypeTag: {
        // A renamed tag rewrites the tags column of each of its notes, recomputed from the note's
        // whole tag list so that it carries the new name.
        if (!IsChanged(item->Find(0, kTextAfl))) break;
        for (uint32_t note_uid : LinkTargets(*item, category_aid, kTagNoteSide)) {
          const CItem* note = tran.GetItem(note_uid);
          if (!note) continue;
          const Cell tags = TagsValue(RowContext{database, *note, source});
          CStatement st;
          if (!Prepare(c, kUpdateTags, ErrorCode::CANT_UPDATE_NOTEATTR_TABLE, st)) break;
          if (!BindCell(st, 1, tags) || !st.BindUInt(2, note_uid)) {
            ThrowBindFailure("update note_attr tags");
          }
          if (!st.StepDone()) SetLastError(ErrorCode::CANT_UPDATE_NOTEATTR_TABLE);
        }
        break;
      }
      default:
        break;
    }
  }
  // The rows of deleted notes go last. Like every other failure here, a failure in this step only
  // sets the thread's error code.
  DeleteRowsOfDeleted(c, tran);
}

void CNoteAttr::InCommit(CConnection& connection, StoredSizes& sizes) {
  // Each pending note gets one UPDATE for sync and size. A statement that cannot be prepared ends
  // the loop, and pending_ is cleared either way.
  for (uint32_t uid : pending_) {
    const bool sync = sizes.SyncRequired(uid);
    const uint32_t size = sizes.NoteSize(uid);
    CStatement st;
    if (!Prepare(connection, kUpdateNoteSyncSize, ErrorCode::CANT_UPDATE_NOTEATTR_TABLE, st)) break;
    if (!st.BindInt64(1, sync ? 1 : 0)) ThrowBindFailure("update note_attr sync");
    if (!st.BindUInt(2, size)) ThrowBindFailure("update note_attr size");
    if (!st.BindUInt(3, uid)) ThrowBindFailure("update note_attr sync");
    if (!st.StepDone()) SetLastError(ErrorCode::CANT_UPDATE_NOTEATTR_TABLE);
  }
  ClearPending();
}

// --- resource_attr ---

CResourceAttr::CResourceAttr()
    : CSummaryTable(
          "resource_attr", kResourceColumns, kTypeResource,
          u"CResourceAttr::CreateTable: executed in ", ErrorCode::CANT_CREATE_RESOURCEATTR_TABLE,
          ErrorCode::CANT_CREATE_RESOURCEATTR_TABLE_INDEX,
          ErrorCode::CANT_INSERT_RESOURCEATTR_TABLE, ErrorCode::CANT_UPDATE_RESOURCEATTR_TABLE,
          ErrorCode::CANT_DELETE_RESOURCEATTR_TABLE) {}

std::vector<uint32_t> CResourceAttr::AllItems(CConnection& connection,
                                              const CSRBase& database) const {
  return StoredList(connection, database, Wk::RESOURCES);
}

bool CResourceAttr::CountsMatch(CConnection& connection, const CSRBase& database) const {
  return Count(connection, kCountResourceRows) ==
         static_cast<int64_t>(StoredListSize(connection, database, Wk::RESOURCES));
}

void CResourceAttr::BeforeCommit(CTran& tran) {
  ClearPending();
  CSRBase& database = tran.database();
  ConnectionRef connection = database.Connection();
  TranSource source(tran);
  for (const auto& [uid, item] : tran.live_items()) {
    if (item->type() != kTypeResource || !IsPending(*item)) continue;
    // A created resource gets a full row and a modified one only its changed columns. Either way
    // the resource is marked pending for its size.
    const bool ok = item->state() == ItemState::Created
                        ? InsertRow(*connection, database, *item, source, nullptr)
                        : UpdateChangedColumns(*connection, database, *item, source);
    (void)ok;  // recorded in the thread's error code; the commit goes on
    AddPending(uid);
  }
  DeleteRowsOfDeleted(*connection, tran);
}

void CResourceAttr::InCommit(CConnection& connection, StoredSizes& sizes) {
  for (uint32_t uid : pending_) {
    const uint32_t size = sizes.ResourceSize(uid);
    CStatement st;
    if (!Prepare(connection, kUpdateResourceSize, ErrorCode::CANT_UPDATE_RESOURCEATTR_TABLE, st)) {
      break;
    }
    if (!st.BindUInt(1, size) || !st.BindUInt(2, uid)) {
      ThrowBindFailure("update resource_attr size");
    }
    if (!st.StepDone()) SetLastError(ErrorCode::CANT_UPDATE_RESOURCEATTR_TABLE);
  }
  ClearPending();
}

// --- Stages ---

bool CSummaryTablesStage::BeforeCommit(CTran& tran, uint32_t) {
  if (!tran.database().IsOpen()) return true;
  // note_attr is handled first, then resource_attr. Their failures do not refuse the commit; only
  // a transaction that has ended does.
  note_attr_.BeforeCommit(tran);
  resource_attr_.BeforeCommit(tran);
  return TransactionStillOpen(tran, *tran.database().Connection(), "summary tables");
}

bool CSummaryTablesStage::InCommit(CTran& tran, uint32_t) {
  CSRBase& database = tran.database();
  if (!database.IsOpen()) return true;
  ConnectionRef connection = database.Connection();
  // Both tables' values from one read of the rows just saved.
  StoredSizes sizes(database, *connection);
  // The pending lists were filled by BeforeCommit on these same table objects, so BeforeCommit
  // must run first in the same commit.
  sizes.Load(note_attr_.pending(), resource_attr_.pending());
  note_attr_.InCommit(*connection, sizes);
  resource_attr_.InCommit(*connection, sizes);
  return TransactionStillOpen(tran, *connection, "summary tables");
}

bool CSummaryTablesOpenStage::OpenTables(CSRBase& database, CConnection& connection) {
  // Each table is validated or rebuilt on its own. A failed rebuild is logged inside Open, and the
  // store opens anyway.
  CNoteAttr().Open(database, connection);
  CResourceAttr().Open(database, connection);
  return true;
}

// --- Sorting ---

bool SortNotes(CSRBase& database, std::vector<uint32_t>& uids, uint32_t order, bool descending) {
  // Fewer than two uids are already in order.
  if (uids.size() < 2) return true;
  if (order >= std::size(kSortExpressions)) return Fail(ErrorCode::INVALID_PARAM);
  std::vector<uint32_t> set = uids;
  // UIDIN takes a sorted uid set. The result keeps only the uids that have a note_attr row, in the
  // chosen order.
  std::ranges::sort(set);
  std::string sql = "SELECT uid FROM note_attr WHERE UIDIN(uid, ?) ORDER BY ";
  sql += kSortExpressions[order];
  if (descending) sql += " DESC";
  ReadLockGuard guard(database.lock());
  if (!database.lock().Holds()) return Fail(ErrorCode::CANT_OBTAIN_LOCK);
  ConnectionRef connection = database.Connection();
  CStatement st = connection->Statement(SqlText::Of(sql));
  if (!st.BindBlob(1, UidSetBytes(set))) ThrowBindFailure("sorting vuid");
  std::vector<uint32_t> sorted;
  sorted.reserve(set.size());
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) sorted.push_back(st.ColumnUInt(0));
  // Stepping stops at anything but a row. Only SQLITE_DONE means the whole result was read; any
  // other code fails and leaves uids untouched.
  if (rc != SQLITE_DONE) return Fail(ErrorCode::CANT_SELECT_NOTEATTR_TABLE);
  uids = std::move(sorted);
  return true;
}

}  // namespace scrivora
