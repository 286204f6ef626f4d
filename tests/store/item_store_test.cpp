/*
 * Tests the item_store functions against a temporary SQLite store, checking both the exact SQL
 * each call issues and the rows it leaves behind. A StatementTrace records every statement on the
 * fixture's connection from its construction until clear(). The expected texts are compared
 * verbatim, so the order of a save (header read, items write, attrs read, attribute writes) is
 * fixed by these tests. Rows are then checked with direct queries that bypass the store. Error
 * paths reset the last error with SetLastError(ErrorCode::NONE) before the call, so a stale code
 * from an earlier step cannot satisfy the LastError check.
 */
#include "store/item_store.h"

#include <gtest/gtest.h>

#include "runtime/error_code.h"
#include "store/db_exception.h"
#include "store/db_transaction.h"
#include "support/temp_store.h"

namespace scrivora {
namespace {

using namespace item_store;
using Statements = std::vector<std::string>;

// Two distinct non-zero guids: kGuid belongs to the saved notes, and kOtherGuid is used where an
// unrelated guid is needed.
constexpr Guid kGuid{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr Guid kOtherGuid{0xAABBCCDD, 0x1, 0x2, {9, 9, 9, 9, 9, 9, 9, 9}};

// These texts must match the store's SQL character for character, because traces are compared with
// EXPECT_EQ on whole strings.
const std::string kHeaderSql = "SELECT guid, type, csn FROM items WHERE uid=?";
const std::string kAttrsSql =
    "SELECT data, aid, afl, csn FROM attrs WHERE uid = ? ORDER BY aid, afl";
const std::string kInsertAttrSql =
    "INSERT INTO attrs (uid, aid, afl, csn, data) VALUES (?,?,?,?,?)";
const std::string kUpdateAttrSql = "UPDATE attrs SET data=?, csn=? WHERE uid=? AND aid=? AND afl=?";
const std::string kDeleteAttrSql = "DELETE FROM attrs WHERE uid=? AND aid=? AND afl=?";
const std::string kInsertItemSql = "INSERT INTO items (uid, guid, type, csn) VALUES (?,?,?,?)";

class ItemStoreTest : public testing::Test {
 protected:
  // Traces, direct queries and the store functions all share this one connection, so a trace sees
  // every statement the functions issue.
  CConnection& conn() { return store_.connection(); }

  // Returns -1 when the query yields no row, so a missing row is told apart from a count or csn of
  // 0.
  int64_t QueryInt(const std::string& sql) {
    CStatement st = conn().Statement(SqlText::Of(sql));
    return st.Step() == SQLITE_ROW ? st.ColumnInt64(0) : -1;
  }

  // A note (type 1) with a title (aid 0) and a UINT (aid 20).
  std::unique_ptr<CItem> NewNote(uint32_t uid, const Guid& guid = {}) {
    // State Created makes SaveItem insert an items row, and the two attributes produce the two
    // kInsertAttrSql statements seen in the traces. With the default zero guid no expunged_items
    // delete is issued.
    auto item = std::make_unique<CItem>(store_.db());
    item->set_uid(uid);
    item->set_guid(guid);
    item->set_type(1);
    item->set_state(ItemState::Created);
    item->SetText(0, 0, std::string_view("Title"));
    item->SetUInt(20, 7);
    return item;
  }

  // Returns null when LoadItem fails, so callers ASSERT_NE before using the result. With values
  // false, attribute values stay unloaded until first use.
  std::unique_ptr<CItem> Load(uint32_t uid, bool values) {
    auto item = std::make_unique<CItem>(store_.db());
    return LoadItem(*item, uid, values) ? std::move(item) : nullptr;
  }

  // gtest constructs a new fixture per test, so each test starts from its own store.
  test::TempStore store_;
};

TEST_F(ItemStoreTest, SavingANewItemIssuesExactlyTheseStatements) {
  auto note = NewNote(5, kGuid);
  test::StatementTrace trace(conn());
  // Saving at csn 3 stamps both the items row and every written attribute row, which the two
  // queries below confirm.
  ASSERT_TRUE(SaveItem(*note, 3));
  EXPECT_EQ(trace.statements(),
            (Statements{"BEGIN", kHeaderSql, "DELETE FROM expunged_items WHERE guid=?",
                        kInsertItemSql, kAttrsSql, kInsertAttrSql, kInsertAttrSql, "COMMIT"}));
  EXPECT_EQ(QueryInt("SELECT csn FROM items WHERE uid = 5"), 3);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM attrs WHERE uid = 5 AND csn = 3"), 2);

  // Inside a caller's transaction the save issues no BEGIN/COMMIT of its own.
  auto plain = NewNote(6);
  trace.clear();
  {
    // The true argument makes the transaction commit at scope exit. Its BEGIN and COMMIT are the
    // only ones in the trace, so SaveItem opens no transaction of its own here.
    CDBTransaction outer(conn(), true);
    ASSERT_TRUE(SaveItem(*plain, 3));
  }
  EXPECT_EQ(trace.statements(), (Statements{"BEGIN", kHeaderSql, kInsertItemSql, kAttrsSql,
                                            kInsertAttrSql, kInsertAttrSql, "COMMIT"}));
}

TEST_F(ItemStoreTest, EachOperationIssuesItsStatements) {
  ASSERT_TRUE(SaveItem(*NewNote(5, kGuid), 3));
  uint32_t uid = 0, type = 0, csn = 0;
  Guid guid;
  ItemHeader header;
  std::vector<uint8_t> data;
  CItem item(store_.db());
  // The cases run in order against the same uid 5 item. ChangeType sets type 2 before DeleteItem,
  // so the expunged record checked after the loop carries type 2.
  struct Case {
    const char* name;
    std::function<bool()> call;
    Statements statements;
  };
  // The expunged lookup is negated: the save above removed any record for kGuid, so the lookup
  // must fail before the item is deleted.
  const Case cases[] = {
      {"uid of guid",
       [&] { return UidOfGuid(conn(), kGuid, uid); },
       {"SELECT uid FROM items WHERE guid = ?"}},
      {"guid of uid",
       [&] { return GuidOfUid(conn(), 5, guid); },
       {"SELECT guid FROM items WHERE uid = ?"}},
      {"header by guid",
       [&] { return ReadHeaderByGuid(conn(), kGuid, header); },
       {"SELECT uid, type, csn FROM items WHERE guid=?"}},
      {"load by uid with values", [&] { return LoadItem(item, 5, true); }, {kHeaderSql, kAttrsSql}},
      {"load by guid",
       [&] { return LoadItemByGuid(item, kGuid, false); },
       {"SELECT uid, type, csn FROM items WHERE guid=?", kAttrsSql}},
      {"read one attribute",
       [&] { return ReadAttr(conn(), 5, 20, 1, data); },
       {"SELECT data, csn FROM attrs WHERE uid = ? AND aid = ? AND afl = ?"}},
      {"change type",
       [&] { return ChangeType(conn(), 5, 2); },
       {"UPDATE items SET type=? WHERE uid=?"}},
      {"expunged lookup",
       [&] { return !LookupExpunged(conn(), kGuid, type, csn); },
       {"SELECT type, csn FROM expunged_items WHERE guid=?"}},
      {"record expunged",
       [&] { return RecordExpunged(conn(), kOtherGuid, 1, 2); },
       {"INSERT INTO expunged_items (guid, type, csn) VALUES (?,?,?)"}},
      {"allocate uids",
       [&] { return AllocateUids(conn(), 3, uid); },
       {"BEGIN", "UPDATE src_uid SET uid = uid + ?", "SELECT uid FROM src_uid", "COMMIT"}},
      {"allocate csn and give uids back",
       [&] {
         // AllocateCsn and GiveBackUids require a caller's transaction (see item_tables_test),
         // hence the committing one here. AllocateUids left the counter at uid + 2, which equals
         // the last argument, so the counter is lowered to uid + 1 and the trace shows the UPDATE.
         CDBTransaction t(conn(), true);
         return AllocateCsn(conn(), csn) && GiveBackUids(conn(), uid + 1, uid + 2);
       },
       {"BEGIN", "UPDATE src_csn SET csn = csn + 1", "SELECT csn FROM src_csn",
        "SELECT uid FROM src_uid", "UPDATE src_uid SET uid = ?", "COMMIT"}},
      {"delete item",
       [&] { return DeleteItem(conn(), 5, 4); },
       {"BEGIN",
        "INSERT INTO expunged_items SELECT guid, type, ? FROM items WHERE uid = ? AND guid NOT "
        "NULL and type != 0",
        "DELETE FROM items WHERE uid=?", "DELETE FROM attrs WHERE uid=?", "COMMIT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::StatementTrace trace(conn());
    EXPECT_TRUE(c.call());
    EXPECT_EQ(trace.statements(), c.statements);
  }
  // The delete at csn 4 copied the items row into expunged_items, so type and csn come from
  // ChangeType and DeleteItem.
  EXPECT_TRUE(LookupExpunged(conn(), kGuid, type, csn));
  EXPECT_EQ(type, 2u) << "the changed type was recorded";
  EXPECT_EQ(csn, 4u);
}

TEST_F(ItemStoreTest, SavingOneChangedAttributeUpdatesOnlyThatRow) {
  ASSERT_TRUE(SaveItem(*NewNote(5), 3));
  auto note = Load(5, false);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->state(), ItemState::Loaded);
  ASSERT_NE(note->SetUInt(20, 8), nullptr);
  EXPECT_EQ(note->state(), ItemState::Modified);

  test::StatementTrace trace(conn());
  // At csn 3, which equals the items row's csn, no items UPDATE is issued. Only the changed
  // attribute gets an UPDATE, and the unchanged title gets no statement.
  ASSERT_TRUE(SaveItem(*note, 3));  // same csn: the items row stays
  EXPECT_EQ(trace.statements(),
            (Statements{"BEGIN", kHeaderSql, kAttrsSql, kUpdateAttrSql, "COMMIT"}));

  ASSERT_NE(note->SetUInt(20, 9), nullptr);
  trace.clear();
  // At csn 4 the items row's csn is updated first, then the one changed attribute.
  ASSERT_TRUE(SaveItem(*note, 4));
  EXPECT_EQ(trace.statements(),
            (Statements{"BEGIN", kHeaderSql, "UPDATE items SET csn=? WHERE uid=?", kAttrsSql,
                        kUpdateAttrSql, "COMMIT"}));
  EXPECT_EQ(QueryInt("SELECT UINTVAL(data) FROM attrs WHERE uid = 5 AND aid = 20"), 9);
  EXPECT_EQ(QueryInt("SELECT csn FROM attrs WHERE uid = 5 AND aid = 0"), 3) << "title untouched";
}

// The stored rows are read in aid, afl order and merged with the in-memory attributes, so the
// writes come out in aid order: insert 25, delete 30, update 40, insert 60, insert 61. The
// unchanged rows 0 and 20 and the MemoryOnly aid 50 issue nothing.
TEST_F(ItemStoreTest, MergeInsertsUpdatesDeletesAndSkipsByState) {
  auto note = NewNote(5);
  note->SetUInt(30, 1);
  note->SetUInt(40, 1);
  ASSERT_TRUE(SaveItem(*note, 3));

  note = Load(5, true);
  ASSERT_NE(note, nullptr);
  ASSERT_TRUE(note->Remove(30, 1));                        // row deleted
  note->AddUInt(25, 2);                                    // inserted between rows
  note->Find(40, 1)->SetUInt(2);                           // updated
  note->AddUInt(50, 2)->set_state(AttrState::MemoryOnly);  // never written
  CAttr* local = note->AddUInt(60, 0);                     // local: csn 0
  ASSERT_NE(local, nullptr);
  std::unique_ptr<CAttr> local_flag = CAttr::Create(61, 0x1001);
  local_flag->SetUInt(1);
  ASSERT_NE(note->Add(std::move(local_flag)), nullptr);
  // The removed aid is remembered so the save can issue the DELETE for the row it no longer holds
  // in memory.
  EXPECT_EQ(note->removed_aids(), std::vector<uint32_t>{30});

  test::StatementTrace trace(conn());
  ASSERT_TRUE(SaveItem(*note, 7));
  EXPECT_EQ(trace.statements(),
            (Statements{"BEGIN", kHeaderSql, "UPDATE items SET csn=? WHERE uid=?", kAttrsSql,
                        kInsertAttrSql, kDeleteAttrSql, kUpdateAttrSql, kInsertAttrSql,
                        kInsertAttrSql, "COMMIT"}));
  // Untouched rows keep csn 3 and written rows get the save's csn 7. The row for afl 0x1001 (4097)
  // is written with csn 0, while aid 60, whose value is 0, still gets csn 7.
  const std::pair<const char*, int64_t> rows[] = {
      {"SELECT csn FROM attrs WHERE uid = 5 AND aid = 0", 3},
      {"SELECT csn FROM attrs WHERE uid = 5 AND aid = 25", 7},
      {"SELECT COUNT(*) FROM attrs WHERE uid = 5 AND aid = 30", 0},
      {"SELECT csn FROM attrs WHERE uid = 5 AND aid = 40", 7},
      {"SELECT COUNT(*) FROM attrs WHERE uid = 5 AND aid = 50", 0},
      {"SELECT csn FROM attrs WHERE uid = 5 AND aid = 60", 7},
      {"SELECT csn FROM attrs WHERE uid = 5 AND aid = 61 AND afl = 4097", 0},
  };
  for (auto [sql, value] : rows) EXPECT_EQ(QueryInt(sql), value) << sql;
}

TEST_F(ItemStoreTest, LoadWithoutValuesFetchesEachValueOnFirstUse) {
  auto note = NewNote(5);
  note->AddBlob(70, 1, std::vector<uint8_t>{});  // empty value
  ASSERT_TRUE(SaveItem(*note, 3));

  auto with = Load(5, true);
  ASSERT_NE(with, nullptr);
  // The empty blob row was still written, since the lazy load below lists three attributes; only
  // loading with values drops it.
  EXPECT_EQ(with->Find(70, 0x10004), nullptr) << "empty values are skipped";
  EXPECT_EQ(with->Size(), 92u + (32 + 6) + (32 + 4));

  auto lazy = Load(5, false);
  ASSERT_NE(lazy, nullptr);
  ASSERT_EQ(lazy->attrs().size(), 3u);
  for (const auto& a : lazy->attrs()) {
    EXPECT_EQ(a->state(), AttrState::Stored);
    EXPECT_FALSE(a->IsLoaded());
  }
  // Two reads of the title issue a single per-attribute SELECT, so the first use keeps the fetched
  // value.
  test::StatementTrace trace(conn());
  // The title set through SetText(0, 0, ...) is found under afl 2.
  EXPECT_EQ(lazy->Find(0, 2)->GetTextUtf8(), "Title");
  EXPECT_EQ(lazy->Find(0, 2)->GetTextUtf8(), "Title");
  EXPECT_EQ(trace.statements(),
            Statements{"SELECT data, csn FROM attrs WHERE uid = ? AND aid = ? AND afl = ?"});
  EXPECT_EQ(lazy->state(), ItemState::Loaded) << "loading a value is not a change";
}

TEST_F(ItemStoreTest, ItemAttributeAccess) {
  CItem item(store_.db());
  // Starting from Loaded shows that Add switches the item to Modified.
  item.set_state(ItemState::Loaded);
  std::unique_ptr<CAttr> link = CAttr::Create(9, 0xA0);
  link->InsertLink(4);
  ASSERT_NE(item.Add(std::move(link)), nullptr);
  EXPECT_EQ(item.state(), ItemState::Modified);
  SetLastError(ErrorCode::NONE);
  // A second attribute with the same aid and afl is refused with null and ATTR_ALREADY_EXISTS,
  // whether added by Add or by AddUInt. SetUInt overwrites instead.
  EXPECT_EQ(item.Add(CAttr::Create(9, 0xA0)), nullptr);
  EXPECT_EQ(LastError(), ErrorCode::ATTR_ALREADY_EXISTS);
  ASSERT_NE(item.AddUInt(9, 1), nullptr);
  SetLastError(ErrorCode::NONE);
  EXPECT_EQ(item.AddUInt(9, 2), nullptr);
  EXPECT_EQ(LastError(), ErrorCode::ATTR_ALREADY_EXISTS);
  ASSERT_NE(item.SetUInt(9, 2), nullptr);
  EXPECT_EQ(item.Find(9, 1)->GetUInt(), 2u);

  EXPECT_EQ(item.FindLink(9, 0x20), item.Find(9, 0xA0)) << "MULTI bits ignored";
  EXPECT_EQ(item.FindLink(9, 0x10), nullptr);
  // The afl 1 attribute is returned although the afl 0xA0 one was added first.
  EXPECT_EQ(item.FindFirst(9)->afl(), 1u);
  EXPECT_TRUE(item.HasLink(9, 4));
  EXPECT_FALSE(item.HasLink(9, 5));
  EXPECT_FALSE(item.HasLink(8, 4));

  // The UTF-16 overload with afl 2 stores its value under afl 0x20002.
  item.SetText(9, 2, std::u16string_view(u"x"));
  EXPECT_EQ(item.Find(9, 0x20002)->GetTextUtf8(), "x");
  // RemoveAll returns how many attributes went: the link, the UINT and the text.
  EXPECT_EQ(item.RemoveAll(9), 3u);
  EXPECT_TRUE(item.attrs().empty());
  SetLastError(ErrorCode::NONE);
  EXPECT_FALSE(item.Remove(9, 1));
  EXPECT_EQ(LastError(), ErrorCode::ATTR_NOT_FOUND);

  CItem created(store_.db());
  created.set_state(ItemState::Created);
  created.SetUInt(1, 1);
  // An item that stays Created is still saved with an items INSERT rather than an update.
  EXPECT_EQ(created.state(), ItemState::Created) << "created items stay created";
}

TEST_F(ItemStoreTest, DeletingRecordsExpungedGuidOnlyForSyncedItems) {
  struct Case {
    const char* name;
    Guid guid;
    uint32_t type;
    int64_t expunged_rows;
  };
  // A record is written only when the guid is non-zero and the type is not 0, matching the NOT
  // NULL and type != 0 filter in DeleteItem's INSERT. The items and attrs rows go in every case.
  const Case cases[] = {
      {"note with guid", kGuid, 1, 1}, {"note without guid", {}, 1, 0}, {"type 0", kGuid, 0, 0}};
  uint32_t uid = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(conn().Execute("DELETE FROM expunged_items"));
    // The pre-increment gives uids 11, 12 and 13, so no case collides with an earlier one.
    auto item = NewNote(++uid, c.guid);
    item->set_type(c.type);
    ASSERT_TRUE(SaveItem(*item, 2));
    ASSERT_TRUE(DeleteItem(conn(), uid, 9));
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM expunged_items"), c.expunged_rows);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM attrs WHERE uid = " + std::to_string(uid)), 0);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM items WHERE uid = " + std::to_string(uid)), 0);
  }
  uint32_t type = 0, csn = 0;
  ASSERT_TRUE(conn().Execute("DELETE FROM expunged_items"));
  ASSERT_TRUE(SaveItem(*NewNote(30, kGuid), 2));
  ASSERT_TRUE(DeleteItem(conn(), 30, 9));
  ASSERT_TRUE(LookupExpunged(conn(), kGuid, type, csn));
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(csn, 9u);

