#include "sync/sync_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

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

template <class T>
void PutLittleEndian(uint8_t* out, T value) {
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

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
    consumed_ += n;
    return n;
  }
  uint64_t consumed() const { return consumed_; }

 private:
  std::shared_ptr<TTransport> inner_;
  uint64_t consumed_ = 0;
};

}  // namespace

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

std::optional<srapi::SyncState> DecodeSyncState(std::span<const uint8_t> record) {
  if (record.size() != kSyncStateRecordSize) return std::nullopt;
  srapi::SyncState state;
  state.currentTime = GetLittleEndian<int64_t>(&record[8]);
  state.fullSyncBefore = GetLittleEndian<int64_t>(&record[16]);
  state.updateCount = GetLittleEndian<int32_t>(&record[24]);
  if (record[40] != 0) state.__set_uploaded(GetLittleEndian<int64_t>(&record[32]));
  return state;
}

bool SyncStatesDiffer(const srapi::SyncState& a, const srapi::SyncState& b) {
  if (a.currentTime != b.currentTime || a.fullSyncBefore != b.fullSyncBefore ||
      a.updateCount != b.updateCount || a.__isset.uploaded != b.__isset.uploaded) {
    return true;
  }
  return a.__isset.uploaded && a.uploaded != b.uploaded;
}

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
    ReadLockGuard guard(database.lock());
    ConnectionRef connection = database.Connection();
    if (!item_store::ReadBlob(*connection, base, SyncStateAid(database), SyncStateAfl(), bytes)) {
      return std::nullopt;
    }
  }
  return DecodeSyncState(bytes);
}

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

void CSavedChanges::DropWriter() {
  if (writer_ && !writer_->named) ::unlink(writer_->tempPath.c_str());
  writer_.reset();
}

void CSavedChanges::NameWriter() {
  if (writer_->named) return;
  if (::rename(writer_->tempPath.c_str(), path_.c_str()) != 0) {
    throw apache::thrift::transport::TTransportException(
        apache::thrift::transport::TTransportException::NOT_OPEN, "TFileTransport cannot write.");
  }
  writer_->named = true;
}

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

void CSavedChanges::Append(const srapi::SyncChunk& chunk) {
  if (!writer_) return;
  chunk.write(writer_->protocol.get());
  writer_->buffered->flush();
  ++writer_->chunks;
  NameWriter();
}

void CSavedChanges::Finish() {
  if (!writer_) return;
  NameWriter();
  const int chunks = writer_->chunks;
  const int32_t updateCount = writer_->updateCount;
  writer_.reset();
  Log(0, "* saved " + std::to_string(chunks) +
             " sync chunks, updateCount=" + std::to_string(updateCount));
}

void CSavedChanges::Save(const srapi::SyncState& state,
                         const std::vector<srapi::SyncChunk>& chunks) {
  if (!Begin(state)) return;
  for (const auto& chunk : chunks) Append(chunk);
  Finish();
}

bool CSavedChanges::Load(srapi::SyncState& state, std::vector<srapi::SyncChunk>& chunks) {
  auto file = CFileHandle::Open(path_, O_RDONLY);
  if (!file->IsValid()) return false;
  struct stat info {};
  if (fstat(file->fd(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  if (size < kSavedChangesMinimumSize) {
    Log(0, "* saved sync chunks file of " + std::to_string(size) + " bytes too small, ignored");
    return false;
  }

  auto reader = std::make_shared<CCountingReader>(
      std::make_shared<TBufferedTransport>(std::make_shared<TFileTransport>(file)));
  CBoundedBinaryProtocol protocol(
      reader, [&] { return size > reader->consumed() ? size - reader->consumed() : 0; },
      ProtocolLimits{});
  srapi::SyncState loadedState;
  try {
    loadedState.read(&protocol);
  } catch (const std::exception& e) {
    Log(0, std::string("* saved sync chunks unreadable, file ignored: ") + e.what());
    return false;
  }
  std::vector<srapi::SyncChunk> loaded;
  while (reader->consumed() < size) {
    srapi::SyncChunk chunk;
    try {
      chunk.read(&protocol);
    } catch (const std::exception& e) {
      // A download cut short: the chunks before this one are whole.
      Log(0, "* saved sync chunk " + std::to_string(loaded.size() + 1) +
                 " unreadable, ignored: " + e.what());
      break;
    }
    loaded.push_back(std::move(chunk));
  }
  state = loadedState;
  Log(4, "* loaded " + std::to_string(loaded.size()) +
             " sync chunks, updateCount=" + std::to_string(loadedState.updateCount));
  const bool any = !loaded.empty();
  chunks = std::move(loaded);
  return any;
}

void CSavedChanges::Delete() {
  DropWriter();
  ::unlink(path_.c_str());
}

}  // namespace scrivora
