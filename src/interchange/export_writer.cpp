/*
 * Writes notes of an open store as one XML export document. Export writes the prolog and the
 * sr-export start tag, then for each listed uid WriteNote reads the note under the database's read
 * lock. NoteBuilder turns the note's attribute rows into a note element, which is serialised and
 * sent through WriteText and WriteBytes to the borrowed ISRExportStream. CSRExportFile gathers
 * those bytes and writes them to the file in pieces of 256 KiB or more, so a write failure shows
 * up at a drain or at Finish. Every failure lands in the writer's error_, the last one winning;
 * later notes are still written, and the progress hook may cancel between notes.
 */
#include "interchange/export_writer.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "content/srml_document.h"
#include "content/xml_dom.h"
#include "interchange/export_format.h"
#include "runtime/global.h"
#include "runtime/guid.h"
#include "runtime/text.h"
#include "runtime/time.h"
#include "store/db_exception.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/rw_lock.h"
#include "store/srbase.h"
#include "store/stages/resource_data.h"

namespace scrivora {
namespace {

// Indexed by the ExportError value, so the order must follow the enum: NONE is 0 and
// EXPORT_CANCELLED is 8.
constexpr std::string_view kExportErrorNames[] = {"NONE",
                                                  "BASE_NOT_OPEN",
                                                  "ITEM_NOT_FOUND",
                                                  "INVALID_ITEM_TYPE",
                                                  "INVALID_ATTR_DATA",
                                                  "INVALID_ATTR_TYPE",
                                                  "CANT_WRITE_STREAM",
                                                  "CANT_ADD_ELEMENT",
                                                  "EXPORT_CANCELLED"};

// CSRExportFile writes to the file once its buffer holds at least this many bytes.
constexpr size_t kFileBuffer = 256 * 1024;
// The largest UTF-8 piece WriteText sends at once; kPieceUnits comes to 341 units, and 341 × 3 =
// 1023 bytes stays within it.
constexpr size_t kPieceBytes = 1024;
// Each UTF-16 unit becomes at most three bytes.
constexpr size_t kPieceUnits = kPieceBytes / 3;

// Where a stored attribute goes in a `note` or `resource` element.
struct AttrElement {
  // The well-known attribute, turned into this database's aid through the database each time a row
  // is matched.
  Wk aid;
  std::u16string_view name;
};

// Rows whose aid matches an entry become children of one note-attributes element; BuildNote tests
// its named cases first, so this table is only reached for other aids.
constexpr AttrElement kNoteAttributes[] = {{Wk::SUBJECT_DATE, u"subject-date"},
                                           {Wk::LATITUDE, u"latitude"},
                                           {Wk::LONGITUDE, u"longitude"},
                                           {Wk::ALTITUDE, u"altitude"},
                                           {Wk::AUTHOR, u"author"},
                                           {Wk::SOURCE, u"source"},
                                           {Wk::SOURCEURL, u"source-url"},
                                           {Wk::SOURCEAPP, u"source-application"}};

// Resource rows matched here go under resource-attributes; several entries share Wk values with
// the note table but land in a different parent.
constexpr AttrElement kResourceAttributes[] = {
    {Wk::SOURCEURL, u"source-url"},      {Wk::TIMESTAMP, u"timestamp"},
    {Wk::LATITUDE, u"latitude"},         {Wk::LONGITUDE, u"longitude"},
    {Wk::ALTITUDE, u"altitude"},         {Wk::CAMERA_MAKE, u"camera-make"},
    {Wk::CAMERA_MODEL, u"camera-model"}, {Wk::RECO_TYPE, u"reco-type"},
    {Wk::FILE_NAME, u"file-name"}};

// Numeric resource values written as direct children of the resource element, not under
// resource-attributes.
constexpr AttrElement kResourceValues[] = {{Wk::RESOURCE_WIDTH, u"width"},
                                           {Wk::RESOURCE_HEIGHT, u"height"},
                                           {Wk::RESOURCE_DURATION, u"duration"}};

// Element order of a finished note; rows arrive sorted by aid, so children are appended in that
// order and then rearranged with this list.
constexpr std::u16string_view kNoteOrder[] = {u"title", u"content",         u"created", u"updated",
                                              u"tag",   u"note-attributes", u"resource"};
// Element order of a finished resource, applied after all its rows have been turned into children.
constexpr std::u16string_view kResourceOrder[] = {u"data",
                                                  u"mime",
                                                  u"width",
                                                  u"height",
                                                  u"duration",
                                                  u"recognition",
                                                  u"resource-attributes",
                                                  u"alternate-data"};
// Order of resource-attributes children, including the attachment element that BuildResource
// writes by hand.
constexpr std::u16string_view kResourceAttributesOrder[] = {
    u"source-url",  u"timestamp",    u"latitude",  u"longitude", u"altitude",
    u"camera-make", u"camera-model", u"reco-type", u"file-name", u"attachment"};
// Order of note-attributes children, the same names as kNoteAttributes.
constexpr std::u16string_view kNoteAttributesOrder[] = {
    u"subject-date", u"latitude", u"longitude",  u"altitude",
    u"author",       u"source",   u"source-url", u"source-application"};

// One row of "SELECT data, aid, afl, csn FROM attrs WHERE uid = ?".
struct Row {
  // The stored bytes; never empty, since ReadRows skips empty values.
  std::vector<uint8_t> data;
  uint32_t aid;
  // Flags of the value: AflType gives its type, and for links the index and direction bits matter.
  uint32_t afl;
};

// All non-empty values of one item in aid then afl order, copied out so the statement is finished
// before any element is built.
std::vector<Row> ReadRows(CConnection& connection, uint32_t uid) {
  std::vector<Row> rows;
  CStatement st =
      connection.Statement("SELECT data, aid, afl, csn FROM attrs WHERE uid = ? ORDER BY aid, afl");
  st.BindUInt(1, uid);
  while (st.Step() == SQLITE_ROW) {
    const std::span<const uint8_t> data = st.ColumnBlob(0);
    if (data.empty()) continue;  // empty values are never written
    rows.push_back({{data.begin(), data.end()}, st.ColumnUInt(1), st.ColumnUInt(2)});
  }
  return rows;
}

// True for a link row at index 0 whose forward and back bits equal those of side; other bits of
// side play no part.
bool IsLinkTo(const Row& row, uint32_t side) {
  return AflType(row.afl) == kLinkAfl && (row.afl & kAflIndexMask) == 0 &&
         (row.afl & (kAflForwardLink | kAflBackLink)) == (side & (kAflForwardLink | kAflBackLink));
}

// The row's bytes read as packed 4-byte uids in native order; trailing bytes that make no whole
// uid are dropped, so 10 bytes give 2 uids.
std::vector<uint32_t> Links(const Row& row) {
  std::vector<uint32_t> uids(row.data.size() / 4);
  std::memcpy(uids.data(), row.data.data(), uids.size() * 4);
  return uids;
}

// Renders snprintf output, which is plain ASCII here, as UTF-16.
std::u16string Ascii(const char* text) {
  return AsciiToUtf16(text);
}

}  // namespace

// A code outside the table comes back in decimal, so 9 gives "9" and -1 gives "-1".
std::string ExportErrorName(int32_t code) {
  if (code >= 0 && static_cast<size_t>(code) < std::size(kExportErrorNames)) {
    return std::string(kExportErrorNames[code]);
  }
  return std::to_string(code);
}

// Rounds by adding total - 1 to 200 × index before dividing by 2 × total: 1 of 3 gives 202 / 6 =
// 33, 2 of 3 gives 402 / 6 = 67, and 1 of 8 (exactly 12.5) gives 207 / 16 = 12.
int32_t ProgressPercent(uint64_t index, uint64_t total) {
  if (total == 0) return 100;
  return static_cast<int32_t>((200 * index + total - 1) / (2 * total));
}

// --- Streams and progress ---

bool CSRExportFile::Write(CSRExportWriter& writer, const void* bytes, size_t count) {
  // An empty write never forces a drain.
  if (count == 0) return true;
  buffer_.append(static_cast<const char*>(bytes), count);
  // Bytes stay buffered until the buffer reaches 256 KiB; the whole buffer, not only the new
  // bytes, then goes to the file in one write.
  return buffer_.size() < kFileBuffer || Drain(writer);
}

bool CSRExportFile::Finish(CSRExportWriter& writer) {
  // Only bytes still held are written; an empty buffer succeeds without touching the file.
  return buffer_.empty() || Drain(writer);
}

bool CSRExportFile::Drain(CSRExportWriter& writer) {
  uint32_t written = 0;
  const bool wrote = file_.Write(buffer_.data(), static_cast<uint32_t>(buffer_.size()), &written);
  // A write that reports success but stores fewer bytes than asked still fails, and is recorded
  // below as a full disk; a write that reports failure keeps the stream's own error code.
  const bool ok = wrote && written == buffer_.size();
  // The buffer is emptied even on failure, so the bytes of a failed drain are dropped and Finish
  // does not try them again.
  buffer_.clear();
  if (ok) return true;
  error_ = wrote ? ENOSPC : file_.LastErrorCode();
  writer.set_error(ExportError::CANT_WRITE_STREAM);
  return false;
}

void CSRExportProgress::Begin(CSRExportWriter&) {
  // The begin callback always receives 0.
  if (begin_) begin_(0);
}

void CSRExportProgress::Progress(CSRExportWriter& writer, uint32_t index, uint32_t total,
                                 bool* cancel) {
  if (!progress_) return;
  // The flag goes straight to the callback, which may set it to stop the export before the next
  // note.
  progress_(ProgressPercent(index, total), cancel);
  if (*cancel) writer.set_error(ExportError::EXPORT_CANCELLED);
}

void CSRExportProgress::End(CSRExportWriter&) {
  // The end callback always receives 100, even after a cancel.
  if (end_) end_(100);
}

// --- One note ---

// Builds one note element from the store, under the database's read lock.
// A failed child is recorded in the writer and makes the note fail; the
// rest of the note is still built.
class CSRExportWriter::NoteBuilder {
 public:
  // Borrows the writer for error codes and the connection its caller holds under the read lock;
  // the builder must not outlive either.
  NoteBuilder(CSRExportWriter& writer, CConnection& connection, bool exclude_tags)
      : writer_(writer),
        db_(writer.database_),
        connection_(connection),
        exclude_tags_(exclude_tags) {}

