// Sending local changes against the reference service on loopback. Edits are
// made offline in the local store; a second client of the service plays the
// user's other device and reads back (or changes) what arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/digest.h"
#include "runtime/text.h"
#include "search/database_root.h"
#include "store/item_kinds.h"
#include "store/notes.h"
#include "store/rw_lock.h"
#include "store/stages/resource_data.h"
#include "store/tags.h"
#include "store/tran.h"
#include "support/sync_fixture.h"
#include "support/temp_store.h"
#include "sync/sync_apply.h"
#include "sync/sync_engine.h"
#include "sync/sync_send.h"
#include "sync/sync_service.h"

namespace scrivora {
namespace {

using test::NoteMarkup;

class SyncSendTest : public test::SyncFixture<> {
 protected:
  bool Run(const std::string& user = "alice", uint32_t flags = 0) {
    events_.ClearLines();
    events_.errors.clear();
    const bool ok = engine_->Sync(user, user + "-pw", flags);
    if (!other_) other_ = Connect(user, user + "-pw");
    return ok;
  }

  // A local edit, committed as the user interface commits it.
  template <class F>
  auto Edit(F&& f) {
    CTran tran(db());
    auto result = f(tran);
    EXPECT_TRUE(tran.Commit(kCommitNoQuotaCheck));
    return result;
  }
  // A new note in the notebook, or in "Inbox" (made on first use).
  uint32_t NewNote(CTran& tran, const std::u16string& title, const std::string& body,
                   uint32_t notebook = 0) {
    if (!notebook && !inbox_) inbox_ = CreateNotebook(tran, Guid{}, u"Inbox")->uid();
    CItem* note = CreateNote(tran, Guid{}, title, 0);
    EXPECT_TRUE(SetNoteContent(tran, *note, Utf8ToUtf16(NoteMarkup(body))));
    EXPECT_TRUE(SetNoteNotebook(tran, *note, notebook ? notebook : inbox_));
    return note->uid();
  }
  std::string GuidOf(uint32_t uid) {
    return Read([&](CTran& tran) {
      CItem* item = tran.GetItem(uid);
      return item && !item->guid().IsZero() ? ServiceGuidText(item->guid()) : std::string();
    });
  }
  std::u16string NameOf(uint32_t uid) {
    return Read([&](CTran& tran) {
      std::u16string name;
      if (CItem* item = tran.GetItem(uid)) GetName(*item, name);
      return name;
    });
  }
  int32_t ServiceUpdateCount() {
    srapi::SyncState state;
    other_->note->getSyncState(state, other_->token());
    return state.updateCount;
  }
  template <class T>
  std::vector<T> ServiceList(void (srapi::NoteStoreClient::*list)(std::vector<T>&,
                                                                  const std::string&)) {
    std::vector<T> out;
    ((*other_->note).*list)(out, other_->token());
    return out;
  }

