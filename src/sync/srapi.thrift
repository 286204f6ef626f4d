// The note service's data model and its two services. Field ids, types and
// required marks are the wire format: never renumber a field. Fields named
// fieldN are carried by the service but have no meaning for this system; they
// are read and kept so that a structure survives a round trip unchanged.

namespace cpp scrivora.srapi

const i16 srapiVersionMajor = 1
const i16 srapiVersionMinor = 13

enum SRAPIErrorCode {
  UNKNOWN = 1,
  BAD_DATA_FORMAT = 2,
  PERMISSION_DENIED = 3,
  INTERNAL_ERROR = 4,
  DATA_REQUIRED = 5,
  LIMIT_REACHED = 6,
  QUOTA_REACHED = 7,
  INVALID_AUTH = 8,
  AUTH_EXPIRED = 9,
  DATA_CONFLICT = 10,
  SRML_VALIDATION = 11,
  SHARD_UNAVAILABLE = 12
}

struct SyncState {
  1: required i64 currentTime,
  2: required i64 fullSyncBefore,
  3: required i32 updateCount,
  4: optional i64 uploaded
}

struct Data {
  1: optional binary bodyHash,
  2: optional i32 size,
  3: optional binary body
}

struct NoteAttributes {
  1: optional i64 subjectDate,
  10: optional double latitude,
  11: optional double longitude,
  12: optional double altitude,
  13: optional string author,
  14: optional string source,
  15: optional string sourceURL,
  16: optional string sourceApplication
}

struct ResourceAttributes {
  1: optional string sourceURL,
  2: optional i64 timestamp,
  3: optional double latitude,
  4: optional double longitude,
  5: optional double altitude,
  6: optional string cameraMake,
  7: optional string cameraModel,
  8: optional bool clientWillIndex,
  9: optional string recoType,
  10: optional string fileName,
  11: optional bool attachment
}

struct Resource {
  1: optional string guid,
  2: optional string noteGuid,
  3: optional Data data,
  4: optional string mime,
  5: optional i16 width,
  6: optional i16 height,
  7: optional i16 duration,
  8: optional bool active,
  9: optional Data recognition,
  11: optional ResourceAttributes attributes,
  12: optional i32 updateSequenceNum,
  13: optional Data alternateData
}

struct Note {
  1: optional string guid,
  2: optional string title,
  3: optional string content,
  4: optional binary contentHash,
  5: optional i32 contentLength,
  6: optional i64 created,
  7: optional i64 updated,
  8: optional i64 deleted,
  9: optional bool active,
  10: optional i32 updateSequenceNum,
  11: optional string notebookGuid,
  12: optional list<string> tagGuids,
  13: optional list<Resource> resources,
  14: optional NoteAttributes attributes,
  15: optional list<string> tagNames
}

struct Publishing {
  1: optional string uri,
  2: optional i32 order,
  3: optional bool ascending,
  4: optional string publicDescription
}

struct Notebook {
  1: optional string guid,
  2: optional string name,
  5: optional i32 updateSequenceNum,
  6: optional bool defaultNotebook,
  7: optional i64 serviceCreated,
  8: optional i64 serviceUpdated,
  10: optional Publishing publishing,
  11: optional bool published
}

struct Tag {
  1: optional string guid,
  2: optional string name,
  3: optional string parentGuid,
  4: optional i32 updateSequenceNum
}

struct SavedSearch {
  1: optional string guid,
  2: optional string name,
  3: optional string query,
  4: optional i32 format,
  5: optional i32 updateSequenceNum
}

struct SyncChunk {
  1: required i64 currentTime,
  2: optional i32 chunkHighUSN,
  3: required i32 updateCount,
  4: optional list<Note> notes,
  5: optional list<Notebook> notebooks,
  6: optional list<Tag> tags,
  7: optional list<SavedSearch> searches,
  8: optional list<Resource> resources,
  9: optional list<string> expungedNotes,
  10: optional list<string> expungedNotebooks,
  11: optional list<string> expungedTags,
  12: optional list<string> expungedSearches
}

struct NoteFilter {
  1: optional i32 order,
  2: optional bool ascending,
  3: optional string words,
  4: optional string notebookGuid,
  5: optional list<string> tagGuids,
  6: optional string timeZone,
  7: optional bool inactive
}

struct SharedNotebook {
  1: optional i64 id,
  2: optional i32 userId,
  3: optional string notebookGuid,
  4: optional string email,
  5: optional bool notebookModifiable,
  6: optional bool requireLogin,
  7: optional i64 serviceCreated,
  8: optional string shareKey,
  9: optional string username
}

struct LinkedNotebook {
  1: optional i64 id,
  2: optional string shareName,
  3: optional string username,
  4: optional string shardId,
  5: optional string shareKey,
  6: optional string uri
}

struct NoteEmailParameters {
  1: optional string guid,
  2: optional Note note,
  3: optional list<string> toAddresses,
  4: optional list<string> ccAddresses,
  5: optional string subject,
  6: optional string message
}

