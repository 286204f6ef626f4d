#include "names.h"

#include <string>

#include "failure.h"
#include "text.h"

namespace scrivora::cli {

void RequireFreeName(const Store& store, const std::vector<uint32_t>& items, std::string_view kind,
                     std::string_view name, uint32_t except) {
  for (const uint32_t uid : items) {
    if (uid != except && EqualsIgnoringAsciiCase(store.Name(uid), name)) {
      throw Failure(kExitFailed,
                    "a " + std::string(kind) + " named \"" + store.Name(uid) + "\" exists already");
    }
  }
}

}  // namespace scrivora::cli
