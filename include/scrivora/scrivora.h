/* The public C API of the Scrivora core (libscrivora.so).
 *
 * Conventions shared by every function:
 * - Functions that can fail take a pointer to an int error flag as their last
 *   argument. The caller sets it to 0; the library sets it to 1 (2 in the sync
 *   family) when an exception stopped the call, and then returns the zero of
 *   the result type. The library never clears it.
 * - Text out is a system string (SR_BSTR) the caller frees with SysFreeString;
 *   arrays and blocks out come from the task allocator and are freed with
 *   CoTaskMemFree. Text in is a NUL-terminated UTF-16 string.
 * - Booleans are one byte (SR_BOOL); GUIDs cross as 16-byte records by value.
 *
 * Valid C11 and C++.
 */
#ifndef SCRIVORA_SCRIVORA_H
#define SCRIVORA_SCRIVORA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define SR_EXTERN_C extern "C"
#else
#define SR_EXTERN_C
#endif

#if defined(_WIN32)
#define SR_API SR_EXTERN_C __declspec(dllexport)
#define SR_CALL __stdcall
#else
#define SR_API SR_EXTERN_C __attribute__((visibility("default")))
#define SR_CALL
#endif

#ifdef __cplusplus
typedef char16_t SR_WCHAR;
#else
typedef uint_least16_t SR_WCHAR;
#endif

/* A length-prefixed UTF-16 string: the pointer addresses the first character;
 * the four bytes before it hold the length in bytes; a NUL follows the text. */
typedef SR_WCHAR* SR_BSTR;
typedef uint8_t SR_BOOL;

/* A GUID in the Windows memory layout. */
typedef struct SR_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} SR_GUID;

/* ---- System strings and the task allocator --------------------------------- */

/* A new system string holding the NUL-terminated text (null for null). */
SR_API SR_BSTR SR_CALL SysAllocString(const SR_WCHAR* text);
/* A new system string of `length` characters copied from `text` (left
 * uninitialised when text is null), followed by a NUL. Null when out of memory. */
SR_API SR_BSTR SR_CALL SysAllocStringLen(const SR_WCHAR* text, uint32_t length);
/* The length in characters; 0 for null. */
SR_API uint32_t SR_CALL SysStringLen(SR_BSTR text);
/* Frees a system string; null is accepted. */
SR_API void SR_CALL SysFreeString(SR_BSTR text);

SR_API void* SR_CALL CoTaskMemAlloc(size_t size);
SR_API void* SR_CALL CoTaskMemRealloc(void* block, size_t size);
SR_API void SR_CALL CoTaskMemFree(void* block);

/* ---- Boundary helpers and byte utilities ----------------------------------- */

/* A library-side vector of uint32 values (uids), handed out by some functions.
 * Turn it into an array with VectorToArray and release it with FreeMem, or do
 * both with VectorByValToArray. */
typedef struct SR_UINT_VECTOR SR_UINT_VECTOR;

/* A new task-allocator copy of the vector's values and their number in *count;
 * null with *count 0 for an empty or null vector. The vector stays the
 * caller's. */
SR_API uint32_t* SR_CALL VectorToArray(const SR_UINT_VECTOR* vector, uint32_t* count);
/* The same, then releases the vector (which may no longer be used). */
SR_API uint32_t* SR_CALL VectorByValToArray(SR_UINT_VECTOR* vector, uint32_t* count);
/* A new system string with the NUL-terminated text in *out (empty for null). */
SR_API void SR_CALL CreateWString(const SR_WCHAR* text, SR_BSTR* out);
/* The shared release function: destroys an object or block the library
 * handed out for release and returns its memory; null is accepted. */
SR_API void SR_CALL FreeMem(void* object);
/* The MD5 of the bytes as 32 lower-case hexadecimal digits in *out. False
 * (with an empty string) when data is null and length is not 0. */
SR_API SR_BOOL SR_CALL CSRBaseCreateMD5(const void* data, uint32_t length, SR_BSTR* out);
/* The MIME type of a file from its first bytes and its name (either may be
 * missing) in *out; "application/octet-stream" when neither tells. False
 * (with an empty string) when data is null and length is not 0. */
SR_API SR_BOOL SR_CALL CSRBaseGetMime(const void* data, uint32_t length, const SR_WCHAR* fileName,
                                      SR_BSTR* out);

/* ---- Global state: folders, flags, hand-over, sync log, resources ---------- */

/* An opaque window handle of the user interface; 0 is not a window. */
typedef uintptr_t SR_HWND;

/* Receives a text for the duration of the call (the library frees it after
 * the callback returns). */
typedef void(SR_CALL* SR_STRING_RESULT_CALLBACK)(const SR_WCHAR* text);

