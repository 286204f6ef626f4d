/*
 * Implements the engine's frame: log lines, progress with cancellation, the note store connection,
 * service-call timing, failure reporting with one transport fallback, sync-state persistence and
 * the per-run reset. Log, LogMore and LogVerbose all end in VLog, which records the status, so a
 * LogMore line carries whatever status the last Log set. ProgressStep is also a cancellation
 * checkpoint that throws, so each caller of it must expect that exception. The note store client
 * and its transport are replaced together and released together.
 */
#include "sync/sync_engine.h"

#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include <algorithm>

#include "runtime/error_code.h"
#include "runtime/log_secrets.h"
#include "runtime/text.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/rw_lock.h"
#include "store/srbase.h"
#include "store/tran.h"
#include "sync/NoteStore.h"
#include "sync/bounded_protocol.h"
#include "sync/http_transport.h"
#include "sync/srapi_text.h"
#include "sync/sync_exception.h"
#include "sync/sync_failure.h"
#include "sync/sync_service.h"
#include "sync/sync_state.h"

namespace scrivora {

CSync::CSync(CSRBase& database, CSyncService& service, ICallback* callback)
    : CLogFmt(kSyncLogFlags), database_(database), service_(service), callback_(callback) {}

CSync::~CSync() = default;

void CSync::VLog(uint32_t code, const char* format, va_list args) {
  // Recorded even without a callback, so later LogMore lines keep this status.
  status_ = code;
  if (!callback_) return;
  // The line carries its status: the callback's sync log takes the status
  // from it (and keeps an error line as its error text).
  std::u16string line = Prefix(done_, total_, 0) + FormatLogText(format, args);
  RedactLogSecrets(line);
  callback_->OnLogLine(code, line.c_str());
}

void CSync::Log(uint32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VLog(code, format, args);
  va_end(args);
}

void CSync::LogMore(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VLog(status_, format, args);
  va_end(args);
}

void CSync::LogVerbose(const char* format, ...) {
  if (!Verbose()) return;
  va_list args;
  va_start(args, format);
  VLog(status_, format, args);
  va_end(args);
}

void CSync::SetProgress(uint32_t done, uint32_t total) {
  total_ = total;
  // Done is clamped to the total: SetProgress(12, 10) leaves 10 of 10.
  done_ = std::min(done, total);
}

void CSync::ProgressStep(uint32_t n) {
  // Summed in 64 bits so done plus n cannot wrap before the clamp; done 8, n 5, total 10 gives 10.
  done_ = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{done_} + n, total_));
  if (callback_) callback_->OnProgress(done_, total_, CancelFlag());
  // Checked after the report, so a callback that sets the flag in OnProgress cancels at this same
  // step.
  if (Cancelled() || !CanContinue()) throw CSyncException(CSyncException::Cancelled, "");
}

std::shared_ptr<CCurlHttpTransport> CSync::OpenNoteTransport() {
  const srapi::AuthenticationResult auth = service_.AuthResult();
  const ServiceAddress& address = service_.address();
  auto transport = std::make_shared<CCurlHttpTransport>(address.host, address.ConnectPort(),
                                                        srapi::NoteStorePath(auth.user.shardId),
                                                        service_.clientName());
  transport->open();
  return transport;
}

void CSync::OpenNoteStore() {
  // The old client and transport are released before a new connection is opened.
  CloseNoteStore();
  auto transport = OpenNoteTransport();
  noteStore_ = std::make_unique<srapi::NoteStoreClient>(MakeClientProtocol(transport));
  // Moved only after the client was built from it; the member keeps the transport alive as long as
  // the client.
  noteTransport_ = std::move(transport);
}

void CSync::CloseNoteStore() {
  noteStore_.reset();
  noteTransport_.reset();
}

void CSync::StartServiceCall(const char* method) {
  if (!noteStore_) throw CSyncException(CSyncException::Error, "No connection to the note store");
  // Throws before the timer starts, so CallService's stop guard, built after this call, never runs
  // for it.
  serviceTimer_.Restart(u"CSync::" + AsciiToUtf16(method) + u": executed in ");
}

