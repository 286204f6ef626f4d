// Plays the user's other device for the ctypes suites: signs in to
// scrivora-service on 127.0.0.1 as "alice" and creates a notebook, a tag and
// notes through the service's own interface, printing each note's guid; or
// prints one note's title and content; or gives it a new title and content.
//   service_seed PORT NOTES
//   service_seed PORT show GUID
//   service_seed PORT edit GUID TITLE CONTENT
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
  const std::string mode = argc > 2 ? argv[2] : "";
  if (argc != 3 && !(argc == 4 && mode == "show") && !(argc == 6 && mode == "edit")) {
    std::fprintf(stderr, "usage: service_seed PORT NOTES | show GUID | edit GUID TITLE CONTENT\n");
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
    if (mode == "show" || mode == "edit") {
      srapi::Note note;
      client.getNote(note, token, argv[3], true, false, false, false);
      if (mode == "edit") {
        srapi::Note edited, out;
        edited.__set_guid(note.guid);
        edited.__set_title(argv[4]);
        edited.__set_content(argv[5]);
        client.updateNote(out, token, edited);
        return 0;
      }
      std::printf("%s\n%s\n", note.title.c_str(), note.content.c_str());
      return 0;
    }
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
