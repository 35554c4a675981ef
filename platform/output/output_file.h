// A file that is written whole or not at all.
//
// The bytes go to a temporary file beside the target (an unnamed O_TMPFILE
// where the file system allows, else a dot-file named after the target,
// ".NAME.XXXXXX.part"), and commit() renames it over the target only once
// every write, the flush, the fsync and the close have succeeded. Until
// then an existing target keeps its bytes; an OutputFile destroyed without
// a commit removes its temporary. Symbolic links in the target's name are
// followed first, so a link stays a link and points at the new file. A
// character device (/dev/null, /dev/full, a terminal) is written directly.
// Any other kind of special file (a directory, a FIFO, a socket, a block
// device) is refused.
//
// Depends on nothing but the C++ library and POSIX, so that any program
// part that writes a file can use it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace platform {

struct OutputOptions {
    // fsync the temporary before the rename, so that the new contents are
    // on the disk before the old ones go. Off for files that are cheap to
    // redo (numbered animation frames).
    bool fsync = true;
    // Use an unnamed O_TMPFILE where the file system offers one. Off: always
    // a named dot-file (the fallback, chosen by tests to exercise it).
    bool unnamed_temporary = true;
};

// path with the symbolic links of its last component followed (as far as
// they lead: a dangling link gives the name it points at). False with errno
// set on a loop or an unreadable link.
bool follow_links(std::string& path);

class OutputFile {
public:
    using Options = OutputOptions;

    // Opens the temporary for target. nullptr on failure, with *error set
    // to the reason alone (strerror-style text such as "No space left on
    // device", or "it is a folder"), without the file name.
    static std::unique_ptr<OutputFile> create(const std::string& target, std::string* error,
                                              Options options = {});
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The stream to write to (binary). Owned by this object: never fclose it.
    std::FILE* stream() const { return stream_; }
    // fwrite of size bytes; false on a short write.
    bool write(const void* data, std::size_t size);

    // Flushes, checks the stream, fsyncs, gives the file the permission
    // bits of the target it replaces (0666 less the umask for a new one)
    // and renames it over the target. False with *error set (the reason
    // alone) on failure; the temporary is then removed and the target is
    // untouched. Once only.
    bool commit(std::string* error);
    // The same, except that an existing target is never replaced: then it
    // fails with errno_value() == EEXIST (and *error "File exists"), the
    // target untouched and the temporary removed as on any failure; the
    // caller may write another OutputFile for another name.
    bool commit_new(std::string* error);

    // errno of the last failure (0 when none).
    int errno_value() const { return errno_value_; }
    // errno of the first write through stream() or write() that failed (0
    // when none): the reason to give when a library writing to stream()
    // reports only that it failed.
    int write_errno() const { return write_errno_; }
    // The name as given, and the file finally written (links followed).
    const std::string& target() const { return target_; }
    const std::string& resolved() const { return resolved_; }
    // True for a character device written in place.
    bool is_device() const { return device_; }

    // Removes the named temporaries of every live OutputFile. Only unlink()
    // (async-signal-safe): for a signal handler that is about to _exit.
    // Unnamed temporaries vanish by themselves when the process ends.
    static void remove_temporaries_on_signal();

private:
    OutputFile() = default;
    bool open(const std::string& target, std::string* error, Options options);
    bool open_stream(std::string* error);
    bool finish(bool replace, std::string* error);
    bool fail(int code, std::string* error);
    void drop() noexcept;
    static ssize_t write_cookie(void* self, const char* data, std::size_t size);

    std::string target_;
    std::string resolved_;
    std::string temp_name_;  // named temporary while one exists
    int dir_fd_ = -1;        // the target's folder
    int fd_ = -1;
    std::FILE* stream_ = nullptr;  // buffered writes to fd_
    int write_errno_ = 0;          // the first failed write's errno
    Options options_;
    bool unnamed_ = false;
    bool device_ = false;
    bool done_ = false;
    int errno_value_ = 0;
    int slot_ = -1;  // index in the signal handler's list of temporaries
};

}  // namespace platform
