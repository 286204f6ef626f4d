/* Compiles the public header as C11 and calls a few functions through it. */
#include <scrivora/scrivora.h>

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

  /* The database families' records, and a null database giving no result. */
  int flag = 0;
  SR_NOTEBOOK_INFO info = {0};
  SR_STATIC_ERROR_RECORD record = {0, 0};
  SR_UINT_VECTOR* notes = 0;
  ok = ok && !CSRBaseGetNotebookInfo(0, &info, &flag) && info.name && info.noteCount == 0;
  SysFreeString(info.name);
  SysFreeString(info.publishingUri);
  SysFreeString(info.description);
  ok = ok && !CSRBaseGetNotebookOldNotes(0, 1, &notes, &record) && record.failed == 1 && !notes;
  ok = ok && flag == 0;
  return ok ? 0 : 1;
}
