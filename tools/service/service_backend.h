/*
 * Declares the backend that serves both the account and note-store RPC interfaces from one object,
 * with its storage behind a private Db type so SQLite stays out of this header. Most RPC methods
 * take the caller's token, which the private Authorize turns into an Account. Every helper from
 * NewSession onward then receives that Account. Notebooks, tags, searches and notes can share the
 * templated PutObject, GetObject and ListObjects, which an int kind tells apart. Tests steer
 * behaviour through the injected clock, the token lifetime, the full-sync cut-off and the ad list.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/service_config.h"
#include "sync/NoteStore.h"
#include "sync/UserStore.h"

// Only this name is needed here, so the header does not pull in SQLite's own header.
struct sqlite3;

namespace scrivora::service {

// Milliseconds since 1970; injectable so tests can expire tokens.
using ServiceClock = std::function<int64_t()>;
// The clock the constructor falls back on when none is passed. Its result must use the same
// milliseconds-since-1970 unit as any injected clock.
int64_t SystemClockMs();

// The reference note service's logic: both Thrift service interfaces over one
// SQLite file (created on first use, kept across restarts). Every call checks
// its token and reaches only the data of the token's account. Each change
// takes the next number of the account's update counter. Thread-safe: calls
// are serialised by one lock.
class CServiceBackend : public srapi::UserStoreIf, public srapi::NoteStoreIf {
 public:
  // Throws std::runtime_error when the database cannot be opened.
  CServiceBackend(const std::string& databasePath, ServiceConfig config,
                  ServiceClock clock = SystemClockMs);
  // Defined out of line because db_ is a unique_ptr to the incomplete Db type, and its deleter
  // needs Db's full definition.
  ~CServiceBackend() override;

  // Overwrites tokenLifetimeMs_. Together with an injected clock, a short value lets a test reach
  // token expiry without waiting a day.
  void SetTokenLifetimeMs(int64_t ms) { tokenLifetimeMs_ = ms; }
  // The reference points into this object, so it is valid only while the backend lives.
  const std::string& DatabasePath() const { return databasePath_; }
  // Forces clients that last synchronised before `ms` to download everything.
  void SetFullSyncBefore(int64_t ms);
  // Replaces the advertisements getAds returns (for tests).
  void SetAds(std::vector<srapi::Ad> ads);
  // The parameters of the last getAds call (empty before the first).
  srapi::AdParameters LastAdParameters();

  // UserStore
  bool checkVersion(const std::string& clientName, int16_t major, int16_t minor) override;
  // Receives no token parameter, unlike most calls. It fills the same AuthenticationResult type
  // that NewSession builds from an Account.
  void authenticate(srapi::AuthenticationResult& out, const std::string& username,
                    const std::string& password, const std::string& consumerKey,
                    const std::string& consumerSecret) override;
  // Takes an existing token and fills a new AuthenticationResult, the same output type
  // authenticate produces.
  void refreshAuthentication(srapi::AuthenticationResult& out, const std::string& token) override;
  void getUser(srapi::User& out, const std::string& token) override;
  // Keyed by username, not token, so it takes no Account through Authorize's parameter.
  void getPublicUserInfo(srapi::PublicUserInfo& out, const std::string& username) override;

  // NoteStore: what the sync engine calls.
  void getSyncState(srapi::SyncState& out, const std::string& token) override;
  // afterUSN is measured on the account's update counter, the one NextUsn advances. maxEntries and
  // fullSyncOnly come straight from the interface signature.
  void getSyncChunk(srapi::SyncChunk& out, const std::string& token, int32_t afterUSN,
                    int32_t maxEntries, bool fullSyncOnly) override;
  void listNotebooks(std::vector<srapi::Notebook>& out, const std::string& token) override;
  void getNotebook(srapi::Notebook& out, const std::string& token,
                   const std::string& guid) override;
  void getDefaultNotebook(srapi::Notebook& out, const std::string& token) override;
  void createNotebook(srapi::Notebook& out, const std::string& token,
                      const srapi::Notebook& notebook) override;
  // Update and expunge calls return int32_t, the same type NextUsn and UpdateCount yield for the
  // account's counter.
  int32_t updateNotebook(const std::string& token, const srapi::Notebook& notebook) override;
  int32_t expungeNotebook(const std::string& token, const std::string& guid) override;
  void listTags(std::vector<srapi::Tag>& out, const std::string& token) override;
  void getTag(srapi::Tag& out, const std::string& token, const std::string& guid) override;
  void createTag(srapi::Tag& out, const std::string& token, const srapi::Tag& tag) override;
  int32_t updateTag(const std::string& token, const srapi::Tag& tag) override;
  int32_t expungeTag(const std::string& token, const std::string& guid) override;
  void listSearches(std::vector<srapi::SavedSearch>& out, const std::string& token) override;
  void getSearch(srapi::SavedSearch& out, const std::string& token,
                 const std::string& guid) override;
  void createSearch(srapi::SavedSearch& out, const std::string& token,
                    const srapi::SavedSearch& search) override;
  int32_t updateSearch(const std::string& token, const srapi::SavedSearch& search) override;
  int32_t expungeSearch(const std::string& token, const std::string& guid) override;
  void getNote(srapi::Note& out, const std::string& token, const std::string& guid,
               bool withContent, bool withResourcesData, bool withResourcesRecognition,
               bool withResourcesAlternateData) override;
  void getNoteContent(std::string& out, const std::string& token, const std::string& guid) override;
  void createNote(srapi::Note& out, const std::string& token, const srapi::Note& note) override;
  void updateNote(srapi::Note& out, const std::string& token, const srapi::Note& note) override;
  int32_t expungeNote(const std::string& token, const std::string& guid) override;
  // Takes several guids in one call; ExpungeNoteLocked is the per-note helper declared below.
  int32_t expungeNotes(const std::string& token, const std::vector<std::string>& guids) override;
  void getResource(srapi::Resource& out, const std::string& token, const std::string& guid,
                   bool withData, bool withRecognition, bool withAttributes,
                   bool withAlternateData) override;
  int32_t updateResource(const std::string& token, const srapi::Resource& resource) override;
  void getResourceData(std::string& out, const std::string& token,
                       const std::string& guid) override;
  void getResourceRecognition(std::string& out, const std::string& token,
                              const std::string& guid) override;
  void getResourceAlternateData(std::string& out, const std::string& token,
                                const std::string& guid) override;
  void getResourceAttributes(srapi::ResourceAttributes& out, const std::string& token,
                             const std::string& guid) override;
  // LastAdParameters reports the parameters passed here, and SetAds replaces the list of ads this
  // returns.
  void getAds(std::vector<srapi::Ad>& out, const std::string& token,
              const srapi::AdParameters& parameters) override;
  void getRandomAd(srapi::Ad& out, const std::string& token,
                   const srapi::AdParameters& parameters) override;

  // NoteStore: the rest of the interface, which this service refuses with
  // PERMISSION_DENIED (after the token check).
  void listTagsByNotebook(std::vector<srapi::Tag>&, const std::string& token,
                          const std::string&) override;
  void untagAll(const std::string& token, const std::string&) override;
  void findNotes(srapi::FindNotesResult&, const std::string& token, const srapi::NoteFilter&,
                 int32_t, int32_t) override;
  void findNoteCounts(srapi::FindNoteCountsResult&, const std::string& token,
                      const srapi::NoteFilter&, bool) override;
  void getNoteTagNames(std::vector<std::string>&, const std::string& token,
                       const std::string&) override;
  int32_t expungeInactiveNotes(const std::string& token) override;
  void copyNote(srapi::Note&, const std::string& token, const std::string&,
                const std::string&) override;
  void getResourceByHash(srapi::Resource&, const std::string& token, const std::string&,
                         const std::string&, bool, bool, bool) override;
  int64_t getAccountSize(const std::string& token) override;
  // Unlike the rest of this group it has no token parameter; the int32_t and string arguments go
  // unnamed.
  void getPublicNotebook(srapi::Notebook&, int32_t, const std::string&) override;
  void createSharedNotebook(srapi::SharedNotebook&, const std::string& token,
                            const srapi::SharedNotebook&) override;
  void listSharedNotebooks(std::vector<srapi::SharedNotebook>&, const std::string& token) override;
  int32_t expungeSharedNotebooks(const std::string& token, const std::vector<int64_t>&) override;
  void createLinkedNotebook(srapi::LinkedNotebook&, const std::string& token,
                            const srapi::LinkedNotebook&) override;
  void updateLinkedNotebook(srapi::LinkedNotebook&, const std::string& token,
                            const srapi::LinkedNotebook&) override;
  void listLinkedNotebooks(std::vector<srapi::LinkedNotebook>&, const std::string& token) override;
  int32_t expungeLinkedNotebook(const std::string& token, int64_t) override;
  void authenticateToSharedNotebook(srapi::AuthenticationResult&, const std::string&,
                                    const std::string& token) override;
  void getSharedNotebookByAuth(srapi::SharedNotebook&, const std::string& token) override;
  void emailNote(const std::string& token, const srapi::NoteEmailParameters&) override;

 private:
  // Incomplete in this header; db_ owns the single instance.
  class Db;
  // Returned by value from Authorize and passed by const reference to each private helper from
  // NewSession onward.
  struct Account;

  Account Authorize(const std::string& token);
  // Declared [[noreturn]], so it must leave by throwing or terminating. That lets refused methods
  // returning int32_t or int64_t end with this call and no return statement.
  [[noreturn]] void Refuse(const std::string& token, const char* method);
  srapi::AuthenticationResult NewSession(const Account& account);
  srapi::User MakeUser(const Account& account);

  // kind selects which object type is stored, and T is the matching Thrift structure. nameKey and
  // noteGuid come from the caller because their meaning differs by type.
  template <typename T>
  void PutObject(const Account& a, int kind, const T& object, const std::string& nameKey,
                 const std::string& noteGuid);
  // what is a plain C string that names the object type. GetObject returns a copy of T by value.
  template <typename T>
  T GetObject(const Account& a, int kind, const std::string& guid, const char* what);
  template <typename T>
  std::vector<T> ListObjects(const Account& a, int kind);

  // parameter is a C string naming the argument being checked. guid identifies the object that
  // owns nameKey.
  void CheckNameFree(const Account& a, int kind, const std::string& nameKey,
                     const std::string& guid, const char* parameter);
  void KeepSingleDefault(const Account& a, const std::string& defaultGuid);
  int32_t NextUsn(const Account& a);
  int32_t UpdateCount(const Account& a);
  void Expunge(const Account& a, int kind, const std::string& guid);
  void ExpungeNoteLocked(const Account& a, const std::string& guid);
  void ChargeUpload(const Account& a, int64_t bytes);
  // Returns resources by value, one list per call for the given note guid.
  std::vector<srapi::Resource> NoteResources(const Account& a, const std::string& noteGuid);
  // The three flags mirror the with-data, with-recognition and with-alternate-data options of
  // getNote and getResource.
  void AttachBodies(const Account& a, srapi::Resource& r, bool data, bool recognition,
                    bool alternate);
  // r is taken by non-const reference, so the resource may be changed in place. previous is a
  // pointer, so a caller can pass null.
  int64_t StoreResource(const Account& a, srapi::Resource& r, const std::string& noteGuid,
                        const srapi::Resource* previous);
  void StoreNote(const Account& a, const srapi::Note& note);
  std::string ResolveNotebook(const Account& a, const srapi::Note& note);
  std::vector<std::string> ResolveTags(const Account& a, const srapi::Note& note);

  // The lock behind the class's serialisation. As the first member it is constructed before the
  // others and destroyed last.
  std::mutex mutex_;
  std::string databasePath_;
  // Destroyed before databasePath_ and mutex_, in reverse declaration order.
  std::unique_ptr<Db> db_;
  ServiceConfig config_;
  // Holds a default-constructed AdParameters until getAds first runs, which matches "empty before
  // the first".
  srapi::AdParameters lastAdParameters_;
  // Stored copy of the constructor's clock argument, called whenever the backend needs the current
  // time.
  ServiceClock clock_;
  // Default lifetime: 24 × 3600 × 1000 = 86,400,000 ms, which is one day.
  int64_t tokenLifetimeMs_ = 24LL * 3600 * 1000;
};

}  // namespace scrivora::service
