/*
 * Refuses runs where an output would overwrite the input or another output. identify() reduces
 * each path to an Identity: device and inode when the file exists, otherwise a normalised absolute
 * path. find_output_conflict identifies the input once, then each non-empty output in turn. It
 * checks each output against the input first and then against every earlier output, and returns
 * the first clash it finds.
 */
#include "app/output_conflicts.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "platform/output/output_file.h"

namespace app {
namespace {

// A path's identity: an existing file by device and inode, so hard links and different spellings
// of one file match; a missing one by its resolved path.
struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;  // absolute, links followed (when it does not exist)

    bool operator==(const Identity& other) const {
        if (exists != other.exists) return false;
        // An existing file never equals a missing one, and only missing files are compared by
        // path.
        return exists ? device == other.device && inode == other.inode : path == other.path;
    }
};

// Nothing for a character device, which any number of outputs may share.
std::optional<Identity> identify(const std::string& name) {
    Identity id;
    struct stat st;
    if (::stat(name.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode)) return std::nullopt;
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        return id;
    }
    // stat failed, so the file is taken as not yet existing.
    std::string followed = name;
    platform::follow_links(followed);
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(followed, ec);
    id.path = std::filesystem::weakly_canonical(absolute, ec).string();
    // If weakly_canonical fails, the lexically normalised absolute path stands in, so two
    // spellings such as a/./b and a/b still match.
    if (ec) id.path = absolute.lexically_normal().string();
    return id;
}

}  // namespace

std::string find_output_conflict(const NamedPath& input, const std::vector<NamedPath>& outputs) {
    const std::optional<Identity> input_id = identify(input.path);
    std::vector<std::optional<Identity>> ids;
    for (const NamedPath& output : outputs) {
        if (output.path.empty()) {
            // An empty slot keeps ids[i] aligned with outputs[i] for the message below.
            ids.emplace_back();
            continue;
        }
        ids.push_back(identify(output.path));
        const std::optional<Identity>& id = ids.back();
        if (!id) continue;
        if (input_id && *id == *input_id) return output.option + " names the input file: " + output.path;
        // The bound leaves out the entry just pushed, which is the output itself.
        for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
            if (ids[i] && *ids[i] == *id) {
                return outputs[i].option + " and " + output.option + " name the same file: " + output.path;
            }
        }
    }
    return {};
}

}  // namespace app