  uint32_t inbox_ = 0;
};

// Offline edits of every kind go in one run, in an order the service takes,
// and come back to the other device; its edits then come back here.
TEST_F(SyncSendTest, OfflineEditsOfEveryKindReachTheOtherDeviceAndBack) {
  ASSERT_TRUE(Run());
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(2000, 'p');
  uint32_t notebook = 0, child = 0, parent = 0, search = 0, note = 0, trashed = 0, resource = 0;
  Edit([&](CTran& tran) {
    notebook = CreateNotebook(tran, Guid{}, u"Travel")->uid();
    // The child is made first: its uid is the lower one.
    child = CreateTag(tran, Guid{}, u"lisbon")->uid();
    parent = CreateTag(tran, Guid{}, u"places")->uid();
    EXPECT_TRUE(SetParentTag(tran, *tran.GetItem(child), parent));
    search = CreateSavedSearch(tran, Guid{}, u"Trips", u"tag:lisbon")->uid();
    note = NewNote(tran, u"Itinerary", "<div>tram 28</div>", notebook);
    const uint32_t tags[] = {child, parent};
    EXPECT_TRUE(SetNoteTags(tran, *tran.GetItem(note), tags));
    resource = AddResourceToNote(tran, note, DigestToText16(Md5(png)),
                                 {reinterpret_cast<const uint8_t*>(png.data()), png.size()});
    EXPECT_NE(resource, 0u);
    trashed = NewNote(tran, u"Scratch", "<div>never sent</div>", notebook);
    EXPECT_TRUE(DeleteNote(tran, trashed));
    return 0;
  });

  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_FALSE(events_.Logged("resyncing"));
  // Parents before children, notebooks before their notes.
  const int parentLine = events_.Find("Creating server tag \"places\"");
  ASSERT_GE(parentLine, 0) << ::testing::PrintToString(events_.lines);
  EXPECT_LT(parentLine, events_.Find("Creating server tag \"lisbon\""));
  EXPECT_LT(events_.Find("Creating server notebook \"Travel\""),
            events_.Find("Creating server note \"Itinerary\""));
  EXPECT_FALSE(events_.Logged("Creating server note \"Scratch\""));

  // The other device sees all of it.
  const auto tags = ServiceList(&srapi::NoteStoreClient::listTags);
  ASSERT_EQ(tags.size(), 2u);
  const auto& serviceChild = tags[0].name == "lisbon" ? tags[0] : tags[1];
  EXPECT_EQ(serviceChild.parentGuid, GuidOf(parent));
  const auto searches = ServiceList(&srapi::NoteStoreClient::listSearches);
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].query, "tag:lisbon");
  EXPECT_EQ(searches[0].guid, GuidOf(search));
  srapi::Note remote;
  other_->note->getNote(remote, other_->token(), GuidOf(note), true, true, false, false);
  EXPECT_EQ(remote.title, "Itinerary");
  EXPECT_EQ(remote.content, NoteMarkup("<div>tram 28</div>"));
  EXPECT_EQ(remote.notebookGuid, GuidOf(notebook));
  EXPECT_EQ(remote.tagGuids.size(), 2u);
  ASSERT_EQ(remote.resources.size(), 1u);
  EXPECT_EQ(remote.resources[0].data.body, png);
  EXPECT_EQ(remote.resources[0].mime, "image/png");  // recognised from its first bytes
  EXPECT_EQ(remote.resources[0].guid, GuidOf(resource));
  EXPECT_TRUE(GuidOf(trashed).empty());
  const std::vector<uint32_t> sentNotes = engine_->SentNotes();
  EXPECT_EQ(sentNotes, std::vector<uint32_t>{note});
  // The state reached is stored: the next run has nothing to receive or send.
  const uint64_t creates = Calls("createNote") + Calls("updateNote") + Calls("createTag");
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(events_.Logged("Client is up to date with the server"));
  EXPECT_EQ(Calls("createNote") + Calls("updateNote") + Calls("createTag"), creates);

  // A title edited here goes without the content or the resource's body:
  // the service counts no upload for it.
  srapi::SyncState before;
  other_->note->getSyncState(before, other_->token());
  Edit([&](CTran& tran) { return tran.SetText(*tran.GetItem(note), 0, 0, u"Itinerary v2"); });
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  other_->note->getNote(remote, other_->token(), GuidOf(note), true, true, false, false);
  EXPECT_EQ(remote.title, "Itinerary v2");
  EXPECT_EQ(remote.content, NoteMarkup("<div>tram 28</div>"));
  ASSERT_EQ(remote.resources.size(), 1u);
  EXPECT_EQ(remote.resources[0].data.body, png);
  srapi::SyncState after;
  other_->note->getSyncState(after, other_->token());
  EXPECT_EQ(after.uploaded, before.uploaded);
  EXPECT_EQ(after.updateCount, before.updateCount + 2);  // the note and its resource

  // A full download sends the note again, with its content but without the
  // resource body the service already has.
  ASSERT_TRUE(Run("alice", kSyncFullDownload)) << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(events_.Logged("Updating server note \"Itinerary v2\""));
  other_->note->getSyncState(after, other_->token());
  EXPECT_EQ(after.uploaded - before.uploaded,
            static_cast<int64_t>(NoteMarkup("<div>tram 28</div>").size()));

  // A resource taken away here (nothing else changed) goes at the service.
  const uint32_t extra = Edit([&](CTran& tran) {
    const std::string more = "more bytes";
    return AddResourceToNote(tran, note, DigestToText16(Md5(more)),
                             {reinterpret_cast<const uint8_t*>(more.data()), more.size()});
  });
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  other_->note->getNote(remote, other_->token(), GuidOf(note), false, false, false, false);
  ASSERT_EQ(remote.resources.size(), 2u);
  Edit([&](CTran& tran) { return tran.KillItem(extra); });
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  other_->note->getNote(remote, other_->token(), GuidOf(note), false, false, false, false);
  ASSERT_EQ(remote.resources.size(), 1u);
  EXPECT_EQ(remote.resources[0].guid, GuidOf(resource));

