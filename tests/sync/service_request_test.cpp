// Requests that do not come from a well-behaved client: broken HTTP framing
// and Thrift bodies whose declared sizes are lies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/service_fixture.h"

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

TEST_F(ServiceRequestTest, AContentLengthThatIsRepeatedOrMalformedIsABadRequest) {
  const std::string head = "POST /srapi/user HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  const struct {
    const char* name;
    std::string headers;
  } cases[] = {
      {"two equal lengths", "Content-Length: 4\r\nContent-Length: 4\r\n"},
      {"two lengths", "Content-Length: 4\r\ncontent-length: 2\r\n"},
      {"letters after the number", "Content-Length: 4x\r\n"},
      {"a sign", "Content-Length: +4\r\n"},
      {"negative", "Content-Length: -4\r\n"},
      {"hexadecimal", "Content-Length: 0x4\r\n"},
      {"empty", "Content-Length: \r\n"},
      {"too large for any number", "Content-Length: 99999999999999999999999\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PostRaw(Service().Port(), head + c.headers + "\r\nabcd"), 400);
  }
  // A body the processor cannot read is a bad request too; a good one is served.
  EXPECT_EQ(PostRaw(Service().Port(), Post("/srapi/user", "abcd")), 400);
  const std::string checkVersion = Call("checkVersion") + Field(kString, 1) + Be32(1) + "c" +
                                   Field(6, 2) + std::string("\x00\x01", 2) + Field(6, 3) +
                                   std::string("\x00\x0d", 2) + std::string(1, '\0');
  EXPECT_EQ(PostRaw(Service().Port(), Post("/srapi/user", checkVersion)), 200);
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

}  // namespace
}  // namespace scrivora::srapi
