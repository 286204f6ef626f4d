// Encrypted text blocks: the bytes of an sr-crypt element, encrypted and
// decrypted in place in a task-allocator block the caller owns.
#include "content/encrypted_text.h"

#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "api/frame.h"
#include "api/marshal.h"
#include "platform/sys_string.h"
#include "scrivora/scrivora.h"

namespace scrivora::api {
namespace {

std::span<const uint8_t> BlockIn(void* const* data, const uint32_t* length) {
  if (!*data || *length == 0) return {};
  return {static_cast<const uint8_t*>(*data), *length};
}

// Replaces the caller's block by `bytes`; false (the block untouched) when
// the task allocator cannot grow it.
bool BlockOut(void** data, uint32_t* length, const std::vector<uint8_t>& bytes) {
  void* block = platform::CoTaskMemRealloc(*data, bytes.empty() ? 1 : bytes.size());
  if (!block) return false;
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  *data = block;
  *length = static_cast<uint32_t>(bytes.size());
  return true;
}

}  // namespace
}  // namespace scrivora::api

namespace api = scrivora::api;

SR_API SR_BOOL SR_CALL Encrypt(void** data, uint32_t* length, const SR_WCHAR* passphrase) {
  return api::Guarded([&]() -> SR_BOOL {
    if (!data || !length) return 0;
    const std::vector<uint8_t> block =
        scrivora::EncryptBlock(api::BlockIn(data, length), api::TextIn(passphrase));
    return api::BlockOut(data, length, block) ? 1 : 0;
  });
}

SR_API SR_BOOL SR_CALL Decrypt(void** data, uint32_t* length, const SR_WCHAR* passphrase) {
  return api::Guarded([&]() -> SR_BOOL {
    if (!data || !length) return 0;
    std::vector<uint8_t> bytes;
    const bool right =
        scrivora::DecryptBlock(api::BlockIn(data, length), api::TextIn(passphrase), bytes);
    if (bytes.empty()) return 0;  // refused: the caller's block stays as it was
    if (!api::BlockOut(data, length, bytes)) return 0;
    return right ? 1 : 0;
  });
}