  // The other device edits; the edit arrives here.
  srapi::Note edited;
  edited.__set_guid(remote.guid);
  edited.__set_title("Itinerary (final)");
  edited.__set_content(NoteMarkup("<div>tram 28 and 15</div>"));
  other_->note->updateNote(remote, other_->token(), edited);
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_EQ(NameOf(note), u"Itinerary (final)");
  EXPECT_EQ(Read([&](CTran& tran) {
              std::string content;
              GetNoteContent(tran, *tran.GetItem(note), content);
              return content;
            }),
            NoteMarkup("<div>tram 28 and 15</div>"));

  // A tag deleted here goes at the service too.
  const std::string childGuid = GuidOf(child);
  Edit([&](CTran& tran) { return tran.KillItem(child); });
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(events_.Logged("Expunging server tag \"" + childGuid + "\""));
  EXPECT_EQ(ServiceList(&srapi::NoteStoreClient::listTags).size(), 1u);
}

// A renamed notebook or tag that takes a name the service already has gets
// "<name> [2]"; both objects survive.
TEST_F(SyncSendTest, NameTakenOnUpdateIsNumbered) {
  ASSERT_TRUE(Run());
  srapi::Notebook nb;
  srapi::Tag tag;
  nb.__set_name("Work");
  tag.__set_name("urgent");
  other_->note->createNotebook(nb, other_->token(), nb);
  other_->note->createTag(tag, other_->token(), tag);
  uint32_t home = 0, later = 0;
  Edit([&](CTran& tran) {
    home = CreateNotebook(tran, Guid{}, u"Home")->uid();
    later = CreateTag(tran, Guid{}, u"later")->uid();
    return 0;
  });
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  Edit([&](CTran& tran) {
    tran.SetText(*tran.GetItem(home), 0, 0, u"work");
    return tran.SetText(*tran.GetItem(later), 0, 0, u"Urgent");
  });
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(events_.Logged("Notebook name conflict \"work\", guid=" + GuidOf(home)));
  EXPECT_TRUE(events_.Logged("Tag name conflict \"Urgent\", guid=" + GuidOf(later)));
  EXPECT_EQ(NameOf(home), u"work [2]");
  EXPECT_EQ(NameOf(later), u"Urgent [2]");
  std::vector<std::string> names;
  for (const auto& n : ServiceList(&srapi::NoteStoreClient::listNotebooks)) names.push_back(n.name);
  for (const auto& t : ServiceList(&srapi::NoteStoreClient::listTags)) names.push_back(t.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Urgent [2]", "Work", "urgent", "work [2]"}));
}

// A notebook deleted here while a new local one takes its name: the service's
// notebook is renamed out of the way before the new one is made, and
// expunged after the notes went.
TEST_F(SyncSendTest, DeletedNotebookMakesRoomForALocalOneOfTheSameName) {
  uint32_t old = 0;
  Edit([&](CTran& tran) {
    old = CreateNotebook(tran, Guid{}, u"Work")->uid();
    return NewNote(tran, u"Kept", "<div>k</div>");  // the default notebook stays apart
  });
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  const std::string oldGuid = GuidOf(old);
  uint32_t fresh = 0;
  Edit([&](CTran& tran) {
    EXPECT_TRUE(tran.KillItem(old));
    return fresh = CreateNotebook(tran, Guid{}, u"Work")->uid();
  });
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(
      events_.Logged("Renaming to be expunged server notebook \"Work\" to \"Work (Expunged on "))
      << ::testing::PrintToString(events_.lines);
  EXPECT_LT(events_.Find("Creating server notebook \"Work\""),
            events_.Find("Expunging server notebook \"" + oldGuid + "\""));
  std::vector<std::string> guids;
  for (const auto& n : ServiceList(&srapi::NoteStoreClient::listNotebooks)) {
    if (n.name == "Work") guids.push_back(n.guid);
  }
  EXPECT_EQ(guids, std::vector<std::string>{GuidOf(fresh)});
}

// Tags are sent under their names without the blanks around them: of two
// that then share a name the first goes, the second (and a child of it) stays
// here. A name with blanks that no other tag shares goes stripped.
TEST_F(SyncSendTest, TagsSharingANameOnceStrippedAreSkipped) {
  uint32_t work = 0, spaced = 0, child = 0, trip = 0;
  {
    // Names with blanks around them pass only a commit that skips the limits.
    CTran tran(db());
    work = CreateTag(tran, Guid{}, u"work")->uid();
    spaced = CreateTag(tran, Guid{}, u" work")->uid();
    child = CreateTag(tran, Guid{}, u"q3")->uid();
    trip = CreateTag(tran, Guid{}, u" trip ")->uid();
    EXPECT_TRUE(SetParentTag(tran, *tran.GetItem(child), spaced));
    ASSERT_TRUE(tran.Commit(kCommitNoQuotaCheck | kCommitNoLimitCheck));
  }
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(events_.Logged("Skipping duplicate tag \"work\""))
      << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(events_.Logged("Skipping tag \"q3\" with yet unsynced parent tag \"work\""));
  EXPECT_FALSE(events_.Logged("name conflict"));
  EXPECT_TRUE(GuidOf(spaced).empty());
  EXPECT_TRUE(GuidOf(child).empty());
  std::vector<std::pair<std::string, std::string>> tags;
  for (const auto& t : ServiceList(&srapi::NoteStoreClient::listTags)) {
    tags.emplace_back(t.name, t.guid);
  }
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::pair<std::string, std::string>>{{"trip", GuidOf(trip)},
                                                                    {"work", GuidOf(work)}}));
}

