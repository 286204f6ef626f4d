/*
 * Tests how the sync API structures serialize with the Thrift binary protocol, and the helpers
 * that turn error codes into text. The Some* builders fill structures with edge values such as
 * integer extremes, negative numbers, empty strings and lists, and unset elements. RoundTrip wraps
 * each filled value in a closure that writes it with Write and reads it back with Read.
 * WireBuilder writes raw field sequences that generated code would never emit, and Read decodes
 * them to check how missing required fields, unknown ids and mismatched types are handled. The
 * last two tests check the text forms of SRAPI error codes and exceptions and of Internet error
 * codes.
 */
#include <gtest/gtest.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <functional>
#include <memory>
#include <string>

#include "sync/NoteStore.h"
#include "sync/internet_error.h"
#include "sync/srapi_text.h"
#include "sync/srapi_types.h"

namespace scrivora::srapi {
namespace {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;

template <typename T>
std::string Write(const T& value) {
  // The protocol holds this shared buffer, so the bytes can be fetched after write returns without
  // copying the protocol.
  auto buffer = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol protocol(buffer);
  value.write(&protocol);
  return buffer->getBufferAsString();
}

template <typename T>
T Read(const std::string& wire) {
  // COPY makes the buffer take its own copy of the bytes, so the buffer does not write into the
  // caller's string; the const_cast is only there to fit the constructor's non-const pointer
  // parameter.
  auto buffer =
      std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(wire.data())),
                                      static_cast<uint32_t>(wire.size()), TMemoryBuffer::COPY);
  TBinaryProtocol protocol(buffer);
  T value;
  // Generated read code throws TProtocolException when a required field never arrives, and the
  // MissingRequiredField test relies on that.
  value.read(&protocol);
  return value;
}

// Writes a structure field by field, for wire forms the generated code would
// never produce.
class WireBuilder {
 public:
  // The binary protocol writes no bytes for struct or field names, so "S" and "f" never reach the
  // wire and only type, id and value are encoded.
  WireBuilder() : buffer_(std::make_shared<TMemoryBuffer>()), p_(buffer_) {
    p_.writeStructBegin("S");
  }
  WireBuilder& I32(int16_t id, int32_t v) {
    p_.writeFieldBegin("f", apache::thrift::protocol::T_I32, id);
    p_.writeI32(v);
    return *this;
  }
  WireBuilder& I64(int16_t id, int64_t v) {
    p_.writeFieldBegin("f", apache::thrift::protocol::T_I64, id);
    p_.writeI64(v);
    return *this;
  }
  WireBuilder& Str(int16_t id, const std::string& v) {
    p_.writeFieldBegin("f", apache::thrift::protocol::T_STRING, id);
    p_.writeString(v);
    return *this;
  }
  WireBuilder& Dbl(int16_t id, double v) {
    p_.writeFieldBegin("f", apache::thrift::protocol::T_DOUBLE, id);
    p_.writeDouble(v);
    return *this;
  }
  // The field header is written through the protocol and the nested bytes are appended raw, so
  // fields must already end with its own stop byte, as a Done() result does.
  WireBuilder& Struct(int16_t id, const std::string& fields) {
    p_.writeFieldBegin("f", apache::thrift::protocol::T_STRUCT, id);
    buffer_->write(reinterpret_cast<const uint8_t*>(fields.data()),
                   static_cast<uint32_t>(fields.size()));
    return *this;
  }
  // Each string is written straight after the list header with the element type fixed to string,
  // so every element of v is sent as a string.
  WireBuilder& StrList(int16_t id, std::vector<std::string> v) {
    p_.writeFieldBegin("f", apache::thrift::protocol::T_LIST, id);
    p_.writeListBegin(apache::thrift::protocol::T_STRING, static_cast<uint32_t>(v.size()));
    for (const auto& s : v) p_.writeString(s);
    return *this;
  }
  // Adds the stop byte that ends the outer structure; a second call would append another stop.
  std::string Done() {
    p_.writeFieldStop();
    return buffer_->getBufferAsString();
  }

