/* Compiles the public header as C11 and calls a few functions through it. */
#include <scrivora/scrivora.h>

int main(void) {
  static const SR_WCHAR text[] = {'h', 'i', 0};
  SR_BSTR s = SysAllocString(text);
  int ok = s != 0 && SysStringLen(s) == 2;
  SysFreeString(s);
  void* block = CoTaskMemAlloc(16);
  CoTaskMemFree(block);
  return ok ? 0 : 1;
}