// A resource whose own attributes changed goes by itself.
TEST_F(SyncSendTest, ResourceChangedApartFromItsNoteIsUpdatedAlone) {
  const std::string bytes = "RIFF" + std::string("\x14\0\0\0", 4) + "WAVE" + std::string(16, 'w');
  uint32_t note = 0, resource = 0;
  Edit([&](CTran& tran) {
    note = NewNote(tran, u"Voice memo", "<div>listen</div>");
    return resource =
               AddResourceToNote(tran, note, DigestToText16(Md5(bytes)),
                                 {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  });
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  Edit([&](CTran& tran) {
    return tran.SetText(*tran.GetItem(resource), db().aid(Wk::FILE_NAME), 0,
                        std::string_view("memo.wav"));
  });
  const uint64_t notes = Calls("updateNote");
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(events_.Logged("Updating server resource"));
  EXPECT_EQ(Calls("updateNote"), notes);
  srapi::Resource remote;
  other_->note->getResource(remote, other_->token(), GuidOf(resource), false, false, true, false);
  EXPECT_EQ(remote.attributes.fileName, "memo.wav");
  EXPECT_EQ(remote.mime, "audio/wav");  // recognised when it was first sent

  // New data alone (named by its digest, as always) waits for its note, and
  // goes with it.
  const std::string recorded = bytes + "again";
  Edit([&](CTran& tran) {
    CItem& r = *tran.GetItem(resource);
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(recorded.data()),
                                        recorded.size());
    return tran.SetText(r, 0, 0, DigestToText16(Md5(recorded))) &&
           tran.SetBlob(r, db().aid(Wk::RESOURCE_DATA), 0, data) &&
           tran.SetUInt(r, db().aid(Wk::RESOURCE_DATA_SIZE),
                        static_cast<uint32_t>(recorded.size())) &&
           tran.SetBlob(r, db().aid(Wk::RESOURCE_DATA_MD5), 0, Md5(recorded));
  });
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_EQ(Calls("updateNote"), notes);
  Edit([&](CTran& tran) { return tran.SetText(*tran.GetItem(note), 0, 0, u"Voice memo 2"); });
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  other_->note->getResource(remote, other_->token(), GuidOf(resource), true, false, false, false);
  EXPECT_EQ(remote.data.body, recorded);
}

// The service answers a new note with its resources: one named by its data's
// MD5 takes its guid and what the service made of it; one under another name
// is not matched, and nothing new is made for it.
TEST_F(SyncSendTest, ReturnedResourcesAreMatchedByTheirHashName) {
  const std::string scan = "scan" + std::string(100, 's'), other = "other";
  uint32_t note = 0, byHash = 0, unnamed = 0;
  Edit([&](CTran& tran) {
    note = NewNote(tran, u"Receipts", "<div>two</div>");
    byHash = AddResourceToNote(tran, note, DigestToText16(Md5(scan)),
                               {reinterpret_cast<const uint8_t*>(scan.data()), scan.size()});
    unnamed = AddResourceToNote(tran, note, u"",
                                {reinterpret_cast<const uint8_t*>(other.data()), other.size()});
    for (uint32_t uid : {byHash, unnamed}) {
      EXPECT_TRUE(SetRecognition(tran, *tran.GetItem(uid), 0, u"<recoIndex/>"));
    }
    return 0;
  });
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  srapi::Note remote;
  other_->note->getNote(remote, other_->token(), GuidOf(note), false, false, false, false);
  ASSERT_EQ(remote.resources.size(), 2u);
  std::vector<std::string> guids = {remote.resources[0].guid, remote.resources[1].guid};
  EXPECT_NE(std::find(guids.begin(), guids.end(), GuidOf(byHash)), guids.end());
  EXPECT_TRUE(GuidOf(unnamed).empty());
  EXPECT_EQ(Read([&](CTran& tran) { return GetNoteResources(tran, *tran.GetItem(note)); }),
            (std::vector<uint32_t>{byHash, unnamed}));
}

// The other device makes a tag of the same name while the run is between
// receiving and sending: the local tag takes the service tag's guid and
// updates it; the count check then restarts the exchange, which receives the
// other device's change.
TEST_F(SyncSendTest, NameTakenOnCreateMergesWithTheServiceObject) {
  ASSERT_TRUE(Run());
  uint32_t local = 0;
  Edit([&](CTran& tran) { return local = CreateTag(tran, Guid{}, u"Work")->uid(); });
  srapi::Tag made;
  events_.onLine = [&](const std::string& line) {
    if (line != "Updating server items" || !made.guid.empty()) return;
    srapi::Tag tag;
    tag.__set_name("work");
    other_->note->createTag(made, other_->token(), tag);
  };
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(events_.Logged("New tag name conflict \"Work\", guid=" + made.guid));
  EXPECT_TRUE(events_.Logged("Server database has been updated, resyncing..."));
  EXPECT_EQ(GuidOf(local), made.guid);
  const auto tags = ServiceList(&srapi::NoteStoreClient::listTags);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].name, "Work");
}

