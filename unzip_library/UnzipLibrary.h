/* The unzip library's call interface: the records it reads and fills, the
 * callbacks it calls and its entry points. The records are native C
 * structures: 32-bit fields are int32_t, 16-bit int16_t, 8-bit uint8_t,
 * pointers are native pointers. Texts are zero-terminated: UTF-8 on Linux; in
 * the ANSI code page on Windows, where the library is a 32-bit DLL whose
 * entry points and callbacks are __stdcall, exported under their plain names
 * (vbuzip10.def), and the records have the layout 32-bit Windows programs
 * expect of it.
 *
 * The library lists or extracts one archive per call of
 * Wiz_SingleEntryUnzip and calls the callbacks only while that call runs, on
 * the calling thread. */
#ifndef KV_UNZIP_LIBRARY_H
#define KV_UNZIP_LIBRARY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UNZIP_NAME_LIST_SIZE 1024

#if defined(_WIN32)
#define UNZIP_CALL __stdcall
#else
#define UNZIP_CALL
#endif

/* Options of one call. Fields marked unused are ignored and should be 0. */
typedef struct UnzipOptions {
    int32_t ExtractOnlyNewer;   /* ignored by this library */
    int32_t SpaceToUnderscore;  /* ignored */
    int32_t PromptToOverwrite;  /* ignored: OverwriteExisting decides */
    int32_t MessageLevel;       /* ignored */
    int32_t Unused5;
    int32_t TestZip;            /* nonzero: read and check the entries, write nothing */
    int32_t ListMode;           /* nonzero: report every entry, extract nothing */
    int32_t Unused8;
    int32_t Unused9;
    int32_t UseFolderNames;     /* nonzero: recreate the entries' folders below the target */
    int32_t OverwriteExisting;  /* nonzero: replace existing files without asking */
    int32_t ConvertCRToCRLF;    /* ignored */
    int32_t Unused13;
    int32_t CaseSensitiveNames; /* ignored: include names are always compared exactly */
    int32_t Unused15;
    const char* ZipFile;        /* archive path */
    const char* TargetFolder;   /* extraction target; empty means the current folder */
} UnzipOptions;

/* A list of n names (n below 1024): Names[0] to Names[n - 1] point to the
 * names, Names[n] to an empty text, the rest are null. */
typedef struct UnzipNameList {
    const char* Names[UNZIP_NAME_LIST_SIZE];
} UnzipNameList;

/* A status text of Length bytes (also zero-terminated). Answer 0. */
typedef int32_t (UNZIP_CALL *UnzipPrintCallback)(const char* text, int32_t length);
typedef void (UNZIP_CALL *UnzipSoundCallback)(void);
/* The full path of an existing file about to be replaced, asked only when
 * OverwriteExisting is 0. Answer one of the UNZIP_REPLACE_ codes. */
typedef int32_t (UNZIP_CALL *UnzipReplaceCallback)(char* path);
/* Asks for the password of an encrypted entry: write it, zero-terminated, into
 * the buffer of the given size and answer 0, or answer 1 to refuse. */
typedef int32_t (UNZIP_CALL *UnzipPasswordCallback)(char* buffer, int32_t size, const char* prompt,
                                         const char* entryName);
/* One call per entry in list mode, in archive order, folder entries included:
 * compressed size, uncompressed size, ratio (compressed size as a percentage
 * of the uncompressed size), month, day, year (four digits), hour, minute,
 * a flag byte (UNZIP_ENTRY_FOLDER or UNZIP_ENTRY_LINK), the entry's path ("/"
 * separated, also where the archive wrote "\"), the
 * method's name, CRC-32, and a byte whose bit 6 (64) is set for an encrypted
 * entry. Sizes above 2^31 - 1 are reported as 2^31 - 1. */
typedef void (UNZIP_CALL *UnzipListingCallback)(int32_t compressedSize, int32_t size, int16_t ratio,
                                     int16_t month, int16_t day, int16_t year, int16_t hour,
                                     int16_t minute, uint8_t flags, const char* path,
                                     const char* method, uint32_t crc, uint8_t encryption);
/* Before each entry is processed: its path and the path's byte length with
 * the terminating zero (so even a one-character path has a value of 2).
 * Answer 1 to stop the run there, 0 to go on. */
