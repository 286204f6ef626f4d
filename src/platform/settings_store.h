#pragma once

#include <map>
#include <string>
#include <string_view>

namespace scrivora::platform {

// The per-user settings store standing in for the registry: one text file of
// sections named by key path ("[Software\Scrivora]") holding "name=value"
// lines, UTF-8, in the settings folder. The folder is $SCRIVORA_CONFIG_DIR
// when that is set and non-empty (tests and portable installations), else
// $XDG_CONFIG_HOME/Scrivora, else ~/.config/Scrivora.
std::string SettingsFolder();
std::string SettingsFilePath();

// One key of the settings store, named by its path ("Software\Scrivora").
// Every call reads the file afresh; every change rewrites it atomically (a
// temporary file renamed over the old one), so a crash never leaves half a
// file. Paths, names and values are UTF-8; names compare exactly. Thread-safe:
// changes within the process are serialised.
class SettingsKey {
 public:
  explicit SettingsKey(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }

  // False when the value is absent (or the file cannot be read).
  bool GetString(std::string_view name, std::string& value) const;
  // False when the name cannot be stored (empty, or holding '=', a line
  // break or a leading '['), the value holds a line break, or the file
  // cannot be written. Values are stored verbatim.
  bool SetString(std::string_view name, std::string_view value);
  // False when the value was absent or the file cannot be written.
  bool DeleteValue(std::string_view name);

 private:
  std::string path_;
};

}  // namespace scrivora::platform
