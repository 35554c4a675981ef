#include "formats/output_set.h"

#include <cstdio>

#include "platform/output/output_file.h"

namespace formats {

struct OutputSet::File {
    std::string target;
    std::unique_ptr<platform::OutputFile> output;
    bool failed = false;
};

OutputSet::OutputSet() = default;
OutputSet::~OutputSet() = default;

int OutputSet::open(const std::string& target, std::string& error) {
    auto file = std::make_unique<File>();
    file->target = target;
    std::string reason;
    file->output = platform::OutputFile::create(target, &reason);
    if (!file->output) {
        error = "cannot write " + target + ": " + reason;
        return -1;
    }
    files_.push_back(std::move(file));
    targets_.push_back(target);
    return static_cast<int>(files_.size()) - 1;
}

bool OutputSet::write(int index, const void* data, std::size_t size) {
    File& f = *files_.at(static_cast<std::size_t>(index));
    if (!f.failed && size > 0 && !f.output->write(data, size)) f.failed = true;
    return !f.failed;
}

bool OutputSet::commit(const std::string& last_target, std::string& error) {
    // Every file flushed before any is renamed: a full disk shows here and
    // leaves every target as it was.
    for (auto& f : files_) {
        std::FILE* stream = f->output->stream();
        if (f->failed || std::fflush(stream) != 0 || std::ferror(stream)) {
            // The commit fails too, and gives the first failed write's reason.
            std::string reason = "write error";
            f->output->commit(&reason);
            error = "cannot write " + f->target + ": " + reason;
            return false;
        }
    }
    // Companions first: the output never names a companion that is not
    // there yet.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto& f : files_) {
            if ((f->target == last_target) != (pass == 1)) continue;
            std::string reason;
            if (!f->output->commit(&reason)) {
                error = "cannot write " + f->target + ": " + reason;
                return false;
            }
        }
    }
    return true;
}

}  // namespace formats
