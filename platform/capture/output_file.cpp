/*
 * Checks that a capture path can be written by opening it for appending, then removes the file
 * again if the check created it.
 */
#include "platform/capture/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

bool prepare_output_file(const std::string& path, std::string& error) {
    struct stat st;
    const bool existed = ::stat(path.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    // Appending leaves an existing file's bytes alone.
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::fclose(f);
    if (!existed) ::unlink(path.c_str());
    return true;
}

}  // namespace platform
