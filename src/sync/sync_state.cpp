/*
 * Keeps the sync state as a fixed-layout little-endian record in the base item, and saves a
 * download of sync chunks to a file beside the store so a later run can resume it. CSavedChanges
 * writes the state and then each chunk with Thrift's binary protocol to a temporary file. That
 * file replaces the previous one once it holds a chunk or is finished, and Begin must come before
 * Append, AppendSaved and Finish. Reading goes through ReadSaved, which parses the state and then
 * chunk after chunk until the end or a cut chunk. It either loads chunks whole (Load) or keeps
 * only each object's guid and offset (Scan), for ReadObject to fetch later through a cached
 * positioned reader.
 */
#include "sync/sync_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thrift/Thrift.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "store/item.h"
#include "store/item_store.h"
#include "store/rw_lock.h"
#include "store/srbase.h"
#include "store/tran.h"
#include "sync/bounded_protocol.h"
#include "sync/file_transport.h"

namespace scrivora {
namespace {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TTransport;

// Writes the bytes least significant first, shifting through the unsigned type so negative values
// shift well-defined; for example an int32_t 0x01020304 becomes 04 03 02 01.
template <class T>
void PutLittleEndian(uint8_t* out, T value) {
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Each byte is widened to the full unsigned type before shifting, so shifts by 32 or more on
// 64-bit values do not act on a promoted int.
template <class T>
T GetLittleEndian(const uint8_t* in) {
  std::make_unsigned_t<T> bits = 0;
  for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<decltype(bits)>(in[i]) << (8 * i);
  return static_cast<T>(bits);
}

uint32_t SyncStateAid(const CSRBase& database) {
  return database.aid(Wk::SYNC_STATE);
}
uint32_t SyncStateAfl() {
  return WellKnown(Wk::SYNC_STATE).afl;
}

// Hands the bytes of a buffered file reader on and counts them, so that the
// protocol can tell how much of the file is still unread.
class CCountingReader : public apache::thrift::transport::TVirtualTransport<CCountingReader> {
 public:
  explicit CCountingReader(std::shared_ptr<TTransport> inner) : inner_(std::move(inner)) {}
  uint32_t read(uint8_t* buf, uint32_t len) {
    const uint32_t n = inner_->read(buf, len);
    // Counts the bytes delivered, not those the inner buffer read ahead, so consumed() is the file
    // offset of the next byte the protocol will see.
    consumed_ += n;
    return n;
  }
  uint64_t consumed() const { return consumed_; }

 private:
  std::shared_ptr<TTransport> inner_;
  uint64_t consumed_ = 0;
};

using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;

// Reads a list of objects, noting where each begins and its guid.
template <class T>
void IndexObjects(CBoundedBinaryProtocol& in, const CCountingReader& reader,
                  std::vector<CSavedChanges::ChunkIndex::Object>& out) {
  TType type;
  uint32_t size = 0;
  in.readListBegin(type, size);
  out.clear();
  out.reserve(size);
  for (uint32_t i = 0; i < size; ++i) {
    // The offset is taken before each object is read, so it is where that object's own bytes
    // begin. The object is read whole and dropped once its guid has been moved out.
    const uint64_t offset = reader.consumed();
    T object;
    object.read(&in);
    out.push_back({std::move(object.guid), offset});
  }
  in.readListEnd();
}

// Sizes out to the list's count and reads each string in place, replacing what out held.
void ReadStrings(CBoundedBinaryProtocol& in, std::vector<std::string>& out) {
  TType type;
  uint32_t size = 0;
  in.readListBegin(type, size);
  out.resize(size);
  for (std::string& text : out) in.readString(text);
  in.readListEnd();
}

// Reads one SyncChunk the way its generated reader does, field by field,
// keeping only its index; its chunkHighUSN when it has one.
std::optional<int32_t> IndexChunk(CBoundedBinaryProtocol& in, const CCountingReader& reader,
                                  CSavedChanges::ChunkIndex& index) {
  using apache::thrift::protocol::T_I32;
  using apache::thrift::protocol::T_I64;
  using apache::thrift::protocol::T_LIST;
  using apache::thrift::protocol::T_STOP;
  std::string name;
  TType type;
  int16_t id = 0;
  std::optional<int32_t> high;
  // Fields 1 and 3 are only noted as seen, and their values are dropped; a chunk lacking either
  // throws INVALID_DATA once its struct has ended.
  bool currentTime = false, updateCount = false;
  in.readStructBegin(name);
  for (;;) {
    in.readFieldBegin(name, type, id);
    if (type == T_STOP) break;
    const auto is = [&](TType expected) { return type == expected; };
    int64_t i64 = 0;
    int32_t i32 = 0;
    if (id == 1 && is(T_I64)) {
      in.readI64(i64);
      currentTime = true;
    } else if (id == 2 && is(T_I32)) {
      in.readI32(i32);
      high = i32;
    } else if (id == 3 && is(T_I32)) {
      in.readI32(i32);
      updateCount = true;
    } else if (id == 4 && is(T_LIST)) {
      IndexObjects<srapi::Note>(in, reader, index.notes);
    } else if (id == 5 && is(T_LIST)) {
      IndexObjects<srapi::Notebook>(in, reader, index.notebooks);
    } else if (id == 6 && is(T_LIST)) {
      IndexObjects<srapi::Tag>(in, reader, index.tags);
    } else if (id == 7 && is(T_LIST)) {
      IndexObjects<srapi::SavedSearch>(in, reader, index.searches);
    } else if (id == 8 && is(T_LIST)) {
      IndexObjects<srapi::Resource>(in, reader, index.resources);
    } else if (id == 9 && is(T_LIST)) {
      ReadStrings(in, index.expungedNotes);
    } else if (id == 10 && is(T_LIST)) {
      ReadStrings(in, index.expungedNotebooks);
    } else if (id == 11 && is(T_LIST)) {
      ReadStrings(in, index.expungedTags);
    } else if (id == 12 && is(T_LIST)) {
      ReadStrings(in, index.expungedSearches);
    } else {
      // Unknown ids, and known ids with an unexpected type, are skipped whole, so reading resumes
      // at the next field.
      in.skip(type);
    }
    in.readFieldEnd();
  }
  in.readStructEnd();
  if (!currentTime || !updateCount) throw TProtocolException(TProtocolException::INVALID_DATA);
  return high;
}

}  // namespace

// The record starts zero-filled, so bytes 0 to 7 and anything not written stay 0. currentTime is
// at offset 8, fullSyncBefore at 16, updateCount at 24, and uploaded at 32, with byte 40 set to 1
// only when uploaded is set.
std::array<uint8_t, kSyncStateRecordSize> EncodeSyncState(const srapi::SyncState& state) {
  std::array<uint8_t, kSyncStateRecordSize> record{};
  PutLittleEndian<int64_t>(&record[8], state.currentTime);
  PutLittleEndian<int64_t>(&record[16], state.fullSyncBefore);
  PutLittleEndian<int32_t>(&record[24], state.updateCount);
  if (state.__isset.uploaded) {
    PutLittleEndian<int64_t>(&record[32], state.uploaded);
    record[40] = 1;
  }
  return record;
}

// A record of any other length gives nullopt; uploaded counts as set for any nonzero byte 40.
std::optional<srapi::SyncState> DecodeSyncState(std::span<const uint8_t> record) {
  if (record.size() != kSyncStateRecordSize) return std::nullopt;
  srapi::SyncState state;
  state.currentTime = GetLittleEndian<int64_t>(&record[8]);
  state.fullSyncBefore = GetLittleEndian<int64_t>(&record[16]);
  state.updateCount = GetLittleEndian<int32_t>(&record[24]);
  if (record[40] != 0) state.__set_uploaded(GetLittleEndian<int64_t>(&record[32]));
  return state;
}

// Two states with uploaded unset compare equal whatever their uploaded fields hold; the values are
// compared only when both are set.
bool SyncStatesDiffer(const srapi::SyncState& a, const srapi::SyncState& b) {
  if (a.currentTime != b.currentTime || a.fullSyncBefore != b.fullSyncBefore ||
      a.updateCount != b.updateCount || a.__isset.uploaded != b.__isset.uploaded) {
    return true;
  }
  return a.__isset.uploaded && a.uploaded != b.uploaded;
}

// With a transaction, the value comes from the item the transaction gives. Without one, it is read
// from the connection under the database's read lock. A missing item or value, or a record of the
// wrong length, gives nullopt.
std::optional<srapi::SyncState> LoadSyncState(CSRBase& database, CTran* tran) {
  const uint32_t base = database.aid(Wk::BASE_ITEM);
  if (tran) {
    CItem* item = tran->GetItem(base);
    const CAttr* attr = item ? item->Find(SyncStateAid(database), SyncStateAfl()) : nullptr;
    if (!attr) return std::nullopt;
    return DecodeSyncState(attr->bytes());
  }
  std::vector<uint8_t> bytes;
  {
    // The lock covers only the read; decoding happens after it is released.
    ReadLockGuard guard(database.lock());
    ConnectionRef connection = database.Connection();
    if (!item_store::ReadBlob(*connection, base, SyncStateAid(database), SyncStateAfl(), bytes)) {
      return std::nullopt;
    }
  }
  return DecodeSyncState(bytes);
}

// With a transaction the value is only set in it, and the caller commits. Without one, a
// transaction of its own is committed here. Returns false when the item is missing or the set or
// the commit fails.
bool StoreSyncState(CSRBase& database, CTran* tran, const srapi::SyncState& state) {
  const auto record = EncodeSyncState(state);
  const auto write = [&](CTran& t) {
    CItem* item = t.GetItem(database.aid(Wk::BASE_ITEM));
    return item && t.SetBlob(*item, SyncStateAid(database), 0, record) != nullptr;
  };
  if (tran) return write(*tran);
  CTran own(database);
  return write(own) && own.Commit(kCommitNoCsn);
}

// For example, chunks whose last chunkHighUSN is 1200, after a state with updateCount 1000, give
// 1200. With no chunks, or a last chunk without that field, the result is 1000.
int32_t SavedChangesResumeUsn(const srapi::SyncState& state,
                              const std::vector<srapi::SyncChunk>& chunks) {
  if (!chunks.empty() && chunks.back().__isset.chunkHighUSN) return chunks.back().chunkHighUSN;
  return state.updateCount;
}

// The open file of a download being saved. It is written under a temporary
// name and takes the file's name once it holds a chunk (or is finished), so
// the previous file stays whole until then.
struct CSavedChanges::Writer {
  std::string tempPath;
  bool named = false;  // renamed over the file
  std::shared_ptr<CFileHandle> file;
  std::shared_ptr<TBufferedTransport> buffered;
  std::unique_ptr<TBinaryProtocol> protocol;
  // The state's update count, kept for the line Finish logs; chunks counts both appended and
  // copied chunks.
  int32_t updateCount = 0;
  int chunks = 0;
};

CSavedChanges::CSavedChanges(std::string storePath, Logger log)
    : path_(PathFor(storePath)), log_(std::move(log)) {}

CSavedChanges::~CSavedChanges() {
  // A download cut short before its first chunk leaves the previous file.
  DropWriter();
}

std::string CSavedChanges::PathFor(const std::string& storePath) {
  return storePath + ".changes";
}

void CSavedChanges::Log(uint32_t status, const std::string& line) const {
  if (log_) log_(status, line);
}

// The temporary file is deleted only while it has not been renamed; once renamed it is the saved
// file and stays.
void CSavedChanges::DropWriter() {
  if (writer_ && !writer_->named) ::unlink(writer_->tempPath.c_str());
  writer_.reset();
}

void CSavedChanges::NameWriter() {
  if (writer_->named) return;
  // rename replaces the previous file in one step, so a reader sees either the old file or the new
  // one. Later chunks go on through the open descriptor under the final name.
  if (::rename(writer_->tempPath.c_str(), path_.c_str()) != 0) {
    throw apache::thrift::transport::TTransportException(
        apache::thrift::transport::TTransportException::NOT_OPEN, "TFileTransport cannot write.");
  }
  writer_->named = true;
}

// Drops any unfinished writer first, so its temporary file goes. Returns false when the file
// cannot be created. The state is written and flushed at once; if that fails, the temporary file
// is removed and the exception is rethrown.
bool CSavedChanges::Begin(const srapi::SyncState& state) {
  DropWriter();
  const std::string tempPath = path_ + ".new";
  // The downloaded notes are the user's own: readable by the user only.
  auto file = CFileHandle::Open(tempPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!file->IsValid()) return false;
  auto writer = std::make_unique<Writer>();
  writer->tempPath = tempPath;
  writer->file = file;
  writer->buffered = std::make_shared<TBufferedTransport>(std::make_shared<TFileTransport>(file));
  writer->protocol = std::make_unique<TBinaryProtocol>(writer->buffered);
  writer->updateCount = state.updateCount;
  writer_ = std::move(writer);
  try {
    state.write(writer_->protocol.get());
    writer_->buffered->flush();
  } catch (...) {
    DropWriter();
    throw;
  }
  return true;
}

// Does nothing without Begin or after Finish. Each chunk is flushed before the rename, so from the
// first chunk on, the saved file holds every chunk written so far.
void CSavedChanges::Append(const srapi::SyncChunk& chunk) {
  if (!writer_) return;
  chunk.write(writer_->protocol.get());
  writer_->buffered->flush();
  ++writer_->chunks;
  NameWriter();
}

void CSavedChanges::Finish() {
  if (!writer_) return;
  // Renames even when no chunk came, so a finished download of zero chunks replaces the previous
  // file with the state alone.
  NameWriter();
  const int chunks = writer_->chunks;
  const int32_t updateCount = writer_->updateCount;
  writer_.reset();
  Log(0, "* saved " + std::to_string(chunks) +
             " sync chunks, updateCount=" + std::to_string(updateCount));
}

void CSavedChanges::Save(const srapi::SyncState& state,
                         const std::vector<srapi::SyncChunk>& chunks) {
  // When the file cannot be created, the previous file is left and nothing is saved.
  if (!Begin(state)) return;
  for (const auto& chunk : chunks) Append(chunk);
  Finish();
}

// Returns true when at least one chunk was read. chunks is replaced even when none was read, and
// state is set whenever the saved state parsed.
bool CSavedChanges::Load(srapi::SyncState& state, std::vector<srapi::SyncChunk>& chunks) {
  std::vector<srapi::SyncChunk> loaded;
  srapi::SyncChunk chunk;
  const bool any =
      ReadSaved(
          state, kSavedChangesMinimumSize,
          [&](CBoundedBinaryProtocol& protocol, const CCountingReader&) {
            // The chunk is reset before each read, so fields of the previous chunk do not carry
            // over into one that lacks them.
            chunk = srapi::SyncChunk();
            chunk.read(&protocol);
            return chunk.__isset.chunkHighUSN ? std::optional(chunk.chunkHighUSN) : std::nullopt;
          },
          [&] { loaded.push_back(std::move(chunk)); })
          .chunks > 0;
  chunks = std::move(loaded);
  return any;
}

// With anySize, the minimum file size is waived. each receives one ChunkIndex that is reset for
// every chunk, so it must copy whatever it keeps.
CSavedChanges::Extent CSavedChanges::Scan(srapi::SyncState& state,
                                          const std::function<void(ChunkIndex&)>& each,
                                          bool anySize) {
  ChunkIndex index;
  return ReadSaved(
      state, anySize ? 0 : kSavedChangesMinimumSize,
      [&](CBoundedBinaryProtocol& protocol, const CCountingReader& reader) {
        // Only the guids and where each object begins are kept; the objects
        // are read whole all the same, so a chunk indexes only when it would
        // load.
        index = ChunkIndex();
        return IndexChunk(protocol, reader, index);
      },
      [&] {
        if (each) each(index);
      });
}

// Returns a default Extent and leaves state untouched when the file is missing, is not regular, is
// smaller than minimumSize, or has an unreadable state. Otherwise begin is the offset just after
// the state and end is after the last whole chunk. resumeUsn is that chunk's high USN, or else the
// state's updateCount.
template <class ParseChunk, class TakeChunk>
CSavedChanges::Extent CSavedChanges::ReadSaved(srapi::SyncState& state, uint64_t minimumSize,
                                               ParseChunk&& parseChunk, TakeChunk&& takeChunk) {
  Extent extent;
  auto file = CFileHandle::Open(path_, O_RDONLY);
  if (!file->IsValid()) return extent;
  struct stat info {};
  if (fstat(file->fd(), &info) != 0 || !S_ISREG(info.st_mode)) return extent;
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  if (size < minimumSize) {
    Log(0, "* saved sync chunks file of " + std::to_string(size) + " bytes too small, ignored");
    return extent;
  }

  auto reader = std::make_shared<CCountingReader>(
      std::make_shared<TBufferedTransport>(std::make_shared<TFileTransport>(file)));
  // The callback tells the protocol how many bytes of the file remain: the size minus the bytes
  // delivered, clamped at 0.
  CBoundedBinaryProtocol protocol(
      reader, [&] { return size > reader->consumed() ? size - reader->consumed() : 0; },
      ProtocolLimits{});
  srapi::SyncState loadedState;
  try {
    loadedState.read(&protocol);
  } catch (const apache::thrift::TException& e) {
    Log(0, std::string("* saved sync chunks unreadable, file ignored: ") + e.what());
    return extent;
  }
  extent.begin = extent.end = reader->consumed();
  extent.resumeUsn = loadedState.updateCount;
  // The loop ends at the file's end or at the first chunk that fails to parse; bytes after that
  // chunk are ignored.
  while (reader->consumed() < size) {
    std::optional<int32_t> high;
    try {
      high = parseChunk(protocol, *reader);
    } catch (const apache::thrift::TException& e) {
      // A download cut short: the chunks before this one are whole.
      Log(0, "* saved sync chunk " + std::to_string(extent.chunks + 1) +
                 " unreadable, ignored: " + e.what());
      break;
    }
    // Outside the parsing: what the caller does with the chunk fails on its
    // own (a database error is not a cut file).
    takeChunk();
    ++extent.chunks;
    extent.end = reader->consumed();
    // A chunk without chunkHighUSN sets resumeUsn back to the state's updateCount, not to the
    // previous chunk's value.
    extent.resumeUsn = high ? *high : loadedState.updateCount;
  }
  state = loadedState;
  Log(4, "* loaded " + std::to_string(extent.chunks) +
             " sync chunks, updateCount=" + std::to_string(loadedState.updateCount));
  return extent;
}

// Also drops the cached object reader, so a later ReadObject reopens the file and throws if it is
// gone.
void CSavedChanges::Delete() {
  DropWriter();
  objects_.reset();
  ::unlink(path_.c_str());
}

// Copies the chunk bytes of an extent of the saved file into the new one unchanged, so chunks
// already downloaded need not be parsed again. The file is read by name, so this must run before
// the writer's first Append renames the new file over it. It renames nothing itself.
void CSavedChanges::AppendSaved(const Extent& extent) {
  if (!writer_ || extent.chunks == 0) return;
  const auto fail = [] {
    throw apache::thrift::transport::TTransportException(
        apache::thrift::transport::TTransportException::NOT_OPEN, "TFileTransport cannot read.");
  };
  auto file = CFileHandle::Open(path_, O_RDONLY);
  if (!file->IsValid()) fail();
  std::vector<uint8_t> buffer(1 << 16);
  for (uint64_t at = extent.begin; at < extent.end;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), extent.end - at));
    // A return of 0 means the file ended before extent.end; it throws like a read error.
    const ssize_t n = ::pread(file->fd(), buffer.data(), want, static_cast<off_t>(at));
    if (n <= 0) fail();
    writer_->buffered->write(buffer.data(), static_cast<uint32_t>(n));
    at += static_cast<uint64_t>(n);
  }
  writer_->buffered->flush();
  // The copied chunks count toward the number Finish logs.
  writer_->chunks += extent.chunks;
}

