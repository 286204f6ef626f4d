#include "store/stages/resource_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "runtime/digest.h"
#include "runtime/text.h"
#include "store/stage_fixture.h"

namespace scrivora::test {
namespace {

constexpr uint32_t kBlob = 4, kLong = 6, kUInt = 1;

std::vector<uint8_t> Bytes(size_t size, uint8_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

class ResourceData : public StageTest {
 protected:
  // A committed note with one resource of `bytes`; returns {note, resource}.
  std::pair<uint32_t, uint32_t> NoteWithResource(const std::vector<uint8_t>& bytes) {
    uint32_t note = 0, resource = 0;
    EXPECT_TRUE(Commit([&](CTran& tran) {
      note = Note(tran, u"with data")->uid();
      resource = AddResourceToNote(tran, note, u"picture.png", bytes);
      EXPECT_NE(resource, 0u) << LastErrorName();
    }));
    return {note, resource};
  }
  void SetData(uint32_t resource, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(Commit([&](CTran& tran) {
      CItem* item = tran.GetItem(resource);
      ASSERT_TRUE(item);
      ASSERT_TRUE(tran.SetBlob(*item, aid(Wk::RESOURCE_DATA), 0, bytes));
      ASSERT_TRUE(tran.SetUInt(*item, aid(Wk::RESOURCE_DATA_SIZE), uint32_t(bytes.size())));
    }));
  }
  std::string RowCount() { return One("SELECT COUNT(*) FROM resources"); }
  std::string RowId(uint32_t resource) {
    return One("SELECT rowid FROM resources WHERE uid=" + std::to_string(resource));
  }
  void ExpectData(uint32_t resource, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> read;
    ASSERT_TRUE(GetResourceData(db(), resource, read)) << LastErrorName();
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(GetResourceDataSize(db(), resource), bytes.size());
  }
};

// 1023 bytes stay in attrs; 1024 go to the resources table under the
// resource's uid; readers see the same bytes either way.
TEST_F(ResourceData, ThresholdDecidesWhereBytesLive) {
  for (size_t size : {size_t{1023}, size_t{1024}}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> bytes = Bytes(size);
    const auto [note, resource] = NoteWithResource(bytes);
    const bool external = size >= kExternalDataThreshold;
    EXPECT_EQ(Attr(resource, Wk::RESOURCE_DATA, kBlob, "length(data)"),
              external ? "<none>" : std::to_string(size));
    EXPECT_EQ(Attr(resource, Wk::RESOURCE_DATA, kLong), external ? Hex64(resource) : "<none>");
    EXPECT_EQ(RowId(resource), external ? std::to_string(resource) : "<none>");
    if (external) {
      EXPECT_EQ(One("SELECT hex(md5) FROM resources WHERE uid=" + std::to_string(resource)),
                One("SELECT hex(data) FROM attrs WHERE uid=" + std::to_string(resource) +
                    " AND aid=" + std::to_string(aid(Wk::RESOURCE_DATA_MD5))));
    }
    ExpectData(resource, bytes);
  }
}

// Growing rewrites the same row; shrinking below the threshold deletes the
// row and brings the bytes back inline; growing again makes a new row.
TEST_F(ResourceData, ResizingMovesTheBytesBothWays) {
  const auto [note, resource] = NoteWithResource(Bytes(2000));
  const std::string rowid = RowId(resource);
  SetData(resource, Bytes(3000, 9));
  EXPECT_EQ(RowId(resource), rowid);
  EXPECT_EQ(RowCount(), "1");
  ExpectData(resource, Bytes(3000, 9));

  SetData(resource, Bytes(1023, 5));
  EXPECT_EQ(RowCount(), "0");
  EXPECT_EQ(Attr(resource, Wk::RESOURCE_DATA, kLong), "<none>");
  EXPECT_EQ(Attr(resource, Wk::RESOURCE_DATA, kBlob, "length(data)"), "1023");
  ExpectData(resource, Bytes(1023, 5));

  SetData(resource, Bytes(1024, 3));
  EXPECT_EQ(RowCount(), "1");
  EXPECT_EQ(Attr(resource, Wk::RESOURCE_DATA, kBlob), "<none>");
  ExpectData(resource, Bytes(1024, 3));
}

// A stored row id of 0 names no row: new large bytes get a row of their own
// and the row id is kept, so they are never left unreachable.
TEST_F(ResourceData, RowIdZeroGetsANewRow) {
  const auto [note, resource] = NoteWithResource(Bytes(10));
  ASSERT_TRUE(Commit([&](CTran& tran) {
    ASSERT_TRUE(tran.SetLong(*tran.GetItem(resource), aid(Wk::RESOURCE_DATA), 0));
  }));
  ASSERT_EQ(Attr(resource, Wk::RESOURCE_DATA, kLong), Hex64(0));
  SetData(resource, Bytes(2000, 4));
  EXPECT_EQ(RowCount(), "1");
  EXPECT_EQ(Attr(resource, Wk::RESOURCE_DATA, kLong), Hex64(resource));
  EXPECT_EQ(Attr(resource, Wk::RESOURCE_DATA, kBlob), "<none>");
  ExpectData(resource, Bytes(2000, 4));
}

// Deleting a trashed note kills its resources in the same commit (nothing
// refers to them any more) and their rows go with them.
TEST_F(ResourceData, DeletingTrashedNoteRemovesItsResourcesAndRows) {
  const auto [note, resource] = NoteWithResource(Bytes(5000));
  ASSERT_TRUE(Commit([&](CTran& tran) { ASSERT_TRUE(DeleteNote(tran, note)); }));
  EXPECT_EQ(RowCount(), "1");  // in the trash it still owns its resource
  ASSERT_TRUE(Commit([&](CTran& tran) { ASSERT_TRUE(DeleteNote(tran, note)); }));
  EXPECT_EQ(One("SELECT COUNT(*) FROM items WHERE uid IN (" + std::to_string(note) + "," +
                std::to_string(resource) + ")"),
            "0");
  EXPECT_EQ(RowCount(), "0");
}

TEST_F(ResourceData, OrphanedResourcesAreKilledAtCommit) {
  uint32_t loose = 0, alternative = 0, listed = 0;
  ASSERT_TRUE(Commit([&](CTran& tran) {
    CItem* note = Note(tran, u"n");
    loose = CreateResource(tran, Guid{}, u"loose")->uid();
    alternative = CreateResource(tran, Guid{}, u"alt")->uid();
    ASSERT_TRUE(tran.Link(*note, aid(Wk::ALT_RESOURCE), kListSide, std::span(&alternative, 1)));
    listed = AddResourceToNote(tran, note->uid(), u"listed", Bytes(10));
  }));
  EXPECT_EQ(One("SELECT COUNT(*) FROM items WHERE uid=" + std::to_string(loose)), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM items WHERE uid=" + std::to_string(alternative)), "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM items WHERE uid=" + std::to_string(listed)), "1");
}

TEST_F(ResourceData, AddingAndFinding) {
  const std::vector<uint8_t> big = Bytes(4096), small = Bytes(7, 40);
  uint32_t note = 0, empty = 0;
  ASSERT_TRUE(Commit([&](CTran& tran) {
    note = Note(tran, u"n")->uid();
    ASSERT_NE(AddResourceToNote(tran, note, u"big", big), 0u);
    ASSERT_NE(AddResourceToNote(tran, note, u"small", small), 0u);
    empty = AddResourceToNote(tran, note, u"empty", {});
    ASSERT_NE(empty, 0u);
    EXPECT_EQ(AddResourceToNote(tran, 999999, u"none", small), 0u);
  }));
  // No bytes: size 0 and no data at all.
  EXPECT_EQ(Attr(empty, Wk::RESOURCE_DATA_SIZE, kUInt), "00000000");
  EXPECT_EQ(One("SELECT COUNT(*) FROM attrs WHERE uid=" + std::to_string(empty) +
                " AND aid=" + std::to_string(aid(Wk::RESOURCE_DATA))),
            "0");

  std::vector<uint8_t> read;
  ASSERT_TRUE(GetNoteResourceByName(db(), note, u"big", read));
  EXPECT_EQ(read, big);
  ASSERT_TRUE(GetNoteResourceByName(db(), note, u"small", read));
  EXPECT_EQ(read, small);
  EXPECT_FALSE(GetNoteResourceByName(db(), note, u"Small", read));  // case counts

  CTran tran(db());
  EXPECT_TRUE(NoteHasResourceWithMd5(tran, note, Md5(big.data(), big.size())));
  EXPECT_TRUE(NoteHasResourceWithMd5(tran, note, Md5(small.data(), small.size())));
  EXPECT_FALSE(NoteHasResourceWithMd5(tran, note, Md5("other")));
}

// A resources table of another shape is recreated at open; inline bytes in
// attrs are untouched and the next large resource goes to the new table.
TEST_F(ResourceData, WrongShapeIsRepairedAtOpenKeepingInlineData) {
  const auto [note, small] = NoteWithResource(Bytes(100));
  std::string error;
  ASSERT_TRUE(
      db().ExecSQL("DROP TABLE resources; CREATE TABLE resources (uid TEXT, data TEXT)", error))
      << error;
  Reopen();
  EXPECT_EQ(Rows("SELECT name, type, \"notnull\", pk FROM pragma_table_info('resources')"),
            (std::vector<std::string>{"uid|INTEGER|1|1", "md5|BLOB|1|0", "data|BLOB|1|0"}));
  ExpectData(small, Bytes(100));
  const auto [other, big] = NoteWithResource(Bytes(2048));
  ExpectData(big, Bytes(2048));
  EXPECT_TRUE(db().preserved_copy().empty()) << "an empty table needs no copy";
}

// Rows of a resources table of another shape hold large resources' data: the
// store is copied aside before the table is recreated.
TEST_F(ResourceData, WrongShapeWithRowsIsCopiedAsideFirst) {
  NoteWithResource(Bytes(2048));
  std::string error;
  ASSERT_TRUE(
      db().ExecSQL("ALTER TABLE resources ADD COLUMN extra TEXT NOT NULL DEFAULT 'x'; "
                   "ALTER TABLE resources RENAME COLUMN md5 TO digest",
                   error))
      << error;
  Reopen();
  const std::u16string copy = db().preserved_copy();
  ASSERT_FALSE(copy.empty());
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(Utf16ToUtf8(copy))));
  EXPECT_EQ(RowCount(), "0");
}

}  // namespace
}  // namespace scrivora::test
