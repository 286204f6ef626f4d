// The advertisement step of a sync run: the impressions of the stored
// advertisements are reported, the service is asked for a new set, their
// images are fetched and the stored set is replaced by the new one.
#include <thrift/Thrift.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/time.h"
#include "store/db_exception.h"
#include "store/item_kinds.h"
#include "store/rw_lock.h"
#include "store/srbase.h"
#include "store/tran.h"
#include "sync/NoteStore.h"
#include "sync/data_type.h"
#include "sync/image_download.h"
#include "sync/sync_engine.h"
#include "sync/sync_exception.h"
#include "sync/sync_failure.h"
#include "sync/sync_service.h"

namespace scrivora {
namespace {

// The set is asked for at most once in this span (days).
constexpr double kRefreshInterval = 1.0;
constexpr std::string_view kAcceptedImageTypes[] = {"image/gif", "image/jpeg", "image/png"};

uint32_t UIntOf(const CItem& item, uint32_t aid) {
  const CAttr* attr = item.Find(aid, kUIntAfl);
  return attr ? attr->GetUInt() : 0;
}

bool AcceptedImageType(std::string_view type) {
  for (std::string_view accepted : kAcceptedImageTypes) {
    if (type == accepted) return true;
  }
  return false;
}

// A type to name data no signature recognised: its first four bytes, letters
// and digits as they are and any other byte as "?".
std::string TypeFromFirstBytes(std::string_view data) {
  std::string type;
  for (char c : data.substr(0, 4)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    type += alnum ? c : '?';
  }
  return type;
}

std::span<const uint8_t> Bytes(std::string_view data) {
  return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
}

// What one stored advertisement reports in the request.
struct StoredImpressions {
  uint32_t id;
  uint32_t time;
  uint32_t count;
};

// Takes the advertisements a step created (`created`) back out of the run's
// unit of work, so that a cancelled run or a failed step commits no half-built
// set. When one cannot be taken back, every pending change is dropped.
void DropCreatedAds(CSync& engine, const std::vector<uint32_t>& created) {
  CTran* tran = engine.tran();
  if (!tran || created.empty()) return;
  bool dropped = true;
  try {
    ReadLockGuard guard(engine.database().lock());
    for (uint32_t uid : created) dropped = tran->KillItem(uid) && dropped;
  } catch (...) {
    dropped = false;
  }
  if (!dropped) tran->Reset();
}

// Replaces the stored set by the advertisements the service returned, in the
// run's unit of work, noting in `created` the uid of each item it creates.
// Lives for one step: its downloader's session is closed with it.
class CAdsReplacement {
 public:
  CAdsReplacement(CSync& engine, CTran& tran, std::vector<uint32_t>& created)
      : engine_(engine),
        db_(engine.database()),
        tran_(tran),
        created_(created),
        downloader_(engine.service().clientName()) {
    downloader_.SetCancelCheck([&engine] { return engine.Cancelled(); });
  }

  // Kills every stored advertisement; how many there were.
  size_t DeleteAll() {
    ReadLockGuard guard(db_.lock());
    const std::vector<uint32_t> stored = ListMembers(tran_, Wk::ADS);
    for (uint32_t uid : stored) tran_.KillItem(uid);
    StampRefreshTime();
    return stored.size();
  }

  // Stores each advertisement that has an image of an accepted type. With at
  // least one stored, the previous set goes and the refresh time is stamped;
  // with none, the previous set stays with its impressions (now reported)
  // set back to 0, and the next run asks again.
  void Apply(const std::vector<srapi::Ad>& ads) {
    engine_.SetProgress(0, static_cast<uint32_t>(ads.size()));
    engine_.LogMore("Retrieving %u ads", static_cast<uint32_t>(ads.size()));
    {
      ReadLockGuard guard(db_.lock());
      previous_ = ListMembers(tran_, Wk::ADS);
    }
    created_.reserve(created_.size() + ads.size());
    size_t valid = 0;
    for (const srapi::Ad& ad : ads) {
      if (Store(ad)) ++valid;
      engine_.ProgressStep(1);
    }
    ReadLockGuard guard(db_.lock());
    if (valid) {
      for (uint32_t uid : previous_) tran_.KillItem(uid);
      StampRefreshTime();
      return;
    }
    engine_.LogMore("No valid ads retrieved, keeping the current set of %u ads",
                    static_cast<uint32_t>(previous_.size()));
    for (uint32_t uid : previous_) {
      CItem* item = tran_.GetItem(uid);
      if (!item) continue;
      tran_.SetUInt(*item, db_.aid(Wk::AD_IMPRESSIONTIME), 0);
      tran_.SetUInt(*item, db_.aid(Wk::AD_IMPRESSIONCOUNT), 0);
    }
  }