// Another writer changes a notebook the run has just made at the service:
// the run's commit of its guid fails, so the notebook is still without guid
// here and keeps its pending changes (the other writer's too). The next run
// meets the service notebook by name and sends what was kept.
TEST_F(SyncSendTest, GuidLostToAFailedCommitLeavesTheItemPending) {
  ASSERT_TRUE(Run());
  const uint32_t notebook =
      Edit([&](CTran& tran) { return CreateNotebook(tran, Guid{}, u"Trips")->uid(); });
  bool created = false;
  events_.onLine = [&](const std::string& line) {
    if (created && line.starts_with("* guid={")) {
      created = false;
      Edit([&](CTran& tran) {
        return tran.SetText(*tran.GetItem(notebook), db().aid(Wk::DESCRIPTION), 0, u"Summer trips");
      });
    }
    if (line == "Creating server notebook \"Trips\"") created = true;
  };
  Run();
  events_.onLine = nullptr;
  EXPECT_TRUE(events_.Logged("Can't commit transaction, error: TRAN_SYNC_ERROR"))
      << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(GuidOf(notebook).empty());

  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(events_.Logged("Updating server notebook \"Trips\""))
      << ::testing::PrintToString(events_.lines);
  std::vector<srapi::Notebook> trips;
  for (const auto& n : ServiceList(&srapi::NoteStoreClient::listNotebooks)) {
    if (n.name == "Trips") trips.push_back(n);
  }
  ASSERT_EQ(trips.size(), 1u);
  EXPECT_EQ(trips[0].guid, GuidOf(notebook));
  EXPECT_EQ(trips[0].publishing.publicDescription, "Summer trips");
}

