#pragma once

#include <cstdint>
#include <string>

#include "store/connection.h"
#include "store/db_transaction.h"
#include "store/rw_lock.h"

namespace scrivora {

class CSRBase;

// What a note list shows of one note. Missing values are 0 or empty.
struct NoteSummary {
  uint32_t uid = 0;
  uint32_t notebook = 0;  // NOTEBOOK, or NOTEBOOKOLD for a trashed note
  std::u16string title;
  std::u16string author;
  std::u16string content;  // only with kLoadNoteContent
  std::u16string tags;     // only with kLoadNoteTagText
  double created = 0;
  double updated = 0;
  double deleted = 0;
  double subject_date = 0;
  std::u16string source;
  std::u16string source_url;
  std::u16string source_app;
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;
  bool is_deleted = false;
  bool sync_required = false;
  uint32_t size = 0;
};

// Load flags.
inline constexpr uint32_t kLoadNoteContent = 0x1;
inline constexpr uint32_t kLoadNoteTagText = 0x2;

// Reads note summaries from the committed state of a store: one pass over a
// note's attribute rows, then its size and whether it must be uploaded. It
// holds only the database (which must outlive it) and never a unit of work.
// Thread-safe: each load runs on the calling thread's connection under the
// database's read lock.
class CNoteLoader {
 public:
  explicit CNoteLoader(CSRBase& database) : database_(database) {}

  CSRBase& database() const { return database_; }

  // Holds the database's read lock and one SQL read transaction on the
  // calling thread's connection while it lives: the loads made meanwhile on
  // this thread read one state and lock the store file once, not once per
  // statement. Throws CDBException when the store cannot be read.
  class Batch {
   public:
    explicit Batch(const CNoteLoader& loader);
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    CConnection& connection() const { return *connection_; }

   private:
    ReadLockGuard lock_;
    ConnectionRef connection_;
    CDBTransaction transaction_;
  };

  // Fills `summary` afresh for `uid`. A uid that does not exist gives a
  // summary with only its uid set. Throws CDBException when the store cannot
  // be read (a closed store among them); `summary` then holds what was read.
  void Load(uint32_t uid, uint32_t flags, NoteSummary& summary) const;

 private:
  CSRBase& database_;
};

}  // namespace scrivora
