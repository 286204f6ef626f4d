#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "runtime/guid.h"

namespace scrivora {

// The 98 items every store holds, by their index in the database object's aid
// table. Indexes 0-11 are membership lists, 12-96 attribute definitions whose
// uid is the attribute's aid in that store, 97 the store item.
enum class Wk : uint32_t {
  ATTRIBUTES = 0,
  ACTIVE_NOTES = 1,
  DELETED_NOTES = 2,
  CATEGORIES = 3,
  LOCATIONS = 4,
  RESOURCES = 5,
  NOTEBOOKS = 6,
  SAVED_SEARCHES = 7,
  QUERIES = 8,
  RECOQUEUE = 9,
  FILTERQUEUE = 10,
  ADS = 11,
  CONTENT = 12,
  CONTENT_MD5 = 13,
  CONTENT_LENGTH = 14,
  CONTENT_PLAIN = 15,
  CONTENT_PLAIN_MD5 = 16,
  CONTENT_LOCK = 17,
  SUBJECT_DATE = 18,
  AUTHOR = 19,
  URI = 20,
  DESCRIPTION = 21,
  QUERY = 22,
  CATEGORY = 23,
  CATEGORYOLD = 24,
  SUBCATEGORY = 25,
  TAGSLIST = 26,
  LOCATION = 27,
  NOTEBOOK = 28,
  NOTEBOOKOLD = 29,
  LASTNOTEBOOK = 30,
  SHORT_HEIGHT = 31,
  RESOURCE = 32,
  RESOURCE_DATA = 33,
  RESOURCE_DATA_MD5 = 34,
  RESOURCE_DATA_SIZE = 35,
  RESOURCE_DATA_TYPE = 36,
  RESOURCE_WIDTH = 37,
  RESOURCE_HEIGHT = 38,
  RESOURCE_DURATION = 39,
  RESOURCE_V1 = 40,
  ALT_RESOURCE = 41,
  SOURCE = 42,
  SOURCEURL = 43,
  SOURCEAPP = 44,
  TIMESTAMP = 45,
  LATITUDE = 46,
  LONGITUDE = 47,
  ALTITUDE = 48,
  CAMERA_MAKE = 49,
  CAMERA_MODEL = 50,
  RECO_TYPE = 51,
  FILE_NAME = 52,
  ATTACHMENT = 53,
  PASSWORD = 54,
  VERSION = 55,
  PASSPHRASE_HINT = 56,
  UPDATE_TAG = 57,
  FLAGS = 58,
  LOCAL_FLAGS = 59,
  PROPERTIES = 60,
  RECODATA = 61,
  RECODATA_MD5 = 62,
  DATE_CREATED = 63,
  DATE_UPDATED = 64,
  DATE_DELETED = 65,
  DATE_RECEIVED = 66,
  DATE_RESYNCED = 67,
  DATE_RESTORED = 68,
  SYNC_STATE = 69,
  SYNC_USERNAME = 70,
  SYNC_PASSWORD = 71,
  SYNC_SERVICEURL = 72,
  SYNC_ERRORTEXT = 73,
  SYNC_UPLOADED = 74,
  SYNC_LASTTIME = 75,
  ACCT_UPLOADLIMIT = 76,
  ACCT_UPLOADLIMITEND = 77,
  USER_PRIVILEGELEVEL = 78,
  USER_EMAILADDRESS = 79,
  USER_INCOMINGEMAILADDRESS = 80,
  QUOTAHITDELTA = 81,
  LASTQUOTAHIT = 82,
  SRATTRIBUTES_XML_MD5 = 83,
  ADS_LASTSYNCTIME = 84,
  AD_ID = 85,
  AD_WIDTH = 86,
  AD_HEIGHT = 87,
  AD_DISPLAYSECONDS = 88,
  AD_ADVERTISERNAME = 89,
  AD_DESTINATIONURL = 90,
  AD_IMAGEURL = 91,
  AD_IMAGEDATA = 92,
  AD_IMAGETYPE = 93,
  AD_SCORE = 94,
  AD_IMPRESSIONTIME = 95,
  AD_IMPRESSIONCOUNT = 96,
  BASE_ITEM = 97,
};

inline constexpr size_t kWellKnownCount = 98;
inline constexpr uint32_t kNoAttrValue = 0xFFFFFFFF;

// Item types (the `type` column of items).
enum ItemType : uint32_t {
  kTypeInternal = 0,  // definition, list and store items
  kTypeNote = 1,
  kTypeTag = 2,
  kTypeLocation = 3,
  kTypeResource = 4,
  kTypeNotebook = 5,
  kTypeSavedSearch = 6,
  kTypeQuery = 7,
  kTypeAdvertisement = 8,
};

// One well-known item: name and GUID are the same in every store; `type` is
// the items-table type it must have (internal for every one of them). `afl`
// is the value an attribute of this definition carries (type, index, local bit; for links the flags
// of the carrying side named first in the catalogue, for lists the list side), or kNoAttrValue for
// definitions no operation writes. `index` equals the position in the table.
struct WellKnownItem {
  std::string_view name;
  Guid guid;
  uint32_t afl;
  uint32_t type = kTypeInternal;
};

// The catalogue, indexed by Wk.
extern const std::array<WellKnownItem, kWellKnownCount> kWellKnownItems;

inline const WellKnownItem& WellKnown(Wk index) {
  return kWellKnownItems[static_cast<size_t>(index)];
}

// The item a version-0/1 store held that version 2 no longer has.
inline constexpr Guid kObsoleteItemGuid = {
    0xA6467135, 0x1A5C, 0x496C, {0xA9, 0x41, 0xD4, 0x6D, 0x66, 0xF4, 0x6E, 0x7B}};

}  // namespace scrivora
