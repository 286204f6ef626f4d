#pragma once

#include <string>
#include <string_view>
#include <vector>

// Validation of SRML against the SRML DTD with libxml2's text reader. The DTD
// and the three XHTML entity sets are served from the library's own copies;
// every other external entity or DTD a document asks for is refused, so a
// document can make the library read neither a local file nor the network.
// Thread-safe (each call has its own reader; the loader is process-wide and
// installed once).
namespace scrivora {

enum class SrmlValidity {
  Valid,
  Invalid,      // read completely, but not valid against the DTD
  ReadError,    // not well-formed, or the reader failed while reading
  ReaderError,  // the reader could not be created
};

// One message of the reader: its line and its text up to the first line
// break.
struct DtdMessage {
  int line = 0;
  std::string text;
};

// Reads the whole document with entity substitution, default attributes from
// the DTD and validation; messages (when wanted) collect what the reader
// reported.
SrmlValidity ValidateSrml(std::string_view srml, std::vector<DtdMessage>* messages = nullptr);

// The local file name a DTD or entity request maps to ("srml.dtd",
// "xhtml-lat1.ent", …); empty for every other request. `url` is the address
// the reader asks for, `public_id` its public identifier (either may be
// null).
std::string_view LocalDataFileFor(const char* url, const char* public_id);

}  // namespace scrivora
