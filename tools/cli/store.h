// An open store for one command: the file is held exclusively by this
// process (advisory lock) from open to close, so two scrivora programs never
// work on one store at once, and the open fails at once while any other
// process writes to the store. Not thread-safe.
#ifndef SCRIVORA_TOOLS_CLI_STORE_H
#define SCRIVORA_TOOLS_CLI_STORE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scrivora/scrivora.h"

namespace scrivora::cli {

// The file name of the default store inside the database folder.
inline constexpr std::string_view kDefaultStoreName = "notes.db";

// The default store: kDefaultStoreName in the database folder the library
// reports (created when missing).
std::string DefaultStorePath();

// Where the store is and whether the user named it (for the hints the
// program prints).
struct StoreLocation {
  std::string path;
  bool isDefault = true;
};

class Store {
 public:
  enum class Mode { kExisting, kCreate };

  // Opens the store; kCreate first makes an empty file (and its folders) when
  // there is none. Throws a Failure when the store is missing (kExisting), in
  // use by another process, or cannot be opened.
  Store(const StoreLocation& location, Mode mode);
  ~Store();
  Store(const Store&) = delete;
  // Throws the Failure of a missing store (or a folder in its place) without
  // opening or locking anything.
  static void RequireFile(const StoreLocation& location);
  Store& operator=(const Store&) = delete;

  SR_DATABASE* db() const { return db_; }
  const std::string& path() const { return path_; }
  // True when this open created the file.
  bool created() const { return created_; }

  std::vector<uint32_t> Notebooks() const;
  std::vector<uint32_t> Tags() const;
  std::vector<uint32_t> ActiveNotes() const;
  std::vector<uint32_t> DeletedNotes() const;
  std::vector<uint32_t> Resources() const;
  std::vector<uint32_t> SavedSearches() const;

  // The item's name; the uid in decimal when it has none.
  std::string Name(uint32_t uid) const;
  // The item among `items` with the name: an exact match first, else the
  // only one equal ignoring ASCII case. 0 when none.
  uint32_t Find(const std::vector<uint32_t>& items, std::string_view name) const;
  // The notebook or tag with the name; throws a Failure when there is none.
  uint32_t Notebook(std::string_view name) const;
  uint32_t Tag(std::string_view name) const;
  // Throws a Failure when `uid` is no note of the store (active or trashed).
  void RequireNote(uint32_t uid) const;

 private:
  std::string path_;
  int lockFd_ = -1;
  SR_DATABASE* db_ = nullptr;
  bool created_ = false;
};

}  // namespace scrivora::cli

#endif  // SCRIVORA_TOOLS_CLI_STORE_H
