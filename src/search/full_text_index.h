#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/srbase.h"
#include "store/tran.h"

// The full-text index: per note a few rows of lower-cased text (title, plain
// body text, tag names) in an FTS3 table of the store file, with the note's
// uid and the text's kind beside each row. Written only at a commit, read by
// the note filter. Superseded rows are never deleted, only detached (their
// uid set to 0).
namespace scrivora {

// Where an index entry's text came from (fts_aux.type).
enum FullTextType : uint32_t {
  kFullTextAll = 0,    // detach: every type
  kFullTextBody = 1,   // CONTENT_PLAIN
  kFullTextTitle = 2,  // the note's name
  kFullTextTags = 3,   // TAGSLIST or the names of the linked tags
};

// The text as it is stored: every byte up to 0x20 and every no-break space
// (C2 A0) is a separator; separators before the first other byte are
// dropped and every other run of them becomes one space.
std::string NormalizeIndexText(std::string_view utf8);

// The FTS3 match expression of one full-text item of a query: the pattern,
// in double quotes when it was quoted, then '*' when it is a prefix; UTF-8
// (a surrogate unit becomes "?", as in the index texts).
std::string FullTextMatchExpression(std::u16string_view pattern, bool quoted, bool prefix);

// The index of one database object. Open and the commit's update run under
// the database's write lock; searches run on the calling thread's own
// connection. The flags are atomic; the rest holds no state.
class CFullTextIndex {
 public:
  static constexpr uint32_t kOpen = 0x1;
  // The tables were (re)created at this open: existing notes are not in it.
  static constexpr uint32_t kCreated = 0x2;

  explicit CFullTextIndex(CSRBase& database) : database_(database) {}
  CFullTextIndex(const CFullTextIndex&) = delete;
  CFullTextIndex& operator=(const CFullTextIndex&) = delete;

  // Creates the tables, or validates them and recreates them when they have
  // another shape (setting kCreated when that worked; a failed create does
  // not fail the open), and marks the index open. BASE_NOT_OPEN when the
  // database is not open.
  bool Open();
  // Marks the index closed (the store is closing).
  void Close() { flags_ = 0; }
  uint32_t flags() const { return flags_.load(); }
  bool IsOpen() const { return (flags() & kOpen) != 0; }

  // Adds one entry with the normalised text (bound as a BLOB) in a
  // transaction of its own (or the caller's). The empty text writes nothing
  // and gives false; CANT_INSERT_FTS_TABLE when a statement fails. A text
  // that cannot be bound throws CDBException "text='…'".
  bool AddText(uint32_t uid, uint32_t type, std::string_view utf8);
  // Detaches the note's entries of `type` (kFullTextAll: every type).
  // CANT_DELETE_FTS_TABLE when the statement fails.
  bool Detach(uint32_t uid, uint32_t type);
  // Detaches every entry of each uid, in one transaction.
  bool DetachAll(std::span<const uint32_t> uids);
  // The distinct uids of the entries matching the FTS3 expression (bound as
  // a BLOB), in `uids` (replaced). True when at least one was found. A
  // detached entry gives uid 0, which is never a note.
  bool Search(std::string_view expression, std::vector<uint32_t>& uids);

  // The commit's update: for every created or modified note of the unit of
  // work (uid order), each new, modified or index-only title, plain text or
  // tags attribute detaches the note's entries of its type (modified notes
  // only) and adds its lower-cased text; then every removed item's entries
  // are detached. Results of the single statements are not checked.
  void UpdateForCommit(CTran& tran);

 private:
  bool CreateTables(CConnection& connection);

  CSRBase& database_;
  std::atomic<uint32_t> flags_{0};
};

// The before-commit stage of the index (plugged in by the composition root).
class CFullTextCommitStage final : public ICommitStage {
 public:
  explicit CFullTextCommitStage(std::shared_ptr<CFullTextIndex> index) : index_(std::move(index)) {}
  bool BeforeCommit(CTran& tran, uint32_t flags) override;
  CFullTextIndex& index() const { return *index_; }

 private:
  std::shared_ptr<CFullTextIndex> index_;
};

// Opens the index at the end of opening a store and closes it with the store.
class CFullTextOpenStage final : public IOpenStage {
 public:
  explicit CFullTextOpenStage(std::shared_ptr<CFullTextIndex> index) : index_(std::move(index)) {}
  bool OpenIndex(CSRBase& database) override;
  void Closing(CSRBase& database) override;

 private:
  std::shared_ptr<CFullTextIndex> index_;
};

// The index of a database composed with it (search/database_root.h), or
// null for a store composed without it.
CFullTextIndex* FullTextIndexOf(const CSRBase& database);

}  // namespace scrivora
