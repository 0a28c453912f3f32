# How the large test executables are compiled. Their code checks behaviour and
# need not be fast, while each file parses GoogleTest, the JSON library and the
# program's headers: at -O1 and in batches of a few files per unit the suite
# compiles in a fraction of the time, and it still runs in seconds.
#
#   tavrin_test_executable(<target>)
#
# Each test file's file-scope helpers are then in one unit with its batch
# neighbours', so their names must be the file's own (`archived_text`, not
# `read`).
set(TAVRIN_TEST_UNITY_BATCH 4 CACHE STRING "Test files per unity batch")

function(tavrin_test_executable target)
  target_compile_options(${target} PRIVATE -O1)
  if(TAVRIN_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAVRIN_TEST_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()
