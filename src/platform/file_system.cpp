/*
 * Linux versions of the file-system helpers, built on POSIX calls, statfs, sysfs and /proc. The
 * volume queries first walk a path up to its nearest existing parent with ExistingPath, so they
 * also work for files not yet created. GetDriveType classifies by the file-system magic number
 * first, and only a Fixed result goes on to the sysfs removable check. MountPointOf matches the
 * resolved path against the unescaped entries of the process's mount table.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace scrivora::platform {
namespace {

// File-system magic numbers (linux/magic.h and the file systems' own
// headers) and the drive type each stands for.
struct FileSystemKind {
  int64_t magic;
  uint32_t drive_type;
};
// Searched linearly and the first match wins; a magic number not listed here counts as Fixed.
constexpr FileSystemKind kFileSystemKinds[] = {
    {0x6969, kDriveRemote},                             // NFS
    {0x517B, kDriveRemote},                             // SMB
    {0xFF534D42, kDriveRemote},                         // CIFS
    {0xFE534D42, kDriveRemote},                         // SMB2
    {0x73757245, kDriveRemote},                         // Coda
    {0x5346414F, kDriveRemote},                         // AFS
    {0x6B414653, kDriveRemote},                         // kAFS
    {0x00C36400, kDriveRemote},                         // Ceph
    {0x01021997, kDriveRemote},                         // 9P
    {0x47504653, kDriveRemote},                         // GPFS
    {0x013111A8, kDriveRemote},                         // IBRIX
    {0x0BD00BD0, kDriveRemote},                         // Lustre
    {0x01021994, kDriveRamdisk},                        // tmpfs
    {static_cast<int64_t>(0x858458F6), kDriveRamdisk},  // ramfs
    {0x9660, kDriveCdrom},                              // ISO 9660
    {0x15013346, kDriveCdrom},                          // UDF
};

// "1" in the removable flag of the block device (or of the disk a partition
// belongs to).
bool IsRemovableDevice(dev_t device) {
  // For device 8:1 this is "/sys/dev/block/8:1".
  const std::string base =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  // The device's own flag is tried first; a partition's directory has none, so the disk's flag is
  // then read through "/..". The first readable flag decides, and no readable flag means not
  // removable.
  for (const char* flag : {"/removable", "/../removable"}) {
    std::ifstream in(base + flag);
    char c = 0;
    if (in >> c) return c == '1';
  }
  return false;
}

// The path itself or its nearest existing parent.
std::string ExistingPath(std::string path) {
  struct stat st;
  // For a missing "/a/b/c" this tries "/a/b", then "/a"; a missing "/x" ends at "/"; a relative
  // name without a slash gives "."; an empty path is returned empty.
  while (!path.empty() && ::stat(path.c_str(), &st) != 0) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // A slash at index 0 keeps "/" so the walk never reaches an empty path.
    path.resize(slash == 0 ? 1 : slash);
  }
  return path;
}

// Undoes the octal escapes of /proc/self/mounts ("\040" for a blank).
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Needs three characters after the backslash: "a\040b" becomes "a b", while a short or
    // non-octal escape is copied as is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool Contains(const std::string& mount, const std::string& path) {
  if (mount == "/") return true;
  // The match must end at a component boundary: "/home" contains "/home" and "/home/u" but not
  // "/homes".
  return path.compare(0, mount.size(), mount) == 0 &&
         (path.size() == mount.size() || path[mount.size()] == '/');
}

}  // namespace

std::string HomeFolder() {
  // A HOME that is set but empty falls through to the password database.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  // getpwuid_r fails when the entry does not fit the 4096-byte buffer, and the result is then
  // empty.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) {
    return found->pw_dir ? found->pw_dir : "";
  }
  return "";
}

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  // An existing path succeeds only if it is a directory; an existing file gives false.
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Each prefix ending before a slash is created in turn, starting the search at index 1 so a
  // leading '/' is not an empty prefix: "/a/b" tries "/a", then "/a/b". EEXIST is tolerated, and
  // the final stat confirms that the result is a directory.
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    const std::string part = path.substr(0, pos);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (pos == std::string::npos) break;
  }
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<FolderEntry> ListFiles(const std::string& folder, std::string_view prefix,
                                   std::string_view suffix) {
  std::vector<FolderEntry> result;
  // The deleter closes the directory on every return path.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return result;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // The length check keeps prefix and suffix from overlapping: with prefix "log" and suffix
    // "og", the name "log" is rejected.
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
      continue;
    }
    struct stat st;
    const std::string path = folder + "/" + std::string(name);
    // stat follows symbolic links, so a link to a regular file is listed; "." and ".." are
    // directories and are dropped.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Sub-millisecond parts are truncated: 5 s plus 1 999 999 ns gives 5001.
    result.push_back({std::string(name), static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 +
                                             st.st_mtim.tv_nsec / 1000000});
  }
  return result;
}

bool GetFileSize(const std::string& path, uint64_t& size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

uint32_t DriveTypeOfFileSystem(int64_t magic) {
  for (const FileSystemKind& kind : kFileSystemKinds) {
    if (kind.magic == magic) return kind.drive_type;
  }
  return kDriveFixed;
}

uint32_t GetDriveType(const std::string& path) {
  // Share names are recognised before anything touches the file system.
  if (path.size() >= 2 && (path.starts_with("//") || path.starts_with("\\\\"))) {
    return kDriveRemote;
  }
  if (path.empty()) return kDriveUnknown;
  const std::string existing = ExistingPath(path);
  struct statfs fs;
  if (::statfs(existing.c_str(), &fs) != 0) return kDriveUnknown;
  const uint32_t type = DriveTypeOfFileSystem(static_cast<int64_t>(fs.f_type));
  if (type != kDriveFixed) return type;
  struct stat st;
  // Major number 0 marks a device with no block device behind it, so there is no sysfs flag to
  // read.
  if (::stat(existing.c_str(), &st) == 0 && major(st.st_dev) != 0 && IsRemovableDevice(st.st_dev)) {
    return kDriveRemovable;
  }
  return kDriveFixed;
}

std::string MountPointOf(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath resolves symbolic links, so the match uses the real location and not the name given.
  if (!::realpath(ExistingPath(path).c_str(), resolved)) return "";
  const std::string real = resolved;
  std::ifstream mounts("/proc/self/mounts");
  std::string device, mount_point, rest, best;
  // Only the device and mount-point fields are used; the rest of each line is discarded.
  while (mounts >> device >> mount_point && std::getline(mounts, rest)) {
    const std::string point = UnescapeMountField(mount_point);
    // With ">=", a later entry for the same point replaces an earlier one. For mounts "/" and
    // "/home" and the path "/home/u", the result is "/home".
    if (Contains(point, real) && point.size() >= best.size()) best = point;
  }
  return best;
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the returned count gives the length; a failure or an empty
  // result gives an empty string.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace scrivora::platform
