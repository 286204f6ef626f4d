/*
 * Implements SettingsKey over one INI-style text file. Each call parses the whole file into a
 * SettingsFile. Changes go through Modify, which, under a process-wide mutex, reads the file,
 * edits one section and writes the whole text through a temporary file renamed over the old one.
 * Reads take no lock, so they see the file either before or after a concurrent write, never in
 * between. Lines the parser drops are lost at the next write.
 */
#include "platform/settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/file_system.h"

namespace scrivora::platform {
namespace {

// The file as ordered sections of ordered lines "name=escaped value".
struct SettingsFile {
  // path is the header without its brackets; values keep their file order.
  struct Section {
    std::string path;
    std::vector<std::pair<std::string, std::string>> values;
  };
  std::vector<Section> sections;

  static SettingsFile Read(const std::string& file) {
    SettingsFile result;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      // Removing a trailing CR lets files with CRLF line ends parse.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        result.sections.push_back({line.substr(1, line.size() - 2), {}});
        continue;
      }
      const size_t eq = line.find('=');
      // Lines before the first header, lines without '=' and lines with an empty name are dropped.
      if (eq == std::string::npos || eq == 0 || result.sections.empty()) continue;
      // The split is at the first '=', so a value may itself contain '='.
      result.sections.back().values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return result;
  }

  // Output always uses LF line ends; a section with no values is still written as its header
  // alone.
  std::string Text() const {
    std::string out;
    for (const Section& s : sections) {
      out += "[" + s.path + "]\n";
      for (const auto& [name, value] : s.values) out += name + "=" + value + "\n";
    }
    return out;
  }

  // The first section with that path wins; a later duplicate header is unreachable here but is
  // kept when the file is rewritten.
  Section* Find(std::string_view path) {
    for (Section& s : sections) {
      if (s.path == path) return &s;
    }
    return nullptr;
  }
};

bool ValidName(std::string_view name) {
  // A leading '[' is refused because a line such as "[x=]" would be read back as a section header.
  if (name.empty() || name.front() == '[') return false;
  return name.find_first_of("=\r\n") == std::string_view::npos;
}

// Values are stored verbatim, one per line (so a hand-written "*:\Data" means
// what it says): a line break cannot be part of one.
bool ValidValue(std::string_view value) {
  return value.find_first_of("\r\n") == std::string_view::npos;
}

// Writes the text next to the file and renames it over the file.
bool WriteAtomically(const std::string& file, const std::string& text) {
  // The temporary file sits in the same folder, so the rename stays on one file system. The pid
  // keeps other processes from sharing the name, and WriteMutex serialises writers within this
  // process.
  const std::string temp = file + ".tmp." + std::to_string(getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  // Loops over short writes; a write returning 0 or less stops the loop and fails.
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename so the renamed file holds the full text.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(temp.c_str(), file.c_str()) == 0) return true;
  // On any failure the temporary file is removed and the old file stays as it was.
  std::remove(temp.c_str());
  return false;
}

std::mutex& WriteMutex() {
  static std::mutex m;
  return m;
}

// Applies `change` to the key's section and writes the file; false when the
// change reports nothing changed or the file cannot be written.
template <class F>
bool Modify(const std::string& path, F&& change) {
  std::lock_guard lock(WriteMutex());
  const std::string folder = SettingsFolder();
  // The folder is created before reading, so a first write on a new machine succeeds.
  if (!CreateDirectories(folder)) return false;
  const std::string file = SettingsFilePath();
  SettingsFile settings = SettingsFile::Read(file);
  SettingsFile::Section* section = settings.Find(path);
  if (!section) {
    settings.sections.push_back({path, {}});
    section = &settings.sections.back();
  }
  // When the change reports nothing changed, nothing is written, so a section created just above
  // for an absent key is not added to the file.
  if (!change(*section)) return false;
  return WriteAtomically(file, settings.Text());
}

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string SettingsFolder() {
  // The override is used as given; only the XDG and home fallbacks get the "Scrivora" folder
  // appended.
  if (std::string dir = EnvOrEmpty("SCRIVORA_CONFIG_DIR"); !dir.empty()) return dir;
  if (std::string xdg = EnvOrEmpty("XDG_CONFIG_HOME"); !xdg.empty()) return xdg + "/Scrivora";
  return HomeFolder() + "/.config/Scrivora";
}

std::string SettingsFilePath() {
  return SettingsFolder() + "/settings.ini";
}

bool SettingsKey::GetString(std::string_view name, std::string& value) const {
  // A missing or unreadable file reads as having no sections, so the result is false.
  SettingsFile settings = SettingsFile::Read(SettingsFilePath());
  const SettingsFile::Section* section = settings.Find(path_);
  if (!section) return false;
  for (const auto& [n, v] : section->values) {
    if (n == name) {
      value = v;
      return true;
    }
  }
  return false;
}

bool SettingsKey::SetString(std::string_view name, std::string_view value) {
  if (!ValidName(name) || !ValidValue(value)) return false;
  return Modify(path_, [&](SettingsFile::Section& section) {
    for (auto& [n, v] : section.values) {
      if (n == name) {
        // The first match is replaced in place, keeping its position; a new name is appended at
        // the end of the section.
        v = value;
        return true;
      }
    }
    section.values.emplace_back(name, value);
    return true;
  });
}

bool SettingsKey::DeleteValue(std::string_view name) {
  return Modify(path_, [&](SettingsFile::Section& section) {
    for (auto it = section.values.begin(); it != section.values.end(); ++it) {
      if (it->first == name) {
        // Only the first match is removed; a later duplicate name remains and is then found by
        // GetString.
        section.values.erase(it);
        return true;
      }
    }
    return false;
  });
}

}  // namespace scrivora::platform