  // False once any child of the note failed, including the resource failures that record no error
  // code.
  bool ok() const { return ok_; }

  // Walks the note's rows once: the first rendered content is kept, missing title and content get
  // defaults afterwards, link rows expand into resources or tags, and mapped attributes share one
  // note-attributes element made on first use.
  void BuildNote(uint32_t uid, CXMLElement& note) {
    CXMLElement* attributes = nullptr;
    bool has_title = false;
    bool has_content = false;
    for (const Row& row : ReadRows(connection_, uid)) {
      // The title is the note's own text value at aid 0; an empty or unrenderable title is not
      // written, so the placeholder below takes its place.
      if (row.aid == 0 && row.afl == kTextAfl) {
        std::u16string title;
        if (Render(row, title) && !title.empty()) {
          Text(note, u"title", title);
          has_title = true;
        }
      } else if (row.aid == Aid(Wk::CONTENT) && !has_content) {
        std::u16string content;
        if (Render(row, content)) {
          note.AppendNew<CXMLElement>(u"content")->AppendNew<CXMLCData>(std::move(content));
          has_content = true;
        }
      } else if (row.aid == Aid(Wk::DATE_CREATED)) {
        Value(note, u"created", row);
      } else if (row.aid == Aid(Wk::DATE_UPDATED)) {
        Value(note, u"updated", row);
      } else if (row.aid == Aid(Wk::RESOURCE) && IsLinkTo(row, kListSide)) {
        for (uint32_t resource : Links(row)) BuildResource(resource, note);
      } else if (row.aid == Aid(Wk::CATEGORY) && IsLinkTo(row, kNoteTagSide)) {
        if (!exclude_tags_) {
          // One tag element per linked tag, in link order; with exclude_tags the row is still
          // claimed here and writes nothing.
          for (uint32_t tag : Links(row)) Tag(tag, note);
        }
      } else if (const AttrElement* mapped = Find(kNoteAttributes, row.aid)) {
        if (!attributes) attributes = note.AppendNew<CXMLElement>(u"note-attributes");
        Value(*attributes, mapped->name, row);
      }
    }
    // Every note gets a title and a content element, so the document keeps the same shape even for
    // a note with neither.
    if (!has_title) Text(note, u"title", u"Untitled note");
    if (!has_content) {
      note.AppendNew<CXMLElement>(u"content")->AppendNew<CXMLCData>(EmptyNoteContent());
    }
    // Rearranges the children into kNoteOrder, since they were appended in aid order.
    note.MoveChildrenLast(kNoteOrder);
    if (attributes) attributes->MoveChildrenLast(kNoteAttributesOrder);
  }

