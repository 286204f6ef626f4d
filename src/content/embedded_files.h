#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// The data files the library carries inside itself, copied from the
// resources folder at build time: the SRML DTD and the XHTML entity sets.
// Constant data; thread-safe.
namespace scrivora {

struct EmbeddedFile {
  std::string_view name;  // the file's name in the resources folder
  std::string_view data;  // its bytes (a NUL follows them)
};

// Every embedded file, in build order.
std::span<const EmbeddedFile> EmbeddedFiles();
// The file of that name; null when there is none.
const EmbeddedFile* FindEmbeddedFile(std::string_view name);

// Defined by the generated source.
extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

}  // namespace scrivora