/* Modes of Global_ExecuteTask: dispatch hands a task that must run on the
 * user interface's thread to the global callback; now (and any other mode)
 * runs it at once: the user interface calls it so from its own thread with the
 * task the global callback received. */
#define SR_EXECUTE_DISPATCH 0u
#define SR_EXECUTE_NOW 1u

/* The settings key path, "Software\Scrivora", in *out. */
SR_API SR_BOOL SR_CALL Global_GetRegistryPath(SR_BSTR* out);
/* The application data, database and log folders in *out, each ending with a
 * "/" and created when missing. */
SR_API SR_BOOL SR_CALL Global_GetScrivoraPath(SR_BSTR* out);
SR_API SR_BOOL SR_CALL Global_GetDatabasePath(SR_BSTR* out);
SR_API SR_BOOL SR_CALL Global_GetLogPath(SR_BSTR* out);
/* The previous version's data and database folders in *out. */
SR_API SR_BOOL SR_CALL Global_GetScrivora31Path(SR_BSTR* out);
SR_API SR_BOOL SR_CALL Global_GetScrivora31DatabasePath(SR_BSTR* out);
/* Remembers the main window and the calling thread as its thread; false for
 * 0. */
SR_API SR_BOOL SR_CALL Global_SetMainFrameWindow(SR_HWND window);
/* Set the shutdown flags worker threads poll; each returns the old value. */
SR_API SR_BOOL SR_CALL Global_SetTerminatingFlag(SR_BOOL flag);
SR_API SR_BOOL SR_CALL Global_SetClosingBaseFlag(SR_BOOL flag);
/* Runs a deferred task the library handed to the global callback (or hands
 * it over, see the modes) and takes its ownership: the task is destroyed
 * once it has run. True when it ran successfully or was handed over; false
 * for null. */
SR_API SR_BOOL SR_CALL Global_ExecuteTask(void* task, uint32_t mode);
/* Calls back with the in-memory sync log (the last 1000 lines, each ended by
 * CR LF) and clears its changed flag; false (no call) for a null callback. */
SR_API SR_BOOL SR_CALL Global_GetSyncLogText(SR_STRING_RESULT_CALLBACK callback);
/* Replaces the run-time resources with those of an XML document whose root is
 * RES; false (the previous resources stay) for null, malformed XML or another
 * root. */
SR_API SR_BOOL SR_CALL Global_LoadResources(const SR_WCHAR* document);

/* ---- Database objects, units of work and the shared release function ------ */

/* A database object and a unit of work on one. Opaque; each is released with
 * its delete function (null is accepted). */
typedef struct SR_DATABASE SR_DATABASE;
typedef struct SR_TRAN SR_TRAN;

/* A code and a text for the caller; the caller frees the text with
 * SysFreeString. */
typedef struct SR_ERROR_RECORD {
  int32_t code;
  SR_BSTR text;
} SR_ERROR_RECORD;

/* A new database object, closed; null when out of memory. */
SR_API SR_DATABASE* SR_CALL CSRBaseCreateInstance(void);

/* The shared release function (FreeMem) under its other names: each destroys
 * the object the library handed out (its clean-up runs) and returns its
 * memory; null is accepted. */
SR_API void SR_CALL AutoTranDeleteInstance(void* object);
SR_API void SR_CALL CSRBaseDeleteInstance(void* object);
SR_API void SR_CALL CNoteLoaderDeleteInstance(void* object);
SR_API void SR_CALL DeleteSRBaseCallback(void* object);
SR_API void SR_CALL DeleteExternalEditorMgrCallback(void* object);
SR_API void SR_CALL DeleteFolderImportCallback(void* object);
SR_API void SR_CALL DeleteGlobalCallback(void* object);
SR_API void SR_CALL DeleteInstance(void* object);
SR_API void SR_CALL DeleteScreenCaptureCallback(void* object);
SR_API void SR_CALL ExtEditorMgr_DeleteInstance(void* object);
SR_API void SR_CALL FolderImportMgr_DeleteInstance(void* object);
SR_API void SR_CALL Haystack_DeleteInstance(void* object);
SR_API void SR_CALL SyncServiceDelete(void* object);

/* ---- Units of work --------------------------------------------------------- */

/* The code AutoTranCommit puts in its result record when the commit failed. */
#define SR_TRAN_COMMIT_FAILED 8

/* A new, empty unit of work registered with the database (which must outlive
 * it); null for a null database. Released with AutoTranDeleteInstance, which
 * unregisters it. */
SR_API SR_TRAN* SR_CALL AutoTranCreateInstance(SR_DATABASE* database);
/* Writes the unit of work's changes under one change number. The record's
 * code is set to 0 first; on failure it becomes SR_TRAN_COMMIT_FAILED and its
 * text "Transaction commit failed: <error name>, error: \"<text>\"" (or
 * without the error part). Committed or not, the unit of work is empty and
 * unregistered afterwards. False (record untouched) for null. */
