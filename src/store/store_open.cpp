// Opening and closing a store file, and the settings document it keeps.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "content/xml_document.h"
#include "runtime/block_timer.h"
#include "runtime/error_code.h"
#include "runtime/global.h"
#include "runtime/random.h"
#include "runtime/text.h"
#include "runtime/time.h"
#include "store/db_exception.h"
#include "store/db_transaction.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/item_tables.h"
#include "store/notes.h"
#include "store/srbase.h"
#include "store/tags.h"
#include "store/tran.h"

namespace scrivora {
namespace {

constexpr uint32_t kSchemaVersion = 2;
constexpr uint64_t kLargeStoreBytes = 0x3FFFFFF;
constexpr unsigned kLargeCacheSize = 16384;
constexpr unsigned kSmallCacheSize = 4096;
constexpr uint32_t kOpenCommitFlags = 0x8007;
constexpr uint32_t kPropertiesCommitFlags = 7;

// The creation of a store's identity is serialised across the process.
std::mutex g_store_guid_mutex;

bool HasPendingChanges(const CTran& tran) {
  if (!tran.removed_items().empty()) return true;
  for (const auto& [uid, item] : tran.live_items()) {
    if (IsPending(*item)) return true;
  }
  return false;
}

// The full path, normalised; empty when the text cannot name a file.
std::string FullPath(std::u16string_view path) {
  if (path.empty()) return {};
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(Utf16ToUtf8(path), error);
  if (error) return {};
  return full.lexically_normal().string();
}

// Creates a new, empty file beside the store for a copy of it, with the
// store's own permissions (the copy holds the same private notes): the
// store's name, ".backup-" and the local time; a number follows when that
// name is taken. The file is created exclusively, so nothing that appears
// under the name meanwhile is overwritten. Empty when no file can be made.
std::string CreateCopyFile(const std::string& store, std::string& error) {
  struct stat info {};
  if (::stat(store.c_str(), &info) != 0) {
    error = std::strerror(errno);
    return {};
  }
  const mode_t mode = info.st_mode & 0777;
  const CalendarFields now = NowLocalFields();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, ".backup-%04d%02d%02d-%02d%02d%02d", now.year, now.month,
                now.day, now.hour, now.minute, now.second);
  for (int n = 1; n <= 1000; ++n) {
    const std::string name = store + stamp + (n == 1 ? "" : "-" + std::to_string(n));
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      error = std::strerror(errno);
      return {};
    }
    ::close(fd);
    return name;
  }
  error = "no free name";
  return {};
}

// Copies the database of `source` page by page into `copy`, an empty file
// made for it; nothing is left behind when that fails.
bool CopyDatabase(sqlite3* source, const std::string& copy, std::string& error) {
  sqlite3* target = nullptr;
  int rc = sqlite3_open_v2(copy.c_str(), &target, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    if (sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main")) {
      rc = sqlite3_backup_step(backup, -1);
      const int finished = sqlite3_backup_finish(backup);
      rc = rc == SQLITE_DONE ? finished : rc;
    } else {
      rc = sqlite3_errcode(target);
    }
  }
  if (rc != SQLITE_OK) error = target ? sqlite3_errmsg(target) : sqlite3_errstr(rc);
  sqlite3_close(target);
  if (rc == SQLITE_OK) return true;
  std::error_code ignored;
  std::filesystem::remove(copy, ignored);
  return false;
}

// The resources of notes in an old store were linked with 0x90; version 2
// links them as note-lists-resources (0x50).
bool RelinkResources(CTran& tran) {
  const uint32_t aid = AidOf(tran, Wk::RESOURCE);
  for (Wk list : {Wk::ACTIVE_NOTES, Wk::DELETED_NOTES}) {
    for (uint32_t uid : ListMembers(tran, list)) {
      CItem* note = tran.GetItem(uid);
      if (!note) continue;
      const CAttr* old = note->Find(aid, kNoteNotebookSide);
      if (!old || old->type() != AttrType::LINK) continue;
      const std::vector<uint32_t> resources = old->Links();
      while (const CAttr* attr = note->FindFirst(aid)) {
        if (!tran.RemoveAttr(*note, aid, attr->afl())) return false;
      }
      for (uint32_t resource : resources) {
        // A resource that no longer exists is left out.
        if (!tran.Link(*note, aid, kListSide, std::span(&resource, 1)) &&
            LastError() != ErrorCode::LINK_ITEM_NOT_FOUND) {
          return false;
        }
      }
    }
  }
  return true;
}

