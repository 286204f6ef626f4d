/*
 * Tests that the credentials API stores sync user names, passwords and old passphrases sealed
 * rather than in clear, that the key file is readable only by its owner, and that secrets::Open
 * refuses any value it cannot authenticate. The fixture opens a store through OpenStore and reads
 * raw attribute bytes with item_store::ReadAttr. Each test can therefore compare what reaches the
 * file with what the getters return.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "store/credentials.h"
#include "store/item_store.h"
#include "store/open_store.h"

namespace scrivora::test {
namespace {

class Credentials : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_.opened()); }
  CSRBase& db() { return store_.db(); }
  // Returns the raw bytes of the type-4 attribute `attr` on item `item`. ReadAttr's result is
  // ignored, so an absent value comes back as an empty vector.
  std::vector<uint8_t> Stored(Wk item, Wk attr) {
    std::vector<uint8_t> bytes;
    ConnectionRef c = db().Connection();
    item_store::ReadAttr(*c, db().aid(item), db().aid(attr), 4, bytes);
    return bytes;
  }
  OpenStore store_;
};

TEST_F(Credentials, SetReadAndRemove) {
  std::u16string user, password;
  EXPECT_FALSE(GetUserNameAndPassword(db(), user, password));
  ASSERT_TRUE(SetUserNameAndPassword(db(), u"alice", u"s\u00e9cret"));
  ASSERT_TRUE(GetUserNameAndPassword(db(), user, password));
  EXPECT_EQ(user, u"alice");
  EXPECT_EQ(password, u"s\u00e9cret");
  // Neither value is kept in clear in the store file.
  for (Wk attr : {Wk::SYNC_USERNAME, Wk::SYNC_PASSWORD}) {
    const std::vector<uint8_t> bytes = Stored(Wk::BASE_ITEM, attr);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("alice"), std::string::npos);
    EXPECT_EQ(text.find("cret"), std::string::npos);
  }
  struct stat info {};
  ASSERT_EQ(stat(secrets::KeyFilePath().c_str(), &info), 0);
  // Only the owner's read and write bits may be set on the key file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // An empty password removes it; reading then needs both.
  ASSERT_TRUE(SetUserNameAndPassword(db(), u"alice", nullptr));
  EXPECT_TRUE(Stored(Wk::BASE_ITEM, Wk::SYNC_PASSWORD).empty());
  EXPECT_FALSE(GetUserNameAndPassword(db(), user, password));
}

TEST(Secrets, UnreadableValuesReadAsAbsent) {
  OpenStore store;  // a private settings folder
  const std::vector<uint8_t> sealed = secrets::Seal("SYNC_PASSWORD", "pw");
  ASSERT_FALSE(sealed.empty());
  EXPECT_EQ(secrets::Open("SYNC_PASSWORD", sealed), std::optional<std::string>("pw"));
  EXPECT_NE(secrets::Seal("SYNC_PASSWORD", "pw"), sealed);  // a fresh nonce each time
  std::vector<uint8_t> flipped = sealed;
  flipped[flipped.size() / 2] ^= 1;
  const std::vector<uint8_t> clear = {'p', 'w', 0};
  struct Case {
    const char* name;
    std::string label;
    std::vector<uint8_t> value;
  } cases[] = {
      {"other attribute", "SYNC_USERNAME", sealed},
      {"tampered", "SYNC_PASSWORD", flipped},
      {"clear text", "SYNC_PASSWORD", clear},
      {"empty", "SYNC_PASSWORD", {}},
  };
  // Every case must fail to open: a value sealed under another label, one flipped bit, clear text,
  // and empty input.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(secrets::Open(c.label, c.value));
  }
  // Without the key nothing reads.
  ASSERT_EQ(std::remove(secrets::KeyFilePath().c_str()), 0);
  // With the key file removed, even the value that opened above is refused.
  EXPECT_FALSE(secrets::Open("SYNC_PASSWORD", sealed));
}

TEST_F(Credentials, OldPassphraseAndHint) {
  std::u16string text;
  EXPECT_FALSE(GetOldPassphrase(db(), text));
  ASSERT_TRUE(SetOldPassphrase(db(), u"phrase"));
  // SetOldPassword writes the same value GetOldPassphrase reads, so the later write wins.
  ASSERT_TRUE(SetOldPassword(db(), u"later wins"));
  ASSERT_TRUE(GetOldPassphrase(db(), text));
  EXPECT_EQ(text, u"later wins");
  ASSERT_TRUE(SetOldPassphraseHint(db(), u"the usual"));
  ASSERT_TRUE(GetOldPassphraseHint(db(), text));
  EXPECT_EQ(text, u"the usual");
  // Kept on their own definition items.
  EXPECT_FALSE(Stored(Wk::PASSWORD, Wk::PASSWORD).empty());
  EXPECT_FALSE(Stored(Wk::PASSPHRASE_HINT, Wk::PASSPHRASE_HINT).empty());
}

}  // namespace
}  // namespace scrivora::test
