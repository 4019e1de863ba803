/* A module executable for the installations under Wine: it says which module
 * and version it is, and notes its start and arguments in the file named by
 * KV_START_MARKER, as the shell stand-ins do on Linux; with
 * KV_MODULE_LINGER_SECONDS it then keeps running that long, as a main program
 * started at the end of an update does. Its name and version
 * are not compiled in: the tests append a line "#KVMODULE <name> <version>"
 * to a copy of this program, so one build serves every version. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kTag[] = "#KVMODULE ";

/* The text after the last tag of this program's own file, up to its line end. */
static int ReadOwnIdentity(char* out, size_t size) {
    wchar_t path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(NULL, path, sizeof path / sizeof path[0]);
    if (length == 0 || length >= sizeof path / sizeof path[0]) return 0;
    FILE* file = _wfopen(path, L"rb");
    if (!file) return 0;
    static char buffer[1 << 16];
    fseek(file, 0, SEEK_END);
    long end = ftell(file);
    long start = end > (long)sizeof buffer ? end - (long)sizeof buffer : 0;
    fseek(file, start, SEEK_SET);
    size_t got = fread(buffer, 1, sizeof buffer, file);
    fclose(file);
    const char* found = NULL;
    for (size_t i = 0; i + sizeof kTag - 1 <= got; ++i)
        if (memcmp(buffer + i, kTag, sizeof kTag - 1) == 0) found = buffer + i + sizeof kTag - 1;
    if (!found) return 0;
    size_t n = 0;
    while (found + n < buffer + got && found[n] != '\n' && found[n] != '\r' && n + 1 < size) {
        out[n] = found[n];
        ++n;
    }
    out[n] = '\0';
    return 1;
}

static void WriteUtf8(FILE* file, const wchar_t* text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    if (bytes <= 1) return;
    char* narrow = malloc((size_t)bytes);
    if (!narrow) return;
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, bytes, NULL, NULL);
    fputs(narrow, file);
    free(narrow);
}

int main(void) {
    char identity[256];
    if (!ReadOwnIdentity(identity, sizeof identity)) strcpy(identity, "unknown");
    printf("%s\n", identity);

    wchar_t marker[MAX_PATH * 4];
    DWORD length = GetEnvironmentVariableW(L"KV_START_MARKER", marker,
                                           sizeof marker / sizeof marker[0]);
    if (length == 0 || length >= sizeof marker / sizeof marker[0]) return 0;

    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    /* Written aside and renamed into place, so a reader never sees half of it. */
    wchar_t partial[MAX_PATH * 4 + 8];
    swprintf(partial, sizeof partial / sizeof partial[0], L"%ls.part", marker);
    FILE* file = _wfopen(partial, L"wb");
    if (!file) return 1;
    fprintf(file, "%s\n%d\n", identity, count > 0 ? count - 1 : 0);
    for (int i = 1; i < count; ++i) {
        if (i > 1) fputc(' ', file);
        WriteUtf8(file, arguments[i]);
    }
    fputc('\n', file);
    fclose(file);
    LocalFree(arguments);
    if (!MoveFileExW(partial, marker, MOVEFILE_REPLACE_EXISTING)) return 1;
    wchar_t linger[16];
    length = GetEnvironmentVariableW(L"KV_MODULE_LINGER_SECONDS", linger,
                                     sizeof linger / sizeof linger[0]);
    if (length > 0 && length < sizeof linger / sizeof linger[0]) {
        /* Like a main program, it keeps none of the updater's output open. */
        fflush(stdout);
        CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
        CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
        CloseHandle(GetStdHandle(STD_INPUT_HANDLE));
        Sleep(1000u * wcstoul(linger, NULL, 10));
    }
    return 0;
}