bool MigrateToVersion2(CTran& tran) {
  if (!RelinkResources(tran)) return false;
  if (CItem* obsolete = tran.GetItemByGuid(kObsoleteItemGuid)) {
    if (!tran.KillItem(*obsolete)) return false;
  }
  return true;
}

// Only the length: the digest and everything else derived from the content
// stay as they were stored.
bool FixNoteContentLength(CTran& tran) {
  CBlockTimer timer(true, u"CSRBase::FixNoteContentLengthAttr: executed in ");
  const uint32_t length_aid = AidOf(tran, Wk::CONTENT_LENGTH);
  std::string content;
  for (Wk list : {Wk::ACTIVE_NOTES, Wk::DELETED_NOTES}) {
    for (uint32_t uid : ListMembers(tran, list)) {
      CItem* note = tran.GetItem(uid);
      if (!note || !GetNoteContent(tran, *note, content)) continue;
      if (!tran.SetUInt(*note, length_aid, ContentLength(content))) return false;
    }
  }
  return true;
}

bool FixResourceDataSize(CTran& tran) {
  CBlockTimer timer(true, u"CSRBase::FixResourceDataSizeAttr: executed in ");
  CSRBase& database = tran.database();
  const uint32_t size_aid = database.aid(Wk::RESOURCE_DATA_SIZE);
  for (uint32_t uid : ListMembers(tran, Wk::RESOURCES)) {
    CItem* resource = tran.GetItem(uid);
    if (!resource) continue;
    const uint32_t size = GetResourceDataSize(database, uid);
    if (!tran.SetUInt(*resource, size_aid, size)) return false;
  }
  return true;
}

// The SYNC element's defaults and the legacy root attributes they replace.
struct SyncSetting {
  std::u16string_view name;
  std::u16string_view legacy;
  std::u16string_view fallback;
};
constexpr SyncSetting kSyncSettings[] = {
    {u"enabled", u"sync_enabled", u"1"},
    {u"ontime", u"sync_ontime", u"1"},
    {u"ontime_interval", u"sync_ontime_interval", u"60"},
};

std::unique_ptr<CXMLElement> DefaultSyncElement() {
  auto sync = std::make_unique<CXMLElement>(u"SYNC");
  for (const SyncSetting& s : kSyncSettings) sync->SetAttribute(s.name, s.fallback);
  return sync;
}

// A document whose root is DATABASE without SYNC gets one made of the legacy
// root attributes (each moved, overriding its default); a setting with no
// legacy attribute is left out.
void AdoptLegacySyncSettings(CXMLElement& root) {
  if (root.ChildElement(u"SYNC")) return;
  auto sync = DefaultSyncElement();
  for (const SyncSetting& s : kSyncSettings) {
    if (const std::u16string* value = root.GetAttribute(s.legacy)) {
      sync->SetAttribute(s.name, *value);
      root.EraseAttribute(s.legacy);
    } else {
      sync->EraseAttribute(s.name);
    }
  }
  root.Append(std::move(sync));
}

bool IsSettingsDocument(const CXMLDocument& document) {
  return document.root && document.root->name == u"DATABASE";
}

}  // namespace

CSRBase::CSRBase() = default;

namespace {

// The database object whose store the process's sync log file follows: the
// one that opened it last.
std::mutex g_sync_log_mutex;
const CSRBase* g_sync_log_owner = nullptr;  // guarded by g_sync_log_mutex

// Closes the sync log file when it follows `database`.
void CloseOwnSyncLog(const CSRBase& database) {
  std::lock_guard lock(g_sync_log_mutex);
  if (g_sync_log_owner != &database) return;
  g_sync_log_owner = nullptr;
  if (Global* global = Global::Get()) global->CloseSyncLogFile();
}

}  // namespace

bool OpenWithSyncLog(CSRBase& database, std::u16string_view path) {
  if (!database.Open(path)) {
    // A store that was open and is closed now takes its sync log file along;
    // an open refused before it closed anything leaves both as they were.
    if (!database.IsOpen()) CloseOwnSyncLog(database);
    return false;
  }
  Global* global = Global::Get();
  if (!global) return true;
  {
    std::lock_guard lock(g_sync_log_mutex);
    global->OpenSyncLogFile(database.path());
    g_sync_log_owner = &database;
  }
  // The log the user interface shows: the user learns where the earlier
  // state of a repaired store was kept.
  const std::u16string copy = database.preserved_copy();
  if (!copy.empty()) {
    CSyncLog& log = global->SyncLog();
    log.WriteText(log.GetStatus(),
                  u"Tables of the store were damaged and have been recreated; "
                  u"its earlier content was kept in \"" +
                      copy + u"\"");
  }
  return true;
}

