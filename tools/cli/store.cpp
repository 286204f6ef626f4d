#include "store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "failure.h"
#include "library.h"

namespace scrivora::cli {
namespace {

namespace fs = std::filesystem;

std::string InitHint(const StoreLocation& location) {
  return location.isDefault ? "create one with: scrivora init"
                            : "create one with: scrivora --store " + location.path + " init";
}

Failure StoreBusy(const std::string& path) {
  return Failure(kExitStoreBusy,
                 "the store " + path + " is in use by another process; try again when it ends");
}

// Takes the advisory lock that keeps other scrivora programs off the store;
// the lock lives as long as the descriptor.
int LockStoreFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    throw Failure(kExitFailed, "cannot open " + path + ": " + std::strerror(errno));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) throw StoreBusy(path);
    throw Failure(kExitFailed, "cannot lock " + path + ": " + std::strerror(error));
  }
  return fd;
}

// SQLite's file locks are POSIX byte-range locks on the bytes from 1 GiB
// on: the pending byte, the reserved byte, then the shared range. A process
// reading holds read locks there; one writing or about to write holds a
// write lock on one of them, and the library would wait out its long busy
// timeout behind it. True when another process holds such a write lock.
bool WriterHoldsStore(int fd) {
  constexpr off_t kPendingByte = 0x40000000;
  constexpr off_t kLockBytes = 2 + 510;
  struct flock probe = {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kPendingByte;
  probe.l_len = kLockBytes;
  return ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// Gives a writer in another process a moment to finish, then fails rather
// than letting the open block. The moment stays under the progress line's
// delay, so a busy store fails with its one line alone.
void RequireNoWriter(int fd, const std::string& path) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 500ms;
  while (WriterHoldsStore(fd)) {
    if (std::chrono::steady_clock::now() >= deadline) throw StoreBusy(path);
    std::this_thread::sleep_for(20ms);
  }
}

// The members of a list the library hands out as (array, count).
template <class F>
std::vector<uint32_t> ListOf(const char* name, F&& get) {
  uint32_t* array = nullptr;
  uint32_t count = 0;
  int flag = 0;
  get(&array, &count, &flag);
  std::vector<uint32_t> uids = TakeUids(array, count);
  if (flag != 0) FailInLibrary(name);
  return uids;
}

}  // namespace

std::string DefaultStorePath() {
  Bstr folder;
  if (!Global_GetDatabasePath(folder.out())) {
    throw Failure(kExitFailed, "the library reports no database folder; use --store PATH");
  }
  return folder.utf8() + std::string(kDefaultStoreName);
}

void Store::RequireFile(const StoreLocation& location) {
  std::error_code error;
  const fs::file_status status = fs::status(location.path, error);
  if (fs::is_directory(status)) {
    throw Failure(kExitFailed, location.path + " is a folder, not a store file");
  }
  if (!fs::exists(status)) {
    throw Failure(kExitNoStore, "no store at " + location.path, InitHint(location));
  }
}

Store::Store(const StoreLocation& location, Mode mode) : path_(location.path) {
  std::error_code error;
  const fs::file_status status = fs::status(path_, error);
  if (mode == Mode::kExisting || fs::is_directory(status)) RequireFile(location);
  if (!fs::exists(status)) {
    const fs::path parent = fs::path(path_).parent_path();
    if (!parent.empty()) fs::create_directories(parent, error);
    std::ofstream file(path_, std::ios::binary | std::ios::app);
    if (!file) throw Failure(kExitFailed, "cannot create " + path_);
    created_ = true;
  }
  lockFd_ = LockStoreFile(path_);
  try {
    RequireNoWriter(lockFd_, path_);
  } catch (const Failure&) {
    ::close(lockFd_);
    throw;
  }
  db_ = CSRBaseCreateInstance();
  int flag = 0;
  if (!db_ || !CSRBaseOpen(db_, WideText(path_), nullptr, &flag)) {
    CSRBaseDeleteInstance(db_);
    ::close(lockFd_);
    if (created_) fs::remove(path_, error);
    throw Failure(kExitFailed, "cannot open the store " + path_ +
                                   ": it is not a store file, or it is damaged or newer than "
                                   "this program");
  }
}

Store::~Store() {
  int flag = 0;
  CSRBaseClose(db_, &flag);
  CSRBaseDeleteInstance(db_);
  ::close(lockFd_);
}

std::vector<uint32_t> Store::Notebooks() const {
  return ListOf("CSRBaseGetNotebooks",
                [&](uint32_t** a, uint32_t* n, int* f) { CSRBaseGetNotebooks(db_, a, n, f); });
}

std::vector<uint32_t> Store::Tags() const {
  return ListOf("CSRBaseGetCategories",
                [&](uint32_t** a, uint32_t* n, int* f) { CSRBaseGetCategories(db_, a, n, f); });
}

std::vector<uint32_t> Store::ActiveNotes() const {
  // This one takes the count before the array.
  return ListOf("CSRBaseGetActiveNotes",
                [&](uint32_t** a, uint32_t* n, int* f) { CSRBaseGetActiveNotes(db_, n, a, f); });
}

std::vector<uint32_t> Store::DeletedNotes() const {
  return ListOf("CSRBaseGetDeletedNotes",
                [&](uint32_t** a, uint32_t* n, int* f) { CSRBaseGetDeletedNotes(db_, a, n, f); });
}

std::vector<uint32_t> Store::Resources() const {
  return ListOf("CSRBaseGetResources",
                [&](uint32_t** a, uint32_t* n, int* f) { CSRBaseGetResources(db_, a, n, f); });
}

std::vector<uint32_t> Store::SavedSearches() const {
  return ListOf("CSRBaseGetSavedSearches",
                [&](uint32_t** a, uint32_t* n, int* f) { CSRBaseGetSavedSearches(db_, a, n, f); });
}

std::string Store::Name(uint32_t uid) const {
  Bstr name;
  SR_CHECKED(CSRBaseGetDisplayName, db_, name.out(), uid, SR_BOOL{1});
  return name.utf8();
}

uint32_t Store::Find(const std::vector<uint32_t>& items, std::string_view name) const {
  uint32_t folded = 0;
  int foldedCount = 0;
  for (const uint32_t uid : items) {
    const std::string itemName = Name(uid);
    if (itemName == name) return uid;
    if (EqualsIgnoringAsciiCase(itemName, name)) folded = uid, ++foldedCount;
  }
  return foldedCount == 1 ? folded : 0;
}

uint32_t Store::Notebook(std::string_view name) const {
  const uint32_t uid = Find(Notebooks(), name);
  if (!uid) throw Failure(kExitFailed, "no notebook named \"" + std::string(name) + "\"");
  return uid;
}

uint32_t Store::Tag(std::string_view name) const {
  const uint32_t uid = Find(Tags(), name);
  if (!uid) throw Failure(kExitFailed, "no tag named \"" + std::string(name) + "\"");
  return uid;
}

void Store::RequireNote(uint32_t uid) const {
  for (const auto& list : {ActiveNotes(), DeletedNotes()}) {
    if (std::find(list.begin(), list.end(), uid) != list.end()) return;
  }
  throw Failure(kExitFailed, "no note with uid " + std::to_string(uid));
}

}  // namespace scrivora::cli