 private:
  std::shared_ptr<TMemoryBuffer> buffer_;
  TBinaryProtocol p_;
};

Data SomeData(const std::string& body) {
  Data d;
  d.__set_bodyHash(std::string(16, '\x5a'));
  d.__set_size(static_cast<int32_t>(body.size()));
  d.__set_body(body);
  return d;
}

Resource SomeResource() {
  Resource r;
  r.__set_guid("r-guid");
  r.__set_noteGuid("n-guid");
  // The explicit length keeps the embedded NUL byte; without it the string would stop at the first
  // byte.
  r.__set_data(SomeData(std::string("\x00\xff png", 6)));
  r.__set_mime("image/png");
  r.__set_width(640);
  // A negative height checks that signed i16/i32 values survive the round trip and are not treated
  // as unsigned.
  r.__set_height(-1);
  r.__set_duration(3);
  r.__set_active(true);
  r.__set_recognition(SomeData("<recoIndex/>"));
  ResourceAttributes a;
  a.__set_sourceURL("http://x/");
  a.__set_timestamp(-5);
  a.__set_latitude(1.5);
  a.__set_longitude(-2.25);
  a.__set_altitude(1e9);
  a.__set_cameraMake("Make");
  a.__set_cameraModel("Model");
  a.__set_clientWillIndex(false);
  a.__set_recoType("unknown");
  a.__set_fileName("a.png");
  a.__set_attachment(true);
  r.__set_attributes(a);
  r.__set_updateSequenceNum(99);
  r.__set_alternateData(SomeData("alt"));
  return r;
}

Note SomeNote() {
  Note n;
  n.__set_guid("n-guid");
  n.__set_title("Caf\xc3\xa9 \xf0\x9f\x93\x9d");
  n.__set_content("<sr-note>x</sr-note>");
  n.__set_contentHash(std::string(16, '\x01'));
  n.__set_contentLength(20);
  n.__set_created(1);
  // INT64_MAX and INT64_MIN check that the 64-bit encoding keeps both ends of the range.
  n.__set_updated(INT64_MAX);
  n.__set_deleted(INT64_MIN);
  n.__set_active(false);
  n.__set_updateSequenceNum(INT32_MAX);
  n.__set_notebookGuid("nb");
  n.__set_tagGuids({"t1", "t2"});
  // The default-constructed Resource checks that a list element with no optional fields set still
  // round-trips and compares equal.
  n.__set_resources({SomeResource(), Resource()});
  NoteAttributes a;
  a.__set_subjectDate(7);
  a.__set_latitude(0.5);
  a.__set_longitude(0.25);
  a.__set_altitude(-3);
  a.__set_author("me");
  a.__set_source("web.clip");
  a.__set_sourceURL("http://y/");
  a.__set_sourceApplication("app");
  n.__set_attributes(a);
  // An empty string inside the list must stay as an element and not be dropped.
  n.__set_tagNames({"one", ""});
  return n;
}

