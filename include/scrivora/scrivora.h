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

#endif /* SCRIVORA_SCRIVORA_H */
