/*
 * Tests for CAttr, the typed attribute value that the store keeps. Create picks a class from the
 * low four bits of afl, the type code, and codes 0 to 6 are valid. From the dump lines these are
 * link, uint, text, date, blob, guid and long. The tests cover byte layout, how short values read
 * back, sorted link lists, digests, identity order and the state changes caused by writes. They
 * also cover lazy loading through an IAttrOwner, which LoadAttrValue serves and OnAttrChanged
 * notifies, and the one-line Dump text. The helpers build every attribute with aid 7 from raw
 * bytes.
 */
#include "store/attr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <regex>

#include "runtime/error_code.h"
#include "runtime/text.h"
#include "support/debug_capture.h"

namespace scrivora {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(const CAttr& a) {
  return Bytes(a.bytes().begin(), a.bytes().end());
}

// Lays out each uid as four little-endian bytes, as link attributes store them; for example {3, 5}
// becomes 03 00 00 00 05 00 00 00.
Bytes UidBytes(std::initializer_list<uint32_t> uids) {
  Bytes out;
  for (uint32_t u : uids) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  return out;
}

// Every attribute built here has aid 7, which the owner rows and dump lines below rely on.
std::unique_ptr<CAttr> Make(uint32_t afl, const Bytes& bytes = {}) {
  return CAttr::Create(7, afl, bytes.data(), bytes.size());
}

// The type code 0x00010000 | code keeps its high bit: afl() returns the whole value. Codes 7 to 15
// give null and set INVALID_ATTR_TYPE. A new attribute starts in state New with no owner.
TEST(AttrTest, CreateChoosesClassByTypeCodeAndKeepsHigherBits) {
  for (uint32_t code = 0; code < 16; ++code) {
    SCOPED_TRACE(code);
    // Cleared on every pass so the error checked belongs to this Create call, not an earlier one.
    SetLastError(ErrorCode::NONE);
    const uint32_t afl = 0x00010000 | code;
    std::unique_ptr<CAttr> a = CAttr::Create(9, afl);
    if (code > 6) {
      EXPECT_EQ(a, nullptr);
      EXPECT_EQ(LastError(), ErrorCode::INVALID_ATTR_TYPE);
      continue;
    }
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->afl(), afl);
    EXPECT_EQ(static_cast<uint32_t>(a->type()), code);
    EXPECT_EQ(a->state(), AttrState::New);
    EXPECT_EQ(a->owner(), nullptr);
  }
  // Only the low nibble chooses the class: 0x00010002 gives a text attribute, 0x50 a link and 6 a
  // long.
  EXPECT_NE(dynamic_cast<CTextAttr*>(CAttr::Create(1, 0x00010002).get()), nullptr);
  EXPECT_NE(dynamic_cast<CLinkAttr*>(CAttr::Create(1, 0x50).get()), nullptr);
  EXPECT_NE(dynamic_cast<CLongAttr*>(CAttr::Create(1, 6).get()), nullptr);
}

