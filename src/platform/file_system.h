#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scrivora::platform {

// File-system facilities the logs and folders rely on. Paths are UTF-8. All
// functions are thread-safe.

// The user's home folder: $HOME, else the password database's entry, else
// empty.
std::string HomeFolder();

// Creates the folder with all missing parents (mode 0700 for new ones); a
// folder that already exists counts as success.
bool CreateDirectories(const std::string& path);

// A regular file of a folder with its last-write time (ms since 1970 UTC).
struct FolderEntry {
  std::string name;
  int64_t last_write_ms = 0;
};
// The regular files of `folder` whose names start with `prefix` and end with
// `suffix`; empty when the folder cannot be read.
std::vector<FolderEntry> ListFiles(const std::string& folder, std::string_view prefix,
                                   std::string_view suffix);

// The size of a file; false when it cannot be found.
bool GetFileSize(const std::string& path, uint64_t& size);

// Kinds of volume a path lives on, numbered as the drive types the logs name.
enum DriveType : uint32_t {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdrom = 5,
  kDriveRamdisk = 6,
};

// The drive type of the file system holding `path` (or its nearest existing
// parent): network file systems are Remote, tmpfs and ramfs RAMDisk, ISO 9660
// and UDF CDROM, a file system on a block device the kernel marks removable
// Removable, any other Fixed. A path starting with two slashes or two
// backslashes names a network share and is Remote; Unknown when nothing can
// be asked.
uint32_t GetDriveType(const std::string& path);

// The drive type for a file-system magic number (statfs f_type), without the
// removable-device check: Remote, RAMDisk, CDROM or Fixed.
uint32_t DriveTypeOfFileSystem(int64_t magic);

// The mount point of the file system holding `path` (the longest mount point
// of the process's mount table that contains the path's real location);
// empty when it cannot be told.
std::string MountPointOf(const std::string& path);

// The path of the running program (/proc/self/exe); empty when unknown.
std::string ExecutablePath();

}  // namespace scrivora::platform
