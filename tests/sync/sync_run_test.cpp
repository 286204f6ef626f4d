// Sync runs against the reference service on loopback. A second client of
// the service plays the user's other device: it seeds and changes the
// account through the service's own interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "runtime/digest.h"
#include "runtime/text.h"
#include "search/database_root.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/notes.h"
#include "store/open_store.h"
#include "store/rw_lock.h"
#include "store/stages/resource_data.h"
#include "store/tags.h"
#include "store/tran.h"
#include "support/sync_fixture.h"
#include "support/temp_store.h"
#include "sync/note_prefetch.h"
#include "sync/sync_apply.h"
#include "sync/sync_engine.h"
#include "sync/sync_service.h"
#include "sync/sync_state.h"

namespace scrivora {
namespace {

using test::NoteMarkup;

// The engine, with a hook just before the run clears the markers of what it
// received and sent.
class HookedSync final : public CSync {
 public:
  using CSync::CSync;
  std::function<void()> beforeClearing;

 protected:
  bool ReportUnsynced() override {
    const bool all = CSync::ReportUnsynced();
    if (beforeClearing) beforeClearing();
    return all;
  }
};

class SyncRunTest : public test::SyncFixture<HookedSync> {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    other_ = Connect();
    // No advertisements: their refresh would add progress reports and
    // requests to the runs these tests count.
    Service().Backend().SetAds({});
  }

  bool Run(uint32_t flags = 0) {
    events_.ClearLines();
    return engine_->Sync("alice", "alice-pw", flags);
  }

  // --- The other device ---
  srapi::Notebook NewNotebook(const std::string& name) {
    srapi::Notebook nb, out;
    nb.__set_name(name);
    other_->note->createNotebook(out, other_->token(), nb);
    return out;
  }
  srapi::Tag NewTag(const std::string& name, const std::string& parent = "") {
    srapi::Tag tag, out;
    tag.__set_name(name);
    if (!parent.empty()) tag.__set_parentGuid(parent);
    other_->note->createTag(out, other_->token(), tag);
    return out;
  }
  srapi::Note NewNote(const std::string& title, const std::string& notebook,
                      const std::string& body, std::vector<std::string> tags = {},
                      std::vector<srapi::Resource> resources = {}) {
    srapi::Note note, out;
    note.__set_title(title);
    note.__set_notebookGuid(notebook);
    note.__set_content(NoteMarkup(body));
    if (!tags.empty()) note.__set_tagGuids(tags);
    if (!resources.empty()) note.__set_resources(resources);
    other_->note->createNote(out, other_->token(), note);
    return out;
  }
  void UpdateNote(srapi::Note note) {
    srapi::Note out;
    note.__isset.resources = false;
    note.resources.clear();
    other_->note->updateNote(out, other_->token(), note);
  }

