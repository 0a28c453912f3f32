# The version this build carries, decided before project() so the project's
# own version agrees with it. In order of precedence:
#   -DTAVRIN_VERSION=<text>      (scripts/release.sh passes the release's)
#   the VERSION file at the top of the source tree
#   `git describe` of the checkout, when the file is missing
#   0.0.0
# The text is compiled into the executable (src/install/build_version.cpp),
# so a copied executable still knows what it is.
set(TAVRIN_VERSION "" CACHE STRING "Version compiled into the build (default: the VERSION file)")
set(tavrin_version "${TAVRIN_VERSION}")
if(tavrin_version STREQUAL "" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/VERSION")
  file(READ "${CMAKE_CURRENT_SOURCE_DIR}/VERSION" tavrin_version)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/VERSION")
endif()
if(tavrin_version STREQUAL "")
  find_program(TAVRIN_GIT git)
  if(TAVRIN_GIT)
    execute_process(COMMAND "${TAVRIN_GIT}" describe --tags --always --dirty
                    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                    OUTPUT_VARIABLE tavrin_version ERROR_QUIET RESULT_VARIABLE tavrin_git_failed)
    if(tavrin_git_failed)
      set(tavrin_version "")
    endif()
  endif()
endif()
string(STRIP "${tavrin_version}" tavrin_version)
string(REGEX REPLACE "^v" "" tavrin_version "${tavrin_version}")
if(tavrin_version STREQUAL "")
  set(tavrin_version "0.0.0")
endif()
# The version travels into a command line and a manifest: keep it to the
# characters a version needs, and within the slot the executable holds it in.
string(LENGTH "${tavrin_version}" tavrin_version_length)
if(NOT tavrin_version MATCHES "^[0-9A-Za-z][0-9A-Za-z.+~-]*$" OR tavrin_version_length GREATER 64)
  message(FATAL_ERROR "version '${tavrin_version}': use up to 64 letters, digits and . + ~ -")
endif()
set(TAVRIN_BUILD_VERSION "${tavrin_version}")
# project() wants numbers only: the leading major.minor.patch of the version.
if(tavrin_version MATCHES "^([0-9]+)(\\.[0-9]+)?(\\.[0-9]+)?")
  set(TAVRIN_PROJECT_VERSION "${CMAKE_MATCH_1}${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
else()
  set(TAVRIN_PROJECT_VERSION "0.0.0")
endif()
