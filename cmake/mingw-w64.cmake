# Windows with Debian's mingw-w64 (the POSIX-threads compilers, for
# std::thread), for the processor the including toolchain file sets in
# CMAKE_SYSTEM_PROCESSOR. Programs link libgcc, libstdc++ and winpthread
# statically, so that they need only the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(KV_MINGW_HOST ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)

set(CMAKE_C_COMPILER ${KV_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KV_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${KV_MINGW_HOST}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KV_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
