# Writes HEADER: the define that builds the key line of PUBLIC_KEY (a
# minisign.pub file) into the updater, as -DKV_UPDATE_PUBLIC_KEYS would.
file(STRINGS "${PUBLIC_KEY}" lines)
list(GET lines 1 key)
string(STRIP "${key}" key)
if(NOT key MATCHES "^RW[A-Za-z0-9+/]+$")
    message(FATAL_ERROR "${PUBLIC_KEY} holds no minisign key line")
endif()
file(WRITE "${HEADER}" "#define KV_UPDATE_PUBLIC_KEYS \"${key}\"\n")