SR_API SR_BOOL SR_CALL AutoTranCommit(SR_TRAN* tran, SR_ERROR_RECORD* result);
/* Drops every pending change and unregisters the unit of work. */
SR_API void SR_CALL AutoTranFail(SR_TRAN* tran);
/* Drops every pending change; the unit of work stays registered. */
SR_API void SR_CALL AutoTranReset(SR_TRAN* tran);
/* The memory size of the items held (0 for null). */
SR_API int32_t SR_CALL AutoTranSize(SR_TRAN* tran);
/* The uids of the notes created or changed in the unit of work, in a
 * task-allocator array (free with CoTaskMemFree) and their number; true when
 * there is at least one. */
SR_API SR_BOOL SR_CALL AutoTranGetTranNotes(SR_TRAN* tran, uint32_t** uids, uint32_t* count);

/* ---- Callback objects ------------------------------------------------------ */

/* Each callback object is created with empty delegates (an empty delegate is
 * skipped), given its delegates in order by its set function (null objects are
 * ignored) and handed to the library function that uses it. Delegates are
 * called on whichever thread does the work. Objects of later families (sync
 * engine, capture control, folder watcher, editor manager) cross as void*. */

/* Database callbacks, in registration order. A deny flag is valid for the
 * call only; each callback sees it as the previous one left it. */
typedef struct SR_SRBASE_CALLBACK SR_SRBASE_CALLBACK;
typedef void(SR_CALL* SR_CAN_UPGRADE_DELEGATE)(SR_TRAN* tran, SR_BOOL* deny);
typedef void(SR_CALL* SR_CAN_OPEN_DELEGATE)(SR_DATABASE* database, SR_BOOL* deny);
typedef void(SR_CALL* SR_DATABASE_DELEGATE)(SR_DATABASE* database);
typedef void(SR_CALL* SR_QUOTA_EXCEEDED_DELEGATE)(SR_TRAN* tran, SR_BOOL* deny);
typedef void(SR_CALL* SR_COMMITTED_DELEGATE)(SR_TRAN* tran, uint32_t flags);
/* Registers the new object with the database (when not null) until either is
 * released; release it with DeleteSRBaseCallback. That release waits until a
 * delegate of the object running on another thread has returned: a delegate
 * that waits for the releasing thread (hands it work synchronously) never
 * returns, and the release never ends. */
SR_API SR_SRBASE_CALLBACK* SR_CALL CreateSRBaseCallback(SR_DATABASE* database);
SR_API void SR_CALL SetSRBaseCallbackDelegates(SR_SRBASE_CALLBACK* callback,
                                               SR_CAN_UPGRADE_DELEGATE canUpgrade,
                                               SR_CAN_OPEN_DELEGATE canOpen,
                                               SR_DATABASE_DELEGATE onOpened,
                                               SR_DATABASE_DELEGATE onClosing,
                                               SR_QUOTA_EXCEEDED_DELEGATE onQuotaExceeded,
                                               SR_COMMITTED_DELEGATE onCommitted);

/* Synchronisation events. */
typedef struct SR_SYNC_CALLBACK SR_SYNC_CALLBACK;
typedef void(SR_CALL* SR_SYNC_EVENT_DELEGATE)(void* engine, uint32_t flags);
typedef void(SR_CALL* SR_SYNC_TRAN_DELEGATE)(void* engine, SR_TRAN* tran, uint32_t kinds);
typedef void(SR_CALL* SR_SYNC_PROGRESS_DELEGATE)(uint32_t done, uint32_t total, SR_BOOL* cancel);
typedef void(SR_CALL* SR_SYNC_STATUS_DELEGATE)(uint32_t status);
typedef void(SR_CALL* SR_SYNC_LOG_LINE_DELEGATE)(uint32_t status, const SR_WCHAR* text);
SR_API SR_SYNC_CALLBACK* SR_CALL CreateSyncCallback(void);
SR_API void SR_CALL SetSyncCallbackDelegates(SR_SYNC_CALLBACK* callback,
                                             SR_SYNC_EVENT_DELEGATE onSyncStarted,
                                             SR_SYNC_EVENT_DELEGATE onSyncFinished,
                                             SR_SYNC_TRAN_DELEGATE onBeforeCommit,
                                             SR_SYNC_TRAN_DELEGATE onCommitted,
                                             SR_SYNC_PROGRESS_DELEGATE onProgress,
                                             SR_SYNC_STATUS_DELEGATE onStatus,
                                             SR_SYNC_LOG_LINE_DELEGATE onLogLine,
                                             SR_SYNC_STATUS_DELEGATE onError);
