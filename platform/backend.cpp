#include "platform/backend.h"

#include "platform/stdin_keyboard.h"

namespace platform {
namespace {

class HeadlessBackend final : public Backend {
public:
    Keyboard& keyboard() override { return keyboard_; }

private:
    StdinKeyboard keyboard_;
};

}  // namespace

std::unique_ptr<Backend> open_backend(const BackendOptions& options, std::string& error) {
    switch (options.kind) {
        case DisplayKind::automatic:
        case DisplayKind::none:
            return std::make_unique<HeadlessBackend>();
    }
    error = "no such display";
    return nullptr;
}

}  // namespace platform
