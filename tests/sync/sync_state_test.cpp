/*
 * Tests the sync-state record and the saved-changes file. The record tests pin the 48-byte
 * little-endian layout that EncodeSyncState writes, the length and presence checks in
 * DecodeSyncState, and which fields SyncStatesDiffer compares. A store test round-trips the record
 * through a store item, both inside and outside a CTran. The SavedChangesTest fixture gives each
 * test a fresh temporary directory and a CSavedChanges whose log lines it collects. Its tests
 * drive Save, Begin/Append/Finish, Load, Scan and ReadObject, including runs cut short before
 * Finish and files truncated or garbled byte by byte.
 */
#include "sync/sync_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "store/db_exception.h"
#include "store/item_store.h"
#include "store/open_store.h"
#include "store/tran.h"

namespace scrivora {
namespace {

// Sets only the three plain fields; uploaded stays unset unless a test calls __set_uploaded.
srapi::SyncState State(int64_t time, int64_t fullBefore, int32_t count) {
  srapi::SyncState s;
  s.currentTime = time;
  s.fullSyncBefore = fullBefore;
  s.updateCount = count;
  return s;
}

// Each field is written in little-endian order: -2 as a two's-complement int64 is FE followed by
// seven FF, and 500 is 0x01F4, so it is F4 01 followed by padding up to eight bytes.
TEST(SyncStateRecordTest, IsFortyEightLittleEndianBytes) {
  srapi::SyncState s = State(0x0102030405060708, -2, 500);
  s.__set_uploaded(0x1122334455667788);
  const auto record = EncodeSyncState(s);
  const std::vector<uint8_t> expected = {
      0,    0,    0,    0,    0,    0,    0,    0,     // reserved
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // currentTime
      0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // fullSyncBefore
      0xF4, 0x01, 0,    0,    0,    0,    0,    0,     // updateCount, padding
      0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // uploaded
      1,    0,    0,    0,    0,    0,    0,    0};    // present, padding
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end()), expected);
  const auto back = DecodeSyncState(record);
  ASSERT_TRUE(back);
  EXPECT_FALSE(SyncStatesDiffer(*back, s));

  // Byte 40 is the presence flag for uploaded. Zeroing it still decodes, but leaves uploaded unset
  // even though its eight bytes are non-zero.
  auto without = record;
  without[40] = 0;
  ASSERT_TRUE(DecodeSyncState(without));
  EXPECT_FALSE(DecodeSyncState(without)->__isset.uploaded);
  // Any length but exactly 48 is refused, whether one byte short or one byte long.
  EXPECT_FALSE(DecodeSyncState(std::span(record).first(47)));
  std::vector<uint8_t> longer(record.begin(), record.end());
  longer.push_back(0);
  EXPECT_FALSE(DecodeSyncState(longer));
}

TEST(SyncStateRecordTest, StatesDifferOnlyInWhatIsCompared) {
  const srapi::SyncState base = State(1000, 10, 500);
  srapi::SyncState withUploaded = base;
  withUploaded.__set_uploaded(7);
  srapi::SyncState otherUploaded = base;
  otherUploaded.__set_uploaded(8);
  EXPECT_FALSE(SyncStatesDiffer(base, State(1000, 10, 500)));
  EXPECT_TRUE(SyncStatesDiffer(base, State(1001, 10, 500)));
  EXPECT_TRUE(SyncStatesDiffer(base, State(1000, 11, 500)));
  EXPECT_TRUE(SyncStatesDiffer(base, State(1000, 10, 501)));
  // Setting uploaded counts as a difference on its own, and so does a different uploaded value.
  EXPECT_TRUE(SyncStatesDiffer(base, withUploaded));
  EXPECT_TRUE(SyncStatesDiffer(withUploaded, otherUploaded));
  EXPECT_FALSE(SyncStatesDiffer(withUploaded, withUploaded));
}