  // The guid comes back: inserting the item forgets the record.
  ASSERT_TRUE(SaveItem(*NewNote(31, kGuid), 10));
  SetLastError(ErrorCode::NONE);
  EXPECT_FALSE(LookupExpunged(conn(), kGuid, type, csn));
  EXPECT_EQ(LastError(), ErrorCode::ITEM_NOT_FOUND);
}

TEST_F(ItemStoreTest, ClearedGuidIsRecordedWhenFlagged) {
  ASSERT_TRUE(SaveItem(*NewNote(5, kGuid), 2));
  auto note = Load(5, false);
  note->set_guid({});
  // kItemRecordOldGuid makes the save record the old guid in expunged_items with the save's csn.
  // MarkModified makes the item count as changed.
  note->set_flags(kItemRecordOldGuid);
  note->MarkModified();
  ASSERT_TRUE(SaveItem(*note, 4));
  uint32_t type = 0, csn = 0;
  ASSERT_TRUE(LookupExpunged(conn(), kGuid, type, csn));
  EXPECT_EQ(csn, 4u);
  EXPECT_EQ(QueryInt("SELECT guid IS NULL FROM items WHERE uid = 5"), 1) << "zero guid as NULL";
  // RecordExpunged fails on a guid already recorded (see HeaderLookupsAndTheirCodes), so this save
  // succeeding shows no second record is attempted.
  ASSERT_TRUE(SaveItem(*note, 4)) << "saving again records nothing twice";

  // Without the flag a changed guid records nothing.
  note->set_flags(0);
  note->set_guid(kOtherGuid);
  ASSERT_TRUE(SaveItem(*note, 4));
  Guid guid;
  ASSERT_TRUE(GuidOfUid(conn(), 5, guid));
  EXPECT_EQ(guid, kOtherGuid);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM expunged_items"), 1);
}

TEST_F(ItemStoreTest, HeaderLookupsAndTheirCodes) {
  ASSERT_TRUE(SaveItem(*NewNote(5, kGuid), 2));
  uint32_t uid = 0;
  ASSERT_TRUE(UidOfGuid(conn(), kGuid, uid));
  EXPECT_EQ(uid, 5u);
  ItemHeader header;
  ASSERT_TRUE(ReadHeaderByGuid(conn(), kGuid, header));
  EXPECT_EQ(header.uid, 5u);
  EXPECT_EQ(header.type, 1u);
  EXPECT_EQ(header.csn, 2u);

  struct Case {
    const char* name;
    std::function<bool()> call;
    ErrorCode code;
  };
  // A row with uid 0 and a guid whose bytes are 1..16, the same bytes guid_of_uid0 is built from
  // below. It shows how lookups treat uid 0.
  ASSERT_TRUE(conn().Execute(
      "INSERT INTO items (uid, guid) VALUES (0, x'0102030405060708090A0B0C0D0E0F10')"));
  const Guid guid_of_uid0 = Guid::FromBytes(
      std::array<uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}.data());
  // The cases share state: "expunged twice" records kGuid once successfully, and its second insert
  // fails on the primary key. ReadHeaderByGuid rejects a zero guid and a uid-0 hit as
  // INVALID_ITEM_DATA, while UidOfGuid reports uid 0 as ITEM_NOT_FOUND.
  const Case cases[] = {
      {"uid of unknown guid", [&] { return UidOfGuid(conn(), kOtherGuid, uid); },
       ErrorCode::ITEM_NOT_FOUND},
      {"uid 0 counts as none", [&] { return UidOfGuid(conn(), guid_of_uid0, uid); },
       ErrorCode::ITEM_NOT_FOUND},
      {"header of unknown uid", [&] { return ReadHeader(conn(), 99, header); },
       ErrorCode::ITEM_NOT_FOUND},
      {"header by zero guid", [&] { return ReadHeaderByGuid(conn(), Guid{}, header); },
       ErrorCode::INVALID_ITEM_DATA},
      {"header by guid with uid 0", [&] { return ReadHeaderByGuid(conn(), guid_of_uid0, header); },
       ErrorCode::INVALID_ITEM_DATA},
      {"header by unknown guid", [&] { return ReadHeaderByGuid(conn(), kOtherGuid, header); },
       ErrorCode::ITEM_NOT_FOUND},
      {"guid taken by another item", [&] { return ChangeGuid(conn(), 0, kGuid); },
       ErrorCode::CANT_UPDATE_ITEM_GUID},
      {"uid taken",
       [&] {
         // Uid 5 already exists from the save at the top of this test, so the INSERT fails.
         return InsertItem(conn(), {5, {}, 1, 0});
       },
       ErrorCode::CANT_INSERT_INTO_ITEMS},
      {"expunged twice",
       [&] { return RecordExpunged(conn(), kGuid, 1, 1) && RecordExpunged(conn(), kGuid, 1, 1); },
       ErrorCode::CANT_INSERT_INTO_EXPUNGED_ITEMS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(ErrorCode::NONE);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(LastError(), c.code);
  }
}

TEST_F(ItemStoreTest, TypedReadersCheckTheStoredWidth) {
  auto note = NewNote(5);
  note->AddLong(21, 1ull << 40);
  note->AddDate(22, 719163.5);
  note->AddGuid(23, kGuid);
  std::unique_ptr<CAttr> links = CAttr::Create(24, 0x50);
  links->InsertLink(9);
  links->InsertLink(3);
  note->Add(std::move(links));
  // Only three bytes are stored under a UINT, so ReadUInt below must reject the width rather than
  // read past the data.
  note->AddUInt(25, 1)->SetBytes("\1\2\3", 3);  // too short for a UINT
  ASSERT_TRUE(SaveItem(*note, 1));

  uint32_t u = 0;
  uint64_t l = 0;
  double d = 0;
  Guid g;
  std::string text;
  std::vector<uint32_t> uids;
  size_t count = 0;
  // Each reader is passed the afl that its writer stored: 1 for UINT, 6 for long, 3 for date, 5
  // for guid and 2 for text.
  ASSERT_TRUE(ReadUInt(conn(), 5, 20, 1, u));
  EXPECT_EQ(u, 7u);
  ASSERT_TRUE(ReadLong(conn(), 5, 21, 6, l));
  EXPECT_EQ(l, 1ull << 40);
  ASSERT_TRUE(ReadDate(conn(), 5, 22, 3, d));
  EXPECT_EQ(d, 719163.5);
  ASSERT_TRUE(ReadGuid(conn(), 5, 23, 5, g));
  EXPECT_EQ(g, kGuid);
  ASSERT_TRUE(ReadText(conn(), 5, 0, 2, text));
  EXPECT_EQ(text, "Title");
  ASSERT_TRUE(ReadLinks(conn(), 5, 24, 0x50, uids));
  // Links inserted as 9 then 3 read back as {3, 9}, so links are kept sorted.
  EXPECT_EQ(uids, (std::vector<uint32_t>{3, 9}));
  ASSERT_TRUE(ReadLinkCount(conn(), 5, 24, 0x50, count));
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(ReadHasLink(conn(), 5, 24, 0x50, 9));

  // A UINT read as a long is the wrong width. A missing attribute and a missing link each get
  // their own code.
  const std::pair<std::function<bool()>, ErrorCode> failures[] = {
      {[&] { return ReadUInt(conn(), 5, 25, 1, u); }, ErrorCode::INVALID_DATA_SIZE},
      {[&] { return ReadLong(conn(), 5, 20, 1, l); }, ErrorCode::INVALID_DATA_SIZE},
      {[&] { return ReadUInt(conn(), 5, 99, 1, u); }, ErrorCode::ATTR_NOT_FOUND},
      {[&] { return ReadHasLink(conn(), 5, 24, 0x50, 4); }, ErrorCode::LINK_NOT_FOUND},
  };
  for (const auto& [call, code] : failures) {
    SetLastError(ErrorCode::NONE);
    EXPECT_FALSE(call());
    EXPECT_EQ(LastError(), code);
  }
  std::vector<StoredAttr> values;
  // The only aid 0 row is the title, at afl 2, written by the save at csn 1.
  ASSERT_TRUE(ReadAttrsOfAid(conn(), 5, 0, values));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].afl, 2u);
  EXPECT_EQ(values[0].csn, 1u);
}