 private:
  // Well-known attributes have database-specific aids, so every comparison looks them up through
  // the database.
  uint32_t Aid(Wk wk) const { return db_.aid(wk); }

  template <size_t N>
  const AttrElement* Find(const AttrElement (&table)[N], uint32_t aid) const {
    for (const AttrElement& entry : table) {
      if (Aid(entry.aid) == aid) return &entry;
    }
    return nullptr;
  }

  // Records the error in the writer, replacing any earlier one, and fails the note.
  void Failed(ExportError error) {
    writer_.set_error(error);
    ok_ = false;
  }

  // An empty text leaves an empty element with no content node.
  static void Text(CXMLElement& parent, std::u16string_view name, std::u16string_view text) {
    CXMLElement* element = parent.AppendNew<CXMLElement>(std::u16string(name));
    if (!text.empty()) element->AppendNew<CXMLContent>(std::u16string(text));
  }

  // A value that cannot be rendered leaves no element at all; Render has already recorded why.
  void Value(CXMLElement& parent, std::u16string_view name, const Row& row) {
    std::u16string text;
    if (Render(row, text)) Text(parent, name, text);
  }

  // A stored value as text by its type; false (the failure recorded) for a
  // value too short for its type or a type that has no text form.
  bool Render(const Row& row, std::u16string& text) {
    const std::vector<uint8_t>& d = row.data;
    // Checks only a minimum size for fixed-width types; longer data is accepted and only its
    // leading bytes are read.
    auto need = [&](size_t size) {
      if (d.size() >= size) return true;
      Failed(ExportError::INVALID_ATTR_DATA);
      return false;
    };
    // Large enough for any uint32_t or int64_t in decimal, sign included.
    char buffer[32];
    switch (static_cast<AttrType>(AflType(row.afl))) {
      case AttrType::UINT: {
        if (!need(4)) return false;
        uint32_t value;
        std::memcpy(&value, d.data(), 4);
        std::snprintf(buffer, sizeof buffer, "%u", value);
        text = Ascii(buffer);
        return true;
      }
      case AttrType::TEXT: {
        // Stored text may end in NUL bytes; they are stripped before conversion so they never
        // reach the XML.
        std::string_view utf8(reinterpret_cast<const char*>(d.data()), d.size());
        while (!utf8.empty() && utf8.back() == '\0') utf8.remove_suffix(1);
        if (Utf8ToUtf16(utf8, text)) return true;
        Failed(ExportError::INVALID_ATTR_DATA);
        return false;
      }
      case AttrType::DATE: {
        if (!need(8)) return false;
        double value;
        std::memcpy(&value, d.data(), 8);
        // Dates are stored as a day number and written in the export date form.
        text = FormatExportDate(value);
        return true;
      }
      case AttrType::GUID: {
        if (!need(16)) return false;
        Guid guid;
        std::memcpy(&guid, d.data(), 16);
        // A GUID needs its full 16 bytes; only those are copied.
        text = GuidToText(guid);
        return true;
      }
      case AttrType::LONG: {
        if (!need(8)) return false;
        int64_t value;
        std::memcpy(&value, d.data(), 8);
        std::snprintf(buffer, sizeof buffer, "%" PRId64, value);
        text = Ascii(buffer);
        return true;
      }
      default:
        Failed(ExportError::INVALID_ATTR_TYPE);
        return false;
    }
  }

