// The item store against bare SQLite on the same machine and in the same run:
// saving new items, loading one item by uid, and restricting a scan to a uid
// set with UIDIN against IN (SELECT ...). Files live in /tmp.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "note_rows.h"
#include "runtime/text.h"
#include "store/db_transaction.h"
#include "store/item_store.h"
#include "store/item_tables.h"
#include "store/srbase.h"

namespace scrivora::bench {
namespace {

constexpr uint32_t kSaveItems = 10000;
constexpr uint32_t kLookupItems = 100000;
constexpr uint32_t kScanRows = 1000000;
constexpr uint32_t kUidSetSize = 10000;
// Saves the items through the item store in one SQL transaction; returns
// the seconds spent building and saving.
double SaveThroughItemStore(const std::vector<std::vector<AttrRow>>& items) {
  BenchStore store(TempPath("scrivora-bench-save.db"), true);
  ConnectionRef c = store.db.Connection();
  uint32_t first = 0;
  AllocateUids(*c, kSaveItems, first);
  const auto start = Clock::now();
  {
    CDBTransaction t(*c, true);
    SaveNewItems(store.db, items, first);
  }
  return Seconds(start);
}

// The same rows with bare prepared statements.
double SaveThroughBareSqlite(const std::vector<std::vector<AttrRow>>& items) {
  BenchStore store(TempPath("scrivora-bench-save.db"), true);
  sqlite3* db = store.db.Connection()->handle();
  const auto start = Clock::now();
  sqlite3_stmt* insert_item = nullptr;
  sqlite3_stmt* insert_attr = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO items (uid, guid, type, csn) VALUES (?,?,?,?)", -1,
                     &insert_item, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO attrs (uid, aid, afl, csn, data) VALUES (?,?,?,?,?)", -1,
                     &insert_attr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (uint32_t i = 0; i < items.size(); ++i) {
    const uint32_t uid = i + 1;
    sqlite3_bind_int64(insert_item, 1, uid);
    sqlite3_bind_null(insert_item, 2);
    sqlite3_bind_int64(insert_item, 3, 1);
    sqlite3_bind_int64(insert_item, 4, 1);
    sqlite3_step(insert_item);
    sqlite3_reset(insert_item);
    for (const AttrRow& row : items[i]) {
      sqlite3_bind_int64(insert_attr, 1, uid);
      sqlite3_bind_int64(insert_attr, 2, row.aid);
      sqlite3_bind_int64(insert_attr, 3, row.afl);
      sqlite3_bind_int64(insert_attr, 4, (row.afl & 0x1000) ? 0 : 1);
      sqlite3_bind_blob(insert_attr, 5, row.data.data(), static_cast<int>(row.data.size()),
                        SQLITE_STATIC);
      sqlite3_step(insert_attr);
      sqlite3_reset(insert_attr);
    }
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(insert_item);
  sqlite3_finalize(insert_attr);
  return Seconds(start);
}

// Alternates the two paths so both see the same machine speed; the ratio is
// the item store's speed as a fraction of bare SQLite's.
void BM_SaveNewItems(benchmark::State& state) {
  std::vector<std::vector<AttrRow>> items;
  for (uint32_t i = 0; i < kSaveItems; ++i) items.push_back(NoteAttrs(i, 1500));
  const auto [store_total, bare_total] = AgainstBare(
      state, kSaveItems, "store", [&] { return SaveThroughItemStore(items); },
      [&] { return SaveThroughBareSqlite(items); });
  state.counters["ratio"] = bare_total / store_total;
}
BENCHMARK(BM_SaveNewItems)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The 100,000-item file, made once and kept in /tmp between runs.
const std::string& LookupFile() {
  static const std::string path = [] {
    const std::string p = TempPath("scrivora-bench-lookup.db");
    if (std::filesystem::exists(p)) {
      sqlite3* db = nullptr;
      sqlite3_open(p.c_str(), &db);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM items", -1, &st, nullptr);
      const bool complete =
          st && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int64(st, 0) == kLookupItems;
      sqlite3_finalize(st);
      sqlite3_close(db);
      if (complete) return p;
    }
    BenchStore store(p, true);
    ConnectionRef c = store.db.Connection();
    CDBTransaction t(*c, true);
    for (uint32_t uid = 1; uid <= kLookupItems; ++uid) {
      CItem item(store.db);
      item.set_uid(uid);
      item.set_type(1);
      for (const AttrRow& row : NoteAttrs(uid, 1500)) {
        item.Add(CAttr::Create(row.aid, row.afl, row.data.data(), row.data.size()));
      }
      item_store::SaveItem(item, 1);
    }
    return p;
  }();
  return path;
}

void BM_LoadItemByUid(benchmark::State& state) {
  BenchStore store(LookupFile(), false);
  std::mt19937 random(7);
  size_t bytes = 0;
  for (auto _ : state) {
    CItem item(store.db);
    item_store::LoadItem(item, 1 + random() % kLookupItems, true);
    bytes += item.Size();
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["lookups_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadItemByUid)->MinTime(2)->UseRealTime();

// Bare SQLite: the header row and the attribute rows with their bytes.
void BM_LoadItemByUidBare(benchmark::State& state) {
  BenchStore store(LookupFile(), false);
  sqlite3* db = store.db.Connection()->handle();
  sqlite3_stmt* header = nullptr;
  sqlite3_stmt* attrs = nullptr;
  sqlite3_prepare_v2(db, "SELECT guid, type, csn FROM items WHERE uid=?", -1, &header, nullptr);
  sqlite3_prepare_v2(db, "SELECT data, aid, afl, csn FROM attrs WHERE uid = ? ORDER BY aid, afl",
                     -1, &attrs, nullptr);
  std::mt19937 random(7);
  size_t bytes = 0;
  for (auto _ : state) {
    const uint32_t uid = 1 + random() % kLookupItems;
    sqlite3_bind_int64(header, 1, uid);
    sqlite3_step(header);
    sqlite3_reset(header);
    sqlite3_bind_int64(attrs, 1, uid);
    while (sqlite3_step(attrs) == SQLITE_ROW) {
      const void* p = sqlite3_column_blob(attrs, 0);
      bytes += static_cast<size_t>(sqlite3_column_bytes(attrs, 0)) + (p != nullptr);
    }
    sqlite3_reset(attrs);
  }
  benchmark::DoNotOptimize(bytes);
  sqlite3_finalize(header);
  sqlite3_finalize(attrs);
  state.counters["lookups_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadItemByUidBare)->MinTime(2)->UseRealTime();

// 1,000,000 attrs-like rows (12 per uid) and a sorted set of 10,000 uids.
struct ScanFixture {
  ScanFixture() {
    store = std::make_unique<BenchStore>(TempPath("scrivora-bench-uidin.db"), true);
    c = store->db.Connection();
    CDBTransaction t(*c, true);
    CStatement st = c->Statement("INSERT INTO attrs (uid, aid, afl, csn, data) VALUES (?,?,?,0,?)");
    const uint32_t value = 1;
    for (uint32_t row = 0; row < kScanRows; ++row) {
      st.BindUInt(1, row / 12 + 1);
      st.BindUInt(2, row % 12);
      st.BindUInt(3, 1);
      st.BindBlob(4, {reinterpret_cast<const uint8_t*>(&value), 4});
      st.Step();
      sqlite3_reset(st.get());
    }
    std::mt19937 random(3);
    while (uids.size() < kUidSetSize) {
      uids.push_back(1 + random() % (kScanRows / 12));
      if (uids.size() == kUidSetSize) {
        std::sort(uids.begin(), uids.end());
        uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
      }
    }
  }
  std::unique_ptr<BenchStore> store;
  ConnectionRef c;
  std::vector<uint32_t> uids;
};

ScanFixture& Scan() {
  static ScanFixture fixture;
  return fixture;
}

void BM_ScanUidIn(benchmark::State& state) {
  ScanFixture& f = Scan();
  int64_t count = 0;
  for (auto _ : state) {
    CStatement st = f.c->Statement("SELECT COUNT(*) FROM attrs WHERE UIDIN(uid, ?)");
    st.BindBlob(1, {reinterpret_cast<const uint8_t*>(f.uids.data()), f.uids.size() * 4});
    st.Step();
    count = st.ColumnInt64(0);
  }
  state.counters["rows"] = static_cast<double>(count);
}
BENCHMARK(BM_ScanUidIn)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

// The alternative: the set in a temporary table (filled in every iteration,
// as a caller would have to) and uid IN (SELECT ...). With the index SQLite
// seeks the listed uids through the primary key; NOT INDEXED makes it scan
// every row like UIDIN does.
void ScanInTempTable(benchmark::State& state, const SqlText& query) {
  ScanFixture& f = Scan();
  f.c->Execute("CREATE TEMP TABLE IF NOT EXISTS uid_set (uid INTEGER PRIMARY KEY)");
  int64_t count = 0;
  for (auto _ : state) {
    f.c->Execute("DELETE FROM uid_set");
    {
      CDBTransaction t(*f.c, true);
      CStatement fill = f.c->Statement("INSERT INTO uid_set (uid) VALUES (?)");
      for (uint32_t uid : f.uids) {
        fill.BindUInt(1, uid);
        fill.Step();
        sqlite3_reset(fill.get());
      }
    }
    CStatement st = f.c->Statement(query);
    st.Step();
    count = st.ColumnInt64(0);
  }
  state.counters["rows"] = static_cast<double>(count);
}

void BM_ScanInTempTableIndexed(benchmark::State& state) {
  ScanInTempTable(state, "SELECT COUNT(*) FROM attrs WHERE uid IN (SELECT uid FROM uid_set)");
}
BENCHMARK(BM_ScanInTempTableIndexed)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_ScanInTempTableNotIndexed(benchmark::State& state) {
  ScanInTempTable(state,
                  "SELECT COUNT(*) FROM attrs NOT INDEXED WHERE uid IN (SELECT uid FROM uid_set)");
}
BENCHMARK(BM_ScanInTempTableNotIndexed)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace
}  // namespace scrivora::bench
