# 64-bit Windows, for tools/windows-compile-x64.sh only: it compiles, never links.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