// Reads the objects of the file at their offsets with positioned reads
// through a buffer kept between objects: the objects of a download are read
// in guid order, so one call per object, and none when it lies in what the
// last call brought.
class CSavedChanges::CObjectReader
    : public apache::thrift::transport::TVirtualTransport<CObjectReader> {
 public:
  CObjectReader(std::shared_ptr<CFileHandle> file, uint64_t size)
      : file_(std::move(file)), size_(size), buffer_(16 * 1024) {}
  uint64_t size() const { return size_; }
  uint64_t position() const { return position_; }
  void Seek(uint64_t position) { position_ = position; }

  uint32_t read(uint8_t* out, uint32_t length) {
    using apache::thrift::transport::TTransportException;
    // A read outside the buffered window refills the 16 KiB buffer from the current position,
    // retrying reads cut by signals. A refill that returns 0 bytes marks the end of the file, and
    // the read returns 0.
    if (position_ < start_ || position_ >= start_ + filled_) {
      ssize_t n;
      do {
        n = ::pread(file_->fd(), buffer_.data(), buffer_.size(), static_cast<off_t>(position_));
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        throw TTransportException(TTransportException::NOT_OPEN, "TFileTransport cannot read.");
      }
      start_ = position_;
      filled_ = static_cast<size_t>(n);
      if (n == 0) return 0;
    }
    const size_t at = static_cast<size_t>(position_ - start_);
    // At most what remains in the buffer is returned; the caller's next read for the rest triggers
    // the next refill.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, filled_ - at));
    std::memcpy(out, buffer_.data() + at, n);
    position_ += n;
    return n;
  }

 private:
  std::shared_ptr<CFileHandle> file_;
  uint64_t size_;
  std::vector<uint8_t> buffer_;
  uint64_t start_ = 0;  // where the buffer's bytes begin in the file
  size_t filled_ = 0;
  uint64_t position_ = 0;
};

