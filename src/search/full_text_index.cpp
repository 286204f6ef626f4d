/*
 * Keeps a full-text index in two tables: the FTS3 table `fts` holds normalised text, and `fts_aux`
 * holds each row's note uid and text type, with the two rows paired by rowid. Open checks the
 * shape of both tables, using the content table FTS3 keeps for `fts`, and recreates them when they
 * differ. UpdateForCommit runs from the commit stage: it re-adds entries for created and modified
 * notes and detaches the entries of removed items. Search joins the tables on rowid to give uids.
 * Each write opens a CDBTransaction on the database's connection.
 */
#include "search/full_text_index.h"

#include <array>

#include "platform/text_case.h"
#include "runtime/error_code.h"
#include "runtime/text.h"
#include "store/db_exception.h"
#include "store/db_transaction.h"
#include "store/item_kinds.h"
#include "store/item_tables.h"
#include "store/rw_lock.h"

namespace scrivora {
namespace {

// Both drops may fail when the table does not exist; CreateTables tolerates that.
constexpr const char* kDropFts = "DROP TABLE 'fts'";
constexpr const char* kCreateFts = "CREATE VIRTUAL TABLE fts USING fts3(text)";
constexpr const char* kDropFtsAux = "DROP TABLE 'fts_aux'";
constexpr const char* kCreateFtsAux = "CREATE TABLE fts_aux (uid INTEGER NOT NULL, type INTEGER)";
constexpr const char* kCreateFtsAuxIndex = "CREATE INDEX fts_aux_uid_idx ON fts_aux (uid)";
constexpr const char* kEnsureFtsAuxIndex =
    "CREATE INDEX IF NOT EXISTS fts_aux_uid_idx ON fts_aux (uid)";

constexpr SqlText kInsertAuxTyped = "INSERT INTO fts_aux (uid, type) VALUES (?, ?)";
constexpr SqlText kInsertAux = "INSERT INTO fts_aux (uid) VALUES (?)";
// last_insert_rowid() is the rowid of the fts_aux row that AddText inserted just before, which
// pairs the two rows, so the two inserts must stay in that order.
constexpr SqlText kInsertFts = "INSERT INTO fts (rowid, text) VALUES (last_insert_rowid(), ?)";
constexpr SqlText kDetachTyped = "UPDATE fts_aux SET uid = 0 WHERE uid = ? AND type = ?";
constexpr SqlText kDetach = "UPDATE fts_aux SET uid = 0 WHERE uid = ?";
// DISTINCT is needed because one note can match through several entries (title, body, tags); every
// detached entry yields uid 0.
constexpr SqlText kSearch =
    "SELECT DISTINCT uid FROM fts, fts_aux WHERE fts.rowid = fts_aux.rowid AND text MATCH ?";

// The shapes an existing index must have: the content table FTS3 keeps for
// `fts` (its text column has no declared type) and fts_aux. Only checked;
// the tables are made by the statements above.
constexpr std::array<ColumnSpec, 2> kFtsContentColumns = {{
    {"docid", "INTEGER", "BINARY", false, true},
    {"c0text", nullptr, "BINARY", false, false},
}};
constexpr std::array<ColumnSpec, 2> kFtsAuxColumns = {{
    {"uid", "INTEGER", "BINARY", true, false},
    {"type", "INTEGER", "BINARY", false, false},
}};
// The content table's shape is checked, but its drop and create statements act on `fts` itself.
const TableSpec kFtsContentTable = {"fts_content",      kDropFts,
                                    kCreateFts,         "SELECT 1 FROM fts_content LIMIT 1",
                                    kFtsContentColumns, false};
const TableSpec kFtsAuxTable = {
    "fts_aux", kDropFtsAux, kCreateFtsAux, "SELECT 1 FROM fts_aux LIMIT 1", kFtsAuxColumns, false};

// Views the UTF-8 bytes without copying them so they can be bound as a BLOB.
std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

[[noreturn]] void ThrowBindText(std::string_view text) {
  throw CDBException(CDBException::CantBindParameter,
                     FormatText("text='%.*s'", static_cast<int>(text.size()), text.data()));
}

[[noreturn]] void ThrowBindType(uint32_t type) {
  throw CDBException(CDBException::CantBindParameter, FormatText("type=%u", type));
}

// The full-text type of a note attribute, or 0 when it is not indexed.
uint32_t TypeOf(const CSRBase& database, const CAttr& attr) {
  // Attribute id 0 is the note's name, which is indexed as the title.
  const uint32_t aid = attr.aid();
  if (attr.type() == AttrType::TEXT) {
    if (aid == 0) return kFullTextTitle;
    if (aid == database.aid(Wk::CONTENT_PLAIN)) return kFullTextBody;
    if (aid == database.aid(Wk::TAGSLIST)) return kFullTextTags;
    return 0;
  }
  // A link counts only for the two category attributes and only when none of the kAflIndexMask
  // flags are set.
  if (attr.type() == AttrType::LINK && (attr.afl() & kAflIndexMask) == 0 &&
      (aid == database.aid(Wk::CATEGORY) || aid == database.aid(Wk::CATEGORYOLD))) {
    return kFullTextTags;
  }
  return 0;
}

// The text an indexed attribute contributes: a TEXT value, or the names of
// the items a tag link lists, in link order, joined by single spaces.
std::u16string TextOf(CTran& tran, const CAttr& attr) {
  if (attr.type() == AttrType::TEXT) return attr.GetText();
  std::u16string names;
  // Missing or unnamed linked items are skipped without adding a space: links to "x", a missing
  // item and "y" give "x y".
  for (uint32_t uid : attr.Links()) {
    const CItem* item = tran.GetItem(uid);
    std::u16string name;
    if (!item || !GetName(*item, name)) continue;
    if (!names.empty()) names += u' ';
    names += name;
  }
  return names;
}

bool IndexedState(AttrState state) {
  return state == AttrState::New || state == AttrState::Modified || state == AttrState::MemoryOnly;
}

}  // namespace

std::string NormalizeIndexText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // Separators are only remembered here and emitted as one space before the next other byte, so
  // leading runs vanish.
  bool pending = false;  // a separator run after some text
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // Worked example: "  a\tb" then C2 A0 then " " gives "a b ". The trailing run still becomes
    // one space, through the check after the loop.
    if (c <= 0x20) {
      pending = !out.empty();
    } else if (c == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) == 0xA0) {
      pending = !out.empty();
      ++i;
    } else {
      if (pending) out += ' ';
      pending = false;
      out += static_cast<char>(c);
    }
  }
  if (pending) out += ' ';
  return out;
}

