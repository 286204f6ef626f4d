// Messages that do not come from a well-behaved peer: requests with broken
// HTTP framing, and requests and replies whose declared sizes are lies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thrift/transport/TBufferTransports.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/scripted_http_server.h"
#include "support/service_fixture.h"
#include "sync/bounded_protocol.h"

namespace scrivora::srapi {
namespace {

// Sends `request` as is on a new loopback connection and returns the status
// code of the reply, or 0 when the connection closes without one.
int PostRaw(uint16_t port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof(buf), 0)) > 0;) reply.append(buf, n);
  close(fd);
  if (reply.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::stoi(reply.substr(9, 3));
}

std::string Post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
         "Content-Type: application/x-thrift\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// The process's peak resident memory in kB since the last reset.
int64_t PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// Starts a new peak at the current resident size.
void ResetPeakResident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A strict call header for `method`.
std::string Call(const std::string& method) {
  return Be32(0x80010001) + Be32(static_cast<uint32_t>(method.size())) + method + Be32(0);
}

// A field header: type and id.
std::string Field(uint8_t type, uint16_t id) {
  return {static_cast<char>(type), static_cast<char>(id >> 8), static_cast<char>(id)};
}

constexpr uint8_t kI64 = 10, kString = 11, kStruct = 12, kList = 15;
const std::string kNotePath = "/srapi/note/s1";

using ServiceRequestTest = test::ServiceFixture;

// Each request carries a good body; only its framing is in doubt. "#" in the
// headers stands for the body's length.
TEST_F(ServiceRequestTest, UnclearRequestFramingIsABadRequest) {
  const std::string checkVersion = Call("checkVersion") + Field(kString, 1) + Be32(1) + "c" +
                                   Field(6, 2) + std::string("\x00\x01", 2) + Field(6, 3) +
                                   std::string("\x00\x0d", 2) + std::string(1, '\0');
  const std::string head = "POST /srapi/user HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  const auto request = [&](std::string headers) {
    for (size_t at; (at = headers.find('#')) != std::string::npos;) {
      headers.replace(at, 1, std::to_string(checkVersion.size()));
    }
    return head + headers + "\r\n" + checkVersion;
  };
  const struct {
    const char* name;
    std::string headers;
  } cases[] = {
      {"two equal lengths", "Content-Length: #\r\nContent-Length: #\r\n"},
      {"two lengths", "Content-Length: #\r\ncontent-length: 2\r\n"},
      {"letters after the number", "Content-Length: #x\r\n"},
      {"a sign", "Content-Length: +#\r\n"},
      {"negative", "Content-Length: -#\r\n"},
      {"hexadecimal", "Content-Length: 0x#\r\n"},
      {"empty", "Content-Length: \r\n"},
      {"too large for any number", "Content-Length: 99999999999999999999999\r\n"},
      {"chunked", "Transfer-Encoding: chunked\r\n"},
      {"chunked and a length", "Transfer-Encoding: chunked\r\nContent-Length: #\r\n"},
      {"a length and an encoding", "Content-Length: #\r\ntransfer-encoding: identity\r\n"},
      {"space before the colon", "Content-Length : #\r\n"},
      {"tab before the colon", "Content-Length\t: #\r\n"},
      {"space before another name's colon", "Content-Length: #\r\nX-Note : 1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PostRaw(Service().Port(), request(c.headers)), 400);
  }
  EXPECT_EQ(PostRaw(Service().Port(), request("Content-Length: #\r\n")), 200);
  // A body the processor cannot read is a bad request too.
  EXPECT_EQ(PostRaw(Service().Port(), Post("/srapi/user", "abcd")), 400);
}

