// The note loader: records of what a note list shows, read from the committed
// state of a store.
#include "store/note_loader.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "api/callbacks.h"
#include "api/frame.h"
#include "api/handle.h"
#include "platform/sys_string.h"
#include "runtime/error_code.h"
#include "scrivora/scrivora.h"
#include "store/srbase.h"

namespace {

namespace api = scrivora::api;
using scrivora::CNoteLoader;
using scrivora::NoteSummary;

constexpr char16_t kEmpty[] = u"";

// A record handed out for FreeMem, with the text its strings point into. It
// is standard-layout, so the record the caller holds is the object the
// release destroys.
struct NoteRecord {
  SR_NOTE_SUMMARY fields;
  std::u16string text;  // every string of the record, each followed by a NUL
};
static_assert(std::is_standard_layout_v<NoteRecord>);

CNoteLoader* FromHandle(SR_NOTE_LOADER* loader) {
  return reinterpret_cast<CNoteLoader*>(loader);
}

SR_NOTE_LOADER* CreateLoader(SR_DATABASE* database) {
  return api::Guarded([&]() -> SR_NOTE_LOADER* {
    scrivora::CSRBase* db = api::FromHandle(database);
    if (!db) return nullptr;
    return reinterpret_cast<SR_NOTE_LOADER*>(api::NewHandle<CNoteLoader>(*db));
  });
}

// A new record for `uid` with every string empty and every number 0.
NoteRecord* NewRecord(uint32_t uid) {
  NoteRecord* record = api::NewHandle<NoteRecord>();
  SR_NOTE_SUMMARY& f = record->fields;
  f = SR_NOTE_SUMMARY{};
  f.uid = uid;
  for (const SR_WCHAR** s :
       {&f.title, &f.author, &f.content, &f.tags, &f.source, &f.sourceUrl, &f.sourceApplication}) {
    *s = kEmpty;
  }
  return record;
}

// Copies a summary into the record; its strings then point into its text.
void Fill(NoteRecord& record, const NoteSummary& summary) {
  SR_NOTE_SUMMARY& f = record.fields;
  const std::pair<const SR_WCHAR**, const std::u16string*> strings[] = {
      {&f.title, &summary.title},
      {&f.author, &summary.author},
      {&f.content, &summary.content},
      {&f.tags, &summary.tags},
      {&f.source, &summary.source},
      {&f.sourceUrl, &summary.source_url},
      {&f.sourceApplication, &summary.source_app},
  };
  size_t offsets[std::size(strings)];
  record.text.clear();
  for (size_t i = 0; i < std::size(strings); ++i) {
    offsets[i] = record.text.size();
    record.text += *strings[i].second;
    record.text += u'\0';
  }
  for (size_t i = 0; i < std::size(strings); ++i) {
    *strings[i].first = record.text.data() + offsets[i];
  }
  f.notebook = summary.notebook;
  f.created = summary.created;
  f.updated = summary.updated;
  f.deleted = summary.deleted;
  f.subjectDate = summary.subject_date;
  f.latitude = summary.latitude;
  f.longitude = summary.longitude;
  f.altitude = summary.altitude;
  f.isDeleted = summary.is_deleted ? 1 : 0;
  f.syncRequired = summary.sync_required ? 1 : 0;
  f.size = summary.size;
}

void Load(const CNoteLoader& loader, NoteRecord& record, uint32_t flags) {
  NoteSummary summary;
  loader.Load(record.fields.uid, flags, summary);
  Fill(record, summary);
}

}  // namespace

SR_API SR_NOTE_LOADER* SR_CALL CNoteLoaderCreateInstance(SR_DATABASE* database) {
  return CreateLoader(database);
}
SR_API SR_NOTE_LOADER* SR_CALL CreateInstance(SR_DATABASE* database) {
  return CreateLoader(database);
}

SR_API SR_BOOL SR_CALL CNoteLoaderLoadNote(SR_NOTE_LOADER* loader, uint32_t uid,
                                           SR_NOTE_SUMMARY** record, uint32_t flags, int* error) {
  return api::Frame(error, [&]() -> SR_BOOL {
    const CNoteLoader* note_loader = FromHandle(loader);
    if (!note_loader || !record) return scrivora::Fail(scrivora::ErrorCode::INVALID_PARAM);
    *record = nullptr;
    NoteRecord* loaded = NewRecord(uid);
    // Handed out before it is filled: a failed load leaves it to the caller.
    *record = &loaded->fields;
    Load(*note_loader, *loaded, flags);
    return 1;
  });
}

SR_API SR_NOTE_SUMMARY** SR_CALL CNoteLoaderLoadNotes(SR_NOTE_LOADER* loader, const uint32_t* uids,
                                                      uint32_t count, uint32_t flags, int* error) {
  return api::Frame(error, [&]() -> SR_NOTE_SUMMARY** {
    if (count == 0) return nullptr;
    const CNoteLoader* note_loader = FromHandle(loader);
    if (!note_loader || !uids) {
      scrivora::Fail(scrivora::ErrorCode::INVALID_PARAM);
      return nullptr;
    }
    auto** records = static_cast<SR_NOTE_SUMMARY**>(
        scrivora::platform::CoTaskMemAlloc(count * sizeof(SR_NOTE_SUMMARY*)));
    if (!records) throw std::bad_alloc();
    std::fill_n(records, count, nullptr);
    try {
      const CNoteLoader::Batch batch(*note_loader);
      for (uint32_t i = 0; i < count; ++i) {
        NoteRecord* loaded = NewRecord(uids[i]);
        records[i] = &loaded->fields;
        Load(*note_loader, *loaded, flags);
      }
    } catch (...) {
      // The caller gets null, so nothing loaded so far may stay allocated.
      std::for_each_n(records, count, api::ReleaseHandle);
      scrivora::platform::CoTaskMemFree(records);
      throw;
    }
    return records;
  });
}