TEST(AttrTest, TextEncodingAndReading) {
  struct Case {
    const char* name;
    std::function<bool(CAttr&)> write;
    Bytes stored;
    std::string read;
  };
  const Case cases[] = {
      {"empty utf8", [](CAttr& a) { return a.SetText(std::string_view("")); }, {0}, ""},
      {"null utf8", [](CAttr& a) { return a.SetText(std::string_view()); }, {0}, ""},
      {"empty utf16", [](CAttr& a) { return a.SetText(std::u16string_view(u"")); }, {0}, ""},
      {"abc",
       [](CAttr& a) { return a.SetText(std::string_view("abc")); },
       {'a', 'b', 'c', 0},
       "abc"},
      {"stops at first NUL",
       [](CAttr& a) { return a.SetText(std::string_view("ab\0cd", 5)); },
       {'a', 'b', 0},
       "ab"},
      {"utf16 converted",
       [](CAttr& a) { return a.SetText(std::u16string_view(u"\u00e9")); },
       {0xC3, 0xA9, 0},
       "\xC3\xA9"},
      {"surrogate pair becomes ??",
       [](CAttr& a) { return a.SetText(std::u16string_view(u"\U0001F4DD")); },
       {'?', '?', 0},
       "??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = Make(2);
    ASSERT_TRUE(c.write(*a));
    EXPECT_EQ(BytesOf(*a), c.stored);
    EXPECT_EQ(a->GetTextUtf8(), c.read);
  }
  // Stored without a terminator or with several: all read the same.
  for (const Bytes& raw : {Bytes{'a', 'b', 'c'}, Bytes{'a', 'b', 'c', 0, 0, 0}}) {
    auto a = Make(2, raw);
    EXPECT_EQ(a->GetTextUtf8(), "abc");
    EXPECT_EQ(a->GetText(), u"abc");
    char buffer[8];
    // The buffer fits: the return is the text length, 3, and the copy is NUL-terminated.
    EXPECT_EQ(a->CopyText(buffer, sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "abc");
    // A buffer of 3 is too small, so the call returns 4, the three characters plus the NUL.
    EXPECT_EQ(a->CopyText(buffer, 3), 4u) << "too small: reports the size needed";
  }
}

// Fixed-width reads return zero when the stored bytes are too few, for example 3 bytes for a uint
// or 7 for a long. A write stores full width and little-endian: 0xA1B2C3D4 becomes D4 C3 B2 A1.
TEST(AttrTest, FixedWidthValuesReadZeroWhenShort) {
  auto u = Make(1, {1, 2, 3});
  EXPECT_EQ(u->GetUInt(), 0u);
  ASSERT_TRUE(u->SetUInt(0xA1B2C3D4));
  EXPECT_EQ(BytesOf(*u), (Bytes{0xD4, 0xC3, 0xB2, 0xA1}));
  EXPECT_EQ(u->GetUInt(), 0xA1B2C3D4u);

  auto l = Make(6, {1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(l->GetLong(), 0u);
  ASSERT_TRUE(l->SetLong(0x0102030405060708ull));
  EXPECT_EQ(l->size(), 8u);
  EXPECT_EQ(l->GetLong(), 0x0102030405060708ull);

  auto d = Make(3);
  ASSERT_TRUE(d->SetDate(719163.5));
  EXPECT_EQ(d->size(), 8u);
  EXPECT_EQ(d->GetDate(), 719163.5);

  auto g = Make(5, {1, 2, 3});
  EXPECT_TRUE(g->GetGuid().IsZero());
  const Guid guid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  ASSERT_TRUE(g->SetGuid(guid));
  // The first three guid fields are little-endian, so 0x01020304 is stored as 04 03 02 01. The
  // last eight bytes are stored in order.
  EXPECT_EQ(BytesOf(*g), (Bytes{4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(g->GetGuid(), guid);
}

// Links stay sorted and unique whatever the insert order: 7, 3, 5 is stored as 3, 5, 7. A
// duplicate insert fails with LINK_ALREADY_EXISTS and leaves the bytes as they were.
TEST(AttrTest, LinkInsertRemoveAndMembership) {
  auto a = Make(0x50);
  for (uint32_t uid : {7u, 3u, 5u}) ASSERT_TRUE(a->InsertLink(uid));
  EXPECT_EQ(BytesOf(*a), UidBytes({3, 5, 7}));

  SetLastError(ErrorCode::NONE);
  EXPECT_FALSE(a->InsertLink(5));
  EXPECT_EQ(LastError(), ErrorCode::LINK_ALREADY_EXISTS);
  EXPECT_EQ(BytesOf(*a), UidBytes({3, 5, 7}));

  ASSERT_TRUE(a->InsertLink(0xFFFFFFFE));  // unsigned order: last
  EXPECT_EQ(a->Links(), (std::vector<uint32_t>{3, 5, 7, 0xFFFFFFFE}));
  EXPECT_EQ(a->LinkCount(), 4u);
  EXPECT_EQ(a->LinkAt(3), 0xFFFFFFFEu);

  EXPECT_TRUE(a->HasLink(7));
  SetLastError(ErrorCode::NONE);
  // A lookup miss both returns false and sets LINK_NOT_FOUND, as RemoveLink does on a miss below.
  EXPECT_FALSE(a->HasLink(6));
  EXPECT_EQ(LastError(), ErrorCode::LINK_NOT_FOUND);

  SetLastError(ErrorCode::NONE);
  EXPECT_FALSE(a->RemoveLink(4));
  EXPECT_EQ(LastError(), ErrorCode::LINK_NOT_FOUND);
  ASSERT_TRUE(a->RemoveLink(3));
  EXPECT_EQ(a->Links(), (std::vector<uint32_t>{5, 7, 0xFFFFFFFE}));
}

// The mapping works both ways, for example 0x90 becomes 0x60 and back. Bits above the low byte
// stay as they are: 0x00031050 becomes 0x000310A0.
TEST(AttrTest, ReverseLinkFlagsSwapSides) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x50, 0xA0}, {0xA0, 0x50}, {0xD0, 0xE0}, {0x90, 0x60}, {0x00031050, 0x000310A0}};
  for (auto [afl, reverse] : cases) {
    SCOPED_TRACE(afl);
    EXPECT_EQ(ReverseLinkFlags(afl), reverse);
    EXPECT_EQ(ReverseLinkFlags(reverse), afl);
  }
}

// Text digests drop trailing NULs, so all three layouts hash like "abc".
TEST(AttrTest, DigestOfTextIgnoresTrailingNuls) {
  const Md5Digest abc = Md5("abc");
  for (const Bytes& raw :
       {Bytes{'a', 'b', 'c', 0}, Bytes{'a', 'b', 'c'}, Bytes{'a', 'b', 'c', 0, 0}}) {
    auto text = Make(2, raw);
    EXPECT_EQ(text->ComputeDigest(), abc);
    EXPECT_TRUE(text->DigestEquals(abc.data()));
  }
  // Other types hash every byte.
  auto blob = Make(4, {'a', 'b', 'c', 0});
  // A blob hashes all four bytes, the NUL included, so its digest differs from the text one.
  EXPECT_EQ(blob->ComputeDigest(), Md5(std::string_view("abc\0", 4)));
  uint8_t copy[16];
  blob->CopyDigest(copy);
  EXPECT_TRUE(blob->DigestEquals(copy));
  EXPECT_FALSE(blob->DigestEquals(abc.data()));
}

// Order goes by aid first and then afl, both compared unsigned. So aid 5 beats aid 4 whatever the
// afl, and 0x80000000 sorts above 1.
TEST(AttrTest, CompareIdentityIsUnsignedByAidThenAfl) {
  struct Case {
    uint32_t aid, afl, other_aid, other_afl;
    int expected;
  };
  const Case cases[] = {
      {5, 0x50, 5, 0xA0, -1},   {5, 0x50, 4, 0xFFFFFFFF, 1}, {5, 0x50, 5, 0x50, 0},
      {5, 0x80000000, 5, 1, 1}, {0x80000000, 0, 1, 0, 1},    {1, 0x20, 0xFFFFFFFF, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.aid << "/" << c.afl);
    // Clearing the low four bits makes the type code 0, a link, so Create succeeds for every row.
    EXPECT_EQ(CAttr::Create(c.aid, c.afl & ~0xFu)->CompareIdentity(c.other_aid, c.other_afl),
              c.expected);
  }
}

// A write moves Stored to Modified and leaves the other states as they are. A clone keeps afl and
// value but starts as New.
TEST(AttrTest, WritesMoveStoredToModifiedOnly) {
  const std::pair<AttrState, AttrState> cases[] = {
      {AttrState::New, AttrState::New},
      {AttrState::Modified, AttrState::Modified},
      {AttrState::Stored, AttrState::Modified},
      {AttrState::MemoryOnly, AttrState::MemoryOnly},
  };
  for (auto [before, after] : cases) {
    SCOPED_TRACE(static_cast<int>(before));
    auto a = Make(1, {1, 0, 0, 0});
    a->set_state(before);
    ASSERT_TRUE(a->SetUInt(2));
    EXPECT_EQ(a->state(), after);
  }
  auto clone = CAttr::Clone(*Make(0x10002, {'x', 0}));
  EXPECT_EQ(clone->afl(), 0x10002u);
  EXPECT_EQ(clone->GetTextUtf8(), "x");
  EXPECT_EQ(clone->state(), AttrState::New);
}

// An owner whose "stored rows" are a map; counts loads and change notices.
class FakeOwner : public IAttrOwner {
 public:
  // Counts every call, hits and misses alike. A miss returns false and leaves value alone.
  bool LoadAttrValue(uint32_t aid, uint32_t afl, std::vector<uint8_t>& value) override {
    ++loads;
    auto it = rows.find({aid, afl});
    if (it == rows.end()) return false;
    value = it->second;
    return true;
  }
  void OnAttrChanged(CAttr&) override { ++changes; }

  // Keyed by (aid, afl), the pair the attribute passes when it loads.
  std::map<std::pair<uint32_t, uint32_t>, Bytes> rows;
  int loads = 0;
  int changes = 0;
};

// A Stored attribute with an owner loads from the owner on its first read and never again. Loading
// changes neither the state nor the change count.
TEST(AttrTest, StoredValueLoadsOnDemandOnce) {
  FakeOwner owner;
  // {7, 1} is the row for Make's aid 7 with a uint type code.
  owner.rows[{7, 1}] = {42, 0, 0, 0};
  auto a = Make(1);
  a->set_owner(&owner);
  a->set_state(AttrState::Stored);
  EXPECT_FALSE(a->IsLoaded());
  EXPECT_EQ(a->GetUInt(), 42u);
  EXPECT_EQ(a->GetUInt(), 42u);
  EXPECT_EQ(owner.loads, 1);
  EXPECT_EQ(a->state(), AttrState::Stored);
  EXPECT_EQ(owner.changes, 0) << "loading is not a change";

  ASSERT_TRUE(a->SetUInt(43));  // a write tells the owner
  EXPECT_EQ(owner.changes, 1);
  EXPECT_EQ(a->state(), AttrState::Modified);

  // No row: the value stays empty and the attribute counts as changed.
  auto missing = Make(2);
  missing->set_owner(&owner);
  // With no row the read leaves the value empty and the state moves to Modified.
  missing->set_state(AttrState::Stored);
  EXPECT_TRUE(missing->IsEmpty());
  EXPECT_EQ(missing->state(), AttrState::Modified);
}

// Dump lines with the object's address replaced by "@".
std::u16string DumpOf(const CAttr& a) {
  // Collects the debug output written while it is alive, here the single Dump line.
  test::DebugCapture capture;
  a.Dump();
  std::string line = Utf16ToUtf8(capture.text());
  // The address is printed as eight or more uppercase hex digits. Replacing it gives lines that
  // stay the same from run to run.
  line = std::regex_replace(line, std::regex("Dump\\([0-9A-F]{8,}\\)"), "Dump(@)");
  return Utf8ToUtf16(line);
}

// Each line gives the type name, the aid, afl as eight lowercase hex digits, then the value. That
// value is the link flag names and uids, escaped quoted text, a calendar date, a blob byte count,
// a braced guid, or a long as an unsigned decimal.
TEST(AttrTest, DumpLines) {
  struct Case {
    uint32_t afl;
    Bytes value;
    const char16_t* line;
  };
  Bytes date(8);
  const double day = 719163.5;
  // The double's bytes are copied raw, in native order, the same way a date attribute stores them.
  std::memcpy(date.data(), &day, 8);
  Bytes bad_date(8);
  const double inf = std::numeric_limits<double>::infinity();
  std::memcpy(bad_date.data(), &inf, 8);
  const Case cases[] = {
      {0xD0, UidBytes({3, 9}),
       u"CAttr::Dump(@) LINK aid=7 afl=000000d0 FLINK MULTI REVMULTI 3 9\n"},
      {0xA0, {}, u"CAttr::Dump(@) LINK aid=7 afl=000000a0 BLINK REVMULTI\n"},
      {0x1001, {5, 0, 0, 0}, u"CAttr::Dump(@) UINT aid=7 afl=00001001 5\n"},
      {0x10002,
       {'a', '\t', 'b', '\n', 0},
       u"CAttr::Dump(@) TEXT aid=7 afl=00010002 \"a\\tb\\n\"\n"},
      {3, date, u"CAttr::Dump(@) DATE aid=7 afl=00000003 1970/01/01 12:00:00\n"},
      {3, bad_date, u"CAttr::Dump(@) DATE aid=7 afl=00000003 inf (INVALID DATE)\n"},
      {4, {1, 2, 3}, u"CAttr::Dump(@) BLOB aid=7 afl=00000004 cb=3\n"},
      {5, Bytes(16, 0),
       u"CAttr::Dump(@) GUID aid=7 afl=00000005 {00000000-0000-0000-0000-000000000000}\n"},
      {6,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       u"CAttr::Dump(@) LONG aid=7 afl=00000006 18446744073709551615\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.line));
    EXPECT_EQ(DumpOf(*Make(c.afl, c.value)), c.line);
  }
  // Long texts show their first 256 characters.
  const std::string long_text(300, 'x');
  auto text = Make(2);
  text->SetText(std::string_view(long_text));
  // The text is cut at 256 characters and the closing quote still follows.
  EXPECT_EQ(DumpOf(*text),
            u"CAttr::Dump(@) TEXT aid=7 afl=00000002 \"" + std::u16string(256, u'x') + u"\"\n");
}

}  // namespace
}  // namespace scrivora
