/*
 * Reads Thrift binary-protocol messages while refusing any length or count that the bytes still
 * unread, or the configured limits, cannot hold, so nothing is allocated for an impossible size.
 * Strings are checked against the unread bytes and maxStringBytes. Container counts are multiplied
 * by the fewest bytes each element needs and checked against the unread bytes. A running element
 * total, reset by each readMessageBegin, is checked against maxElements. Type bytes are
 * range-checked before being cast. MakeClientProtocol feeds it an HTTP transport's unread-byte
 * count.
 */
#include "sync/bounded_protocol.h"

#include <thrift/protocol/TProtocolException.h>

#include "sync/http_transport.h"

namespace scrivora {

using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;

namespace {

// The fewest bytes one element of a container can take on the wire; 0 for a
// type that takes none or is no type at all.
uint64_t LeastEncodedSize(TType type) {
  // Example: a list of 1000 T_I64 elements needs at least 8000 unread bytes.
  switch (type) {
    case apache::thrift::protocol::T_BOOL:
    case apache::thrift::protocol::T_BYTE:
    case apache::thrift::protocol::T_STRUCT:  // its stop field
      return 1;
    case apache::thrift::protocol::T_I16:
      return 2;
    case apache::thrift::protocol::T_I32:
    case apache::thrift::protocol::T_STRING:  // its length
      return 4;
    case apache::thrift::protocol::T_I64:
    case apache::thrift::protocol::T_DOUBLE:
      return 8;
    case apache::thrift::protocol::T_LIST:
    case apache::thrift::protocol::T_SET:  // element type and count
      return 5;
    case apache::thrift::protocol::T_MAP:  // key type, value type and count
      return 6;
    default:
      return 0;
  }
}

// A type byte as the type it names. Thrift's types fit in five bits; any other
// byte is garbage, and turning it into the enumeration would be undefined.
TType WireType(int8_t value) {
  if (value < 0 || value > 0x1F) {
    throw TProtocolException(TProtocolException::INVALID_DATA, "invalid type byte");
  }
  return static_cast<TType>(value);
}

// The same for a message type (three bits).
TMessageType WireMessageType(int32_t value) {
  if (value < 0 || value > 0x7) {
    throw TProtocolException(TProtocolException::INVALID_DATA, "invalid message type");
  }
  return static_cast<TMessageType>(value);
}

}  // namespace

CBoundedBinaryProtocol::CBoundedBinaryProtocol(
    std::shared_ptr<apache::thrift::transport::TTransport> transport, RemainingBytes unread,
    ProtocolLimits limits)
    : TVirtualProtocol(std::move(transport)), unread_(std::move(unread)), limits_(limits) {
  // Strict reading follows the limits; strict writing is always on.
  setStrict(limits_.strictHeaders, true);
}

uint32_t CBoundedBinaryProtocol::readMessageBegin(std::string& name, TMessageType& type,
                                                  int32_t& seqid) {
  // The element budget covers one whole message, nested containers included.
  elements_ = 0;
  int32_t size = 0;
  uint32_t result = readI32(size);
  // A negative first word is a versioned header: the high bits hold the version, the low byte the
  // message type.
  if (size < 0) {
    if ((size & VERSION_MASK) != VERSION_1) {
      throw TProtocolException(TProtocolException::BAD_VERSION, "Bad version identifier");
    }
    type = WireMessageType(size & 0xff);
    result += readString(name);
    return result + readI32(seqid);
  }
  if (strict_read_) {
    throw TProtocolException(TProtocolException::BAD_VERSION,
                             "No version identifier... old protocol client in strict mode?");
  }
  // An old-style header: the name's length came first.
  result += ReadSizedString(name, size);
  int8_t oldType = 0;
  result += readByte(oldType);
  type = WireMessageType(oldType);
  return result + readI32(seqid);
}

uint32_t CBoundedBinaryProtocol::readFieldBegin(std::string& /*name*/, TType& fieldType,
                                                int16_t& fieldId) {
  int8_t type = 0;
  uint32_t result = readByte(type);
  fieldType = WireType(type);
  // Zeroed so that a T_STOP field still leaves a defined id.
  fieldId = 0;
  if (fieldType == apache::thrift::protocol::T_STOP) return result;
  return result + readI16(fieldId);
}

uint32_t CBoundedBinaryProtocol::readString(std::string& str) {
  int32_t size = 0;
  const uint32_t result = readI32(size);
  return result + ReadSizedString(str, size);
}

uint32_t CBoundedBinaryProtocol::readBinary(std::string& str) {
  // Binary and string share one wire encoding, so binary gets the same bounds.
  return readString(str);
}

uint32_t CBoundedBinaryProtocol::ReadSizedString(std::string& str, int32_t size) {
  if (size < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
  const auto bytes = static_cast<uint64_t>(size);
  // A limit of 0 means no limit. Example: a length of 1,000,000 with 200 bytes unread fails here,
  // before any buffer is made.
  if (bytes > unread_() || (limits_.maxStringBytes != 0 && bytes > limits_.maxStringBytes)) {
    throw TProtocolException(TProtocolException::SIZE_LIMIT);
  }
  return readStringBody(str, size);
}

void CBoundedBinaryProtocol::CheckCount(int32_t count, uint64_t elementBytes) {
  if (count < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
  // An empty container passes even when its element type has no size.
  if (count == 0) return;
  if (elementBytes == 0) {
    throw TProtocolException(TProtocolException::INVALID_DATA, "container of a type without size");
  }
  const auto n = static_cast<uint64_t>(count);  // below 2^31, so n * elementBytes cannot wrap
  if (n * elementBytes > unread_()) throw TProtocolException(TProtocolException::SIZE_LIMIT);
  // Counts of every container in the message add up, so many small lists together can still exceed
  // maxElements.
  elements_ += n;
  if (limits_.maxElements != 0 && elements_ > limits_.maxElements) {
    throw TProtocolException(TProtocolException::SIZE_LIMIT);
  }
}

uint32_t CBoundedBinaryProtocol::readListBegin(TType& elemType, uint32_t& size) {
  int8_t type = 0;
  int32_t count = 0;
  uint32_t result = readByte(type);
  result += readI32(count);
  elemType = WireType(type);
  // The count is validated before it is handed back, so a caller sizing storage from it never sees
  // an impossible count.
  CheckCount(count, LeastEncodedSize(elemType));
  size = static_cast<uint32_t>(count);
  return result;
}

uint32_t CBoundedBinaryProtocol::readSetBegin(TType& elemType, uint32_t& size) {
  return readListBegin(elemType, size);
}

uint32_t CBoundedBinaryProtocol::readMapBegin(TType& keyType, TType& valType, uint32_t& size) {
  int8_t key = 0, value = 0;
  int32_t count = 0;
  uint32_t result = readByte(key);
  result += readByte(value);
  result += readI32(count);
  keyType = WireType(key);
  valType = WireType(value);
  const uint64_t keyBytes = LeastEncodedSize(keyType), valueBytes = LeastEncodedSize(valType);
  // An entry needs its key and value bytes together. Example: map<i32,string> needs 8 bytes per
  // entry. If either type has no size, the 0 passed makes any non-zero count fail.
  CheckCount(count, keyBytes == 0 || valueBytes == 0 ? 0 : keyBytes + valueBytes);
  size = static_cast<uint32_t>(count);
  return result;
}

std::shared_ptr<CBoundedBinaryProtocol> MakeClientProtocol(
    std::shared_ptr<CCurlHttpTransport> transport) {
  // The lambda keeps a raw pointer; the protocol keeps the transport it is given, so the pointer
  // stays valid while the protocol lives.
  CCurlHttpTransport* raw = transport.get();
  return std::make_shared<CBoundedBinaryProtocol>(
      std::move(transport), [raw] { return raw->UnreadBytes(); },
      ProtocolLimits{.maxElements = kReplyElements});
}

}  // namespace scrivora
