// Plays the user's other device for the ctypes suites: signs in to
// scrivora-service on 127.0.0.1 as "alice" and creates a notebook, a tag and
// notes through the service's own interface, printing each note's guid.
//   service_seed PORT NOTES
#include <thrift/Thrift.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "sync/NoteStore.h"
#include "sync/UserStore.h"
#include "sync/bounded_protocol.h"
#include "sync/http_transport.h"
#include "sync/srapi_text.h"

int main(int argc, char** argv) {
  using namespace scrivora;
  if (argc != 3) {
    std::fprintf(stderr, "usage: service_seed PORT NOTES\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const int notes = std::atoi(argv[2]);
  try {
    auto userHttp = std::make_shared<CCurlHttpTransport>("127.0.0.1", port,
                                                         std::string(srapi::kUserStorePath), "");
    userHttp->open();
    srapi::UserStoreClient user(MakeClientProtocol(userHttp));
    srapi::AuthenticationResult auth;
    user.authenticate(auth, "alice", "alice-pw", "key", "secret");
    auto noteHttp = std::make_shared<CCurlHttpTransport>(
        "127.0.0.1", port, srapi::NoteStorePath(auth.user.shardId), "");
    noteHttp->open();
    srapi::NoteStoreClient client(MakeClientProtocol(noteHttp));
    const std::string& token = auth.authenticationToken;
    srapi::Notebook notebook, nb;
    notebook.__set_name("Seeded");
    client.createNotebook(nb, token, notebook);
    srapi::Tag tag, t;
    tag.__set_name("seeded");
    client.createTag(t, token, tag);
    for (int i = 0; i < notes; ++i) {
      srapi::Note note, out;
      note.__set_title("Seeded note " + std::to_string(i));
      note.__set_notebookGuid(nb.guid);
      note.__set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sr-note><div>seeded text " +
                         std::to_string(i) + "</div></sr-note>");
      note.__set_tagGuids({t.guid});
      client.createNote(out, token, note);
      std::printf("%s\n", out.guid.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "service_seed: %s\n", e.what());
    return 1;
  }
  return 0;
}
