/*
 * Writes a file so that the target changes only on commit. open() follows symbolic links, refuses
 * folders, FIFOs, sockets and block devices, and writes character devices in place. Any other
 * target gets a temporary in the same folder, either unnamed (O_TMPFILE, when /proc/self/fd is
 * reachable) or named .NAME.XXXXXX.part. Writes pass through a stdio stream over write_cookie,
 * which remembers the first errno. finish() flushes, optionally fsyncs, copies the old file's
 * permission bits, then links or renames the temporary into place, replacing or not. Named
 * temporaries sit in a fixed table that remove_temporaries_on_signal() walks.
 */
#include "platform/output/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// The named temporaries that exist right now, for the signal handler. A
// slot is claimed by create() and holds a name only between the temporary's
// creation and its rename or removal; both happen with signals blocked, so
// the handler never sees a half-written name nor misses a file.
constexpr int kSlots = 64;
// Room for one file name plus its terminator; open() refuses any base name of 256 bytes or more.
constexpr std::size_t kNameBytes = 256;  // NAME_MAX + 1
struct TempSlot {
    // claimed: the slot belongs to an OutputFile; named: name holds a file that exists in dir_fd
    // and that the handler must unlink.
    std::atomic<bool> claimed{false};
    std::atomic<bool> named{false};
    int dir_fd = -1;
    char name[kNameBytes] = {};
};
// Static storage, so the handler reads it without allocating; past the device check, at most 64
// files can be open at once, and the next one fails with EMFILE.
TempSlot slots[kSlots];

int claim_slot() {
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        // The atomic exchange means two threads never take the same slot.
        if (slots[i].claimed.compare_exchange_strong(expected, true)) return i;
    }
    return -1;
}

// Blocks every signal for the life of the object.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t all;
        sigfillset(&all);
        // The old mask is saved so the destructor restores exactly what was in force, including
        // signals already blocked.
        pthread_sigmask(SIG_BLOCK, &all, &old_);
    }
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t old_;
};

}  // namespace

// Follows links on the last component only, so the temporary is made beside the real file and the
// rename replaces that file, not the link. True when the path ends at a non-link or at nothing
// (ENOENT, as with a dangling link); otherwise false with errno set.
bool follow_links(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
        if (!S_ISLNK(st.st_mode)) return true;
        char buffer[4096];
        const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
        if (n < 0) return false;
        // A full buffer may hide a cut-off target, so it counts as too long.
        if (static_cast<std::size_t>(n) == sizeof buffer) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string link(buffer, static_cast<std::size_t>(n));
        if (link.empty()) {
            errno = ENOENT;
            return false;
        }
        const std::size_t slash = path.rfind('/');
        // A relative link is relative to the link's folder: path a/b/out.png with link x.png
        // becomes a/b/x.png.
        if (link[0] != '/' && slash != std::string::npos) link = path.substr(0, slash + 1) + link;
        path = std::move(link);
    }
    errno = ELOOP;
    return false;
}

