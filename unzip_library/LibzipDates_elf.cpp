// ELF systems: libzip's calls of mktime go through its own table of imported
// functions, whose slot for mktime is pointed at LocalTimeOf.
#include "unzip_library/LibzipDates.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace unzip_library {

namespace {

// Days from 1970-01-01 to the date; a day past the month's end counts on
// into the next month, as mktime counts it.
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

long OffsetAt(std::time_t when) {
    std::tm fields{};
    localtime_r(&when, &fields);
    return fields.tm_gmtoff;
}

// A stretch of time over which the zone's offset is known not to change;
// the entries of an archive mostly fall into few of them.
struct SteadyOffset {
    std::time_t from = 1, to = 0;
    long offset = 0;
    unsigned zone = 0;  // the zoneReads it was found under
};

// Counts the library's calls, each of which reads the zone afresh.
std::atomic<unsigned> zoneReads{0};

struct Slot {
    void** address;
    void* original;
    uintptr_t readOnlyFrom, readOnlyTo;
};

// Plain data, which no destructor takes away before the library's own runs.
constexpr int kMostSlots = 8;
Slot patchedSlots[kMostSlots];
int patchedCount = 0;

using TimeFunction = std::time_t (*)(std::tm*);

// Writes a slot of the table, which may lie in the part the loader made
// read-only after relocating (RELRO).
bool WriteSlot(void** slot, void* value, uintptr_t readOnlyFrom, uintptr_t readOnlyTo) {
    const auto address = reinterpret_cast<uintptr_t>(slot);
    const bool readOnly = address >= readOnlyFrom && address < readOnlyTo;
    const long page = ::sysconf(_SC_PAGESIZE);
    const uintptr_t pageStart = address & ~static_cast<uintptr_t>(page - 1);
    if (readOnly && ::mprotect(reinterpret_cast<void*>(pageStart), static_cast<std::size_t>(page),
                               PROT_READ | PROT_WRITE) != 0)
        return false;
    __atomic_store_n(slot, value, __ATOMIC_RELEASE);
    if (readOnly)
        ::mprotect(reinterpret_cast<void*>(pageStart), static_cast<std::size_t>(page), PROT_READ);
    return true;
}

struct ObjectTables {
    uintptr_t base = 0;
    const char* strings = nullptr;
    const ElfW(Sym)* symbols = nullptr;
    uintptr_t readOnlyFrom = 0, readOnlyTo = 0;
};

#if __ELF_NATIVE_CLASS == 64
inline std::size_t SymbolOf(ElfW(Xword) info) { return ELF64_R_SYM(info); }
#else
inline std::size_t SymbolOf(ElfW(Word) info) { return ELF32_R_SYM(info); }
#endif

template <typename Relocation>
void PatchRelocations(const ObjectTables& tables, uintptr_t at, std::size_t bytes,
                      const char* name, void* replacement) {
    if (at == 0) return;
    const auto* relocation = reinterpret_cast<const Relocation*>(at);
    for (std::size_t i = 0; i < bytes / sizeof(Relocation); ++i) {
        const std::size_t symbol = SymbolOf(relocation[i].r_info);
        if (symbol == 0 || std::strcmp(tables.strings + tables.symbols[symbol].st_name, name) != 0)
            continue;
        auto** slot = reinterpret_cast<void**>(tables.base + relocation[i].r_offset);
        void* original = *slot;
        if (original == replacement) continue;
        if (patchedCount == kMostSlots) return;
        if (WriteSlot(slot, replacement, tables.readOnlyFrom, tables.readOnlyTo))
            patchedSlots[patchedCount++] = {slot, original, tables.readOnlyFrom, tables.readOnlyTo};
    }
}

int PatchIfLibzip(dl_phdr_info* info, std::size_t, void*) {
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "/libzip.so") == nullptr)
        return 0;
    ObjectTables tables;
    tables.base = info->dlpi_addr;
    const ElfW(Dyn)* dynamic = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(tables.base + header.p_vaddr);
        if (header.p_type == PT_GNU_RELRO) {
            tables.readOnlyFrom = tables.base + header.p_vaddr;
            tables.readOnlyTo = tables.readOnlyFrom + header.p_memsz;
        }
    }
    if (dynamic == nullptr) return 1;
    // glibc's loader has added the base to these addresses; others may not.
    auto address = [&](ElfW(Addr) value) -> uintptr_t {
        return value < tables.base ? tables.base + value : value;
    };
    uintptr_t pltRelocations = 0, relocations = 0;
    std::size_t pltBytes = 0, relocationBytes = 0;
    ElfW(Sxword) pltKind = 0;
    bool rela = false;
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
            case DT_STRTAB: tables.strings = reinterpret_cast<const char*>(address(entry->d_un.d_ptr)); break;
            case DT_SYMTAB: tables.symbols = reinterpret_cast<const ElfW(Sym)*>(address(entry->d_un.d_ptr)); break;
            case DT_JMPREL: pltRelocations = address(entry->d_un.d_ptr); break;
            case DT_PLTRELSZ: pltBytes = entry->d_un.d_val; break;
            case DT_PLTREL: pltKind = static_cast<ElfW(Sxword)>(entry->d_un.d_val); break;
            case DT_RELA: relocations = address(entry->d_un.d_ptr); rela = true; break;
            case DT_RELASZ: relocationBytes = entry->d_un.d_val; break;
            case DT_REL: relocations = address(entry->d_un.d_ptr); break;
            case DT_RELSZ: relocationBytes = entry->d_un.d_val; break;
            default: break;
        }
    }
    if (tables.strings == nullptr || tables.symbols == nullptr) return 1;
    void* replacement = reinterpret_cast<void*>(static_cast<TimeFunction>(&LocalTimeOf));
    // Calls through the procedure table, and loads of the function's address
    // (objects built without it).
    if (pltKind == DT_RELA)
        PatchRelocations<ElfW(Rela)>(tables, pltRelocations, pltBytes, "mktime", replacement);
    else
        PatchRelocations<ElfW(Rel)>(tables, pltRelocations, pltBytes, "mktime", replacement);
    if (rela)
        PatchRelocations<ElfW(Rela)>(tables, relocations, relocationBytes, "mktime", replacement);
    else
        PatchRelocations<ElfW(Rel)>(tables, relocations, relocationBytes, "mktime", replacement);
    return 1;
}

