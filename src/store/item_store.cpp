/*
 * Stores items in the SQLite tables items (one header row per uid), attrs (one row per uid, aid
 * and afl) and expunged_items (guid, type and csn of removed items), using prepared statements on
 * a connection. A bind failure throws through ThrowBindFailure, while a failed step returns false
 * with a store error code. SaveItem writes the header and then merges the item's sorted attributes
 * with the stored rows, all in one database transaction. DeleteItem copies the header into
 * expunged_items before removing the rows. LoadItem and LoadItemByGuid read a header and then its
 * attribute rows into a CItem, and the typed readers fetch one row and check its size.
 */
#include "store/item_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "runtime/error_code.h"
#include "store/db_exception.h"
#include "store/db_transaction.h"
#include "store/srbase.h"

namespace scrivora::item_store {
namespace {

constexpr SqlText kUidOfGuid = "SELECT uid FROM items WHERE guid = ?";
constexpr SqlText kGuidOfUid = "SELECT guid FROM items WHERE uid = ?";
constexpr SqlText kHeaderByUid = "SELECT guid, type, csn FROM items WHERE uid=?";
constexpr SqlText kHeaderByGuid = "SELECT uid, type, csn FROM items WHERE guid=?";
constexpr SqlText kInsertItem = "INSERT INTO items (uid, guid, type, csn) VALUES (?,?,?,?)";
constexpr SqlText kChangeGuid = "UPDATE items SET guid=? WHERE uid=?";
constexpr SqlText kChangeType = "UPDATE items SET type=? WHERE uid=?";
constexpr SqlText kChangeCsn = "UPDATE items SET csn=? WHERE uid=?";
// A row is copied only when it has a guid and a non-zero type. Otherwise zero rows are inserted
// and the statement still completes, so Done reports no error.
constexpr SqlText kExpungeItem =
    "INSERT INTO expunged_items SELECT guid, type, ? FROM items WHERE uid = ? AND guid NOT NULL "
    "and type != 0";
constexpr SqlText kDeleteItem = "DELETE FROM items WHERE uid=?";
constexpr SqlText kDeleteItemAttrs = "DELETE FROM attrs WHERE uid=?";
constexpr SqlText kReadItemAttrs =
    "SELECT data, aid, afl, csn FROM attrs WHERE uid = ? ORDER BY aid, afl";
constexpr SqlText kReadAidAttrs =
    "SELECT data, afl, csn FROM attrs WHERE uid = ? AND aid = ? ORDER BY afl";
constexpr SqlText kReadAttr = "SELECT data, csn FROM attrs WHERE uid = ? AND aid = ? AND afl = ?";
constexpr SqlText kUpdateAttr = "UPDATE attrs SET data=?, csn=? WHERE uid=? AND aid=? AND afl=?";
constexpr SqlText kInsertAttr = "INSERT INTO attrs (uid, aid, afl, csn, data) VALUES (?,?,?,?,?)";
constexpr SqlText kDeleteAttr = "DELETE FROM attrs WHERE uid=? AND aid=? AND afl=?";
constexpr SqlText kExpungedLookup = "SELECT type, csn FROM expunged_items WHERE guid=?";
constexpr SqlText kRecordExpunged = "INSERT INTO expunged_items (guid, type, csn) VALUES (?,?,?)";
constexpr SqlText kForgetExpunged = "DELETE FROM expunged_items WHERE guid=?";

void BindUid(CStatement& st, int index, uint32_t uid) {
  // Bind failures throw instead of returning false, unlike failed steps.
  if (!st.BindUInt(index, uid)) ThrowBindFailure("uid=%u", uid);
}

void BindGuid(CStatement& st, int index, const Guid& guid) {
  if (!st.BindGuid(index, guid)) ThrowBindFailure("guid=%s", GuidToTextUtf8(guid).c_str());
}

// Runs a change statement; false with `code` unless it completes.
bool Done(CStatement& st, ErrorCode code) {
  // Fail records the code and yields false, so `||` turns a statement that did not complete into
  // false.
  return st.StepDone() || Fail(code);
}

// The attribute key (uid, aid, afl) bound from `first` on.
void BindAttrKey(CStatement& st, int first, uint32_t uid, uint32_t aid, uint32_t afl) {
  if (!(st.BindUInt(first, uid) && st.BindUInt(first + 1, aid) && st.BindUInt(first + 2, afl))) {
    ThrowBindFailure("uid=%u aid=%u afl=%08x", uid, aid, afl);
  }
}

// A typed reader's row: present and of an acceptable size.
bool ReadSized(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl, size_t width,
               std::vector<uint8_t>& data) {
  if (!ReadAttr(connection, uid, aid, afl, data)) return Fail(ErrorCode::ATTR_NOT_FOUND);
  // Width 0 accepts any non-empty value, while fixed types need the exact size. A 3-byte row read
  // by ReadUInt fails with INVALID_DATA_SIZE. A missing row gets ATTR_NOT_FOUND here, because
  // ReadAttr sets no code.
  const bool ok = width ? data.size() == width : !data.empty();
  return ok || Fail(ErrorCode::INVALID_DATA_SIZE);
}

template <typename T>
bool ReadFixed(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl, T& value) {
  std::vector<uint8_t> data;
  if (!ReadSized(connection, uid, aid, afl, sizeof(T), data)) return false;
  // The width was checked to equal sizeof(T), and memcpy fills the value whatever the alignment of
  // the buffer.
  std::memcpy(&value, data.data(), sizeof(T));
  return true;
}

using Key = std::pair<uint32_t, uint32_t>;

int CompareKey(const CAttr& attr, const Key& row) {
  // The sign gives the merge order: negative when the attribute sorts before the row key, zero
  // when the keys match.
  return attr.CompareIdentity(row.first, row.second);
}

// The keys of the item's stored rows, in unsigned key order.
std::vector<Key> StoredKeys(CConnection& connection, uint32_t uid, size_t expected) {
  std::vector<Key> keys;
  // The item's attribute count is used as the expected number of rows.
  keys.reserve(expected);
  CStatement st = connection.Statement(kReadItemAttrs);
  BindUid(st, 1, uid);
  while (st.Step() == SQLITE_ROW) keys.emplace_back(st.ColumnUInt(1), st.ColumnUInt(2));
  // SQL orders signed values; a file written by another program may hold
  // values that sort differently as unsigned.
  if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
  return keys;
}

bool WriteAttr(CConnection& connection, uint32_t uid, const CAttr& attr, uint32_t csn,
               bool update) {
  // Rows of attributes whose afl carries kAflLocal are written with csn 0; all others get the csn
  // of this save.
  const uint32_t row_csn = (attr.afl() & kAflLocal) ? 0 : csn;
  return update ? UpdateAttr(connection, uid, attr.aid(), attr.afl(), attr.bytes(), row_csn)
                : InsertAttr(connection, uid, attr.aid(), attr.afl(), attr.bytes(), row_csn);
}

// Merges the sorted attributes with the stored rows.
bool MergeAttrs(CConnection& connection, const CItem& item, uint32_t csn) {
  const uint32_t uid = item.uid();
  // The merge needs the attributes and the rows in the same key order; the item keeps its
  // attributes sorted and StoredKeys sorts the rows.
  const std::vector<Key> rows = StoredKeys(connection, uid, item.attrs().size());
  const auto& attrs = item.attrs();
  size_t i = 0, j = 0;
  while (i < attrs.size() || j < rows.size()) {
    // Once the attributes run out, every remaining row compares as positive and is deleted; once
    // the rows run out, every remaining attribute compares as negative and is inserted. Example:
    // attributes (1,0),(3,0) and rows (1,0),(2,0) update (1,0) if it changed, delete (2,0) and
    // insert (3,0).
    const int order = i == attrs.size()  ? 1
                      : j == rows.size() ? -1
                                         : CompareKey(*attrs[i], rows[j]);
    if (order > 0) {  // a row no attribute holds any more
      // This is how an attribute removed from the item leaves the store.
      if (!DeleteAttr(connection, uid, rows[j].first, rows[j].second)) {
        return Fail(ErrorCode::CANT_UPDATE_ATTRS_TABLE);
      }
      ++j;
      continue;
    }
    const CAttr& attr = *attrs[i];
    const AttrState state = attr.state();
    // A new key is inserted unless it is MemoryOnly. A matching key is updated only when it is
    // neither MemoryOnly nor Stored, so unchanged values cost no write and a matching MemoryOnly
    // attribute leaves its row as it is.
    const bool write = order < 0 ? state != AttrState::MemoryOnly
                                 : state != AttrState::MemoryOnly && state != AttrState::Stored;
    if (write && !WriteAttr(connection, uid, attr, csn, order == 0)) return false;
    ++i;
    if (order == 0) ++j;
  }
  return true;
}

bool SaveHeader(CConnection& connection, const CItem& item, uint32_t csn) {
  const uint32_t uid = item.uid();
  ItemHeader stored;
  // When the row exists, only the fields that differ are written.
  if (ReadHeader(connection, uid, stored)) {
    if (stored.guid != item.guid()) {
      if (!ChangeGuid(connection, uid, item.guid())) return false;
      // The old guid is recorded as expunged only when the item carries kItemRecordOldGuid and the
      // old guid is not zero; the record takes the item's type and this csn.
      if ((item.flags() & kItemRecordOldGuid) && !stored.guid.IsZero() &&
          !RecordExpunged(connection, stored.guid, item.type(), csn)) {
        return false;
      }
    }
    if (stored.type != item.type() && !ChangeType(connection, uid, item.type())) return false;
    // The new csn is compared with the item's in-memory csn, not the stored one.
    if (csn != item.csn() && !ChangeCsn(connection, uid, csn)) return false;
    return true;
  }
  // A guid that comes back is no longer reported as deleted.
  if (!item.guid().IsZero() && !ForgetExpunged(connection, item.guid())) return false;
  return InsertItem(connection, {uid, item.guid(), item.type(), csn});
}

// Reads the rows of the item's attributes into it.
bool LoadAttrs(CConnection& connection, CItem& item, bool with_values) {
  CStatement st = connection.Statement(kReadItemAttrs);
  BindUid(st, 1, item.uid());
  while (st.Step() == SQLITE_ROW) {
    const uint32_t aid = st.ColumnUInt(1);
    const uint32_t afl = st.ColumnUInt(2);
    // An invalid afl ends the whole load with INVALID_ITEM_ATTR, and LoadWithHeader then clears
    // what was adopted.
    if (!IsValidAttrType(afl)) return Fail(ErrorCode::INVALID_ITEM_ATTR);
    std::span<const uint8_t> data;
    if (with_values) {
      data = st.ColumnBlob(0);
      // When values are loaded, rows with empty data are skipped.
      if (data.empty()) continue;
    }
    // Without values, the attribute is created with no data (null pointer, size 0).
    std::unique_ptr<CAttr> attr = CAttr::Create(aid, afl, data.data(), data.size());
    if (!attr) return false;
    // A duplicate key fails with INVALID_ITEM_ATTR.
    if (!item.AdoptLoaded(std::move(attr))) return Fail(ErrorCode::INVALID_ITEM_ATTR);
  }
  return true;
}

bool LoadWithHeader(CConnection& connection, CItem& item, const ItemHeader& header,
                    bool with_values) {
  // Clearing first lets the ordered rows append to an empty vector, which AdoptLoaded's order rule
  // needs.
  item.ClearAttrs();
  item.set_uid(header.uid);
  item.set_guid(header.guid);
  item.set_type(header.type);
  item.set_csn(header.csn);
  if (!LoadAttrs(connection, item, with_values)) {
    // On failure the attributes are dropped so no partial set remains; the header fields keep the
    // values just set.
    item.ClearAttrs();
    return false;
  }
  // A Created item keeps its state, so IsPending still reports it for the commit.
  if (item.state() != ItemState::Created) item.set_state(ItemState::Loaded);
  return true;
}

}  // namespace

bool UidOfGuid(CConnection& connection, const Guid& guid, uint32_t& uid) {
  CStatement st = connection.Statement(kUidOfGuid);
  BindGuid(st, 1, guid);
  if (st.Step() != SQLITE_ROW) return Fail(ErrorCode::ITEM_NOT_FOUND);
  uid = st.ColumnUInt(0);
  // A stored uid of 0 counts as not found.
  return uid != 0 || Fail(ErrorCode::ITEM_NOT_FOUND);
}

bool GuidOfUid(CConnection& connection, uint32_t uid, Guid& guid) {
  CStatement st = connection.Statement(kGuidOfUid);
  BindUid(st, 1, uid);
  if (st.Step() != SQLITE_ROW) return Fail(ErrorCode::ITEM_NOT_FOUND);
  guid = st.ColumnGuid(0);
  return true;
}

bool ReadHeader(CConnection& connection, uint32_t uid, ItemHeader& header) {
  CStatement st = connection.Statement(kHeaderByUid);
  BindUid(st, 1, uid);
  if (st.Step() != SQLITE_ROW) return Fail(ErrorCode::ITEM_NOT_FOUND);
  header = {uid, st.ColumnGuid(0), st.ColumnUInt(1), st.ColumnUInt(2)};
  return true;
}

bool ReadHeaderByGuid(CConnection& connection, const Guid& guid, ItemHeader& header) {
  // A zero guid is rejected before any query runs.
  if (guid.IsZero()) return Fail(ErrorCode::INVALID_ITEM_DATA);
  CStatement st = connection.Statement(kHeaderByGuid);
  BindGuid(st, 1, guid);
  if (st.Step() != SQLITE_ROW) return Fail(ErrorCode::ITEM_NOT_FOUND);
  header = {st.ColumnUInt(0), guid, st.ColumnUInt(1), st.ColumnUInt(2)};
  // A row whose uid is 0 fails with INVALID_ITEM_DATA.
  return header.uid != 0 || Fail(ErrorCode::INVALID_ITEM_DATA);
}

bool InsertItem(CConnection& connection, const ItemHeader& header) {
  CStatement st = connection.Statement(kInsertItem);
  BindUid(st, 1, header.uid);
  BindGuid(st, 2, header.guid);
  if (!(st.BindUInt(3, header.type) && st.BindUInt(4, header.csn))) {
    ThrowBindFailure("type=%08x csn=%u", header.type, header.csn);
  }
  return Done(st, ErrorCode::CANT_INSERT_INTO_ITEMS);
}

bool ChangeGuid(CConnection& connection, uint32_t uid, const Guid& guid) {
  CStatement st = connection.Statement(kChangeGuid);
  BindGuid(st, 1, guid);
  BindUid(st, 2, uid);
  return Done(st, ErrorCode::CANT_UPDATE_ITEM_GUID);
}

bool ChangeType(CConnection& connection, uint32_t uid, uint32_t type) {
  CStatement st = connection.Statement(kChangeType);
  if (!st.BindUInt(1, type)) ThrowBindFailure("type=%08x", type);
  BindUid(st, 2, uid);
  return Done(st, ErrorCode::CANT_UPDATE_ITEM_TYPE);
}

bool ChangeCsn(CConnection& connection, uint32_t uid, uint32_t csn) {
  CStatement st = connection.Statement(kChangeCsn);
  if (!st.BindUInt(1, csn)) ThrowBindFailure("csn=%u", csn);
  BindUid(st, 2, uid);
  return Done(st, ErrorCode::CANT_UPDATE_ITEM_VER);
}

bool ExpungeAndDeleteItem(CConnection& connection, uint32_t uid, uint32_t csn) {
  {
    // The block ends the first statement before the second is prepared. The copy reads the items
    // row, so it has to run before that row is deleted.
    CStatement st = connection.Statement(kExpungeItem);
    if (!st.BindUInt(1, csn)) ThrowBindFailure("csn=%u", csn);
    BindUid(st, 2, uid);
    if (!Done(st, ErrorCode::CANT_INSERT_INTO_EXPUNGED_ITEMS)) return false;
  }
  CStatement st = connection.Statement(kDeleteItem);
  BindUid(st, 1, uid);
  return Done(st, ErrorCode::CANT_DELETE_FROM_ITEMS);
}

bool DeleteItemAttrs(CConnection& connection, uint32_t uid) {
  CStatement st = connection.Statement(kDeleteItemAttrs);
  BindUid(st, 1, uid);
  // The StepDone result is returned directly with no error code set, unlike Done.
  return st.StepDone();
}

bool ReadAttr(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl,
              std::vector<uint8_t>& data, uint32_t* csn) {
  CStatement st = connection.Statement(kReadAttr);
  BindAttrKey(st, 1, uid, aid, afl);
  // With no row the function returns false without an error code and leaves `data` and `*csn`
  // untouched; `csn` may be null.
  if (st.Step() != SQLITE_ROW) return false;
  const std::span<const uint8_t> bytes = st.ColumnBlob(0);
  data.assign(bytes.begin(), bytes.end());
  if (csn) *csn = st.ColumnUInt(1);
  return true;
}

bool ReadAttrsOfAid(CConnection& connection, uint32_t uid, uint32_t aid,
                    std::vector<StoredAttr>& values) {
  values.clear();
  CStatement st = connection.Statement(kReadAidAttrs);
  if (!(st.BindUInt(1, uid) && st.BindUInt(2, aid))) ThrowBindFailure("uid=%u aid=%u", uid, aid);
  while (st.Step() == SQLITE_ROW) {
    const std::span<const uint8_t> bytes = st.ColumnBlob(0);
    values.push_back({st.ColumnUInt(1), st.ColumnUInt(2), {bytes.begin(), bytes.end()}});
  }
  // An aid with no rows fails with ATTR_NOT_FOUND and leaves `values` empty.
  return !values.empty() || Fail(ErrorCode::ATTR_NOT_FOUND);
}

bool UpdateAttr(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl,
                std::span<const uint8_t> data, uint32_t csn) {
  CStatement st = connection.Statement(kUpdateAttr);
  // Parameters are bound in SQL order: data and csn first, then the key from position 3.
  if (!(st.BindBlob(1, data) && st.BindUInt(2, csn))) {
    ThrowBindFailure("aid=%u afl=%08x csn=%u cbAttr=%zu", aid, afl, csn, data.size());
  }
  BindAttrKey(st, 3, uid, aid, afl);
  return Done(st, ErrorCode::CANT_UPDATE_ATTRS_TABLE);
}

bool InsertAttr(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl,
                std::span<const uint8_t> data, uint32_t csn) {
  CStatement st = connection.Statement(kInsertAttr);
  BindAttrKey(st, 1, uid, aid, afl);
  if (!(st.BindUInt(4, csn) && st.BindBlob(5, data))) {
    ThrowBindFailure("aid=%u afl=%08x csn=%u cbAttr=%zu", aid, afl, csn, data.size());
  }
  return Done(st, ErrorCode::CANT_INSERT_ATTRS_TABLE);
}

bool DeleteAttr(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl) {
  CStatement st = connection.Statement(kDeleteAttr);
  BindAttrKey(st, 1, uid, aid, afl);
  return st.StepDone();
}

bool ReadUInt(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl, uint32_t& value) {
  return ReadFixed(connection, uid, aid, afl, value);
}

bool ReadLong(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl, uint64_t& value) {
  return ReadFixed(connection, uid, aid, afl, value);
}

bool ReadDate(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl, double& value) {
  return ReadFixed(connection, uid, aid, afl, value);
}

bool ReadGuid(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl, Guid& value) {
  std::vector<uint8_t> data;
  if (!ReadSized(connection, uid, aid, afl, 16, data)) return false;
  value = Guid::FromBytes(data.data());
  return true;
}

bool ReadText(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl,
              std::string& utf8) {
  std::vector<uint8_t> data;
  if (!ReadSized(connection, uid, aid, afl, 0, data)) return false;
  // Trailing NUL bytes are removed before the text is assigned.
  utf8.assign(StripTrailingNuls(data));
  return true;
}

bool ReadBlob(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl,
              std::vector<uint8_t>& bytes) {
  return ReadSized(connection, uid, aid, afl, 0, bytes);
}

bool ReadLinks(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl,
               std::vector<uint32_t>& uids) {
  std::vector<uint8_t> data;
  if (!ReadSized(connection, uid, aid, afl, 0, data)) return false;
  // A length that is not a multiple of 4 drops the leftover bytes: 10 bytes give 2 uids.
  uids.resize(data.size() / 4);
  // The guard keeps memcpy away from an empty buffer.
  if (!uids.empty()) std::memcpy(uids.data(), data.data(), uids.size() * 4);
  return true;
}

bool ReadLinkCount(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl,
                   size_t& count) {
  std::vector<uint8_t> data;
  if (!ReadSized(connection, uid, aid, afl, 0, data)) return false;
  count = data.size() / 4;
  return true;
}

bool ReadHasLink(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl,
                 uint32_t target) {
  std::vector<uint32_t> uids;
  if (!ReadLinks(connection, uid, aid, afl, uids)) return false;
  // The binary search needs the stored uids in ascending order. A missing target fails with
  // LINK_NOT_FOUND; a missing attribute keeps ReadSized's code.
  return std::binary_search(uids.begin(), uids.end(), target) || Fail(ErrorCode::LINK_NOT_FOUND);
}

bool LookupExpunged(CConnection& connection, const Guid& guid, uint32_t& type, uint32_t& csn) {
  CStatement st = connection.Statement(kExpungedLookup);
  BindGuid(st, 1, guid);
  if (st.Step() != SQLITE_ROW) return Fail(ErrorCode::ITEM_NOT_FOUND);
  type = st.ColumnUInt(0);
  csn = st.ColumnUInt(1);
  return true;
}

bool RecordExpunged(CConnection& connection, const Guid& guid, uint32_t type, uint32_t csn) {
  CStatement st = connection.Statement(kRecordExpunged);
  BindGuid(st, 1, guid);
  if (!(st.BindUInt(2, type) && st.BindUInt(3, csn))) {
    ThrowBindFailure("type=%u csn=%u", type, csn);
  }
  return Done(st, ErrorCode::CANT_INSERT_INTO_EXPUNGED_ITEMS);
}

bool ForgetExpunged(CConnection& connection, const Guid& guid) {
  CStatement st = connection.Statement(kForgetExpunged);
  BindGuid(st, 1, guid);
  return Done(st, ErrorCode::CANT_DELETE_FROM_EXPUNGED_ITEMS);
}

size_t ForgetExpunged(CConnection& connection, std::span<const Guid> guids) {
  // An empty span returns 0 without opening a transaction.
  if (guids.empty()) return 0;
  CDBTransaction transaction(connection);
  size_t forgotten = 0;
  for (const Guid& guid : guids) {
    // A guid that fails is not counted and does not stop the batch.
    if (ForgetExpunged(connection, guid)) ++forgotten;
  }
  // Nothing is forgotten when the batch's COMMIT fails (the scope then rolls
  // it back).
  try {
    if (transaction.began()) transaction.Commit();
  } catch (const CDBException& e) {
    e.Report();
    return 0;
  }
  return forgotten;
}

bool LoadItem(CItem& item, uint32_t uid, bool with_values) {
  // The connection reference is held across both the header read and the attribute load.
  ConnectionRef connection = item.database().Connection();
  ItemHeader header;
  if (!ReadHeader(*connection, uid, header)) return false;
  return LoadWithHeader(*connection, item, header, with_values);
}

bool LoadItemByGuid(CItem& item, const Guid& guid, bool with_values) {
  ConnectionRef connection = item.database().Connection();
  ItemHeader header;
  if (!ReadHeaderByGuid(*connection, guid, header)) return false;
  return LoadWithHeader(*connection, item, header, with_values);
}

bool SaveItem(CItem& item, uint32_t csn) {
  // Rows are keyed by uid, so uid 0 is refused before any transaction begins.
  if (item.uid() == 0) return Fail(ErrorCode::INVALID_ITEM_DATA);
  ConnectionRef connection = item.database().Connection();
  CDBTransaction transaction(*connection);
  // The header is written before the attributes. On a false return Commit is skipped, and leaving
  // the scope rolls the transaction back.
  if (!SaveHeader(*connection, item, csn) || !MergeAttrs(*connection, item, csn)) return false;
  // Unlike the batch ForgetExpunged, a CDBException thrown by Commit is not caught here.
  transaction.Commit();
  return true;
}

bool DeleteItem(CConnection& connection, uint32_t uid, uint32_t csn) {
  CDBTransaction transaction(connection);
  // Copying to expunged_items, deleting the header and deleting the attributes share one
  // transaction, so a failure in any of them commits none.
  if (!ExpungeAndDeleteItem(connection, uid, csn) || !DeleteItemAttrs(connection, uid)) {
    return false;
  }
  transaction.Commit();
  return true;
}

}  // namespace scrivora::item_store
