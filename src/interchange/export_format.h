#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Pieces of the export file format shared by its writer and its reader:
// the DTD address, the date form and the base64 layout. Pure; thread-safe.
namespace scrivora {

// The public address of the export file's DTD, named in its document type
// declaration and never fetched.
inline constexpr std::u16string_view kExportDtdUrl =
    u"https://xml.scrivora.com/pub/scrivora-export.dtd";

// "%04u%02u%02uT%02u%02u%02uZ" of a day number, without any zone shift and
// with the fraction of a second dropped; empty for a value without fields.
std::u16string FormatExportDate(double day_number);
// Reads that form (all six fields); false for anything else.
bool ParseExportDate(std::u16string_view text, double& day_number);

// Appends the bytes in base64 as the export file lays them out: CR LF, then
// lines of at most 76 characters each ended by CR LF.
void AppendBase64Lines(std::u16string& out, std::span<const uint8_t> bytes);

// The number of characters AppendBase64Lines writes for `size` bytes.
uint64_t Base64LinesLength(uint64_t size);

}  // namespace scrivora