namespace {

// 64 bits that differ between calls and processes, for temporary names.
std::uint64_t name_noise() {
    static std::atomic<std::uint64_t> counter{0};
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Time, pid and a call counter are mixed, so two calls with the same clock reading still
    // differ.
    std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(::getpid()) << 40) ^
                      (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
    // splitmix64 finaliser: every input bit moves every output bit.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// ".NAME.XXXXXX.part" in buffer (the target's name cut so that the whole
// fits in one file name).
void temp_name(const std::string& base, char (&buffer)[kNameBytes]) {
    constexpr int kBaseMax = 200;
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t noise = name_noise();
    char tag[7];
    // Six base-36 digits, lowest first: noise 37 gives the tag bbaaaa.
    for (int i = 0; i < 6; ++i, noise /= 36) tag[i] = kDigits[noise % 36];
    tag[6] = '\0';
    // The base is cut to 200 bytes: 1 + 200 + 1 + 6 + 5 = 213 bytes plus the terminator fit in
    // kNameBytes.
    std::snprintf(buffer, sizeof buffer, ".%.*s.%s.part", kBaseMax, base.c_str(), tag);
}

bool proc_fd_available() {
    // Checked once per process: an unnamed temporary is later linked in through /proc/self/fd, so
    // it is used only when that folder is reachable.
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::create(const std::string& target, std::string* error,
                                               Options options) {
    std::unique_ptr<OutputFile> file(new OutputFile());
    // A failed open() has already released what it took, so the object is simply discarded.
    if (!file->open(target, error, options)) return nullptr;
    return file;
}

bool OutputFile::open(const std::string& target, std::string* error, Options options) {
    target_ = target;
    options_ = options;
    resolved_ = target;
    if (target.empty()) return fail(ENOENT, error);
    if (!follow_links(resolved_)) return fail(errno, error);

    struct stat st;
    // Links were followed above, so resolved_ names the file that will be replaced.
    if (::stat(resolved_.c_str(), &st) == 0) {
        const char* refusal = nullptr;
        if (S_ISDIR(st.st_mode)) refusal = "it is a folder";
        else if (S_ISFIFO(st.st_mode)) refusal = "it is a FIFO (named pipe)";
        else if (S_ISSOCK(st.st_mode)) refusal = "it is a socket";
        else if (S_ISBLK(st.st_mode)) refusal = "it is a block device";
        // Refused without fail(): nothing is open yet, and the reason text is given directly
        // instead of strerror.
        if (refusal) {
            errno_value_ = EINVAL;
            if (error) *error = refusal;
            return false;
        }
        // A character device (a terminal, /dev/null) cannot be replaced, so it is written in place
        // with no temporary; device_ makes finish() only close it.
        if (S_ISCHR(st.st_mode)) {
            fd_ = ::open(resolved_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0) return fail(errno, error);
            device_ = true;
            return open_stream(error);
        }
        // An existing file that may not be written is not replaced either.
        if (::access(resolved_.c_str(), W_OK) != 0) return fail(errno, error);
    } else if (errno != ENOENT) {
        return fail(errno, error);
    }

    const std::size_t slash = resolved_.rfind('/');
    // 'out.png' gives '.', '/out.png' gives '/', 'a/b.png' gives 'a'.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : resolved_.substr(0, slash);
    const std::string base = slash == std::string::npos ? resolved_ : resolved_.substr(slash + 1);
    // A path ending in '/' has an empty base.
    if (base.empty()) return fail(EISDIR, error);
    if (base.size() >= kNameBytes) return fail(ENAMETOOLONG, error);
    // The folder is held open so that openat, renameat and the handler's unlinkat all act on this
    // folder, whatever later happens to the path.
    dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return fail(errno, error);
    slot_ = claim_slot();
    if (slot_ < 0) return fail(EMFILE, error);
    slots[slot_].dir_fd = dir_fd_;

    if (options.unnamed_temporary && proc_fd_available()) {
        // The file has no name in the folder until commit links it in; closing it unlinked
        // discards it.
        fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    }
    if (fd_ >= 0) {
        unnamed_ = true;
    } else {
        // Blocked across the loop so that no signal lands after openat made the file but before
        // named is set.
        SignalBlock block;
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            temp_name(base, slots[slot_].name);
            fd_ = ::openat(dir_fd_, slots[slot_].name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            // EEXIST means the random name was taken: another is tried, up to 100 times; any other
            // error stops the loop.
            if (fd_ < 0 && errno != EEXIST) break;
        }
        if (fd_ < 0) return fail(errno, error);
        slots[slot_].named.store(true);
    }
    return open_stream(error);
}

// The stream writes through write_cookie, which keeps the reason of the
// first failed write (a FILE* alone forgets it by the time it is closed).
bool OutputFile::open_stream(std::string* error) {
    // Only write is supplied: reads and seeks on the stream fail, and closing the stream leaves
    // fd_ open for finish().
    cookie_io_functions_t io{};
    io.write = write_cookie;
    stream_ = ::fopencookie(this, "wb", io);
    if (!stream_) return fail(errno, error);
    return true;
}

ssize_t OutputFile::write_cookie(void* cookie, const char* data, std::size_t size) {
    auto* self = static_cast<OutputFile*>(cookie);
    std::size_t done = 0;
    // Loops over partial writes, retrying on EINTR.
    while (done < size) {
        const ssize_t n = ::write(self->fd_, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A zero-byte write sets no errno, so it is recorded as EIO.
            if (self->write_errno_ == 0) self->write_errno_ = n < 0 ? errno : EIO;
            return 0;  // the stream's error indicator is set
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

OutputFile::~OutputFile() { drop(); }

bool OutputFile::write(const void* data, std::size_t size) {
    // False on a short write or when no stream is open (after a failure or a commit); the reason
    // comes out at commit.
    return stream_ && std::fwrite(data, 1, size, stream_) == size;
}

// commit replaces an existing target; commit_new refuses to.
bool OutputFile::commit(std::string* error) { return finish(true, error); }

bool OutputFile::commit_new(std::string* error) { return finish(false, error); }

bool OutputFile::fail(int code, std::string* error) {
    // A failed write's errno wins over the code of the call that noticed it, such as fclose.
    if (write_errno_ != 0) code = write_errno_;
    // A zero code becomes EIO, so a failure always has a reason.
    errno_value_ = code != 0 ? code : EIO;
    if (error) *error = std::strerror(errno_value_);
    drop();
    return false;
}

// Closes the stream first (its flush writes through fd_), then fd_, then removes a named temporary
// and frees the slot and folder. done_ makes any later commit fail with EINVAL.
void OutputFile::drop() noexcept {
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (slot_ >= 0) {
        TempSlot& slot = slots[slot_];
        if (slot.named.load()) {
            // Unlinking and clearing named happen with signals blocked, so the handler never sees
            // one without the other.
            SignalBlock block;
            ::unlinkat(dir_fd_, slot.name, 0);
            slot.named.store(false);
        }
        slot.dir_fd = -1;
        slot.claimed.store(false);
        slot_ = -1;
    }
    if (dir_fd_ >= 0) {
        ::close(dir_fd_);
        dir_fd_ = -1;
    }
    done_ = true;
}

bool OutputFile::finish(bool replace, std::string* error) {
    // A second commit, or one after a failure, fails with EINVAL.
    if (done_ || !stream_) return fail(EINVAL, error);
    // Everything that can fail about the contents is checked before the
    // file takes the target's place.
    errno = 0;
    // The error indicator catches an earlier failed write even when the final flush succeeds.
    const bool had_error = std::ferror(stream_) != 0;
    const int closed = std::fclose(stream_);  // flushes; fd_ stays open
    stream_ = nullptr;
    // For an earlier failed write, fail() takes write_errno_ instead of errno.
    if (had_error || closed != 0) return fail(errno, error);
    // A device is written in place: closing it is the whole commit.
    if (device_) {
        // fd_ is cleared before close so drop() never closes it a second time.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return fail(errno, error);
        drop();
        return true;
    }
    // The contents reach the disk before any name points to them.
    if (options_.fsync && ::fsync(fd_) != 0) return fail(errno, error);
    const std::size_t slash = resolved_.rfind('/');
    const char* base = resolved_.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    struct stat old;
    // Only an existing regular file's bits are copied; otherwise the temporary keeps 0666 less the
    // umask.
    if (::fstatat(dir_fd_, base, &old, 0) == 0 && S_ISREG(old.st_mode)) {
        // Ownership cannot be given away; the permission bits are kept.
        if (::fchmod(fd_, old.st_mode & 0777) != 0) return fail(errno, error);
    }
    TempSlot& slot = slots[slot_];
    // An unnamed temporary has no name to rename, so it gets one by linking its /proc/self/fd
    // entry.
    if (unnamed_) {
        char proc_path[64];
        std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd_);
        SignalBlock block;
        // commit_new links straight to the target, so an existing name makes it fail.
        if (!replace) {
            // link() never replaces an existing name.
            if (::linkat(AT_FDCWD, proc_path, dir_fd_, base, AT_SYMLINK_FOLLOW) != 0) {
                return fail(errno, error);
            }
            const int fd = fd_;
            fd_ = -1;
            // If close fails after the link, the name just made is removed, so a failed commit_new
            // leaves no target.
            if (::close(fd) != 0) {
                const int code = errno;
                ::unlinkat(dir_fd_, base, 0);  // the name this commit made
                return fail(code, error);
            }
            drop();
            return true;
        }
        // Linked in under a temporary name first, then renamed.
        int linked = -1;
        // A fresh random name is retried on EEXIST; the rename below then replaces the target in
        // one step, as for a named temporary.
        for (int attempt = 0; attempt < 100 && linked != 0; ++attempt) {
            temp_name(base, slot.name);
            linked = ::linkat(AT_FDCWD, proc_path, dir_fd_, slot.name, AT_SYMLINK_FOLLOW);
            if (linked != 0 && errno != EEXIST) break;
        }
        if (linked != 0) return fail(errno, error);
        // From here, drop() or the handler can remove this name.
        slot.named.store(true);
    }
    const int fd = fd_;
    fd_ = -1;
    // Closed before the rename, so a close failure leaves the old target in place.
    if (::close(fd) != 0) return fail(errno, error);
    SignalBlock block;
    int moved;
    if (replace) {
        // renameat replaces the target in one step: readers see the old file or the new one, never
        // a partial one.
        moved = ::renameat(dir_fd_, slot.name, dir_fd_, base);
    } else {
#ifdef RENAME_NOREPLACE
        moved = ::renameat2(dir_fd_, slot.name, dir_fd_, base, RENAME_NOREPLACE);
#else
        moved = -1;  // no renameat2 (the browser build's C library)
        errno = ENOSYS;
#endif
        // EINVAL: the file system lacks RENAME_NOREPLACE; ENOSYS: no renameat2 at all.
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // File systems without RENAME_NOREPLACE: link() never replaces
            // either.
            moved = ::linkat(dir_fd_, slot.name, dir_fd_, base, 0);
            // Both names now refer to the file; the temporary one is removed.
            if (moved == 0) ::unlinkat(dir_fd_, slot.name, 0);
        }
    }
    // named is still set here, so drop() inside fail() unlinks the temporary.
    if (moved != 0) return fail(errno, error);
    // Cleared before drop() so the name, now the target's, is not unlinked.
    slot.named.store(false);
    drop();
    return true;
}

// For a signal handler: only atomic loads and unlinkat, with no allocation or locking. Unnamed
// temporaries need nothing, since they vanish with the process.
void OutputFile::remove_temporaries_on_signal() {
    for (TempSlot& slot : slots) {
        if (slot.named.load()) ::unlinkat(slot.dir_fd, slot.name, 0);
    }
}

}  // namespace platform