// The service carries a create out and the connection breaks before the
// answer: the transport sends the request again. A named kind is refused by
// its name, and the local item takes the first object's guid. A note is made
// twice; the second answer moves the count by two, so the exchange restarts
// and receives the changes first. Nothing is made by the next run.
TEST_F(SyncSendTest, CreateAcceptedButUnansweredMakesNoDuplicate) {
  ASSERT_TRUE(Run());
  struct Case {
    const char* line;
    std::function<uint32_t(CTran&)> make;
    std::function<size_t()> count;
    const char* outcome;  // the line that tells of the repeated request
    size_t made;          // at the service
  };
  const Case cases[] = {
      {"Creating server notebook",
       [](CTran& tran) { return CreateNotebook(tran, Guid{}, u"Inbox")->uid(); },
       [&] { return ServiceList(&srapi::NoteStoreClient::listNotebooks).size(); }, "name conflict",
       1},
      {"Creating server tag", [](CTran& tran) { return CreateTag(tran, Guid{}, u"todo")->uid(); },
       [&] { return ServiceList(&srapi::NoteStoreClient::listTags).size(); }, "name conflict", 1},
      {"Creating server saved search",
       [](CTran& tran) { return CreateSavedSearch(tran, Guid{}, u"Todo", u"tag:todo")->uid(); },
       [&] { return ServiceList(&srapi::NoteStoreClient::listSearches).size(); }, "name conflict",
       1},
      {"Creating server note",
       [](CTran& tran) {
         CItem* note = CreateNote(tran, Guid{}, u"Once", 0);
         EXPECT_TRUE(SetNoteContent(tran, *note, Utf8ToUtf16(NoteMarkup("<div>once</div>"))));
         return note->uid();
       },
       [&] {
         srapi::SyncChunk chunk;
         other_->note->getSyncChunk(chunk, other_->token(), 0, 256, false);
         return chunk.notes.size();
       },
       "Server database has been updated, resyncing...", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const uint32_t uid = Edit(c.make);
    events_.onLine = [&](const std::string& line) {
      if (line.starts_with(c.line)) Service().Server().InjectFault(service::Fault::kDoneReset);
    };
    ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
    events_.onLine = nullptr;
    EXPECT_TRUE(events_.Logged(c.outcome)) << ::testing::PrintToString(events_.lines);
    EXPECT_EQ(c.count(), c.made);
    EXPECT_FALSE(GuidOf(uid).empty());
    ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
    EXPECT_FALSE(events_.Logged("Creating server"));
    EXPECT_EQ(c.count(), c.made);
  }
}

// A note the service refuses is reported, flagged and moved aside; the
// other notes go through. One too big for what is left of the upload limit
// stays where it is, the run tells of the limit, and the note goes again
// once it fits.
struct Refusal {
  const char* user;
  std::string content;  // of the refused note
  const char* error;
  bool movedAside;
};

class SyncSendRefusalTest : public SyncSendTest, public ::testing::WithParamInterface<Refusal> {};

// Three bytes a character: the local estimate counts characters, the
// service's limit (4096 bytes for bob) bytes.
std::string Euros(int count) {
  std::string euros;
  for (int i = 0; i < count; ++i) euros += "\xE2\x82\xAC";
  return euros;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncSendRefusalTest,
    ::testing::Values(Refusal{"alice", "<div>unclosed", "Note.content (SRML_VALIDATION)", true},
                      Refusal{"bob", NoteMarkup("<div>" + Euros(1500) + "</div>"),
                              "Accounting.uploadLimit (QUOTA_REACHED)", false}),
    [](const auto& info) { return std::string(info.param.user); });

TEST_P(SyncSendRefusalTest, RefusedNoteIsReportedWhileTheOthersGoThrough) {
  const Refusal& c = GetParam();
  uint32_t refused = 0, first = 0, last = 0;
  Edit([&](CTran& tran) {
    first = NewNote(tran, u"Before", "<div>one</div>");
    refused = NewNote(tran, u"Refused", "");
    EXPECT_TRUE(SetNoteContent(tran, *tran.GetItem(refused), Utf8ToUtf16(c.content)));
    last = NewNote(tran, u"After", "<div>two</div>");
    return 0;
  });
  EXPECT_FALSE(Run(c.user));
  EXPECT_TRUE(events_.Logged("1 item was not synchronized"))
      << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(events_.Logged("* Note " + std::to_string(refused) + ", error: " + c.error));
  EXPECT_TRUE(events_.Logged("Session terminated abnormally"));
  const bool quota = !c.movedAside;
  EXPECT_EQ(events_.Count("Operation denied due to user upload limit"), quota ? 1u : 0u);
  EXPECT_EQ(events_.errors, quota ? std::vector<uint32_t>{5} : std::vector<uint32_t>{});
  EXPECT_FALSE(GuidOf(first).empty());
  EXPECT_FALSE(GuidOf(last).empty());
  EXPECT_TRUE(GuidOf(refused).empty());
  Read([&](CTran& tran) {
    CItem* note = tran.GetItem(refused);
    const CAttr* error = note->Find(db().aid(Wk::SYNC_ERRORTEXT), kTextAfl);
    EXPECT_EQ(error ? std::string(error->GetTextUtf8()) : "", c.error);
    const CAttr* flags = note->Find(db().aid(Wk::LOCAL_FLAGS), kLocalFlagsAfl);
    EXPECT_EQ(flags ? flags->GetUInt() & 0x4 : 0u, c.movedAside ? 0x4u : 0u);
    std::u16string notebook;
    if (const uint32_t nb = GetNoteNotebook(tran, *note)) GetName(*tran.GetItem(nb), notebook);
    EXPECT_EQ(notebook == u"Unsynced Notes", c.movedAside);
    return 0;
  });
  if (c.movedAside) return;

  // Pending changes that already reach the limit are not sent at all.
  const uint32_t huge =
      Edit([&](CTran& tran) { return NewNote(tran, u"Huge", std::string(5000, 'x')); });
  const uint64_t creates = Calls("createNote");
  Run(c.user);
  EXPECT_TRUE(events_.Logged("Server items update skipped due to exceeded quota"))
      << ::testing::PrintToString(events_.lines);
  EXPECT_EQ(Calls("createNote"), creates);

  // Made small enough, it goes and its error text is gone.
  Edit([&](CTran& tran) {
    EXPECT_TRUE(tran.KillItem(huge));
    return SetNoteContent(tran, *tran.GetItem(refused),
                          Utf8ToUtf16(NoteMarkup("<div>small</div>")));
  });
  ASSERT_TRUE(Run(c.user)) << ::testing::PrintToString(events_.lines);
  EXPECT_FALSE(GuidOf(refused).empty()) << ::testing::PrintToString(events_.lines);
  EXPECT_FALSE(Read([&](CTran& tran) {
    return tran.GetItem(refused)->Find(db().aid(Wk::SYNC_ERRORTEXT), kTextAfl) != nullptr;
  }));
}

// A change to a synced note that the service refuses moves the note aside
// here; the note stays the service's: later runs, also a full download,
// leave the service copy alone.
TEST_F(SyncSendTest, RefusedUpdateOfASyncedNoteKeepsItsServiceCopy) {
  const uint32_t note = Edit([&](CTran& tran) { return NewNote(tran, u"Plan", "<div>a</div>"); });
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  const std::string guid = GuidOf(note);
  ASSERT_FALSE(guid.empty());
  Edit([&](CTran& tran) { return SetNoteContent(tran, *tran.GetItem(note), u"<div>unclosed"); });
  EXPECT_FALSE(Run());
  EXPECT_TRUE(
      events_.Logged("* Note " + std::to_string(note) + ", error: Note.content (SRML_VALIDATION)"))
      << ::testing::PrintToString(events_.lines);
  EXPECT_EQ(GuidOf(note), guid);
  EXPECT_EQ(Read([&](CTran& tran) {
              std::u16string name;
              GetName(*tran.GetItem(GetNoteNotebook(tran, *tran.GetItem(note))), name);
              return name;
            }),
            u"Unsynced Notes");
  for (uint32_t flags : {0u, static_cast<uint32_t>(kSyncFullDownload)}) {
    Run("alice", flags);
    srapi::Note remote;
    other_->note->getNote(remote, other_->token(), guid, true, false, false, false);
    EXPECT_TRUE(remote.active);
    EXPECT_EQ(remote.content, NoteMarkup("<div>a</div>"));
  }
  EXPECT_EQ(GuidOf(note), guid);
}

// What never goes: a local notebook with its notes. What waits: a note whose
// notebook could not be made at the service (its name is another local
// notebook's, whose guid it cannot take).
TEST_F(SyncSendTest, LocalNotebooksStayAndNotesOfUnsyncedNotebooksWait) {
  uint32_t local = 0, kept = 0, twin = 0, waiting = 0;
  Edit([&](CTran& tran) {
    local = CreateNotebook(tran, Guid{}, u"Private")->uid();
    SetFlagBits(tran, *tran.GetItem(local), db().aid(Wk::FLAGS), kNotebookTypeMask, kNotebookLocal);
    kept = NewNote(tran, u"Diary", "<div>d</div>", local);
    CreateNotebook(tran, Guid{}, u"Work");
    twin = CreateNotebook(tran, Guid{}, u"work")->uid();
    return waiting = NewNote(tran, u"Plan", "<div>p</div>", twin);
  });
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Run();
    EXPECT_TRUE(events_.Logged("Skipping note \"Plan\" in an unsynced notebook \"work\""))
        << ::testing::PrintToString(events_.lines);
    EXPECT_FALSE(events_.Logged("Private"));
    EXPECT_FALSE(events_.Logged("Diary"));
  }
  EXPECT_TRUE(GuidOf(local).empty());
  EXPECT_TRUE(GuidOf(kept).empty());
  EXPECT_TRUE(GuidOf(waiting).empty());
  for (const auto& n : ServiceList(&srapi::NoteStoreClient::listNotebooks)) {
    EXPECT_NE(n.name, "Private");
  }
}

