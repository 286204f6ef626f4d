#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/digest.h"
#include "store/item_tables.h"
#include "store/srbase.h"
#include "store/tran.h"

// Resource bytes: inline in attrs as a BLOB while they are shorter than 1024
// bytes, otherwise in the resources table, named by a LONG row id. Callers
// always write a BLOB; the commit moves the bytes where they belong, so
// readers never care where they are.
namespace scrivora {

// Bytes from this size on leave attrs for the resources table.
inline constexpr size_t kExternalDataThreshold = 1024;

// The resources table: uid (the owning resource's uid, also the row id), the
// MD5 of the data and the data.
extern const TableSpec kResourcesTable;

// Creates the table when it is missing or has another shape (inline data in
// attrs is untouched); a table of another shape that holds rows is recreated
// only after the store was copied aside. A table whose shape cannot be read
// fails with CANT_OPEN_DATABASE. Runs on the opening thread under the write lock.
bool CreateOrValidateResourcesTable(CSRBase& database, CConnection& connection);

// The bytes of a stored resource, wherever they live. False with
// ATTR_NOT_FOUND when it has no data, CANT_SELECT_RESOURCES_TABLE when its
// row is missing. Takes the read lock.
bool GetResourceData(CSRBase& database, uint32_t resource, std::vector<uint8_t>& bytes);

// The data size of a resource as the unit of work has it: its
// RESOURCE_DATA_SIZE when present, else the length of its inline bytes, else
// that of its stored row.
uint64_t ResourceDataSize(CTran& tran, const CItem& resource);

// Creates a resource named `name` for a note the unit of work can get, with
// the bytes inline (none when empty), their size and MD5, and links the note
// to it. The new resource's uid, or 0 with the thread's error code (nothing
// is left behind).
uint32_t AddResourceToNote(CTran& tran, uint32_t note, std::u16string_view name,
                           std::span<const uint8_t> bytes);

// The data of the first of the note's stored resources, in link order, whose
// name is exactly `name`. False (ITEM_NOT_FOUND) when none is.
bool GetNoteResourceByName(CSRBase& database, uint32_t note, std::u16string_view name,
                           std::vector<uint8_t>& bytes);

// Whether one of the note's resources (as the unit of work has them) has a
// 16-byte RESOURCE_DATA_MD5 equal to `digest`.
bool NoteHasResourceWithMd5(CTran& tran, uint32_t note, const Md5Digest& digest);

// First step of every commit: a created or modified resource that no note
// lists (no RESOURCE attribute) and that is no alternative resource is
// killed. Refuses only when a kill fails.
class CResourceOrphanStage final : public ICommitStage {
 public:
  bool BeforeCommit(CTran& tran, uint32_t flags) override;
};

// After the summary tables: moves the bytes of created or modified resources
// between attrs and the resources table by their size (a failed move keeps
// them inline and the commit goes on), then deletes the rows of the
// resources this unit of work deletes (a failure there refuses the commit).
class CResourceStorageStage final : public ICommitStage {
 public:
  bool BeforeCommit(CTran& tran, uint32_t flags) override;
};

// Creates or validates the resources table when a store opens.
class CResourcesTableOpenStage final : public IOpenStage {
 public:
  bool OpenTables(CSRBase& database, CConnection& connection) override;
};

}  // namespace scrivora