// Unloaded, the library takes LocalTimeOf with it: libzip, if it stays,
// gets mktime back.
__attribute__((destructor)) void RestoreLibzipSlots() {
    for (int i = 0; i < patchedCount; ++i) {
        const Slot& slot = patchedSlots[i];
        WriteSlot(slot.address, slot.original, slot.readOnlyFrom, slot.readOnlyTo);
    }
    patchedCount = 0;
}

}  // namespace

std::time_t LocalTimeOf(std::tm* fields) {
    if (fields->tm_isdst >= 0 || fields->tm_mon < 0 || fields->tm_mon > 11 ||
        fields->tm_mday < 1 || fields->tm_mday > 31 || fields->tm_hour < 0 ||
        fields->tm_hour > 23 || fields->tm_min < 0 || fields->tm_min > 59 ||
        fields->tm_sec < 0 || fields->tm_sec > 59 || fields->tm_year < -1000 ||
        fields->tm_year > 100000)
        return ::mktime(fields);
    const long long asUniversal =
        DaysFromCivil(fields->tm_year + 1900LL, static_cast<unsigned>(fields->tm_mon + 1),
                      static_cast<unsigned>(fields->tm_mday)) * 86400LL +
        fields->tm_hour * 3600LL + fields->tm_min * 60LL + fields->tm_sec;
    // Threads open their archives side by side.
    thread_local SteadyOffset steady;
    std::time_t result = static_cast<std::time_t>(asUniversal - steady.offset);
    const unsigned zone = zoneReads.load(std::memory_order_relaxed);
    if (steady.zone != zone || result < steady.from || result > steady.to) {
        // The offset at the time the fields would have in UTC, then at the
        // time that gives; the same offset half a day either side means that
        // no change of the zone makes the local time missing or twofold.
        constexpr std::time_t kHalfDay = 12 * 3600;
        constexpr std::time_t kLargestShift = 3 * 3600;
        const long first = OffsetAt(static_cast<std::time_t>(asUniversal));
        result = static_cast<std::time_t>(asUniversal - first);
        const long offset = OffsetAt(result);
        if (offset != first) {
            result = static_cast<std::time_t>(asUniversal - offset);
            if (OffsetAt(result) != offset) return ::mktime(fields);
        }
        if (OffsetAt(result - kHalfDay) != offset || OffsetAt(result + kHalfDay) != offset)
            return ::mktime(fields);
        steady = {result - kHalfDay + kLargestShift, result + kHalfDay - kLargestShift, offset,
                  zone};
    }
    localtime_r(&result, fields);
    return result;
}

void ConvertLibzipDatesWithTheZoneReadOnce() {
    // As mktime would, follow a zone that the program changed since the last
    // call.
    ::tzset();
    zoneReads.fetch_add(1, std::memory_order_relaxed);
    static std::once_flag once;
    std::call_once(once, [] { dl_iterate_phdr(&PatchIfLibzip, nullptr); });
}

}  // namespace unzip_library
