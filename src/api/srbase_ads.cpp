// The database family of advertisements: plain setters commit a unit of work
// of their own, the WithinTransaction variants need the caller's.
#include <optional>
#include <vector>

#include "api/srbase_families.h"

namespace api = scrivora::api;
using scrivora::CItem;
using scrivora::CTran;
using scrivora::Wk;

namespace {

// Runs api::SetUInt with the caller's unit of work inside api::Within; each WithinTransaction
// export reaches its helper through Within, while the plain setters pass a null transaction.
SR_BOOL SetUIntWithin(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Wk field, uint32_t value,
                      int* flag) {
  return api::Within(
      tran, [&] { return api::SetUInt(database, tran, uid, api::kAd, field, value, flag); });
}

// Read counterpart: the field is read through the caller's unit of work, where CSRBaseGetAdId and
// the other plain getters use the GetUInt overload that takes none.
uint32_t GetUIntWithin(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Wk field, int* flag) {
  return api::Within(tran,
                     [&] { return api::GetUInt(database, tran, uid, api::kAd, field, flag); });
}

// Text counterpart; the caller's NUL-terminated text is passed to api::SetText unchanged.
SR_BOOL SetTextWithin(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Wk field,
                      const SR_WCHAR* text, int* flag) {
  return api::Within(
      tran, [&] { return api::SetText(database, tran, uid, api::kAd, field, text, flag); });
}

// Scores go through scrivora::SetScore on the ad item rather than through a field setter;
// ChangeItem gets tran as given, null from the plain export and the caller's from the
// WithinTransaction one, with api::kAd as the kind, as the field helpers pass it.
SR_BOOL SetScore(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, double score, int* flag) {
  return api::ChangeItem<SR_BOOL>(
      database, tran, uid, api::kAd, flag,
      [&](CTran& unit, CItem& ad) -> SR_BOOL { return scrivora::SetScore(unit, ad, score); });
}

SR_BOOL GetScore(SR_DATABASE* database, uint32_t uid, double* score, int* flag) {
  // A null score pointer fails before anything is read.
  if (!score) return scrivora::Fail(scrivora::ErrorCode::INVALID_PARAM);
  // The optional keeps a stored score of 0.0 apart from no score at all.
  const std::optional<double> value = api::ReadItem<std::optional<double>>(
      database, uid, api::kAd, flag, [](CTran& tran, const CItem& ad) -> std::optional<double> {
        double stored = 0.0;
        if (!scrivora::GetScore(tran, ad, stored)) return std::nullopt;
        return stored;
      });
  *score = value.value_or(0.0);
  return value.has_value();
}

SR_BOOL DeleteAllAds(SR_DATABASE* database, SR_TRAN* tran, int* flag) {
  // Kills each member of the ADS list in one unit of work from ChangeWithin and returns 0 at the
  // first uid that KillItem refuses; kills made before that one have already happened in that unit
  // of work.
  return api::ChangeWithin<SR_BOOL>(database, tran, flag, [](CTran& unit) -> SR_BOOL {
    for (uint32_t uid : scrivora::ListMembers(unit, Wk::ADS)) {
      if (!unit.KillItem(uid)) return 0;
    }
    return 1;
  });
}

}  // namespace

// --- Numbers ---