  // --- The local store ---
  struct Local {
    uint32_t uid = 0;
    std::u16string name;
  };
  Local ByGuid(const std::string& guid) {
    return Read([&](CTran& tran) {
      Local local;
      if (CItem* item = tran.GetItemByGuid(GuidFromService(guid))) {
        local.uid = item->uid();
        GetName(*item, local.name);
      }
      return local;
    });
  }
  std::u16string NameOfUid(uint32_t uid) {
    return Read([&](CTran& tran) {
      std::u16string name;
      if (CItem* item = tran.GetItem(uid)) GetName(*item, name);
      return name;
    });
  }
  std::string ContentOf(uint32_t uid) {
    return Read([&](CTran& tran) {
      std::string content;
      if (CItem* item = tran.GetItem(uid)) GetNoteContent(tran, *item, content);
      while (!content.empty() && content.back() == '\0') content.pop_back();
      return content;
    });
  }
  uint32_t NotebookOf(uint32_t note) {
    return Read([&](CTran& tran) {
      CItem* item = tran.GetItem(note);
      return item ? GetNoteNotebook(tran, *item) : 0;
    });
  }
  std::vector<uint32_t> TagsOf(uint32_t note) {
    return Read([&](CTran& tran) {
      CItem* item = tran.GetItem(note);
      return item ? GetNoteTags(tran, *item) : std::vector<uint32_t>{};
    });
  }
  std::vector<uint32_t> Members(Wk list) {
    return Read([&](CTran& tran) { return ListMembers(tran, list); });
  }
  uint32_t NotebookNamed(std::u16string_view name) {
    for (uint32_t uid : Members(Wk::NOTEBOOKS)) {
      if (NameOfUid(uid) == name) return uid;
    }
    return 0;
  }
  std::vector<uint32_t> NotesIn(uint32_t notebook) {
    std::vector<uint32_t> notes;
    for (uint32_t uid : Members(Wk::ACTIVE_NOTES)) {
      if (NotebookOf(uid) == notebook) notes.push_back(uid);
    }
    return notes;
  }
  // Whether the note's index entries hold the word.
  bool Indexed(const std::string& word, uint32_t note) {
    return !test::QueryFile(store_.path(),
                            "SELECT fts_aux.uid FROM fts, fts_aux WHERE fts.rowid = fts_aux.rowid "
                            "AND text MATCH '" +
                                word + "' AND fts_aux.uid = " + std::to_string(note))
                .empty();
  }
  int32_t StoredUpdateCount() {
    const auto state = LoadSyncState(db(), nullptr);
    return state ? state->updateCount : -1;
  }
  bool SavedChangesExist() { return std::filesystem::exists(engine_->SavedChangesPath()); }
  // Leaves the saved-changes file of a download cut short after its first
  // chunk: the `entries` changes after `after`.
  void LeaveInterruptedDownload(int32_t after, int32_t entries) {
    srapi::SyncState state;
    other_->note->getSyncState(state, other_->token());
    srapi::SyncChunk chunk;
    other_->note->getSyncChunk(chunk, other_->token(), after, entries, false);
    CSavedChanges saved(store_.path());
    ASSERT_TRUE(saved.Begin(state));
    saved.Append(chunk);
    ASSERT_GT(std::filesystem::file_size(engine_->SavedChangesPath()), kSavedChangesMinimumSize);
  }
  // Changes the service's data behind its back, as a faulty service would.
  void ServiceSql(const std::string& sql) {
    sqlite3* service = nullptr;
    ASSERT_EQ(sqlite3_open(Service().Backend().DatabasePath().c_str(), &service), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(service, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(service);
  }
};

srapi::Resource ImageResource(const std::string& bytes, const std::string& reco) {
  srapi::Resource r;
  r.__set_mime("image/png");
  srapi::Data data;
  data.__set_body(bytes);
  r.__set_data(data);
  r.__set_width(64);
  r.__set_height(32);
  if (!reco.empty()) {
    srapi::Data recognition;
    recognition.__set_body(reco);
    r.__set_recognition(recognition);
  }
  srapi::ResourceAttributes attributes;
  attributes.__set_fileName("photo.png");
  attributes.__set_attachment(false);
  r.__set_attributes(attributes);
  return r;
}

TEST_F(SyncRunTest, FirstSyncBringsEveryKindAndASecondFindsNothingNew) {
  const srapi::Notebook work = NewNotebook("Work");
  const srapi::Notebook home = NewNotebook("Home");
  const srapi::Tag parent = NewTag("projects");
  const srapi::Tag child = NewTag("apollo", parent.guid);
  srapi::SavedSearch search, searchOut;
  search.__set_name("Apollo");
  search.__set_query("tag:apollo");
  search.__set_format(1);
  other_->note->createSearch(searchOut, other_->token(), search);
  const std::string image(3000, '\x7f');
  const std::string reco = "<recoIndex><item><t w=\"90\">launchpad</t></item></recoIndex>";
  const srapi::Note note = NewNote("Launch plan", work.guid, "<div>countdown sequence</div>",
                                   {parent.guid, child.guid}, {ImageResource(image, reco)});
  srapi::Note trashed = NewNote("Old idea", home.guid, "<div>discarded</div>");
  trashed.__set_active(false);
  UpdateNote(trashed);

  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(events_.Logged("Session terminated normally"));
  EXPECT_EQ(events_.finishedKinds & 0x1F, 0x1Fu);

  EXPECT_EQ(ByGuid(work.guid).name, u"Work");
  EXPECT_EQ(ByGuid(home.guid).name, u"Home");
  const Local localChild = ByGuid(child.guid);
  EXPECT_EQ(localChild.name, u"apollo");
  EXPECT_EQ(Read([&](CTran& tran) { return GetParentTag(tran, *tran.GetItem(localChild.uid)); }),
            ByGuid(parent.guid).uid);
  const Local localSearch = ByGuid(searchOut.guid);
  EXPECT_EQ(localSearch.name, u"Apollo");
  EXPECT_EQ(Read([&](CTran& tran) {
              std::u16string query;
              uint8_t flags = 0;
              GetSavedSearchQuery(tran, *tran.GetItem(localSearch.uid), query, flags);
              return query;
            }),
            u"tag:apollo");

  const Local localNote = ByGuid(note.guid);
  ASSERT_NE(localNote.uid, 0u);
  EXPECT_EQ(localNote.name, u"Launch plan");
  EXPECT_EQ(ContentOf(localNote.uid), NoteMarkup("<div>countdown sequence</div>"));
  EXPECT_EQ(NotebookOf(localNote.uid), ByGuid(work.guid).uid);
  EXPECT_EQ(TagsOf(localNote.uid).size(), 2u);
  EXPECT_TRUE(Indexed("countdown", localNote.uid));

  // The resource: data (in the resources table at this size), type, size,
  // dimensions, attributes and recognition.
  const std::vector<uint32_t> resources =
      Read([&](CTran& tran) { return GetNoteResources(tran, *tran.GetItem(localNote.uid)); });
  ASSERT_EQ(resources.size(), 1u);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(GetResourceData(db(), resources[0], bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), image);
  EXPECT_EQ(NameOfUid(resources[0]), DigestToText16(Md5(image)));
  Read([&](CTran& tran) {
    CItem* r = tran.GetItem(resources[0]);
    EXPECT_EQ(r->Find(db().aid(Wk::RESOURCE_DATA_TYPE), kTextAfl)->GetTextUtf8(), "image/png");
    EXPECT_EQ(r->Find(db().aid(Wk::RESOURCE_WIDTH), kUIntAfl)->GetUInt(), 64u);
    EXPECT_EQ(r->Find(db().aid(Wk::FILE_NAME), kTextAfl)->GetTextUtf8(), "photo.png");
    std::string stored;
    EXPECT_TRUE(GetRecognition(tran, *r, 0, stored));
    EXPECT_EQ(stored, reco);
    return 0;
  });

  const Local localTrashed = ByGuid(trashed.guid);
  EXPECT_EQ(Members(Wk::DELETED_NOTES), std::vector<uint32_t>{localTrashed.uid});

  int32_t updateCount = 0;
  {
    srapi::SyncState state;
    other_->note->getSyncState(state, other_->token());
    updateCount = state.updateCount;
  }
  EXPECT_EQ(StoredUpdateCount(), updateCount);
  EXPECT_FALSE(SavedChangesExist());

  // Nothing new: nothing is downloaded, even when a full download is asked.
  const uint64_t chunks = Calls("getSyncChunk");
  for (uint32_t flags : {0u, 1u}) {
    SCOPED_TRACE(flags);
    ASSERT_TRUE(Run(flags));
    EXPECT_TRUE(events_.Logged("Client is up to date with the server, updateCount=" +
                               std::to_string(updateCount)));
  }
  EXPECT_EQ(Calls("getSyncChunk"), chunks);
}

// Each new note is fetched once, whole, ahead of its apply; with a commit
// after every object, what one object made (a placeholder parent, a local
// notebook given its guid) is found again by the objects after it.
TEST_F(SyncRunTest, FirstSyncCommittingEveryObjectFetchesEachNoteOnce) {
  uint32_t localWork = 0;
  {
    CTran tran(db());
    localWork = CreateNotebook(tran, Guid{}, u"work")->uid();
    ASSERT_TRUE(tran.Commit());
  }
  const srapi::Notebook work = NewNotebook("Work");
  // A chain of tags: in guid order some child comes before its parent.
  std::vector<srapi::Tag> tags{NewTag("t0")};
  for (int i = 1; i < 8; ++i) tags.push_back(NewTag("t" + std::to_string(i), tags.back().guid));
  std::vector<srapi::Note> notes;
  for (int i = 0; i < 6; ++i) {
    notes.push_back(NewNote(
        "n" + std::to_string(i), work.guid, "<div>body " + std::to_string(i) + "</div>",
        {tags[static_cast<size_t>(i)].guid}, {ImageResource(std::string(100 + i, 'r'), "")}));
  }
  int64_t now = 1'700'000'000'000;
  bool stepping = false;
  platform::ScopedClock clock([&] { return stepping ? now += 20'000 : now; });
  events_.onLine = [&](const std::string& line) {
    if (line.starts_with("Synchronizing ")) stepping = true;
  };
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  events_.onLine = nullptr;

  EXPECT_EQ(ByGuid(work.guid).uid, localWork);
  for (size_t i = 1; i < tags.size(); ++i) {
    const Local tag = ByGuid(tags[i].guid);
    EXPECT_EQ(tag.name, Utf8ToUtf16(tags[i].name));
    EXPECT_EQ(Read([&](CTran& tran) { return GetParentTag(tran, *tran.GetItem(tag.uid)); }),
              ByGuid(tags[i - 1].guid).uid);
  }
  EXPECT_EQ(Members(Wk::CATEGORIES).size(), tags.size());
  EXPECT_EQ(Members(Wk::ACTIVE_NOTES).size(), notes.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    const Local note = ByGuid(notes[i].guid);
    EXPECT_EQ(ContentOf(note.uid), NoteMarkup("<div>body " + std::to_string(i) + "</div>"));
    EXPECT_EQ(NotebookOf(note.uid), localWork);
    EXPECT_EQ(TagsOf(note.uid).size(), 1u);
  }
  EXPECT_EQ(Calls("getNote"), notes.size());
  EXPECT_EQ(Calls("getNoteContent"), 0u);
  EXPECT_EQ(Calls("getResourceData"), 0u);
  EXPECT_EQ(events_.Count("* Retrieving note data, total size="), notes.size());
}

TEST_F(SyncRunTest, IncrementalSyncFollowsTheOtherDevice) {
  const srapi::Notebook work = NewNotebook("Work");
  const srapi::Notebook home = NewNotebook("Home");
  const srapi::Tag a = NewTag("alpha");
  const srapi::Tag b = NewTag("beta", a.guid);
  const srapi::Tag gone = NewTag("gamma");
  srapi::Note moved = NewNote("Moved", work.guid, "<div>first</div>", {b.guid, gone.guid});
  const srapi::Note expunged = NewNote("Expunged", work.guid, "<div>bye</div>");
  const srapi::Note inHome = NewNote("At home", home.guid, "<div>home</div>");
  ASSERT_TRUE(Run());

  // A note never uploaded lives in the notebook the other device removes.
  const uint32_t homeUid = ByGuid(home.guid).uid;
  uint32_t unsent = 0;
  {
    CTran tran(db());
    CItem* note = CreateNote(tran, Guid{}, u"Draft", 0);
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(SetNoteNotebook(tran, *note, homeUid));
    unsent = note->uid();
    ASSERT_TRUE(tran.Commit());
  }

  srapi::Notebook renamed = work;
  renamed.__set_name("Office");
  other_->note->updateNotebook(other_->token(), renamed);
  srapi::Tag reparented = a;
  reparented.__set_parentGuid(b.guid);  // alpha under beta, beta made a root
  srapi::Tag root = b;
  root.__isset.parentGuid = false;
  other_->note->updateTag(other_->token(), root);
  other_->note->updateTag(other_->token(), reparented);
  other_->note->expungeTag(other_->token(), gone.guid);
  other_->note->expungeNote(other_->token(), expunged.guid);
  const srapi::Notebook shelf = NewNotebook("Shelf");
  moved.__set_notebookGuid(shelf.guid);
  moved.__set_title("Moved and edited");
  moved.__set_tagGuids({b.guid});
  moved.__set_content(NoteMarkup("<div>second</div>"));
  UpdateNote(moved);
  other_->note->expungeNotebook(other_->token(), home.guid);

  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_EQ(ByGuid(work.guid).name, u"Office");
  const Local localMoved = ByGuid(moved.guid);
  EXPECT_EQ(localMoved.name, u"Moved and edited");
  EXPECT_EQ(ContentOf(localMoved.uid), NoteMarkup("<div>second</div>"));
  EXPECT_EQ(NotebookOf(localMoved.uid), ByGuid(shelf.guid).uid);
  EXPECT_EQ(TagsOf(localMoved.uid), std::vector<uint32_t>{ByGuid(b.guid).uid});
  EXPECT_TRUE(Indexed("second", localMoved.uid));
  EXPECT_FALSE(Indexed("first", localMoved.uid));
  Read([&](CTran& tran) {
    EXPECT_EQ(GetParentTag(tran, *tran.GetItem(ByGuid(a.guid).uid)), ByGuid(b.guid).uid);
    EXPECT_EQ(GetParentTag(tran, *tran.GetItem(ByGuid(b.guid).uid)), 0u);
    return 0;
  });
  EXPECT_EQ(ByGuid(gone.guid).uid, 0u);
  EXPECT_EQ(ByGuid(expunged.guid).uid, 0u);
  EXPECT_EQ(ByGuid(home.guid).uid, 0u);
  EXPECT_EQ(ByGuid(inHome.guid).uid, 0u);
  // The never-uploaded note survives in the conflict notebook.
  const uint32_t conflicts = NotebookNamed(u"Conflicting Changes");
  ASSERT_NE(conflicts, 0u);
  EXPECT_EQ(NotebookOf(unsent), conflicts);
  EXPECT_TRUE(events_.Logged("Moved unsynced note \"Draft\" from an expunged notebook \"Home\""));
}

// Content digests are compared byte for byte, whatever the bytes' values: a
// note whose title alone changed elsewhere keeps its content without asking
// for it again, and a local edit of the same content makes no conflict copy.
TEST_F(SyncRunTest, UnchangedContentIsNeitherFetchedAgainNorTakenForAConflict) {
  const srapi::Notebook work = NewNotebook("Work");
  srapi::Note note = NewNote("Before", work.guid, "<div>same</div>");
  ASSERT_TRUE(std::any_of(note.contentHash.begin(), note.contentHash.end(),
                          [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
  ASSERT_TRUE(Run());
  const uint32_t uid = ByGuid(note.guid).uid;
  {
    CTran tran(db());  // the same content written again locally, not yet sent
    CItem* local = tran.GetItem(uid);
    ASSERT_NE(local, nullptr);
    ASSERT_TRUE(SetNoteContent(tran, *local, Utf8ToUtf16(NoteMarkup("<div>same</div>"))));
    ASSERT_TRUE(tran.Commit());
  }
  note.__set_title("After");
  UpdateNote(note);
  const uint64_t fetched = Calls("getNote") + Calls("getNoteContent");
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_EQ(ByGuid(note.guid).name, u"After");
  EXPECT_EQ(Calls("getNote") + Calls("getNoteContent"), fetched);
  EXPECT_FALSE(events_.Logged("Saving conflicting local change"));
  EXPECT_EQ(NotebookNamed(u"Conflicting Changes"), 0u);
}

TEST_F(SyncRunTest, UnsentLocalEditThatTheServiceAlsoChangedIsKeptAsAConflictCopy) {
  const srapi::Notebook work = NewNotebook("Work");
  const srapi::Tag tag = NewTag("shared");
  srapi::Note note = NewNote("Plan", work.guid, "<div>original</div>", {tag.guid});
  ASSERT_TRUE(Run());
  const uint32_t uid = ByGuid(note.guid).uid;
  {
    CTran tran(db());
    CItem* item = tran.GetItem(uid);
    ASSERT_TRUE(SetNoteContent(tran, *item, Utf8ToUtf16(NoteMarkup("<div>local edit</div>"))));
    ASSERT_TRUE(tran.Commit());
  }
  note.__set_content(NoteMarkup("<div>remote edit</div>"));
  UpdateNote(note);

  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(events_.Logged("Saving conflicting local change to note \"Plan\""));
  EXPECT_EQ(ByGuid(note.guid).uid, uid);
  EXPECT_EQ(ContentOf(uid), NoteMarkup("<div>remote edit</div>"));
  const uint32_t conflicts = NotebookNamed(u"Conflicting Changes");
  ASSERT_NE(conflicts, 0u);
  const std::vector<uint32_t> copies = NotesIn(conflicts);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(ContentOf(copies[0]), NoteMarkup("<div>local edit</div>"));
  EXPECT_EQ(NameOfUid(copies[0]), u"Plan");
  EXPECT_EQ(TagsOf(copies[0]), TagsOf(uid));
  Read([&](CTran& tran) {
    EXPECT_TRUE(tran.GetItem(copies[0])->guid().IsZero());
    EXPECT_EQ(GetFlags(*tran.GetItem(conflicts), db().aid(Wk::FLAGS)) & kNotebookTypeMask,
              kNotebookLocal);
    return 0;
  });
}

// An interrupted first download keeps the chunks it finished; the next run
// asks only for the rest.
TEST_F(SyncRunTest, InterruptedFirstSyncResumesFromTheSavedChunks) {
  const srapi::Notebook work = NewNotebook("Work");
  constexpr int kNotes = 520;  // three chunks
  for (int i = 0; i < kNotes; ++i) NewNote("n" + std::to_string(i), work.guid, "<div>x</div>");

  enum class Cut { Cancel, Drop, Reset };
  for (Cut cut : {Cut::Cancel, Cut::Drop, Cut::Reset}) {
    SCOPED_TRACE(cut == Cut::Cancel ? "cancel" : cut == Cut::Drop ? "drop" : "reset");
    const uint64_t before = Calls("getSyncChunk");
    int reports = 0;
    events_.onProgress = [&](uint32_t, uint32_t, uint8_t* cancel) {
      if (++reports != 1) return;
      if (cut == Cut::Cancel) {
        *cancel = 1;
      } else if (cut == Cut::Drop) {
        // The next request fails, and so does the one after the restart.
        Service().Server().InjectFault(service::Fault::kDropHalf, 2);
      } else {
        // Resets outlast the transport's retries of the next request (curl
        // may retry a reused connection once more on its own); what is left
        // fails the request after the restart.
        Service().Server().InjectFault(service::Fault::kReset, 10);
        Service().Server().InjectFault(service::Fault::kDropHalf, 2);
      }
    };
    EXPECT_FALSE(Run());
    events_.onProgress = nullptr;
    Service().Server().ClearFaults();
    EXPECT_TRUE(
        events_.Logged(cut == Cut::Cancel ? "Session cancelled" : "Session terminated abnormally"));
    EXPECT_EQ(events_.Logged("* Fallback to transport level 1"), cut != Cut::Cancel);
    EXPECT_TRUE(SavedChangesExist()) << ::testing::PrintToString(events_.lines);
    EXPECT_EQ(Members(Wk::ACTIVE_NOTES).size(), 0u);
    const uint64_t cutCalls = Calls("getSyncChunk") - before;

    ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
    EXPECT_TRUE(events_.Logged("* loaded 1 sync chunks"));
    // Three chunks in all, plus the request a drop cut off (a reset one never
    // reached the service).
    EXPECT_EQ(Calls("getSyncChunk") - before, cut == Cut::Drop ? 4u : 3u) << cutCalls;
    EXPECT_EQ(Members(Wk::ACTIVE_NOTES).size(), static_cast<size_t>(kNotes));
    EXPECT_FALSE(SavedChangesExist());

    // Start again from an empty store for the next kind of interruption,
    // forgetting the local deletions.
    {
      CTran tran(db());
      for (uint32_t uid : Members(Wk::ACTIVE_NOTES)) tran.KillItem(uid);
      ASSERT_TRUE(tran.Commit(kCommitNoCsn));
    }
    ASSERT_TRUE(StoreSyncState(db(), nullptr, srapi::SyncState()));
    ASSERT_EQ(sqlite3_exec(db().Connection()->handle(), "DELETE FROM expunged_items", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
  }
}

// A run cut off while it applies the download: the next run applies the
// saved chunks without asking the service for them again.
TEST_F(SyncRunTest, InterruptedApplyResumesWithoutDownloadingAgain) {
  const srapi::Notebook work = NewNotebook("Work");
  std::vector<std::string> guids;
  // More notes than are fetched ahead at a time, so that the apply still
  // needs the service when it fails.
  constexpr int kNotes = static_cast<int>(CNotePrefetch::kMaxNotes) + 8;
  for (int i = 0; i < kNotes; ++i) {
    guids.push_back(NewNote("n" + std::to_string(i), work.guid, "<div>x</div>").guid);
  }
  int created = 0;
  events_.onLine = [&](const std::string& line) {
    // A few notes in, the service drops every answer: the notes' fetches
    // fail (those made ahead and those made one by one), and so does the
    // exchange restarted after them.
    if (line.starts_with("Creating local note") && ++created == 3) {
      Service().Server().InjectFault(service::Fault::kDropHalf, 1000);
    }
  };
  EXPECT_FALSE(Run());
  events_.onLine = nullptr;
  Service().Server().ClearFaults();
  EXPECT_GE(created, 3);
  EXPECT_LT(created, kNotes) << "the apply stopped partway";
  EXPECT_TRUE(events_.Logged("* Retrieving note content, length=69"))
      << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(SavedChangesExist()) << ::testing::PrintToString(events_.lines);
  EXPECT_EQ(StoredUpdateCount(), -1);

  const uint64_t chunks = Calls("getSyncChunk");
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_EQ(Calls("getSyncChunk"), chunks);
  EXPECT_EQ(Members(Wk::ACTIVE_NOTES).size(), guids.size());
  for (const std::string& guid : guids) {
    EXPECT_EQ(ContentOf(ByGuid(guid).uid), NoteMarkup("<div>x</div>")) << guid;
  }
  EXPECT_FALSE(SavedChangesExist());
}

// A service whose count runs ahead of the changes it hands out: the run fails
// rather than store that count and skip what it never got.
TEST_F(SyncRunTest, ServiceChunkThatDoesNotMoveOnFailsTheRun) {
  const srapi::Notebook work = NewNotebook("Work");
  NewNote("One", work.guid, "<div>1</div>");
  ServiceSql("UPDATE accounts SET update_count = update_count + 5");
  EXPECT_FALSE(Run());
  EXPECT_TRUE(events_.Logged("The service sent no changes after updateCount=2"))
      << ::testing::PrintToString(events_.lines);
  EXPECT_EQ(StoredUpdateCount(), -1);
  EXPECT_TRUE(SavedChangesExist());

  // Once the service hands out a change again, the next run goes on after the
  // saved chunk.
  NewNote("Two", work.guid, "<div>2</div>");
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(events_.Logged("* loaded 1 sync chunks"));
  EXPECT_EQ(Members(Wk::ACTIVE_NOTES).size(), 2u);
}

// The saved-changes file is written next to the store: a file that cannot be
// made costs only the resumption; one that cannot be written (a full disk)
// fails the run as a local failure, not as one of the connection.
TEST_F(SyncRunTest, SavedChangesFileThatCannotBeMadeOrWritten) {
  const srapi::Notebook work = NewNotebook("Work");
  NewNote("One", work.guid, "<div>1</div>");
  const std::filesystem::path written = engine_->SavedChangesPath() + ".new";
  struct Case {
    const char* name;
    std::function<void()> block;
    bool synced;
    const char* line;
  };
  for (const Case& c : {
           Case{"disk full", [&] { std::filesystem::create_symlink("/dev/full", written); }, false,
                "SyncException: Error: Can't save the downloaded changes to "},
           Case{"not made", [&] { std::filesystem::create_directory(written); }, true,
                "the download can't be resumed"},
       }) {
    SCOPED_TRACE(c.name);
    c.block();
    EXPECT_EQ(Run(), c.synced);
    std::filesystem::remove_all(written);
    EXPECT_TRUE(events_.Logged(c.line)) << ::testing::PrintToString(events_.lines);
    EXPECT_FALSE(events_.Logged("Fallback"));
    EXPECT_EQ(Members(Wk::ACTIVE_NOTES).size(), c.synced ? 1u : 0u);
    EXPECT_FALSE(SavedChangesExist());
  }
}

// A download cut short leaves its first chunk behind; the next run applies
// it together with what came after: a later version wins, a later expunge
// removes, and an object deleted locally stays deleted, whether the new
// download goes to the file or, when that cannot be made, stays in memory.
TEST_F(SyncRunTest, ResumedDownloadConsolidatesTheSavedChunkWithTheRest) {
  const srapi::Notebook work = NewNotebook("Work");
  const std::filesystem::path blocked = engine_->SavedChangesPath() + ".new";
  for (const bool fileMade : {true, false}) {
    SCOPED_TRACE(fileMade ? "file made" : "file not made");
    srapi::Note edited = NewNote("Edited", work.guid, "<div>e</div>");
    srapi::Note expunged = NewNote("Expunged", work.guid, "<div>x</div>");
    srapi::Note deleted = NewNote("Deleted", work.guid, "<div>d</div>");
    ASSERT_TRUE(Run(kSyncReceiveOnly));
    const int32_t synced = StoredUpdateCount();
    {
      CTran tran(db());
      ASSERT_TRUE(tran.KillItem(ByGuid(deleted.guid).uid));
      ASSERT_TRUE(tran.Commit());
    }
    for (srapi::Note* note : {&edited, &expunged, &deleted}) {
      note->__set_title(note->title + " once");
      UpdateNote(*note);
    }
    LeaveInterruptedDownload(synced, 3);
    edited.__set_title("Edited twice");
    UpdateNote(edited);
    other_->note->expungeNote(other_->token(), expunged.guid);
    const srapi::Note added = NewNote("Added", work.guid, "<div>a</div>");

    if (!fileMade) std::filesystem::create_directory(blocked);
    const bool synchronized = Run(kSyncReceiveOnly);
    std::filesystem::remove_all(blocked);
    ASSERT_TRUE(synchronized) << ::testing::PrintToString(events_.lines);
    EXPECT_TRUE(events_.Logged("* loaded 1 sync chunks"));
    EXPECT_EQ(events_.Logged("the download can't be resumed"), !fileMade);
    EXPECT_EQ(ByGuid(edited.guid).name, u"Edited twice");
    EXPECT_EQ(ByGuid(expunged.guid).uid, 0u);
    EXPECT_EQ(ByGuid(deleted.guid).uid, 0u);
    EXPECT_EQ(ByGuid(added.guid).name, u"Added");
    EXPECT_FALSE(SavedChangesExist());
  }
}

// A download that does not read back whole (the file gone, cut, or holding
// another object where the index says) fails the run as a local failure,
// and the state it would have reached is not stored.
TEST_F(SyncRunTest, DownloadThatDoesNotReadBackFailsTheRun) {
  const srapi::Notebook work = NewNotebook("Work");
  const srapi::Note first = NewNote("First", work.guid, "<div>1</div>");
  NewNote("Second", work.guid, "<div>2</div>");
  NewNote("Third", work.guid, "<div>3</div>");
  const std::string path = engine_->SavedChangesPath();
  const std::filesystem::path blocked = path + ".new";
  const auto replaceGuid = [&] {
    std::string bytes;
    {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string other = first.guid;
    other.back() = other.back() == '0' ? '1' : '0';
    for (size_t at = bytes.find(first.guid); at != std::string::npos;
         at = bytes.find(first.guid, at)) {
      bytes.replace(at, other.size(), other);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  struct Case {
    const char* name;
    const char* when;  // the line after which the file is changed
    std::function<void()> change;
    bool interrupted;  // an earlier download left a chunk, and the new one can't be saved
  };
  for (const Case& c : {
           Case{"removed", "Synchronizing 1 notebook", [&] { std::filesystem::remove(path); },
                false},
           Case{"cut", "Synchronizing 1 notebook", [&] { std::filesystem::resize_file(path, 64); },
                false},
           Case{"another object", "Synchronizing 1 notebook", replaceGuid, false},
           Case{"earlier chunk gone", "* loaded 1 sync chunks",
                [&] { std::filesystem::remove(path); }, true},
       }) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (c.interrupted) {
      LeaveInterruptedDownload(0, 3);
      std::filesystem::create_directory(blocked);
    }
    bool changed = false;
    events_.onLine = [&](const std::string& line) {
      if (changed || !line.starts_with(c.when)) return;
      changed = true;
      c.change();
    };
    EXPECT_FALSE(Run());
    events_.onLine = nullptr;
    std::filesystem::remove_all(blocked);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(
        events_.Logged("SyncException: Error: Can't read back the downloaded changes from " + path))
        << ::testing::PrintToString(events_.lines);
    EXPECT_EQ(StoredUpdateCount(), -1);
  }
}

// Error and quota markers go from every item the run received or sent, one
// the run's unit of work still holds included; other items keep theirs.
TEST_F(SyncRunTest, RunClearsTheMarkersOfWhatItReceivedOrSent) {
  const srapi::Notebook work = NewNotebook("Work");
  srapi::Note received = NewNote("Received", work.guid, "<div>r</div>");
  srapi::Note held = NewNote("Held", work.guid, "<div>h</div>");
  const srapi::Note kept = NewNote("Kept", work.guid, "<div>k</div>");
  ASSERT_TRUE(Run());
  const std::vector<uint32_t> markers = {db().aid(Wk::SYNC_ERRORTEXT), db().aid(Wk::QUOTAHITDELTA),
                                         db().aid(Wk::LASTQUOTAHIT)};
  const auto mark = [&](CTran& tran, uint32_t uid) {
    CItem* item = tran.GetItem(uid);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(tran.SetText(*item, markers[0], 0, std::string_view("refused")));
    EXPECT_TRUE(tran.SetLong(*item, markers[1], 100));
    EXPECT_TRUE(tran.SetLong(*item, markers[2], 200));
  };
  const auto markersOf = [&](uint32_t uid) {
    return Read([&](CTran& tran) {
      CItem* item = tran.GetItem(uid);
      if (!item) return size_t{0};
      return size_t{item->Find(markers[0], kTextAfl) != nullptr} +
             size_t{item->Find(markers[1], kLongAfl) != nullptr} +
             size_t{item->Find(markers[2], kLongAfl) != nullptr};
    });
  };
  uint32_t sent = 0;
  {
    CTran tran(db());
    CItem* note = CreateNote(tran, Guid{}, u"Sent", 0);
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(SetNoteContent(tran, *note, Utf8ToUtf16(NoteMarkup("<div>s</div>"))));
    ASSERT_TRUE(SetNoteNotebook(tran, *note, ByGuid(work.guid).uid));
    sent = note->uid();
    ASSERT_TRUE(tran.Commit());
  }
  const uint32_t keptUid = ByGuid(kept.guid).uid, heldUid = ByGuid(held.guid).uid;
  {
    CTran tran(db());
    for (uint32_t uid : {ByGuid(received.guid).uid, sent, keptUid}) mark(tran, uid);
    ASSERT_TRUE(tran.Commit(kCommitNoCsn));
  }
  for (srapi::Note* note : {&received, &held}) {
    note->__set_title(note->title + " again");
    UpdateNote(*note);
  }
  // Markers the run's unit of work holds but the store does not yet.
  engine_->beforeClearing = [&] {
    CTran& tran = engine_->OpenTran();
    ReadLockGuard guard(db().lock());
    mark(tran, heldUid);
  };
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  engine_->beforeClearing = nullptr;
  EXPECT_TRUE(engine_->sentSet().contains(sent));
  EXPECT_TRUE(engine_->receivedSet().contains(heldUid));
  EXPECT_EQ(markersOf(ByGuid(received.guid).uid), 0u);
  EXPECT_EQ(markersOf(sent), 0u);
  EXPECT_EQ(markersOf(heldUid), 0u);
  EXPECT_EQ(markersOf(keptUid), 3u);
}

TEST_F(SyncRunTest, ServiceAskingForAFullSyncDropsSavedChunksAndDownloadsEverything) {
  const srapi::Notebook work = NewNotebook("Work");
  NewNote("One", work.guid, "<div>1</div>");
  ASSERT_TRUE(Run());
  NewNote("Two", work.guid, "<div>2</div>");
  // A stale saved-changes file, and a service that wants everything again.
  {
    srapi::SyncState state;
    state.updateCount = 1;
    srapi::SyncChunk stale;
    stale.updateCount = 1;
    stale.__set_chunkHighUSN(1);
    srapi::Note ghost;
    ghost.__set_guid("00000000-0000-4000-8000-00000000abcd");
    ghost.__set_title("Ghost");
    stale.__set_notes({ghost});
    stale.__set_expungedNotebooks(std::vector<std::string>(40, std::string(36, '0')));
    CSavedChanges(store_.path()).Save(state, {stale});
  }
  nowMs += 1000;
  Service().Backend().SetFullSyncBefore(nowMs.load());
  nowMs += 1000;
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_EQ(ByGuid("00000000-0000-4000-8000-00000000abcd").uid, 0u);
  EXPECT_EQ(Members(Wk::ACTIVE_NOTES).size(), 2u);
  EXPECT_TRUE(events_.Logged("Client updateCount="));
}

// A note whose notebook the download does not carry gets a placeholder that
// the notebook fills in once it arrives.
TEST_F(SyncRunTest, UnknownNotebookBecomesAPlaceholderUntilItArrives) {
  srapi::Notebook work = NewNotebook("Work");  // update count 1
  const srapi::Note note = NewNote("Orphan", work.guid, "<div>o</div>");
  srapi::SyncState state;
  state.updateCount = 1;
  ASSERT_TRUE(StoreSyncState(db(), nullptr, state));

  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  const Local placeholder = ByGuid(work.guid);
  EXPECT_EQ(placeholder.name, u"<no name>");
  EXPECT_EQ(NotebookOf(ByGuid(note.guid).uid), placeholder.uid);

  work.__set_name("Work again");
  other_->note->updateNotebook(other_->token(), work);
  ASSERT_TRUE(Run());
  EXPECT_EQ(ByGuid(work.guid).uid, placeholder.uid);
  EXPECT_EQ(ByGuid(work.guid).name, u"Work again");
}

TEST_F(SyncRunTest, ServiceNotebookMeetsLocalNotebooksOfTheSameName) {
  uint32_t plain = 0, local = 0;
  {
    CTran tran(db());
    plain = CreateNotebook(tran, Guid{}, u"work")->uid();
    local = CreateLocalNotebook(tran, Guid{}, u"Private")->uid();
    ASSERT_TRUE(tran.Commit());
  }
  const srapi::Notebook work = NewNotebook("Work");
  const srapi::Notebook priv = NewNotebook("private");
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_EQ(ByGuid(work.guid).uid, plain);
  EXPECT_EQ(NameOfUid(plain), u"Work");
  EXPECT_EQ(NameOfUid(local), u"Private (local)");
  const Local created = ByGuid(priv.guid);
  EXPECT_NE(created.uid, local);
  EXPECT_EQ(created.name, u"private");
}

TEST_F(SyncRunTest, NoteVanishingAtTheServiceDuringTheRunRestartsTheExchangeOnce) {
  const srapi::Notebook work = NewNotebook("Work");
  const srapi::Note note = NewNote("Fleeting", work.guid, "<div>f</div>");
  NewNote("Staying", work.guid, "<div>s</div>");
  bool expunged = false;
  events_.onProgress = [&](uint32_t, uint32_t, uint8_t*) {
    if (expunged) return;
    expunged = true;
    other_->note->expungeNote(other_->token(), note.guid);
  };
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(events_.Logged("* SRAPINotFoundException: id=\"Note.guid\""));
  EXPECT_EQ(ByGuid(note.guid).uid, 0u);
  EXPECT_EQ(Members(Wk::ACTIVE_NOTES).size(), 1u);
  EXPECT_FALSE(SavedChangesExist());
}

// A note the service lists in every chunk but never serves would restart the
// exchange for ever; the run gives up after a few restarts.
TEST_F(SyncRunTest, ExchangeRestartsAreBounded) {
  const srapi::Notebook work = NewNotebook("Work");
  const srapi::Note note = NewNote("Listed only", work.guid, "<div>x</div>");
  ServiceSql("UPDATE objects SET guid = 'elsewhere' WHERE guid = '" + note.guid + "'");
  const uint64_t chunks = Calls("getSyncChunk");
  EXPECT_FALSE(Run());
  EXPECT_TRUE(events_.Logged("Too many restarts of the exchange (5), last reason: 2"))
      << ::testing::PrintToString(events_.lines);
  EXPECT_EQ(Calls("getSyncChunk") - chunks, 6u);
}

TEST_F(SyncRunTest, RunFlagsChooseTheSteps) {
  const srapi::Notebook work = NewNotebook("Work");
  struct Case {
    uint32_t flags;
    bool receives;
  };
  for (const Case& c : {Case{kSyncSignInOnly, false}, Case{kSyncSendOnly, false},
                        Case{kSyncAdsOnly, false}, Case{kSyncReceiveOnly, true}}) {
    SCOPED_TRACE(c.flags);
    const uint64_t states = Calls("getSyncState");
    ASSERT_TRUE(Run(c.flags));
    EXPECT_EQ(ByGuid(work.guid).uid != 0, c.receives);
    if (c.flags == kSyncSignInOnly) {
      EXPECT_EQ(Calls("getSyncState"), states);
    }
  }
  // A closed database: false, and no event at all.
  db().Close();
  const int started = events_.started;
  EXPECT_FALSE(Run());
  EXPECT_EQ(events_.started, started);
  EXPECT_TRUE(events_.lines.empty());
}

TEST_F(SyncRunTest, CommitTranBatchesUntilDueOrForced) {
  int64_t now = 1'700'000'000'000;
  platform::ScopedClock clock([&] { return now; });
  ASSERT_TRUE(engine_->Sync("alice", "alice-pw", kSyncSignInOnly));
  const auto stored = [&](uint32_t uid) {
    ReadLockGuard guard(db().lock());
    item_store::ItemHeader header;
    return item_store::ReadHeader(*db().Connection(), uid, header);
  };
  const auto createNote = [&] {
    CTran& tran = engine_->OpenTran();
    return CreateNote(tran, Guid{}, u"batched", 0)->uid();
  };
  // The sign-in run above set the last commit time to now.
  const uint32_t first = createNote();
  engine_->CommitTran(0);
  EXPECT_FALSE(stored(first));
  engine_->CommitTran(0x1);
  EXPECT_TRUE(stored(first));

  const uint32_t second = createNote();
  now += 14'000;
  engine_->CommitTran(0);
  EXPECT_FALSE(stored(second));
  now += 2'000;
  engine_->CommitTran(0);
  EXPECT_TRUE(stored(second));

  // An estimate past the limit is measured; a measure below the limit
  // replaces the estimate and nothing is committed.
  const uint32_t third = createNote();
  engine_->AddPendingBytes(0x2000000);
  engine_->CommitTran(0);
  EXPECT_FALSE(stored(third));
  EXPECT_GT(engine_->pendingBytes(), 0u);
  EXPECT_LT(engine_->pendingBytes(), 0x10000u);
}

}  // namespace
}  // namespace scrivora