struct AdImpressions {
  1: required i32 adId,
  2: required i32 impressionCount,
  3: required i32 impressionTime
}

struct AdParameters {
  2: optional string clientLanguage,
  4: optional list<AdImpressions> impressions,
  5: optional bool supportHtml
}

struct Ad {
  1: optional i32 id,
  2: optional i16 width,
  3: optional i16 height,
  4: optional string advertiserName,
  5: optional string imageUrl,
  6: optional string destinationUrl,
  7: optional i16 displaySeconds,
  8: optional double score,
  9: optional binary image,
  10: optional string imageMime,
  11: optional string field11,
  12: optional double field12
}

struct UserAttributes {
  1: optional string field1,
  2: optional double field2,
  3: optional double field3,
  4: optional bool field4,
  5: optional list<string> field5,
  6: optional string incomingEmailAddress,
  7: optional list<string> field7,
  9: optional string field9,
  11: optional i64 field11,
  12: optional i32 field12,
  13: optional i32 field13,
  14: optional string field14,
  15: optional i64 field15,
  16: optional i32 field16,
  17: optional i32 field17,
  18: optional i64 field18,
  19: optional i64 field19,
  20: optional string field20,
  21: optional string field21,
  22: optional bool field22,
  23: optional string field23,
  24: optional string field24,
  25: optional string field25,
  26: optional string field26
}

struct Accounting {
  1: optional i64 uploadLimit,
  2: optional i64 uploadLimitEnd,
  3: optional i64 field3,
  4: optional i32 field4,
  5: optional string field5,
  6: optional string field6,
  7: optional i64 field7,
  8: optional string field8,
  9: optional i64 field9,
  10: optional i64 field10,
  11: optional string field11,
  12: optional i64 field12,
  13: optional i64 field13,
  14: optional i64 field14,
  16: optional string field16,
  17: optional i64 field17
}

struct User {
  1: optional i32 field1,
  2: optional string field2,
  3: optional string email,
  4: optional string field4,
  6: optional string field6,
  7: optional i32 privilege,
  9: optional i64 field9,
  10: optional i64 field10,
  11: optional i64 field11,
  13: optional bool field13,
  14: optional string shardId,
  15: optional UserAttributes attributes,
  16: optional Accounting accounting
}

struct PublicUserInfo {
  1: required i32 field1,
  2: required string field2,
  3: optional i32 field3,
  4: optional string field4
}

struct AuthenticationResult {
  1: required i64 currentTime,
  2: required string authenticationToken,
  3: required i64 expiration,
  4: optional User user,
  5: optional PublicUserInfo publicUserInfo
}

struct FindNotesResult {
  1: required i32 field1,
  2: required i32 field2,
  3: required list<Note> field3,
  4: optional list<string> field4,
  5: optional list<string> field5
}

struct FindNoteCountsResult {
  1: optional map<string, i32> field1,
  2: optional map<string, i32> field2,
  3: optional i32 field3
}

exception SRAPIUserException {
  1: required SRAPIErrorCode errorCode,
  2: optional string parameter
}

exception SRAPISystemException {
  1: required SRAPIErrorCode errorCode,
  2: optional string message
}

exception SRAPINotFoundException {
  1: optional string id,
  2: optional string key
}

service UserStore {
  bool checkVersion(1: string clientName, 2: i16 srapiVersionMajor, 3: i16 srapiVersionMinor),

  AuthenticationResult authenticate(1: string username, 2: string password,
                                    3: string consumerKey, 4: string consumerSecret)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  AuthenticationResult refreshAuthentication(1: string authenticationToken)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  User getUser(1: string authenticationToken)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  PublicUserInfo getPublicUserInfo(1: string username)
    throws (1: SRAPINotFoundException notFoundException,
            2: SRAPISystemException systemException,
            3: SRAPIUserException userException)
}