typedef int32_t (UNZIP_CALL *UnzipServiceCallback)(const char* path, int32_t length);

/* The flag byte of the listing callback. A symbolic link is never created. */
#define UNZIP_ENTRY_FOLDER 1
#define UNZIP_ENTRY_LINK 2

/* One call per entry of UzpEntrySizes, in archive order, folder entries
 * included: the entry's path as the listing gives it and its sizes as the
 * archive's directory gives them, ZIP64 included. */
typedef void (UNZIP_CALL *UnzipEntrySizeCallback)(void* user, const char* path, uint64_t size,
                                       uint64_t compressedSize);

typedef struct UnzipCallbacks {
    UnzipPrintCallback Print;
    UnzipSoundCallback Sound;  /* never called */
    UnzipReplaceCallback Replace;
    UnzipPasswordCallback Password;
    UnzipListingCallback Listing;
    UnzipServiceCallback Service;
    int32_t TotalSizeCompressed;  /* filled after a listing */
    int32_t TotalSize;
    int32_t CompressionRatio;
    int32_t EntryCount;
    uint16_t ArchiveCommentLength;
    uint16_t Padding;
} UnzipCallbacks;

/* Answers of the replace callback. Anything else keeps the file. */
#define UNZIP_REPLACE_NO 100   /* keep this file */
#define UNZIP_REPLACE_YES 102  /* replace this file */
#define UNZIP_REPLACE_ALL 103  /* replace this and every later file of the call */
#define UNZIP_REPLACE_NONE 104 /* keep this and every later file of the call */

/* Result codes of Wiz_SingleEntryUnzip. */
#define UNZIP_OK 0                /* every selected entry was handled */
#define UNZIP_ENTRY_FAILED 1      /* one or more entries failed or were skipped */
#define UNZIP_NO_ARCHIVE 9        /* the archive is missing, damaged or not a ZIP file */
#define UNZIP_BAD_ARGUMENTS 10    /* missing records or an invalid name list */
#define UNZIP_NOT_MATCHED 11      /* an include name matched no entry */
#define UNZIP_CANCELLED 80        /* the service callback stopped the run */

typedef struct UnzipVersionGroup {
    uint8_t Major;
    uint8_t Minor;
    uint8_t PatchLevel;
    uint8_t Unused;
} UnzipVersionGroup;

typedef struct UnzipVersionInfo {
    int32_t Length;  /* set by the caller to sizeof(UnzipVersionInfo) */
    int32_t Flags;
    char BetaLevel[10];
    char Date[20];
    char ZlibVersion[10];
    UnzipVersionGroup Unzip;
    UnzipVersionGroup ZipInfo;
    UnzipVersionGroup Os2Dll;
    UnzipVersionGroup Library;
} UnzipVersionInfo;

#if defined(_WIN32) && defined(__cplusplus) && defined(__i386__)
/* As 32-bit Windows programs lay the records out. */
static_assert(sizeof(UnzipOptions) == 68, "the option record is 68 bytes");
static_assert(sizeof(UnzipNameList) == 4096, "a name list is 1024 pointers");
static_assert(sizeof(UnzipCallbacks) == 44, "the callback record is 44 bytes");
static_assert(sizeof(UnzipVersionInfo) == 64, "the version record is 64 bytes");
#endif

#if defined(_WIN32)
#define UNZIP_EXPORT
#elif defined(__GNUC__)
#define UNZIP_EXPORT __attribute__((visibility("default")))
#else
#define UNZIP_EXPORT
#endif

UNZIP_EXPORT int32_t UNZIP_CALL Wiz_SingleEntryUnzip(int32_t includeCount, const UnzipNameList* include,
                                          int32_t excludeCount, const UnzipNameList* exclude,
                                          UnzipOptions* options, UnzipCallbacks* callbacks);

UNZIP_EXPORT void UNZIP_CALL UzpVersion2(UnzipVersionInfo* version);

/* The 64-bit sizes of the archive's entries, which the listing callback
 * clamps to 32 bits. Returns UNZIP_OK, UNZIP_NO_ARCHIVE or
 * UNZIP_BAD_ARGUMENTS. */
UNZIP_EXPORT int32_t UNZIP_CALL UzpEntrySizes(const char* zipFile, UnzipEntrySizeCallback each,
                                   void* user);

#ifdef __cplusplus
}
#endif

#endif