/* Clears the delegates, then frees the object; null is accepted. */
SR_API void SR_CALL DeleteSyncCallback(SR_SYNC_CALLBACK* callback);

/* Clipboard capture events. The object is reference counted and starts with
 * one reference. */
typedef struct SR_CLIPBOARD_CAPTURE_CALLBACK SR_CLIPBOARD_CAPTURE_CALLBACK;
typedef void(SR_CALL* SR_CAPTURE_CONTROL_DELEGATE)(void* control);
typedef void(SR_CALL* SR_CAPTURE_FAILED_DELEGATE)(void* control, uint32_t reason);
SR_API SR_CLIPBOARD_CAPTURE_CALLBACK* SR_CALL CreateClipboardCaptureCallback(void);
SR_API void SR_CALL SetClipboardCaptureCallbackDelegates(SR_CLIPBOARD_CAPTURE_CALLBACK* callback,
                                                         SR_CAPTURE_CONTROL_DELEGATE created,
                                                         SR_CAPTURE_CONTROL_DELEGATE destroyed,
                                                         SR_CAPTURE_CONTROL_DELEGATE captured,
                                                         SR_CAPTURE_FAILED_DELEGATE failed);
/* Drops one reference; the object is freed when none is left. */
SR_API void SR_CALL DeleteClipboardCaptureCallback(SR_CLIPBOARD_CAPTURE_CALLBACK* callback);

/* Screen capture events; the captured image arrives as PNG bytes. Released
 * with DeleteScreenCaptureCallback. */
typedef struct SR_SCREEN_CAPTURE_CALLBACK SR_SCREEN_CAPTURE_CALLBACK;
typedef void(SR_CALL* SR_NOTIFY_DELEGATE)(void);
typedef void(SR_CALL* SR_CAPTURED_IMAGE_DELEGATE)(void* png, uint32_t length);
SR_API SR_SCREEN_CAPTURE_CALLBACK* SR_CALL CreateScreenCaptureCallback(void);
SR_API void SR_CALL SetScreenCaptureCallbackDelegates(SR_SCREEN_CAPTURE_CALLBACK* callback,
                                                      SR_NOTIFY_DELEGATE started,
                                                      SR_NOTIFY_DELEGATE cancelled,
                                                      SR_CAPTURED_IMAGE_DELEGATE captured);

/* Watched-folder import events; each answers whether to go on (scan, import,
 * keep watching). Released with DeleteFolderImportCallback. */
typedef struct SR_FOLDER_IMPORT_CALLBACK SR_FOLDER_IMPORT_CALLBACK;
typedef SR_BOOL(SR_CALL* SR_FOLDER_SCAN_DELEGATE)(void* watcher, const SR_WCHAR* folder);
typedef SR_BOOL(SR_CALL* SR_FOLDER_IMPORT_FILE_DELEGATE)(void* watcher, uint32_t notebook,
                                                         const SR_WCHAR* path, uint64_t size);
typedef SR_BOOL(SR_CALL* SR_FOLDER_SCAN_END_DELEGATE)(void* watcher, const SR_WCHAR* folder,
                                                      uint32_t imported);
SR_API SR_FOLDER_IMPORT_CALLBACK* SR_CALL CreateFolderImportCallback(void);
SR_API void SR_CALL SetFolderImportCallbackDelegates(SR_FOLDER_IMPORT_CALLBACK* callback,
                                                     SR_FOLDER_SCAN_DELEGATE beginScan,
                                                     SR_FOLDER_IMPORT_FILE_DELEGATE importFile,
                                                     SR_FOLDER_SCAN_END_DELEGATE endScan);

/* External editor events. Released with DeleteExternalEditorMgrCallback. */
typedef struct SR_EXTERNAL_EDITOR_MGR_CALLBACK SR_EXTERNAL_EDITOR_MGR_CALLBACK;
typedef void(SR_CALL* SR_EDITOR_OPENED_DELEGATE)(void* manager, uint32_t resource, uint32_t index);
typedef void(SR_CALL* SR_EDITOR_UPDATED_DELEGATE)(void* manager, uint32_t oldResource,
                                                  uint32_t oldIndex, uint32_t newResource,
                                                  uint32_t newIndex);
SR_API SR_EXTERNAL_EDITOR_MGR_CALLBACK* SR_CALL CreateExternalEditorMgrCallback(void);
SR_API void SR_CALL SetExternalEditorMgrCallbackDelegates(SR_EXTERNAL_EDITOR_MGR_CALLBACK* callback,
                                                          SR_EDITOR_OPENED_DELEGATE opened,
                                                          SR_EDITOR_UPDATED_DELEGATE updated);