bool CloseWithSyncLog(CSRBase& database) {
  CloseOwnSyncLog(database);
  return database.Close();
}

// --- Open stages ---

bool IOpenStage::OpenTables(CSRBase&, CConnection&) {
  return true;
}
bool IOpenStage::OpenIndex(CSRBase&) {
  return true;
}
void IOpenStage::Closing(CSRBase&) {}

void CSRBase::AddOpenStage(std::unique_ptr<IOpenStage> stage) {
  if (stage) open_stages_.push_back(std::move(stage));
}

// --- Opening ---

bool CSRBase::Open(std::u16string_view path) {
  CBlockTimer timer(true, u"CSRBase::Open: executed in ");
  bool ok = false;
  {
    // 1. The write lock.
    WriteLockGuard guard(lock_);
    if (!lock_.HoldsWrite() || !Step(1)) return Fail(ErrorCode::CANT_OBTAIN_LOCK);
    // 2. An open store is closed first, whoever still holds it.
    if (IsOpen() && !Close()) {
      CloseAfterFailure(false);
      return false;
    }
    {
      std::lock_guard lock(preserved_mutex_);
      preserved_copy_.clear();
    }
    try {
      ok = OpenLocked(path);
    } catch (const CDBException& e) {
      e.Report();
      SetLastError(ErrorCode::CANT_OPEN_DATABASE);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      SetLastError(ErrorCode::CANT_OPEN_DATABASE);
    }
    if (!ok) {
      CloseAfterFailure(false);
      return false;
    }
  }
  // 11. Outside the write lock: the index, then the callbacks' veto.
  try {
    CBlockTimer index_timer(true, u"CSRBase::FixFilterCategoryCSN: executed in ");
    for (const auto& stage : open_stages_) {
      if (!Step(11) || !stage->OpenIndex(*this)) {
        CloseAfterFailure(true);
        return false;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    SetLastError(ErrorCode::CANT_OPEN_DATABASE);
    CloseAfterFailure(true);
    return false;
  }
  if (!AskCanOpen()) {
    CloseAfterFailure(true);
    return false;
  }
  NotifyOpened();
  return true;
}

bool CSRBase::OpenLocked(std::u16string_view path) {
  open_flags_ = kOpening;
  attached_ = false;

  // 3. Path, pool, existence.
  const std::string full = FullPath(path);
  if (full.empty() || !Step(3)) return Fail(ErrorCode::INVALID_BASE_FILE_NAME);
  pool_.ReleaseThreadConnection();
  // Another thread still holds a connection to the store closed before.
  if (!pool_.SetPath(Utf8ToUtf16(full))) return Fail(ErrorCode::FILE_SHARING_VIOLATION);
  std::error_code error;
  const auto status = std::filesystem::status(full, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
    return Fail(ErrorCode::FILE_NOT_FOUND);
  }
  const uint64_t size = std::filesystem::file_size(full, error);

  // 4. Cache size and the item tables in one SQL transaction.
  {
    ConnectionRef connection = Connection();
    // SQLite opens a file it may not write read-only, and every commit would
    // fail later: refuse it now, before anything is read or written.
    if (sqlite3_db_readonly(connection->handle(), "main") == 1) {
      AppLogPrintf("CSRBase::Open: the store file \"%s\" is read-only and cannot be opened",
                   full.c_str());
      return Fail(ErrorCode::FILE_ACCESS_DENIED);
    }
    CDBTransaction transaction(*connection);
    const unsigned cache = !error && size > kLargeStoreBytes ? kLargeCacheSize : kSmallCacheSize;
    if (!connection->ExecuteFormat("PRAGMA cache_size = %u", cache) || !Step(4)) {
      return Fail(ErrorCode::CANT_OPEN_DATABASE);
    }
    const auto preserve = [&](const std::string& tables) {
      return PreserveBeforeRecreating(*connection, tables);
    };
    if (!CreateOrValidateItemTables(*connection, preserve)) {
      AppLogPrintf("CSRBase::Open: the tables of \"%s\" cannot be used (%s): %s", full.c_str(),
                   LastErrorName(), connection->LastErrorOr("no further detail").c_str());
      return false;
    }
    transaction.Commit();
  }
  open_flags_ = kOpen;

  // 5-9. Well-known items, schema, identity, repairs, one commit.
  bool content_length_new = false, data_size_new = false;
  if (!OpenItems(content_length_new, data_size_new)) return false;

  // 10. The tables of later parts of the store.
  ConnectionRef connection = Connection();
  for (const auto& stage : open_stages_) {
    if (!Step(10) || !stage->OpenTables(*this, *connection)) {
      if (LastError() == ErrorCode::NONE) SetLastError(ErrorCode::CANT_CREATE_TABLE);
      return false;
    }
  }
  return true;
}

bool CSRBase::OpenItems(bool& content_length_new, bool& data_size_new) {
  CTran tran(*this);
  // 5. Each well-known item found by its GUID, else created; ATTRIBUTES first,
  // so every other one can be linked into it.
  for (size_t i = 0; i < kWellKnownCount; ++i) {
    const WellKnownItem& entry = kWellKnownItems[i];
    const std::u16string name = AsciiToUtf16(entry.name);
    if (!Step(5)) return Fail(ErrorCode::CANT_OPEN_DATABASE);
    if (CItem* item = tran.GetItemByGuid(entry.guid)) {
      aids_[i] = item->uid();
      const CAttr* stored = item->Find(0, kTextAfl);
      if ((!stored || stored->GetTextUtf8() != entry.name) && !tran.SetText(*item, 0, 0, name)) {
        return false;
      }
      if (item->type() != entry.type) {
        item->set_type(entry.type);
        item->MarkModified();
      }
      continue;
    }
    if (LastError() != ErrorCode::ITEM_NOT_FOUND) return false;
    CItem* item = tran.CreateItem(entry.guid, entry.type);
    if (!item) return false;
    aids_[i] = item->uid();
    const uint32_t list = aids_[0];
    if (!tran.SetText(*item, 0, 0, name) ||
        !tran.Link(*item, list, kMemberSide, std::span(&list, 1))) {
      return false;
    }
    if (i == static_cast<size_t>(Wk::CONTENT_LENGTH)) content_length_new = true;
    if (i == static_cast<size_t>(Wk::RESOURCE_DATA_SIZE)) data_size_new = true;
  }
  sync_required_aids_ = SyncRequiredAids(*this);

  // 6. Schema version.
  CItem* base = tran.GetItem(aid(Wk::BASE_ITEM));
  if (!base || !Step(6)) return base ? Fail(ErrorCode::CANT_OPEN_DATABASE) : false;
  const CAttr* version = base->Find(aid(Wk::VERSION), kUIntAfl);
  const uint32_t stored_version = version ? version->GetUInt() : 0;
  if (stored_version > kSchemaVersion) return Fail(ErrorCode::BASE_INVALID_SCHEME);
  if (stored_version < kSchemaVersion) {
    if (!AskCanUpgrade(&tran)) return false;
    if (!MigrateToVersion2(tran) || !tran.SetUInt(*base, aid(Wk::VERSION), kSchemaVersion)) {
      return false;
    }
  }

  // 7. The store's identity.
  if (!Step(7)) return Fail(ErrorCode::CANT_OPEN_DATABASE);
  if (!base->Find(0, kGuidAfl)) {
    std::lock_guard lock(g_store_guid_mutex);
    Guid identity;
    if (!NewRandomGuid(identity)) return Fail(ErrorCode::CANT_OPEN_DATABASE);
    if (!tran.SetGuidAttr(*base, 0, identity)) return false;
  }

  // 8. Repairs of stores written before two attributes existed.
  if (!Step(8)) return Fail(ErrorCode::CANT_OPEN_DATABASE);
  if (content_length_new && !FixNoteContentLength(tran)) return false;
  if (data_size_new && !FixResourceDataSize(tran)) return false;

  // 9. One commit without csn or hooks, only when something changed.
  if (!Step(9)) return Fail(ErrorCode::CANT_OPEN_DATABASE);
  if (!HasPendingChanges(tran)) return true;
  return tran.Commit(kOpenCommitFlags);
}

// `announced`: the open stages' index and the callbacks were already told of
// the store (step 11), so they hear that it closes.
void CSRBase::CloseAfterFailure(bool announced) {
  const ErrorCode code = LastError();
  if (announced && IsOpen()) Close();
  WriteLockGuard guard(lock_);
  open_flags_ = 0;
  attached_ = false;
  aids_.fill(0);
  sync_required_aids_.clear();
  pool_.ReleaseThreadConnection();
  SetLastError(code == ErrorCode::NONE ? ErrorCode::CANT_OPEN_DATABASE : code);
}

bool CSRBase::PreserveBeforeRecreating(CConnection& connection, const std::string& tables) {
  std::lock_guard lock(preserved_mutex_);
  const std::string store = Utf16ToUtf8(path());
  if (!preserved_copy_.empty()) {
    AppLogPrintf("CSRBase::Open: the tables %s of \"%s\" are recreated; their rows are in \"%s\"",
                 tables.c_str(), store.c_str(), Utf16ToUtf8(preserved_copy_).c_str());
    return true;
  }
  std::string error;
  const std::string copy = CreateCopyFile(store, error);
  if (copy.empty() || !CopyDatabase(connection.handle(), copy, error)) {
    AppLogPrintf(
        "CSRBase::Open: the tables %s of \"%s\" do not match, but the store could not be "
        "copied aside (%s): nothing was changed",
        tables.c_str(), store.c_str(), error.c_str());
    return Fail(ErrorCode::CANT_CREATE_FILE);
  }
  preserved_copy_ = Utf8ToUtf16(copy);
  AppLogPrintf(
      "CSRBase::Open: the tables %s of \"%s\" do not match and are recreated; the store was "
      "copied to \"%s\" first",
      tables.c_str(), store.c_str(), copy.c_str());
  return true;
}

std::u16string CSRBase::preserved_copy() const {
  std::lock_guard lock(preserved_mutex_);
  return preserved_copy_;
}

// --- Closing ---

bool CSRBase::Close() {
  if (!IsOpen()) {
    attached_ = false;
    return true;
  }
  NotifyClosing();
  for (const auto& stage : open_stages_) stage->Closing(*this);
  WriteLockGuard guard(lock_);
  if (!lock_.HoldsWrite()) return Fail(ErrorCode::CANT_OBTAIN_LOCK);
  // Another thread's connection keeps the store open: that thread must
  // release it first.
  const size_t connections = pool_.ConnectionCount();
  if (connections > 1 || (connections == 1 && !pool_.HasThreadConnection())) {
    return Fail(ErrorCode::FILE_SHARING_VIOLATION);
  }
  if (connections == 1) pool_.ReleaseThreadConnection();
  open_flags_ = 0;
  attached_ = false;
  return true;
}

// --- The settings document ---

bool CSRBase::LoadBaseProperties(std::u16string& text) {
  text.clear();
  if (!IsOpen()) return Fail(ErrorCode::BASE_NOT_OPEN);
  std::string stored;
  {
    ReadLockGuard guard(lock_);
    if (!lock_.Holds()) return Fail(ErrorCode::CANT_OBTAIN_LOCK);
    ConnectionRef connection = Connection();
    item_store::ReadText(*connection, aid(Wk::BASE_ITEM), aid(Wk::PROPERTIES), kTextAfl, stored);
  }
  CXMLDocument document;
  if (!stored.empty() && document.ParseUtf8(stored) && IsSettingsDocument(document)) {
    AdoptLegacySyncSettings(*document.root);
  } else {
    document.Clear();
    document.root = std::make_unique<CXMLElement>(u"DATABASE");
    document.root->Append(DefaultSyncElement());
  }
  document.Write(text, WriteIndent);
  return true;
}

bool CSRBase::SaveBaseProperties(CTran* tran, std::u16string_view text) {
  CXMLDocument document;
  if (!document.Parse(text) || !IsSettingsDocument(document)) {
    return Fail(ErrorCode::INVALID_PARAM);
  }
  if (!IsOpen()) return Fail(ErrorCode::BASE_NOT_OPEN);
  std::u16string serialised;
  document.Write(serialised, 0);
  std::optional<CTran> own;
  if (!tran) tran = &own.emplace(*this);
  CItem* base = tran->GetItem(aid(Wk::BASE_ITEM));
  if (!base || !tran->SetText(*base, aid(Wk::PROPERTIES), 0, serialised)) return false;
  return own ? own->Commit(kPropertiesCommitFlags) : true;
}

}  // namespace scrivora