void CSync::StopServiceCall() {
  // Accumulates over all calls of the run; only ResetRunState sets it back to zero.
  serviceSeconds_ += serviceTimer_.Stop();
}

std::string CSync::ServiceToken() {
  return service_.AuthToken();
}

bool CSync::ReportFailure(const std::exception_ptr& failure) {
  const auto described =
      DescribeSyncFailure(failure, service_.address().host, service_.address().port);
  // Uncovered failures leave no log line and no OnError; the caller decides what to do with them.
  if (!described) return false;
  Log(kSyncFailed, "%s", described->line.c_str());
  if (callback_) callback_->OnError(described->errorStatus);
  return true;
}

void CSync::FallBack(const std::exception_ptr& failure) {
  // The level climbs 0, 1, 2 and then stays at 2.
  fallbackLevel_ = std::min<uint32_t>(fallbackLevel_ + 1, 2);
  // Only the first failure, and only on a port other than 443, gets a fresh client; otherwise the
  // original exception is rethrown unchanged.
  if (fallbackLevel_ == 1 && service_.address().ConnectPort() != 443) {
    ReportFailure(failure);
    OpenNoteStore();
    LogMore("* Fallback to transport level %u", fallbackLevel_);
    throw CResyncException(CResyncException::Fallback);
  }
  std::rethrow_exception(failure);
}

bool CSync::LoadState(CTran* tran) {
  const auto state = LoadSyncState(database_, tran);
  if (!state) return false;
  // Both states start equal, so StoreStateWhenChanged writes nothing until the server state moves.
  serverState_ = clientState_ = *state;
  LogMore("* loaded updateCount: %u", static_cast<uint32_t>(state->updateCount));
  return true;
}

void CSync::StoreStateWhenChanged(CTran* tran) {
  if (!SyncStatesDiffer(serverState_, clientState_)) return;
  if (!StoreSyncState(database_, tran, serverState_)) {
    throw CSyncException(CSyncException::Error,
                         std::string("Can't store the sync state, error: ") + LastErrorName());
  }
  LogMore("* saved updateCount: %u", static_cast<uint32_t>(serverState_.updateCount));
  // Updated only after a successful write, so a failed store leaves the states different and the
  // next call writes again.
  clientState_ = serverState_;
}

std::vector<uint32_t> CSync::NotesAmong(const std::set<uint32_t>& uids) {
  std::vector<uint32_t> notes;
  // An empty set returns without taking the read lock.
  if (uids.empty()) return notes;
  ReadLockGuard guard(database_.lock());
  ConnectionRef connection = database_.Connection();
  const uint32_t active = database_.aid(Wk::ACTIVE_NOTES);
  const uint32_t deleted = database_.aid(Wk::DELETED_NOTES);
  for (uint32_t uid : uids) {
    // A uid counts as a note when it is linked to the active or to the deleted notes; results
    // follow the set's ascending order.
    if (item_store::ReadHasLink(*connection, uid, active, kMemberSide, active) ||
        item_store::ReadHasLink(*connection, uid, deleted, kMemberSide, deleted)) {
      notes.push_back(uid);
    }
  }
  return notes;
}

std::vector<uint32_t> CSync::UpdatedNotes() {
  return NotesAmong(received_);
}

std::vector<uint32_t> CSync::SentNotes() {
  return NotesAmong(sent_);
}

void CSync::ResetRunState() {
  ClearCancel();
  total_ = done_ = 0;
  changedKinds_ = 0;
  received_.clear();
  sent_.clear();
  settled_.clear();
  // Work a failed run left uncommitted is dropped: its changes arrive again.
  tran_.reset();
  pendingBytes_ = 0;
  notebookNames_.clear();
  tagNames_.clear();
  searchNames_.clear();
  conflictNotebook_ = 0;
  ResetSendState();
  serverState_ = srapi::SyncState();
  clientState_ = srapi::SyncState();
  serviceSeconds_ = 0;
  otherBytesSent_ = otherBytesReceived_ = 0;
  // Each run starts with its one fallback available again.
  fallbackLevel_ = 0;
}

}  // namespace scrivora
