// Linux: the first touch of each page is reported through a userfaultfd.
#include "unzip_library/FaultedInflate.h"

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <libdeflate.h>

namespace unzip_library {

namespace {

// Filled at each report: few reports, and little memory at once.
constexpr std::size_t kFill = std::size_t{1} << 20;
// libdeflate reads at most 32 KiB back in what it wrote, and a report comes
// when it first writes a page, which may be a little before its position:
// what lies further back than this is final.
constexpr std::size_t kFinalBehind = std::size_t{64} << 10;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Address space without memory: pages come only as the handler fills them.
class Region {
public:
    explicit Region(std::uint64_t length) {
        const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        const std::uint64_t rounded = (length + page - 1) / page * page;
        if (rounded == 0 || rounded > SIZE_MAX / 2) return;
        void* start = ::mmap(nullptr, static_cast<std::size_t>(rounded), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (start == MAP_FAILED) return;
        start_ = static_cast<unsigned char*>(start);
        length_ = static_cast<std::size_t>(rounded);
    }
    ~Region() {
        if (start_) ::munmap(start_, length_);
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    unsigned char* start() const { return start_; }
    std::size_t length() const { return length_; }
    bool Holds(std::uintptr_t address) const {
        const auto first = reinterpret_cast<std::uintptr_t>(start_);
        return start_ && address >= first && address - first < length_;
    }

private:
    unsigned char* start_ = nullptr;
    std::size_t length_ = 0;
};

// Answers the reports of first touches of both regions: the compressed one
// is filled from the archive, in order, and the inflated one with zeros; in
// each, what libdeflate has left behind is let go of, and the inflated bytes
// that are final are written.
class FaultHandler {
public:
    FaultHandler(int faults, Region& input, Region& output, std::uint64_t compressedSize,
                 const std::string& path, const CompressedReader& read, const InflatedWriter& write)
        : faults_(faults),
          input_(input),
          output_(output),
          compressedSize_(compressedSize),
          path_(path),
          read_(read),
          write_(write),
          pageSize_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))),
          chunk_(kFill) {}

    // Answers reports until `stop` is signalled.
    void Run(int stop) {
        try {
            Answer(stop);
        } catch (...) {
            // Out of memory for a text: no text made here either.
            StopAnswering();
        }
    }

    // libdeflate has returned: no page will be touched any more.
    void Finished() { finished_.store(true); }

    // After libdeflate returned and Run ended: writes what was not written yet.
    void WriteRest(std::size_t produced) {
        if (produced > outputWritten_) WriteOutput(produced);
    }

    // Empty when every report was answered and every write succeeded.
    std::string failure() const {
        if (failure_.empty() && abandoned_) return "cannot extract " + path_ + ": out of memory";
        return failure_;
    }
    std::uint32_t crc() const { return crc_; }

private:
    void Answer(int stop) {
        pollfd waits[2] = {{faults_, POLLIN, 0}, {stop, POLLIN, 0}};
        for (;;) {
            // The stop is signalled, and also looked at every so often, so
            // that this thread ends even if the signal could not be given.
            const int ready = ::poll(waits, 2, 100);
            if (ready < 0) {
                if (errno == EINTR) continue;
                Abandon("cannot extract " + path_ + ": " + std::strerror(errno));
                return;
            }
            if (waits[1].revents || finished_.load()) return;
            if (ready == 0) continue;
            if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                Abandon("cannot extract " + path_ + ": the system stopped reporting its pages");
                return;
            }
            uffd_msg message;
            const ssize_t got = ::read(faults_, &message, sizeof message);
            if (got != static_cast<ssize_t>(sizeof message) || abandoned_) continue;
            if (message.event != UFFD_EVENT_PAGEFAULT) continue;
            const auto address = static_cast<std::uintptr_t>(message.arg.pagefault.address);
            if (input_.Holds(address))
                FillInput(address);
            else if (output_.Holds(address))
                FillOutput(address);
        }
    }

    // Gives up answering: the regions become plain memory, so that libdeflate
    // goes on (the compressed data not read yet then reads as zeros, on which
    // it soon fails) and its result is refused.
    void Abandon(std::string failure) {
        Fail(std::move(failure));
        StopAnswering();
    }

    void StopAnswering() noexcept {
        if (abandoned_) return;
        abandoned_ = true;
        for (const Region* region : {&input_, &output_}) {
            uffdio_range range{reinterpret_cast<std::uintptr_t>(region->start()), region->length()};
            ::ioctl(faults_, UFFDIO_UNREGISTER, &range);
        }
    }