// A note deleted here that the other device already expunged is done: the
// rest of its batch goes again and moves the count by its own size.
TEST_F(SyncSendTest, NoteDeletionTheServiceNoLongerHasCountsAsDone) {
  std::vector<uint32_t> notes;
  Edit([&](CTran& tran) {
    for (const char16_t* title : {u"a", u"b", u"c"})
      notes.push_back(NewNote(tran, title, "<div>x</div>"));
    return 0;
  });
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  const std::string gone = GuidOf(notes[1]);
  other_->note->expungeNote(other_->token(), gone);
  Edit([&](CTran& tran) {
    for (uint32_t uid : notes) EXPECT_TRUE(tran.KillItem(uid));
    return 0;
  });
  const uint64_t batches = Calls("expungeNotes");
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_TRUE(events_.Logged("* SRAPINotFoundException: id=\"Note.guid\" key=\"" + gone + "\""))
      << ::testing::PrintToString(events_.lines);
  EXPECT_FALSE(events_.Logged("resyncing"));
  EXPECT_EQ(Calls("expungeNotes") - batches, 2u);
  srapi::SyncChunk chunk;
  other_->note->getSyncChunk(chunk, other_->token(), 0, 256, false);
  EXPECT_TRUE(chunk.notes.empty());
  ASSERT_TRUE(Run());
  EXPECT_EQ(Calls("expungeNotes") - batches, 2u);
}