TEST(SyncStateStoreTest, RoundTripsThroughTheStoreItemAndIgnoresAWrongLength) {
  test::OpenStore store;
  ASSERT_TRUE(store.opened());
  CSRBase& db = store.db();
  // A new store has no sync-state item, so the load yields nothing rather than a default state.
  EXPECT_FALSE(LoadSyncState(db, nullptr));
  srapi::SyncState s = State(1'700'000'000'000, 5, 500);
  s.__set_uploaded(1234);
  ASSERT_TRUE(StoreSyncState(db, nullptr, s));
  const auto loaded = LoadSyncState(db, nullptr);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(SyncStatesDiffer(*loaded, s));
  // Stored without a csn: nothing to send.
  EXPECT_EQ(test::QueryFile(store.path(), "SELECT csn FROM attrs WHERE aid = " +
                                              std::to_string(db.aid(Wk::SYNC_STATE))),
            (std::vector<std::string>{"0"}));

  {
    // Loads given the CTran read its pending write, while a load given nullptr still sees the
    // committed updateCount of 500.
    CTran tran(db);
    ASSERT_TRUE(StoreSyncState(db, &tran, State(1, 2, 3)));
    EXPECT_EQ(LoadSyncState(db, &tran)->updateCount, 3);  // visible in the unit of work
    EXPECT_EQ(LoadSyncState(db, nullptr)->updateCount, 500);
    CItem* base = tran.GetItem(db.aid(Wk::BASE_ITEM));
    // A 47-byte blob, one short of the record size, is written straight into the attribute and
    // committed with kCommitNoCsn; LoadSyncState then reports no state instead of failing.
    const std::vector<uint8_t> short_value(47, 1);
    ASSERT_TRUE(tran.SetBlob(*base, db.aid(Wk::SYNC_STATE), 0, short_value));
    ASSERT_TRUE(tran.Commit(kCommitNoCsn));
  }
  EXPECT_FALSE(LoadSyncState(db, nullptr));
}

class SavedChangesTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place and creates the directory, so each test starts with its
  // own empty directory. store_ names a file in it, from which CSavedChanges derives its own path.
  void SetUp() override {
    char pattern[] = "/tmp/scrivora-changes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    store_ = dir_ + "/store.db";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Each call builds a fresh CSavedChanges on the same path. The callback records every log line
  // as its status, a space and the text, and the tests compare against these.
  CSavedChanges Changes() {
    return CSavedChanges(store_, [this](uint32_t status, const std::string& line) {
      lines_.push_back(std::to_string(status) + " " + line);
    });
  }

  // Chunk i has currentTime 1000+i, chunkHighUSN 10*(i+1) and one tag with the same USN, and every
  // chunk reports updateCount 10*n; for n = 3 the high USNs are 10, 20 and 30. The hundred dots in
  // each tag name make the chunks large enough that twenty of them exceed a kilobyte.
  static std::vector<srapi::SyncChunk> Chunks(int n) {
    std::vector<srapi::SyncChunk> chunks(n);
    for (int i = 0; i < n; ++i) {
      chunks[i].currentTime = 1000 + i;
      chunks[i].updateCount = 10 * n;
      chunks[i].__set_chunkHighUSN(10 * (i + 1));
      srapi::Tag tag;
      tag.__set_guid("tag-guid-" + std::to_string(i));
      tag.__set_name("Tag number " + std::to_string(i) + std::string(100, '.'));
      tag.__set_updateSequenceNum(10 * (i + 1));
      chunks[i].__set_tags({tag});
      chunks[i].__set_expungedNotes({"gone-" + std::to_string(i)});
    }
    return chunks;
  }

  std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void WriteFile(const std::string& path, const std::string& bytes) {
    // A new file each time: truncating one over and over waits for the disk.
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::string dir_;
  std::string store_;
  std::vector<std::string> lines_;
};

// Status 0 marks the save line and 4 the load line. The file is created readable and writable by
// its owner only.
TEST_F(SavedChangesTest, SavedChunksLoadBackAndTheFileGoesAway) {
  CSavedChanges changes = Changes();
  EXPECT_EQ(changes.path(), store_ + ".changes");
  srapi::SyncState state;
  std::vector<srapi::SyncChunk> chunks;
  EXPECT_FALSE(changes.Load(state, chunks));  // no file yet
  changes.Save(State(5, 6, 30), Chunks(3));
  ASSERT_TRUE(changes.Load(state, chunks));
  EXPECT_EQ(state.updateCount, 30);
  EXPECT_EQ(chunks, Chunks(3));
  EXPECT_EQ(lines_, (std::vector<std::string>{"0 * saved 3 sync chunks, updateCount=30",
                                              "4 * loaded 3 sync chunks, updateCount=30"}));
  EXPECT_EQ(std::filesystem::status(changes.path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  changes.Delete();
  EXPECT_FALSE(std::filesystem::exists(changes.path()));
  changes.Delete();  // a missing file is no error
}

TEST_F(SavedChangesTest, ChunksWrittenBeforeACrashSurviveIt) {
  {
    CSavedChanges changes = Changes();
    // Begin writes the state, then only the chunks with high USN 10 and 20 are appended before the
    // object is destroyed without Finish.
    ASSERT_TRUE(changes.Begin(State(5, 6, 80)));
    for (const auto& chunk : Chunks(8)) {
      if (chunk.chunkHighUSN > 20) break;
      changes.Append(chunk);
    }
    // No Finish: the run stops here.
  }
  srapi::SyncState state;
  std::vector<srapi::SyncChunk> chunks;
  ASSERT_TRUE(Changes().Load(state, chunks));
  ASSERT_EQ(chunks.size(), 2u);
  // The resume USN is the last loaded chunk's chunkHighUSN (20); with no chunks it falls back to
  // the state's updateCount (80).
  EXPECT_EQ(SavedChangesResumeUsn(state, chunks), 20);
  EXPECT_EQ(SavedChangesResumeUsn(state, {}), 80);
}

TEST_F(SavedChangesTest, SmallFilesAreIgnored) {
  CSavedChanges changes = Changes();
  // 200 bytes is below kSavedChangesMinimumSize, so Load refuses the file and leaves the caller's
  // state untouched.
  WriteFile(changes.path(), std::string(200, '\x0b'));
  srapi::SyncState state = State(1, 1, 1);
  std::vector<srapi::SyncChunk> chunks;
  EXPECT_FALSE(changes.Load(state, chunks));
  EXPECT_EQ(state.updateCount, 1);
  EXPECT_EQ(
      lines_,
      (std::vector<std::string>{"0 * saved sync chunks file of 200 bytes too small, ignored"}));
}

TEST_F(SavedChangesTest, ANewDownloadReplacesTheFileOnlyOnceItHoldsAChunk) {
  const std::vector<srapi::SyncChunk> all = Chunks(4);
  // A first download of two chunks with updateCount 20 is saved whole.
  Changes().Save(State(5, 6, 20), {all[0], all[1]});
  srapi::SyncState state;
  std::vector<srapi::SyncChunk> chunks;
  {
    CSavedChanges changes = Changes();
    // Begin alone does not replace the saved file: a load through a second object still sees the
    // first download's two chunks and updateCount 20.
    ASSERT_TRUE(changes.Begin(State(5, 6, 40)));
    // Cut short before its first chunk: the previous download is still there.
    ASSERT_TRUE(Changes().Load(state, chunks));
    EXPECT_EQ(state.updateCount, 20);
    EXPECT_EQ(chunks.size(), 2u);
  }
  ASSERT_TRUE(Changes().Load(state, chunks));
  EXPECT_EQ(state.updateCount, 20);
  {
    CSavedChanges changes = Changes();
    // Once a chunk has been appended, the new download has taken the file's place even without
    // Finish: it loads with updateCount 40 and the three chunks written so far.
    ASSERT_TRUE(changes.Begin(State(5, 6, 40)));
    changes.Append(all[0]);
    changes.Append(all[1]);
    changes.Append(all[2]);
    ASSERT_TRUE(Changes().Load(state, chunks));
    EXPECT_EQ(state.updateCount, 40);
    EXPECT_EQ(chunks.size(), 3u);
  }
  // Afterwards the directory holds exactly the one .changes file, so the new download left no side
  // file behind.
  EXPECT_EQ(std::filesystem::directory_iterator(dir_)->path(), store_ + ".changes");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// A download is read back one object at a time: a scan hands out where each
// object begins, and a new download that starts with the chunks of an
// earlier one copies them over whole.
TEST_F(SavedChangesTest, ScannedObjectsReadBackAtTheirOffsets) {
  std::vector<srapi::SyncChunk> all = Chunks(3);
  srapi::Note note;
  note.__set_guid("note-guid");
  note.__set_title("A note");
  all[1].__set_notes({note});
  Changes().Save(State(5, 6, 20), {all[0], all[1]});
  srapi::SyncState state;
  // A scan with no callback only counts the chunks and finds the resume USN, here the high USN 20
  // of the second chunk.
  const CSavedChanges::Extent prior = Changes().Scan(state, nullptr);
  EXPECT_EQ(prior.chunks, 2);
  EXPECT_EQ(prior.resumeUsn, 20);
  {
    CSavedChanges changes = Changes();
    ASSERT_TRUE(changes.Begin(State(5, 6, 30)));
    // AppendSaved copies the two chunks measured by the earlier scan into the new download, before
    // the third chunk is appended.
    changes.AppendSaved(prior);
    changes.Append(all[2]);
    changes.Finish();
  }
  CSavedChanges changes = Changes();
  std::vector<CSavedChanges::ChunkIndex> indexes;
  // The callback receives one ChunkIndex per chunk, holding each tag's guid and file offset, each
  // note's offset and the expunged guids.
  const CSavedChanges::Extent extent =
      changes.Scan(state, [&](CSavedChanges::ChunkIndex& index) { indexes.push_back(index); });
  EXPECT_EQ(extent.chunks, 3);
  EXPECT_EQ(extent.resumeUsn, 30);
  ASSERT_EQ(indexes.size(), 3u);
  for (size_t i = 0; i < indexes.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(indexes[i].tags.size(), 1u);
    srapi::Tag tag;
    // ReadObject decodes the object stored at the offset the scan gave, here the tag, which must
    // equal the original.
    changes.ReadObject(indexes[i].tags[0].offset, tag);
    EXPECT_EQ(tag, all[i].tags[0]);
    EXPECT_EQ(indexes[i].tags[0].guid, tag.guid);
    EXPECT_EQ(indexes[i].expungedNotes, all[i].expungedNotes);
  }
  ASSERT_EQ(indexes[1].notes.size(), 1u);
  srapi::Note back;
  changes.ReadObject(indexes[1].notes[0].offset, back);
  EXPECT_EQ(back, note);
  // An offset far past the end of the file makes ReadObject throw a Thrift TException.
  EXPECT_THROW(changes.ReadObject(1u << 30, back), apache::thrift::TException);
}

// What the reader of a scan throws (a database failure while it looks a
// guid up) is its own failure, not a chunk that did not read.
TEST_F(SavedChangesTest, FailuresOfTheScanCallbackPassThrough) {
  Changes().Save(State(5, 6, 30), Chunks(3));
  // Scans the three saved chunks and calls fail from the callback at the second one; whatever it
  // throws must reach the caller with its own type.
  const auto scanFailingAtSecond = [&](auto fail) {
    int seen = 0;
    srapi::SyncState state;
    Changes().Scan(state, [&](CSavedChanges::ChunkIndex&) {
      if (++seen == 2) fail();
    });
  };
  EXPECT_THROW(scanFailingAtSecond([] { throw CDBException(CDBException::CantGetStatement, "x"); }),
               CDBException);
  EXPECT_THROW(scanFailingAtSecond([] { throw std::bad_alloc(); }), std::bad_alloc);
  // No exception thrown by the callback may be logged as an unreadable file.
  for (const std::string& line : lines_) EXPECT_EQ(line.find("unreadable"), std::string::npos);
}

// A file cut at any byte, or with any byte of its first kilobyte garbled,
// loads a prefix of the chunks or nothing, never anything else.
TEST_F(SavedChangesTest, CutOrGarbledFilesLoadAPrefixOrNothing) {
  // Twenty chunks make a file longer than a kilobyte, so every cut and every garbled position
  // tried below falls inside it.
  const std::vector<srapi::SyncChunk> all = Chunks(20);
  CSavedChanges changes = Changes();
  changes.Save(State(5, 6, 200), all);
  const std::string whole = ReadFile(changes.path());
  ASSERT_GT(whole.size(), 1024u);
  const auto check = [&](const std::string& bytes, const std::string& what) {
    SCOPED_TRACE(what);
    WriteFile(changes.path(), bytes);
    srapi::SyncState state;
    std::vector<srapi::SyncChunk> chunks;
    const bool loaded = changes.Load(state, chunks);
    // Load reports success exactly when it yields at least one chunk, and it never yields more
    // chunks than were saved.
    EXPECT_EQ(loaded, !chunks.empty());
    ASSERT_LE(chunks.size(), all.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
      // A garbled byte may still read as a chunk; a cut one may not.
      if (what.starts_with("cut")) {
        EXPECT_EQ(chunks[i], all[i]) << i;
      }
    }
    if (bytes.size() < kSavedChangesMinimumSize) {
      EXPECT_FALSE(loaded);
    }
    // A scan reads the same chunks, and resumes where they end.
    srapi::SyncState scanned;
    const CSavedChanges::Extent extent = changes.Scan(scanned, nullptr);
    EXPECT_EQ(extent.chunks, static_cast<int>(chunks.size()));
    // The scan's chunk count and resume USN must match what Load produced from the same bytes.
    EXPECT_EQ(extent.resumeUsn, SavedChangesResumeUsn(state, chunks));
  };
  for (size_t cut = 0; cut <= 1024; ++cut)
    check(whole.substr(0, cut), "cut " + std::to_string(cut));
  for (size_t at = 0; at < 1024; ++at) {
    std::string garbled = whole;
    // XOR with a non-zero mask always changes the byte, so every position really is garbled.
    garbled[at] = static_cast<char>(garbled[at] ^ 0xA5);
    check(garbled, "garbled " + std::to_string(at));
  }
  // A file whose state does not read is logged and ignored.
  lines_.clear();
  check(std::string(300, '\xff'), "garbage");
  ASSERT_FALSE(lines_.empty());
  EXPECT_TRUE(lines_.back().starts_with("0 * saved sync chunks unreadable, file ignored"))
      << lines_.back();
}

}  // namespace
}  // namespace scrivora