/* The number of a resource's page images for printed pages. */
typedef struct SR_URL_GENERATING_CALLBACK SR_URL_GENERATING_CALLBACK;
typedef int32_t(SR_CALL* SR_URL_NUMBER_DELEGATE)(uint32_t resource);
SR_API SR_URL_GENERATING_CALLBACK* SR_CALL CreateUrlGeneratingCallback(void);
SR_API void SR_CALL SetUrlGeneratingCallbackDelegates(SR_URL_GENERATING_CALLBACK* callback,
                                                      SR_URL_NUMBER_DELEGATE number);
/* Frees the object; null is accepted. */
SR_API void SR_CALL DeleteUrlGeneratingCallback(SR_URL_GENERATING_CALLBACK* callback);

/* The global callback: receives the deferred tasks that must run on the user
 * interface's thread (run each with Global_ExecuteTask and SR_EXECUTE_NOW).
 * The first object created becomes the process-wide global callback and stays
 * so until it is released with DeleteGlobalCallback. */
typedef struct SR_GLOBAL_CALLBACK SR_GLOBAL_CALLBACK;
typedef void(SR_CALL* SR_EXECUTE_TASK_DELEGATE)(void* task);
SR_API SR_GLOBAL_CALLBACK* SR_CALL CreateGlobalCallback(void);
SR_API void SR_CALL SetGlobalCallbackDelegates(SR_GLOBAL_CALLBACK* callback,
                                               SR_EXECUTE_TASK_DELEGATE executeTask);

/* ---- Database: opening, closing, settings, attribute identifiers ----------- */

/* Opens the store file at `path` (an empty file becomes a new store; a
 * missing file or a folder fails), closing an open one first; `reserved` is
 * ignored. On success the sync log's file follows the database. False on
 * failure, the object then closed. */
SR_API SR_BOOL SR_CALL CSRBaseOpen(SR_DATABASE* database, const SR_WCHAR* path,
                                   const void* reserved, int* error);
/* Closes the sync log's file, then the store; true at once when it is closed.
 * False, the store staying open, while another thread still holds a
 * connection (each thread calls CSRBaseCloseThreadConnection first). */
SR_API SR_BOOL SR_CALL CSRBaseClose(SR_DATABASE* database, int* error);
/* Releases the calling thread's connection; false when it had none. */
SR_API SR_BOOL SR_CALL CSRBaseCloseThreadConnection(SR_DATABASE* database, int* error);
/* Runs SQL text on the calling thread's connection. On failure *errorText
 * receives SQLite's message and the result is false; *errorText is always
 * filled (free it with SysFreeString). */
SR_API SR_BOOL SR_CALL CSRBaseExecSQL(SR_DATABASE* database, const SR_WCHAR* sql,
                                      SR_BSTR* errorText);
/* The store's settings document (root DATABASE with its SYNC element) as
 * indented XML in *text, a NUL-terminated task-allocator string the caller
 * frees with CoTaskMemFree. */
SR_API SR_BOOL SR_CALL CSRBaseLoadBaseProperties(SR_DATABASE* database, SR_WCHAR** text,
                                                 int* error);
/* Stores a settings document; its root must be DATABASE. With a null
 * transaction the change is committed at once. */
SR_API SR_BOOL SR_CALL CSRBaseSaveBaseProperties(SR_DATABASE* database, SR_TRAN* tran,
                                                 const SR_WCHAR* text, int* error);

/* The open store's aid of an attribute or list, for callers' own SQL (0 for
 * a null or never-opened database). */
SR_API uint32_t SR_CALL CSRBaseAidContent(SR_DATABASE* database);
SR_API uint32_t SR_CALL CSRBaseAidNotebook(SR_DATABASE* database);
SR_API uint32_t SR_CALL CSRBaseAidCategory(SR_DATABASE* database);
SR_API uint32_t SR_CALL CSRBaseAidResources(SR_DATABASE* database);
SR_API uint32_t SR_CALL CSRBaseAidDateCreated(SR_DATABASE* database);
SR_API uint32_t SR_CALL CSRBaseAidResourceData(SR_DATABASE* database);
SR_API uint32_t SR_CALL CSRBaseAidTagList(SR_DATABASE* database);

/* ---- Note content ---------------------------------------------------------- */

/* What a note's stored content holds, for the note list's icons: a word of
 * flags (0x1 text, 0x2 image, 0x4 audio, 0x8 ink, 0x10 encrypted text, 0x20
 * check box, 0x40 attachment, 0x80 more than one attachment, 0x100 text file,
 * 0x200 PDF, 0x1000 word-processing document, 0x2000 spreadsheet, 0x4000
 * presentation, 0x8000 attachment of another type). 0 when the note has no
 * stored content, does not exist or the store cannot be read. */
SR_API uint32_t SR_CALL GetNoteSummary(SR_DATABASE* database, uint32_t note);

/* ---- Note loader ----------------------------------------------------------- */