// 250 notes deleted here go in batches of 100, 100 and 50, each moving the
// service's count by its size.
TEST_F(SyncSendTest, NoteDeletionsGoInBatchesOfAHundred) {
  ASSERT_TRUE(Run());
  std::vector<uint32_t> notes;
  Edit([&](CTran& tran) {
    for (int i = 0; i < 250; ++i) notes.push_back(NewNote(tran, u"n", "<div>x</div>"));
    return 0;
  });
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  const int32_t count = ServiceUpdateCount();
  Edit([&](CTran& tran) {
    for (uint32_t uid : notes) EXPECT_TRUE(tran.KillItem(uid));
    return 0;
  });
  const uint64_t batches = Calls("expungeNotes");
  ASSERT_TRUE(Run()) << ::testing::PrintToString(events_.lines);
  EXPECT_EQ(Calls("expungeNotes") - batches, 3u);
  for (const auto& [from, to] : {std::pair{count, count + 100}, std::pair{count + 100, count + 200},
                                 std::pair{count + 200, count + 250}}) {
    EXPECT_TRUE(
        events_.Logged("* updateCount: " + std::to_string(from) + " --> " + std::to_string(to)));
  }
  EXPECT_EQ(ServiceUpdateCount(), count + 250);
  EXPECT_FALSE(events_.Logged("resyncing"));
  // Forgotten once sent: the next run expunges nothing.
  ASSERT_TRUE(Run());
  EXPECT_EQ(Calls("expungeNotes") - batches, 3u);
}

}  // namespace
}  // namespace scrivora
