#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/guid.h"
#include "store/connection.h"
#include "store/item.h"

// The statements that read and write items and their attributes. Every
// function runs on the connection it is given (the calling thread's) and
// returns false with the thread's error code when a step does not complete;
// prepare and bind failures throw CDBException.
namespace scrivora::item_store {

// The `items` row of an item.
struct ItemHeader {
  uint32_t uid = 0;
  Guid guid;
  uint32_t type = 0;
  uint32_t csn = 0;
};

// One stored value of an attribute.
struct StoredAttr {
  uint32_t afl = 0;
  uint32_t csn = 0;
  std::vector<uint8_t> data;
};

// ITEM_NOT_FOUND when there is no row (or its uid is 0).
bool UidOfGuid(CConnection& connection, const Guid& guid, uint32_t& uid);
// A stored guid that is not 16 bytes long reads as the zero guid.
bool GuidOfUid(CConnection& connection, uint32_t uid, Guid& guid);
bool ReadHeader(CConnection& connection, uint32_t uid, ItemHeader& header);
// INVALID_ITEM_DATA for the zero guid or a stored uid of 0.
bool ReadHeaderByGuid(CConnection& connection, const Guid& guid, ItemHeader& header);

bool InsertItem(CConnection& connection, const ItemHeader& header);  // zero guid as NULL
bool ChangeGuid(CConnection& connection, uint32_t uid, const Guid& guid);
bool ChangeType(CConnection& connection, uint32_t uid, uint32_t type);
bool ChangeCsn(CConnection& connection, uint32_t uid, uint32_t csn);
// Records the item in expunged_items (when it has a guid and a type other
// than 0) with the csn, then deletes its `items` row.
bool ExpungeAndDeleteItem(CConnection& connection, uint32_t uid, uint32_t csn);
bool DeleteItemAttrs(CConnection& connection, uint32_t uid);

// The stored bytes of one attribute (any length); false when there is no row.
bool ReadAttr(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl,
              std::vector<uint8_t>& data, uint32_t* csn = nullptr);
// Every stored value of one aid, by afl.
bool ReadAttrsOfAid(CConnection& connection, uint32_t uid, uint32_t aid,
                    std::vector<StoredAttr>& values);
bool UpdateAttr(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl,
                std::span<const uint8_t> data, uint32_t csn);
bool InsertAttr(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl,
                std::span<const uint8_t> data, uint32_t csn);
bool DeleteAttr(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl);

// Typed single-attribute readers: a row counts only when its data has the
// type's exact width (UINT 4, LONG 8, DATE 8, GUID 16) or, for TEXT, BLOB and
// LINK, is not empty. ATTR_NOT_FOUND without a row, INVALID_DATA_SIZE for a
// value of the wrong size.
bool ReadUInt(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl, uint32_t& value);
bool ReadLong(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl, uint64_t& value);
bool ReadDate(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl, double& value);
bool ReadGuid(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl, Guid& value);
bool ReadText(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl,
              std::string& utf8);  // trailing NULs dropped
bool ReadBlob(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl,
              std::vector<uint8_t>& bytes);
bool ReadLinks(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl,
               std::vector<uint32_t>& uids);
bool ReadLinkCount(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl,
                   size_t& count);
// True when the LINK value lists `target` (LINK_NOT_FOUND otherwise).
bool ReadHasLink(CConnection& connection, uint32_t uid, uint32_t aid, uint32_t afl,
                 uint32_t target);

// expunged_items: the record of deleted items the service must hear about.
bool LookupExpunged(CConnection& connection, const Guid& guid, uint32_t& type, uint32_t& csn);
bool RecordExpunged(CConnection& connection, const Guid& guid, uint32_t type, uint32_t csn);
bool ForgetExpunged(CConnection& connection, const Guid& guid);
// Forgets each guid inside one transaction; returns how many succeeded, 0
// when that transaction's COMMIT fails (an empty list touches nothing).
size_t ForgetExpunged(CConnection& connection, std::span<const Guid> guids);

// Loads an item's header and attributes, with their values or without (then
// each value loads on first use). INVALID_ITEM_ATTR when a row has a type
// code of 7-15. The item becomes Loaded unless it is Created.
bool LoadItem(CItem& item, uint32_t uid, bool with_values);
bool LoadItemByGuid(CItem& item, const Guid& guid, bool with_values);

// Writes the item with change number `csn`: header changes, then a merge of
// its sorted attributes with the stored rows (Stored attributes untouched,
// MemoryOnly ones never written, local attributes written with csn 0).
bool SaveItem(CItem& item, uint32_t csn);

// Deletes an item and its attributes, recording it as expunged with `csn`.
bool DeleteItem(CConnection& connection, uint32_t uid, uint32_t csn);

}  // namespace scrivora::item_store