    std::size_t PageOf(std::uintptr_t address, const Region& region) const {
        const std::size_t offset = address - reinterpret_cast<std::uintptr_t>(region.start());
        return offset / pageSize_ * pageSize_;
    }

    void Fail(std::string failure) {
        if (failure_.empty()) failure_ = std::move(failure);
    }

    // Maps `length` bytes from `from` at `offset` of the region, waking the
    // thread that touched them.
    void Place(Region& region, std::size_t offset, const unsigned char* from, std::size_t length) {
        if (abandoned_) return;
        uffdio_copy copy{};
        copy.dst = reinterpret_cast<std::uintptr_t>(region.start() + offset);
        copy.src = reinterpret_cast<std::uintptr_t>(from);
        copy.len = length;
        while (::ioctl(faults_, UFFDIO_COPY, &copy) != 0) {
            if (errno == EAGAIN && copy.copy > 0) {
                copy.dst += static_cast<std::uint64_t>(copy.copy);
                copy.src += static_cast<std::uint64_t>(copy.copy);
                copy.len -= static_cast<std::uint64_t>(copy.copy);
                copy.copy = 0;
                continue;
            }
            if (errno == EAGAIN) continue;
            if (errno == EEXIST) {
                // A page there is mapped already: wake the thread anyway.
                uffdio_range range{copy.dst, copy.len};
                ::ioctl(faults_, UFFDIO_WAKE, &range);
            } else {
                Abandon("cannot extract " + path_ + ": " + std::strerror(errno));
            }
            return;
        }
    }

    // Zeros over `length` bytes at `offset` of the output, in pages of its
    // own (the zero page would cost a second fault at each page's first
    // write).
    void PlaceZeros(std::size_t offset, std::size_t length) {
        static const unsigned char zeros[kFill] = {};  // the zero page, never resident
        while (length > 0) {
            const std::size_t part = std::min(length, sizeof zeros);
            Place(output_, offset, zeros, part);
            offset += part;
            length -= part;
        }
    }

    void Release(Region& region, std::size_t from, std::size_t to) {
        if (to > from) ::madvise(region.start() + from, to - from, MADV_DONTNEED);
    }

    // The compressed data, read on in order up to the touched page.
    void FillInput(std::uintptr_t address) {
        const std::size_t page = PageOf(address, input_);
        if (page < inputFilled_) {
            // Let go of already: libdeflate does not read back, so this is
            // never expected; the entry is refused, and zeros let it end.
            Fail("cannot extract " + path_ + ": its data was read out of order");
            std::memset(chunk_.data(), 0, chunk_.size());
            Place(input_, page, chunk_.data(), pageSize_);
            return;
        }
        // Up to the touched page, and the next chunk too while libdeflate
        // reads this one.
        bool ahead = false;
        while (inputFilled_ < input_.length() && (inputFilled_ <= page || !ahead)) {
            ahead = inputFilled_ > page;
            const std::size_t length = std::min(kFill, input_.length() - inputFilled_);
            std::size_t got = 0;
            const std::uint64_t left =
                compressedSize_ > inputFilled_ ? compressedSize_ - inputFilled_ : 0;
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, length));
            if (failure_.empty() && want > 0) {
                std::string failure = read_(chunk_.data(), want, got);
                if (failure.empty() && got < want)
                    failure = "damaged entry " + path_ + ": data cut short";
                if (!failure.empty()) Fail(std::move(failure));
            }
            std::memset(chunk_.data() + got, 0, length - got);
            Place(input_, inputFilled_, chunk_.data(), length);
            inputFilled_ += length;
        }
        if (page > kFill) {
            Release(input_, inputReleased_, page - kFill);
            inputReleased_ = std::max(inputReleased_, page - kFill);
        }
    }

    // Room for the inflated data up to the touched page; what lies far
    // enough behind it is final, and is written and let go of.
    void FillOutput(std::uintptr_t address) {
        const std::size_t page = PageOf(address, output_);
        if (page < outputFilled_) {
            Fail("cannot extract " + path_ + ": its data was inflated out of order");
            PlaceZeros(page, pageSize_);
            return;
        }
        const std::size_t end = std::min(page + kFill, output_.length());
        PlaceZeros(page, end - page);
        outputFilled_ = end;
        if (page > kFinalBehind) WriteOutput(page - kFinalBehind);
        // The next room too, while libdeflate fills this one: it then waits
        // at every other report only.
        const std::size_t ahead = std::min(outputFilled_ + kFill, output_.length());
        if (ahead > outputFilled_) {
            PlaceZeros(outputFilled_, ahead - outputFilled_);
            outputFilled_ = ahead;
        }
    }

    // Writes the inflated bytes up to `end` and lets go of their pages.
    void WriteOutput(std::size_t end) {
        if (end <= outputWritten_) return;
        const unsigned char* data = output_.start() + outputWritten_;
        const std::size_t length = end - outputWritten_;
        crc_ = libdeflate_crc32(crc_, data, length);
        if (failure_.empty()) {
            std::string failure = write_(data, length);
            if (!failure.empty()) Fail(std::move(failure));
        }
        Release(output_, outputWritten_ / pageSize_ * pageSize_, end / pageSize_ * pageSize_);
        outputWritten_ = end;
    }

    int faults_;
    Region& input_;
    Region& output_;
    std::uint64_t compressedSize_;
    const std::string& path_;
    const CompressedReader& read_;
    const InflatedWriter& write_;
    const std::size_t pageSize_;
    std::vector<unsigned char> chunk_;
    std::size_t inputFilled_ = 0;
    std::size_t inputReleased_ = 0;
    std::size_t outputFilled_ = 0;
    std::size_t outputWritten_ = 0;
    std::uint32_t crc_ = 0;
    std::string failure_;
    bool abandoned_ = false;
    std::atomic<bool> finished_{false};
};