TEST_F(ItemStoreTest, BatchForgetCountsSuccesses) {
  ASSERT_TRUE(RecordExpunged(conn(), kGuid, 1, 3));
  ASSERT_TRUE(RecordExpunged(conn(), kOtherGuid, 2, 0));
  test::StatementTrace trace(conn());
  EXPECT_EQ(ForgetExpunged(conn(), std::span<const Guid>()), 0u);
  // An empty span returns 0 before any statement, not even a BEGIN.
  EXPECT_TRUE(trace.statements().empty()) << "an empty list touches nothing";
  const Guid both[] = {kGuid, kOtherGuid};
  EXPECT_EQ(ForgetExpunged(conn(), both), 2u);
  // Both deletes run in one transaction, and the return value counts the guids removed.
  EXPECT_EQ(trace.statements(), (Statements{"BEGIN", "DELETE FROM expunged_items WHERE guid=?",
                                            "DELETE FROM expunged_items WHERE guid=?", "COMMIT"}));
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM expunged_items"), 0);
}

// When the batch's COMMIT fails nothing was forgotten, and the connection is
// left without an open transaction.
TEST_F(ItemStoreTest, BatchForgetReportsNothingWhenItsCommitFails) {
  ASSERT_TRUE(RecordExpunged(conn(), kGuid, 1, 3));
  ASSERT_TRUE(RecordExpunged(conn(), kOtherGuid, 2, 0));
  ASSERT_TRUE(conn().Execute("CREATE TABLE p (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(
      conn().Execute("CREATE TABLE ch (pid REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)"));
  ASSERT_TRUE(
      conn().Execute("CREATE TRIGGER bad AFTER DELETE ON expunged_items "
                     "BEGIN INSERT INTO ch VALUES (7); END"));
  ASSERT_TRUE(conn().Execute("PRAGMA foreign_keys = ON"));
  const Guid both[] = {kGuid, kOtherGuid};
  // The failed COMMIT is rolled back, so 0 is returned, both rows remain and no transaction stays
  // open.
  EXPECT_EQ(ForgetExpunged(conn(), both), 0u);
  EXPECT_FALSE(conn().InTransaction());
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM expunged_items"), 2);
}

// Stores written by other programs: wrong types, wrong lengths, bad codes.
TEST_F(ItemStoreTest, ForeignDataLoadsWithoutCrashing) {
  ASSERT_TRUE(conn().Execute(
      "INSERT INTO items (uid, guid, type, csn) VALUES (5, x'0102', 1, 'x');"
      "INSERT INTO items (uid, guid, type, csn) VALUES (6, 'sixteen chars!!!', 'note', 2.5);"
      "INSERT INTO attrs (uid, aid, afl, csn, data) VALUES (5, 1, 1, 'csn', 12345);"
      "INSERT INTO attrs (uid, aid, afl, csn, data) VALUES (5, 'abc', 2, 0, 'text');"
      "INSERT INTO attrs (uid, aid, afl, csn, data) VALUES (5, -1, 1, 0, x'01000000');"
      "INSERT INTO attrs (uid, aid, afl, csn, data) VALUES (6, 1, 7, 0, x'00');"));
  Guid guid;
  ASSERT_TRUE(GuidOfUid(conn(), 5, guid));
  EXPECT_TRUE(guid.IsZero()) << "a 2-byte guid reads as zero";
  ItemHeader header;
  ASSERT_TRUE(ReadHeader(conn(), 5, header));
  EXPECT_TRUE(header.guid.IsZero());

  auto item = Load(5, true);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->attrs().size(), 3u);
  // SQL orders -1 before 1, yet the item holds it last as 0xFFFFFFFF, so the in-memory order is by
  // unsigned aid.
  EXPECT_EQ(item->attrs().back()->aid(), 0xFFFFFFFFu) << "negative aid sorts last, unsigned";
  EXPECT_EQ(item->Find(1, 1)->GetTextUtf8(), "12345");  // an integer reads as its text
  auto lazy = Load(5, false);
  ASSERT_NE(lazy, nullptr);
  for (const auto& a : lazy->attrs()) a->Dump();  // loads every value
  ASSERT_TRUE(SaveItem(*item, 1)) << "saving over the odd rows keeps them consistent";

  CItem bad(store_.db());
  SetLastError(ErrorCode::NONE);
  // The row with afl 7 makes the load fail, and the item is left with no attributes rather than a
  // partial set.
  EXPECT_FALSE(LoadItem(bad, 6, false));
  EXPECT_EQ(LastError(), ErrorCode::INVALID_ITEM_ATTR);
  EXPECT_TRUE(bad.attrs().empty());
}

