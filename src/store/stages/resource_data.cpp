/*
 * Keeps each resource's bytes in one of two places: inline as a BLOB attribute, or, from
 * kExternalDataThreshold bytes on, as a row of the resources table named by a LONG attribute that
 * holds the row id. Readers take the database's read lock and prefer the inline BLOB over the row.
 * In a commit, the orphan stage first kills pending resources that nothing refers to. The storage
 * stage then moves each pending resource's bytes by size and deletes the rows of deleted
 * resources. The open stage creates or validates the table.
 */
#include "store/stages/resource_data.h"

#include <algorithm>

#include "runtime/error_code.h"
#include "runtime/text.h"
#include "store/db_exception.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/notes.h"
#include "store/rw_lock.h"
#include "store/stages/tolerated_failure.h"
#include "store/stages/uid_set.h"

namespace scrivora {
namespace {

// The shape the table is checked against. uid is declared INTEGER PRIMARY KEY in kResourcesTable,
// so SQLite uses it as the row id.
constexpr ColumnSpec kResourcesColumns[] = {
    {"uid", "INTEGER", "BINARY", true, true},
    {"md5", "BLOB", "BINARY", true, false},
    {"data", "BLOB", "BINARY", true, false},
};

constexpr SqlText kSelectData = "SELECT data FROM resources WHERE rowid = ?";
constexpr SqlText kUpdateRow = "UPDATE resources SET uid = ?, md5 = ?, data = ? WHERE rowid = ?";
// Both the UPDATE and the INSERT bind uid, md5 and data at 1 to 3, so WriteRow binds them the same
// way for both; only the update takes the row id, at 4.
constexpr SqlText kInsertRow = "INSERT INTO resources (uid, md5, data) VALUES (?, ?, ?)";
constexpr SqlText kDeleteRow = "DELETE FROM resources WHERE rowid = ?";
constexpr SqlText kDeleteRows = "DELETE FROM resources WHERE UIDIN(uid, ?)";

[[noreturn]] void ThrowRowidBindFailure(uint64_t rowid) {
  ThrowBindFailure("resource rowid=%llu", static_cast<unsigned long long>(rowid));
}

// Writes the bytes to the row named by `rowid` (0: a new row); the row id
// used, or 0 with the thread's error code.
uint64_t WriteRow(CConnection& c, uint32_t uid, std::span<const uint8_t> data, uint64_t rowid) {
  // The digest is taken of exactly the bytes written and is stored beside them in the md5 column.
  const Md5Digest digest = Md5(data.data(), data.size());
  CStatement st = c.Statement(rowid ? kUpdateRow : kInsertRow);
  if (!st.BindUInt(1, uid)) ThrowRowidBindFailure(rowid);
  if (!st.BindBlob(2, digest)) ThrowBindFailure("resource md5 digest");
  if (!st.BindBlob(3, data))
    ThrowBindFailure("resource data cb=%u", static_cast<unsigned>(data.size()));
  if (rowid && !st.BindInt64(4, static_cast<int64_t>(rowid))) ThrowRowidBindFailure(rowid);
  if (!st.StepDone()) {
    SetLastError(rowid ? ErrorCode::CANT_UPDATE_RESOURCES_TABLE
                       : ErrorCode::CANT_INSERT_RESOURCES_TABLE);
    return 0;
  }
  if (rowid) return rowid;
  // An insert's id is SQLite's last inserted row id on this connection, which with uid as INTEGER
  // PRIMARY KEY is the bound uid.
  const auto inserted = static_cast<uint64_t>(sqlite3_last_insert_rowid(c.handle()));
  if (inserted == 0) SetLastError(ErrorCode::CANT_INSERT_RESOURCES_TABLE);
  return inserted;
}

bool DeleteRow(CConnection& c, uint64_t rowid) {
  CStatement st = c.Statement(kDeleteRow);
  if (!st.BindInt64(1, static_cast<int64_t>(rowid))) ThrowRowidBindFailure(rowid);
  return st.StepDone() || Fail(ErrorCode::CANT_DELETE_RESOURCES_TABLE);
}

// Puts one resource's bytes where their size says. Only new inline bytes
// move; untouched data stays where it is.
void PlaceData(CConnection& c, CItem& resource, uint32_t data_aid) {
  const CAttr* blob = resource.Find(data_aid, kBlobAfl);
  // Bytes that did not change already sit where an earlier commit put them, so only a changed BLOB
  // is moved.
  if (!IsChanged(blob)) return;
  const CAttr* external = resource.Find(data_aid, kLongAfl);
  // A row id of 0 names no row: the bytes get a new one.
  const uint64_t rowid = external ? external->GetLong() : 0;
  // Example: a changed 2000-byte BLOB with no LONG gets rowid 0, is inserted, and gets the new row
  // id as its LONG while the BLOB is removed. A changed 500-byte BLOB with LONG 7 skips the write:
  // row 7 is deleted and the LONG removed, so the BLOB stays.
  if (blob->size() >= kExternalDataThreshold) {
    const uint64_t written = WriteRow(c, resource.uid(), blob->bytes(), rowid);
    if (written) {
      // The LONG is rewritten only when the row id is new, that is, after an insert.
      if (written != rowid) resource.SetLong(data_aid, written);
      resource.Remove(data_aid, kBlobAfl);
      return;
    }
  }
  if (!external) return;
  // Short bytes (or a failed write): the row goes and the bytes stay inline.
  if (rowid) DeleteRow(c, rowid);
  resource.Remove(data_aid, kLongAfl);
}

bool DeleteRowsOfDeleted(CConnection& c, const CTran& tran) {
  std::vector<uint32_t> uids;
  for (const auto& [uid, item] : tran.removed_items()) {
    // Only items really being deleted (ToDelete) lose their rows. One statement deletes all of
    // them through UIDIN, with the uid set encoded as a blob.
    if (item->type() == kTypeResource && item->state() == ItemState::ToDelete) uids.push_back(uid);
  }
  if (uids.empty()) return true;  // removed_items is a map: already sorted
  CStatement st = c.Statement(kDeleteRows);
  if (!st.BindBlob(1, UidSetBytes(uids))) {
    ThrowBindFailure("vuid.size()=%u", static_cast<unsigned>(uids.size()));
  }
  return st.StepDone() || Fail(ErrorCode::CANT_DELETE_RESOURCES_TABLE);
}

bool ReadData(CConnection& c, const CSRBase& database, uint32_t resource,
              std::vector<uint8_t>& bytes) {
  // bytes is cleared first, so every failing return leaves it empty.
  bytes.clear();
  std::vector<item_store::StoredAttr> values;
  item_store::ReadAttrsOfAid(c, resource, database.aid(Wk::RESOURCE_DATA), values);
  for (item_store::StoredAttr& value : values) {
    // Inline bytes win: a resource whose BLOB is present is answered without touching the
    // resources table.
    if (value.afl == kBlobAfl) {
      bytes = std::move(value.data);
      return true;
    }
  }
  for (const item_store::StoredAttr& value : values) {
    // Only an 8-byte LONG is taken as a row id, copied in host byte order. Only the first such
    // LONG is used, since the loop returns either way.
    if (value.afl != kLongAfl || value.data.size() != sizeof(uint64_t)) continue;
    uint64_t rowid = 0;
    std::copy_n(value.data.begin(), sizeof rowid, reinterpret_cast<uint8_t*>(&rowid));
    CStatement st = c.Statement(kSelectData);
    if (!st.BindInt64(1, static_cast<int64_t>(rowid))) ThrowRowidBindFailure(rowid);
    // A row id whose row is missing is a failure, not empty data.
    if (st.Step() != SQLITE_ROW) return Fail(ErrorCode::CANT_SELECT_RESOURCES_TABLE);
    const std::span<const uint8_t> data = st.ColumnBlob(0);
    bytes.assign(data.begin(), data.end());
    return true;
  }
  return Fail(ErrorCode::ATTR_NOT_FOUND);
}

// Kills a half-made resource, keeping the code of the step that failed.
uint32_t Abandon(CTran& tran, uint32_t resource) {
  // The code is read before KillItem, which may set one of its own. A step that failed without
  // setting a code is reported as INVALID_PARAM.
  const ErrorCode code = LastError();
  tran.KillItem(resource);
  SetLastError(code == ErrorCode::NONE ? ErrorCode::INVALID_PARAM : code);
  return 0;
}

}  // namespace

const TableSpec kResourcesTable = {
    "resources",
    "DROP TABLE 'resources'",
    "CREATE TABLE resources (uid INTEGER PRIMARY KEY NOT NULL, md5 BLOB NOT NULL, data BLOB NOT "
    "NULL)",
    "SELECT 1 FROM resources LIMIT 1",
    kResourcesColumns,
    true};

bool CreateOrValidateResourcesTable(CSRBase& database, CConnection& connection) {
  switch (CheckTable(connection, kResourcesTable)) {
    case TableState::Matches:
      return true;
    case TableState::Unreadable:
      return Fail(ErrorCode::CANT_OPEN_DATABASE);
    case TableState::Differs:
      // The rows hold the data of large resources: copy the store aside first.
      if (HoldsRows(connection, kResourcesTable) &&
          !database.PreserveBeforeRecreating(connection, kResourcesTable.name)) {
        return false;
      }
      break;
    case TableState::Missing:
      break;
  }
  // A missing table, or a differing one after any copy, both end in the table being dropped and
  // created again.
  return RecreateTable(connection, kResourcesTable);
}

bool GetResourceData(CSRBase& database, uint32_t resource, std::vector<uint8_t>& bytes) {
  ReadLockGuard guard(database.lock());
  // The guard may fail to take the lock, so Holds is checked before the connection is used.
  if (!database.lock().Holds()) return Fail(ErrorCode::CANT_OBTAIN_LOCK);
  ConnectionRef connection = database.Connection();
  return ReadData(*connection, database, resource, bytes);
}

uint64_t ResourceDataSize(CTran& tran, const CItem& resource) {
  if (const CAttr* size = resource.Find(AidOf(tran, Wk::RESOURCE_DATA_SIZE), kUIntAfl)) {
    return size->GetUInt();
  }
  if (const CAttr* data = resource.Find(AidOf(tran, Wk::RESOURCE_DATA), kBlobAfl)) {
    return data->size();
  }
  // When the unit of work has neither a size nor inline bytes, the store is asked for the size.
  return GetResourceDataSize(tran.database(), resource.uid());
}

uint32_t AddResourceToNote(CTran& tran, uint32_t note_uid, std::u16string_view name,
                           std::span<const uint8_t> bytes) {
  CItem* note = tran.GetItem(note_uid);
  if (!note) return 0;
  CItem* resource = CreateResource(tran, Guid{}, name);
  if (!resource) return 0;
  const uint32_t uid = resource->uid();
  // The digest is computed even for no bytes, so an empty resource still gets a size of 0 and an
  // MD5.
  const Md5Digest digest = Md5(bytes.data(), bytes.size());
  // Every failing step goes through Abandon, which kills the new resource so that no half-made
  // item reaches the commit.
  if (!bytes.empty() && !tran.SetBlob(*resource, AidOf(tran, Wk::RESOURCE_DATA), 0, bytes)) {
    return Abandon(tran, uid);
  }
  if (!tran.SetUInt(*resource, AidOf(tran, Wk::RESOURCE_DATA_SIZE),
                    static_cast<uint32_t>(bytes.size())) ||
      !tran.SetBlob(*resource, AidOf(tran, Wk::RESOURCE_DATA_MD5), 0, digest) ||
      !AddNoteResource(tran, *note, uid)) {
    return Abandon(tran, uid);
  }
  return uid;
}

bool GetNoteResourceByName(CSRBase& database, uint32_t note, std::u16string_view name,
                           std::vector<uint8_t>& bytes) {
  ReadLockGuard guard(database.lock());
  if (!database.lock().Holds()) return Fail(ErrorCode::CANT_OBTAIN_LOCK);
  ConnectionRef connection = database.Connection();
  CConnection& c = *connection;
  // Names are compared as exact UTF-8 bytes. The first match's read result is returned even when
  // it fails; later resources are not tried.
  const std::string wanted = Utf16ToUtf8(name);
  std::vector<uint32_t> resources;
  item_store::ReadLinks(c, note, database.aid(Wk::RESOURCE), kListSide, resources);
  for (uint32_t uid : resources) {
    std::string stored;
    if (item_store::ReadText(c, uid, 0, kTextAfl, stored) && stored == wanted) {
      return ReadData(c, database, uid, bytes);
    }
  }
  return Fail(ErrorCode::ITEM_NOT_FOUND);
}

bool NoteHasResourceWithMd5(CTran& tran, uint32_t note_uid, const Md5Digest& digest) {
  CItem* note = tran.GetItem(note_uid);
  if (!note) return false;
  const uint32_t md5_aid = AidOf(tran, Wk::RESOURCE_DATA_MD5);
  for (uint32_t uid : GetNoteResources(tran, *note)) {
    const CItem* resource = tran.GetItem(uid);
    const CAttr* md5 = resource ? resource->Find(md5_aid, kBlobAfl) : nullptr;
    // ranges::equal also compares lengths, so an MD5 attribute of another size never matches.
    if (md5 && std::ranges::equal(md5->bytes(), digest)) return true;
  }
  return false;
}

bool CResourceOrphanStage::BeforeCommit(CTran& tran, uint32_t) {
  if (!tran.database().IsOpen()) return true;
  const uint32_t resource_aid = AidOf(tran, Wk::RESOURCE);
  const uint32_t alt_aid = AidOf(tran, Wk::ALT_RESOURCE);
  std::vector<uint32_t> orphans;
  for (const auto& [uid, item] : tran.live_items()) {
    if (item->type() != kTypeResource || !IsPending(*item)) continue;
    // A resource is kept when a note lists it (any RESOURCE attribute) or when it is linked as an
    // alternative resource.
    if (item->FindFirst(resource_aid) || item->FindLink(alt_aid, kMemberSide)) continue;
    orphans.push_back(uid);
  }
  // The kills run only after the walk over live_items has ended. The first failed kill refuses the
  // commit.
  for (uint32_t uid : orphans) {
    if (!tran.KillItem(uid)) return false;
  }
  return true;
}

bool CResourceStorageStage::BeforeCommit(CTran& tran, uint32_t) {
  CSRBase& database = tran.database();
  if (!database.IsOpen()) return true;
  const uint32_t data_aid = database.aid(Wk::RESOURCE_DATA);
  ConnectionRef connection = database.Connection();
  const ErrorCode before = LastError();
  for (const auto& [uid, item] : tran.live_items()) {
    if (item->type() == kTypeResource && IsPending(*item)) PlaceData(*connection, *item, data_aid);
  }
  // A failed move is not the commit's failure, unless it ended the transaction.
  if (!TransactionStillOpen(tran, *connection, "resource data")) return false;
  // Errors set by failed moves are dropped by restoring the code from before the loop, once the
  // transaction is known to be still open.
  SetLastError(before);
  return DeleteRowsOfDeleted(*connection, tran);
}

bool CResourcesTableOpenStage::OpenTables(CSRBase& database, CConnection& connection) {
  return CreateOrValidateResourcesTable(database, connection);
}

}  // namespace scrivora