// Pattern "foo bar", quoted, prefix gives "\"foo bar\"*".
std::string FullTextMatchExpression(std::u16string_view pattern, bool quoted, bool prefix) {
  std::u16string expression;
  if (quoted) expression += u'"';
  expression += pattern;
  if (quoted) expression += u'"';
  if (prefix) expression += u'*';
  return Utf16ToUtf8(expression);
}

// The write lock is held for the whole open. flags_ is zeroed first so the index reads as closed
// during the check, and a failed CreateTables still sets kOpen.
bool CFullTextIndex::Open() {
  WriteLockGuard guard(database_.lock());
  if (!database_.IsOpen()) return Fail(ErrorCode::BASE_NOT_OPEN);
  flags_ = 0;
  ConnectionRef ref = database_.Connection();
  CConnection& connection = *ref;
  uint32_t flags = kOpen;
  if (TableMatches(connection, kFtsContentTable) && TableMatches(connection, kFtsAuxTable)) {
    // An existing index may lack the uid index; IF NOT EXISTS adds it without error.
    connection.Execute(kEnsureFtsAuxIndex);
  } else if (CreateTables(connection)) {
    flags |= kCreated;
  }
  flags_ = flags;
  return true;
}

bool CFullTextIndex::CreateTables(CConnection& connection) {
  CDBTransaction transaction(connection);
  // A failed DROP would overwrite the connection's last error, so the earlier one is restored. A
  // failed create returns before Commit.
  const std::string kept_error = connection.last_error();
  if (!connection.Execute(kDropFts)) connection.set_last_error(kept_error);
  if (!connection.Execute(kCreateFts)) return Fail(ErrorCode::CANT_CREATE_TABLE);
  if (!connection.Execute(kDropFtsAux)) connection.set_last_error(kept_error);
  if (!connection.Execute(kCreateFtsAux) || !connection.Execute(kCreateFtsAuxIndex)) {
    return Fail(ErrorCode::CANT_CREATE_TABLE);
  }
  transaction.Commit();
  return true;
}

