#pragma once

// What the sync benchmarks share: the reference service on loopback with
// the account "alice", and an account seeded through the service's own
// interface.
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "support/loopback_service.h"
#include "support/sync_client.h"

namespace scrivora::bench {

// The reference service with the account "alice" (no upload limit) on an
// ephemeral loopback port, over a fresh folder that also holds the
// library's configuration folder ("config", set for this process) and the
// benchmark's stores. Thrift's diagnostics are silenced.
class SyncBenchService : public test::LoopbackService {
 public:
  SyncBenchService() : LoopbackService(test::AliceOnly(), {}, "scrivora-bench") {
    test::SilenceThrift();
    setenv("SCRIVORA_CONFIG_DIR", (folder() / "config").c_str(), 1);
  }
};

// Markup of about 2 KB: "Note <i>" (with " <edit>" when given), then agenda
// lines.
inline std::string BenchNoteContent(int i, const std::string& edit = "") {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sr-note><div>Note " +
                     std::to_string(i) + (edit.empty() ? "" : " " + edit) + "</div>";
  while (body.size() < 2000) body += "<div>Agenda item with some words in it.</div>";
  return body + "</sr-note>";
}

// What SeedAccount made, as the service returned it; of the notes only their
// guid, title, dates and update number are kept (a large account's bodies
// would stay in the benchmark's memory).
struct SeededAccount {
  srapi::Notebook notebook;
  srapi::Tag one, two;
  std::vector<srapi::Note> notes;
};

// Creates the notebook "Work", the tags "one" and "two" and `notes` notes
// "Note <i>" in that notebook with both tags; `shape(i, note)` gives each its
// content (and whatever else it carries) before it goes.
inline SeededAccount SeedAccount(test::ServiceClient& client, int notes,
                                 const std::function<void(int, srapi::Note&)>& shape) {
  SeededAccount seeded;
  srapi::Notebook nb;
  nb.__set_name("Work");
  client.note->createNotebook(seeded.notebook, client.token(), nb);
  srapi::Tag one, two;
  one.__set_name("one");
  two.__set_name("two");
  client.note->createTag(seeded.one, client.token(), one);
  client.note->createTag(seeded.two, client.token(), two);
  for (int i = 0; i < notes; ++i) {
    srapi::Note n;
    n.__set_title("Note " + std::to_string(i));
    n.__set_notebookGuid(seeded.notebook.guid);
    n.__set_tagGuids({seeded.one.guid, seeded.two.guid});
    shape(i, n);
    srapi::Note out;
    client.note->createNote(out, client.token(), n);
    srapi::Note& kept = seeded.notes.emplace_back();
    kept.__set_guid(out.guid);
    kept.__set_title(out.title);
    kept.__set_created(out.created);
    kept.__set_updated(out.updated);
    kept.__set_updateSequenceNum(out.updateSequenceNum);
  }
  return seeded;
}

}  // namespace scrivora::bench
