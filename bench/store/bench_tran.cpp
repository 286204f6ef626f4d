// Committing new notes-shaped items (twelve attributes each) through a unit of
// work against the item store's bare save of the same items in one SQL
// transaction: the overhead of the unit of work (uid blocks, item map, csn,
// hooks, registry). Files live in /tmp.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "note_rows.h"
#include "runtime/text.h"
#include "store/db_transaction.h"
#include "store/item_store.h"
#include "store/item_tables.h"
#include "store/srbase.h"
#include "store/tran.h"

namespace scrivora::bench {
namespace {

constexpr uint32_t kItems = 10000;

// The spine's bare path: uids reserved at once, each item built and saved
// with item_store::SaveItem inside one SQL transaction.
double SaveBare(const std::vector<std::vector<AttrRow>>& items) {
  BenchStore store(TempPath("scrivora-bench-tran.db"));
  ConnectionRef c = store.db.Connection();
  const auto start = Clock::now();
  uint32_t first = 0;
  AllocateUids(*c, kItems, first);
  CDBTransaction t(*c, true);
  SaveNewItems(store.db, items, first);
  t.Commit();
  return Seconds(start);
}

// The same items created in a unit of work and committed. Each uid block is
// reserved in a SQL transaction of its own (a disk commit), so the block size
// weighs in: 100 by default.
double CommitThroughTran(const std::vector<std::vector<AttrRow>>& items, uint32_t uid_block) {
  BenchStore store(TempPath("scrivora-bench-tran.db"));
  const auto start = Clock::now();
  CTran tran(store.db);
  tran.set_uid_block_size(uid_block);
  for (const auto& attrs : items) {
    CItem* item = tran.CreateItem({}, 1);
    for (const AttrRow& row : attrs) {
      tran.AddAttr(*item, CAttr::Create(row.aid, row.afl, row.data.data(), row.data.size()));
    }
  }
  if (!tran.Commit()) std::abort();
  return Seconds(start);
}

// Alternates the two paths so both see the same machine speed; "ratio" is
// the unit of work's time over the bare save's. The argument is the uid block
// size (0: the default of 100).
void BM_CommitNewNotes(benchmark::State& state) {
  const auto uid_block = static_cast<uint32_t>(state.range(0));
  std::vector<std::vector<AttrRow>> items;
  for (uint32_t i = 0; i < kItems; ++i) items.push_back(NoteAttrs(i));
  const auto [tran_total, bare_total] = AgainstBare(
      state, kItems, "tran", [&] { return CommitThroughTran(items, uid_block); },
      [&] { return SaveBare(items); });
  state.counters["ratio"] = tran_total / bare_total;
}
BENCHMARK(BM_CommitNewNotes)
    ->Arg(0)
    ->Arg(kItems)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scrivora::bench