/* Reads what a note list shows of many notes, from the committed state of the
 * store (never a unit of work): one record per note. Holds only the database,
 * which must outlive it. */
typedef struct SR_NOTE_LOADER SR_NOTE_LOADER;

/* What the loader reads of one note. The strings are NUL-terminated UTF-16
 * texts owned by the record (empty when the note has no such value) and go
 * with it; dates are day numbers. Missing values are 0 or empty. */
typedef struct SR_NOTE_SUMMARY {
  uint32_t uid;
  uint32_t notebook; /* its notebook, or for a trashed note its former one */
  const SR_WCHAR* title;
  const SR_WCHAR* author;
  const SR_WCHAR* content; /* only with SR_LOAD_NOTE_CONTENT */
  const SR_WCHAR* tags;    /* names sorted without regard to case, joined with ", ";
                              only with SR_LOAD_NOTE_TAGS */
  double created;
  double updated;
  double deleted;
  double subjectDate;
  const SR_WCHAR* source;
  const SR_WCHAR* sourceUrl;
  const SR_WCHAR* sourceApplication;
  double latitude; /* 0 when missing or not a number */
  double longitude;
  double altitude;
  SR_BOOL isDeleted; /* in the trash */
  SR_BOOL syncRequired;
  uint32_t size; /* content bytes plus the data of its resources */
} SR_NOTE_SUMMARY;

/* Load flags. */
#define SR_LOAD_NOTE_CONTENT 0x1u
#define SR_LOAD_NOTE_TAGS 0x2u

/* A new loader on the database; null for a null database. Released with
 * CNoteLoaderDeleteInstance (or DeleteInstance). CreateInstance is the same
 * function. */
SR_API SR_NOTE_LOADER* SR_CALL CNoteLoaderCreateInstance(SR_DATABASE* database);
SR_API SR_NOTE_LOADER* SR_CALL CreateInstance(SR_DATABASE* database);
/* Allocates a record, stores it in *record and fills it for the note `uid`
 * (a uid that does not exist gives a record with only its uid set). The
 * caller releases the record with FreeMem, also when the call failed after
 * handing it out (an error flag set, a closed store). False, with no record,
 * for a null loader or a null `record`. */
SR_API SR_BOOL SR_CALL CNoteLoaderLoadNote(SR_NOTE_LOADER* loader, uint32_t uid,
                                           SR_NOTE_SUMMARY** record, uint32_t flags, int* error);
/* Loads one record per uid, in order, and returns a task-allocator block of
 * `count` record pointers: the caller frees each record with FreeMem and the
 * block with CoTaskMemFree. Null for a count of 0, a null loader or null uids;
 * when a load fails nothing stays allocated. */
SR_API SR_NOTE_SUMMARY** SR_CALL CNoteLoaderLoadNotes(SR_NOTE_LOADER* loader, const uint32_t* uids,
                                                      uint32_t count, uint32_t flags, int* error);

/* ---- Note content conversion: SRML to HTML and HTML to SRML ---------------- */

/* Strings a conversion delegate receives by reference (SR_BSTR*) are system
 * strings the library allocated for the call. A delegate that replaces one
 * frees the old string with SysFreeString and stores a new one (from
 * SysAllocString or SysAllocStringLen); the library frees whatever it finds
 * there after the call. Any delegate may be null: it is skipped and the values
 * stay as they were. Delegates run on the converting thread. */

/* An image of the note: *source holds its hash on entry and may become the
 * address to show; *width may change (-1 means 100%, 0 none). */
typedef void(SR_CALL* SR_SRML_IMAGE_DELEGATE)(SR_BSTR* source, int32_t* width);
/* An audio or PDF resource: *hash holds its hash; *html receives the HTML to
 * show for it (empty: nothing is shown). */
typedef void(SR_CALL* SR_SRML_RESOURCE_HTML_DELEGATE)(SR_BSTR* hash, SR_BSTR* html);
/* An encrypted block, shown as the placeholder image
 * "sr-resource://database/pprotect:<number>": its cipher text, its number
 * (1 for the first in the note) and its hint, cipher and length attributes
 * (empty when absent). The texts are lent for the call. */
typedef void(SR_CALL* SR_SRML_CRYPT_DELEGATE)(const SR_WCHAR* cipherText, int32_t number,
                                              const SR_WCHAR* hint, const SR_WCHAR* cipher,
                                              const SR_WCHAR* length);

/* The HTML document the user interface shows for a note's SRML (UTF-8, NUL
 * terminated). *html receives the UTF-8 HTML followed by one NUL, allocated
 * with CoTaskMemAlloc (free it with CoTaskMemFree), and *length its size in
 * bytes counting the NUL. Check boxes become images addressed
 * "sr-resource://database/check<0|1>:<number>". Only SRML's elements and
 * attributes reach the HTML. False, with *html null and *length 0, for null or
 * empty SRML and for SRML that is not well-formed. The record's code is set to
 * 0 first; when an exception stops the call it is 4 and its text (the
 * caller's to free) the system's message. */