 private:
  // A failed write leaves the previous time, so the next run asks again.
  void StampRefreshTime() {
    if (CItem* base = tran_.GetItem(db_.aid(Wk::BASE_ITEM))) {
      tran_.SetDate(*base, db_.aid(Wk::ADS_LASTSYNCTIME), Now());
    }
  }

  uint32_t Id(const srapi::Ad& ad) const { return static_cast<uint32_t>(ad.id); }

  // The image of a previous advertisement with the same id and exactly the
  // same image address.
  bool ReuseImage(const srapi::Ad& ad, std::string& bytes) {
    ReadLockGuard guard(db_.lock());
    for (uint32_t uid : previous_) {
      const CItem* item = tran_.GetItem(uid);
      if (!item) continue;
      const CAttr* id = item->Find(db_.aid(Wk::AD_ID), kUIntAfl);
      const CAttr* url = item->Find(db_.aid(Wk::AD_IMAGEURL), kTextAfl);
      const CAttr* image = item->Find(db_.aid(Wk::AD_IMAGEDATA), kBlobAfl);
      if (!id || id->GetUInt() != Id(ad) || !url || url->GetTextUtf8() != ad.imageUrl || !image ||
          image->IsEmpty()) {
        continue;
      }
      const std::span<const uint8_t> data = image->bytes();
      bytes.assign(reinterpret_cast<const char*>(data.data()), data.size());
      return true;
    }
    return false;
  }

  bool ImageOf(const srapi::Ad& ad, std::string& bytes) {
    if (ad.__isset.image && !ad.image.empty()) {
      bytes = ad.image;
      return true;
    }
    if (ReuseImage(ad, bytes)) {
      engine_.LogMore("Reusing image for ad id=%u imageUrl=\"%s\"", Id(ad), ad.imageUrl.c_str());
      return true;
    }
    std::string error;
    const bool downloaded = downloader_.Download(ad.imageUrl, bytes, error);
    if (downloaded && !bytes.empty()) return true;
    if (downloaded) error = "no data received";
    engine_.LogMore("Can't retrieve image for ad id=%u imageUrl=\"%s\", error: %s", Id(ad),
                    ad.imageUrl.c_str(), error.c_str());
    return false;
  }

  // Writes the image and every field the advertisement carries, in this
  // order; false at the first write that fails.
  bool WriteFields(CItem& item, const srapi::Ad& ad, std::string_view image,
                   std::string_view type) {
    const auto text = [&](Wk field, std::string_view value) {
      return tran_.SetText(item, db_.aid(field), 0, value) != nullptr;
    };
    const auto number = [&](Wk field, uint32_t value) {
      return tran_.SetUInt(item, db_.aid(field), value) != nullptr;
    };
    if (!tran_.SetBlob(item, db_.aid(Wk::AD_IMAGEDATA), 0, Bytes(image))) return false;
    if (!text(Wk::AD_IMAGETYPE, type)) return false;
    if (ad.__isset.id && !number(Wk::AD_ID, Id(ad))) return false;
    if (ad.__isset.width && !number(Wk::AD_WIDTH, static_cast<uint32_t>(ad.width))) return false;
    if (ad.__isset.height && !number(Wk::AD_HEIGHT, static_cast<uint32_t>(ad.height))) {
      return false;
    }
    if (ad.__isset.advertiserName && !text(Wk::AD_ADVERTISERNAME, ad.advertiserName)) {
      return false;
    }
    if (ad.__isset.destinationUrl && !text(Wk::AD_DESTINATIONURL, ad.destinationUrl)) {
      return false;
    }
    if (ad.__isset.displaySeconds &&
        !number(Wk::AD_DISPLAYSECONDS, static_cast<uint32_t>(ad.displaySeconds))) {
      return false;
    }
    if (ad.__isset.imageUrl && !text(Wk::AD_IMAGEURL, ad.imageUrl)) return false;
    return !ad.__isset.score || SetScore(tran_, item, ad.score);
  }

