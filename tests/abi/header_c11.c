/* Compiles the public header as C11 and calls a few functions through it. */
#include <scrivora/scrivora.h>

#include <stddef.h>

/* The note loader's record is laid out field by field as the caller reads it. */
#if UINTPTR_MAX == UINT64_MAX
_Static_assert(offsetof(SR_NOTE_SUMMARY, title) == 8, "title");
_Static_assert(offsetof(SR_NOTE_SUMMARY, created) == 40, "created");
_Static_assert(offsetof(SR_NOTE_SUMMARY, source) == 72, "source");
_Static_assert(offsetof(SR_NOTE_SUMMARY, latitude) == 96, "latitude");
_Static_assert(offsetof(SR_NOTE_SUMMARY, isDeleted) == 120, "isDeleted");
_Static_assert(offsetof(SR_NOTE_SUMMARY, syncRequired) == 121, "syncRequired");
_Static_assert(offsetof(SR_NOTE_SUMMARY, size) == 124, "size");
_Static_assert(sizeof(SR_NOTE_SUMMARY) == 128, "record size");
#endif

int main(void) {
  static const SR_WCHAR text[] = {'h', 'i', 0};
  SR_BSTR s = SysAllocString(text);
  int ok = s != 0 && SysStringLen(s) == 2;
  SysFreeString(s);
  void* block = CoTaskMemAlloc(16);
  CoTaskMemFree(block);

  SR_BSTR digest = 0;
  ok = ok && CSRBaseCreateMD5("abc", 3, &digest) && SysStringLen(digest) == 32;
  SysFreeString(digest);
  uint32_t count = 1;
  ok = ok && VectorToArray((const SR_UINT_VECTOR*)0, &count) == 0 && count == 0;
  FreeMem(0);
  return ok ? 0 : 1;
}
