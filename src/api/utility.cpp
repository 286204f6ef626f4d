// The boundary helpers every family relies on (uid vectors to arrays, library
// strings to system strings) and the two store utilities that need no
// database; the shared release function is in release.cpp. None takes an
// error flag; none lets an exception out: a failure gives the zero result.
#include <span>

#include "api/frame.h"
#include "api/handle.h"
#include "api/marshal.h"
#include "runtime/digest.h"
#include "runtime/mime.h"
#include "scrivora/scrivora.h"

namespace {

namespace api = scrivora::api;

// Null data is only acceptable as an empty range.
bool ValidBytes(const void* data, uint32_t length) {
  return data || length == 0;
}

}  // namespace

SR_API uint32_t* SR_CALL VectorToArray(const SR_UINT_VECTOR* vector, uint32_t* count) {
  if (count) *count = 0;
  if (!vector || !count) return nullptr;
  return api::NewTaskArray(vector->values, count);
}

SR_API uint32_t* SR_CALL VectorByValToArray(SR_UINT_VECTOR* vector, uint32_t* count) {
  uint32_t* array = VectorToArray(vector, count);
  api::ReleaseHandle(vector);
  return array;
}

SR_API void SR_CALL CreateWString(const SR_WCHAR* text, SR_BSTR* out) {
  if (out) *out = api::Guarded([&]() -> SR_BSTR { return api::NewBstr(api::TextIn(text)); });
}

SR_API SR_BOOL SR_CALL CSRBaseCreateMD5(const void* data, uint32_t length, SR_BSTR* out) {
  if (!out) return 0;
  *out = nullptr;
  return api::Guarded([&]() -> SR_BOOL {
    if (!ValidBytes(data, length)) {
      api::SetBstr(out, u"");
      return 0;
    }
    api::SetBstr(out, scrivora::DigestToText16(scrivora::Md5(data, length)));
    return *out != nullptr;
  });
}

SR_API SR_BOOL SR_CALL CSRBaseGetMime(const void* data, uint32_t length, const SR_WCHAR* fileName,
                                      SR_BSTR* out) {
  if (!out) return 0;
  *out = nullptr;
  return api::Guarded([&]() -> SR_BOOL {
    if (!ValidBytes(data, length)) {
      api::SetBstr(out, u"");
      return 0;
    }
    api::SetBstr(out, scrivora::MimeTypeOfFile(data, length, api::TextIn(fileName)));
    return *out != nullptr;
  });
}