// A userfaultfd for faults in user mode only, which needs no privilege.
int OpenFaultReports() {
    const long fd = ::syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK | UFFD_USER_MODE_ONLY);
    if (fd < 0) return -1;
    uffdio_api api{};
    api.api = UFFD_API;
    if (::ioctl(static_cast<int>(fd), UFFDIO_API, &api) != 0) {
        ::close(static_cast<int>(fd));
        return -1;
    }
    return static_cast<int>(fd);
}

bool Register(int faults, const Region& region) {
    uffdio_register reg{};
    reg.range.start = reinterpret_cast<std::uintptr_t>(region.start());
    reg.range.len = region.length();
    reg.mode = UFFDIO_REGISTER_MODE_MISSING;
    if (::ioctl(faults, UFFDIO_REGISTER, &reg) != 0) return false;
    return (reg.ioctls & (std::uint64_t{1} << _UFFDIO_COPY)) != 0;
}

}  // namespace

FaultedInflation InflateThroughFaults(libdeflate_decompressor* decompressor,
                                      std::uint64_t compressedSize, std::uint64_t size,
                                      const std::string& path, const CompressedReader& read,
                                      const InflatedWriter& write) {
    FaultedInflation result;
    Region input(compressedSize);
    Region output(size);
    if (!input.start() || !output.start()) return result;
    FileDescriptor faults(OpenFaultReports());
    FileDescriptor stop(::eventfd(0, EFD_CLOEXEC));
    if (faults.get() < 0 || stop.get() < 0 || !Register(faults.get(), input) ||
        !Register(faults.get(), output))
        return result;

    FaultHandler handler(faults.get(), input, output, compressedSize, path, read, write);
    std::thread answering;
    try {
        answering = std::thread([&] { handler.Run(stop.get()); });
    } catch (const std::system_error&) {
        return result;
    }
    result.used = true;
    std::size_t produced = 0;
    const libdeflate_result inflated = libdeflate_deflate_decompress_ex(
        decompressor, input.start(), static_cast<std::size_t>(compressedSize), output.start(),
        static_cast<std::size_t>(size), nullptr, &produced);
    handler.Finished();
    const std::uint64_t one = 1;
    while (::write(stop.get(), &one, sizeof one) < 0 && errno == EINTR) {}
    answering.join();
    if (inflated == LIBDEFLATE_SUCCESS) handler.WriteRest(produced);
    result.failure = handler.failure();
    if (result.failure.empty() && inflated == LIBDEFLATE_INSUFFICIENT_SPACE)
        result.failure = "damaged entry " + path + ": wrong length";
    else if (result.failure.empty() && inflated != LIBDEFLATE_SUCCESS)
        result.failure = "damaged entry " + path + ": invalid compressed data";
    result.produced = produced;
    result.crc = handler.crc();
    return result;
}

}  // namespace unzip_library