SR_API SR_BOOL SR_CALL ConvertSRMLtoHTML(const char* srml, char** html,
                                         SR_SRML_IMAGE_DELEGATE image,
                                         SR_SRML_RESOURCE_HTML_DELEGATE audio,
                                         SR_SRML_RESOURCE_HTML_DELEGATE pdf,
                                         SR_SRML_CRYPT_DELEGATE crypt, uint32_t* length,
                                         SR_ERROR_RECORD* error);

/* Answers of the resource delegate of ConvertHTMLtoSRML. */
#define SR_RESOURCE_MEDIA 0 /* a resource of the note: *hash and *type filled */
#define SR_RESOURCE_IMAGE 1 /* keep it as an image with its address */
/* (any other answer drops the image) */

/* An image of the edited HTML: *address holds its address (an image inside a
 * "srms://" link gets the link's address); fill *hash (hexadecimal MD5) and
 * *type (MIME type) and answer SR_RESOURCE_MEDIA, or answer
 * SR_RESOURCE_IMAGE, or anything else to drop the image. Without a delegate
 * every image is kept as an image. */
typedef int32_t(SR_CALL* SR_HTML_RESOURCE_DELEGATE)(SR_BSTR* address, SR_BSTR* hash, SR_BSTR* type);
/* The encrypted block behind placeholder <number>: fill its cipher text,
 * hint, cipher and length. A block left without cipher text is written
 * empty. */
typedef void(SR_CALL* SR_HTML_CRYPT_DELEGATE)(int32_t number, SR_BSTR* cipherText, SR_BSTR* hint,
                                              SR_BSTR* cipher, SR_BSTR* length);

/* The SRML to store for edited, pasted or clipped HTML (UTF-8, NUL
 * terminated): repaired, stripped of everything SRML does not allow (script,
 * styles, event handlers, foreign elements, addresses other than http, https,
 * ftp and, for links, file and mailto), check-box, lock and resource images
 * turned back into sr-todo, sr-crypt and sr-media, and validated against the
 * SRML DTD. True only for valid SRML. *srml receives UTF-8 SRML followed by
 * one NUL (CoTaskMemAlloc; free with CoTaskMemFree) and *length its size
 * counting the NUL whenever the conversion got as far as validating, so SRML
 * that does not validate is handed out too (with false); otherwise *srml is
 * null and *length 0. The record's code is set to 0 first; when an exception
 * stops the call it is 4 and its text (the caller's to free) the system's
 * message. */
SR_API SR_BOOL SR_CALL ConvertHTMLtoSRML(const char* html, char** srml, uint32_t* length,
                                         SR_HTML_RESOURCE_DELEGATE resource,
                                         SR_HTML_CRYPT_DELEGATE crypt, SR_ERROR_RECORD* error);

/* ---- Synchronisation: sync service, sync engine ---------------------------- */

/* The sync family sets its error flag to 2, not 1, when an exception stopped
 * the call. A sync service object is one service account: where the service
 * is, the client's name and consumer credentials, and the sign-in with its
 * token; a sync engine synchronises one database through one service. Both
 * are opaque; the engine is the `engine` argument of the sync callback's
 * delegates. */
typedef struct SR_SYNC_SERVICE SR_SYNC_SERVICE;
typedef struct SR_SYNC SR_SYNC;

/* A new service object (null when out of memory). `host` may end in ':' and
 * a port number (no port: TLS on 443); null or empty takes the configured
 * service host. `consumerKey` and `consumerSecret` are in the scrambled form
 * the user interface shares with the library; null or empty take the
 * configured ones. `adLanguage`: its first two characters, "en" when null or
 * empty. The database (may be null) receives the user's account values and
 * must outlive the object. Release it with SyncServiceDelete. */
SR_API SR_SYNC_SERVICE* SR_CALL SyncServiceCreate(SR_DATABASE* database, const SR_WCHAR* host,
                                                  const SR_WCHAR* clientName,
                                                  const SR_WCHAR* consumerKey,
                                                  const SR_WCHAR* consumerSecret,
                                                  const SR_WCHAR* adLanguage);

/* Results of SyncServiceAuthenticate. */
#define SR_AUTH_TRANSPORT_FAILURE 0
#define SR_AUTH_INVALID_USERNAME 1
#define SR_AUTH_INVALID_PASSWORD 2
#define SR_AUTH_VERSION_REJECTED 4
#define SR_AUTH_FAILED 5
#define SR_AUTH_SIGNED_IN 6
/* Checks the client version and signs in. On failure the record's code
 * becomes 5 and its text says why ("Invalid Username", "Invalid password",
 * "userStore.checkVersion", "unknown_error", the transport's failure text, or
 * "Authentication failed: " and the failure's text); the caller frees the
 * text with SysFreeString. The record is untouched on success. */
