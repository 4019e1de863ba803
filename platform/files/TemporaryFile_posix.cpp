#include "platform/files/TemporaryFile.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

uint64_t Mix(uint64_t value) {
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

}  // namespace

uint64_t detail::RandomNumber() {
    uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    // Without the kernel's random numbers a clash is still unlikely, and every
    // caller retries on one.
    static std::atomic<uint64_t> counter{0};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Mix(static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
               (static_cast<uint64_t>(::getpid()) << 48) ^ Mix(counter.fetch_add(1)));
}

namespace {

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/proc/self/fd/<fd>", the name through which an unnamed file is linked;
// built without allocating.
struct ProcPath {
    explicit ProcPath(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
    const char* c_str() const { return text; }
    char text[32];
};

// Whether the process can name unnamed files through /proc, found once: a
// lookup in /proc costs more than the rest of writing a small file.
bool ProcFileNamesWork() {
    static const bool work = [] {
        struct stat info {};
        return ::stat("/proc/self/fd", &info) == 0;
    }();
    return work;
}

// Gives an unnamed file a name. Newer kernels let its opener link it by its
// descriptor, without a lookup in /proc; older ones refuse that to all but
// privileged processes, and then /proc serves.
int LinkDescriptor(int fd, const char* path) {
    enum { kUnknown, kRefused, kAllowed };
    static std::atomic<int> byDescriptor{kUnknown};
    const int known = byDescriptor.load(std::memory_order_relaxed);
    if (known != kRefused) {
        if (::linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) {
            byDescriptor.store(kAllowed, std::memory_order_relaxed);
            return 0;
        }
        const int error = errno;
        if (known == kAllowed || (error != ENOENT && error != EPERM && error != EINVAL))
            return error;
    }
    if (::linkat(AT_FDCWD, ProcPath(fd).c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) != 0)
        return errno;
    if (known == kUnknown) byDescriptor.store(kRefused, std::memory_order_relaxed);
    return 0;
}

// O_TMPFILE is refused with one of these where the file system or the kernel
// does not have unnamed files.
bool MeansNoUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// fsync; a file system that cannot flush (EINVAL) has nothing to flush to.
int FlushDescriptor(int fd) noexcept { return ::fsync(fd) != 0 && errno != EINVAL ? errno : 0; }

// Opens the file for a lock test: for writing where allowed, since some
// network file systems lock only files opened so.
int OpenForLockTest(int folder, const char* name) {
    int fd = ::openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    return fd;
}

// Removes the folder's file of that name if it is a regular file that nobody
// holds locked, and the same file that was locked.
bool RemoveIfUnlocked(int folder, const std::string& name) {
    struct stat before {};
    if (::fstatat(folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(before.st_mode))
        return false;
    int fd = OpenForLockTest(folder, name.c_str());
    if (fd < 0) return false;
    bool removed = false;
    struct stat locked {};
    struct stat now {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &locked) == 0 &&
        ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        locked.st_dev == now.st_dev && locked.st_ino == now.st_ino)
        removed = ::unlinkat(folder, name.c_str(), 0) == 0;
    ::close(fd);
    return removed;
}

}  // namespace

int SweepTemporaryFiles(const std::string& folder) noexcept {
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) return 0;
    int removed = 0;
    try {
        // The names first: removing entries while reading the folder may skip some.
        std::vector<std::string> candidates;
        while (struct dirent* entry = ::readdir(directory)) {
            std::string name = entry->d_name;
            if (IsTemporaryName(name)) candidates.push_back(std::move(name));
        }
        for (const std::string& name : candidates) {
            if (RemoveIfUnlocked(::dirfd(directory), name)) ++removed;
        }
    } catch (...) {
        // Out of memory: what is left is removed by a later run.
    }
    ::closedir(directory);
    return removed;
}

int TemporaryFile::Open(std::uint32_t mode) noexcept {
    try {
        Discard();
        const std::string folder = FolderOf(target_);
        // An unnamed file would only meet a name its file system cannot hold
        // when it is placed, after all its data was written.
        const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
        if (longest > 0 && NameOf(target_).size() > static_cast<std::size_t>(longest))
            return ENAMETOOLONG;
        int error = EOPNOTSUPP;
        if (naming_ == Naming::kUnnamedWherePossible) error = OpenUnnamed(folder, mode);
        if (MeansNoUnnamedFiles(error)) error = OpenNamed(folder, mode);
        if (error != 0) return error;
        holder_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (holder_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
            error = errno;
            Discard();
            return error;
        }
        return 0;
    } catch (...) {
        Discard();
        return ENOMEM;
    }
}

