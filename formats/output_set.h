// The files one conversion writes (the output and its companions): each is
// written to a temporary file beside its target, and only when every one
// is complete are they renamed over their targets, companions first. Until
// then, and on failure, no target changes; temporaries are removed when the
// set is destroyed uncommitted.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace formats {

class OutputSet {
public:
    OutputSet();
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // Starts the file for target; returns its number, or -1 with a reason.
    int open(const std::string& target, std::string& error);
    // Appends bytes; false on a write error (remembered for finish()).
    bool write(int file, const void* data, std::size_t size);
    // Completes every file (flushed, synced, closed) and renames each over
    // its target, the one named last_target last. False with a reason
    // naming the file; nothing is renamed then.
    bool commit(const std::string& last_target, std::string& error);

    const std::vector<std::string>& targets() const { return targets_; }

private:
    struct File;
    std::vector<std::unique_ptr<File>> files_;
    std::vector<std::string> targets_;
};

}  // namespace formats
