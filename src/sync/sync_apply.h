#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/guid.h"
#include "sync/srapi_types.h"

// Receiving changes into the local store: each service object of a download
// is created, updated or removed locally in the run's unit of work, under
// the database's read lock, and the unit of work is committed in batches by
// the engine. An unsent local edit that the service contradicts is kept as a
// copy in the local notebook "Conflicting Changes". Used on the run's thread.
namespace scrivora {

class CSync;

// Resources of a download by guid, ordered by the guid text, each with
// where it is read back from.
using ResourceMap = std::map<std::string, uint64_t>;

// The guids of a download's objects that no stored item had when its apply
// began, looked up together in one read: the apply neither looks one up
// again nor checks it is free when it creates the object's item, until an
// item of the run gets that guid. Only the sync gives items service guids;
// should something else give one of these meanwhile, the store's unique
// guids make the commit fail rather than hold two items of one guid.
class CNewGuids {
 public:
  // From the guids in any order.
  explicit CNewGuids(std::vector<Guid> guids);
  bool IsNew(const Guid& guid) const;
  // An item of the run got `guid`: it is looked up as any other from now on.
  void Given(const Guid& guid);
  size_t size() const { return guids_.size(); }

 private:
  std::vector<Guid> guids_;  // sorted
  std::vector<bool> given_;  // by the index of guids_
};

// The local form of a service guid text ("xxxxxxxx-xxxx-xxxx-xxxx-
// xxxxxxxxxxxx"); the zero guid when the text is none.
Guid GuidFromService(std::string_view text);

// Creates or updates the local counterpart of one service object.
void ApplyNotebook(CSync& engine, const srapi::Notebook& notebook);
void ApplyTag(CSync& engine, const srapi::Tag& tag);
void ApplySavedSearch(CSync& engine, const srapi::SavedSearch& search);
// Also applies the note's resources, taking those listed in `resources` out
// of it (and out of the engine's progress total).
void ApplyNote(CSync& engine, srapi::Note& note, ResourceMap& resources);
// `commitFlags` are those of the engine's commit when due afterwards.
void ApplyResource(CSync& engine, srapi::Resource& resource, uint32_t commitFlags = 0);

// Removes the local item an expunged service object had; a guid without
// local item is skipped.
enum class ExpungedKind { Notebook, Note, Tag, SavedSearch };
void ExpungeLocally(CSync& engine, ExpungedKind kind, const std::string& guid);

}  // namespace scrivora