  void Tag(uint32_t tag, CXMLElement& note) {
    std::string name;
    // A tag whose name cannot be read is left out.
    if (!item_store::ReadText(connection_, tag, 0, kTextAfl, name)) return;
    Text(note, u"tag", Utf8ToUtf16(name));
  }

  // The resource's bytes in base64; false when they cannot be read.
  bool Data(CXMLElement& parent, std::u16string_view name, uint32_t resource) {
    // Reads the resource's bytes through the resource store by uid; the element is only created
    // once they were read, so a failure adds nothing.
    std::vector<uint8_t> bytes;
    if (!GetResourceData(db_, resource, bytes)) return false;
    CXMLElement* element = parent.AppendNew<CXMLElement>(std::u16string(name));
    element->attributes.emplace(u"encoding", u"base64");
    std::u16string text;
    // The base64 text is built whole in memory before it becomes a content node; n bytes take
    // Base64LinesLength(n) characters.
    AppendBase64Lines(text, bytes);
    element->AppendNew<CXMLContent>(std::move(text));
    return true;
  }

  void BuildResource(uint32_t uid, CXMLElement& note) {
    item_store::ItemHeader header;
    // A link to anything but a resource fails the note without a code.
    if (!item_store::ReadHeader(connection_, uid, header) || header.type != kTypeResource) {
      ok_ = false;
      return;
    }
    // The resource element is appended before its rows are read, so its children go in as rows
    // arrive and are rearranged at the end.
    CXMLElement& resource = *note.AppendNew<CXMLElement>(u"resource");
    CXMLElement* attributes = nullptr;
    bool has_data = false;
    bool has_mime = false;
    bool has_alternate = false;
    for (const Row& row : ReadRows(connection_, uid)) {
      if (row.aid == Aid(Wk::RESOURCE_DATA)) {
        // Bytes that cannot be read leave the element empty, as for a
        // resource without data, so the file still reads back.
        has_data = Data(resource, u"data", uid);
        if (!has_data) Failed(ExportError::CANT_ADD_ELEMENT);
      } else if (row.aid == Aid(Wk::RESOURCE_DATA_TYPE)) {
        Value(resource, u"mime", row);
        // Set even when the value could not be rendered; no mime element is then written and no
        // default replaces it.
        has_mime = true;
      } else if (row.aid == Aid(Wk::ALT_RESOURCE) && IsLinkTo(row, kListSide)) {
        // The first alternative whose bytes could be written; a failed try
        // fails the resource even when a later one succeeds.
        for (uint32_t alternate : Links(row)) {
          if (has_alternate) break;
          has_alternate = Data(resource, u"alternate-data", alternate);
          if (!has_alternate) ok_ = false;
        }
      } else if (const AttrElement* value = Find(kResourceValues, row.aid)) {
        Value(resource, value->name, row);
      } else if (row.aid == Aid(Wk::RECODATA) && (row.afl & kAflIndexMask) == 0) {
        std::u16string text;
        if (Render(row, text)) {
          resource.AppendNew<CXMLElement>(u"recognition")->AppendNew<CXMLCData>(std::move(text));
        }
      } else if (row.aid == Aid(Wk::ATTACHMENT)) {
        // The attachment flag is read by hand rather than through Render so it can be written as
        // true or false; any nonzero value counts as true.
        if (AflType(row.afl) != kUIntAfl) {
          Failed(ExportError::INVALID_ATTR_TYPE);
        } else if (row.data.size() < 4) {
          Failed(ExportError::INVALID_ATTR_DATA);
        } else {
          uint32_t flag;
          std::memcpy(&flag, row.data.data(), 4);
          if (!attributes) attributes = resource.AppendNew<CXMLElement>(u"resource-attributes");
          Text(*attributes, u"attachment", flag ? u"true" : u"false");
        }
      } else if (const AttrElement* mapped = Find(kResourceAttributes, row.aid)) {
        if (!attributes) attributes = resource.AppendNew<CXMLElement>(u"resource-attributes");
        Value(*attributes, mapped->name, row);
      }
    }
    // A resource always has data and mime elements: an empty data element when no bytes were
    // written, application/octet-stream when no mime row existed.
    if (!has_data) resource.AppendNew<CXMLElement>(u"data");
    if (!has_mime) Text(resource, u"mime", u"application/octet-stream");
    resource.MoveChildrenLast(kResourceOrder);
    if (attributes) attributes->MoveChildrenLast(kResourceAttributesOrder);
  }