SyncChunk SomeChunk() {
  SyncChunk c;
  // Assigned directly rather than through __set_, like the fields the read tests treat as
  // required.
  c.currentTime = 12345;
  c.__set_chunkHighUSN(77);
  c.updateCount = 80;
  c.__set_notes({SomeNote()});
  Notebook nb;
  nb.__set_guid("nb");
  nb.__set_name("Work");
  nb.__set_updateSequenceNum(3);
  nb.__set_defaultNotebook(true);
  nb.__set_serviceCreated(4);
  nb.__set_serviceUpdated(5);
  Publishing pub;
  pub.__set_uri("work");
  pub.__set_order(2);
  pub.__set_ascending(true);
  pub.__set_publicDescription("d");
  nb.__set_publishing(pub);
  nb.__set_published(false);
  c.__set_notebooks({nb});
  Tag t;
  t.__set_guid("t1");
  t.__set_name("tag");
  t.__set_parentGuid("t0");
  t.__set_updateSequenceNum(6);
  c.__set_tags({t});
  SavedSearch s;
  s.__set_guid("s1");
  s.__set_name("search");
  s.__set_query("tag:x");
  s.__set_format(1);
  s.__set_updateSequenceNum(8);
  c.__set_searches({s});
  c.__set_resources({SomeResource()});
  c.__set_expungedNotes({"a"});
  c.__set_expungedNotebooks({"b", "c"});
  // Set but empty, so the round trip must keep the set flag for a list with zero elements, not
  // just for non-empty ones.
  c.__set_expungedTags({});
  c.__set_expungedSearches({"d"});
  return c;
}

User SomeUser() {
  User u;
  u.__set_field1(1);
  u.__set_field2("name");
  u.__set_email("a@b");
  u.__set_field4("x");
  u.__set_field6("tz");
  u.__set_privilege(3);
  u.__set_field9(9);
  u.__set_field10(10);
  u.__set_field11(11);
  u.__set_field13(true);
  u.__set_shardId("s1");
  UserAttributes a;
  a.__set_field1("1");
  a.__set_field2(2);
  a.__set_field3(3);
  a.__set_field4(true);
  a.__set_field5({"5"});
  a.__set_incomingEmailAddress("in@b");
  a.__set_field7({"7", "7"});
  a.__set_field9("9");
  a.__set_field11(11);
  a.__set_field12(12);
  a.__set_field13(13);
  a.__set_field14("14");
  a.__set_field15(15);
  a.__set_field16(16);
  a.__set_field17(17);
  a.__set_field18(18);
  a.__set_field19(19);
  a.__set_field20("20");
  a.__set_field21("21");
  a.__set_field22(false);
  a.__set_field23("23");
  a.__set_field24("24");
  a.__set_field25("25");
  a.__set_field26("26");
  u.__set_attributes(a);
  Accounting acc;
  acc.__set_uploadLimit(1 << 20);
  acc.__set_uploadLimitEnd(2);
  acc.__set_field3(3);
  acc.__set_field4(4);
  acc.__set_field5("5");
  acc.__set_field6("6");
  acc.__set_field7(7);
  acc.__set_field8("8");
  acc.__set_field9(9);
  acc.__set_field10(10);
  acc.__set_field11("11");
  acc.__set_field12(12);
  acc.__set_field13(13);
  acc.__set_field14(14);
  acc.__set_field16("16");
  acc.__set_field17(17);
  u.__set_accounting(acc);
  return u;
}

// Writing and reading back gives an equal value (members and set-flags).
template <typename T>
std::function<void()> RoundTrip(T value) {
  // The value is captured by copy so each closure owns its sample. The second check compares the
  // re-written bytes with the first write, which catches any change in field order or set flags
  // that operator== might not show.
  return [value] {
    const std::string wire = Write(value);
    const T back = Read<T>(wire);
    EXPECT_TRUE(back == value);
    EXPECT_EQ(Write(back), wire);
  };
}

