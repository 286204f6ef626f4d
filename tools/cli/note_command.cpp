// scrivora note add|show|trash|restore|delete
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "args.h"
#include "commands.h"
#include "content.h"
#include "failure.h"
#include "library.h"
#include "notes.h"
#include "output.h"

namespace scrivora::cli {
namespace {

// The file is read in binary so its bytes arrive unchanged. A path that cannot be opened fails
// with status 1.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Failure(kExitFailed, "cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Width and height of a PNG image from its header; false for other data.
bool PngSize(const std::string& data, uint32_t& width, uint32_t& height) {
  // At least 24 bytes are needed: the 8-byte signature, then the header chunk. That chunk holds
  // width and height as big-endian 32-bit values at offsets 16 and 20.
  if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
  // Each byte passes through uint8_t first so a char above 0x7F is not sign-extended. Example:
  // bytes 00 00 01 00 at offset 16 give a width of 256.
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(data[at])) << 24 | uint32_t(uint8_t(data[at + 1])) << 16 |
           uint32_t(uint8_t(data[at + 2])) << 8 | uint32_t(uint8_t(data[at + 3]));
  };
  width = be32(16);
  height = be32(20);
  return true;
}

// Adds the file as a resource of the note; returns how the content shows it.
Media Attach(const Store& store, const Transaction& tran, uint32_t note, const std::string& path) {
  SR_DATABASE* db = store.db();
  const std::string data = ReadFile(path);
  const std::string name = std::filesystem::path(path).filename().string();
  Bstr mime, hash;
  // The type is worked out from the data and the file name. The data's MD5 hash and that type are
  // returned as the Media that AddMedia puts into the content.
  CSRBaseGetMime(data.data(), static_cast<uint32_t>(data.size()), WideText(name), mime.out());
  CSRBaseCreateMD5(data.data(), static_cast<uint32_t>(data.size()), hash.out());
  // Only the file name, without its folder, is stored with the resource.
  const uint32_t resource = SR_CHECKED(CSRBaseAddNoteResource, db, tran.get(), note, WideText(name),
                                       data.data(), static_cast<uint32_t>(data.size()));
  // A zero uid with the flag down still means the resource was not added.
  if (!resource) throw Failure(kExitFailed, "the store could not attach " + path);
  SR_CHECKED(CSRBaseSetResourceMime, db, tran.get(), resource, WideText(mime.utf8()));
  SR_CHECKED(CSRBaseSetResourceFileName, db, tran.get(), resource, WideText(name));
  // Width and height are set only for PNG data.
  if (uint32_t width, height; PngSize(data, width, height)) {
    SR_CHECKED(CSRBaseSetResourceWidth, db, tran.get(), resource, width);
    SR_CHECKED(CSRBaseSetResourceHeight, db, tran.get(), resource, height);
  }
  return {hash.utf8(), mime.utf8()};
}

// The SRML to store from --text (a file, or "-" for standard input).
std::string ContentFrom(Context& context, const Args& args) {
  const std::optional<std::string> source = args.Value("text");
  // Without --text the note gets the SRML of an empty plain text.
  if (!source) return PlainTextToSrml("");
  std::string text;
  if (*source == "-") {
    // The progress display is paused while standard input is read, so it does not mix with what is
    // typed.
    if (context.progress) context.progress->Pause();
    text.assign(std::istreambuf_iterator<char>(*context.in), std::istreambuf_iterator<char>());
    if (context.progress) context.progress->Resume();
  } else {
    text = ReadFile(*source);
  }
  // The kind is detected from the text and, for a file, from its path. Standard input passes an
  // empty name, so only the text decides.
  return ToSrml(text, DetectKind(text, *source == "-" ? "" : *source));
}

