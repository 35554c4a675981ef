// Whole-or-nothing output files: the target keeps its old bytes until the
// commit, nothing is left beside it afterwards, links stay links, special
// files are refused or written directly, and a failed write changes nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/output/output_file.h"

namespace {

namespace fs = std::filesystem;
using platform::OutputFile;

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is flushed and closed at the end of the statement, before the next line
// runs.
void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

mode_t mode_of(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // stat follows links. Masking with 07777 drops the file-type bits and keeps the permissions
    // plus the setuid, setgid and sticky bits.
    return st.st_mode & 07777;
}

// Every test runs twice: the bool parameter chooses an unnamed or a named temporary through
// options().
class OutputFileTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name) {
            // Parameterized test names contain '/', as in Name/Unnamed, which would otherwise nest
            // the scratch folder a level deeper.
            if (c == '/') c = '_';
        }
        dir_ = fs::temp_directory_path() / ("output_file_test-" + std::to_string(::getpid()) + "-" + name);
        // Removing first clears anything an earlier run with the same pid left behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // A fixed umask of 022 makes new files 0644 (0666 masked), as the mode checks expect;
        // TearDown restores the caller's umask.
        old_umask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(old_umask_);
        fs::remove_all(dir_);
    }
    // Both kinds of temporary: unnamed (O_TMPFILE) and the named dot-file.
    OutputFile::Options options() const {
        OutputFile::Options o;
        o.unnamed_temporary = GetParam();
        return o;
    }
    std::unique_ptr<OutputFile> open(const fs::path& target) {
        std::string error;
        auto file = OutputFile::create(target.string(), &error, options());
        // EXPECT is used rather than ASSERT because this helper returns a value; callers ASSERT on
        // the pointer themselves.
        EXPECT_TRUE(file) << error;
        return file;
    }
    std::set<std::string> listing() const {
        std::set<std::string> names;
        // Names only, so any temporary left beside the target shows up as an extra entry.
        for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
        return names;
    }

    fs::path dir_;
    mode_t old_umask_ = 0;
};

TEST_P(OutputFileTest, NewFileAppearsOnlyAtCommitWithUmaskMode) {
    const fs::path target = dir_ / "new.bin";
    auto file = open(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("abc", 3));
    // Bytes sent through the FILE* from stream() land in the same temporary as those from write().
    std::fputs("def", file->stream());
    // Before commit the target does not exist at all, not even as an empty file.
    EXPECT_FALSE(fs::exists(target));
    std::string error;
    ASSERT_TRUE(file->commit(&error)) << error;
    EXPECT_EQ(slurp(target), "abcdef");
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(listing(), (std::set<std::string>{"new.bin"}));
}

TEST_P(OutputFileTest, ExistingFileKeepsItsBytesUntilCommitAndItsModeAfter) {
    const fs::path target = dir_ / "old.bin";
    put(target, "old contents");
    ::chmod(target.c_str(), 0640);
    auto file = open(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("new", 3));
    EXPECT_EQ(slurp(target), "old contents");
    std::string error;
    ASSERT_TRUE(file->commit(&error)) << error;
    EXPECT_EQ(slurp(target), "new");
    // The replacement keeps the old file's 0640 instead of the 0644 the umask would give.
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(listing(), (std::set<std::string>{"old.bin"}));
}

TEST_P(OutputFileTest, UncommittedFileLeavesNothingBehind) {
    const fs::path target = dir_ / "kept.bin";
    put(target, "precious");
    {
        auto file = open(target);
        ASSERT_TRUE(file);
        // Destroying the object without a commit discards the temporary; the second block does the
        // same without having written anything.
        ASSERT_TRUE(file->write("junk", 4));
    }
    {
        auto file = open(dir_ / "never.bin");
        ASSERT_TRUE(file);
    }
    EXPECT_EQ(slurp(target), "precious");
    EXPECT_EQ(listing(), (std::set<std::string>{"kept.bin"}));
}

TEST_P(OutputFileTest, LinksStayLinksAndDanglingLinksAreWrittenThrough) {
    put(dir_ / "real.bin", "old");
    fs::create_symlink("real.bin", dir_ / "link.bin");
    fs::create_symlink("absent.bin", dir_ / "dangling.bin");
    for (const char* name : {"link.bin", "dangling.bin"}) {
        auto file = open(dir_ / name);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write(name, std::strlen(name)));
        std::string error;
        ASSERT_TRUE(file->commit(&error)) << name << ": " << error;
        // Commit writes through the link, so the name stays a symlink and the data lands in the
        // file it points to; for the dangling link, that file is created.
        EXPECT_TRUE(fs::is_symlink(dir_ / name)) << name;
        EXPECT_EQ(slurp(dir_ / name), name);
    }
    EXPECT_EQ(slurp(dir_ / "real.bin"), "link.bin");
    EXPECT_EQ(slurp(dir_ / "absent.bin"), "dangling.bin");
    EXPECT_EQ(listing(), (std::set<std::string>{"real.bin", "link.bin", "absent.bin", "dangling.bin"}));
}

TEST_P(OutputFileTest, CommitNewNeverReplaces) {
    const fs::path taken = dir_ / "shot-0000.png";
    put(taken, "first");
    auto file = open(taken);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("second", 6));
    std::string error;
    // commit_new refuses an existing target and reports EEXIST both through errno_value and as the
    // strerror text.
    EXPECT_FALSE(file->commit_new(&error));
    EXPECT_EQ(file->errno_value(), EEXIST);
    EXPECT_EQ(error, std::strerror(EEXIST));
    file.reset();
    EXPECT_EQ(slurp(taken), "first");
    EXPECT_EQ(listing(), (std::set<std::string>{"shot-0000.png"}));

    const fs::path next = dir_ / "shot-0001.png";
    file = open(next);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("second", 6));
    ASSERT_TRUE(file->commit_new(&error)) << error;
    EXPECT_EQ(slurp(next), "second");
    EXPECT_EQ(mode_of(next), 0644u);
    EXPECT_EQ(listing(), (std::set<std::string>{"shot-0000.png", "shot-0001.png"}));
}

