# How a large test executable is compiled. Each test file parses
# GoogleTest, the JSON library and the program's headers: in batches of a few
# files per unit the suite compiles in a fraction of the time. They keep the
# program's own optimisation level: a header template compiled at two levels
# in one executable is one function to the linker, and GCC's knowledge at -O2
# of which registers such a callee spares would then be wrong (under wine this
# crashed inside Beast).
#
#   tavrin_test_executable(<target>)
#
# Each test file's file-scope helpers are then in one unit with its batch
# neighbours', so their names must be the file's own (`archived_text`, not
# `read`).
set(TAVRIN_TEST_UNITY_BATCH 4 CACHE STRING "Test files per unity batch")

function(tavrin_test_executable target)
  if(TAVRIN_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAVRIN_TEST_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()