int Add(Context& context, const Words& words) {
  const Args args(words,
                  {{"title", true},
                   {"notebook", true},
                   {"tag", true},
                   {"text", true},
                   {"attach", true},
                   {"latitude", true},
                   {"longitude", true},
                   {"altitude", true},
                   {"created", true},
                   {"json"}},
                  "scrivora note add [--title T] [--notebook N] [--tag T]... [--text FILE|-] "
                  "[--attach FILE]... [--latitude X --longitude Y [--altitude Z]] "
                  "[--created YYYY-MM-DD[THH:MM[:SS]]] [--json]");
  args.ExpectPositional(0, 0);
  // All options are parsed and checked before the store is opened, so a usage error never touches
  // the store.
  const std::optional<double> latitude = args.Number("latitude");
  const std::optional<double> longitude = args.Number("longitude");
  const std::optional<double> altitude = args.Number("altitude");
  // A location needs both coordinates. Altitude alone is accepted and is stored without them.
  if (latitude.has_value() != longitude.has_value()) {
    args.Fail("--latitude and --longitude go together");
  }
  std::optional<double> created;
  if (const auto text = args.Value("created")) {
    created = ParseDay(*text);
    // A --created value that ParseDay rejects is a usage failure that quotes the value.
    if (!created) args.Fail("--created needs YYYY-MM-DD[THH:MM[:SS]], not \"" + *text + "\"");
  }
  // The input first: the store stays free while standard input is typed.
  std::string srml = ContentFrom(context, args);
  const Store store(context.store, Store::Mode::kExisting);
  SR_DATABASE* db = store.db();
  // Without --notebook the store's default notebook is used. When that is 0, the notebook call
  // below is skipped.
  const uint32_t notebook = args.Has("notebook") ? store.Notebook(*args.Value("notebook"))
                                                 : SR_CHECKED(CSRBaseGetDefaultNotebook, db);
  std::vector<uint32_t> tags;
  // Tag names are turned into uids before the unit of work starts. Each repeated --tag adds one
  // uid.
  for (const std::string& name : args.Values("tag")) tags.push_back(store.Tag(name));

  // Every change below goes into this one unit of work. A throw before Commit destroys it, and no
  // part of the note reaches the store.
  Transaction tran(db);
  const uint32_t uid =
      SR_CHECKED(CSRBaseCreateNote, db, tran.get(), WideText(args.Value("title").value_or("")), 0u);
  if (!uid) throw Failure(kExitFailed, "the store could not create the note");
  if (notebook && !SR_CHECKED(CSRBaseSetNoteNotebook, db, tran.get(), uid, notebook)) {
    throw Failure(kExitFailed, "the store could not put the note in its notebook");
  }
  if (!tags.empty() && !SR_CHECKED(CSRBaseAddNoteTags, db, tran.get(), uid, tags.data(),
                                   static_cast<uint32_t>(tags.size()))) {
    throw Failure(kExitFailed, "the store could not tag the note");
  }
  std::vector<Media> media;
  for (const std::string& path : args.Values("attach")) {
    media.push_back(Attach(store, tran, uid, path));
  }
  // Resources are attached first so their hashes and types can go into the content before it is
  // set.
  srml = AddMedia(std::move(srml), media);
  if (!SR_CHECKED(CSRBaseSetNoteContent, db, tran.get(), uid, WideText(srml))) {
    throw Failure(kExitFailed, "the store could not set the note's content");
  }
  if (latitude) {
    SR_CHECKED(CSRBaseSetNoteLatitude, db, tran.get(), uid, *latitude);
    // Longitude is always present here, because of the paired check above.
    SR_CHECKED(CSRBaseSetNoteLongitude, db, tran.get(), uid, *longitude);
  }
  if (altitude) SR_CHECKED(CSRBaseSetNoteAltitude, db, tran.get(), uid, *altitude);
  if (created) SR_CHECKED(CSRBaseSetNoteCreatedDate, db, tran.get(), uid, *created);
  // Title from the first line unless one was given, length, digest and the
  // text the search index receives.
  SR_CHECKED(CSRBaseUpdateNoteContentAttributes, db, tran.get(), uid);
  tran.Commit();

  // The title is read back after the commit. Without --title it is therefore the one taken from
  // the first line.
  Bstr title;
  SR_CHECKED(CSRBaseGetNoteTitle, db, uid, title.out());
  if (context.json || args.Has("json")) {
    Json json;
    json.BeginObject().Key("uid").Uint(uid).Key("title").String(title.utf8()).EndObject();
    *context.out << json.text() << '\n';
  } else {
    *context.out << "added note " << uid << " \"" << title.utf8() << "\"\n";
  }
  return kExitOk;
}