TEST_F(ItemStoreTest, SaveWithoutUidFailsAtOnce) {
  CItem item(store_.db());
  SetLastError(ErrorCode::NONE);
  test::StatementTrace trace(conn());
  // An item with no uid set is refused before any statement is issued.
  EXPECT_FALSE(SaveItem(item, 1));
  EXPECT_EQ(LastError(), ErrorCode::INVALID_ITEM_DATA);
  EXPECT_TRUE(trace.statements().empty());
}

TEST_F(ItemStoreTest, FailedSaveRollsBackItsOwnTransaction) {
  ASSERT_TRUE(
      conn().Execute("CREATE TRIGGER refuse BEFORE INSERT ON attrs WHEN NEW.aid = 99 "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto note = NewNote(5);
  note->AddUInt(99, 1);
  SetLastError(ErrorCode::NONE);
  // The items INSERT runs before the attrs insert that the trigger aborts. The rollback removes
  // it, so both tables stay empty. The trigger's message reaches conn().last_error().
  EXPECT_FALSE(SaveItem(*note, 1));
  EXPECT_EQ(LastError(), ErrorCode::CANT_INSERT_ATTRS_TABLE);
  EXPECT_EQ(conn().last_error(), "refused");
  EXPECT_FALSE(conn().InTransaction());
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM items"), 0);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM attrs"), 0);
}

}  // namespace
}  // namespace scrivora
