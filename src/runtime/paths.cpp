/*
 * Works out the folders where the library keeps its data, databases and logs. Each CPaths getter
 * first reads a value from its settings key and expands the portable "*:" form against the
 * executable's volume. Without a stored value it falls back to environment variables or the user's
 * local data folder. It creates the resulting folder before returning it. The database and log
 * folders build on ScrivoraPath, and the previous-version database folder builds on
 * PreviousScrivoraPath, so a stored data folder also moves the folders under it.
 */
#include "runtime/paths.h"

#include <cstdlib>

#include "platform/file_system.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

std::u16string Env(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable gives an empty text, which callers treat as absent.
  return value ? Utf8ToUtf16(std::string_view(value)) : std::u16string();
}

// The folder with its separator, created with its parents.
std::u16string Folder(std::u16string_view path) {
  std::u16string folder = WithSeparator(path);
  platform::CreateDirectories(Utf16ToUtf8(folder));
  return folder;
}

std::u16string ExecutableVolume() {
  return Utf8ToUtf16(platform::MountPointOf(platform::ExecutablePath()));
}

std::string KeyPath(std::u16string_view path) {
  return Utf16ToUtf8(path);
}

}  // namespace

std::u16string SettingsKeyPath(std::u16string_view subkey) {
  std::u16string path(kSettingsKeyPath);
  if (!subkey.empty()) path.append(u"\\").append(subkey);
  return path;
}

std::u16string WithSeparator(std::u16string_view folder) {
  std::u16string out(folder);
  if (out.empty() || (out.back() != u'/' && out.back() != u'\\')) out.push_back(u'/');
  return out;
}

std::u16string ExpandPortablePath(std::u16string_view value, std::u16string_view volume_root) {
  const bool portable = value.size() >= 2 && value[0] == u'*' && value[1] == u':' &&
                        (value.size() == 2 || value[2] == u'\\' || value[2] == u'/');
  if (!portable) return std::u16string(value);
  std::u16string out(volume_root);
  while (!out.empty() && out.back() == u'/') out.pop_back();
  std::u16string rest(value.substr(2));
  for (char16_t& c : rest) {
    if (c == u'\\') c = u'/';
  }
  // A bare "*:" names the volume root itself: volume "/media/usb" gives "/media/usb/".
  out += rest.empty() ? u"/" : rest;
  return out;
}

std::u16string LocalAppDataFolder() {
  if (std::u16string xdg = Env("XDG_DATA_HOME"); !xdg.empty()) return xdg;
  const std::string home = platform::HomeFolder();
  if (home.empty()) return u"/Application Data";
  return Utf8ToUtf16(std::string_view(home)) + u"/.local/share";
}

CPaths::CPaths()
    : settings_(KeyPath(kSettingsKeyPath)), previous_settings_(KeyPath(kPreviousSettingsKeyPath)) {}

std::u16string CPaths::Stored(const platform::SettingsKey& key, std::string_view name) const {
  std::string value;
  // A failed read and an empty value both mean no setting, so the caller falls back.
  if (!key.GetString(name, value) || value.empty()) return {};
  return ExpandPortablePath(Utf8ToUtf16(std::string_view(value)), ExecutableVolume());
}

std::u16string CPaths::ScrivoraPath() const {
  if (std::u16string stored = Stored(settings_, kScrivoraPathValue); !stored.empty()) {
    return Folder(stored);
  }
  if (std::u16string device = Env("U3_DEVICE_DOCUMENT_PATH"); !device.empty()) {
    return Folder(WithSeparator(device) + u"Scrivora");
  }
  std::u16string base = Env("U3_APP_DATA_PATH");
  if (base.empty()) base = LocalAppDataFolder();
  // WithSeparator on the base gives "<base>/Scrivora/Scrivora" whether or not the variable ended
  // in a slash; Folder then adds the final "/".
  return Folder(WithSeparator(base) + u"Scrivora/Scrivora");
}

std::u16string CPaths::DatabasePath() const {
  if (std::u16string stored = Stored(settings_, kDatabasePathValue); !stored.empty()) {
    return Folder(stored);
  }
  return Folder(ScrivoraPath() + u"Databases");
}

std::u16string CPaths::LogPath() const {
  if (std::u16string stored = Stored(settings_, kLogPathValue); !stored.empty()) {
    return Folder(stored);
  }
  return Folder(ScrivoraPath() + u"Logs");
}

std::u16string CPaths::PreviousScrivoraPath() const {
  if (std::u16string stored = Stored(previous_settings_, kDefaultScrivoraPathValue);
      !stored.empty()) {
    return Folder(stored);
  }
  return Folder(WithSeparator(LocalAppDataFolder()) + u"Scrivora/Scrivora");
}

std::u16string CPaths::PreviousDatabasePath() const {
  if (std::u16string stored = Stored(previous_settings_, kDefaultDatabasePathValue);
      !stored.empty()) {
    return Folder(stored);
  }
  return Folder(PreviousScrivoraPath() + u"Databases3");
}

}  // namespace scrivora
