# Makes the generated clients reject a reply of the wrong message type or for
# another method with the application exception of that kind. The generator
# only skips such a reply and then reads past its end, which turns a clear
# protocol fault into a misleading end-of-data failure.
# Usage: cmake -DFILE=<generated Service.cpp> -P patch_generated_client.cmake
file(READ "${FILE}" text)
set(skip_body
"    iprot_->skip(::apache::thrift::protocol::T_STRUCT);
    iprot_->readMessageEnd();
    iprot_->getTransport()->readEnd();
")
set(type_check "  if (mtype != ::apache::thrift::protocol::T_REPLY) {\n${skip_body}  }\n")
set(name_prefix "  if (fname.compare(\"")
string(REPLACE "${type_check}"
  "  if (mtype != ::apache::thrift::protocol::T_REPLY) {\n${skip_body}    throw ::apache::thrift::TApplicationException(::apache::thrift::TApplicationException::INVALID_MESSAGE_TYPE);\n  }\n"
  patched "${text}")
# The method-name checks: each is "if (fname.compare("<m>") != 0) {" + skip + "}".
string(REGEX REPLACE
  "(  if \\(fname\\.compare\\(\"[A-Za-z0-9_]+\"\\) != 0\\) {\n    iprot_->skip\\(::apache::thrift::protocol::T_STRUCT\\);\n    iprot_->readMessageEnd\\(\\);\n    iprot_->getTransport\\(\\)->readEnd\\(\\);\n)  }\n"
  "\\1    throw ::apache::thrift::TApplicationException(::apache::thrift::TApplicationException::WRONG_METHOD_NAME);\n  }\n"
  patched "${patched}")
string(REGEX MATCHALL "INVALID_MESSAGE_TYPE\\)" type_hits "${patched}")
string(REGEX MATCHALL "WRONG_METHOD_NAME\\)" name_hits "${patched}")
string(REGEX MATCHALL "StoreClient::recv_" recv_hits "${text}")
list(LENGTH type_hits n_type)
list(LENGTH name_hits n_name)
list(LENGTH recv_hits n_recv)
if(n_recv EQUAL 0 OR NOT n_type EQUAL n_recv OR NOT n_name EQUAL n_recv)
  message(FATAL_ERROR "${FILE}: the generated client has an unexpected shape "
                      "(${n_recv} receivers, ${n_type} type checks, ${n_name} name checks)")
endif()
file(WRITE "${FILE}" "${patched}")
