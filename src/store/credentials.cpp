/*
 * Keeps small secrets sealed with AES-256-GCM under a per-user key file, and stores the account
 * credentials and the old pass phrase, password and hint as BLOB attributes. Seal and Open frame
 * each value as a version byte, nonce, ciphertext and tag, and get the key through GetKey; only
 * Seal lets GetKey create the key file. The setters wrap StoreSecret, or a plain NUL-terminated
 * BLOB, in OwnUnitOfWork, which commits one CTran. The getters read through ReadItem, whose CTran
 * is never committed, and treat any value that fails to open as missing.
 */
#include "store/credentials.h"

#include <fcntl.h>
#include <nettle/gcm.h>
#include <nettle/memops.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>

#include "platform/file_system.h"
#include "platform/settings_store.h"
#include "runtime/error_code.h"
#include "runtime/random.h"
#include "runtime/text.h"
#include "store/item_kinds.h"
#include "store/srbase.h"
#include "store/tran.h"

namespace scrivora {
namespace secrets {
namespace {

// Written as the first byte of every sealed value; Open refuses any other value before it touches
// the key.
constexpr uint8_t kVersion = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = GCM_DIGEST_SIZE;
// Fixed bytes per sealed value: 1 + 12 + 16 = 29. A 5-byte text seals to 34 bytes, and anything
// shorter than 29 bytes cannot be a sealed value.
constexpr size_t kOverhead = 1 + kNonceSize + kTagSize;
using Key = std::array<uint8_t, kKeySize>;

// Serialises only the threads of this process; CreateKey's link step settles races between
// processes.
std::mutex g_key_mutex;  // serialises the key file's creation

bool ReadKey(const std::string& path, Key& key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t got = ::read(fd, key.data(), key.size());
  ::close(fd);
  // A failed open or read, or a key file shorter than 32 bytes, counts as no key.
  return got == static_cast<ssize_t>(key.size());
}

// A new key written to a temporary file and linked into place, so that no
// reader ever sees half a key and a racing process keeps the first one.
bool CreateKey(const std::string& path, Key& key) {
  if (!RandomBytes(key)) return false;
  // The pid suffix keeps concurrent processes from writing the same temporary file.
  const std::string temp = path + ".new" + std::to_string(::getpid());
  // Mode 0600 is given at creation, before any key byte is written.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written =
      ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // link fails when the path already exists, so a key already in place is never replaced; the
  // temporary name is unlinked either way.
  const bool linked = written && ::link(temp.c_str(), path.c_str()) == 0;
  ::unlink(temp.c_str());
  if (linked) return true;
  // When the link did not succeed, the key used is whatever is now on disk.
  return ReadKey(path, key);  // another process was first
}

// Open passes false here, so only sealing can create the settings folder and the key file.
bool GetKey(bool create, Key& key) {
  std::lock_guard lock(g_key_mutex);
  const std::string path = KeyFilePath();
  if (ReadKey(path, key)) return true;
  if (!create) return false;
  platform::CreateDirectories(platform::SettingsFolder());
  return CreateKey(path, key);
}

}  // namespace

std::string KeyFilePath() {
  return platform::SettingsFolder() + "/store-secrets.key";
}

std::vector<uint8_t> Seal(std::string_view label, std::string_view plain) {
  Key key;
  if (!GetKey(true, key)) return {};
  // Layout: version, nonce, ciphertext as long as the plain text, then the tag; the pointers below
  // walk it in that order.
  std::vector<uint8_t> sealed(kOverhead + plain.size());
  sealed[0] = kVersion;
  uint8_t* nonce = sealed.data() + 1;
  if (!RandomBytes(std::span(nonce, kNonceSize))) return {};
  gcm_aes256_ctx ctx;
  gcm_aes256_set_key(&ctx, key.data());
  gcm_aes256_set_iv(&ctx, kNonceSize, nonce);
  // The label goes in as associated data before any ciphertext, as GCM requires; it is
  // authenticated but not stored.
  gcm_aes256_update(&ctx, label.size(), reinterpret_cast<const uint8_t*>(label.data()));
  uint8_t* cipher = nonce + kNonceSize;
  gcm_aes256_encrypt(&ctx, plain.size(), cipher, reinterpret_cast<const uint8_t*>(plain.data()));
  // The tag fills the last kTagSize bytes, right after the ciphertext.
  gcm_aes256_digest(&ctx, kTagSize, cipher + plain.size());
  return sealed;
}

std::optional<std::string> Open(std::string_view label, std::span<const uint8_t> sealed) {
  // Checked before GetKey, so a short or wrongly versioned value never reads the key file.
  if (sealed.size() < kOverhead || sealed[0] != kVersion) return std::nullopt;
  Key key;
  if (!GetKey(false, key)) return std::nullopt;
  const uint8_t* nonce = sealed.data() + 1;
  const uint8_t* cipher = nonce + kNonceSize;
  // Example: a 34-byte value gives a 5-byte plain text.
  const size_t length = sealed.size() - kOverhead;
  gcm_aes256_ctx ctx;
  gcm_aes256_set_key(&ctx, key.data());
  gcm_aes256_set_iv(&ctx, kNonceSize, nonce);
  gcm_aes256_update(&ctx, label.size(), reinterpret_cast<const uint8_t*>(label.data()));
  std::string plain(length, '\0');
  gcm_aes256_decrypt(&ctx, length, reinterpret_cast<uint8_t*>(plain.data()), cipher);
  uint8_t tag[kTagSize];
  gcm_aes256_digest(&ctx, kTagSize, tag);
  // memeql_sec compares every byte without an early exit; on a mismatch the decrypted bytes are
  // dropped and the value reads as absent.
  if (!memeql_sec(tag, cipher + length, kTagSize)) return std::nullopt;
  return plain;
}

}  // namespace secrets

namespace {

// Stores a sealed text as the BLOB (aid, index 0) of `item`; an empty text
// removes it.
bool StoreSecret(CTran& tran, CItem& item, Wk attr, std::string_view plain) {
  const uint32_t aid = tran.database().aid(attr);
  // An empty text removes the attribute instead of storing a sealed empty string.
  if (plain.empty()) return RemoveIfPresent(tran, item, aid, kBlobAfl);
  const std::vector<uint8_t> sealed = secrets::Seal(WellKnown(attr).name, plain);
  // Seal returns empty only when it got no key or no nonce, since every sealed value is at least
  // 29 bytes.
  if (sealed.empty()) return Fail(ErrorCode::CANT_WRITE_FILE);
  return tran.SetBlob(item, aid, 0, sealed) != nullptr;
}

std::optional<std::string> ReadSecret(const CItem& item, const CSRBase& database, Wk attr) {
  const CAttr* value = item.Find(database.aid(attr), kBlobAfl);
  if (!value) return std::nullopt;
  // The label must match the one Seal used, so a value copied under another attribute fails its
  // tag.
  return secrets::Open(WellKnown(attr).name, value->bytes());
}

// Runs `change` on the item in a unit of work of its own and commits it.
template <class F>
bool OwnUnitOfWork(CSRBase& database, uint32_t uid, F&& change) {
  CTran tran(database);
  CItem* item = tran.GetItem(uid);
  // A missing item or a failed change returns false without calling Commit.
  if (!item || !change(tran, *item)) return false;
  return tran.Commit(0);
}

// Getters read through a unit of work that is dropped again.
template <class F>
bool ReadItem(CSRBase& database, uint32_t uid, F&& read) {
  CTran tran(database);
  const CItem* item = tran.GetItem(uid);
  // No Commit is ever called here; the CTran simply ends with the scope.
  return item && read(*item);
}

std::string Utf8OrEmpty(const char16_t* text) {
  // A null pointer becomes the empty string, which StoreSecret treats as removal.
  return text ? Utf16ToUtf8(text) : std::string();
}

bool SetOldSecret(CSRBase& database, Wk attr, std::u16string_view text, bool sealed) {
  const std::string utf8 = Utf16ToUtf8(text);
  // The item is looked up with the attribute's own aid used as its uid, and the value is stored on
  // it under that same aid.
  return OwnUnitOfWork(database, database.aid(attr), [&](CTran& tran, CItem& item) {
    if (sealed) return StoreSecret(tran, item, attr, utf8);
    // The stored bytes are read back as a NUL-terminated UTF-8 string.
    std::vector<uint8_t> bytes(utf8.begin(), utf8.end());
    // The trailing 0 lets GetOldPassphraseHint find the end with strnlen.
    bytes.push_back(0);
    return tran.SetBlob(item, database.aid(attr), 0, bytes) != nullptr;
  });
}

}  // namespace

bool SetUserNameAndPassword(CSRBase& database, const char16_t* user, const char16_t* password) {
  // Both secrets go through one CTran; if either fails, the call returns false before Commit.
  return OwnUnitOfWork(database, database.aid(Wk::BASE_ITEM), [&](CTran& tran, CItem& base) {
    return StoreSecret(tran, base, Wk::SYNC_USERNAME, Utf8OrEmpty(user)) &&
           StoreSecret(tran, base, Wk::SYNC_PASSWORD, Utf8OrEmpty(password));
  });
}

bool GetUserNameAndPassword(CSRBase& database, std::u16string& user, std::u16string& password) {
  // The outputs are cleared first, so any failure leaves them empty.
  user.clear();
  password.clear();
  return ReadItem(database, database.aid(Wk::BASE_ITEM), [&](const CItem& base) {
    const auto name = ReadSecret(base, database, Wk::SYNC_USERNAME);
    const auto secret = ReadSecret(base, database, Wk::SYNC_PASSWORD);
    // An empty decrypted value counts as missing; either way ATTR_NOT_FOUND is set and false
    // returned.
    if (!name || !secret || name->empty() || secret->empty()) {
      return Fail(ErrorCode::ATTR_NOT_FOUND);
    }
    user = Utf8ToUtf16(*name);
    password = Utf8ToUtf16(*secret);
    return true;
  });
}

bool SetOldPassphrase(CSRBase& database, std::u16string_view text) {
  return SetOldSecret(database, Wk::PASSWORD, text, true);
}

bool SetOldPassword(CSRBase& database, std::u16string_view text) {
  // Stores under the same attribute as SetOldPassphrase, so each call overwrites the other's
  // value.
  return SetOldSecret(database, Wk::PASSWORD, text, true);
}

bool SetOldPassphraseHint(CSRBase& database, std::u16string_view text) {
  // Of the values in this file, only the hint is stored unsealed.
  return SetOldSecret(database, Wk::PASSPHRASE_HINT, text, false);
}

bool GetOldPassphrase(CSRBase& database, std::u16string& text) {
  text.clear();
  return ReadItem(database, database.aid(Wk::PASSWORD), [&](const CItem& item) {
    const auto secret = ReadSecret(item, database, Wk::PASSWORD);
    if (!secret) return Fail(ErrorCode::ATTR_NOT_FOUND);
    text = Utf8ToUtf16(*secret);
    return true;
  });
}

bool GetOldPassphraseHint(CSRBase& database, std::u16string& text) {
  text.clear();
  return ReadItem(database, database.aid(Wk::PASSPHRASE_HINT), [&](const CItem& item) {
    const CAttr* value = item.Find(database.aid(Wk::PASSPHRASE_HINT), kBlobAfl);
    if (!value) return Fail(ErrorCode::ATTR_NOT_FOUND);
    const std::span<const uint8_t> bytes = value->bytes();
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    // strnlen stops at the first NUL or at the BLOB's end, so the bytes a, b, c, 0 read as abc,
    // and a value without the terminator is read up to its last byte.
    text = Utf8ToUtf16(std::string_view(begin, strnlen(begin, bytes.size())));
    return true;
  });
}

}  // namespace scrivora
