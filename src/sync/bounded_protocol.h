#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TVirtualProtocol.h>

namespace scrivora {

class CCurlHttpTransport;

// Bytes of the message being read that are still unread.
using RemainingBytes = std::function<uint64_t()>;

// What a reader accepts beyond the rule that every declared size must fit in
// the bytes still unread. 0 means no further bound.
struct ProtocolLimits {
  uint64_t maxStringBytes = 0;
  // Per message, the counts of all its lists, sets and maps (nested ones
  // included) added up: an empty structure takes one byte on the wire but
  // hundreds in memory, so the bytes alone do not bound what a count costs.
  uint64_t maxElements = 0;
  bool strictHeaders = false;  // refuse message headers without a version
};

// The most elements a reply of the service holds: a sync chunk of 256
// entries whose notes each carry the most resources (1000) and tags (100
// guids and 100 names) a note may have. The list of every tag an account may
// have (100,000) stays below it.
inline constexpr uint64_t kReplyElements = 256 * (1 + 1000 + 100 + 100);

// Thrift's binary protocol, checking every size a message declares before
// anything is allocated for it: a string (and an old-style header's method
// name) must fit in the unread bytes; a container's count times the least
// encoded size of its elements (one byte for a structure: its stop field),
// worked out in 64 bits, must fit too, and the counts of one message must
// stay within the element budget. A declared size that breaks a rule
// throws TProtocolException SIZE_LIMIT, a negative one NEGATIVE_SIZE, a
// container of elements that take no bytes INVALID_DATA. Writing is the
// plain binary protocol's (strict headers). Not thread-safe.
class CBoundedBinaryProtocol
    : public apache::thrift::protocol::TVirtualProtocol<
          CBoundedBinaryProtocol,
          apache::thrift::protocol::TBinaryProtocolT<apache::thrift::transport::TTransport>> {
 public:
  CBoundedBinaryProtocol(std::shared_ptr<apache::thrift::transport::TTransport> transport,
                         RemainingBytes unread, ProtocolLimits limits);

  uint32_t readMessageBegin(std::string& name, apache::thrift::protocol::TMessageType& type,
                            int32_t& seqid);
  // Type bytes that name no type throw TProtocolException INVALID_DATA.
  uint32_t readFieldBegin(std::string& name, apache::thrift::protocol::TType& fieldType,
                          int16_t& fieldId);
  uint32_t readString(std::string& str);
  uint32_t readBinary(std::string& str);
  uint32_t readListBegin(apache::thrift::protocol::TType& elemType, uint32_t& size);
  uint32_t readSetBegin(apache::thrift::protocol::TType& elemType, uint32_t& size);
  uint32_t readMapBegin(apache::thrift::protocol::TType& keyType,
                        apache::thrift::protocol::TType& valType, uint32_t& size);

 private:
  uint32_t ReadSizedString(std::string& str, int32_t size);
  void CheckCount(int32_t count, uint64_t elementBytes);

  RemainingBytes unread_;
  ProtocolLimits limits_;
  uint64_t elements_ = 0;  // counted since the message began
};

// The protocol of the service clients over their HTTP transport: replies may
// be as large as the service allows (resources included), but no declared
// size may exceed what the reply's bytes can hold, and no reply may declare
// more elements than kReplyElements.
std::shared_ptr<CBoundedBinaryProtocol> MakeClientProtocol(
    std::shared_ptr<CCurlHttpTransport> transport);

}  // namespace scrivora
