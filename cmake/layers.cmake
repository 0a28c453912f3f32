# The source folders are layers: each is one static library that may use only
# the layers it names here (and what those name in turn). The linker then
# refuses a call up the layers, and scripts/check-layers.py, which reads these
# same declarations, refuses an include that points up.
#
#   tavrin_layer(<folder> [OWN_PCH] [DEPENDS <folder>...])
#
# builds src/<folder>/*.cpp (the *_posix.cpp or *_windows.cpp half that fits
# the target system) into the library tavrin_<folder>. The layers share core's
# precompiled header; OWN_PCH builds one of the layer's own, for a layer whose
# system libraries change the compiler's flags. With TAVRIN_UNITY the layer is
# compiled in batches of TAVRIN_UNITY_BATCH sources.
function(tavrin_layer name)
  cmake_parse_arguments(LAYER "OWN_PCH" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  add_library(tavrin_${name} STATIC ${sources})
  target_link_libraries(tavrin_${name} PUBLIC tavrin_build_options)
  foreach(dependency ${LAYER_DEPENDS})
    target_link_libraries(tavrin_${name} PUBLIC tavrin_${dependency})
  endforeach()
  if(name STREQUAL "core" OR LAYER_OWN_PCH)
    target_precompile_headers(tavrin_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src/core/pch.h)
  else()
    target_precompile_headers(tavrin_${name} REUSE_FROM tavrin_core)
  endif()
  if(TAVRIN_UNITY)
    set_target_properties(tavrin_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAVRIN_UNITY_BATCH})
    # A batch includes its sources as if they were headers, so GCC would take
    # every class that holds a file's anonymous-namespace type for one that
    # leaks it from a header; in a source file that is the usual pimpl.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(tavrin_${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY TAVRIN_LAYERS tavrin_${name})
endfunction()