TEST(SrapiTypes, EveryStructureRoundTrips) {
  SyncState state;
  state.currentTime = -1;
  state.fullSyncBefore = 2;
  state.updateCount = 3;
  state.__set_uploaded(4);
  NoteFilter filter;
  filter.__set_order(1);
  filter.__set_ascending(true);
  filter.__set_words("w");
  filter.__set_notebookGuid("nb");
  filter.__set_tagGuids({"t"});
  filter.__set_timeZone("UTC");
  filter.__set_inactive(false);
  SharedNotebook shared;
  shared.__set_id(1);
  shared.__set_userId(2);
  shared.__set_notebookGuid("3");
  shared.__set_email("4");
  shared.__set_notebookModifiable(true);
  shared.__set_requireLogin(false);
  shared.__set_serviceCreated(7);
  shared.__set_shareKey("8");
  shared.__set_username("9");
  LinkedNotebook linked;
  linked.__set_id(1);
  linked.__set_shareName("2");
  linked.__set_username("3");
  linked.__set_shardId("4");
  linked.__set_shareKey("5");
  linked.__set_uri("6");
  NoteEmailParameters email;
  email.__set_guid("g");
  email.__set_note(SomeNote());
  email.__set_toAddresses({"a"});
  email.__set_ccAddresses({"b"});
  email.__set_subject("s");
  email.__set_message("m");
  AdImpressions impressions;
  impressions.adId = 1;
  impressions.impressionCount = 2;
  impressions.impressionTime = 3;
  AdParameters adParameters;
  adParameters.__set_clientLanguage("en");
  adParameters.__set_impressions({impressions, impressions});
  adParameters.__set_supportHtml(true);
  Ad ad;
  ad.__set_id(1);
  ad.__set_width(2);
  ad.__set_height(3);
  ad.__set_advertiserName("4");
  ad.__set_imageUrl("5");
  ad.__set_destinationUrl("6");
  ad.__set_displaySeconds(7);
  ad.__set_score(8.5);
  ad.__set_image(std::string("\x89PNG\0", 5));
  ad.__set_imageMime("image/png");
  ad.__set_field11("11");
  ad.__set_field12(12.5);
  PublicUserInfo info;
  info.field1 = 1;
  info.field2 = "2";
  info.__set_field3(3);
  info.__set_field4("4");
  AuthenticationResult auth;
  auth.currentTime = 1;
  auth.authenticationToken = "token";
  auth.expiration = 2;
  auth.__set_user(SomeUser());
  auth.__set_publicUserInfo(info);
  FindNotesResult found;
  found.field1 = 1;
  found.field2 = 2;
  found.field3 = {SomeNote()};
  found.__set_field4({"4"});
  found.__set_field5({"5"});
  FindNoteCountsResult counts;
  counts.__set_field1({{"a", 1}});
  counts.__set_field2({{"b", 2}, {"c", 3}});
  counts.__set_field3(3);
  SRAPIUserException userError;
  userError.errorCode = SRAPIErrorCode::DATA_CONFLICT;
  userError.__set_parameter("Tag.name");
  SRAPISystemException systemError;
  systemError.errorCode = SRAPIErrorCode::INTERNAL_ERROR;
  systemError.__set_message("boom");
  SRAPINotFoundException notFound;
  notFound.__set_id("Note.guid");
  notFound.__set_key("k");

  // Each case is a name paired with a deferred check, so the loop below can label any failure with
  // the structure under test.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"SyncState", RoundTrip(state)},
      {"SyncChunk", RoundTrip(SomeChunk())},
      {"SyncChunk empty", RoundTrip(SyncChunk())},
      {"Data", RoundTrip(SomeData("body"))},
      {"Note", RoundTrip(SomeNote())},
      {"Note empty", RoundTrip(Note())},
      {"Resource", RoundTrip(SomeResource())},
      {"NoteFilter", RoundTrip(filter)},
      {"SharedNotebook", RoundTrip(shared)},
      {"LinkedNotebook", RoundTrip(linked)},
      {"NoteEmailParameters", RoundTrip(email)},
      {"AdImpressions", RoundTrip(impressions)},
      {"AdParameters", RoundTrip(adParameters)},
      {"Ad", RoundTrip(ad)},
      {"User", RoundTrip(SomeUser())},
      {"PublicUserInfo", RoundTrip(info)},
      {"AuthenticationResult", RoundTrip(auth)},
      {"FindNotesResult", RoundTrip(found)},
      {"FindNoteCountsResult", RoundTrip(counts)},
      {"SRAPIUserException", RoundTrip(userError)},
      {"SRAPISystemException", RoundTrip(systemError)},
      {"SRAPINotFoundException", RoundTrip(notFound)},
  };
  for (const auto& [name, check] : cases) {
    // SCOPED_TRACE attaches the case name to every EXPECT failure raised inside check().
    SCOPED_TRACE(name);
    check();
  }
}

