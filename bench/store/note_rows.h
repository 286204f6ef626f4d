#pragma once

// What the store benchmarks share: a fresh store file with the item tables,
// the twelve attributes of a notes-shaped item, and a measured path run in
// turn with its bare counterpart. Not thread-safe.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/text.h"
#include "store/attr.h"
#include "store/db_transaction.h"
#include "store/item.h"
#include "store/item_store.h"
#include "store/item_tables.h"
#include "store/srbase.h"
#include "support/bench_database.h"

namespace scrivora::bench {

// A store file with the item tables, opened by a database object; `fresh`
// starts from an empty file.
struct BenchStore {
  explicit BenchStore(const std::string& path, bool fresh = true) {
    if (fresh) {
      std::filesystem::remove(path);
      std::ofstream(path).close();
    }
    db.SetPath(Utf8ToUtf16(path));
    ConnectionRef c = db.Connection();
    c->Execute("PRAGMA cache_size = 4096");
    CDBTransaction t(*c, true);
    CreateOrValidateItemTables(*c);
  }
  ~BenchStore() { db.CloseThreadConnection(); }
  CSRBase db;
};

// One attribute row: key and stored bytes.
struct AttrRow {
  uint32_t aid, afl;
  std::vector<uint8_t> data;
};

// The twelve attributes of a note-like item: title, content of about
// `content_size` bytes, dates, counters, a local flag word, guid, size, hash
// and its notebook link.
inline std::vector<AttrRow> NoteAttrs(uint32_t n, size_t content_size = 1500) {
  auto bytes = [](const void* p, size_t size) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + size);
  };
  auto text = [](const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
  };
  const double created = 738000.25 + n, updated = created + 1;
  const uint32_t four[4] = {n, 1, n % 7, 0x1F};
  const uint64_t big = n * 1000ull;
  const uint8_t guid[16] = {1, 2,  3,  4,  5,  6,  7,  8,
                            9, 10, 11, 12, 13, 14, 15, static_cast<uint8_t>(n)};
  const uint32_t notebook = 3;
  std::string content = "<sr-note>";
  while (content.size() < content_size) content += "word" + std::to_string(n % 97) + " text ";
  return {
      {0, 2, text("Note title number " + std::to_string(n))},
      {10, 2, text(content)},
      {11, 3, bytes(&created, 8)},
      {12, 3, bytes(&updated, 8)},
      {13, 1, bytes(&four[0], 4)},
      {14, 1, bytes(&four[1], 4)},
      {15, 1, bytes(&four[2], 4)},
      {16, 0x1001, bytes(&four[3], 4)},
      {17, 5, bytes(guid, 16)},
      {18, 6, bytes(&big, 8)},
      {19, 4, bytes(guid, 16)},
      {20, 0xA0, bytes(&notebook, 4)},
  };
}

// Builds each item (a note, state created) from its rows and saves it with
// the item store at csn 1, uids from `first` on, inside the caller's SQL
// transaction.
inline void SaveNewItems(CSRBase& db, const std::vector<std::vector<AttrRow>>& items,
                         uint32_t first) {
  for (uint32_t i = 0; i < items.size(); ++i) {
    CItem item(db);
    item.set_uid(first + i);
    item.set_type(1);
    item.set_state(ItemState::Created);
    for (const AttrRow& row : items[i]) {
      item.Add(CAttr::Create(row.aid, row.afl, row.data.data(), row.data.size()));
    }
    item_store::SaveItem(item, 1);
  }
}

// Runs the bare path and then the measured one in each iteration, so both
// see the same machine speed; the iteration's time is the measured path's.
// Reports the items per second of both ("<name>_items_per_s" and
// "bare_items_per_s", `items` a run) and returns the seconds of all measured
// runs and of all bare ones.
template <class Measured, class Bare>
std::pair<double, double> AgainstBare(benchmark::State& state, uint32_t items,
                                      const std::string& name, Measured measured, Bare bare) {
  double measured_total = 0, bare_total = 0;
  for (auto _ : state) {
    bare_total += bare();
    const double seconds = measured();
    measured_total += seconds;
    state.SetIterationTime(seconds);
  }
  const double n = static_cast<double>(state.iterations()) * items;
  state.counters[name + "_items_per_s"] = n / measured_total;
  state.counters["bare_items_per_s"] = n / bare_total;
  return {measured_total, bare_total};
}

}  // namespace scrivora::bench
