// Sync hot paths. The flat-blob cases carry the same number of bytes in one
// field: the floor the protocol's per-field work is measured against.

#include <benchmark/benchmark.h>
#include <thrift/Thrift.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <memory>
#include <string>

#include "service/note_service.h"
#include "support/loopback_service.h"
#include "sync/NoteStore.h"
#include "sync/bounded_protocol.h"

namespace {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;
using namespace scrivora;

// About 2.5 KB on the wire: 2 KB of content, attributes, tags and a resource
// without its body, as a sync chunk carries notes.
srapi::Note NoteShaped(int i) {
  srapi::Note n;
  n.__set_guid("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f" + std::to_string(i % 10));
  n.__set_title("Meeting notes " + std::to_string(i));
  std::string content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sr-note>";
  while (content.size() < 2000) content += "<div>Agenda item with some words in it.</div>";
  n.__set_content(content + "</sr-note>");
  n.__set_contentHash(std::string(16, '\x11'));
  n.__set_contentLength(static_cast<int32_t>(n.content.size()));
  n.__set_created(1'700'000'000'000);
  n.__set_updated(1'700'000'100'000);
  n.__set_active(true);
  n.__set_updateSequenceNum(1000 + i);
  n.__set_notebookGuid("7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d");
  n.__set_tagGuids({"tag-one-guid-0000-000000000001", "tag-two-guid-0000-000000000002"});
  srapi::NoteAttributes a;
  a.__set_author("someone");
  a.__set_sourceURL("http://example.invalid/page");
  a.__set_latitude(52.5);
  a.__set_longitude(13.4);
  n.__set_attributes(a);
  srapi::Resource r;
  r.__set_guid("res-guid-0000-0000-000000000001");
  r.__set_noteGuid(n.guid);
  srapi::Data d;
  d.__set_bodyHash(std::string(16, '\x22'));
  d.__set_size(48213);
  r.__set_data(d);
  r.__set_mime("image/png");
  r.__set_width(640);
  r.__set_height(480);
  r.__set_updateSequenceNum(999);
  n.__set_resources({r});
  return n;
}

template <typename T>
void Write(benchmark::State& state, const T& value) {
  auto buffer = std::make_shared<TMemoryBuffer>(8192);
  TBinaryProtocol protocol(buffer);
  for (auto _ : state) {
    buffer->resetBuffer();
    value.write(&protocol);
    benchmark::DoNotOptimize(buffer->available_read());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * buffer->available_read());
}

// Reads with the plain binary protocol or, when `bounded`, with the one that
// checks declared sizes against the bytes left (the clients' and the
// service's).
template <typename T>
void Read(benchmark::State& state, const T& value, bool bounded = false) {
  auto out = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol writer(out);
  value.write(&writer);
  std::string wire = out->getBufferAsString();
  auto buffer = std::make_shared<TMemoryBuffer>();
  std::shared_ptr<apache::thrift::protocol::TProtocol> protocol;
  if (bounded) {
    protocol = std::make_shared<CBoundedBinaryProtocol>(
        buffer, [raw = buffer.get()] { return raw->available_read(); }, ProtocolLimits{});
  } else {
    protocol = std::make_shared<TBinaryProtocol>(buffer);
  }
  for (auto _ : state) {
    buffer->resetBuffer(reinterpret_cast<uint8_t*>(wire.data()),
                        static_cast<uint32_t>(wire.size()));
    T back;  // read() does not reset an object, so each read gets a fresh one
    back.read(protocol.get());
    buffer->readEnd();  // ends the message, so the size budget starts over
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
}

srapi::Data FlatBlob() {
  auto out = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol writer(out);
  NoteShaped(0).write(&writer);
  srapi::Data d;
  d.__set_body(std::string(out->available_read(), 'x'));
  return d;
}

void BM_NoteWrite(benchmark::State& state) {
  Write(state, NoteShaped(0));
}
void BM_NoteRead(benchmark::State& state) {
  Read(state, NoteShaped(0));
}
void BM_NoteReadBounded(benchmark::State& state) {
  Read(state, NoteShaped(0), true);
}
void BM_FlatBlobWrite(benchmark::State& state) {
  Write(state, FlatBlob());
}
void BM_FlatBlobRead(benchmark::State& state) {
  Read(state, FlatBlob());
}
BENCHMARK(BM_NoteWrite);
BENCHMARK(BM_NoteRead);
BENCHMARK(BM_NoteReadBounded);
BENCHMARK(BM_FlatBlobWrite);
BENCHMARK(BM_FlatBlobRead);

// A service holding 256 notes of one account, and a signed-in note store
// client over the HTTP transport.
class ChunkBench {
 public:
  ChunkBench()
      : service_(Config(), {}, "scrivora-bench"), client_(service_.Connect("bench", "bench-pw")) {
    test::SilenceThrift();
    srapi::Notebook nb, created;
    nb.__set_name("Bench");
    client_->note->createNotebook(created, client_->token(), nb);
    for (int i = 0; i < 256; ++i) {
      srapi::Note n = NoteShaped(i);
      n.__isset.guid = false;
      n.__isset.notebookGuid = false;
      n.__isset.resources = false;
      n.__isset.tagGuids = false;
      srapi::Note out;
      client_->note->createNote(out, client_->token(), n);
    }
  }
  size_t Chunk() {
    srapi::SyncChunk chunk;
    client_->note->getSyncChunk(chunk, client_->token(), 1, 256, false);
    return chunk.notes.size();
  }

 private:
  static service::ServiceConfig Config() {
    service::ServiceConfig config;
    config.accounts.push_back(service::MakeAccount("bench", "bench-pw"));
    return config;
  }

  test::LoopbackService service_;
  std::unique_ptr<test::ServiceClient> client_;
};

void BM_GetSyncChunk256Notes(benchmark::State& state) {
  ChunkBench bench;
  for (auto _ : state) {
    if (bench.Chunk() != 256) state.SkipWithError("short chunk");
  }
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_GetSyncChunk256Notes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