service NoteStore {
  SyncState getSyncState(1: string authenticationToken)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  SyncChunk getSyncChunk(1: string authenticationToken, 2: i32 afterUSN, 3: i32 maxEntries,
                         4: bool fullSyncOnly)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  list<Notebook> listNotebooks(1: string authenticationToken)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  Notebook getNotebook(1: string authenticationToken, 2: string guid)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  Notebook getDefaultNotebook(1: string authenticationToken)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  Notebook createNotebook(1: string authenticationToken, 2: Notebook notebook)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  i32 updateNotebook(1: string authenticationToken, 2: Notebook notebook)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  i32 expungeNotebook(1: string authenticationToken, 2: string guid)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  list<Tag> listTags(1: string authenticationToken)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  list<Tag> listTagsByNotebook(1: string authenticationToken, 2: string notebookGuid)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  Tag getTag(1: string authenticationToken, 2: string guid)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  Tag createTag(1: string authenticationToken, 2: Tag tag)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  i32 updateTag(1: string authenticationToken, 2: Tag tag)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  void untagAll(1: string authenticationToken, 2: string guid)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  i32 expungeTag(1: string authenticationToken, 2: string guid)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  list<SavedSearch> listSearches(1: string authenticationToken)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  SavedSearch getSearch(1: string authenticationToken, 2: string guid)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  SavedSearch createSearch(1: string authenticationToken, 2: SavedSearch search)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  i32 updateSearch(1: string authenticationToken, 2: SavedSearch search)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  i32 expungeSearch(1: string authenticationToken, 2: string guid)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  FindNotesResult findNotes(1: string authenticationToken, 2: NoteFilter filter, 3: i32 offset,
                            4: i32 maxNotes)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  FindNoteCountsResult findNoteCounts(1: string authenticationToken, 2: NoteFilter filter,
                                      3: bool withTrash)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  Note getNote(1: string authenticationToken, 2: string guid, 3: bool withContent,
               4: bool withResourcesData, 5: bool withResourcesRecognition,
               6: bool withResourcesAlternateData)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  string getNoteContent(1: string authenticationToken, 2: string guid)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  list<string> getNoteTagNames(1: string authenticationToken, 2: string guid)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  Note createNote(1: string authenticationToken, 2: Note note)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  Note updateNote(1: string authenticationToken, 2: Note note)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  i32 expungeNote(1: string authenticationToken, 2: string guid)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  i32 expungeNotes(1: string authenticationToken, 2: list<string> noteGuids)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  i32 expungeInactiveNotes(1: string authenticationToken)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  Note copyNote(1: string authenticationToken, 2: string noteGuid, 3: string toNotebookGuid)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  Resource getResource(1: string authenticationToken, 2: string guid, 3: bool withData,
                       4: bool withRecognition, 5: bool withAttributes,
                       6: bool withAlternateData)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  i32 updateResource(1: string authenticationToken, 2: Resource resource)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  binary getResourceData(1: string authenticationToken, 2: string guid)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  Resource getResourceByHash(1: string authenticationToken, 2: string noteGuid,
                             3: binary contentHash, 4: bool withData, 5: bool withRecognition,
                             6: bool withAlternateData)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  binary getResourceRecognition(1: string authenticationToken, 2: string guid)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  binary getResourceAlternateData(1: string authenticationToken, 2: string guid)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  ResourceAttributes getResourceAttributes(1: string authenticationToken, 2: string guid)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException,
            3: SRAPINotFoundException notFoundException),

  i64 getAccountSize(1: string authenticationToken)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  list<Ad> getAds(1: string authenticationToken, 2: AdParameters adParameters)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  Ad getRandomAd(1: string authenticationToken, 2: AdParameters adParameters)
    throws (1: SRAPIUserException userException, 2: SRAPISystemException systemException),

  Notebook getPublicNotebook(1: i32 userId, 2: string publicUri)
    throws (1: SRAPISystemException systemException, 2: SRAPINotFoundException notFoundException),

  SharedNotebook createSharedNotebook(1: string authenticationToken,
                                      2: SharedNotebook sharedNotebook)
    throws (1: SRAPIUserException userException, 2: SRAPINotFoundException notFoundException,
            3: SRAPISystemException systemException),

  list<SharedNotebook> listSharedNotebooks(1: string authenticationToken)
    throws (1: SRAPIUserException userException, 2: SRAPINotFoundException notFoundException,
            3: SRAPISystemException systemException),

  i32 expungeSharedNotebooks(1: string authenticationToken, 2: list<i64> sharedNotebookIds)
    throws (1: SRAPIUserException userException, 2: SRAPINotFoundException notFoundException,
            3: SRAPISystemException systemException),

  LinkedNotebook createLinkedNotebook(1: string authenticationToken,
                                      2: LinkedNotebook linkedNotebook)
    throws (1: SRAPIUserException userException, 2: SRAPINotFoundException notFoundException,
            3: SRAPISystemException systemException),

  LinkedNotebook updateLinkedNotebook(1: string authenticationToken,
                                      2: LinkedNotebook linkedNotebook)
    throws (1: SRAPIUserException userException, 2: SRAPINotFoundException notFoundException,
            3: SRAPISystemException systemException),

  list<LinkedNotebook> listLinkedNotebooks(1: string authenticationToken)
    throws (1: SRAPIUserException userException, 2: SRAPINotFoundException notFoundException,
            3: SRAPISystemException systemException),

  i32 expungeLinkedNotebook(1: string authenticationToken, 2: i64 linkedNotebookId)
    throws (1: SRAPIUserException userException, 2: SRAPINotFoundException notFoundException,
            3: SRAPISystemException systemException),

  AuthenticationResult authenticateToSharedNotebook(1: string shareKey,
                                                    2: string authenticationToken)
    throws (1: SRAPIUserException userException, 2: SRAPINotFoundException notFoundException,
            3: SRAPISystemException systemException),

  SharedNotebook getSharedNotebookByAuth(1: string authenticationToken)
    throws (1: SRAPIUserException userException, 2: SRAPINotFoundException notFoundException,
            3: SRAPISystemException systemException),

  void emailNote(1: string authenticationToken, 2: NoteEmailParameters parameters)
    throws (1: SRAPIUserException userException, 2: SRAPINotFoundException notFoundException,
            3: SRAPISystemException systemException)
}
