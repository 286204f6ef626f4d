#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/guid.h"

// Helpers the sending steps share: guid texts as the service writes them,
// the attributes of an item that have a change to upload, and item names as
// they are sent. Used on the run's thread.
namespace scrivora {

class CSRBase;
class CItem;

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case.
std::string ServiceGuidText(const Guid& guid);

// The identity of one stored attribute value.
struct AttrKey {
  uint32_t aid = 0;
  uint32_t afl = 0;
};

// The attributes of an item with an unsent change (csn > 0), or all of them
// with `all` (an item never sent, or a run that sends everything again), in
// (aid, afl) order. Takes the read lock.
std::vector<AttrKey> ReadAttrKeys(CSRBase& database, uint32_t uid, bool all);
bool HasAid(const std::vector<AttrKey>& keys, uint32_t aid);
// A LINK key of the aid on the given side (index and link direction bits).
bool HasLinkKey(const std::vector<AttrKey>& keys, uint32_t aid, uint32_t side);

// Whether a stored value of the aid (and afl, unless 0) has an unsent change.
// Takes the read lock.
bool HasUnsentChange(CSRBase& database, uint32_t uid, uint32_t aid, uint32_t afl = 0);

// The item's name in UTF-8 without leading and trailing spaces (0x20); empty
// when it has none.
std::string SentName(const CItem& item);

// Link flags compared when a stored row is matched to a side: index, the
// forward and back bits, and the type.
inline constexpr uint32_t kLinkSideMask = 0xFFFF003F;

}  // namespace scrivora