  // Stores one advertisement as a new item; false when it is skipped.
  bool Store(const srapi::Ad& ad) {
    std::string image;
    if (!ImageOf(ad, image)) return false;
    std::string type = ad.__isset.imageMime && !ad.imageMime.empty()
                           ? ad.imageMime
                           : std::string(RecogniseDataType(Bytes(image)));
    if (!AcceptedImageType(type)) {
      if (type.empty()) type = TypeFromFirstBytes(image);
      engine_.LogMore("Unsupported image type \"%s\" for ad id=%u imageUrl=\"%s\"", type.c_str(),
                      Id(ad), ad.imageUrl.c_str());
      return false;
    }
    {
      ReadLockGuard guard(db_.lock());
      const std::string name = FormatText("ad.id=%u [%s]", Id(ad), ad.advertiserName.c_str());
      CItem* item = CreateAdvertisement(tran_, Utf8ToUtf16(name));
      if (!item) return false;
      created_.push_back(item->uid());
      if (!WriteFields(*item, ad, image, type)) {
        if (tran_.KillItem(*item)) created_.pop_back();
        return false;
      }
    }
    engine_.LogMore(
        "* ad id=%u size=(%dx%d) advertiserName=\"%s\" imageUrl=\"%s\" %s %s "
        "destinationUrl=\"%s\" displaySeconds=%d score=%f",
        Id(ad), ad.width, ad.height, ad.advertiserName.c_str(), ad.imageUrl.c_str(), type.c_str(),
        Utf16ToUtf8(SizeText(image.size())).c_str(), ad.destinationUrl.c_str(), ad.displaySeconds,
        ad.score);
    return true;
  }

  CSync& engine_;
  CSRBase& db_;
  CTran& tran_;
  std::vector<uint32_t>& created_;
  CImageDownloader downloader_;
  std::vector<uint32_t> previous_;
};

}  // namespace

void CSync::RefreshAdvertisements() {
  if (!FourthHook()) return;
  std::vector<StoredImpressions> stored;
  {
    CTran tran(database_);
    ReadLockGuard guard(database_.lock());
    const CItem* base = tran.GetItem(database_.aid(Wk::BASE_ITEM));
    const CAttr* last = base ? base->Find(database_.aid(Wk::ADS_LASTSYNCTIME), kDateAfl) : nullptr;
    if (last && Now() - last->GetDate() < kRefreshInterval) return;
    for (uint32_t uid : ListMembers(tran, Wk::ADS)) {
      const CItem* ad = tran.GetItem(uid);
      if (!ad) continue;
      stored.push_back({UIntOf(*ad, database_.aid(Wk::AD_ID)),
                        UIntOf(*ad, database_.aid(Wk::AD_IMPRESSIONTIME)),
                        UIntOf(*ad, database_.aid(Wk::AD_IMPRESSIONCOUNT))});
    }
  }

  SetProgress(0, 0);
  Log(kSyncAdvertisements, "Synchronizing ads");
  const std::string language = service_.adLanguage().empty() ? "en" : service_.adLanguage();
  LogMore("Reporting %u ads, language: \"%s\"", static_cast<uint32_t>(stored.size()),
          language.c_str());
  srapi::AdParameters parameters;
  parameters.__set_clientLanguage(language);
  if (!stored.empty()) {
    std::vector<srapi::AdImpressions> impressions;
    for (const StoredImpressions& ad : stored) {
      LogMore("* ad id=%u, impression time=%u count=%u", ad.id, ad.time, ad.count);
      srapi::AdImpressions reported;
      reported.adId = static_cast<int32_t>(ad.id);
      reported.impressionCount = static_cast<int32_t>(ad.count);
      reported.impressionTime = static_cast<int32_t>(ad.time);
      impressions.push_back(reported);
    }
    parameters.__set_impressions(std::move(impressions));
  }

  std::vector<srapi::Ad> ads;
  try {
    CallService("getAds", [&](srapi::NoteStoreClient& client, const std::string& token) {
      client.getAds(ads, token, parameters);
    });
  } catch (const apache::thrift::TException& e) {
    Log(kSyncFailed, "TException: %s", e.what());
    if (callback_) callback_->OnError(kSyncErrorService);
    return;
  }

  // From here on a failure ends only this step, without the advertisements it
  // created; a cancellation still ends the run.
  std::vector<uint32_t> created;
  try {
    CAdsReplacement replacement(*this, OpenTran(), created);
    if (ads.empty()) {
      const size_t deleted = replacement.DeleteAll();
      if (deleted) {
        LogMore("Service returned no ads, deleting current set of %u ads",
                static_cast<uint32_t>(deleted));
      }
    } else {
      replacement.Apply(ads);
    }
    CommitTran(0x1 | 0x2);
    AddChangedKinds(kSyncKindAdvertisement);
  } catch (const CSyncException& e) {
    DropCreatedAds(*this, created);
    if (e.code() == CSyncException::Cancelled) throw;
    Log(kSyncFailed, "SyncException: %s", e.what());
  } catch (const CDBException& e) {
    DropCreatedAds(*this, created);
    Log(kSyncFailed, "%s", e.Description().c_str());
  } catch (const std::exception& e) {
    DropCreatedAds(*this, created);
    Log(kSyncFailed, "Exception: %s", e.what());
  }
}

}  // namespace scrivora