TEST_P(OutputFileTest, SpecialFilesAndImpossibleNamesAreRefused) {
    fs::create_directory(dir_ / "folder");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir_ / "socket").string();
    // sun_path is a fixed-size array, so a long temporary folder path would not fit in it.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A link that names itself, so resolving it fails with ELOOP.
    fs::create_symlink("loop", dir_ / "loop");
    struct {
        fs::path target;
        std::string reason;
    } const cases[] = {
        {dir_ / "folder", "it is a folder"},
        {dir_ / "fifo", "it is a FIFO (named pipe)"},
        {dir_ / "socket", "it is a socket"},
        {dir_ / "missing" / "x.bin", std::strerror(ENOENT)},
        {dir_ / "loop", std::strerror(ELOOP)},
        {"", std::strerror(ENOENT)},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(OutputFile::create(c.target.string(), &error, options())) << c.target;
        EXPECT_EQ(error, c.reason) << c.target;
    }
    ::close(sock);
    // No refused name leaves anything behind: the listing holds only the four entries made above.
    EXPECT_EQ(listing(), (std::set<std::string>{"folder", "fifo", "socket", "loop"}));
}

TEST_P(OutputFileTest, CharacterDevicesAreWrittenDirectly) {
    std::string error;
    auto null = OutputFile::create("/dev/null", &error, options());
    ASSERT_TRUE(null) << error;
    // A character device is written in place rather than through a temporary, and it is still a
    // character device after commit.
    EXPECT_TRUE(null->is_device());
    ASSERT_TRUE(null->write("x", 1));
    EXPECT_TRUE(null->commit(&error)) << error;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto full = OutputFile::create("/dev/full", &error, options());
    ASSERT_TRUE(full) << error;
    // The write result is ignored because the ENOSPC from /dev/full is expected to surface at
    // commit.
    full->write("x", 1);
    EXPECT_FALSE(full->commit(&error));
    EXPECT_EQ(error, std::strerror(ENOSPC));
}

// A file-size limit makes the writes fail as a full disk would.
TEST_P(OutputFileTest, FailedWriteLeavesTheOldFile) {
    const fs::path target = dir_ / "big.bin";
    put(target, "old");
    struct rlimit old_limit;
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    struct rlimit small = old_limit;
    // 4096 bytes is below the 10000-byte chunk written below, so the write runs into the limit.
    small.rlim_cur = 4096;
    // Ignoring SIGXFSZ makes writes past the limit fail with EFBIG instead of killing the process.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto file = open(target);
    bool committed = false;
    std::string error;
    if (file) {
        const std::string chunk(10000, 'z');
        file->write(chunk.data(), chunk.size());
        committed = file->commit(&error);
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    // The limit and the handler are restored before any ASSERT can return from the test, so a
    // failure cannot leave them set for later tests.
    ASSERT_TRUE(file);
    EXPECT_FALSE(committed);
    EXPECT_EQ(error, std::strerror(EFBIG));
    EXPECT_EQ(file->errno_value(), EFBIG);
    file.reset();
    // Once the failed file is destroyed, the target still holds its old bytes and no temporary
    // remains.
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(listing(), (std::set<std::string>{"big.bin"}));
}

// A process killed by a signal whose handler calls
// remove_temporaries_on_signal() leaves neither a temporary nor a changed
// target.
TEST_P(OutputFileTest, SignalHandlerRemovesTemporaries) {
    const fs::path target = dir_ / "sig.bin";
    put(target, "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction sa {};
        // A captureless lambda converts to the plain function pointer that sa_handler needs. _exit
        // skips destructors and atexit handlers, so only remove_temporaries_on_signal cleans up.
        sa.sa_handler = [](int) {
            OutputFile::remove_temporaries_on_signal();
            ::_exit(99);
        };
        ::sigaction(SIGTERM, &sa, nullptr);
        std::string error;
        auto file = OutputFile::create(target.string(), &error, options());
        // A second open file checks that the cleanup removes every temporary, not just the latest
        // one.
        auto other = OutputFile::create((dir_ / "other.bin").string(), &error, options());
        // The exit codes tell the cases apart: 1 means setup failed, 2 means raise returned
        // without the handler exiting, and 99 means the handler ran.
        if (!file || !other || !file->write("new", 3)) ::_exit(1);
        // Flushing puts the bytes into the temporary, so there is real content to clean up.
        std::fflush(file->stream());
        ::raise(SIGTERM);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 99);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(listing(), (std::set<std::string>{"sig.bin"}));
}

TEST_P(OutputFileTest, NamedTemporaryIsADotFileAfterTheTarget) {
    if (GetParam()) GTEST_SKIP() << "unnamed temporaries have no name";
    auto file = open(dir_ / "movie.gif");
    ASSERT_TRUE(file);
    const auto names = listing();
    ASSERT_EQ(names.size(), 1u);
    const std::string name = *names.begin();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(name.rfind(".movie.gif.", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 5), ".part") << name;
}

INSTANTIATE_TEST_SUITE_P(Temporaries, OutputFileTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

}  // namespace
