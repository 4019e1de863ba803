# The libraries of the Windows build, cross-built by tools/windows-build.sh
# into KV_WINDOWS_PREFIX, as the same targets the Linux build finds with
# pkg-config and find_package, so that the layers link them alike. All
# static: the programs need only the system's own DLLs.
set(KV_WINDOWS_PREFIX "" CACHE PATH "The prefix that tools/windows-build.sh built the libraries into")
if(NOT EXISTS "${KV_WINDOWS_PREFIX}/include/zip.h")
    message(FATAL_ERROR "No libraries in KV_WINDOWS_PREFIX=\"${KV_WINDOWS_PREFIX}\": "
                        "build with tools/windows-build.sh")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${KV_WINDOWS_PREFIX})

function(kv_windows_library target file)
    cmake_parse_arguments(ARG "" "" "DEFINES;LINKS" ${ARGN})
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
        IMPORTED_LOCATION ${KV_WINDOWS_PREFIX}/lib/${file}
        INTERFACE_INCLUDE_DIRECTORIES ${KV_WINDOWS_PREFIX}/include
        INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}"
        INTERFACE_LINK_LIBRARIES "${ARG_LINKS}")
endfunction()

# zlib of Debian's libz-mingw-w64-dev, its static archive.
add_library(ZLIB::ZLIB STATIC IMPORTED GLOBAL)
set_target_properties(ZLIB::ZLIB PROPERTIES
    IMPORTED_LOCATION /usr/${KV_MINGW_HOST}/lib/libz.a
    INTERFACE_INCLUDE_DIRECTORIES /usr/${KV_MINGW_HOST}/include)

kv_windows_library(PkgConfig::LIBZIP libzip.a LINKS "ZLIB::ZLIB;bcrypt;advapi32")
kv_windows_library(PkgConfig::LIBDEFLATE libdeflate.a)
kv_windows_library(PkgConfig::SODIUM libsodium.a DEFINES SODIUM_STATIC LINKS advapi32)
kv_windows_library(CURL::libcurl libcurl.a DEFINES CURL_STATICLIB
    LINKS "ZLIB::ZLIB;ws2_32;crypt32;bcrypt;advapi32;secur32")

# The tests run under Wine, in the build folder's own prefix, with no
# display, and Cyrillic file names in UTF-8 on the Linux side.
set(KV_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "The Wine prefix the tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR
    env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=${KV_WINE_PREFIX} WINEDEBUG=-all
        LC_ALL=ru_RU.UTF-8 wine)
