/*
 * Feeds hand-built Thrift reply messages to the generated note store client and checks how it
 * reads them. A good reply yields its result. A faulty message or a missing result throws an
 * application exception of a matching kind. Set service exceptions are rethrown, and a method
 * without a result returns on an empty one. Each test queues its reply in one memory buffer before
 * making the call, and may then inspect the request the client wrote to the other buffer.
 */
#include <gtest/gtest.h>
#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <functional>
#include <memory>

#include "sync/NoteStore.h"

namespace scrivora::srapi {
namespace {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::transport::TMemoryBuffer;

// A client whose replies come from a prepared buffer and whose requests go to
// another, so each reply shape can be fed to the generated call pattern.
class ClientCall : public ::testing::Test {
 public:
  // The client's input protocol reads replies_ and its output protocol writes requests_, so a
  // queued reply never mixes with the request bytes the call produces.
  ClientCall()
      : replies_(std::make_shared<TMemoryBuffer>()),
        requests_(std::make_shared<TMemoryBuffer>()),
        client_(std::make_shared<TBinaryProtocol>(replies_),
                std::make_shared<TBinaryProtocol>(requests_)) {}

  // Queues one reply message with the given name and type; `body` writes the
  // result structure.
  void Reply(const std::string& name, TMessageType type,
             const std::function<void(TBinaryProtocol&)>& body) {
    TBinaryProtocol p(replies_);
    // The reply carries sequence id 77 while the call sends 0; the tests expect the reply to be
    // accepted regardless.
    p.writeMessageBegin(name, type, 77);
    body(p);
    p.writeMessageEnd();
  }
  static void SyncStateResult(TBinaryProtocol& p) {
    NoteStore_getSyncState_result r;
    r.success.currentTime = 1;
    r.success.fullSyncBefore = 2;
    r.success.updateCount = 3;
    // Without this flag the written result looks empty, which the "no result" case below shows
    // ends in MISSING_RESULT.
    r.__isset.success = true;
    r.write(&p);
  }

  std::shared_ptr<TMemoryBuffer> replies_;
  std::shared_ptr<TMemoryBuffer> requests_;
  NoteStoreClient client_;
};

TEST_F(ClientCall, SendsTheCallAndReturnsTheResult) {
  Reply("getSyncState", apache::thrift::protocol::T_REPLY, SyncStateResult);
  SyncState state;
  client_.getSyncState(state, "tok");
  EXPECT_EQ(state.updateCount, 3);

  TBinaryProtocol p(requests_);
  std::string name;
  TMessageType type;
  int32_t seqid = -1;
  // Reads back the call message the client wrote, header first and then the argument structure.
  p.readMessageBegin(name, type, seqid);
  EXPECT_EQ(name, "getSyncState");
  EXPECT_EQ(type, apache::thrift::protocol::T_CALL);
  // The first call a client makes is numbered 0.
  EXPECT_EQ(seqid, 0);
  NoteStore_getSyncState_args args;
  args.read(&p);
  EXPECT_EQ(args.authenticationToken, "tok");
}

TEST_F(ClientCall, FaultyRepliesThrowTheApplicationExceptionOfTheirKind) {
  struct Case {
    const char* name;
    std::function<void(ClientCall&)> reply;
    TApplicationException::TApplicationExceptionType kind;
    const char* text;
  };
  const Case cases[] = {
      {"exception message",
       [](ClientCall& t) {
         t.Reply("getSyncState", apache::thrift::protocol::T_EXCEPTION, [](TBinaryProtocol& p) {
           TApplicationException(TApplicationException::UNKNOWN_METHOD, "no such method").write(&p);
         });
       },
       TApplicationException::UNKNOWN_METHOD, "no such method"},
      {"call instead of reply",
       [](ClientCall& t) {
         t.Reply("getSyncState", apache::thrift::protocol::T_CALL, SyncStateResult);
       },
       TApplicationException::INVALID_MESSAGE_TYPE, nullptr},
      {"another method's valid result",
       [](ClientCall& t) {
         t.Reply("getSyncChunk", apache::thrift::protocol::T_REPLY, SyncStateResult);
       },
       TApplicationException::WRONG_METHOD_NAME, nullptr},
      {"no result and no exception",
       [](ClientCall& t) {
         t.Reply("getSyncState", apache::thrift::protocol::T_REPLY,
                 [](TBinaryProtocol& p) { NoteStore_getSyncState_result().write(&p); });
       },
       TApplicationException::MISSING_RESULT, "getSyncState failed: unknown result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever a previous case left unread, so each case's reply is the only message the
    // client sees.
    replies_->resetBuffer();
    c.reply(*this);
    try {
      SyncState state;
      client_.getSyncState(state, "tok");
      ADD_FAILURE() << "no exception";
    } catch (const TApplicationException& e) {
      EXPECT_EQ(e.getType(), c.kind);
      // A null text leaves the message unchecked, for kinds whose wording the test does not fix.
      if (c.text) {
        EXPECT_STREQ(e.what(), c.text);
      }
    }
  }
}

// With both a system and a not-found exception set, the test expects the system exception; with
// only not-found set, that one is thrown.
TEST_F(ClientCall, ServiceExceptionsAreThrownInIdOrder) {
  Reply("getNotebook", apache::thrift::protocol::T_REPLY, [](TBinaryProtocol& p) {
    NoteStore_getNotebook_result r;
    r.systemException.errorCode = SRAPIErrorCode::INTERNAL_ERROR;
    r.__isset.systemException = true;
    r.notFoundException.__set_id("Notebook.guid");
    r.__isset.notFoundException = true;
    r.write(&p);
  });
  Notebook nb;
  EXPECT_THROW(client_.getNotebook(nb, "tok", "g"), SRAPISystemException);

  Reply("getNotebook", apache::thrift::protocol::T_REPLY, [](TBinaryProtocol& p) {
    NoteStore_getNotebook_result r;
    r.notFoundException.__set_id("Notebook.guid");
    r.__isset.notFoundException = true;
    r.write(&p);
  });
  EXPECT_THROW(client_.getNotebook(nb, "tok", "g"), SRAPINotFoundException);
}

// Unlike getSyncState, a method without a result treats an all-unset result as success rather than
// MISSING_RESULT.
TEST_F(ClientCall, MethodWithoutResultReturnsWhenNothingIsSet) {
  Reply("untagAll", apache::thrift::protocol::T_REPLY,
        [](TBinaryProtocol& p) { NoteStore_untagAll_result().write(&p); });
  EXPECT_NO_THROW(client_.untagAll("tok", "g"));
}

}  // namespace
}  // namespace scrivora::srapi