SR_API int32_t SR_CALL SyncServiceAuthenticate(SR_SYNC_SERVICE* service, const SR_WCHAR* user,
                                               const SR_WCHAR* password, SR_ERROR_RECORD* error);
/* Refreshes the token when 90 % of its lifetime has passed, then calls back
 * with it (empty when signed out). */
SR_API void SR_CALL SyncServiceGetAuthToken(SR_SYNC_SERVICE* service,
                                            SR_STRING_RESULT_CALLBACK callback, int* error);
/* Makes the token expire now, so the next run signs in again. */
SR_API void SR_CALL SyncServiceExpireAuthToken(SR_SYNC_SERVICE* service);
/* Refreshes the token when it is due; true when a refresh happened. */
SR_API SR_BOOL SR_CALL SyncRefreshAuth(SR_SYNC_SERVICE* service, int* error);

/* A new engine on the database and the service (both must outlive it); the
 * callback (may be null) receives the engine's events until SyncDelete.
 * Null for a null database or service. */
SR_API SR_SYNC* SR_CALL SyncCreate(SR_DATABASE* database, SR_SYNC_SERVICE* service,
                                   SR_SYNC_CALLBACK* callback);
/* Detaches the callback and destroys the engine; null is accepted. */
SR_API void SR_CALL SyncDelete(SR_SYNC* engine);
/* Asks the running synchronisation to stop; safe from any thread. */
SR_API void SR_CALL SyncCancelSync(SR_SYNC* engine);
/* The notes the last run received (SyncGetUpdatedNotes) or sent
 * (SyncGetSentNotes), as a task-allocator array the caller frees with
 * CoTaskMemFree, and their number; true when there is at least one. Valid
 * until the next run starts. */
SR_API SR_BOOL SR_CALL SyncGetUpdatedNotes(SR_SYNC* engine, uint32_t** uids, uint32_t* count,
                                           int* error);
SR_API SR_BOOL SR_CALL SyncGetSentNotes(SR_SYNC* engine, uint32_t** uids, uint32_t* count,
                                        int* error);

/* ---- Derived note text ------------------------------------------------------ */

/* Brings the attributes a note derives from its content up to date in the
 * unit of work `tran` (one of this database's; the caller commits it):
 * content length and digest, the title of the first line (a title the user
 * chose stays), the plain text for the full-text index, and the source the
 * note's hint flags name. False when the unit of work cannot give the note,
 * or when the note already has a source (the rest is done all the same). */
SR_API SR_BOOL SR_CALL CSRBaseUpdateNoteContentAttributes(SR_DATABASE* database, SR_TRAN* tran,
                                                          uint32_t note, int* error);

/* ---- Note filter ---------------------------------------------------------- */

/* A search over notes: a query given once, then applied to lists of
 * candidate notes. Opaque; made for one database (which must outlive it) and
 * used by one thread at a time. */
typedef struct SR_NOTE_FILTER SR_NOTE_FILTER;

/* A new filter with an empty query (every candidate passes); null for a null
 * database. */
SR_API SR_NOTE_FILTER* SR_CALL NoteFilterCreateInstance(SR_DATABASE* database);
/* Destroys the filter; null is accepted. */
SR_API void SR_CALL NoteFilterDeleteInstance(SR_NOTE_FILTER* filter);
/* Replaces the filter's query with `query` (NUL-terminated, not null);
 * `reserved` has no effect. True when the query reads. On a malformed query:
 * false, error->code set to 1 and error->text a new system string (the
 * caller frees it) holding the query from the offending item on, or the
 * notebook name that was not found; the filter keeps what was read before
 * the fault. Any other failure: false with error->code 1 and the text
 * untouched. */
SR_API SR_BOOL SR_CALL NoteFilterSetQuery(SR_NOTE_FILTER* filter, const SR_WCHAR* query,
                                          int32_t reserved, SR_ERROR_RECORD* error);
/* The candidates (uids, any order, duplicates allowed; a query naming a
 * notebook takes that notebook's notes instead) that satisfy the query, as a
 * task-allocator array in ascending order without duplicates (free with
 * CoTaskMemFree; null when empty) and their number. True when the run
 * completed, also with no result. */
SR_API SR_BOOL SR_CALL NoteFilterFilterNotes(SR_NOTE_FILTER* filter, const uint32_t* uids,
                                             uint32_t count, uint32_t** result,
                                             uint32_t* resultCount, int* error);

#endif /* SCRIVORA_SCRIVORA_H */
