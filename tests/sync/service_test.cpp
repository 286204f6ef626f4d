/*
 * Exercises the note service end to end through the UserStore and NoteStore clients that
 * ServiceFixture connects. The tests cover sign-in and token expiry, isolation between accounts,
 * the update sequence numbers that changes take, field validation, upload quotas, whole and
 * partial fetches of notes and resources, sync chunk paging, persistence across a restart,
 * injected transport faults and TLS verification. The fixture clock nowMs is moved forward by hand
 * to reach expiry and quota boundaries. Many checks pin exact update numbers, counted from 1 in
 * each test, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>
#include <thrift/transport/TTransportException.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/digest.h"
#include "store/open_store.h"
#include "support/service_fixture.h"
#include "support/tls_certificate.h"

namespace scrivora::srapi {
namespace {

using apache::thrift::transport::TTransportException;
using test::ServiceClient;

// A complete note body with an XML declaration, a DOCTYPE and an entity. Its byte length is the
// figure that contentLength and the upload count are checked against.
constexpr const char* kContent =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE sr-note SYSTEM \"http://127.0.0.1/srml.dtd\">\n"
    "<sr-note>Hello&nbsp;<b>world</b></sr-note>";

// The error code and parameter of a user exception a call throws.
std::string UserError(const std::function<void()>& call) {
  // Turns both exception types into one comparable string. A call that throws nothing yields "no
  // error", so a refusal that fails to happen shows up as a mismatch. Any other exception
  // propagates and fails the test.
  try {
    call();
  } catch (const SRAPIUserException& e) {
    return ErrorCodeName(e.errorCode) + " " + e.parameter;
  } catch (const SRAPINotFoundException& e) {
    // Produces, for example, "NotFound Tag.guid missing". Tests that only know the prefix compare
    // with rfind at position 0.
    return "NotFound " + e.id + " " + e.key;
  }
  return "no error";
}

Notebook NewNotebook(const std::string& name) {
  Notebook nb;
  nb.__set_name(name);
  return nb;
}

Data Body(const std::string& bytes) {
  Data d;
  d.__set_body(bytes);
  return d;
}

// Helpers over the shared fixture. CreateNote always sets kContent, so every note it makes passes
// content validation and adds that content's length to the upload count.
class ServiceTest : public test::ServiceFixture {
 protected:
  // The account's latest update number, read from getSyncState. Tests read it before and after a
  // step to count how many numbers the step took.
  int32_t UpdateCount(ServiceClient& c) {
    SyncState state;
    c.note->getSyncState(state, c.token());
    return state.updateCount;
  }
  Note CreateNote(ServiceClient& c, const std::string& title,
                  std::vector<Resource> resources = {}) {
    Note n;
    n.__set_title(title);
    n.__set_content(kContent);
    // Resources are set only when given, so a plain note goes out with the field unset rather than
    // as an empty list.
    if (!resources.empty()) n.__set_resources(resources);
    Note out;
    c.note->createNote(out, c.token(), n);
    return out;
  }
  static Resource NewResource(const std::string& data) {
    Resource r;
    r.__set_mime("image/png");
    r.__set_data(Body(data));
    return r;
  }
};

// Two sessions of the same account get different tokens but see one store. The account's first
// notebook takes update number 1 and becomes the default.
TEST_F(ServiceTest, TwoClientsCreateAndListANotebook) {
  auto first = Connect();
  auto second = Connect();
  EXPECT_NE(first->token(), second->token());
  Notebook created;
  first->note->createNotebook(created, first->token(), NewNotebook("Work"));
  EXPECT_FALSE(created.guid.empty());
  EXPECT_EQ(created.updateSequenceNum, 1);
  EXPECT_TRUE(created.defaultNotebook);

  std::vector<Notebook> listed;
  second->note->listNotebooks(listed, second->token());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].guid, created.guid);
  EXPECT_EQ(listed[0].name, "Work");
  Notebook fetched;
  second->note->getNotebook(fetched, second->token(), created.guid);
  EXPECT_TRUE(fetched == listed[0]);
}

TEST_F(ServiceTest, VersionCheckAndSignIn) {
  auto c = Connect("alice", "");
  // Version 1.13 is accepted, while 1.14 and 2.0 are refused.
  EXPECT_TRUE(c->user->checkVersion(std::string(kNoNameClient), 1, 13));
  EXPECT_FALSE(c->user->checkVersion("client", 1, 14));
  EXPECT_FALSE(c->user->checkVersion("client", 2, 0));
  AuthenticationResult auth;
  // A wrong password and an unknown user are told apart only by the parameter, "password" versus
  // "username".
  EXPECT_EQ(UserError([&] { c->user->authenticate(auth, "alice", "wrong", "k", "s"); }),
            "INVALID_AUTH password");
  EXPECT_EQ(UserError([&] { c->user->authenticate(auth, "carol", "alice-pw", "k", "s"); }),
            "INVALID_AUTH username");

  c->user->authenticate(auth, "bob", "bob-pw", "k", "s");
  // Both times come from nowMs, so the expiration is exactly kTokenLifetimeMs after the sign-in.
  EXPECT_EQ(auth.currentTime, nowMs.load());
  EXPECT_EQ(auth.expiration, nowMs.load() + kTokenLifetimeMs);
  EXPECT_EQ(auth.user.privilege, 3);
  EXPECT_EQ(auth.user.email, "bob@localhost");
  EXPECT_FALSE(auth.user.shardId.empty());
  User user;
  c->user->getUser(user, auth.authenticationToken);
  // bob's 4096-byte upload limit is the one UploadsPastTheLimitAreRefused runs into.
  EXPECT_EQ(user.accounting.uploadLimit, 4096);
  EXPECT_GT(user.accounting.uploadLimitEnd, nowMs.load());
  EXPECT_FALSE(user.attributes.incomingEmailAddress.empty());
}

TEST_F(ServiceTest, TokensAreCheckedOnEveryCallAndExpire) {
  auto c = Connect();
  SyncState state;
  EXPECT_EQ(UserError([&] { c->note->getSyncState(state, "forged"); }),
            "INVALID_AUTH authenticationToken");
  User user;
  EXPECT_EQ(UserError([&] { c->user->getUser(user, ""); }), "INVALID_AUTH authenticationToken");
  // Even refused methods check the token first.
  std::vector<Tag> tags;
  // A forged token gets INVALID_AUTH even from a method that a valid token is refused with
  // PERMISSION_DENIED.
  EXPECT_EQ(UserError([&] { c->note->listTagsByNotebook(tags, "forged", "g"); }),
            "INVALID_AUTH authenticationToken");
  EXPECT_EQ(UserError([&] { c->note->listTagsByNotebook(tags, c->token(), "g"); }),
            "PERMISSION_DENIED NoteStore.listTagsByNotebook");

  // A refresh leaves the old token working until its own expiry, so a call
  // already on its way with it (another thread's) still goes through.
  nowMs += 1000;
  AuthenticationResult refreshed;
  // At start + 1000 the refreshed token expires at start + 1000 + lifetime, while the old token
  // keeps its own expiry.
  c->user->refreshAuthentication(refreshed, c->token());
  EXPECT_NE(refreshed.authenticationToken, c->token());
  EXPECT_EQ(refreshed.expiration, nowMs.load() + kTokenLifetimeMs);
  c->note->getSyncState(state, c->token());
  c->note->getSyncState(state, refreshed.authenticationToken);

  // nowMs is now start + lifetime, the old token's exact expiration. The old token is refused, so
  // a token counts as expired from that very millisecond, while the refreshed one still has 1000
  // ms left.
  nowMs += kTokenLifetimeMs - 1000;
  EXPECT_EQ(UserError([&] { c->note->getSyncState(state, c->token()); }),
            "AUTH_EXPIRED authenticationToken");
  c->note->getSyncState(state, refreshed.authenticationToken);
  nowMs += 1000;
  EXPECT_EQ(UserError([&] { c->note->getSyncState(state, refreshed.authenticationToken); }),
            "AUTH_EXPIRED authenticationToken");
  // An expired token cannot be refreshed either.
  EXPECT_EQ(
      UserError([&] { c->user->refreshAuthentication(refreshed, refreshed.authenticationToken); }),
      "AUTH_EXPIRED authenticationToken");
}

// bob's calls on alice's guids all answer NotFound, the same answer given for guids that do not
// exist.
TEST_F(ServiceTest, AccountsNeverSeeEachOthersData) {
  auto alice = Connect();
  auto bob = Connect("bob", "bob-pw");
  Notebook nb;
  alice->note->createNotebook(nb, alice->token(), NewNotebook("Private"));
  const Note note = CreateNote(*alice, "Secret", {NewResource("pixels")});

  std::vector<Notebook> notebooks;
  bob->note->listNotebooks(notebooks, bob->token());
  EXPECT_TRUE(notebooks.empty());
  SyncChunk chunk;
  bob->note->getSyncChunk(chunk, bob->token(), 0, 100, false);
  // An account with no changes gets a chunk without chunkHighUSN and with updateCount 0.
  EXPECT_FALSE(chunk.__isset.chunkHighUSN);
  EXPECT_EQ(chunk.updateCount, 0);
  Note n;
  std::string bytes;
  const std::string& rguid = note.resources.at(0).guid;
  // Writes (expungeNote, updateNotebook) are refused in the same way as reads.
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"getNotebook", [&] { bob->note->getNotebook(nb, bob->token(), nb.guid); }},
      {"getNote", [&] { bob->note->getNote(n, bob->token(), note.guid, true, true, true, true); }},
      {"getNoteContent", [&] { bob->note->getNoteContent(bytes, bob->token(), note.guid); }},
      {"getResourceData", [&] { bob->note->getResourceData(bytes, bob->token(), rguid); }},
      {"expungeNote", [&] { bob->note->expungeNote(bob->token(), note.guid); }},
      {"updateNotebook", [&] { bob->note->updateNotebook(bob->token(), nb); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(UserError(call).rfind("NotFound ", 0), 0u);
  }
  // Alice's data is untouched.
  alice->note->getNote(n, alice->token(), note.guid, true, false, false, false);
  EXPECT_EQ(n.content, kContent);
}

// Creates, updates and expunges of every kind draw from one counter per account, and update and
// expunge calls return the number they took.
TEST_F(ServiceTest, EveryChangeTakesTheNextUpdateNumber) {
  auto c = Connect();
  Notebook nb;
  c->note->createNotebook(nb, c->token(), NewNotebook("Work"));
  Tag tag;
  Tag newTag;
  newTag.__set_name("urgent");
  c->note->createTag(tag, c->token(), newTag);
  EXPECT_EQ(tag.updateSequenceNum, 2);
  SavedSearch search;
  SavedSearch newSearch;
  newSearch.__set_name("mine");
  newSearch.__set_query("tag:urgent");
  c->note->createSearch(search, c->token(), newSearch);
  EXPECT_EQ(search.updateSequenceNum, 3);
  std::vector<Tag> tags;
  c->note->listTags(tags, c->token());
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_TRUE(tags[0] == tag);
  std::vector<SavedSearch> searches;
  c->note->listSearches(searches, c->token());
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0].query, "tag:urgent");

  nb.__set_name("Work 2");
  EXPECT_EQ(c->note->updateNotebook(c->token(), nb), 4);
  tag.__set_name("later");
  EXPECT_EQ(c->note->updateTag(c->token(), tag), 5);
  search.__set_query("tag:later");
  EXPECT_EQ(c->note->updateSearch(c->token(), search), 6);
  EXPECT_EQ(c->note->expungeSearch(c->token(), search.guid), 7);
  EXPECT_EQ(UpdateCount(*c), 7);

  // A note with two resources takes three numbers, all returned.
  const Note note = CreateNote(*c, "Shopping", {NewResource("one"), NewResource("two")});
  std::vector<int32_t> usns = {note.updateSequenceNum};
  for (const auto& r : note.resources) usns.push_back(r.updateSequenceNum);
  // The numbers are sorted because the test does not fix which of the note and its two resources
  // gets which of 8, 9 and 10.
  std::sort(usns.begin(), usns.end());
  EXPECT_EQ(usns, (std::vector<int32_t>{8, 9, 10}));
  EXPECT_EQ(note.notebookGuid, nb.guid);  // the default notebook

  Note a = CreateNote(*c, "a"), b = CreateNote(*c, "b"), d = CreateNote(*c, "d");
  // Notes a, b and d took 11, 12 and 13. A result of 16 shows the batch expunge takes one number
  // per note (14, 15, 16), not one for the whole batch.
  EXPECT_EQ(c->note->expungeNotes(c->token(), {a.guid, b.guid, d.guid}), 16);
  EXPECT_EQ(c->note->expungeTag(c->token(), tag.guid), 17);
  // A note goes with its resources.
  EXPECT_EQ(c->note->expungeNote(c->token(), note.guid), 18);
  std::string data;
  EXPECT_EQ(UserError([&] { c->note->getResourceData(data, c->token(), note.resources[0].guid); }),
            "NotFound Resource.guid " + note.resources[0].guid);
  EXPECT_EQ(UpdateCount(*c), 18);
}

// Each refused change yields its error code plus the field at fault, and the update count checked
// afterwards shows that none of them took a number.
TEST_F(ServiceTest, RefusalsNameTheOffendingField) {
  auto c = Connect();
  Notebook nb;
  c->note->createNotebook(nb, c->token(), NewNotebook("Work"));
  Tag tag;
  Tag t;
  t.__set_name("Tag");
  c->note->createTag(tag, c->token(), t);
  Note bad;
  bad.__set_title("bad");
  Note out;
  const int32_t before = UpdateCount(*c);
  // "WORK" conflicts with the existing "Work", so notebook names are compared without regard to
  // case. The same holds for tags ("tAG" against "Tag" below).
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { c->note->createNotebook(nb, c->token(), NewNotebook("WORK")); },
       "DATA_CONFLICT Notebook.name"},
      {[&] { c->note->createNotebook(nb, c->token(), NewNotebook("")); },
       "BAD_DATA_FORMAT Notebook.name"},
      {[&] { c->note->createNotebook(nb, c->token(), Notebook()); }, "DATA_REQUIRED Notebook.name"},
      {[&] { c->note->createNotebook(nb, c->token(), NewNotebook(std::string("a\0b", 3))); },
       "BAD_DATA_FORMAT Notebook.name"},
      {[&] { c->note->createNotebook(nb, c->token(), NewNotebook(std::string(101, 'n'))); },
       "BAD_DATA_FORMAT Notebook.name"},
      {[&] { c->note->createNotebook(nb, c->token(), NewNotebook("bad\xff")); },
       "BAD_DATA_FORMAT Notebook.name"},
      {[&] {
         Notebook renamed = nb;
         // U+2028, a line separator, is refused in a name just like a NUL or an invalid byte.
         renamed.__set_name("line\u2028break");
         c->note->updateNotebook(c->token(), renamed);
       },
       "BAD_DATA_FORMAT Notebook.name"},
      {[&] {
         Notebook pub = NewNotebook("Published");
         Publishing p;
         p.__set_uri("..");
         pub.__set_publishing(p);
         c->note->createNotebook(nb, c->token(), pub);
       },
       "BAD_DATA_FORMAT Publishing.uri"},
      {[&] {
         Notebook pub = NewNotebook("Published");
         Publishing p;
         p.__set_publicDescription(" leading blank");
         pub.__set_publishing(p);
         c->note->createNotebook(nb, c->token(), pub);
       },
       "BAD_DATA_FORMAT Publishing.publicDescription"},
      {[&] {
         Tag comma;
         comma.__set_name("a,b");
         c->note->createTag(tag, c->token(), comma);
       },
       "BAD_DATA_FORMAT Tag.name"},
      {[&] {
         SavedSearch s;
         s.__set_name("search");
         s.__set_query("two\nlines");
         SavedSearch created;
         c->note->createSearch(created, c->token(), s);
       },
       "BAD_DATA_FORMAT SavedSearch.query"},
      {[&] {
         Note n;
         n.__set_title(std::string(256, 't'));
         n.__set_content(kContent);
         c->note->createNote(out, c->token(), n);
       },
       "BAD_DATA_FORMAT Note.title"},
      {[&] {
         Note n;
         n.__set_title("tab\tinside");
         n.__set_content(kContent);
         c->note->createNote(out, c->token(), n);
       },
       "BAD_DATA_FORMAT Note.title"},
      {[&] {
         Note n;
         n.__set_title("tags");
         n.__set_content(kContent);
         // One over-long name among good ones refuses the whole note.
         n.__set_tagNames({"fine", std::string(101, 'x')});
         c->note->createNote(out, c->token(), n);
       },
       "BAD_DATA_FORMAT Note.tagNames"},
      {[&] {
         Tag dup;
         dup.__set_name("tAG");
         c->note->createTag(tag, c->token(), dup);
       },
       "DATA_CONFLICT Tag.name"},
      {[&] {
         Tag child;
         child.__set_name("child");
         child.__set_parentGuid("missing");
         c->note->createTag(tag, c->token(), child);
       },
       "NotFound Tag.parentGuid missing"},
      {[&] {
         Tag self = tag;
         // A tag cannot be its own parent.
         self.__set_parentGuid(tag.guid);
         c->note->updateTag(c->token(), self);
       },
       "BAD_DATA_FORMAT Tag.parentGuid"},
      {[&] { c->note->expungeTag(c->token(), "missing"); }, "NotFound Tag.guid missing"},
      {[&] {
         bad.__set_content("<sr-note>unclosed");
         c->note->createNote(out, c->token(), bad);
       },
       "SRML_VALIDATION Note.content"},
      {[&] {
         bad.__set_content("<html/>");
         c->note->createNote(out, c->token(), bad);
       },
       "SRML_VALIDATION Note.content"},
      {[&] {
         // bad is shared and changed in order. By this case its content is valid again, so only
         // the notebook guid is at fault.
         bad.__set_content(kContent);
         bad.__set_notebookGuid("missing");
         c->note->createNote(out, c->token(), bad);
       },
       "NotFound Note.notebookGuid missing"},
      {[&] {
         Note n;
         n.__set_title("x");
         n.__set_content(kContent);
         n.__set_resources({Resource()});
         c->note->createNote(out, c->token(), n);
       },
       "DATA_REQUIRED Resource.data"},
      {[&] { c->note->expungeNotes(c->token(), {"missing"}); }, "NotFound Note.guid missing"},
      {[&] {
         Resource r;
         r.__set_guid("missing");
         c->note->updateResource(c->token(), r);
       },
       "NotFound Resource.guid missing"},
  };
  for (const auto& [call, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(UserError(call), expected);
  }
  // Refused changes take no update number.
  EXPECT_EQ(UpdateCount(*c), before);

  // Names at their limits, inner blanks and ideographic spaces are accepted.
  c->note->createNotebook(nb, c->token(), NewNotebook(std::string(100, 'n')));
  // U+3000 and a double blank inside a name are accepted. The tests above refused a leading blank,
  // a tab and a newline.
  c->note->createNotebook(nb, c->token(), NewNotebook("a\u3000b  c"));
  Tag longest;
  // 99 't' plus é is 100 characters but 101 bytes, and it is accepted, while 101 'x' were refused
  // as a tag name above. The limit therefore counts characters.
  longest.__set_name(std::string(99, 't') + "\u00e9");
  c->note->createTag(tag, c->token(), longest);
  Note n;
  // This title is 255 characters but 256 bytes, because é takes two bytes in UTF-8. A title of 256
  // 't' was refused above, so this limit also counts characters.
  n.__set_title("Caf\u00e9 " + std::string(250, 't'));
  n.__set_content(kContent);
  c->note->createNote(out, c->token(), n);
  // The four accepted calls (two notebooks, a tag and a note) took exactly four numbers.
  EXPECT_EQ(UpdateCount(*c), before + 4);
}

TEST_F(ServiceTest, UploadsPastTheLimitAreRefused) {
  auto bob = Connect("bob", "bob-pw");
  Notebook nb;
  bob->note->createNotebook(nb, bob->token(), NewNotebook("Bob's"));
  CreateNote(*bob, "small", {NewResource(std::string(1000, 'x'))});
  // 1000 bytes of resource plus the content are already counted. Another 3500 bytes would pass the
  // 4096 limit, so the note is refused.
  EXPECT_EQ(UserError([&] { CreateNote(*bob, "big", {NewResource(std::string(3500, 'y'))}); }),
            "QUOTA_REACHED Accounting.uploadLimit");
  SyncState state;
  bob->note->getSyncState(state, bob->token());
  EXPECT_EQ(state.uploaded, static_cast<int64_t>(1000 + std::string(kContent).size()));
  // Notebook, note and resource took three numbers; the refused note took none.
  EXPECT_EQ(state.updateCount, 3);
  // A new upload period starts over.
  nowMs += 31LL * 24 * 3600 * 1000;
  AuthenticationResult auth;
  bob->user->authenticate(auth, "bob", "bob-pw", "k", "s");
  Note out;
  Note big;
  big.__set_title("big");
  big.__set_content(kContent);
  big.__set_resources({NewResource(std::string(3500, 'y'))});
  bob->note->createNote(out, auth.authenticationToken, big);
}

TEST_F(ServiceTest, NotesAndResourcesAreServedWholeOrInParts) {
  auto c = Connect();
  Notebook nb;
  c->note->createNotebook(nb, c->token(), NewNotebook("Work"));
  Resource r = NewResource("image bytes");
  r.__set_recognition(Body("<recoIndex/>"));
  r.__set_alternateData(Body("alternate"));
  r.__set_width(32);
  ResourceAttributes attrs;
  attrs.__set_fileName("a.png");
  r.__set_attributes(attrs);
  const Note created = CreateNote(*c, "Picture", {r});
  // contentLength is the content's byte length, and contentHash holds the 16 raw bytes of its MD5,
  // not hex text.
  EXPECT_EQ(created.contentLength, static_cast<int32_t>(std::string(kContent).size()));
  const Md5Digest hash = Md5(std::string(kContent));
  EXPECT_EQ(created.contentHash, std::string(reinterpret_cast<const char*>(hash.data()), 16));
  // The created note comes back without its content and without resource bodies; only sizes and
  // hashes are returned.
  EXPECT_FALSE(created.__isset.content);
  ASSERT_EQ(created.resources.size(), 1u);
  const Resource& stored = created.resources[0];
  EXPECT_EQ(stored.noteGuid, created.guid);
  // 11 is the length of "image bytes".
  EXPECT_EQ(stored.data.size, 11);
  EXPECT_FALSE(stored.data.__isset.body);
  const Md5Digest dataHash = Md5(std::string("image bytes"));
  EXPECT_EQ(stored.data.bodyHash, std::string(reinterpret_cast<const char*>(dataHash.data()), 16));

  Note bare, full;
  // With all four flags false, getNote returns neither the content nor any resource body. With all
  // four true, the call below returns every one of them.
  c->note->getNote(bare, c->token(), created.guid, false, false, false, false);
  EXPECT_FALSE(bare.__isset.content);
  EXPECT_FALSE(bare.resources.at(0).data.__isset.body);
  c->note->getNote(full, c->token(), created.guid, true, true, true, true);
  EXPECT_EQ(full.content, kContent);
  EXPECT_EQ(full.resources.at(0).data.body, "image bytes");
  EXPECT_EQ(full.resources.at(0).recognition.body, "<recoIndex/>");
  EXPECT_EQ(full.resources.at(0).alternateData.body, "alternate");

  std::string text;
  c->note->getNoteContent(text, c->token(), created.guid);
  EXPECT_EQ(text, kContent);
  c->note->getResourceData(text, c->token(), stored.guid);
  EXPECT_EQ(text, "image bytes");
  c->note->getResourceRecognition(text, c->token(), stored.guid);
  EXPECT_EQ(text, "<recoIndex/>");
  c->note->getResourceAlternateData(text, c->token(), stored.guid);
  EXPECT_EQ(text, "alternate");
  ResourceAttributes readAttrs;
  c->note->getResourceAttributes(readAttrs, c->token(), stored.guid);
  EXPECT_EQ(readAttrs.fileName, "a.png");

  // A resource update without data keeps the data and takes one number.
  Resource change;
  change.__set_guid(stored.guid);
  ResourceAttributes renamed;
  renamed.__set_fileName("b.png");
  change.__set_attributes(renamed);
  const int32_t before = UpdateCount(*c);
  // Changing only the attributes takes a single number and leaves the stored data in place.
  EXPECT_EQ(c->note->updateResource(c->token(), change), before + 1);
  c->note->getResourceData(text, c->token(), stored.guid);
  EXPECT_EQ(text, "image bytes");
  c->note->getResourceAttributes(readAttrs, c->token(), stored.guid);
  EXPECT_EQ(readAttrs.fileName, "b.png");

  // A note update with its resources renumbers the note and each resource.
  Note update;
  update.__set_guid(created.guid);
  update.__set_title("Picture 2");
  update.__set_content("<sr-note>changed</sr-note>");
  Resource keep;
  keep.__set_guid(stored.guid);
  // The kept resource is sent by guid alone, beside one new resource. Note, kept resource and new
  // resource each take a number, so three in all.
  update.__set_resources({keep, NewResource("second")});
  Note updated;
  c->note->updateNote(updated, c->token(), update);
  std::vector<int32_t> usns = {updated.updateSequenceNum};
  for (const auto& res : updated.resources) usns.push_back(res.updateSequenceNum);
  std::sort(usns.begin(), usns.end());
  EXPECT_EQ(usns, (std::vector<int32_t>{before + 2, before + 3, before + 4}));
  // 26 is the length of "<sr-note>changed</sr-note>": 9 + 7 + 10.
  EXPECT_EQ(updated.contentLength, 26);
  c->note->getResourceData(text, c->token(), stored.guid);
  EXPECT_EQ(text, "image bytes");
}

TEST_F(ServiceTest, AnUnchangedResourceSentByItsDigestIsKept) {
  auto c = Connect();
  Notebook nb;
  c->note->createNotebook(nb, c->token(), NewNotebook("Work"));
  const Note created = CreateNote(*c, "Pictures", {NewResource("first"), NewResource("second")});
  ASSERT_EQ(created.resources.size(), 2u);
  const Resource& kept = created.resources[0];

  // As the client sends an unchanged resource: no guid, no mime, data with
  // only its size and digest; the other resource is replaced by a new one.
  Resource unchanged;
  Data digest;
  digest.__set_size(kept.data.size);
  digest.__set_bodyHash(kept.data.bodyHash);
  unchanged.__set_data(digest);
  Note update;
  update.__set_guid(created.guid);
  update.__set_resources({unchanged, NewResource("third")});
  Note updated;
  c->note->updateNote(updated, c->token(), update);
  ASSERT_EQ(updated.resources.size(), 2u);
  // The resource sent by size and digest keeps its guid and its mime even though neither was sent.
  EXPECT_EQ(updated.resources[0].guid, kept.guid);
  EXPECT_EQ(updated.resources[0].mime, "image/png");
  EXPECT_EQ(updated.resources[0].data.bodyHash, kept.data.bodyHash);
  EXPECT_NE(updated.resources[1].guid, created.resources[1].guid);
  std::string data;
  c->note->getResourceData(data, c->token(), kept.guid);
  EXPECT_EQ(data, "first");
  // The second resource, left out of the update, is removed, so its data is no longer found.
  EXPECT_EQ(
      UserError([&] { c->note->getResourceData(data, c->token(), created.resources[1].guid); }),
      "NotFound Resource.guid " + created.resources[1].guid);

  // A digest that matches none of the note's resources still needs its data.
  Data unknown;
  unknown.__set_size(5);
  unknown.__set_bodyHash(std::string(16, '\x01'));
  // A digest that matches none of the note's stored resources cannot stand in for data, so the
  // update is refused.
  update.resources[0].__set_data(unknown);
  EXPECT_EQ(UserError([&] { c->note->updateNote(updated, c->token(), update); }),
            "DATA_REQUIRED Resource.data");
}

TEST_F(ServiceTest, NotebookUpdatesChangeOnlyWhatIsSentAndKeepOneDefault) {
  auto c = Connect();
  Notebook first, second, third;
  c->note->createNotebook(first, c->token(), NewNotebook("First"));  // 1
  EXPECT_TRUE(first.defaultNotebook);
  Notebook published = NewNotebook("Second");
  published.__set_published(true);
  Publishing publishing;
  publishing.__set_uri("second-book");
  publishing.__set_order(2);
  publishing.__set_ascending(true);
  publishing.__set_publicDescription("Shared with all");
  published.__set_publishing(publishing);
  c->note->createNotebook(second, c->token(), published);  // 2
  EXPECT_FALSE(second.defaultNotebook);

  // A new name alone leaves the flags and the publishing settings as stored.
  Notebook rename;
  rename.__set_guid(second.guid);
  rename.__set_name("Second renamed");
  EXPECT_EQ(c->note->updateNotebook(c->token(), rename), 3);
  Notebook stored;
  c->note->getNotebook(stored, c->token(), second.guid);
  EXPECT_EQ(stored.name, "Second renamed");
  EXPECT_TRUE(stored.published);
  EXPECT_TRUE(stored.publishing == publishing);
  EXPECT_FALSE(stored.defaultNotebook);
  // Fields that the rename did not send, down to serviceCreated, keep their stored values.
  EXPECT_EQ(stored.serviceCreated, second.serviceCreated);
  // A publishing change without a description keeps the stored one.
  Notebook reorder;
  reorder.__set_guid(second.guid);
  Publishing order;
  order.__set_order(1);
  reorder.__set_publishing(order);
  // A publishing change with only an order keeps the stored uri and description.
  EXPECT_EQ(c->note->updateNotebook(c->token(), reorder), 4);
  c->note->getNotebook(stored, c->token(), second.guid);
  EXPECT_EQ(stored.publishing.order, 1);
  EXPECT_EQ(stored.publishing.publicDescription, "Shared with all");
  EXPECT_EQ(stored.publishing.uri, "second-book");

  // A new default, created or updated, takes the flag from the old one, whose
  // change takes the next number.
  const auto defaults = [&] {
    std::vector<Notebook> listed;
    c->note->listNotebooks(listed, c->token());
    std::vector<std::pair<std::string, int32_t>> out;
    for (const auto& nb : listed) {
      if (nb.defaultNotebook) out.emplace_back(nb.name, nb.updateSequenceNum);
    }
    return out;
  };
  Notebook newDefault = NewNotebook("Third");
  newDefault.__set_defaultNotebook(true);
  c->note->createNotebook(third, c->token(), newDefault);
  EXPECT_EQ(third.updateSequenceNum, 5);
  EXPECT_EQ(defaults(), (std::vector<std::pair<std::string, int32_t>>{{"Third", 5}}));
  c->note->getNotebook(stored, c->token(), first.guid);
  // The old default lost its flag, and that change took number 6, right after the new notebook's
  // 5.
  EXPECT_EQ(stored.updateSequenceNum, 6);
  EXPECT_FALSE(stored.defaultNotebook);

  Notebook makeDefault;
  makeDefault.__set_guid(second.guid);
  makeDefault.__set_defaultNotebook(true);
  // The update takes 7, and Third losing its flag takes 8, which is why the count below reads 8.
  EXPECT_EQ(c->note->updateNotebook(c->token(), makeDefault), 7);
  EXPECT_EQ(defaults(), (std::vector<std::pair<std::string, int32_t>>{{"Second renamed", 7}}));
  EXPECT_EQ(UpdateCount(*c), 8);
  Notebook defaultNotebook;
  c->note->getDefaultNotebook(defaultNotebook, c->token());
  EXPECT_EQ(defaultNotebook.guid, second.guid);
}

TEST_F(ServiceTest, ExpungingATagIsOneChange) {
  auto c = Connect();
  Notebook nb;
  c->note->createNotebook(nb, c->token(), NewNotebook("Work"));
  Tag parent, child, keep, t;
  t.__set_name("parent");
  c->note->createTag(parent, c->token(), t);
  t.__set_name("child");
  t.__set_parentGuid(parent.guid);
  c->note->createTag(child, c->token(), t);
  t.__set_name("keep");
  t.__isset.parentGuid = false;
  c->note->createTag(keep, c->token(), t);
  Note n;
  n.__set_title("tagged");
  n.__set_content(kContent);
  n.__set_tagGuids({parent.guid, keep.guid});
  Note note;
  c->note->createNote(note, c->token(), n);
  const int32_t before = UpdateCount(*c);

  // Expunging a tag that has a child and a tagged note still takes one number in all.
  EXPECT_EQ(c->note->expungeTag(c->token(), parent.guid), before + 1);
  EXPECT_EQ(UpdateCount(*c), before + 1);
  Note after;
  c->note->getNote(after, c->token(), note.guid, false, false, false, false);
  EXPECT_EQ(after.tagGuids, std::vector<std::string>{keep.guid});
  // The note drops the tag from its tagGuids but keeps its update number, and the child loses its
  // parentGuid in the same way.
  EXPECT_EQ(after.updateSequenceNum, note.updateSequenceNum);
  Tag orphan;
  c->note->getTag(orphan, c->token(), child.guid);
  EXPECT_FALSE(orphan.__isset.parentGuid);
  SyncChunk chunk;
  c->note->getSyncChunk(chunk, c->token(), before, 100, false);
  EXPECT_EQ(chunk.expungedTags, std::vector<std::string>{parent.guid});
  // The chunk after the expunge lists only the expunged tag. Neither the note nor the orphaned
  // child appears as changed.
  EXPECT_FALSE(chunk.__isset.notes);
  EXPECT_FALSE(chunk.__isset.tags);
}

TEST_F(ServiceTest, SyncChunksPageThroughChangesAndExpunges) {
  auto c = Connect();
  Notebook nb;
  c->note->createNotebook(nb, c->token(), NewNotebook("Work"));  // 1
  Tag tag, t;
  t.__set_name("t");
  c->note->createTag(tag, c->token(), t);                     // 2
  const Note note = CreateNote(*c, "n", {NewResource("r")});  // 3, 4
  SavedSearch s, ns;
  ns.__set_name("s");
  ns.__set_query("q");
  c->note->createSearch(s, c->token(), ns);    // 5
  c->note->expungeSearch(c->token(), s.guid);  // 6
  tag.__set_name("t2");
  c->note->updateTag(c->token(), tag);  // 7: the tag moves to the end

  // The tag's row now carries number 7, so the pages are {1, 3, 4} and {6, 7}.
  SyncChunk first, second, all;
  c->note->getSyncChunk(first, c->token(), 0, 3, false);
  EXPECT_EQ(first.chunkHighUSN, 4);
  // updateCount is the account's total, 7, on every page, whatever range the page covers.
  EXPECT_EQ(first.updateCount, 7);
  EXPECT_EQ(first.notebooks.size(), 1u);
  EXPECT_EQ(first.resources.size(), 1u);
  ASSERT_EQ(first.notes.size(), 1u);
  EXPECT_FALSE(first.notes[0].__isset.content);  // content is fetched separately
  EXPECT_EQ(first.notes[0].resources.size(), 1u);
  EXPECT_FALSE(first.__isset.tags);
  c->note->getSyncChunk(second, c->token(), first.chunkHighUSN, 3, false);
  EXPECT_EQ(second.chunkHighUSN, 7);
  EXPECT_EQ(second.expungedSearches, std::vector<std::string>{s.guid});
  EXPECT_FALSE(second.__isset.searches);  // expunged before it was read
  ASSERT_EQ(second.tags.size(), 1u);
  EXPECT_EQ(second.tags[0].name, "t2");
  SyncChunk past;
  c->note->getSyncChunk(past, c->token(), 7, 3, false);
  // Asking from the latest number returns no chunkHighUSN and still reports the count.
  EXPECT_FALSE(past.__isset.chunkHighUSN);
  EXPECT_EQ(past.updateCount, 7);

  // With the last argument true, the chunk leaves out expunged searches although it covers them.
  c->note->getSyncChunk(all, c->token(), 0, 100, true);
  EXPECT_FALSE(all.__isset.expungedSearches);
  EXPECT_EQ(all.chunkHighUSN, 7);

  // It returns 9 after 7, so expunging the notebook together with its note takes two numbers.
  EXPECT_EQ(c->note->expungeNotebook(c->token(), nb.guid), 9);  // its note goes too
  SyncChunk gone;
  c->note->getSyncChunk(gone, c->token(), 7, 100, false);
  EXPECT_EQ(gone.expungedNotes, std::vector<std::string>{note.guid});
  EXPECT_EQ(gone.expungedNotebooks, std::vector<std::string>{nb.guid});
  EXPECT_FALSE(gone.__isset.resources);
  std::string data;
  EXPECT_EQ(UserError([&] { c->note->getResourceData(data, c->token(), note.resources[0].guid); }),
            "NotFound Resource.guid " + note.resources[0].guid);
  // maxEntries 0 is refused as bad data.
  EXPECT_EQ(UserError([&] { c->note->getSyncChunk(gone, c->token(), 0, 0, false); }),
            "BAD_DATA_FORMAT maxEntries");
}

TEST_F(ServiceTest, SyncStateReportsTheAccountsPosition) {
  auto c = Connect();
  SyncState state;
  c->note->getSyncState(state, c->token());
  EXPECT_EQ(state.currentTime, nowMs.load());
  EXPECT_EQ(state.fullSyncBefore, 0);
  EXPECT_EQ(state.updateCount, 0);
  EXPECT_EQ(state.uploaded, 0);
  Service().Backend().SetFullSyncBefore(nowMs - 1000);
  Notebook nb;
  c->note->createNotebook(nb, c->token(), NewNotebook("n"));
  CreateNote(*c, "x");
  c->note->getSyncState(state, c->token());
  // fullSyncBefore is whatever the backend was set to, here 1000 ms before nowMs.
  EXPECT_EQ(state.fullSyncBefore, nowMs - 1000);
  // The notebook and the resource-less note take 2, and only the note's content counts as
  // uploaded.
  EXPECT_EQ(state.updateCount, 2);
  EXPECT_EQ(state.uploaded, static_cast<int64_t>(std::string(kContent).size()));
}

TEST_F(ServiceTest, AdsComeFromTheConfiguration) {
  auto c = Connect();
  std::vector<Ad> ads;
  c->note->getAds(ads, c->token(), AdParameters());
  ASSERT_EQ(ads.size(), 1u);
  // The ad with id 7 and advertiser "Paper Co" comes from the fixture's Config.
  EXPECT_EQ(ads[0].id, 7);
  EXPECT_EQ(ads[0].advertiserName, "Paper Co");
}

TEST_F(ServiceTest, DataAndSessionsSurviveARestart) {
  auto c = Connect();
  Notebook nb;
  c->note->createNotebook(nb, c->token(), NewNotebook("Kept"));
  const Note note = CreateNote(*c, "kept");
  const std::string token = c->token();
  RestartService();
  auto again = Connect();
  std::vector<Notebook> listed;
  // Sessions are stored with the data, so a token issued before the restart still works after it.
  again->note->listNotebooks(listed, token);  // the old token still works
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Kept");
  std::string content;
  again->note->getNoteContent(content, again->token(), note.guid);
  EXPECT_EQ(content, kContent);
  EXPECT_EQ(UpdateCount(*again), 2);
}

// Looking up the children of one object (a note's resources for every note of
// a sync chunk, a notebook's notes) must not walk the whole account in update
// order: that made a first sync quadratic in the size of the account.
TEST_F(ServiceTest, ChildLookupsSearchByParentAndListsByKind) {
  auto c = Connect();
  Notebook nb;
  c->note->createNotebook(nb, c->token(), NewNotebook("Work"));
  // Each query's plan must use objects_by_parent_usn and never objects_by_usn. In SQLite the unary
  // + in "+usn" keeps the usn index out of the ORDER BY.
  for (const char* query :
       {"SELECT body FROM objects WHERE account_id = 1 AND kind = 5 AND parent_guid = 'n' "
        "ORDER BY usn",
        "SELECT body FROM objects WHERE account_id = 1 AND kind = 2 ORDER BY +usn"}) {
    SCOPED_TRACE(query);
    const auto plan = test::QueryFile(Service().Backend().DatabasePath(),
                                      std::string("EXPLAIN QUERY PLAN ") + query);
    const std::string text = ::testing::PrintToString(plan);
    EXPECT_NE(text.find("objects_by_parent_usn"), std::string::npos) << text;
    EXPECT_EQ(text.find("objects_by_usn"), std::string::npos) << text;
  }
}

TEST_F(ServiceTest, InjectedFaultsReachTheClientAsTransportFailures) {
  auto c = Connect();
  SyncState state;
  // Resets are retried by the transport; the call goes through.
  Service().Server().InjectFault(service::Fault::kReset, 2);
  c->note->getSyncState(state, c->token());
  // Each reset was retried after one recorded sleep, so the call succeeded after two.
  EXPECT_EQ(c->sleeps.size(), 2u);

  struct Case {
    service::Fault fault;
    TTransportException::TTransportExceptionType kind;
    const char* textStart;
  };
  // 5xx statuses surface as INTERRUPTED, an HTML body as CORRUPTED_DATA with the start of the body
  // in the message, and a reply cut in half as END_OF_FILE.
  const Case cases[] = {
      {service::Fault::kStatus503, TTransportException::INTERRUPTED,
       "HTTP request failed, code: 503, error: Service Unavailable"},
      {service::Fault::kStatus500, TTransportException::INTERRUPTED,
       "HTTP request failed, code: 500, error: Internal Server Error"},
      {service::Fault::kHtml, TTransportException::CORRUPTED_DATA,
       "Received unexpected content type: text/html; charset=UTF-8\n-----------\n<!DOCTYPE html>"},
      {service::Fault::kDropHalf, TTransportException::END_OF_FILE,
       "Can't read from Internet, error: "},
  };
  for (const auto& f : cases) {
    SCOPED_TRACE(f.textStart);
    Service().Server().InjectFault(f.fault);
    try {
      std::vector<Notebook> listed;
      c->note->listNotebooks(listed, c->token());
      ADD_FAILURE() << "no failure";
    } catch (const TTransportException& e) {
      EXPECT_EQ(e.getType(), f.kind);
      EXPECT_EQ(std::string(e.what()).rfind(f.textStart, 0), 0u) << e.what();
    }
  }
  // A delayed reply still arrives.
  Service().Server().InjectFault(service::Fault::kDelay, 1, 200);
  c->note->getSyncState(state, c->token());
}

TEST_F(ServiceTest, ServesOverTlsThatTheClientAlwaysVerifies) {
  const std::string dir = std::filesystem::path(Service().Backend().DatabasePath()).parent_path();
  ASSERT_TRUE(test::WriteSelfSignedCertificate(dir + "/cert.pem", dir + "/key.pem"));
  service::ServiceOptions options;
  options.databasePath = dir + "/tls.db";
  options.tls = {dir + "/cert.pem", dir + "/key.pem"};
  // A second service with TLS on, its own database and the fixture's configuration, started beside
  // the fixture's plain one.
  service::CNoteService tlsService(options, Config());
  tlsService.Start();

  const auto connect = [&](const std::string& caFile) {
    auto http = std::make_shared<CCurlHttpTransport>("127.0.0.1", tlsService.Port(),
                                                     std::string(kUserStorePath), "");
    http->SetSecure(true);
    // An empty caFile means no CA file is set, so the self-signed certificate is not among the
    // client's authorities.
    if (!caFile.empty()) http->SetCaFile(caFile);
    http->open();
    return http;
  };
  auto trusted = connect(dir + "/cert.pem");
  EXPECT_EQ(trusted->Url().rfind("https://", 0), 0u);
  UserStoreClient user(std::make_shared<apache::thrift::protocol::TBinaryProtocol>(trusted));
  EXPECT_TRUE(user.checkVersion("tls", 1, 13));

  // Without the certificate among its authorities the client refuses the peer.
  auto untrusted = connect("");
  UserStoreClient refused(std::make_shared<apache::thrift::protocol::TBinaryProtocol>(untrusted));
  try {
    refused.checkVersion("tls", 1, 13);
    ADD_FAILURE() << "an unverified peer was accepted";
  } catch (const TTransportException& e) {
    // The unverified peer is reported as BAD_ARGS, with INTERNET_INVALID_CA in the message.
    EXPECT_EQ(e.getType(), TTransportException::BAD_ARGS);
    EXPECT_STREQ(e.what(), "Can't send HTTP request, error: INTERNET_INVALID_CA");
  }
}

}  // namespace
}  // namespace scrivora::srapi
