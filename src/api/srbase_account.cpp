// The database family of the account and synchronisation data kept on the
// store item, and the credentials.
#include <string>

#include "api/marshal.h"
#include "api/srbase_families.h"
#include "store/credentials.h"
#include "store/stages/upload_accounting.h"

namespace api = scrivora::api;
using scrivora::CSRBase;
using scrivora::Wk;

namespace {

// Both outputs are required; if either is null, the one that was given is still set to an empty
// string before INVALID_PARAM is recorded.
SR_BOOL GetCredentials(SR_DATABASE* database, SR_BSTR* user, SR_BSTR* password, int* flag) {
  if (!user || !password) {
    api::SetBstr(user, u"");
    api::SetBstr(password, u"");
    return scrivora::Fail(scrivora::ErrorCode::INVALID_PARAM);
  }
  // The values are read into locals and copied out afterwards, so both outputs are set on every
  // path past the check, as empty strings when the read finds nothing.
  std::u16string name, secret;
  const SR_BOOL found = api::ReadDatabase<SR_BOOL>(database, flag, [&](CSRBase& db) -> SR_BOOL {
    return scrivora::GetUserNameAndPassword(db, name, secret);
  });
  api::SetBstr(user, name);
  api::SetBstr(password, secret);
  return found;
}

// A text kept apart from the items (old pass phrase and hint).
template <bool (*read)(CSRBase&, std::u16string&)>
SR_BOOL GetSecret(SR_DATABASE* database, SR_BSTR* out, int* flag) {
  // Here a null out fails at once, unlike GetCredentials, which still fills the other output.
  if (!out) return scrivora::Fail(scrivora::ErrorCode::INVALID_PARAM);
  std::u16string text;
  const SR_BOOL found = api::ReadDatabase<SR_BOOL>(
      database, flag, [&](CSRBase& db) -> SR_BOOL { return read(db, text); });
  // The output is set whatever found says, so when read leaves text empty the caller gets an empty
  // string.
  api::SetBstr(out, text);
  return found;
}

// One setter per secret is chosen at compile time by the function pointer; a null text reaches it
// as empty text through TextIn.
template <bool (*write)(CSRBase&, std::u16string_view)>
SR_BOOL SetSecret(SR_DATABASE* database, const SR_WCHAR* text, int* flag) {
  return api::ReadDatabase<SR_BOOL>(
      database, flag, [&](CSRBase& db) -> SR_BOOL { return write(db, api::TextIn(text)); });
}

}  // namespace

SR_API double SR_CALL CSRBaseGetSyncLastTime(SR_DATABASE* database, int* error) {
  // Store-level values carry no item uid; the api helpers read and write them by field key alone.
  return api::GetStoreDate(database, Wk::SYNC_LASTTIME, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetSyncLastTime(SR_DATABASE* database, SR_TRAN* tran, double date,
                                              int* error) {
  // The setter takes the caller's unit of work, while the getter above reads without one.
  return api::SetStoreDate(database, tran, Wk::SYNC_LASTTIME, date, error);
}

SR_API int64_t SR_CALL CSRBaseGetSyncUploaded(SR_DATABASE* database, int* error) {
  return api::GetStoreLong(database, Wk::SYNC_UPLOADED, error);
}

SR_API int64_t SR_CALL CSRBaseGetAcctUploadLimit(SR_DATABASE* database, int* error) {
  return api::GetStoreLong(database, Wk::ACCT_UPLOADLIMIT, error);
}

SR_API int64_t SR_CALL CSRBaseGetQuotaHitDelta(SR_DATABASE* database, int* error) {
  // Computed by ReadPendingUploadTotal rather than read from a stored field like its neighbours.
  return api::ReadDatabase<int64_t>(database, error, scrivora::ReadPendingUploadTotal);
}

SR_API double SR_CALL CSRBaseGetAcctUploadLimitEnd(SR_DATABASE* database, int* error) {
  return api::GetStoreDate(database, Wk::ACCT_UPLOADLIMITEND, error);
}

SR_API uint32_t SR_CALL CSRBaseGetUserPrivilegeLevel(SR_DATABASE* database, int* error) {
  return api::GetStoreUInt(database, Wk::USER_PRIVILEGELEVEL, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetUserEmailAddress(SR_DATABASE* database, SR_BSTR* out, int* error) {
  return api::GetStoreText(database, Wk::USER_EMAILADDRESS, out, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetUserIncomingEmailAddress(SR_DATABASE* database, SR_BSTR* out,
                                                          int* error) {
  return api::GetStoreText(database, Wk::USER_INCOMINGEMAILADDRESS, out, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetUserNameAndPassword(SR_DATABASE* database, const SR_WCHAR* user,
                                                     const SR_WCHAR* password, int* error) {
  return api::ReadDatabase<SR_BOOL>(database, error, [&](CSRBase& db) -> SR_BOOL {
    // Unlike the secret setters, the raw pointers go straight to SetUserNameAndPassword, with no
    // TextIn conversion of null.
    return scrivora::SetUserNameAndPassword(db, user, password);
  });
}

SR_API SR_BOOL SR_CALL CSRBaseGetUserNameAndPassword(SR_DATABASE* database, SR_BSTR* user,
                                                     SR_BSTR* password, int* error) {
  return GetCredentials(database, user, password, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetOldPassphrase(SR_DATABASE* database, const SR_WCHAR* text,
                                               int* error) {
  // The setters for the old pass phrase, hint and password share SetSecret; only the first two
  // have getters below.
  return SetSecret<scrivora::SetOldPassphrase>(database, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetOldPassphraseHint(SR_DATABASE* database, const SR_WCHAR* text,
                                                   int* error) {
  return SetSecret<scrivora::SetOldPassphraseHint>(database, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetOldPassword(SR_DATABASE* database, const SR_WCHAR* text,
                                             int* error) {
  return SetSecret<scrivora::SetOldPassword>(database, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetOldPassphrase(SR_DATABASE* database, SR_BSTR* out, int* error) {
  return GetSecret<scrivora::GetOldPassphrase>(database, out, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetOldPassphraseHint(SR_DATABASE* database, SR_BSTR* out,
                                                   int* error) {
  return GetSecret<scrivora::GetOldPassphraseHint>(database, out, error);
}