SR_API SR_BOOL SR_CALL CSRBaseSetAdId(SR_DATABASE* database, uint32_t uid, uint32_t value,
                                      int* error) {
  // Plain setters pass a null transaction to api::SetUInt; each number field here has a setter, a
  // WithinTransaction setter and a getter, all keyed by the same field.
  return api::SetUInt(database, nullptr, uid, api::kAd, Wk::AD_ID, value, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdIdWithinTransaction(SR_DATABASE* database, SR_TRAN* tran,
                                                       uint32_t uid, uint32_t value, int* error) {
  // The same field and value as CSRBaseSetAdId, written in the caller's unit of work.
  return SetUIntWithin(database, tran, uid, Wk::AD_ID, value, error);
}

SR_API uint32_t SR_CALL CSRBaseGetAdId(SR_DATABASE* database, uint32_t uid, int* error) {
  // Reads with no transaction argument at all; only impression time and impression count also have
  // a WithinTransaction getter.
  return api::GetUInt(database, uid, api::kAd, Wk::AD_ID, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdWidth(SR_DATABASE* database, uint32_t uid, uint32_t value,
                                         int* error) {
  // Width and height below follow the AD_ID pattern with their own field keys.
  return api::SetUInt(database, nullptr, uid, api::kAd, Wk::AD_WIDTH, value, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdWidthWithinTransaction(SR_DATABASE* database, SR_TRAN* tran,
                                                          uint32_t uid, uint32_t value,
                                                          int* error) {
  return SetUIntWithin(database, tran, uid, Wk::AD_WIDTH, value, error);
}

SR_API uint32_t SR_CALL CSRBaseGetAdWidth(SR_DATABASE* database, uint32_t uid, int* error) {
  return api::GetUInt(database, uid, api::kAd, Wk::AD_WIDTH, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdHeight(SR_DATABASE* database, uint32_t uid, uint32_t value,
                                          int* error) {
  return api::SetUInt(database, nullptr, uid, api::kAd, Wk::AD_HEIGHT, value, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdHeightWithinTransaction(SR_DATABASE* database, SR_TRAN* tran,
                                                           uint32_t uid, uint32_t value,
                                                           int* error) {
  // Height written in the caller's unit of work.
  return SetUIntWithin(database, tran, uid, Wk::AD_HEIGHT, value, error);
}

SR_API uint32_t SR_CALL CSRBaseGetAdHeight(SR_DATABASE* database, uint32_t uid, int* error) {
  return api::GetUInt(database, uid, api::kAd, Wk::AD_HEIGHT, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdDisplaySeconds(SR_DATABASE* database, uint32_t uid,
                                                  uint32_t value, int* error) {
  // Display seconds is stored as a plain uint32_t, with no unit conversion here.
  return api::SetUInt(database, nullptr, uid, api::kAd, Wk::AD_DISPLAYSECONDS, value, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdDisplaySecondsWithinTransaction(SR_DATABASE* database,
                                                                   SR_TRAN* tran, uint32_t uid,
                                                                   uint32_t value, int* error) {
  return SetUIntWithin(database, tran, uid, Wk::AD_DISPLAYSECONDS, value, error);
}

SR_API uint32_t SR_CALL CSRBaseGetAdDisplaySeconds(SR_DATABASE* database, uint32_t uid,
                                                   int* error) {
  return api::GetUInt(database, uid, api::kAd, Wk::AD_DISPLAYSECONDS, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdImpressionTime(SR_DATABASE* database, uint32_t uid,
                                                  uint32_t value, int* error) {
  // Impression time is taken as a uint32_t like the other number fields, not as the double used by
  // the store-level dates.
  return api::SetUInt(database, nullptr, uid, api::kAd, Wk::AD_IMPRESSIONTIME, value, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdImpressionTimeWithinTransaction(SR_DATABASE* database,
                                                                   SR_TRAN* tran, uint32_t uid,
                                                                   uint32_t value, int* error) {
  // The same impression time, written in the caller's unit of work through SetUIntWithin.
  return SetUIntWithin(database, tran, uid, Wk::AD_IMPRESSIONTIME, value, error);
}

SR_API uint32_t SR_CALL CSRBaseGetAdImpressionTime(SR_DATABASE* database, uint32_t uid,
                                                   int* error) {
  return api::GetUInt(database, uid, api::kAd, Wk::AD_IMPRESSIONTIME, error);
}

SR_API uint32_t SR_CALL CSRBaseGetAdImpressionTimeWithinTransaction(SR_DATABASE* database,
                                                                    SR_TRAN* tran, uint32_t uid,
                                                                    int* error) {
  // Reads impression time through GetUIntWithin with the caller's unit of work.
  return GetUIntWithin(database, tran, uid, Wk::AD_IMPRESSIONTIME, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdImpressionCount(SR_DATABASE* database, uint32_t uid,
                                                   uint32_t value, int* error) {
  // Impression count has the same four entry points as impression time.
  return api::SetUInt(database, nullptr, uid, api::kAd, Wk::AD_IMPRESSIONCOUNT, value, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdImpressionCountWithinTransaction(SR_DATABASE* database,
                                                                    SR_TRAN* tran, uint32_t uid,
                                                                    uint32_t value, int* error) {
  return SetUIntWithin(database, tran, uid, Wk::AD_IMPRESSIONCOUNT, value, error);
}

SR_API uint32_t SR_CALL CSRBaseGetAdImpressionCount(SR_DATABASE* database, uint32_t uid,
                                                    int* error) {
  return api::GetUInt(database, uid, api::kAd, Wk::AD_IMPRESSIONCOUNT, error);
}

SR_API uint32_t SR_CALL CSRBaseGetAdImpressionCountWithinTransaction(SR_DATABASE* database,
                                                                     SR_TRAN* tran, uint32_t uid,
                                                                     int* error) {
  return GetUIntWithin(database, tran, uid, Wk::AD_IMPRESSIONCOUNT, error);
}

// --- Texts ---

SR_API SR_BOOL SR_CALL CSRBaseSetAdAdvertiserName(SR_DATABASE* database, uint32_t uid,
                                                  const SR_WCHAR* text, int* error) {
  // Text setters pass the caller's SR_WCHAR pointer on as given; the text getters use
  // api::GetTextA with an SR_BSTR out-parameter.
  return api::SetText(database, nullptr, uid, api::kAd, Wk::AD_ADVERTISERNAME, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdAdvertiserNameWithinTransaction(SR_DATABASE* database,
                                                                   SR_TRAN* tran, uint32_t uid,
                                                                   const SR_WCHAR* text,
                                                                   int* error) {
  // The same text, written in the caller's unit of work.
  return SetTextWithin(database, tran, uid, Wk::AD_ADVERTISERNAME, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetAdAdvertiserName(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                                  int* error) {
  // Reads the advertiser name by field key; the destination, image URL and image type getters
  // below differ only in the key.
  return api::GetTextA(database, uid, api::kAd, Wk::AD_ADVERTISERNAME, out, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdDestinationUrl(SR_DATABASE* database, uint32_t uid,
                                                  const SR_WCHAR* text, int* error) {
  return api::SetText(database, nullptr, uid, api::kAd, Wk::AD_DESTINATIONURL, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdDestinationUrlWithinTransaction(SR_DATABASE* database,
                                                                   SR_TRAN* tran, uint32_t uid,
                                                                   const SR_WCHAR* text,
                                                                   int* error) {
  return SetTextWithin(database, tran, uid, Wk::AD_DESTINATIONURL, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetAdDestinationUrl(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                                  int* error) {
  return api::GetTextA(database, uid, api::kAd, Wk::AD_DESTINATIONURL, out, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdImageUrl(SR_DATABASE* database, uint32_t uid,
                                            const SR_WCHAR* text, int* error) {
  return api::SetText(database, nullptr, uid, api::kAd, Wk::AD_IMAGEURL, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdImageUrlWithinTransaction(SR_DATABASE* database, SR_TRAN* tran,
                                                             uint32_t uid, const SR_WCHAR* text,
                                                             int* error) {
  return SetTextWithin(database, tran, uid, Wk::AD_IMAGEURL, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetAdImageUrl(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                            int* error) {
  return api::GetTextA(database, uid, api::kAd, Wk::AD_IMAGEURL, out, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdImageType(SR_DATABASE* database, uint32_t uid,
                                             const SR_WCHAR* text, int* error) {
  return api::SetText(database, nullptr, uid, api::kAd, Wk::AD_IMAGETYPE, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdImageTypeWithinTransaction(SR_DATABASE* database, SR_TRAN* tran,
                                                              uint32_t uid, const SR_WCHAR* text,
                                                              int* error) {
  return SetTextWithin(database, tran, uid, Wk::AD_IMAGETYPE, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetAdImageType(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                             int* error) {
  return api::GetTextA(database, uid, api::kAd, Wk::AD_IMAGETYPE, out, error);
}

// --- Image data and score ---

SR_API SR_BOOL SR_CALL CSRBaseSetAdImageData(SR_DATABASE* database, uint32_t uid, const void* data,
                                             uint32_t length, int* error) {
  // The image bytes go to api::SetBlob as a pointer and a 32-bit length.
  return api::SetBlob(database, nullptr, uid, api::kAd, Wk::AD_IMAGEDATA, data, length, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdImageDataCSRBaseSetAdImageDataWithinTransaction(
    SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, const void* data, uint32_t length,
    int* error) {
  // Wraps api::SetBlob in api::Within directly, passing the caller's tran, since this file has no
  // blob helper like SetUIntWithin.
  return api::Within(tran, [&] {
    return api::SetBlob(database, tran, uid, api::kAd, Wk::AD_IMAGEDATA, data, length, error);
  });
}

SR_API SR_BOOL SR_CALL CSRBaseGetAdImageData(SR_DATABASE* database, uint32_t uid, void** data,
                                             uint32_t* length, int* error) {
  // data and length are out-parameters that api::GetBlob fills for the stored image.
  return api::GetBlob(database, uid, api::kAd, Wk::AD_IMAGEDATA, data, length, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdScore(SR_DATABASE* database, uint32_t uid, double score,
                                         int* error) {
  // Uses a null transaction, as the other plain setters do.
  return SetScore(database, nullptr, uid, score, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdScoreWithinTransaction(SR_DATABASE* database, SR_TRAN* tran,
                                                          uint32_t uid, double score, int* error) {
  // The caller's unit of work goes to the same SetScore helper inside Within.
  return api::Within(tran, [&] { return SetScore(database, tran, uid, score, error); });
}

SR_API SR_BOOL SR_CALL CSRBaseGetAdScore(SR_DATABASE* database, uint32_t uid, double* score,
                                         int* error) {
  // No WithinTransaction getter exists for the score; GetScore reads by uid only.
  return GetScore(database, uid, score, error);
}

// --- The collection ---

SR_API SR_BOOL SR_CALL CSRBaseGetAds(SR_DATABASE* database, uint32_t** uids, uint32_t* count,
                                     int* error) {
  // Fills uids and count with the members of the ADS list by way of api::GetList.
  return api::GetList(database, Wk::ADS, uids, count, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetAdsWithinTransaction(SR_DATABASE* database, SR_TRAN* tran,
                                                      uint32_t** uids, uint32_t* count,
                                                      int* error) {
  // api::UidsOut with an empty list runs before Within; if it returns false, the call ends with 0
  // and the list is never read.
  if (!api::UidsOut({}, uids, count)) return 0;
  return api::Within(tran,
                     [&] { return api::GetList(database, tran, Wk::ADS, uids, count, error); });
}

SR_API int32_t SR_CALL CSRBaseGetAdsCount(SR_DATABASE* database, int* error) {
  // The member count comes back as int32_t, not as uint32_t like the uid counts.
  return api::CountList(database, Wk::ADS, error);
}

SR_API int32_t SR_CALL CSRBaseGetAdsCountWithinTransaction(SR_DATABASE* database, SR_TRAN* tran,
                                                           int* error) {
  // The same count, taken in the caller's unit of work.
  return api::Within(tran, [&] { return api::CountList(database, tran, Wk::ADS, error); });
}

SR_API SR_BOOL SR_CALL CSRBaseIsAd(SR_DATABASE* database, uint32_t uid, int* error) {
  // The item is looked up with api::kAnyKind, so any item uid can be asked about, and the answer
  // is whether that item is a member of the ADS list.
  return api::ReadItem<SR_BOOL>(database, uid, api::kAnyKind, error,
                                [](CTran& tran, const CItem& item) -> SR_BOOL {
                                  return scrivora::IsMember(tran, item, Wk::ADS);
                                });
}

SR_API int32_t SR_CALL CSRBaseDeleteAds(SR_DATABASE* database, SR_TRAN* tran, const uint32_t* uids,
                                        uint32_t count, int* error) {
  // Deletes only the given uids, passing api::kAd as the kind; the int32_t result comes from
  // api::DeleteItems.
  return api::DeleteItems(database, tran, uids, count, api::kAd, error);
}

SR_API SR_BOOL SR_CALL CSRBaseDeleteAllAds(SR_DATABASE* database, SR_TRAN* tran, int* error) {
  // Takes the caller's tran directly; there is no plain variant that commits on its own.
  return DeleteAllAds(database, tran, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdsLastSyncTime(SR_DATABASE* database, double date, int* error) {
  // A store-level date with no item uid, set with a null transaction like the plain setters.
  return api::SetStoreDate(database, nullptr, Wk::ADS_LASTSYNCTIME, date, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetAdsLastSyncTimeWithinTransaction(SR_DATABASE* database,
                                                                  SR_TRAN* tran, double date,
                                                                  int* error) {
  // The same date, set in the caller's unit of work.
  return api::Within(
      tran, [&] { return api::SetStoreDate(database, tran, Wk::ADS_LASTSYNCTIME, date, error); });
}

SR_API double SR_CALL CSRBaseGetAdsLastSyncTime(SR_DATABASE* database, int* error) {
  // Read by field key from the store, as SYNC_LASTTIME is in the account family.
  return api::GetStoreDate(database, Wk::ADS_LASTSYNCTIME, error);
}

SR_API double SR_CALL CSRBaseGetAdsLastSyncTimeWithinTransaction(SR_DATABASE* database,
                                                                 SR_TRAN* tran, int* error) {
  // The date, read in the caller's unit of work.
  return api::Within(
      tran, [&] { return api::GetStoreDate(database, tran, Wk::ADS_LASTSYNCTIME, error); });
}