// What note show reports for each attached resource; size is the item's data size in bytes.
struct ResourceInfo {
  uint32_t uid;
  std::string mime;
  std::string fileName;
  uint32_t size;
};

std::vector<ResourceInfo> ReadResources(const Store& store, uint32_t note) {
  SR_DATABASE* db = store.db();
  uint32_t* items = nullptr;
  uint32_t count = 0;
  int flag = 0;
  CSRBaseGetNoteResourceItems(db, note, &items, &count, &flag);
  const std::vector<uint32_t> uids = TakeUids(items, count);
  if (flag != 0) FailInLibrary("CSRBaseGetNoteResourceItems");
  std::vector<ResourceInfo> resources;
  for (const uint32_t uid : uids) {
    // This export returns the string itself, so the Bstr takes ownership of it. The file name
    // comes back through an out parameter instead.
    Bstr mime(SR_CHECKED(CSRBaseGetResourceMime, db, uid));
    Bstr fileName;
    SR_CHECKED(CSRBaseGetResourceFileName, db, uid, fileName.out());
    resources.push_back(
        {uid, mime.utf8(), fileName.utf8(), SR_CHECKED(CSRBaseGetItemDataSize, db, uid)});
  }
  return resources;
}

int Show(Context& context, const Words& words) {
  const Args args(words, {{"content"}, {"html"}, {"json"}},
                  "scrivora note show UID [--content|--html] [--json]");
  args.ExpectPositional(1, 1);
  // Asking for both output modes at once is refused as usage.
  if (args.Has("content") && args.Has("html")) args.Fail("--content and --html exclude each other");
  const uint32_t uid = ParseUid(args[0]);
  const Store store(context.store, Store::Mode::kExisting);
  SR_DATABASE* db = store.db();
  // The note is checked with RequireNote before its row, content and resources are read.
  store.RequireNote(uid);
  const NoteRow row = ReadNote(store, uid);
  Bstr content;
  SR_CHECKED(CSRBaseGetNoteContent, db, uid, content.out());
  const std::string srml = content.utf8();
  const std::vector<ResourceInfo> resources = ReadResources(store, uid);

  if (context.json || args.Has("json")) {
    Json json;
    WriteNoteMembers(json.BeginObject(), row);
    json.Key("resources").BeginArray();
    for (const ResourceInfo& r : resources) {
      json.BeginObject().Key("uid").Uint(r.uid).Key("mime").String(r.mime);
      json.Key("file_name").StringOrNull(r.fileName).Key("size").Uint(r.size).EndObject();
    }
    json.EndArray();
    // In JSON, --content adds the raw SRML and --html the converted HTML. With neither option, the
    // plain text is added instead.
    if (args.Has("content")) json.Key("content").String(srml);
    if (args.Has("html")) json.Key("html").String(srml.empty() ? "" : SrmlToHtml(srml));
    if (!args.Has("content") && !args.Has("html")) json.Key("text").String(SrmlToText(srml));
    *context.out << json.EndObject().text() << '\n';
    return kExitOk;
  }
  if (args.Has("content")) {
    *context.out << srml << (srml.ends_with('\n') ? "" : "\n");
    return kExitOk;
  }
  if (args.Has("html")) {
    const std::string html = SrmlToHtml(srml);
    *context.out << html << (html.ends_with('\n') ? "" : "\n");
    return kExitOk;
  }
  std::ostream& out = *context.out;
  out << row.title << '\n';
  // A labelled line is printed only for a non-empty value, so a note without a notebook or tags
  // gets no such line. The labels are padded so the values line up.
  auto field = [&](const char* name, const std::string& value) {
    if (!value.empty()) out << "  " << name << value << '\n';
  };
  field("uid       ", std::to_string(row.uid) + (row.trashed ? " (in the trash)" : ""));
  field("notebook  ", row.notebook);
  std::string tags;
  for (const std::string& tag : row.tags) tags += (tags.empty() ? "" : ", ") + tag;
  field("tags      ", tags);
  field("created   ", FormatDay(row.created, false));
  field("updated   ", FormatDay(row.updated, false));
  // A location of exactly 0, 0 counts as none, and the altitude shows only when it is non-zero.
  if (row.latitude != 0 || row.longitude != 0) {
    std::ostringstream location;
    location << row.latitude << ", " << row.longitude;
    if (row.altitude != 0) location << " (" << row.altitude << " m)";
    field("location  ", location.str());
  }
  field("size      ", std::to_string(row.size) + " bytes");
  for (const ResourceInfo& r : resources) {
    // A resource without a file name is listed as "resource".
    field("attached  ", (r.fileName.empty() ? std::string("resource") : r.fileName) + " (" +
                            r.mime + ", " + std::to_string(r.size) + " bytes)");
  }
  // After a blank line, the note's text as converted from the SRML.
  out << '\n' << SrmlToText(srml);
  return kExitOk;
}