TEST(SrapiTypes, MissingRequiredFieldIsInvalidData) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"SyncState without updateCount",
       [] { Read<SyncState>(WireBuilder().I64(1, 1).I64(2, 2).I64(4, 9).Done()); }},
      {"SyncState with updateCount of the wrong type",
       [] { Read<SyncState>(WireBuilder().I64(1, 1).I64(2, 2).I64(3, 3).Done()); }},
      {"SyncChunk without currentTime", [] { Read<SyncChunk>(WireBuilder().I32(3, 1).Done()); }},
      {"AuthenticationResult without token",
       [] { Read<AuthenticationResult>(WireBuilder().I64(1, 1).I64(3, 3).Done()); }},
      {"AdImpressions without impressionTime",
       [] { Read<AdImpressions>(WireBuilder().I32(1, 1).I32(2, 2).Done()); }},
      {"SRAPIUserException without errorCode",
       [] { Read<SRAPIUserException>(WireBuilder().Str(2, "Note.guid").Done()); }},
  };
  // Only TProtocolException is caught; any other exception escapes and fails the test outright.
  for (const auto& [name, read] : cases) {
    SCOPED_TRACE(name);
    try {
      read();
      // Reached only if read() returned normally, which means the missing field was not detected.
      ADD_FAILURE() << "read succeeded";
    } catch (const TProtocolException& e) {
      EXPECT_EQ(e.getType(), TProtocolException::INVALID_DATA);
    }
  }
}

TEST(SrapiTypes, OptionalFieldsAbsentOrOfUnknownIdOrTypeAreSkipped) {
  // The same id 3 as in the failing case above, but sent as an i32, so it is accepted; the
  // optional field 4 is left out and must stay unset.
  const auto state = Read<SyncState>(WireBuilder().I64(1, 1).I64(2, 2).I32(3, 3).Done());
  EXPECT_EQ(state.updateCount, 3);
  EXPECT_FALSE(state.__isset.uploaded);

  // Resource id 10 is not defined: skipped whatever its type.
  const std::string nested = WireBuilder().I32(1, 1).Done();
  // All four wires differ only in the type of field 10. The mime field after it can be read only
  // if the skip consumed exactly that field's bytes, whether the field is fixed-size,
  // length-prefixed or a nested struct.
  const std::string field10[] = {
      WireBuilder().Str(1, "g").I32(10, 5).Str(4, "mime").Done(),
      WireBuilder().Str(1, "g").Str(10, "x").Str(4, "mime").Done(),
      WireBuilder().Str(1, "g").Dbl(10, 1.5).Str(4, "mime").Done(),
      WireBuilder().Str(1, "g").Struct(10, nested).Str(4, "mime").Done(),
  };
  for (const auto& wire : field10) {
    // The wire length is used as a trace label; it is not unique, since the double and the nested
    // struct both take the same number of bytes here.
    SCOPED_TRACE(wire.size());
    const auto r = Read<Resource>(wire);
    EXPECT_EQ(r.guid, "g");
    EXPECT_EQ(r.mime, "mime");
  }

  // A title sent as an i32 is skipped; the note reads as if it had none.
  const auto note =
      Read<Note>(WireBuilder().Str(1, "g").I32(2, 42).StrList(12, {"t"}).I32(10, 8).Done());
  EXPECT_FALSE(note.__isset.title);
  EXPECT_EQ(note.guid, "g");
  EXPECT_EQ(note.tagGuids, std::vector<std::string>{"t"});
  EXPECT_EQ(note.updateSequenceNum, 8);
}

