/*
 * Looks up the build-generated file table by exact name, scanning it linearly; the first match
 * wins.
 */
#include "content/embedded_files.h"

namespace scrivora {

std::span<const EmbeddedFile> EmbeddedFiles() {
  return {kEmbeddedFiles, kEmbeddedFileCount};
}

const EmbeddedFile* FindEmbeddedFile(std::string_view name) {
  for (const EmbeddedFile& file : EmbeddedFiles()) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

}  // namespace scrivora
