/*
 * Serves the user and note store calls from one SQLite file. Every stored object (note, notebook,
 * tag, saved search, resource) is a Thrift binary body in `objects`, keyed by account and guid.
 * Note content and resource bytes live in `blobs`, and removals are recorded in `expunged`. Each
 * change draws the next per-account update number from accounts.update_count, so getSyncChunk can
 * replay live and expunged entries after any number in order. Most public methods take mutex_ and
 * then authorize the token. Writing methods open a BEGIN IMMEDIATE transaction first and commit
 * last, so any thrown user or system exception rolls back every step before it.
 */
#include "service/service_backend.h"

#include <libxml/parser.h>
#include <nettle/sha2.h>
#include <sqlite3.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "runtime/digest.h"
#include "service/service_limits.h"
#include "sync/srapi_constants.h"

namespace scrivora::service {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;
using srapi::SRAPIErrorCode;

namespace {

// Object kinds in the `objects` table.
enum Kind : int { kNote = 1, kNotebook = 2, kTag = 3, kSearch = 4, kResource = 5 };
// Byte parts in the `blobs` table.
enum Part : int { kContent = 0, kData = 1, kRecognition = 2, kAlternate = 3 };

// Length of one upload accounting period: 30 days, or 2,592,000,000 ms. ChargeUpload starts a
// fresh period of this length once the stored end has passed, and MakeUser reports the end of that
// period.
constexpr int64_t kUploadPeriodMs = 30LL * 24 * 3600 * 1000;
// Upper bound on the entries of one sync chunk. A request for 10000 entries is cut to 4096; a
// request for 100 stays at 100.
constexpr int32_t kMaxChunkEntries = 4096;
// The name of the default notebook made for an account that has none.
constexpr const char* kFirstNotebookName = "Notes";

// Runs on every open, so each statement must be repeatable on an existing file: IF NOT EXISTS
// guards the creates. A file that holds an index named objects_by_parent loses it, and lookups by
// parent use objects_by_parent_usn. objects.name_key holds the case-folded name used for
// uniqueness. parent_guid holds a note's notebook, a resource's note or a tag's parent. body holds
// the Encode output.
const char* const kSchema = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS accounts(
  id INTEGER PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  update_count INTEGER NOT NULL DEFAULT 0,
  uploaded INTEGER NOT NULL DEFAULT 0,
  upload_period_end INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS settings(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL,
  expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS objects(
  account_id INTEGER NOT NULL,
  guid TEXT NOT NULL,
  kind INTEGER NOT NULL,
  usn INTEGER NOT NULL,
  name_key TEXT,
  parent_guid TEXT,
  body BLOB NOT NULL,
  PRIMARY KEY(account_id, guid));
CREATE INDEX IF NOT EXISTS objects_by_usn ON objects(account_id, usn);
-- The children of an object (a note's resources, a notebook's notes) in
-- update order, without walking the rest of the account.
DROP INDEX IF EXISTS objects_by_parent;
CREATE INDEX IF NOT EXISTS objects_by_parent_usn ON objects(account_id, kind, parent_guid, usn);
CREATE TABLE IF NOT EXISTS blobs(
  account_id INTEGER NOT NULL,
  guid TEXT NOT NULL,
  part INTEGER NOT NULL,
  bytes BLOB NOT NULL,
  PRIMARY KEY(account_id, guid, part));
CREATE TABLE IF NOT EXISTS expunged(
  account_id INTEGER NOT NULL,
  guid TEXT NOT NULL,
  kind INTEGER NOT NULL,
  usn INTEGER NOT NULL,
  PRIMARY KEY(account_id, guid));
CREATE INDEX IF NOT EXISTS expunged_by_usn ON expunged(account_id, usn);
)sql";

// The parameter names the offending field, such as "Note.title", so a client can tell which input
// was refused. [[noreturn]] lets callers use it where a value would otherwise have to be returned.
[[noreturn]] void ThrowUser(SRAPIErrorCode::type code, const std::string& parameter) {
  srapi::SRAPIUserException e;
  e.errorCode = code;
  e.__set_parameter(parameter);
  throw e;
}

// id carries the field that was looked up, such as "Note.guid", and key carries the guid that was
// not found, following how GetObject calls it.
[[noreturn]] void ThrowNotFound(const std::string& id, const std::string& key) {
  srapi::SRAPINotFoundException e;
  e.__set_id(id);
  e.__set_key(key);
  throw e;
}

// Always reports INTERNAL_ERROR. It is used for database failures and for account rows that should
// exist but do not.
[[noreturn]] void ThrowSystem(const std::string& message) {
  srapi::SRAPISystemException e;
  e.errorCode = SRAPIErrorCode::INTERNAL_ERROR;
  e.__set_message(message);
  throw e;
}

template <typename T>
std::string Encode(const T& value) {
  // Serializes the Thrift struct with the binary protocol into a fresh memory buffer. The
  // resulting bytes are what objects.body stores and what Decode reads back.
  auto buffer = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol protocol(buffer);
  value.write(&protocol);
  return buffer->getBufferAsString();
}

template <typename T>
T Decode(const std::string& bytes) {
  // COPY makes the buffer own a copy of the bytes, so the reader never writes through the
  // const_cast into the caller's string.
  auto buffer =
      std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                                      static_cast<uint32_t>(bytes.size()), TMemoryBuffer::COPY);
  TBinaryProtocol protocol(buffer);
  T value;
  value.read(&protocol);
  return value;
}

// Each byte is the low 8 bits of one random_device draw, written as two lower-case hex digits. A
// byte of 0xa7 becomes "a7", so 16 bytes give 32 characters.
std::string RandomHex(size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    const auto b = static_cast<uint8_t>(random());
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// A random (version 4) GUID as lower-case 8-4-4-4-12 text.
std::string NewGuid() {
  // Index 12 is the first digit of the third group and becomes the version digit 4. Index 16 is
  // the first digit of the fourth group and becomes one of 8, 9, a, b, chosen by its character
  // code modulo 4. For example 'c' (99) gives 99 % 4 = 3, which yields 'b', and '0' (48) gives 0,
  // which yields '8'.
  std::string hex = RandomHex(16);
  hex[12] = '4';
  hex[16] = "89ab"[hex[16] % 4];
  // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12, giving 36 characters with the dashes.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

// Returns the raw 32-byte SHA-256 digest of the token, not hex. Only this hash is stored in
// sessions, so a session is found by hashing the presented token and binding the hash as a blob.
std::string TokenHash(const std::string& token) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, token.size(), reinterpret_cast<const uint8_t*>(token.data()));
  std::string out(SHA256_DIGEST_SIZE, '\0');
  sha256_digest(&ctx, out.size(), reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

std::string Md5Bytes(const std::string& bytes) {
  // Copies the digest's bytes into a string. That string is compared with Data.bodyHash in
  // MatchResource and stored as contentHash and bodyHash.
  const Md5Digest d = Md5(bytes);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// Names compare without regard to case (full Unicode case folding).
std::string NameKey(const std::string& name) {
  std::string key;
  // Full Unicode case folding maps "Notes" and "NOTES" to the same key, and "Straße" and "STRASSE"
  // both to "strasse". CheckNameFree and the tag lookup therefore treat such names as duplicates.
  icu::UnicodeString::fromUTF8(name).foldCase().toUTF8String(key);
  return key;
}

// A text the service stores: DATA_REQUIRED when it is missing, BAD_DATA_FORMAT
// when it breaks its rule.
void CheckText(bool isSet, const std::string& text, const TextRule& rule, const char* parameter) {
  // Presence is tested before the rule, so an unset field always reports DATA_REQUIRED, even when
  // its empty text would also fail the rule.
  if (!isSet) ThrowUser(SRAPIErrorCode::DATA_REQUIRED, parameter);
  if (!FollowsRule(text, rule)) ThrowUser(SRAPIErrorCode::BAD_DATA_FORMAT, parameter);
}

// The publishing settings of a notebook, as far as they are sent.
void CheckPublishing(const srapi::Notebook& notebook) {
  // Only the publishing fields that are sent are checked; a notebook without publishing passes
  // unchanged.
  if (!notebook.__isset.publishing) return;
  const srapi::Publishing& p = notebook.publishing;
  if (p.__isset.uri) {
    CheckText(true, p.uri, kPublishingUriRule, "Publishing.uri");
    // The comparison is exact and case-sensitive against each reserved entry.
    for (const auto reserved : kReservedPublishingUris) {
      if (p.uri == reserved) ThrowUser(SRAPIErrorCode::BAD_DATA_FORMAT, "Publishing.uri");
    }
  }
  if (p.__isset.publicDescription) {
    CheckText(true, p.publicDescription, kPublishingDescriptionRule,
              "Publishing.publicDescription");
  }
}

// Content must be a well-formed XML document whose root is sr-note. Nothing
// outside the text is loaded (no DTD, no entities, no network).
bool IsSrNoteDocument(const std::string& content) {
  // Only XML_PARSE_NONET and the two silencing flags are passed. Without XML_PARSE_NOENT or
  // XML_PARSE_DTDLOAD, libxml2 neither substitutes entities nor loads external DTDs. The
  // "note.xml" name only labels the document inside libxml2.
  xmlDocPtr doc = xmlReadMemory(content.data(), static_cast<int>(content.size()), "note.xml",
                                "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return false;
  const xmlNode* root = xmlDocGetRootElement(doc);
  // Only the root element's name is checked, not its children or attributes. The document is freed
  // on both outcomes before returning.
  const bool ok = root && xmlStrcmp(root->name, BAD_CAST "sr-note") == 0;
  xmlFreeDoc(doc);
  return ok;
}

void CheckContent(const srapi::Note& note) {
  // The text rule runs before parsing, so text that breaks it is refused as BAD_DATA_FORMAT
  // without reaching libxml2. Text that follows the rule but is not an sr-note document is refused
  // as SRML_VALIDATION. Callers check that content was sent before calling this.
  CheckText(true, note.content, kNoteContentRule, "Note.content");
  if (!IsSrNoteDocument(note.content)) ThrowUser(SRAPIErrorCode::SRML_VALIDATION, "Note.content");
}

// The note's stored resource that a listed resource stands for: the one of
// its guid, or, when it has none, the first not yet taken whose data digest
// equals the one sent (or that of the body sent). Null for a new resource.
const srapi::Resource* MatchResource(const srapi::Resource& r,
                                     const std::vector<srapi::Resource>& previous,
                                     const std::set<std::string>& taken) {
  // With a guid, only a guid match counts. An unknown guid returns null, so StoreResource stores
  // the resource under a fresh guid.
  if (r.__isset.guid) {
    for (const auto& p : previous) {
      if (p.guid == r.guid) return &p;
    }
    return nullptr;
  }
  // Without data there is nothing to match. StoreResource then refuses the resource with
  // DATA_REQUIRED on Resource.data, because no previous part exists either.
  if (!r.__isset.data) return nullptr;
  // A sent body wins over a sent bodyHash and is hashed here. With neither, the hash is empty and
  // no match is tried.
  const std::string hash = r.data.__isset.body       ? Md5Bytes(r.data.body)
                           : r.data.__isset.bodyHash ? r.data.bodyHash
                                                     : std::string();
  if (hash.empty()) return nullptr;
  // `taken` stops two listed resources with the same bytes from claiming the same stored one. With
  // two stored copies of one image, the first listed claims the first and the second claims the
  // second; a third listed copy becomes a new resource.
  for (const auto& p : previous) {
    if (!taken.count(p.guid) && p.__isset.data && p.data.bodyHash == hash) return &p;
  }
  return nullptr;
}

}  // namespace

// Wall-clock milliseconds since the Unix epoch. Every expiry, period end and timestamp the backend
// writes is compared in this unit.
int64_t SystemClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The SQLite connection, its statements and transactions. Failures become
// the service's system exception.
class CServiceBackend::Db {
 public:
  // READWRITE|CREATE makes the file when it is missing. On failure a handle can still exist and is
  // closed; a null handle means SQLite could not allocate one. A runtime_error is thrown rather
  // than a service exception, because this runs at construction.
  explicit Db(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + path + ": " + why);
    }
    // Another connection that holds the lock is waited on for up to 10000 ms. After that the call
    // fails with SQLITE_BUSY, which Stmt and Exec turn into a system exception.
    sqlite3_busy_timeout(db_, 10000);
    char* error = nullptr;
    // sqlite3_exec runs every statement of kSchema in order and stops at the first failure.
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string why = error ? error : "";
      sqlite3_free(error);
      sqlite3_close(db_);
      throw std::runtime_error("cannot create the schema in " + path + ": " + why);
    }
  }
  ~Db() {
    // Cached statements are finalized before closing, because sqlite3_close refuses to close while
    // statements remain unfinalized and leaves the connection open.
    for (auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }

  // A prepared statement, given back for reuse at scope exit (each SQL text
  // is prepared once). Values are always bound.
  class Stmt {
   public:
    // Takes a cached statement or prepares a new one. A preparation failure throws straight away,
    // carrying SQLite's message.
    Stmt(Db& db, const char* sql) : owner_(db), db_(db.db_), sql_(sql) {
      stmt_ = owner_.Take(sql_);
      if (!stmt_) Fail();
    }
    // Runs at scope exit, including when an exception unwinds. Give resets the statement, so the
    // next user of the same SQL text starts with no row pending and no bindings.
    ~Stmt() { owner_.Give(sql_, stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    // Parameter indexes start at 1. Each Bind returns *this, so a temporary Stmt can bind and step
    // in one expression.
    Stmt& Bind(int i, int64_t v) {
      Check(sqlite3_bind_int64(stmt_, i, v));
      return *this;
    }
    Stmt& Bind(int i, const std::string& v) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string can go away before Step. Text
      // binding is used for guids, names and usernames, which the schema compares as TEXT.
      Check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
      return *this;
    }
    Stmt& BindBlob(int i, const std::string& v) {
      Check(sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
      return *this;
    }
    // Returns true for each row and false once the statement is done. Every other result code,
    // constraint failures included, becomes a system exception.
    bool Step() {
      const int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_ROW) return true;
      if (rc != SQLITE_DONE) Fail();
      return false;
    }
    // A NULL column reads as 0.
    int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
    std::string Bytes(int col) {
      // The blob pointer is fetched before the size, as SQLite requires for a correct length. A
      // NULL or zero-length value yields an empty string. It also reads TEXT columns such as guids
      // as their bytes.
      const void* p = sqlite3_column_blob(stmt_, col);
      return p ? std::string(static_cast<const char*>(p), sqlite3_column_bytes(stmt_, col))
               : std::string();
    }

   private:
    void Check(int rc) {
      if (rc != SQLITE_OK) Fail();
    }
    // Uses the connection's most recent error message.
    [[noreturn]] void Fail() { ThrowSystem(std::string("database: ") + sqlite3_errmsg(db_)); }
    Db& owner_;
    sqlite3* db_;
    const char* sql_;
    sqlite3_stmt* stmt_ = nullptr;
  };

  // BEGIN IMMEDIATE … COMMIT; rolled back unless committed.
  class Tx {
   public:
    // IMMEDIATE takes the write lock at BEGIN. A transaction that reads first and writes later
    // therefore cannot fail midway on a lock upgrade; it waits up to the busy timeout instead.
    explicit Tx(Db& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }
    ~Tx() {
      // The rollback result is ignored, because a destructor must not throw. It runs whenever an
      // exception leaves the scope before Commit.
      if (!done_) sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void Commit() {
      // done_ is set only after COMMIT succeeds. If COMMIT throws, the destructor still rolls
      // back.
      db_.Exec("COMMIT");
      done_ = true;
    }

   private:
    Db& db_;
    bool done_ = false;
  };

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      ThrowSystem(std::string("database: ") + sqlite3_errmsg(db_));
    }
  }

  void PutBlob(int64_t account, const std::string& guid, int part, const std::string& bytes) {
    // INSERT OR REPLACE on (account_id, guid, part) overwrites any earlier body of the same part,
    // so re-sending content simply replaces it.
    Stmt(*this, "INSERT OR REPLACE INTO blobs(account_id, guid, part, bytes) VALUES(?, ?, ?, ?)")
        .Bind(1, account)
        .Bind(2, guid)
        .Bind(3, part)
        .BindBlob(4, bytes)
        .Step();
  }
  // Leaves `bytes` untouched and returns false when no row exists. Callers passing their output
  // string directly get it back unchanged in that case.
  bool GetBlob(int64_t account, const std::string& guid, int part, std::string& bytes) {
    Stmt s(*this, "SELECT bytes FROM blobs WHERE account_id = ? AND guid = ? AND part = ?");
    s.Bind(1, account).Bind(2, guid).Bind(3, part);
    if (!s.Step()) return false;
    bytes = s.Bytes(0);
    return true;
  }
  // Removes every part stored under the guid: content for a note; data, recognition and alternate
  // data for a resource.
  void DeleteBlobs(int64_t account, const std::string& guid) {
    Stmt(*this, "DELETE FROM blobs WHERE account_id = ? AND guid = ?")
        .Bind(1, account)
        .Bind(2, guid)
        .Step();
  }

 private:
  // An idle statement of the SQL text, else a new one; null when it does not
  // prepare.
  sqlite3_stmt* Take(const char* sql) {
    // Each SQL text has at most one cached statement. The slot is emptied on take, so a second
    // Stmt with the same text opened while the first is alive prepares its own statement.
    const auto it = idle_.find(sql);
    if (it != idle_.end() && it->second) return std::exchange(it->second, nullptr);
    sqlite3_stmt* stmt = nullptr;
    // -1 reads the SQL up to its terminating NUL. Finalizing a null statement is a no-op.
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return nullptr;
    }
    return stmt;
  }
  void Give(const char* sql, sqlite3_stmt* stmt) {
    if (!stmt) return;
    // Resetting and clearing bindings here means a cached statement never carries old values or a
    // half-read result into its next use.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // operator[] creates an empty slot for a text seen for the first time.
    sqlite3_stmt*& slot = idle_[sql];
    if (slot) {
      sqlite3_finalize(stmt);  // the same text was in use twice at once
    } else {
      slot = stmt;
    }
  }

  sqlite3* db_ = nullptr;
  // Keys are std::string copies of the SQL text, so lookups match by content, not by pointer.
  std::unordered_map<std::string, sqlite3_stmt*> idle_;  // by SQL text
};

struct CServiceBackend::Account {
  // The accounts row id. It scopes every query, and its digits form the shard id.
  int64_t id = 0;
  // Points at the configured account found by username in Authorize or authenticate. It supplies
  // email, privilege and the upload limit.
  const AccountConfig* config = nullptr;
};

// Opening the database comes first in the member list, so a bad path or schema throws before
// anything else is set up.
CServiceBackend::CServiceBackend(const std::string& databasePath, ServiceConfig config,
                                 ServiceClock clock)
    : databasePath_(databasePath),
      db_(std::make_unique<Db>(databasePath)),
      config_(std::move(config)),
      clock_(std::move(clock)) {
  // Initializes libxml2's global state once, before any thread parses note content.
  xmlInitParser();
}

CServiceBackend::~CServiceBackend() = default;

// Stored in the shared settings table, so the value applies to every account. INSERT OR REPLACE
// keeps one row, which getSyncState reads.
void CServiceBackend::SetFullSyncBefore(int64_t ms) {
  std::lock_guard lock(mutex_);
  Db::Stmt(*db_, "INSERT OR REPLACE INTO settings(name, value) VALUES('full_sync_before', ?)")
      .Bind(1, ms)
      .Step();
}

// ---- accounts and sessions ----

CServiceBackend::Account CServiceBackend::Authorize(const std::string& token) {
  // Runs with mutex_ already held by the caller. Checks come in this order: an unknown token gives
  // INVALID_AUTH, then expires <= now gives AUTH_EXPIRED. A session expiring at 1000 is therefore
  // refused at clock 1000. Expired rows are not removed here; NewSession prunes them.
  Db::Stmt s(*db_,
             "SELECT s.expires, a.id, a.username FROM sessions s "
             "JOIN accounts a ON a.id = s.account_id WHERE s.token_hash = ?");
  s.BindBlob(1, TokenHash(token));
  if (!s.Step()) ThrowUser(SRAPIErrorCode::INVALID_AUTH, "authenticationToken");
  if (s.Int(0) <= clock_()) ThrowUser(SRAPIErrorCode::AUTH_EXPIRED, "authenticationToken");
  Account account;
  account.id = s.Int(1);
  account.config = config_.FindAccount(s.Bytes(2));
  // An account taken out of the configuration loses its sessions.
  if (!account.config) ThrowUser(SRAPIErrorCode::INVALID_AUTH, "authenticationToken");
  return account;
}

void CServiceBackend::Refuse(const std::string& token, const char* method) {
  // Authorizing first means a bad or expired token reports INVALID_AUTH or AUTH_EXPIRED rather
  // than PERMISSION_DENIED.
  std::lock_guard lock(mutex_);
  Authorize(token);
  ThrowUser(SRAPIErrorCode::PERMISSION_DENIED, method);
}

srapi::User CServiceBackend::MakeUser(const Account& a) {
  // A missing row gives a period end of 0, which falls through to a fresh period below.
  Db::Stmt s(*db_, "SELECT upload_period_end FROM accounts WHERE id = ?");
  s.Bind(1, a.id);
  const int64_t periodEnd = s.Step() ? s.Int(0) : 0;
  srapi::User user;
  // field1 takes the account id narrowed to 32 bits, and field2 the configured username. The shard
  // id is "s" plus the id, so account 7 gets "s7".
  user.__set_field1(static_cast<int32_t>(a.id));
  user.__set_field2(a.config->username);
  user.__set_email(a.config->email);
  user.__set_privilege(a.config->privilege);
  user.__set_shardId("s" + std::to_string(a.id));
  srapi::UserAttributes attributes;
  attributes.__set_incomingEmailAddress(a.config->username + ".notes@localhost");
  user.__set_attributes(attributes);
  srapi::Accounting accounting;
  accounting.__set_uploadLimit(a.config->uploadLimit);
  // A period that is still running reports its stored end. Otherwise the reply shows now + 30
  // days, the end ChargeUpload would set on the next upload.
  accounting.__set_uploadLimitEnd(periodEnd > clock_() ? periodEnd : clock_() + kUploadPeriodMs);
  user.__set_accounting(accounting);
  return user;
}

srapi::AuthenticationResult CServiceBackend::NewSession(const Account& a) {
  const int64_t now = clock_();
  // Runs inside the caller's transaction. It first removes every account's expired sessions, then
  // adds one.
  Db::Stmt(*db_, "DELETE FROM sessions WHERE expires <= ?").Bind(1, now).Step();
  srapi::AuthenticationResult result;
  result.currentTime = now;
  // 32 random bytes make a 64-character hex token. Only its hash is written, so the plain token
  // exists only in the reply.
  result.authenticationToken = RandomHex(32);
  result.expiration = now + tokenLifetimeMs_;
  Db::Stmt(*db_, "INSERT INTO sessions(token_hash, account_id, expires) VALUES(?, ?, ?)")
      .BindBlob(1, TokenHash(result.authenticationToken))
      .Bind(2, a.id)
      .Bind(3, result.expiration)
      .Step();
  result.__set_user(MakeUser(a));
  return result;
}

bool CServiceBackend::checkVersion(const std::string&, int16_t major, int16_t minor) {
  // The client name is ignored. The major version must match exactly and the minor may be at most
  // the service's own: against minor 5, a client's 3 passes and 6 fails.
  return major == srapi::g_srapi_constants.srapiVersionMajor &&
         minor <= srapi::g_srapi_constants.srapiVersionMinor;
}

void CServiceBackend::authenticate(srapi::AuthenticationResult& out, const std::string& username,
                                   const std::string& password, const std::string&,
                                   const std::string&) {
  std::lock_guard lock(mutex_);
  // The username is looked up in the configuration before the database, so an unconfigured name
  // never creates an account row. The parameter separates an unknown username from a wrong
  // password.
  const AccountConfig* config = config_.FindAccount(username);
  if (!config) ThrowUser(SRAPIErrorCode::INVALID_AUTH, "username");
  if (!config->PasswordMatches(password)) ThrowUser(SRAPIErrorCode::INVALID_AUTH, "password");
  Db::Tx tx(*db_);
  // The first successful login creates the account row, and later logins leave it alone. The id is
  // read back within the same transaction, so the row and the new session commit together.
  Db::Stmt(*db_, "INSERT OR IGNORE INTO accounts(username) VALUES(?)").Bind(1, username).Step();
  Db::Stmt s(*db_, "SELECT id FROM accounts WHERE username = ?");
  s.Bind(1, username);
  if (!s.Step()) ThrowSystem("account row missing");
  Account account{s.Int(0), config};
  out = NewSession(account);
  tx.Commit();
}

void CServiceBackend::refreshAuthentication(srapi::AuthenticationResult& out,
                                            const std::string& token) {
  std::lock_guard lock(mutex_);
  Db::Tx tx(*db_);
  // Authorize runs inside the transaction, so the check and the new session commit as one.
  const Account a = Authorize(token);
  // The old token keeps working until its own expiry: another thread of the
  // client may be using it right now.
  out = NewSession(a);
  tx.Commit();
}

void CServiceBackend::getUser(srapi::User& out, const std::string& token) {
  std::lock_guard lock(mutex_);
  // Authorize and MakeUser run under one lock, so the reply matches the session just checked.
  out = MakeUser(Authorize(token));
}

void CServiceBackend::getPublicUserInfo(srapi::PublicUserInfo&, const std::string&) {
  // Always refused, without checking a token or taking the lock.
  ThrowUser(SRAPIErrorCode::PERMISSION_DENIED, "UserStore.getPublicUserInfo");
}

// ---- counters and objects ----

int32_t CServiceBackend::NextUsn(const Account& a) {
  // Increments the counter, then reads it back, so an account's first change gets 1. Callers are
  // inside a transaction, which makes the number and the write it labels commit or roll back
  // together.
  Db::Stmt(*db_, "UPDATE accounts SET update_count = update_count + 1 WHERE id = ?")
      .Bind(1, a.id)
      .Step();
  return UpdateCount(a);
}

int32_t CServiceBackend::UpdateCount(const Account& a) {
  Db::Stmt s(*db_, "SELECT update_count FROM accounts WHERE id = ?");
  s.Bind(1, a.id);
  // A missing row counts as 0. The 64-bit column is narrowed to int32.
  return s.Step() ? static_cast<int32_t>(s.Int(0)) : 0;
}

void CServiceBackend::ChargeUpload(const Account& a, int64_t bytes) {
  Db::Stmt s(*db_, "SELECT uploaded, upload_period_end FROM accounts WHERE id = ?");
  s.Bind(1, a.id);
  if (!s.Step()) ThrowSystem("account row missing");
  int64_t uploaded = s.Int(0), periodEnd = s.Int(1);
  const int64_t now = clock_();
  // Once the stored end has passed, the period restarts at now with zero uploaded.
  if (now >= periodEnd) {
    uploaded = 0;
    periodEnd = now + kUploadPeriodMs;
  }
  const int64_t limit = a.config->uploadLimit;
  // A limit of 0 or less means no limit. With limit 100, uploaded 80 and 30 new bytes, 110 > 100
  // raises QUOTA_REACHED. The caller's transaction then rolls back the blobs already written for
  // this call.
  if (limit > 0 && uploaded + bytes > limit) {
    ThrowUser(SRAPIErrorCode::QUOTA_REACHED, "Accounting.uploadLimit");
  }
  Db::Stmt(*db_, "UPDATE accounts SET uploaded = ?, upload_period_end = ? WHERE id = ?")
      .Bind(1, uploaded + bytes)
      .Bind(2, periodEnd)
      .Bind(3, a.id)
      .Step();
}

template <typename T>
void CServiceBackend::PutObject(const Account& a, int kind, const T& object,
                                const std::string& nameKey, const std::string& parentGuid) {
  // INSERT OR REPLACE on (account_id, guid) rewrites the whole row. The usn column copies the
  // object's own updateSequenceNum, so objects_by_usn order matches what clients see. An empty
  // name key or parent is stored as empty text, not NULL.
  Db::Stmt(*db_,
           "INSERT OR REPLACE INTO objects(account_id, guid, kind, usn, name_key, parent_guid, "
           "body) VALUES(?, ?, ?, ?, ?, ?, ?)")
      .Bind(1, a.id)
      .Bind(2, object.guid)
      .Bind(3, kind)
      .Bind(4, object.updateSequenceNum)
      .Bind(5, nameKey)
      .Bind(6, parentGuid)
      .BindBlob(7, Encode(object))
      .Step();
}

template <typename T>
T CServiceBackend::GetObject(const Account& a, int kind, const std::string& guid,
                             const char* what) {
  // Kind is part of the match, so a guid that belongs to an object of another kind is reported as
  // not found under `what`.
  Db::Stmt s(*db_, "SELECT body FROM objects WHERE account_id = ? AND guid = ? AND kind = ?");
  s.Bind(1, a.id).Bind(2, guid).Bind(3, kind);
  if (!s.Step()) ThrowNotFound(what, guid);
  return Decode<T>(s.Bytes(0));
}

template <typename T>
std::vector<T> CServiceBackend::ListObjects(const Account& a, int kind) {
  // "+usn": the few objects of a kind are sorted, rather than the whole
  // account walked in update order.
  Db::Stmt s(*db_, "SELECT body FROM objects WHERE account_id = ? AND kind = ? ORDER BY +usn");
  // Results come in update order, oldest change first. ResolveNotebook and getDefaultNotebook rely
  // on this when they fall back to the first notebook.
  s.Bind(1, a.id).Bind(2, kind);
  std::vector<T> out;
  while (s.Step()) out.push_back(Decode<T>(s.Bytes(0)));
  return out;
}

void CServiceBackend::CheckNameFree(const Account& a, int kind, const std::string& nameKey,
                                    const std::string& guid, const char* parameter) {
  // The object's own guid is excluded, so renaming an object to its own name, or a case variant of
  // it, passes. Creators pass "" to exclude nothing.
  Db::Stmt s(*db_,
             "SELECT 1 FROM objects WHERE account_id = ? AND kind = ? AND name_key = ? "
             "AND guid <> ?");
  s.Bind(1, a.id).Bind(2, kind).Bind(3, nameKey).Bind(4, guid);
  if (s.Step()) ThrowUser(SRAPIErrorCode::DATA_CONFLICT, parameter);
}

void CServiceBackend::Expunge(const Account& a, int kind, const std::string& guid) {
  // Removes the row and all its blobs, then records the removal under a new update number. INSERT
  // OR REPLACE keeps one expunged row per guid.
  Db::Stmt(*db_, "DELETE FROM objects WHERE account_id = ? AND guid = ?")
      .Bind(1, a.id)
      .Bind(2, guid)
      .Step();
  db_->DeleteBlobs(a.id, guid);
  const int32_t usn = NextUsn(a);
  Db::Stmt(*db_, "INSERT OR REPLACE INTO expunged(account_id, guid, kind, usn) VALUES(?, ?, ?, ?)")
      .Bind(1, a.id)
      .Bind(2, guid)
      .Bind(3, kind)
      .Bind(4, usn)
      .Step();
}

// A note goes with its resources, which have no expunged list of their own.
void CServiceBackend::ExpungeNoteLocked(const Account& a, const std::string& guid) {
  // Takes no lock itself; callers hold mutex_ and a transaction. Resource rows and bodies are
  // deleted without update numbers, so only the note's expunge advances the count.
  for (const auto& r : NoteResources(a, guid)) {
    Db::Stmt(*db_, "DELETE FROM objects WHERE account_id = ? AND guid = ?")
        .Bind(1, a.id)
        .Bind(2, r.guid)
        .Step();
    db_->DeleteBlobs(a.id, r.guid);
  }
  Expunge(a, kNote, guid);
}

std::vector<srapi::Resource> CServiceBackend::NoteResources(const Account& a,
                                                            const std::string& noteGuid) {
  // Served by objects_by_parent_usn. The most recently updated resource comes last.
  Db::Stmt s(*db_,
             "SELECT body FROM objects WHERE account_id = ? AND kind = ? AND "
             "parent_guid = ? ORDER BY usn");
  s.Bind(1, a.id).Bind(2, kResource).Bind(3, noteGuid);
  std::vector<srapi::Resource> out;
  while (s.Step()) out.push_back(Decode<srapi::Resource>(s.Bytes(0)));
  return out;
}

void CServiceBackend::AttachBodies(const Account& a, srapi::Resource& r, bool data,
                                   bool recognition, bool alternate) {
  std::string bytes;
  // A body is attached only when it was asked for, the resource has that part, and a blob exists.
  // `bytes` is reused across parts, but each successful GetBlob overwrites it.
  if (data && r.__isset.data && db_->GetBlob(a.id, r.guid, kData, bytes)) {
    r.data.__set_body(bytes);
  }
  if (recognition && r.__isset.recognition && db_->GetBlob(a.id, r.guid, kRecognition, bytes)) {
    r.recognition.__set_body(bytes);
  }
  if (alternate && r.__isset.alternateData && db_->GetBlob(a.id, r.guid, kAlternate, bytes)) {
    r.alternateData.__set_body(bytes);
  }
}

// Stores one resource of a note (new, or replacing `previous`) and returns
// the bytes it uploads. Bodies go to `blobs`; the stored object keeps only
// their hashes and sizes. A part sent without its body keeps the previous one.
int64_t CServiceBackend::StoreResource(const Account& a, srapi::Resource& r,
                                       const std::string& noteGuid,
                                       const srapi::Resource* previous) {
  // A matched resource keeps its stored guid; any other gets a new one, whatever guid the client
  // sent. noteGuid is always forced to the owning note.
  r.__set_guid(previous ? previous->guid : NewGuid());
  r.__set_noteGuid(noteGuid);
  int64_t uploaded = 0;
  // Stores one part's body when sent; else keeps the previous part. Returns
  // whether the resource has the part afterwards.
  const auto storePart = [&](srapi::Data& d, bool given, bool hadPart, const srapi::Data& prev,
                             int part) {
    // A sent body is hashed, sized and written to `blobs`, then stripped from the object. A
    // 2048-byte body sets size 2048 and adds 2048 to `uploaded`.
    if (given && d.__isset.body) {
      d.__set_bodyHash(Md5Bytes(d.body));
      d.__set_size(static_cast<int32_t>(d.body.size()));
      db_->PutBlob(a.id, r.guid, part, d.body);
      uploaded += static_cast<int64_t>(d.body.size());
      d.body.clear();
      d.__isset.body = false;
      return true;
    }
    // Without a sent body, the previous part, if any, replaces whatever was sent for this part,
    // hash and size included. With no previous part the part stays unset, which for data leads to
    // DATA_REQUIRED below.
    if (!hadPart) return false;
    d = prev;
    return true;
  };
  const srapi::Resource none;
  // With no previous resource, prev is an empty Resource with every part unset, so a new resource
  // must bring its data body.
  const srapi::Resource& prev = previous ? *previous : none;
  if (!storePart(r.data, r.__isset.data, prev.__isset.data, prev.data, kData)) {
    ThrowUser(SRAPIErrorCode::DATA_REQUIRED, "Resource.data");
  }
  r.__isset.data = true;
  r.__isset.recognition = storePart(r.recognition, r.__isset.recognition, prev.__isset.recognition,
                                    prev.recognition, kRecognition);
  r.__isset.alternateData = storePart(r.alternateData, r.__isset.alternateData,
                                      prev.__isset.alternateData, prev.alternateData, kAlternate);
  // A sent mime wins. Otherwise the previous mime is kept, and a new resource without one is
  // refused.
  if (!r.__isset.mime) {
    if (!previous || !previous->__isset.mime)
      ThrowUser(SRAPIErrorCode::DATA_REQUIRED, "Resource.mime");
    r.__set_mime(previous->mime);
  }
  if (!r.__isset.active) r.__set_active(true);
  // The number is drawn after every check has passed. The resource is stored under its note as
  // parent, with an empty name key.
  r.__set_updateSequenceNum(NextUsn(a));
  PutObject(a, kResource, r, "", noteGuid);
  return uploaded;
}

std::string CServiceBackend::ResolveNotebook(const Account& a, const srapi::Note& note) {
  // A non-empty guid must name an existing notebook, otherwise NotFound on "Note.notebookGuid". An
  // empty or absent guid falls back to the flagged default, then to the earliest-updated notebook.
  if (note.__isset.notebookGuid && !note.notebookGuid.empty()) {
    GetObject<srapi::Notebook>(a, kNotebook, note.notebookGuid, "Note.notebookGuid");
    return note.notebookGuid;
  }
  const auto notebooks = ListObjects<srapi::Notebook>(a, kNotebook);
  for (const auto& nb : notebooks) {
    if (nb.__isset.defaultNotebook && nb.defaultNotebook) return nb.guid;
  }
  if (!notebooks.empty()) return notebooks.front().guid;
  // Every account has a default notebook: one that has none yet gets it
  // with its first note.
  srapi::Notebook nb;
  nb.__set_guid(NewGuid());
  nb.__set_name(kFirstNotebookName);
  nb.__set_defaultNotebook(true);
  nb.__set_serviceCreated(clock_());
  nb.__set_serviceUpdated(nb.serviceCreated);
  nb.__set_updateSequenceNum(NextUsn(a));
  // The new notebook gets its folded name key, so a later createNotebook named "notes" conflicts
  // with it.
  PutObject(a, kNotebook, nb, NameKey(nb.name), "");
  return nb.guid;
}

// The note's tags: the listed guids (which must exist) and the tags named in
// `tagNames`, created when the account has none of that name.
std::vector<std::string> CServiceBackend::ResolveTags(const Account& a, const srapi::Note& note) {
  std::vector<std::string> guids;
  const auto add = [&](const std::string& g) {
    // Keeps first-seen order and drops repeats. If tagGuids is [A] and tagNames names A's own
    // name, the result is just [A].
    if (std::find(guids.begin(), guids.end(), g) == guids.end()) guids.push_back(g);
  };
  if (note.__isset.tagGuids) {
    for (const auto& g : note.tagGuids) {
      GetObject<srapi::Tag>(a, kTag, g, "Note.tagGuids");
      add(g);
    }
  }
  if (note.__isset.tagNames) {
    for (const auto& name : note.tagNames) {
      CheckText(true, name, kTagNameRule, "Note.tagNames");
      Db::Stmt s(*db_,
                 "SELECT guid FROM objects WHERE account_id = ? AND kind = ? AND "
                 "name_key = ?");
      // The lookup is by folded name, so "Work" reuses an existing tag named "work".
      s.Bind(1, a.id).Bind(2, kTag).Bind(3, NameKey(name));
      if (s.Step()) {
        add(s.Bytes(0));
        continue;
      }
      srapi::Tag tag;
      tag.__set_guid(NewGuid());
      tag.__set_name(name);
      // A created tag takes its update number before the note's, so a sync returns the tag ahead
      // of the note that uses it.
      tag.__set_updateSequenceNum(NextUsn(a));
      PutObject(a, kTag, tag, NameKey(name), "");
      add(tag.guid);
    }
  }
  return guids;
}

// Writes the note object (content and resources are kept apart).
void CServiceBackend::StoreNote(const Account& a, const srapi::Note& note) {
  // Content lives in `blobs`, resources live as their own rows, and tag names are already turned
  // into tagGuids. The stored note keeps none of them. Its parent is the notebook guid, which
  // expungeNotebook queries.
  srapi::Note stored = note;
  stored.content.clear();
  stored.__isset.content = false;
  stored.resources.clear();
  stored.__isset.resources = false;
  stored.tagNames.clear();
  stored.__isset.tagNames = false;
  PutObject(a, kNote, stored, "", note.notebookGuid);
}

// ---- NoteStore ----

void CServiceBackend::getSyncState(srapi::SyncState& out, const std::string& token) {
  // Reads under the lock without a transaction.
  std::lock_guard lock(mutex_);
  const Account a = Authorize(token);
  Db::Stmt s(*db_, "SELECT update_count, uploaded, upload_period_end FROM accounts WHERE id = ?");
  s.Bind(1, a.id);
  if (!s.Step()) ThrowSystem("account row missing");
  out.currentTime = clock_();
  Db::Stmt f(*db_, "SELECT value FROM settings WHERE name = 'full_sync_before'");
  // 0 when no full-sync time was ever set.
  out.fullSyncBefore = f.Step() ? f.Int(0) : 0;
  out.updateCount = static_cast<int32_t>(s.Int(0));
  // After the upload period has ended, the reply reports nothing uploaded, matching the reset
  // ChargeUpload would make.
  out.__set_uploaded(out.currentTime >= s.Int(2) ? 0 : s.Int(1));
}

void CServiceBackend::getSyncChunk(srapi::SyncChunk& out, const std::string& token,
                                   int32_t afterUSN, int32_t maxEntries, bool fullSyncOnly) {
  std::lock_guard lock(mutex_);
  const Account a = Authorize(token);
  // Argument checks come after authorization, so a bad token is reported before bad arguments.
  if (maxEntries < 1) ThrowUser(SRAPIErrorCode::BAD_DATA_FORMAT, "maxEntries");
  if (afterUSN < 0) ThrowUser(SRAPIErrorCode::BAD_DATA_FORMAT, "afterUSN");
  maxEntries = std::min(maxEntries, kMaxChunkEntries);
  out.currentTime = clock_();
  out.updateCount = UpdateCount(a);
  // Live objects and expunged ones in one ascending sequence of numbers.
  Db::Stmt s(*db_,
             "SELECT usn, kind, guid, body, 0 FROM objects WHERE account_id = ?1 AND usn > ?2 "
             "UNION ALL SELECT usn, kind, guid, NULL, 1 FROM expunged "
             "WHERE account_id = ?1 AND usn > ?2 AND ?4 = 0 ORDER BY 1 LIMIT ?3");
  // ?4 = 0 keeps expunged rows only when fullSyncOnly is false. ORDER BY 1 sorts both halves by
  // usn before LIMIT. With afterUSN 10, maxEntries 3 and changes at 11, 12, 14 and 15, the chunk
  // holds 11, 12 and 14.
  s.Bind(1, a.id).Bind(2, afterUSN).Bind(3, maxEntries).Bind(4, fullSyncOnly ? 1 : 0);
  while (s.Step()) {
    // Set on every row, so it ends at the last one; 14 in that example, which is the client's next
    // afterUSN. An empty chunk leaves it unset.
    out.__set_chunkHighUSN(static_cast<int32_t>(s.Int(0)));
    const int kind = static_cast<int>(s.Int(1));
    const std::string guid = s.Bytes(2);
    if (s.Int(4) != 0) {
      // Expunge is called only for notes, notebooks, tags and searches, so every other kind ends
      // up in expungedSearches.
      std::vector<std::string>* list = kind == kNote       ? &out.expungedNotes
                                       : kind == kNotebook ? &out.expungedNotebooks
                                       : kind == kTag      ? &out.expungedTags
                                                           : &out.expungedSearches;
      list->push_back(guid);
      continue;
    }
    const std::string body = s.Bytes(3);
    switch (kind) {
      case kNote: {
        auto note = Decode<srapi::Note>(body);
        // A note carries its current resources as well. Each resource also appears on its own when
        // its number falls in the chunk.
        auto resources = NoteResources(a, guid);
        if (!resources.empty()) note.__set_resources(resources);
        out.notes.push_back(std::move(note));
        break;
      }
      case kNotebook:
        out.notebooks.push_back(Decode<srapi::Notebook>(body));
        break;
      case kTag:
        out.tags.push_back(Decode<srapi::Tag>(body));
        break;
      case kSearch:
        out.searches.push_back(Decode<srapi::SavedSearch>(body));
        break;
      case kResource:
        out.resources.push_back(Decode<srapi::Resource>(body));
        break;
    }
  }
  // Empty lists are marked unset, so they are left out of the reply.
  out.__isset.notes = !out.notes.empty();
  out.__isset.notebooks = !out.notebooks.empty();
  out.__isset.tags = !out.tags.empty();
  out.__isset.searches = !out.searches.empty();
  out.__isset.resources = !out.resources.empty();
  out.__isset.expungedNotes = !out.expungedNotes.empty();
  out.__isset.expungedNotebooks = !out.expungedNotebooks.empty();
  out.__isset.expungedTags = !out.expungedTags.empty();
  out.__isset.expungedSearches = !out.expungedSearches.empty();
}

void CServiceBackend::listNotebooks(std::vector<srapi::Notebook>& out, const std::string& token) {
  std::lock_guard lock(mutex_);
  // Notebooks come in update order.
  out = ListObjects<srapi::Notebook>(Authorize(token), kNotebook);
}

void CServiceBackend::getNotebook(srapi::Notebook& out, const std::string& token,
                                  const std::string& guid) {
  std::lock_guard lock(mutex_);
  out = GetObject<srapi::Notebook>(Authorize(token), kNotebook, guid, "Notebook.guid");
}

void CServiceBackend::getDefaultNotebook(srapi::Notebook& out, const std::string& token) {
  std::lock_guard lock(mutex_);
  // The last flagged notebook wins; with none flagged, the earliest-updated one is returned. An
  // account without notebooks gets DATA_REQUIRED; nothing is created here.
  const auto notebooks = ListObjects<srapi::Notebook>(Authorize(token), kNotebook);
  if (notebooks.empty()) ThrowUser(SRAPIErrorCode::DATA_REQUIRED, "Notebook");
  out = notebooks.front();
  for (const auto& nb : notebooks) {
    if (nb.__isset.defaultNotebook && nb.defaultNotebook) out = nb;
  }
}

void CServiceBackend::createNotebook(srapi::Notebook& out, const std::string& token,
                                     const srapi::Notebook& notebook) {
  std::lock_guard lock(mutex_);
  // The transaction opens before Authorize, so the name check and the insert see the same state.
  Db::Tx tx(*db_);
  const Account a = Authorize(token);
  CheckText(notebook.__isset.name, notebook.name, kNotebookNameRule, "Notebook.name");
  CheckPublishing(notebook);
  const std::string key = NameKey(notebook.name);
  CheckNameFree(a, kNotebook, key, "", "Notebook.name");
  srapi::Notebook nb = notebook;
  const bool first = ListObjects<srapi::Notebook>(a, kNotebook).empty();
  nb.__set_guid(NewGuid());
  // The account's first notebook becomes the default unless the client says otherwise.
  if (!nb.__isset.defaultNotebook) nb.__set_defaultNotebook(first);
  nb.__set_serviceCreated(clock_());
  nb.__set_serviceUpdated(nb.serviceCreated);
  nb.__set_updateSequenceNum(NextUsn(a));
  PutObject(a, kNotebook, nb, key, "");
  // Other defaults lose their flag afterwards, each under its own higher number.
  if (nb.defaultNotebook) KeepSingleDefault(a, nb.guid);
  tx.Commit();
  out = nb;
}

// Fields not sent keep their stored values; so do the publishing settings'
// own fields.
int32_t CServiceBackend::updateNotebook(const std::string& token, const srapi::Notebook& notebook) {
  // Name rule and uniqueness are checked only when a name is sent. Publishing is always checked,
  // but only its sent fields.
  std::lock_guard lock(mutex_);
  Db::Tx tx(*db_);
  const Account a = Authorize(token);
  if (!notebook.__isset.guid) ThrowUser(SRAPIErrorCode::DATA_REQUIRED, "Notebook.guid");
  srapi::Notebook nb = GetObject<srapi::Notebook>(a, kNotebook, notebook.guid, "Notebook.guid");
  if (notebook.__isset.name) {
    CheckText(true, notebook.name, kNotebookNameRule, "Notebook.name");
    CheckNameFree(a, kNotebook, NameKey(notebook.name), notebook.guid, "Notebook.name");
    nb.__set_name(notebook.name);
  }
  CheckPublishing(notebook);
  if (notebook.__isset.defaultNotebook) nb.__set_defaultNotebook(notebook.defaultNotebook);
  if (notebook.__isset.published) nb.__set_published(notebook.published);
  if (notebook.__isset.publishing) {
    const srapi::Publishing& p = notebook.publishing;
    srapi::Publishing& stored = nb.publishing;
    nb.__isset.publishing = true;
    if (p.__isset.uri) stored.__set_uri(p.uri);
    if (p.__isset.order) stored.__set_order(p.order);
    if (p.__isset.ascending) stored.__set_ascending(p.ascending);
    if (p.__isset.publicDescription) stored.__set_publicDescription(p.publicDescription);
  }
  nb.__set_serviceUpdated(clock_());
  nb.__set_updateSequenceNum(NextUsn(a));
  // The name key is recomputed from the stored name even when the name is unchanged.
  PutObject(a, kNotebook, nb, NameKey(nb.name), "");
  if (nb.__isset.defaultNotebook && nb.defaultNotebook) KeepSingleDefault(a, nb.guid);
  tx.Commit();
  return nb.updateSequenceNum;
}

// The account has one default notebook: any other notebook flagged as the
// default loses the flag, which is a change of its own.
void CServiceBackend::KeepSingleDefault(const Account& a, const std::string& defaultGuid) {
  // Called after the new default is stored. Each demoted notebook gets a number above the
  // default's.
  for (auto& nb : ListObjects<srapi::Notebook>(a, kNotebook)) {
    if (nb.guid == defaultGuid || !nb.__isset.defaultNotebook || !nb.defaultNotebook) continue;
    nb.__set_defaultNotebook(false);
    nb.__set_serviceUpdated(clock_());
    nb.__set_updateSequenceNum(NextUsn(a));
    PutObject(a, kNotebook, nb, NameKey(nb.name), "");
  }
}

// The notebook's notes go with it, each taking its own update number.
int32_t CServiceBackend::expungeNotebook(const std::string& token, const std::string& guid) {
  // The notebook must exist. Its notes are expunged first, each with its own number, then the
  // notebook itself, so the returned count covers all of them. Tags are left in place.
  std::lock_guard lock(mutex_);
  Db::Tx tx(*db_);
  const Account a = Authorize(token);
  GetObject<srapi::Notebook>(a, kNotebook, guid, "Notebook.guid");
  std::vector<std::string> notes;
  {
    Db::Stmt s(*db_,
               "SELECT guid FROM objects WHERE account_id = ? AND kind = ? AND "
               "parent_guid = ? ORDER BY usn");
    s.Bind(1, a.id).Bind(2, kNote).Bind(3, guid);
    while (s.Step()) notes.push_back(s.Bytes(0));
  }
  for (const auto& n : notes) ExpungeNoteLocked(a, n);
  Expunge(a, kNotebook, guid);
  const int32_t count = UpdateCount(a);
  tx.Commit();
  return count;
}

void CServiceBackend::listTags(std::vector<srapi::Tag>& out, const std::string& token) {
  std::lock_guard lock(mutex_);
  out = ListObjects<srapi::Tag>(Authorize(token), kTag);
}

void CServiceBackend::getTag(srapi::Tag& out, const std::string& token, const std::string& guid) {
  std::lock_guard lock(mutex_);
  out = GetObject<srapi::Tag>(Authorize(token), kTag, guid, "Tag.guid");
}

void CServiceBackend::createTag(srapi::Tag& out, const std::string& token, const srapi::Tag& tag) {
  // An empty parentGuid means no parent. A non-empty one must name an existing tag, which also
  // becomes the row's parent_guid.
  std::lock_guard lock(mutex_);
  Db::Tx tx(*db_);
  const Account a = Authorize(token);
  CheckText(tag.__isset.name, tag.name, kTagNameRule, "Tag.name");
  const std::string key = NameKey(tag.name);
  CheckNameFree(a, kTag, key, "", "Tag.name");
  srapi::Tag t = tag;
  if (t.__isset.parentGuid && t.parentGuid.empty()) t.__isset.parentGuid = false;
  if (t.__isset.parentGuid) GetObject<srapi::Tag>(a, kTag, t.parentGuid, "Tag.parentGuid");
  t.__set_guid(NewGuid());
  t.__set_updateSequenceNum(NextUsn(a));
  PutObject(a, kTag, t, key, t.__isset.parentGuid ? t.parentGuid : "");
  tx.Commit();
  out = t;
}

int32_t CServiceBackend::updateTag(const std::string& token, const srapi::Tag& tag) {
  // Unlike updateNotebook, the name is required and the sent tag replaces the stored one whole, so
  // fields left out are dropped.
  std::lock_guard lock(mutex_);
  Db::Tx tx(*db_);
  const Account a = Authorize(token);
  if (!tag.__isset.guid) ThrowUser(SRAPIErrorCode::DATA_REQUIRED, "Tag.guid");
  GetObject<srapi::Tag>(a, kTag, tag.guid, "Tag.guid");
  CheckText(tag.__isset.name, tag.name, kTagNameRule, "Tag.name");
  const std::string key = NameKey(tag.name);
  CheckNameFree(a, kTag, key, tag.guid, "Tag.name");
  srapi::Tag t = tag;
  if (t.__isset.parentGuid && t.parentGuid.empty()) t.__isset.parentGuid = false;
  // The parent must exist and must not be the tag or one of its descendants.
  for (std::string p = t.__isset.parentGuid ? t.parentGuid : ""; !p.empty();) {
    // Walks up from the new parent to the root. For A above B above C, making C the parent of A
    // visits C, then B, then reaches A and is refused. The walk ends at a tag with no parent.
    if (p == t.guid) ThrowUser(SRAPIErrorCode::BAD_DATA_FORMAT, "Tag.parentGuid");
    const auto parent = GetObject<srapi::Tag>(a, kTag, p, "Tag.parentGuid");
    p = parent.__isset.parentGuid ? parent.parentGuid : "";
  }
  t.__set_updateSequenceNum(NextUsn(a));
  PutObject(a, kTag, t, key, t.__isset.parentGuid ? t.parentGuid : "");
  tx.Commit();
  return t.updateSequenceNum;
}

// Child tags lose their parent and notes lose the tag. The expunge is the one
// change: those follow from it and take no update number of their own, so a
// client that expunged the tag sees the count move by exactly one.
int32_t CServiceBackend::expungeTag(const std::string& token, const std::string& guid) {
  // PutObject and StoreNote keep each rewritten object's own number, so children and notes change
  // in place without being resent by sync.
  std::lock_guard lock(mutex_);
  Db::Tx tx(*db_);
  const Account a = Authorize(token);
  GetObject<srapi::Tag>(a, kTag, guid, "Tag.guid");
  for (auto& child : ListObjects<srapi::Tag>(a, kTag)) {
    if (!child.__isset.parentGuid || child.parentGuid != guid) continue;
    child.__isset.parentGuid = false;
    child.parentGuid.clear();
    PutObject(a, kTag, child, NameKey(child.name), "");
  }
  for (auto& note : ListObjects<srapi::Note>(a, kNote)) {
    auto it = std::find(note.tagGuids.begin(), note.tagGuids.end(), guid);
    if (it == note.tagGuids.end()) continue;
    note.tagGuids.erase(it);
    note.__isset.tagGuids = !note.tagGuids.empty();
    StoreNote(a, note);
  }
  Expunge(a, kTag, guid);
  const int32_t count = UpdateCount(a);
  tx.Commit();
  return count;
}

void CServiceBackend::listSearches(std::vector<srapi::SavedSearch>& out, const std::string& token) {
  std::lock_guard lock(mutex_);
  out = ListObjects<srapi::SavedSearch>(Authorize(token), kSearch);
}

void CServiceBackend::getSearch(srapi::SavedSearch& out, const std::string& token,
                                const std::string& guid) {
  std::lock_guard lock(mutex_);
  out = GetObject<srapi::SavedSearch>(Authorize(token), kSearch, guid, "SavedSearch.guid");
}

void CServiceBackend::createSearch(srapi::SavedSearch& out, const std::string& token,
                                   const srapi::SavedSearch& search) {
  std::lock_guard lock(mutex_);
  Db::Tx tx(*db_);
  const Account a = Authorize(token);
  CheckText(search.__isset.name, search.name, kSearchNameRule, "SavedSearch.name");
  if (!search.__isset.query || search.query.empty()) {
    ThrowUser(SRAPIErrorCode::DATA_REQUIRED, "SavedSearch.query");
  }
  CheckText(true, search.query, kSearchQueryRule, "SavedSearch.query");
  const std::string key = NameKey(search.name);
  CheckNameFree(a, kSearch, key, "", "SavedSearch.name");
  srapi::SavedSearch s = search;
  // A search sent without a format gets format 1.
  if (!s.__isset.format) s.__set_format(1);
  s.__set_guid(NewGuid());
  s.__set_updateSequenceNum(NextUsn(a));
  PutObject(a, kSearch, s, key, "");
  tx.Commit();
  out = s;
}

int32_t CServiceBackend::updateSearch(const std::string& token, const srapi::SavedSearch& search) {
  // The name is required. A missing query keeps the stored one, and a missing format keeps the
  // stored one or falls back to 1.
  std::lock_guard lock(mutex_);
  Db::Tx tx(*db_);
  const Account a = Authorize(token);
  if (!search.__isset.guid) ThrowUser(SRAPIErrorCode::DATA_REQUIRED, "SavedSearch.guid");
  const auto old = GetObject<srapi::SavedSearch>(a, kSearch, search.guid, "SavedSearch.guid");
  CheckText(search.__isset.name, search.name, kSearchNameRule, "SavedSearch.name");
  const std::string key = NameKey(search.name);
  CheckNameFree(a, kSearch, key, search.guid, "SavedSearch.name");
  if (search.__isset.query) CheckText(true, search.query, kSearchQueryRule, "SavedSearch.query");
  srapi::SavedSearch s = search;
  if (!s.__isset.query) s.__set_query(old.query);
  if (!s.__isset.format) s.__set_format(old.__isset.format ? old.format : 1);
  s.__set_updateSequenceNum(NextUsn(a));
  PutObject(a, kSearch, s, key, "");
  tx.Commit();
  return s.updateSequenceNum;
}

int32_t CServiceBackend::expungeSearch(const std::string& token, const std::string& guid) {
  // Checks that the search exists, then expunges it with one new number. Returns the account's
  // count after that.
  std::lock_guard lock(mutex_);
  Db::Tx tx(*db_);
  const Account a = Authorize(token);
  GetObject<srapi::SavedSearch>(a, kSearch, guid, "SavedSearch.guid");
  Expunge(a, kSearch, guid);
  const int32_t count = UpdateCount(a);
  tx.Commit();
  return count;
}

void CServiceBackend::getNote(srapi::Note& out, const std::string& token, const std::string& guid,
                              bool withContent, bool withResourcesData,
                              bool withResourcesRecognition, bool withResourcesAlternateData) {
  std::lock_guard lock(mutex_);
  const Account a = Authorize(token);
  out = GetObject<srapi::Note>(a, kNote, guid, "Note.guid");
  std::string content;
  if (withContent && db_->GetBlob(a.id, guid, kContent, content)) out.__set_content(content);
  auto resources = NoteResources(a, guid);
  for (auto& r : resources) {
    AttachBodies(a, r, withResourcesData, withResourcesRecognition, withResourcesAlternateData);
  }
  if (!resources.empty()) out.__set_resources(resources);
}

void CServiceBackend::getNoteContent(std::string& out, const std::string& token,
                                     const std::string& guid) {
  std::lock_guard lock(mutex_);
  const Account a = Authorize(token);
  GetObject<srapi::Note>(a, kNote, guid, "Note.guid");
  db_->GetBlob(a.id, guid, kContent, out);
}

void CServiceBackend::createNote(srapi::Note& out, const std::string& token,
                                 const srapi::Note& note) {
  std::lock_guard lock(mutex_);
  Db::Tx tx(*db_);
  const Account a = Authorize(token);
  CheckText(note.__isset.title, note.title, kNoteTitleRule, "Note.title");
  if (!note.__isset.content) ThrowUser(SRAPIErrorCode::DATA_REQUIRED, "Note.content");
  CheckContent(note);
  srapi::Note n = note;
  n.__set_guid(NewGuid());
  n.__set_notebookGuid(ResolveNotebook(a, note));
  const auto tags = ResolveTags(a, note);
  n.tagGuids = tags;
  n.__isset.tagGuids = !tags.empty();
  n.__set_contentHash(Md5Bytes(note.content));
  n.__set_contentLength(static_cast<int32_t>(note.content.size()));
  if (!n.__isset.created) n.__set_created(clock_());
  if (!n.__isset.updated) n.__set_updated(n.created);
  if (!n.__isset.active) n.__set_active(true);
  // The charge covers the content and the resource bodies: 500 bytes of content and one 2000-byte
  // image charge 2500 bytes.
  int64_t uploaded = static_cast<int64_t>(note.content.size());
  std::vector<srapi::Resource> resources = note.resources;
  for (auto& r : resources) uploaded += StoreResource(a, r, n.guid, nullptr);
  ChargeUpload(a, uploaded);
  db_->PutBlob(a.id, n.guid, kContent, note.content);
  n.__set_updateSequenceNum(NextUsn(a));
  StoreNote(a, n);
  tx.Commit();
  out = n;
  // The reply omits content and tag names, and lists the resources with their assigned guids,
  // hashes and numbers but without bodies.
  out.content.clear();
  out.__isset.content = false;
  out.tagNames.clear();
  out.__isset.tagNames = false;
  out.resources = resources;
  out.__isset.resources = !resources.empty();
}

// Fields sent replace the stored ones. A resource list, when sent, is the
// note's new set: listed resources are stored (each with a new update number),
// the others are dropped. A listed resource is the note's existing one of the
// same guid or, without a guid, of the same data digest (clients send an
// unchanged resource as its data's size and digest only).
void CServiceBackend::updateNote(srapi::Note& out, const std::string& token,
                                 const srapi::Note& note) {
  // A sent notebookGuid, even empty, goes through ResolveNotebook, so an empty one moves the note
  // to the default notebook. `updated` becomes now unless the client sends it.
  std::lock_guard lock(mutex_);
  Db::Tx tx(*db_);
  const Account a = Authorize(token);
  if (!note.__isset.guid) ThrowUser(SRAPIErrorCode::DATA_REQUIRED, "Note.guid");
  srapi::Note n = GetObject<srapi::Note>(a, kNote, note.guid, "Note.guid");
  if (note.__isset.title) {
    CheckText(true, note.title, kNoteTitleRule, "Note.title");
    n.__set_title(note.title);
  }
  int64_t uploaded = 0;
  if (note.__isset.content) {
    CheckContent(note);
    n.__set_contentHash(Md5Bytes(note.content));
    n.__set_contentLength(static_cast<int32_t>(note.content.size()));
    db_->PutBlob(a.id, n.guid, kContent, note.content);
    uploaded += static_cast<int64_t>(note.content.size());
  }
  if (note.__isset.notebookGuid) n.__set_notebookGuid(ResolveNotebook(a, note));
  if (note.__isset.tagGuids || note.__isset.tagNames) {
    n.tagGuids = ResolveTags(a, note);
    n.__isset.tagGuids = !n.tagGuids.empty();
  }
  if (note.__isset.created) n.__set_created(note.created);
  n.__set_updated(note.__isset.updated ? note.updated : clock_());
  if (note.__isset.deleted) n.__set_deleted(note.deleted);
  if (note.__isset.active) n.__set_active(note.active);
  if (note.__isset.attributes) n.__set_attributes(note.attributes);
  std::vector<srapi::Resource> resources = note.resources;
  if (note.__isset.resources) {
    auto previous = NoteResources(a, n.guid);
    std::set<std::string> kept;
    // Matching goes in list order, each match recording its guid in `kept`. Stored resources left
    // unclaimed are deleted below without an expunged entry.
    for (auto& r : resources) {
      const srapi::Resource* match = MatchResource(r, previous, kept);
      uploaded += StoreResource(a, r, n.guid, match);
      kept.insert(r.guid);
    }
    for (const auto& p : previous) {
      if (kept.count(p.guid)) continue;
      Db::Stmt(*db_, "DELETE FROM objects WHERE account_id = ? AND guid = ?")
          .Bind(1, a.id)
          .Bind(2, p.guid)
          .Step();
      db_->DeleteBlobs(a.id, p.guid);
    }
  }
  // Charges only new bytes: changed content plus sent resource bodies.
  ChargeUpload(a, uploaded);
  n.__set_updateSequenceNum(NextUsn(a));
  StoreNote(a, n);
  tx.Commit();
  out = n;
  out.resources = resources;
  // Resources appear in the reply only when the client sent a list.
  out.__isset.resources = note.__isset.resources && !resources.empty();
}

int32_t CServiceBackend::expungeNote(const std::string& token, const std::string& guid) {
  // Checks that the note exists, expunges it with its resources, and returns the account's new
  // count.
  std::lock_guard lock(mutex_);
  Db::Tx tx(*db_);
  const Account a = Authorize(token);
  GetObject<srapi::Note>(a, kNote, guid, "Note.guid");
  ExpungeNoteLocked(a, guid);
  const int32_t count = UpdateCount(a);
  tx.Commit();
  return count;
}

// All or nothing: one unknown guid expunges none of them.
int32_t CServiceBackend::expungeNotes(const std::string& token,
                                      const std::vector<std::string>& guids) {
  std::lock_guard lock(mutex_);
  Db::Tx tx(*db_);
  const Account a = Authorize(token);
  // The set removes duplicates and sorts by guid, which fixes the order of the new numbers. A
  // NotFound partway through rolls back the notes already expunged.
  for (const auto& g : std::set<std::string>(guids.begin(), guids.end())) {
    GetObject<srapi::Note>(a, kNote, g, "Note.guid");
    ExpungeNoteLocked(a, g);
  }
  const int32_t count = UpdateCount(a);
  tx.Commit();
  return count;
}

void CServiceBackend::getResource(srapi::Resource& out, const std::string& token,
                                  const std::string& guid, bool withData, bool withRecognition,
                                  bool withAttributes, bool withAlternateData) {
  std::lock_guard lock(mutex_);
  const Account a = Authorize(token);
  out = GetObject<srapi::Resource>(a, kResource, guid, "Resource.guid");
  AttachBodies(a, out, withData, withRecognition, withAlternateData);
  if (!withAttributes) out.__isset.attributes = false;
}

int32_t CServiceBackend::updateResource(const std::string& token, const srapi::Resource& resource) {
  // Width, height, duration and attributes not sent keep their stored values. Data, recognition,
  // alternate data and mime follow StoreResource's rules with the stored resource as previous. The
  // stored noteGuid always wins over the sent one.
  std::lock_guard lock(mutex_);
  Db::Tx tx(*db_);
  const Account a = Authorize(token);
  if (!resource.__isset.guid) ThrowUser(SRAPIErrorCode::DATA_REQUIRED, "Resource.guid");
  const auto old = GetObject<srapi::Resource>(a, kResource, resource.guid, "Resource.guid");
  srapi::Resource r = resource;
  if (!r.__isset.width && old.__isset.width) r.__set_width(old.width);
  if (!r.__isset.height && old.__isset.height) r.__set_height(old.height);
  if (!r.__isset.duration && old.__isset.duration) r.__set_duration(old.duration);
  if (!r.__isset.attributes && old.__isset.attributes) r.__set_attributes(old.attributes);
  const int64_t uploaded = StoreResource(a, r, old.noteGuid, &old);
  ChargeUpload(a, uploaded);
  tx.Commit();
  return r.updateSequenceNum;
}

void CServiceBackend::getResourceData(std::string& out, const std::string& token,
                                      const std::string& guid) {
  std::lock_guard lock(mutex_);
  const Account a = Authorize(token);
  GetObject<srapi::Resource>(a, kResource, guid, "Resource.guid");
  db_->GetBlob(a.id, guid, kData, out);
}

void CServiceBackend::getResourceRecognition(std::string& out, const std::string& token,
                                             const std::string& guid) {
  std::lock_guard lock(mutex_);
  const Account a = Authorize(token);
  GetObject<srapi::Resource>(a, kResource, guid, "Resource.guid");
  db_->GetBlob(a.id, guid, kRecognition, out);
}

void CServiceBackend::getResourceAlternateData(std::string& out, const std::string& token,
                                               const std::string& guid) {
  std::lock_guard lock(mutex_);
  const Account a = Authorize(token);
  GetObject<srapi::Resource>(a, kResource, guid, "Resource.guid");
  db_->GetBlob(a.id, guid, kAlternate, out);
}

void CServiceBackend::getResourceAttributes(srapi::ResourceAttributes& out,
                                            const std::string& token, const std::string& guid) {
  std::lock_guard lock(mutex_);
  // Returns the stored attributes even when they were never set, as an empty struct.
  const auto r = GetObject<srapi::Resource>(Authorize(token), kResource, guid, "Resource.guid");
  out = r.attributes;
}

void CServiceBackend::getAds(std::vector<srapi::Ad>& out, const std::string& token,
                             const srapi::AdParameters& parameters) {
  std::lock_guard lock(mutex_);
  Authorize(token);
  // Remembers the parameters of the latest call for LastAdParameters, and replies with the
  // configured ads.
  lastAdParameters_ = parameters;
  out = config_.ads;
}

void CServiceBackend::SetAds(std::vector<srapi::Ad> ads) {
  // Replaces the ads getAds returns, under the same lock getAds takes.
  std::lock_guard lock(mutex_);
  config_.ads = std::move(ads);
}

srapi::AdParameters CServiceBackend::LastAdParameters() {
  // A copy taken under the lock, so it never mixes two calls' parameters.
  std::lock_guard lock(mutex_);
  return lastAdParameters_;
}

// ---- refused methods ----

void CServiceBackend::getRandomAd(srapi::Ad&, const std::string& t, const srapi::AdParameters&) {
  // The methods below authorize the token, then refuse with PERMISSION_DENIED. Each puts its own
  // method name in the parameter.
  Refuse(t, "NoteStore.getRandomAd");
}
void CServiceBackend::listTagsByNotebook(std::vector<srapi::Tag>&, const std::string& t,
                                         const std::string&) {
  Refuse(t, "NoteStore.listTagsByNotebook");
}
void CServiceBackend::untagAll(const std::string& t, const std::string&) {
  Refuse(t, "NoteStore.untagAll");
}
void CServiceBackend::findNotes(srapi::FindNotesResult&, const std::string& t,
                                const srapi::NoteFilter&, int32_t, int32_t) {
  Refuse(t, "NoteStore.findNotes");
}
void CServiceBackend::findNoteCounts(srapi::FindNoteCountsResult&, const std::string& t,
                                     const srapi::NoteFilter&, bool) {
  Refuse(t, "NoteStore.findNoteCounts");
}
void CServiceBackend::getNoteTagNames(std::vector<std::string>&, const std::string& t,
                                      const std::string&) {
  Refuse(t, "NoteStore.getNoteTagNames");
}
int32_t CServiceBackend::expungeInactiveNotes(const std::string& t) {
  Refuse(t, "NoteStore.expungeInactiveNotes");
}
void CServiceBackend::copyNote(srapi::Note&, const std::string& t, const std::string&,
                               const std::string&) {
  Refuse(t, "NoteStore.copyNote");
}
void CServiceBackend::getResourceByHash(srapi::Resource&, const std::string& t, const std::string&,
                                        const std::string&, bool, bool, bool) {
  Refuse(t, "NoteStore.getResourceByHash");
}
int64_t CServiceBackend::getAccountSize(const std::string& t) {
  Refuse(t, "NoteStore.getAccountSize");
}
// Takes no token and no lock. It throws a system exception with PERMISSION_DENIED as its code and
// the method name as its message.
void CServiceBackend::getPublicNotebook(srapi::Notebook&, int32_t, const std::string&) {
  srapi::SRAPISystemException e;
  e.errorCode = SRAPIErrorCode::PERMISSION_DENIED;
  e.__set_message("NoteStore.getPublicNotebook");
  throw e;
}
void CServiceBackend::createSharedNotebook(srapi::SharedNotebook&, const std::string& t,
                                           const srapi::SharedNotebook&) {
  Refuse(t, "NoteStore.createSharedNotebook");
}
void CServiceBackend::listSharedNotebooks(std::vector<srapi::SharedNotebook>&,
                                          const std::string& t) {
  Refuse(t, "NoteStore.listSharedNotebooks");
}
int32_t CServiceBackend::expungeSharedNotebooks(const std::string& t, const std::vector<int64_t>&) {
  Refuse(t, "NoteStore.expungeSharedNotebooks");
}
void CServiceBackend::createLinkedNotebook(srapi::LinkedNotebook&, const std::string& t,
                                           const srapi::LinkedNotebook&) {
  Refuse(t, "NoteStore.createLinkedNotebook");
}
void CServiceBackend::updateLinkedNotebook(srapi::LinkedNotebook&, const std::string& t,
                                           const srapi::LinkedNotebook&) {
  Refuse(t, "NoteStore.updateLinkedNotebook");
}
void CServiceBackend::listLinkedNotebooks(std::vector<srapi::LinkedNotebook>&,
                                          const std::string& t) {
  Refuse(t, "NoteStore.listLinkedNotebooks");
}
int32_t CServiceBackend::expungeLinkedNotebook(const std::string& t, int64_t) {
  Refuse(t, "NoteStore.expungeLinkedNotebook");
}
void CServiceBackend::authenticateToSharedNotebook(srapi::AuthenticationResult&, const std::string&,
                                                   const std::string& t) {
  Refuse(t, "NoteStore.authenticateToSharedNotebook");
}
void CServiceBackend::getSharedNotebookByAuth(srapi::SharedNotebook&, const std::string& t) {
  Refuse(t, "NoteStore.getSharedNotebookByAuth");
}
void CServiceBackend::emailNote(const std::string& t, const srapi::NoteEmailParameters&) {
  Refuse(t, "NoteStore.emailNote");
}

}  // namespace scrivora::service
