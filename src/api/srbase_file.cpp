// The database family of instance, file and settings functions, and the
// getters of the attribute identifiers callers use in their own SQL.
#include <cstring>
#include <string>

#include "api/callbacks.h"
#include "api/frame.h"
#include "api/marshal.h"
#include "platform/sys_string.h"
#include "runtime/text.h"
#include "scrivora/scrivora.h"
#include "store/srbase.h"

namespace {

namespace api = scrivora::api;
using scrivora::CSRBase;
using scrivora::Wk;

// A NUL-terminated copy in the task allocator; null when memory runs out.
SR_WCHAR* NewTaskText(std::u16string_view text) {
  // Room for the terminating zero: 5 characters take 6 SR_WCHAR.
  const size_t bytes = (text.size() + 1) * sizeof(SR_WCHAR);
  auto* copy = static_cast<SR_WCHAR*>(scrivora::platform::CoTaskMemAlloc(bytes));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size() * sizeof(SR_WCHAR));
  // Terminated, as the boundary expects a NUL-terminated string.
  copy[text.size()] = 0;
  return copy;
}

uint32_t AidOf(SR_DATABASE* database, Wk index) {
  CSRBase* db = api::FromHandle(database);
  // 0 for an unknown handle; no frame runs, no code is recorded and the store is not checked for
  // being open.
  return db ? db->aid(index) : 0;
}

}  // namespace

SR_API SR_BOOL SR_CALL CSRBaseOpen(SR_DATABASE* database, const SR_WCHAR* path, const void*,
                                   int* flag) {
  return api::Frame(flag, [&]() -> SR_BOOL {
    CSRBase* db = api::FromHandle(database);
    // No OpenDatabase check, since opening the store is what this call does.
    return db && scrivora::OpenWithSyncLog(*db, api::TextIn(path));
  });
}

SR_API SR_BOOL SR_CALL CSRBaseClose(SR_DATABASE* database, int* flag) {
  return api::Frame(flag, [&]() -> SR_BOOL {
    CSRBase* db = api::FromHandle(database);
    return db && scrivora::CloseWithSyncLog(*db);
  });
}

SR_API SR_BOOL SR_CALL CSRBaseCloseThreadConnection(SR_DATABASE* database, int* flag) {
  return api::Frame(flag, [&]() -> SR_BOOL {
    CSRBase* db = api::FromHandle(database);
    return db && db->CloseThreadConnection();
  });
}

SR_API SR_BOOL SR_CALL CSRBaseExecSQL(SR_DATABASE* database, const SR_WCHAR* sql, SR_BSTR* error) {
  std::string message;
  // Guarded instead of Frame, and no flag: the SQL error text goes back through *error.
  const SR_BOOL ok = api::Guarded([&]() -> SR_BOOL {
    CSRBase* db = api::FromHandle(database);
    return db && sql && db->ExecSQL(scrivora::Utf16ToUtf8(sql), message);
  });
  // Runs after success as well, sending the empty message.
  api::SetBstr(error, scrivora::Utf8ToUtf16(message));
  return ok;
}

SR_API SR_BOOL SR_CALL CSRBaseLoadBaseProperties(SR_DATABASE* database, SR_WCHAR** text,
                                                 int* flag) {
  // Cleared before the frame so every failing call leaves null.
  if (text) *text = nullptr;
  return api::Frame(flag, [&]() -> SR_BOOL {
    CSRBase* db = api::FromHandle(database);
    std::u16string document;
    if (!db || !text || !db->LoadBaseProperties(document)) return 0;
    *text = NewTaskText(document);
    // The caller owns the task-allocator copy; a failed allocation gives false.
    return *text != nullptr;
  });
}

SR_API SR_BOOL SR_CALL CSRBaseSaveBaseProperties(SR_DATABASE* database, SR_TRAN* tran,
                                                 const SR_WCHAR* text, int* flag) {
  return api::Frame(flag, [&]() -> SR_BOOL {
    CSRBase* db = api::FromHandle(database);
    // The converted unit of work, null when tran is null, goes to SaveBaseProperties unchanged.
    return db && text && db->SaveBaseProperties(api::FromHandle(tran), api::TextIn(text));
  });
}

// These getters return the aid of one well-known attribute for callers' own SQL, or 0 for a null
// handle.
SR_API uint32_t SR_CALL CSRBaseAidContent(SR_DATABASE* database) {
  return AidOf(database, Wk::CONTENT);
}
SR_API uint32_t SR_CALL CSRBaseAidNotebook(SR_DATABASE* database) {
  return AidOf(database, Wk::NOTEBOOK);
}
SR_API uint32_t SR_CALL CSRBaseAidCategory(SR_DATABASE* database) {
  return AidOf(database, Wk::CATEGORY);
}
SR_API uint32_t SR_CALL CSRBaseAidResources(SR_DATABASE* database) {
  return AidOf(database, Wk::RESOURCES);
}
SR_API uint32_t SR_CALL CSRBaseAidDateCreated(SR_DATABASE* database) {
  return AidOf(database, Wk::DATE_CREATED);
}
SR_API uint32_t SR_CALL CSRBaseAidResourceData(SR_DATABASE* database) {
  return AidOf(database, Wk::RESOURCE_DATA);
}
SR_API uint32_t SR_CALL CSRBaseAidTagList(SR_DATABASE* database) {
  return AidOf(database, Wk::TAGSLIST);
}
