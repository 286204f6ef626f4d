#pragma once

#include <string>
#include <string_view>

#include "platform/settings_store.h"

namespace scrivora {

// The settings key of this version and of the previous one, as the registry
// would name them; the settings store files them under these paths.
inline constexpr std::u16string_view kSettingsKeyPath = u"Software\\Scrivora";
inline constexpr std::u16string_view kPreviousSettingsKeyPath = u"Software\\Scrivora3";

// Value names of the folders.
inline constexpr std::string_view kScrivoraPathValue = "ScrivoraPath";
inline constexpr std::string_view kDatabasePathValue = "DatabasePath";
inline constexpr std::string_view kLogPathValue = "LogPath";
inline constexpr std::string_view kDefaultScrivoraPathValue = "DefaultScrivoraPath";
inline constexpr std::string_view kDefaultDatabasePathValue = "DefaultDatabasePath";

// "Software\Scrivora", or "Software\Scrivora\<subkey>".
std::u16string SettingsKeyPath(std::u16string_view subkey = {});

// The library's folders. Each result ends with "/" and the folder is created
// with its parents when missing (a failure to create is not reported: the
// caller's own file operation will fail instead). Sources, first that gives a
// value:
//   application data: setting "ScrivoraPath"; $U3_DEVICE_DOCUMENT_PATH +
//     "/Scrivora"; ($U3_APP_DATA_PATH or the local application-data folder) +
//     "/Scrivora/Scrivora"
//   databases: setting "DatabasePath"; application data + "Databases"
//   logs: setting "LogPath"; application data + "Logs"
//   previous version's data: "DefaultScrivoraPath" of the previous key; local
//     application-data folder + "/Scrivora/Scrivora"
//   previous version's databases: "DefaultDatabasePath" of the previous key;
//     previous data + "Databases3"
// The settings and environment are read on every call. Thread-safe.
class CPaths {
 public:
  CPaths();

  std::u16string ScrivoraPath() const;
  std::u16string DatabasePath() const;
  std::u16string LogPath() const;
  std::u16string PreviousScrivoraPath() const;
  std::u16string PreviousDatabasePath() const;

  platform::SettingsKey& Settings() { return settings_; }
  platform::SettingsKey& PreviousSettings() { return previous_settings_; }

 private:
  std::u16string Stored(const platform::SettingsKey& key, std::string_view name) const;

  platform::SettingsKey settings_;
  platform::SettingsKey previous_settings_;
};

// The user's local application-data folder: $XDG_DATA_HOME, else
// ~/.local/share; "/Application Data" when there is no home folder at all.
std::u16string LocalAppDataFolder();

// A stored folder value made usable. The portable form "*:" followed by a
// backslash, a slash or nothing means "on the volume the program runs from":
// there are no drive letters here, so "*:" becomes the mount point of the
// file system holding the executable (`volume_root`, "/" for the root file
// system) and the backslashes after it become slashes. Any other value is a
// path and stays as it is.
std::u16string ExpandPortablePath(std::u16string_view value, std::u16string_view volume_root);

// The folder text with a "/" appended unless it already ends in "/" or "\".
std::u16string WithSeparator(std::u16string_view folder);

}  // namespace scrivora
