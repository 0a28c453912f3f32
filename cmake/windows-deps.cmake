# The libraries of the Windows build, under the same target names the Linux
# build gets from find_package, so the layers link them the same way:
# - Boost.Asio/Beast, nlohmann/json, CLI11, spdlog and fmt header-only, from
#   Debian's headers through a directory that holds only them (the host's
#   /usr/include as a whole would shadow mingw's own C library headers);
# - yaml-cpp, libarchive and SQLite as static libraries scripts/windows-deps.sh
#   builds from Debian's source packages into its cache (TAVRIN_WINDOWS_DEPS);
# - cryptography, sockets and the credential store from the system itself.
set(TAVRIN_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${TAVRIN_CROSS_INCLUDE})
foreach(header_dir boost nlohmann CLI spdlog fmt)
  if(NOT EXISTS /usr/include/${header_dir})
    message(FATAL_ERROR "/usr/include/${header_dir} is missing: run scripts/deps.sh test")
  endif()
  file(CREATE_LINK /usr/include/${header_dir} ${TAVRIN_CROSS_INCLUDE}/${header_dir} SYMBOLIC)
endforeach()

function(tavrin_header_library target)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${TAVRIN_CROSS_INCLUDE})
  target_compile_definitions(${target} INTERFACE ${ARGN})
endfunction()
tavrin_header_library(Boost::headers)
tavrin_header_library(nlohmann_json::nlohmann_json)
tavrin_header_library(CLI11::CLI11)
tavrin_header_library(fmt::fmt FMT_HEADER_ONLY)
tavrin_header_library(spdlog::spdlog SPDLOG_HEADER_ONLY FMT_HEADER_ONLY)

set(TAVRIN_WINDOWS_DEPS ${CMAKE_BINARY_DIR}/deps CACHE PATH
    "Where scripts/windows-deps.sh put the Windows libraries (it prints the place)")
if(NOT EXISTS ${TAVRIN_WINDOWS_DEPS}/yaml-cpp/lib/libyaml-cpp.a)
  message(FATAL_ERROR "yaml-cpp for Windows is not built: run scripts/windows-deps.sh ${CMAKE_BINARY_DIR}")
endif()
add_library(yaml-cpp STATIC IMPORTED GLOBAL)
set_target_properties(yaml-cpp PROPERTIES IMPORTED_LOCATION ${TAVRIN_WINDOWS_DEPS}/yaml-cpp/lib/libyaml-cpp.a)
target_include_directories(yaml-cpp SYSTEM INTERFACE ${TAVRIN_WINDOWS_DEPS}/yaml-cpp/include)

# libarchive, also built by scripts/windows-deps.sh, with mingw-w64's zlib.
foreach(name libarchive.a libarchive_static.a)
  if(EXISTS ${TAVRIN_WINDOWS_DEPS}/libarchive/lib/${name})
    set(TAVRIN_LIBARCHIVE ${TAVRIN_WINDOWS_DEPS}/libarchive/lib/${name})
  endif()
endforeach()
if(NOT TAVRIN_LIBARCHIVE)
  message(FATAL_ERROR "libarchive for Windows is not built: run scripts/windows-deps.sh ${CMAKE_BINARY_DIR}")
endif()
add_library(LibArchive::LibArchive STATIC IMPORTED GLOBAL)
set_target_properties(LibArchive::LibArchive PROPERTIES IMPORTED_LOCATION ${TAVRIN_LIBARCHIVE})
target_include_directories(LibArchive::LibArchive SYSTEM INTERFACE ${TAVRIN_WINDOWS_DEPS}/libarchive/include)
target_compile_definitions(LibArchive::LibArchive INTERFACE LIBARCHIVE_STATIC)
target_link_libraries(LibArchive::LibArchive INTERFACE z bcrypt)

# SQLite, compiled by scripts/windows-deps.sh from the one-file source it
# generates out of Debian's source package.
if(NOT EXISTS ${TAVRIN_WINDOWS_DEPS}/sqlite3/lib/libsqlite3.a)
  message(FATAL_ERROR "SQLite for Windows is not built: run scripts/windows-deps.sh ${CMAKE_BINARY_DIR}")
endif()
add_library(SQLite::SQLite3 STATIC IMPORTED GLOBAL)
set_target_properties(SQLite::SQLite3 PROPERTIES IMPORTED_LOCATION ${TAVRIN_WINDOWS_DEPS}/sqlite3/lib/libsqlite3.a)
target_include_directories(SQLite::SQLite3 SYSTEM INTERFACE ${TAVRIN_WINDOWS_DEPS}/sqlite3/include)

find_package(Threads REQUIRED)

# What every part of the program is compiled with on Windows: wide-character
# system calls, Windows 10's interfaces, and windows.h without its min/max.
add_library(tavrin_windows_system INTERFACE)
target_compile_definitions(tavrin_windows_system INTERFACE
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(tavrin_windows_system INTERFACE ws2_32 mswsock advapi32 bcrypt shell32)
# GCC 12 warns of a memchr bound past the largest object inside the standard
# library's own string search once Boost.Beast's parser is inlined around it
# (a known false positive of that compiler); the warning stays on for Linux.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tavrin_windows_system INTERFACE -Wno-stringop-overread)
endif()