// The values index kUsages in Remove, so both orders must stay in step.
enum class Removal { kTrash, kRestore, kDelete };

int Remove(Context& context, const Words& words, Removal removal) {
  static const char* const kUsages[] = {"scrivora note trash UID", "scrivora note restore UID",
                                        "scrivora note delete UID"};
  const Args args(words, {}, kUsages[static_cast<int>(removal)]);
  args.ExpectPositional(1, 1);
  const uint32_t uid = ParseUid(args[0]);
  const Store store(context.store, Store::Mode::kExisting);
  SR_DATABASE* db = store.db();
  store.RequireNote(uid);
  // The trashed state is read first; it decides which removals are allowed and what delete has to
  // do.
  const bool trashed = SR_CHECKED(CSRBaseIsDeletedNote, db, uid) != 0;
  Transaction tran(db);
  bool done = false;
  std::string message;
  switch (removal) {
    case Removal::kTrash:
      // Trashing a trashed note, or restoring an active one, is refused with status 1 before any
      // change is made.
      if (trashed) throw Failure(kExitFailed, "note " + args[0] + " is in the trash already");
      done = SR_CHECKED(CSRBaseDeleteNote, db, tran.get(), uid);
      message = "moved note " + args[0] + " to the trash";
      break;
    case Removal::kRestore:
      if (!trashed) throw Failure(kExitFailed, "note " + args[0] + " is not in the trash");
      done = SR_CHECKED(CSRBaseRestoreNote, db, tran.get(), uid);
      message = "restored note " + args[0];
      break;
    case Removal::kDelete:
      // Deleting a trashed note removes it for good; an active one goes
      // through the trash first.
      done = (trashed || SR_CHECKED(CSRBaseDeleteNote, db, tran.get(), uid)) &&
             SR_CHECKED(CSRBaseDeleteNote, db, tran.get(), uid);
      message = "deleted note " + args[0] + " for good";
      break;
  }
  // A call that reports no success throws before Commit, so the unit of work is dropped with its
  // changes.
  if (!done) throw Failure(kExitFailed, "the store could not change note " + args[0]);
  tran.Commit();
  *context.out << message << '\n';
  return kExitOk;
}

}  // namespace

// Dispatches by hand rather than through RunSubcommand, with its own fixed usage line listing the
// five sub-commands.
int RunNote(Context& context, const Words& words) {
  const std::string usage = "scrivora note add|show|trash|restore|delete ...";
  if (words.empty()) throw Failure(kExitUsage, "missing note command", "usage: " + usage);
  const Words rest(words.begin() + 1, words.end());
  const std::string& sub = words[0];
  if (sub == "add") return Add(context, rest);
  if (sub == "show") return Show(context, rest);
  if (sub == "trash") return Remove(context, rest, Removal::kTrash);
  if (sub == "restore") return Remove(context, rest, Removal::kRestore);
  if (sub == "delete") return Remove(context, rest, Removal::kDelete);
  throw Failure(kExitUsage, "unknown note command \"" + sub + "\"", "usage: " + usage);
}

}  // namespace scrivora::cli