template <class T>
void CSavedChanges::ReadAt(uint64_t offset, T& out) {
  using apache::thrift::transport::TTransportException;
  // The reader is opened once and cached with the file size taken then; Delete resets it. An
  // offset at or past that size throws before any read.
  if (!objects_) {
    auto file = CFileHandle::Open(path_, O_RDONLY);
    struct stat info {};
    if (!file->IsValid() || fstat(file->fd(), &info) != 0) {
      throw TTransportException(TTransportException::NOT_OPEN, "TFileTransport cannot read.");
    }
    objects_ =
        std::make_shared<CObjectReader>(std::move(file), static_cast<uint64_t>(info.st_size));
  }
  const uint64_t size = objects_->size();
  if (offset >= size) {
    throw TTransportException(TTransportException::NOT_OPEN, "TFileTransport cannot read.");
  }
  objects_->Seek(offset);
  CBoundedBinaryProtocol protocol(
      objects_, [&] { return size - std::min(size, objects_->position()); }, ProtocolLimits{});
  // out is reset first, so fields absent from the stored object do not keep earlier values.
  out = T();
  out.read(&protocol);
}

// Each overload reads one object of its type from an offset that Scan recorded.
void CSavedChanges::ReadObject(uint64_t offset, srapi::Note& out) {
  ReadAt(offset, out);
}
void CSavedChanges::ReadObject(uint64_t offset, srapi::Notebook& out) {
  ReadAt(offset, out);
}
void CSavedChanges::ReadObject(uint64_t offset, srapi::Tag& out) {
  ReadAt(offset, out);
}
void CSavedChanges::ReadObject(uint64_t offset, srapi::SavedSearch& out) {
  ReadAt(offset, out);
}
void CSavedChanges::ReadObject(uint64_t offset, srapi::Resource& out) {
  ReadAt(offset, out);
}

}  // namespace scrivora
