#include "content/dtd_validator.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <cstring>
#include <mutex>

#include "content/embedded_files.h"
#include "content/html_entities.h"
#include "content/srml_document.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

// Entity substitution, default attributes from the DTD, validation; and no
// network as a second guard behind the loader.
constexpr int kReaderOptions =
    XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_NONET;

// The reader's base address. Documents name the DTD by its absolute address,
// so this is never read; it only has to be something.
constexpr char kBaseAddress[] = "srml-note.xml";

xmlParserInputPtr LoadDataFile(const char* url, const char* id, xmlParserCtxtPtr context) {
  const std::string_view name = LocalDataFileFor(url, id);
  const EmbeddedFile* file = name.empty() ? nullptr : FindEmbeddedFile(name);
  if (!file) return nullptr;  // refused: nothing else is ever read
  xmlParserInputBufferPtr buffer = xmlParserInputBufferCreateMem(
      file->data.data(), static_cast<int>(file->data.size()), XML_CHAR_ENCODING_UTF8);
  if (!buffer) return nullptr;
  xmlParserInputPtr input = xmlNewIOInputStream(context, buffer, XML_CHAR_ENCODING_UTF8);
  if (!input) {
    xmlFreeParserInputBuffer(buffer);
    return nullptr;
  }
  // Relative addresses inside the DTD (the entity sets) resolve against the
  // address it was asked for.
  input->filename = reinterpret_cast<const char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(url)));
  return input;
}

void InstallLoader() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(LoadDataFile);
  });
}

// Keeps libxml2's messages off the standard error stream of the thread.
void IgnoreMessage(void*, xmlErrorPtr) {}

struct Collector {
  std::vector<DtdMessage>* messages;
};

void CollectMessage(void* arg, xmlErrorPtr error) {
  auto* collector = static_cast<Collector*>(arg);
  if (!collector->messages || !error) return;
  std::string text = error->message ? error->message : "";
  text = text.substr(0, text.find_first_of("\r\n"));
  collector->messages->push_back({error->line, std::move(text)});
}

}  // namespace

std::string_view LocalDataFileFor(const char* url, const char* public_id) {
  struct DataFile {
    std::string name, url, public_id;
  };
  static const std::vector<DataFile> files = [] {
    const std::string dtd_url = Utf16ToUtf8(kSrmlDtdUrl);
    const std::string folder = dtd_url.substr(0, dtd_url.rfind('/') + 1);
    std::vector<DataFile> list{{"srml.dtd", dtd_url, {}}};
    for (auto set : {html::EntitySet::Latin1, html::EntitySet::Symbol, html::EntitySet::Special}) {
      const std::string name = Utf16ToUtf8(html::EntitySetFileName(set));
      list.push_back({name, folder + name, Utf16ToUtf8(html::EntitySetPublicId(set))});
    }
    return list;
  }();
  for (const DataFile& file : files) {
    if ((url && file.url == url) ||
        (public_id && !file.public_id.empty() && file.public_id == public_id)) {
      return file.name;
    }
  }
  return {};
}

SrmlValidity ValidateSrml(std::string_view srml, std::vector<DtdMessage>* messages) {
  InstallLoader();
  xmlSetStructuredErrorFunc(nullptr, IgnoreMessage);
  if (srml.size() > INT32_MAX) return SrmlValidity::ReaderError;
  xmlTextReaderPtr reader = xmlReaderForMemory(srml.data(), static_cast<int>(srml.size()),
                                               kBaseAddress, "UTF-8", kReaderOptions);
  if (!reader) return SrmlValidity::ReaderError;
  Collector collector{messages};
  xmlTextReaderSetStructuredErrorHandler(reader, CollectMessage, &collector);
  int rc;
  while ((rc = xmlTextReaderRead(reader)) == 1) {
  }
  // A document that is not well-formed still counts as "valid" to the
  // reader; the read's result tells.
  const bool valid = xmlTextReaderIsValid(reader) == 1;
  xmlFreeTextReader(reader);
  if (rc != 0) return SrmlValidity::ReadError;
  return valid ? SrmlValidity::Valid : SrmlValidity::Invalid;
}

}  // namespace scrivora