bool CFullTextIndex::AddText(uint32_t uid, uint32_t type, std::string_view utf8) {
  // Empty input gives false without calling Fail, so no error code is set.
  if (utf8.empty()) return false;
  const std::string text = NormalizeIndexText(utf8);
  ConnectionRef ref = database_.Connection();
  CConnection& connection = *ref;
  CDBTransaction transaction(connection);
  {
    // With type 0 the row is inserted with a NULL type.
    CStatement aux = connection.Statement(type != 0 ? kInsertAuxTyped : kInsertAux);
    if (!aux.BindUInt(1, uid)) ThrowBindType(type);
    if (type != 0 && !aux.BindUInt(2, type)) ThrowBindType(type);
    if (!aux.StepDone()) {
      transaction.Rollback();
      return Fail(ErrorCode::CANT_INSERT_FTS_TABLE);
    }
    CStatement fts = connection.Statement(kInsertFts);
    if (!fts.BindBlob(1, AsBytes(text))) ThrowBindText(text);
    if (!fts.StepDone()) {
      transaction.Rollback();
      return Fail(ErrorCode::CANT_INSERT_FTS_TABLE);
    }
  }
  transaction.Commit();
  return true;
}

bool CFullTextIndex::Detach(uint32_t uid, uint32_t type) {
  ConnectionRef ref = database_.Connection();
  CConnection& connection = *ref;
  CDBTransaction transaction(connection);
  {
    CStatement st = connection.Statement(type != 0 ? kDetachTyped : kDetach);
    st.BindUInt(1, uid);
    if (type != 0 && !st.BindUInt(2, type)) ThrowBindType(type);
    if (!st.StepDone()) {
      transaction.Rollback();
      return Fail(ErrorCode::CANT_DELETE_FTS_TABLE);
    }
  }
  transaction.Commit();
  return true;
}

// The first uid whose Detach fails stops the loop and rolls this transaction back.
bool CFullTextIndex::DetachAll(std::span<const uint32_t> uids) {
  ConnectionRef ref = database_.Connection();
  CDBTransaction transaction(*ref);
  for (uint32_t uid : uids) {
    if (!Detach(uid, kFullTextAll)) {
      transaction.Rollback();
      return false;
    }
  }
  transaction.Commit();
  return true;
}

bool CFullTextIndex::Search(std::string_view expression, std::vector<uint32_t>& uids) {
  // uids is cleared first, so an empty or failed search leaves it empty.
  uids.clear();
  ReadLockGuard guard(database_.lock());
  ConnectionRef ref = database_.Connection();
  CStatement st = ref->Statement(kSearch);
  if (!st.BindBlob(1, AsBytes(expression))) ThrowBindText(expression);
  while (st.Step() == SQLITE_ROW) uids.push_back(st.ColumnUInt(0));
  return !uids.empty();
}

void CFullTextIndex::UpdateForCommit(CTran& tran) {
  for (const auto& [uid, item] : tran.live_items()) {
    if (item->type() != kTypeNote) continue;
    // Only modified notes detach their old entries of a re-indexed type before adding new ones;
    // created notes have none.
    const bool modified = item->state() == ItemState::Modified;
    if (!modified && item->state() != ItemState::Created) continue;
    for (const auto& attr : item->attrs()) {
      if (!IndexedState(attr->state())) continue;
      const uint32_t type = TypeOf(database_, *attr);
      if (type == 0) continue;
      if (modified) Detach(uid, type);
      const std::u16string text = TextOf(tran, *attr);
      // Text is lower-cased before the UTF-8 conversion. An attribute now empty adds nothing, so a
      // modified note keeps only detached rows of that type.
      if (!text.empty()) AddText(uid, type, Utf16ToUtf8(platform::ToLower(text)));
    }
  }
  // Removed items of every type are detached with kFullTextAll, not only notes.
  if (!tran.removed_items().empty()) {
    std::vector<uint32_t> removed;
    removed.reserve(tran.removed_items().size());
    for (const auto& entry : tran.removed_items()) removed.push_back(entry.first);
    DetachAll(removed);
  }
}

bool CFullTextCommitStage::BeforeCommit(CTran& tran, uint32_t) {
  // Always returns true, so no index failure stops the commit.
  index_->UpdateForCommit(tran);
  return true;
}

bool CFullTextOpenStage::OpenIndex(CSRBase&) {
  return index_->Open();
}

void CFullTextOpenStage::Closing(CSRBase&) {
  index_->Close();
}

// Null when the database has no CFullTextCommitStage.
CFullTextIndex* FullTextIndexOf(const CSRBase& database) {
  const auto* stage = database.FindCommitStage<CFullTextCommitStage>();
  return stage ? &stage->index() : nullptr;
}

}  // namespace scrivora
