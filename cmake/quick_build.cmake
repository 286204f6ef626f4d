# The quick build of scripts/run.sh: a first build on a fresh machine has no
# compiler cache to lean on, and most of its time goes to parsing the same
# standard library and Thrift headers in every source file and compiling the
# same template code for each, so the headers are compiled once for all our
# libraries and each target is one compilation unit. Normal builds do not use
# this.

# Headers most of our sources include, directly or through ours.
set(SCRIVORA_PRECOMPILED_HEADERS
  <algorithm> <array> <atomic> <charconv> <chrono> <condition_variable> <cstdint> <cstdio>
  <cstring> <exception> <filesystem> <fstream> <functional> <iostream> <map> <memory> <mutex>
  <optional> <set> <span> <sstream> <stdexcept> <string> <string_view> <thread>
  <unordered_map> <utility> <vector>
  <thrift/Thrift.h> <thrift/TApplicationException.h> <thrift/TBase.h>
  <thrift/TDispatchProcessor.h> <thrift/protocol/TBinaryProtocol.h>
  <thrift/protocol/TProtocol.h> <thrift/transport/TBufferTransports.h>
  <thrift/transport/TTransport.h> <thrift/transport/TTransportException.h>)

# The libraries defined in `dir` and the folders below it.
function(scrivora_libraries dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(libraries)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC|SHARED)_LIBRARY$")
      list(APPEND libraries ${target})
    endif()
  endforeach()
  foreach(sub IN LISTS subdirs)
    scrivora_libraries(${sub} more)
    list(APPEND libraries ${more})
  endforeach()
  set(${out} ${libraries} PARENT_SCOPE)
endfunction()

# The libraries share one compilation of the headers: they are built with
# the same options, and the platform library comes before all of them. The
# programs' sources are few and light, and a loaded header image would cost
# them more than it saves.
target_precompile_headers(scrivora_platform PRIVATE ${SCRIVORA_PRECOMPILED_HEADERS})
scrivora_libraries(${PROJECT_SOURCE_DIR} libraries)
list(REMOVE_ITEM libraries scrivora_platform)
foreach(library IN LISTS libraries)
  target_precompile_headers(${library} REUSE_FROM scrivora_platform)
endforeach()

# Each target's sources are compiled as one unit, so the headers are parsed
# and their templates instantiated once per library rather than once per
# file. Internal names stay distinct across the files of a target; the files
# listed here share some with a neighbour and are compiled on their own.
# scripts/run.sh falls back to SCRIVORA_QUICK_UNITY=OFF should a new file
# bring a clash.
if(SCRIVORA_QUICK_UNITY)
  set_target_properties(${libraries} scrivora_platform scrivora-cli scrivora-service
    PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  set_source_files_properties(
    ${PROJECT_SOURCE_DIR}/src/sync/image_download.cpp
    ${PROJECT_SOURCE_DIR}/src/sync/sync_send_notes.cpp
    ${PROJECT_SOURCE_DIR}/tools/cli/notebook_command.cpp
    ${PROJECT_SOURCE_DIR}/tools/cli/tag_command.cpp
    TARGET_DIRECTORY scrivora_sync scrivora-cli
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()