int TemporaryFile::OpenUnnamed(const std::string& folder, std::uint32_t mode) noexcept {
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ < 0) return errno;
    // Linking it later may go through /proc; without /proc it could never be
    // given a name.
    if (!ProcFileNamesWork()) {
        ::close(fd_);
        fd_ = -1;
        return EOPNOTSUPP;
    }
    unnamed_ = true;
    return 0;
}

// The file is locked only just after it is created; a sweep by another run
// that came in between would take it for a leftover, and Place would then
// fail for want of it rather than name a damaged file.
int TemporaryFile::OpenNamed(const std::string& folder, std::uint32_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = folder + "/" + NewTemporaryName();
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            named_ = std::move(path);
            unnamed_ = false;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

int TemporaryFile::Write(const void* data, std::size_t length) noexcept {
    if (fd_ < 0) return EBADF;
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < length;) {
        const ssize_t put = ::write(fd_, bytes + done, length - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

int TemporaryFile::Close(bool flush) noexcept {
    if (fd_ < 0) return EBADF;
    int error = 0;
    if (flush) error = FlushDescriptor(fd_);
    if (::close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    if (error != 0) Discard();
    return error;
}

int TemporaryFile::Flush() noexcept {
    if (holder_ < 0) return EBADF;
    return FlushDescriptor(holder_);
}

int TemporaryFile::FlushFileSystem() noexcept {
    if (holder_ < 0) return EBADF;
    return ::syncfs(holder_) != 0 ? errno : 0;
}

int TemporaryFile::WriteError() noexcept {
    if (holder_ < 0) return EBADF;
    constexpr unsigned kWaitForAll =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (::sync_file_range(holder_, 0, 0, kWaitForAll) == 0) return 0;
    // Where the file system cannot say, the file is flushed alone.
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? Flush() : errno;
}

std::uint64_t TemporaryFile::Device() const noexcept {
    struct stat info {};
    return ::fstat(holder_, &info) == 0 ? info.st_dev : 0;
}

int TemporaryFile::LinkUnderTemporaryName(std::string& path) noexcept {
    try {
        const std::string folder = FolderOf(target_);
        int error = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            path = folder + "/" + NewTemporaryName();
            error = LinkDescriptor(holder_, path.c_str());
            if (error == 0) return 0;
            if (error != EEXIST) break;
        }
        path.clear();
        return error;
    } catch (...) {
        path.clear();
        return ENOMEM;
    }
}

ReplacedFile::ReplacedFile(ReplacedFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

ReplacedFile& ReplacedFile::operator=(ReplacedFile&& other) noexcept {
    if (this != &other) {
        Release();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

void ReplacedFile::Release() noexcept {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

void ReplacedFile::Hold(const std::string& path) noexcept {
    Release();
    handle_ = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

int TemporaryFile::RenameOverTarget(ReplacedFile* replaced) noexcept {
    // The file replaced is held across the rename, so that its blocks are
    // freed only once the rename has let go of the folder.
    ReplacedFile held;
    held.Hold(target_);
    if (::rename(named_.c_str(), target_.c_str()) != 0) return errno;
    named_.clear();
    if (replaced) *replaced = std::move(held);
    return 0;
}

int TemporaryFile::Place(bool replace) noexcept {
    if (holder_ < 0 || fd_ >= 0) return EBADF;
    int error = 0;
    if (unnamed_) {
        // A new target needs only the one link; an existing one is replaced by
        // a rename, which needs a name to rename from.
        error = LinkDescriptor(holder_, target_.c_str());
        if (error == 0) {
            Discard();
            return 0;
        }
        if (error == EEXIST && replace) error = LinkUnderTemporaryName(named_);
    } else if (!replace) {
        // The named file stays where it is; Discard removes that name.
        if (::link(named_.c_str(), target_.c_str()) != 0) error = errno;
        Discard();
        return error;
    }
    if (error == 0) error = RenameOverTarget(nullptr);
    Discard();
    return error;
}

int TemporaryFile::PlaceOverExisting(ReplacedFile* replaced) noexcept {
    if (!unnamed_ || holder_ < 0 || fd_ >= 0) return Place(true);
    int error = LinkUnderTemporaryName(named_);
    if (error == 0) error = RenameOverTarget(replaced);
    Discard();
    return error;
}

void TemporaryFile::Discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Removed while still locked, so that no sweep sees it unlocked first.
    if (!named_.empty()) ::unlink(named_.c_str());
    named_.clear();
    if (holder_ >= 0) ::close(holder_);
    holder_ = -1;
    unnamed_ = false;
}

}  // namespace kv
