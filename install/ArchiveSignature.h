// mUpd: the signature check of an archive before an installer opens it, and
// what the installers read once it passed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/cUnzip.h"

namespace kv::mUpd {

// An archive an installer may install. Under signatures it is held open
// from the check to the end of the installation and every reader (the
// listing, the layout check, each extraction thread) reads through that one
// descriptor: what is installed is exactly what was checked, whatever
// happens to the name in the download folder meanwhile. Where others could
// change the file's bytes (a download folder or a file that others may
// write, another owner, a network file system), the descriptor is a private
// unnamed copy made and hashed in one pass. Without signatures the archive
// is read by its name, as it always was.
class AcceptedArchive {
public:
    AcceptedArchive(std::string path, std::string item) : path_(std::move(path)), item_(std::move(item)) {}
    ~AcceptedArchive();
    AcceptedArchive(AcceptedArchive&& other) noexcept;
    AcceptedArchive& operator=(AcceptedArchive&&) = delete;
    AcceptedArchive(const AcceptedArchive&) = delete;
    AcceptedArchive& operator=(const AcceptedArchive&) = delete;

    const std::string& Path() const { return path_; }
    const std::string& Item() const { return item_; }
    // -1 when the archive was not checked: it is read by its name.
    int Descriptor() const { return fd_; }
    bool PrivateCopy() const { return privateCopy_; }
    // The trusted comment's timestamp; -1 when not checked.
    int64_t SignatureTimestamp() const { return timestamp_; }

    // Points the extractor at the archive (ZipFile, through the descriptor
    // when there is one).
    void PointAt(cUnzip& unzip) const;

    // Deletes the archive from the download folder once it is installed (or
    // found to hold nothing to install): through the descriptor when it is
    // the checked file itself, which is given up then.
    void DeleteFromDownloads();

private:
    friend std::optional<AcceptedArchive> AcceptArchive(const std::string&, const std::string&);
    std::string path_;
    std::string item_;
    int fd_ = -1;
    bool privateCopy_ = false;
    int64_t timestamp_ = -1;
};

// When archives must be signed, an archive is installed only once its
// signature verifies with one of the publisher's keys, its trusted comment
// names it (file:<its name in the download folder>) and its timestamp is not
// older than the one of the archive installed last for the same item (a
// module key, or PackageItem of a package). A refused archive goes from the
// download folder with its signature, so that a damaged, forged or replayed
// file is not tried again and again; only when the keys themselves cannot be
// known does it stay, as nothing is known against it then. Every refusal is
// reported and marks the run incomplete.
std::optional<AcceptedArchive> AcceptArchive(const std::string& archivePath,
                                             const std::string& item);

// After an archive was installed: keeps its signature timestamp as the item's
// last one in the state file (read, the one item changed, written in one
// step). Nothing for an archive that was not checked.
void RecordInstalled(const AcceptedArchive& archive);

// Whether a file open as `fd` in `folder` could have its bytes changed by
// someone else while it is read.
bool OthersMayChange(int fd, const std::string& folder);

}  // namespace kv::mUpd
