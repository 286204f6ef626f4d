/* Compiles the public header as C11 and calls a few functions through it. */
#include <scrivora/scrivora.h>

#include <stddef.h>

/* The note loader's record is laid out field by field as the caller reads it. */
#if UINTPTR_MAX == UINT64_MAX
_Static_assert(offsetof(SR_NOTE_SUMMARY, uid) == 0, "uid");
/* The offsets are checked only where pointers are 64-bit, and assume uid spans four bytes before
   notebook, and each field from title through altitude spans eight. */
_Static_assert(offsetof(SR_NOTE_SUMMARY, notebook) == 4, "notebook");
_Static_assert(offsetof(SR_NOTE_SUMMARY, title) == 8, "title");
_Static_assert(offsetof(SR_NOTE_SUMMARY, author) == 16, "author");
_Static_assert(offsetof(SR_NOTE_SUMMARY, content) == 24, "content");
_Static_assert(offsetof(SR_NOTE_SUMMARY, tags) == 32, "tags");
_Static_assert(offsetof(SR_NOTE_SUMMARY, created) == 40, "created");
_Static_assert(offsetof(SR_NOTE_SUMMARY, updated) == 48, "updated");
_Static_assert(offsetof(SR_NOTE_SUMMARY, deleted) == 56, "deleted");
_Static_assert(offsetof(SR_NOTE_SUMMARY, subjectDate) == 64, "subjectDate");
_Static_assert(offsetof(SR_NOTE_SUMMARY, source) == 72, "source");
_Static_assert(offsetof(SR_NOTE_SUMMARY, sourceUrl) == 80, "sourceUrl");
_Static_assert(offsetof(SR_NOTE_SUMMARY, sourceApplication) == 88, "sourceApplication");
_Static_assert(offsetof(SR_NOTE_SUMMARY, latitude) == 96, "latitude");
_Static_assert(offsetof(SR_NOTE_SUMMARY, longitude) == 104, "longitude");
_Static_assert(offsetof(SR_NOTE_SUMMARY, altitude) == 112, "altitude");
/* isDeleted and syncRequired sit one byte apart; size then starts at 124, so bytes 122 and 123 are
   padding, and size ends at the 128-byte record's end. */
_Static_assert(offsetof(SR_NOTE_SUMMARY, isDeleted) == 120, "isDeleted");
_Static_assert(offsetof(SR_NOTE_SUMMARY, syncRequired) == 121, "syncRequired");
_Static_assert(offsetof(SR_NOTE_SUMMARY, size) == 124, "size");
_Static_assert(sizeof(SR_NOTE_SUMMARY) == 128, "record size");
#endif

int main(void) {
  /* SysStringLen counts the two characters and not the terminating zero. */
  static const SR_WCHAR text[] = {'h', 'i', 0};
  SR_BSTR s = SysAllocString(text);
  int ok = s != 0 && SysStringLen(s) == 2;
  SysFreeString(s);
  void* block = CoTaskMemAlloc(16);
  CoTaskMemFree(block);

  SR_BSTR digest = 0;
  /* 32 characters: two for each byte of the 16-byte MD5 digest. */
  ok = ok && CSRBaseCreateMD5("abc", 3, &digest) && SysStringLen(digest) == 32;
  SysFreeString(digest);
  uint32_t count = 1;
  /* Count starts at 1, so the check shows a null vector still writes a count of zero. */
  ok = ok && VectorToArray((const SR_UINT_VECTOR*)0, &count) == 0 && count == 0;
  FreeMem(0);

  /* The database families' records, and a null database giving no result. */
  int flag = 0;
  SR_NOTEBOOK_INFO info = {0};
  SR_STATIC_ERROR_RECORD record = {0, 0};
  SR_UINT_VECTOR* notes = 0;
  /* A null database makes the call return false, yet it still fills name with a string and leaves
     noteCount zero. */
  ok = ok && !CSRBaseGetNotebookInfo(0, &info, &flag) && info.name && info.noteCount == 0;
  SysFreeString(info.name);
  SysFreeString(info.publishingUri);
  SysFreeString(info.description);
  /* The failed call marks the record and leaves the vector pointer null. */
  ok = ok && !CSRBaseGetNotebookOldNotes(0, 1, &notes, &record) && record.failed == 1 && !notes;
  ok = ok && flag == 0;
  /* The exit code is 0 only when every chained check held. */
  return ok ? 0 : 1;
}