  CSRExportWriter& writer_;
  CSRBase& db_;
  CConnection& connection_;
  bool exclude_tags_;
  // Starts true; only failures clear it.
  bool ok_ = true;
};

// --- The document ---

bool CSRExportWriter::WriteBytes(std::string_view bytes) {
  // Every byte of the document goes through the borrowed stream, which sets its own error code on
  // failure.
  return stream_.Write(*this, bytes.data(), bytes.size());
}

// Converts slices of kPieceUnits units into the reused piece_ buffer, so a large note never needs
// a UTF-8 copy of its whole text.
bool CSRExportWriter::WriteText(std::u16string_view text) {
  bool ok = true;
  for (size_t at = 0; at < text.size(); at += kPieceUnits) {
    piece_.clear();
    AppendUtf16ToUtf8(text.substr(at, kPieceUnits), piece_);
    // Later writes are still attempted after a failure.
    ok = WriteBytes(piece_) && ok;
  }
  return ok;
}

// Builds the note element under the lock, then calls the progress hook and serialises it after the
// lock is released, so neither runs while the database is held.
bool CSRExportWriter::WriteNote(uint32_t uid, bool exclude_tags) {
  std::u16string text;
  CXMLElement note(u"note");
  bool ok = false;
  {
    // The note is read whole under the lock, so other threads see it either
    // before or after a change, never half; the same lock covers the check
    // that the uid names a note.
    ReadLockGuard guard(database_.lock());
    ConnectionRef connection = database_.Connection();
    item_store::ItemHeader header;
    // Both checks return before any text is written, so a missing or wrong uid leaves no element
    // in the document.
    if (!item_store::ReadHeader(*connection, uid, header)) {
      error_ = ExportError::ITEM_NOT_FOUND;
      return false;
    }
    if (header.type != kTypeNote) {
      error_ = ExportError::INVALID_ITEM_TYPE;
      return false;
    }
    NoteBuilder builder(*this, *connection, exclude_tags);
    builder.BuildNote(uid, note);
    // A note whose builder failed is still written; the result only reports the failure.
    ok = builder.ok();
  }
  if (progress_) progress_->OnNote(*this, note, uid);
  note.Write(text, 0, 0);
  // WriteText runs first so the note's text is sent even when its build failed.
  return WriteText(text) && ok;
}

// An exception while reading leaves nothing of that note in the document, since its text is only
// written after the element is complete.
bool CSRExportWriter::WriteNoteOrRecord(uint32_t uid, bool exclude_tags) {
  try {
    return WriteNote(uid, exclude_tags);
  } catch (const CDBException& e) {
    AppLogPrintf("Export: note %u failed: %s", uid, e.Description().c_str());
  } catch (const std::exception& e) {
    AppLogPrintf("Export: note %u failed: %s", uid, e.what());
  }
  // Replaces whatever code the failing note had already recorded.
  error_ = ExportError::CANT_ADD_ELEMENT;
  return false;
}

// Without an open database nothing is written and no progress hook is called.
bool CSRExportWriter::Export(std::span<const uint32_t> notes, bool exclude_tags) {
  if (!database_.IsOpen()) {
    error_ = ExportError::BASE_NOT_OPEN;
    return false;
  }
  if (progress_) progress_->Begin(*this);

  // The prolog is ASCII apart from the DTD address, which is converted to UTF-8.
  std::string prolog =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE sr-export SYSTEM \"";
  AppendUtf16ToUtf8(kExportDtdUrl, prolog);
  prolog += "\">\r\n";
  WriteBytes(prolog);
  std::u16string start = u"<sr-export export-date=\"";
  // Attribute values are escaped; each one's closing quote is written with the next piece.
  xml::AppendEscaped(start, FormatExportDate(Now()));
  if (!application_.empty()) {
    start += u"\" application=\"";
    xml::AppendEscaped(start, application_);
  }
  if (!version_.empty()) {
    start += u"\" version=\"";
    xml::AppendEscaped(start, version_);
  }
  start += u"\">\r\n";
  WriteText(start);  // a failure here does not stop the export

  bool result = true;
  // The note count is narrowed to 32 bits for the progress hook.
  const uint32_t total = static_cast<uint32_t>(notes.size());
  uint32_t calls = 0;
  for (uint32_t index = 0; index < total; ++index) {
    bool cancel = false;
    ++calls;
    // The hook sees the index of the note about to be written, so the percent counts the notes
    // before it.
    if (progress_) progress_->Progress(*this, index, total, &cancel);
    if (cancel) {
      error_ = ExportError::EXPORT_CANCELLED;
      result = false;
      break;
    }
    if (!WriteNoteOrRecord(notes[index], exclude_tags)) result = false;
  }
  bool cancel = false;
  // One last progress call: after a full run calls equals total and the hook gets 100; after a
  // cancel at index i it gets i + 1 of total.
  if (progress_) progress_->Progress(*this, calls, total, &cancel);
  if (cancel) {
    error_ = ExportError::EXPORT_CANCELLED;
    result = false;
  }
  // The end tag and Finish still run after a cancel or failed notes, so the root element is closed
  // whatever happened to the notes.
  if (!WriteBytes("</sr-export>\r\n")) result = false;
  if (!stream_.Finish(*this)) result = false;
  if (progress_) progress_->End(*this);
  return result;
}

}  // namespace scrivora
