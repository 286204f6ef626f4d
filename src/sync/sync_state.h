#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sync/srapi_types.h"

namespace scrivora {

class CSRBase;
class CTran;
class CFileHandle;

// SYNC_STATE on the store item: the service's SyncState as of the last
// completed download, as a 48-byte little-endian record (8 reserved bytes,
// currentTime, fullSyncBefore, updateCount, padding, uploaded, a presence
// byte for uploaded, padding). A value of any other length counts as absent.
inline constexpr size_t kSyncStateRecordSize = 48;
std::array<uint8_t, kSyncStateRecordSize> EncodeSyncState(const srapi::SyncState& state);
std::optional<srapi::SyncState> DecodeSyncState(std::span<const uint8_t> record);

// Whether two states differ in currentTime, fullSyncBefore, updateCount, the
// presence of uploaded, or its value when both have one.
bool SyncStatesDiffer(const srapi::SyncState& a, const srapi::SyncState& b);

// Reads SYNC_STATE through `tran` when given, else from the store; nothing
// when it is absent or of the wrong length.
std::optional<srapi::SyncState> LoadSyncState(CSRBase& database, CTran* tran);
// Writes the record through `tran` when given (its commit is the caller's),
// else in a unit of work of its own committed at once without a csn. False
// with the store's error code when it cannot be written.
bool StoreSyncState(CSRBase& database, CTran* tran, const srapi::SyncState& state);

// The saved-changes file next to a store: the service state after a
// download, then the downloaded chunks in ascending order up to the end of
// the file, each in the Thrift binary struct encoding. Written as chunks
// arrive, each flushed to the disk, so a run cut short leaves a readable
// prefix: the state and the chunks written completely. Such a file holds
// fewer chunks than its state's updateCount promises; the download goes on
// after the last loaded chunk's chunkHighUSN. Reading stops at the first
// chunk that does not read completely; a file whose state does not read is
// ignored. Not thread-safe: one run uses it at a time.
class CSavedChanges {
 public:
  // Lines the operations report ("* saved ...", "* loaded ...", and why a
  // file was ignored), with a status code (0: the current one).
  using Logger = std::function<void(uint32_t status, const std::string& line)>;

  explicit CSavedChanges(std::string storePath, Logger log = {});
  ~CSavedChanges();
  CSavedChanges(const CSavedChanges&) = delete;
  CSavedChanges& operator=(const CSavedChanges&) = delete;

  // The store's path followed by ".changes".
  static std::string PathFor(const std::string& storePath);
  const std::string& path() const { return path_; }

  // Starts the file afresh with the state. The previous file stays until the
  // new one holds its first chunk (or is finished), then is replaced.
  // False when the file cannot be created: nothing is then written. Throws
  // TTransportException when writing fails.
  bool Begin(const srapi::SyncState& state);
  // Appends one chunk and flushes it to the disk. Does nothing when Begin
  // did not open the file. Throws TTransportException when writing fails.
  void Append(const srapi::SyncChunk& chunk);
  // Closes the file and logs "* saved %d sync chunks, updateCount=%d".
  void Finish();
  // Begin, Append every chunk, Finish.
  void Save(const srapi::SyncState& state, const std::vector<srapi::SyncChunk>& chunks);

  // Reads the file: false (nothing loaded) when it is missing, 255 bytes or
  // smaller, or its state does not read. Otherwise the state and every chunk
  // that reads completely, with "* loaded %d sync chunks, updateCount=%d"
  // logged with status 4; true when at least one chunk was loaded.
  bool Load(srapi::SyncState& state, std::vector<srapi::SyncChunk>& chunks);

  // Deletes the file; a missing file is no error.
  void Delete();

  // --- Reading a download back one object at a time ---

  // Where the objects of one saved chunk begin in the file, with their
  // guids, and the guids the chunk expunged: what consolidating a download
  // needs without holding its objects.
  struct ChunkIndex {
    struct Object {
      std::string guid;
      uint64_t offset = 0;
    };
    std::vector<Object> notes, notebooks, tags, searches, resources;
    std::vector<std::string> expungedNotes, expungedNotebooks, expungedTags, expungedSearches;
  };
  // What a scan found: the chunks that read completely, the update count a
  // download resumes after (as SavedChangesResumeUsn), and the bytes those
  // chunks take in the file.
  struct Extent {
    int chunks = 0;
    int32_t resumeUsn = 0;
    uint64_t begin = 0, end = 0;
  };
  // Reads the file as Load does (the same log lines and rules), handing the
  // index of each chunk that reads completely to `each` (when given) instead
  // of keeping the chunks; what `each` throws passes through. Nothing (no
  // chunk) when the file is not read.
  // `anySize` reads a file this run wrote itself even when it is small.
  Extent Scan(srapi::SyncState& state, const std::function<void(ChunkIndex&)>& each,
              bool anySize = false);
  // Appends the chunks of `extent` (a scan of this file) to the file Begin
  // started, before it takes the file's name. Throws TTransportException when
  // reading or writing fails.
  void AppendSaved(const Extent& extent);
  // Reads the object that begins at `offset` (from a ChunkIndex of this
  // file). Throws TTransportException or TProtocolException when it does
  // not read.
  void ReadObject(uint64_t offset, srapi::Note& out);
  void ReadObject(uint64_t offset, srapi::Notebook& out);
  void ReadObject(uint64_t offset, srapi::Tag& out);
  void ReadObject(uint64_t offset, srapi::SavedSearch& out);
  void ReadObject(uint64_t offset, srapi::Resource& out);

 private:
  struct Writer;
  void Log(uint32_t status, const std::string& line) const;
  // Closes the file being written; one that never took the file's name is
  // removed.
  void DropWriter();
  // Renames the file being written over the saved-changes file (once).
  void NameWriter();

  // Reads the state, then each chunk with `parseChunk`(protocol, reader) →
  // its chunkHighUSN, up to the end or the first chunk that does not parse,
  // logging as Load; `takeChunk`() hands each parsed chunk on, and what it
  // throws passes through.
  template <class ParseChunk, class TakeChunk>
  Extent ReadSaved(srapi::SyncState& state, uint64_t minimumSize, ParseChunk&& parseChunk,
                   TakeChunk&& takeChunk);
  template <class T>
  void ReadAt(uint64_t offset, T& out);

  std::string path_;
  Logger log_;
  std::unique_ptr<Writer> writer_;
  class CObjectReader;
  std::shared_ptr<CObjectReader> objects_;  // the file ReadObject reads
};

// Files of this size or smaller are not read.
inline constexpr uint64_t kSavedChangesMinimumSize = 256;

// The update count a download resumes after: the last chunk's chunkHighUSN
// when it has one, else the state's updateCount.
int32_t SavedChangesResumeUsn(const srapi::SyncState& state,
                              const std::vector<srapi::SyncChunk>& chunks);

}  // namespace scrivora