TEST(SrapiTypes, WriteEmitsOnlySetOptionalFields) {
  // An empty AdParameters has every field optional and unset, so nothing is written ahead of the
  // stop byte.
  EXPECT_EQ(Write(AdParameters()), std::string(1, '\0'));  // the stop field alone
  AdParameters p;
  p.__set_supportHtml(true);
  // Setting one bool field adds that field's header and its one-byte value ahead of the same stop
  // byte, five bytes in all.
  EXPECT_EQ(Write(p), std::string("\x02\x00\x05\x01\x00", 5));
}

TEST(SrapiText, ErrorCodeNamesAndExceptionTexts) {
  // Defined codes map to their names; 0, 13 and -2 have no name and come back as decimal text, so
  // the range is checked on both sides.
  const std::pair<int32_t, const char*> names[] = {
      {1, "UNKNOWN"},
      {3, "PERMISSION_DENIED"},
      {7, "QUOTA_REACHED"},
      {11, "SRML_VALIDATION"},
      {12, "SHARD_UNAVAILABLE"},
      {0, "0"},
      {13, "13"},
      {-2, "-2"},
  };
  for (const auto& [code, name] : names) EXPECT_EQ(ErrorCodeName(code), name) << code;

  SRAPIUserException user;
  // Code 10 is set through a cast and must be shown by name (DATA_CONFLICT), while the 0 below
  // falls back to digits inside the same message format.
  user.errorCode = static_cast<SRAPIErrorCode::type>(10);
  user.__set_parameter("Tag.name");
  EXPECT_EQ(ExceptionText(user),
            "SRAPIUserException: errorCode=DATA_CONFLICT parameter=\"Tag.name\"");
  user.errorCode = static_cast<SRAPIErrorCode::type>(0);
  EXPECT_EQ(ExceptionText(user), "SRAPIUserException: errorCode=0 parameter=\"Tag.name\"");
  SRAPISystemException system;
  system.errorCode = SRAPIErrorCode::SHARD_UNAVAILABLE;
  system.__set_message("down");
  EXPECT_EQ(ExceptionText(system),
            "SRAPISystemException: errorCode=SHARD_UNAVAILABLE message=\"down\"");
  SRAPINotFoundException notFound;
  notFound.__set_id("Note.guid");
  // The key was never set, yet it is still printed, as empty quotes, so the text always has both
  // fields.
  EXPECT_EQ(ExceptionText(notFound), "SRAPINotFoundException: id=\"Note.guid\" key=\"\"");
  // The shard id is appended to the fixed note-store prefix, unchanged.
  EXPECT_EQ(NoteStorePath("s42"), "/srapi/note/s42");
}

TEST(InternetError, NamesTheEightyInternetCodesOnly) {
  int named = 0;
  // Counts every code in 12000..12200 that has a non-null name, so any entry added to or missing
  // from the table changes the total from 80.
  for (uint32_t code = 12000; code <= 12200; ++code) named += InternetErrorName(code) != nullptr;
  EXPECT_EQ(named, 80);
  const std::pair<uint32_t, const char*> texts[] = {
      {12001, "INTERNET_OUT_OF_HANDLES"},
      {12002, "INTERNET_TIMEOUT"},
      {12029, "INTERNET_CANNOT_CONNECT"},
      {12031, "INTERNET_CONNECTION_RESET"},
      {12168, "HTTP_REDIRECT_NEEDS_CONFIRMATION"},
      {12174, "INTERNET_LOGIN_FAILURE_DISPLAY_ENTITY_BODY"},
      {12035, "12035"},  // no such constant
      {12110, "12110"},  // FTP codes are not in the table
      {0, "0"},
      {122, "122"},
  };
  // Codes without a name, whether inside the range or far outside it like 0 and 122, come back as
  // their decimal text rather than null.
  for (const auto& [code, text] : texts) EXPECT_EQ(InternetErrorText(code), text) << code;
}

}  // namespace
}  // namespace scrivora::srapi