// Each body declares a size far beyond its own bytes. The service must refuse
// it before allocating what the size says.
TEST_F(ServiceRequestTest, DeclaredSizesAreBelievedOnlyAsFarAsTheBodyGoes) {
  const struct {
    const char* name;
    std::string path;
    std::string body;
  } cases[] = {
      {"old-style header naming a 2 GB method", "/srapi/user", Be32(0x7fffffff)},
      {"strict header naming a 2 GB method", "/srapi/user", Be32(0x80010001) + Be32(0x7fffffff)},
      {"2 GB token", kNotePath, Call("getSyncState") + Field(kString, 1) + Be32(0x7fffffff)},
      {"2^31-1 i64s", kNotePath,
       Call("expungeSharedNotebooks") + Field(kString, 1) + Be32(0) + Field(kList, 2) +
           std::string(1, static_cast<char>(kI64)) + Be32(0x7fffffff)},
      {"2,000,000 resources in 41 bytes", kNotePath,
       Call("createNote") + Field(kString, 1) + Be32(0) + Field(kStruct, 2) + Field(kList, 13) +
           std::string(1, static_cast<char>(kStruct)) + Be32(2'000'000) + std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetPeakResident();
    const int64_t idle = PeakResidentKb();
    ASSERT_GT(idle, 0);
    EXPECT_EQ(PostRaw(Service().Port(), Post(c.path, c.body)), 400);
    EXPECT_LT(PeakResidentKb() - idle, 64 * 1024);
  }
}

// A createNote request whose note declares `resources` empty resources and
// `tags` tag guids, each present in the body.
std::string CreateNoteRequest(uint32_t resources, uint32_t tags) {
  std::string body = Call("createNote") + Field(kString, 1) + Be32(0) + Field(kStruct, 2) +
                     Field(kList, 12) + std::string(1, static_cast<char>(kString)) + Be32(tags);
  for (uint32_t i = 0; i < tags; ++i) body += Be32(0);
  body += Field(kList, 13) + std::string(1, static_cast<char>(kStruct)) + Be32(resources) +
          std::string(resources, '\0');
  return body + std::string(2, '\0');  // the note's and the arguments' stop fields
}

// Every list of a request counts against one budget: lists that each stay
// below it are refused together when they pass it, while a note with every
// resource and tag a note may have is read.
TEST_F(ServiceRequestTest, ElementsOfEveryListCountAgainstOneBudgetPerRequest) {
  EXPECT_EQ(PostRaw(Service().Port(), Post(kNotePath, CreateNoteRequest(6'000, 6'000))), 400);
  // Read and answered (the service refuses the unauthenticated call itself).
  EXPECT_EQ(PostRaw(Service().Port(), Post(kNotePath, CreateNoteRequest(1'000, 100))), 200);
}

// A reply message for `method` whose result the writer puts after the header.
std::string Reply(const std::string& method,
                  const std::function<void(apache::thrift::protocol::TBinaryProtocol&)>& result) {
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  apache::thrift::protocol::TBinaryProtocol p(buffer);
  p.writeMessageBegin(method, apache::thrift::protocol::T_REPLY, 0);
  result(p);
  return buffer->getBufferAsString();
}

// A note store client as the sync service builds it, against a scripted
// server.
struct ScriptedClient {
  test::ScriptedHttpServer server;
  std::shared_ptr<CCurlHttpTransport> http =
      std::make_shared<CCurlHttpTransport>("127.0.0.1", server.port(), kNotePath, "");
  NoteStoreClient client{MakeClientProtocol(http)};
  ScriptedClient() { http->open(); }
};

TEST(ClientProtocolTest, RepliesThatDeclareMoreThanTheirBytesAreRefusedBeforeAllocating) {
  using apache::thrift::protocol::T_LIST;
  using apache::thrift::protocol::T_STRING;
  using apache::thrift::protocol::T_STRUCT;
  using apache::thrift::protocol::TProtocolException;
  ScriptedClient c;
  SyncChunk chunk;
  std::string text;
  std::vector<Notebook> notebooks;
  const struct {
    const char* name;
    std::string reply;
    std::function<void()> call;
  } cases[] = {
      {"old-style header naming a 2 GB method", Be32(0x7fffffff),
       [&] { c.client.getNoteContent(text, "t", "g"); }},
      {"2 GB content",
       Reply("getNoteContent",
             [](auto& p) {
               p.writeFieldBegin("success", T_STRING, 0);
               p.writeI32(0x7fffffff);
             }),
       [&] { c.client.getNoteContent(text, "t", "g"); }},
      {"2,000,000 notes in a chunk",
       Reply("getSyncChunk",
             [](auto& p) {
               p.writeFieldBegin("success", T_STRUCT, 0);
               p.writeFieldBegin("notes", T_LIST, 4);
               p.writeListBegin(T_STRUCT, 2'000'000);
             }),
       [&] { c.client.getSyncChunk(chunk, "t", 0, 256, false); }},
      {"2^31-1 notebooks",
       Reply("listNotebooks",
             [](auto& p) {
               p.writeFieldBegin("success", T_LIST, 0);
               p.writeListBegin(T_STRUCT, 0x7fffffff);
             }),
       [&] { c.client.listNotebooks(notebooks, "t"); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c.server.Push(test::ScriptedHttpServer::Thrift(k.reply));
    ResetPeakResident();
    const int64_t idle = PeakResidentKb();
    try {
      k.call();
      ADD_FAILURE() << "the reply was accepted";
    } catch (const TProtocolException& e) {
      EXPECT_EQ(e.getType(), TProtocolException::SIZE_LIMIT);
    }
    EXPECT_LT(PeakResidentKb() - idle, 64 * 1024);
  }
}

// Each reply holds every element it declares (an empty structure is one
// byte), but far more elements than any reply of the service: reading them
// would cost hundreds of times the reply's size. One budget covers every
// list of a reply, nested ones included.
TEST(ClientProtocolTest, RepliesDeclaringMoreElementsThanAnyServiceReplyAreRefused) {
  using apache::thrift::protocol::T_LIST;
  using apache::thrift::protocol::T_STRING;
  using apache::thrift::protocol::T_STRUCT;
  using apache::thrift::protocol::TProtocolException;
  ScriptedClient c;
  SyncChunk chunk;
  const struct {
    const char* name;
    uint32_t notes;
    uint32_t tags;  // per note, each an empty guid
  } cases[] = {
      {"2,000,000 empty notes", 2'000'000, 0},
      {"400 notes of 1000 tags", 400, 1'000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c.server.Push(test::ScriptedHttpServer::Thrift(Reply("getSyncChunk", [&](auto& p) {
      p.writeFieldBegin("success", T_STRUCT, 0);
      p.writeFieldBegin("notes", T_LIST, 4);
      p.writeListBegin(T_STRUCT, k.notes);
      for (uint32_t n = 0; n < k.notes; ++n) {
        if (k.tags) {
          p.writeFieldBegin("tagGuids", T_LIST, 12);
          p.writeListBegin(T_STRING, k.tags);
          for (uint32_t t = 0; t < k.tags; ++t) p.writeString(std::string());
        }
        p.writeFieldStop();
      }
      p.writeFieldStop();
      p.writeFieldStop();
    })));
    ResetPeakResident();
    const int64_t idle = PeakResidentKb();
    try {
      c.client.getSyncChunk(chunk, "t", 0, 256, false);
      ADD_FAILURE() << "the reply was accepted";
    } catch (const TProtocolException& e) {
      EXPECT_EQ(e.getType(), TProtocolException::SIZE_LIMIT);
    }
    EXPECT_LT(PeakResidentKb() - idle, 64 * 1024);
  }
}

TEST(ClientProtocolTest, LargeRepliesThatHoldWhatTheyDeclareAreRead) {
  ScriptedClient c;
  const std::string data(3 * 1024 * 1024, 'd');
  c.server.Push(test::ScriptedHttpServer::Thrift(Reply("getResourceData", [&](auto& p) {
    NoteStore_getResourceData_result r;
    r.success = data;
    r.__isset.success = true;
    r.write(&p);
  })));
  std::string read;
  c.client.getResourceData(read, "t", "g");
  EXPECT_EQ(read, data);

  // Every tag an account may have.
  std::vector<Tag> tags(100'000);
  for (size_t i = 0; i < tags.size(); ++i) tags[i].__set_name("tag " + std::to_string(i));
  c.server.Push(test::ScriptedHttpServer::Thrift(Reply("listTags", [&](auto& p) {
    NoteStore_listTags_result r;
    r.success = tags;
    r.__isset.success = true;
    r.write(&p);
  })));
  std::vector<Tag> listed;
  c.client.listTags(listed, "t");
  EXPECT_EQ(listed, tags);

  // Notes with every resource and tag a note may have.
  SyncChunk chunk;
  chunk.__set_notes(std::vector<Note>(16));
  for (Note& note : chunk.notes) {
    note.__set_resources(std::vector<Resource>(1'000));
    note.__set_tagGuids(std::vector<std::string>(100, "g"));
    note.__set_tagNames(std::vector<std::string>(100, "n"));
  }
  c.server.Push(test::ScriptedHttpServer::Thrift(Reply("getSyncChunk", [&](auto& p) {
    NoteStore_getSyncChunk_result r;
    r.success = chunk;
    r.__isset.success = true;
    r.write(&p);
  })));
  SyncChunk read_chunk;
  c.client.getSyncChunk(read_chunk, "t", 0, 256, false);
  EXPECT_EQ(read_chunk, chunk);
}

}  // namespace
}  // namespace scrivora::srapi
