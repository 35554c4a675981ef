// The choice of where the screen goes and where the keys come from.
#pragma once

#include <memory>
#include <string>

#include "platform/machine.h"

namespace platform {

enum class DisplayKind {
    automatic,  // the best one that opens
    none,       // headless: keys from standard input, picture nowhere
};

struct BackendOptions {
    DisplayKind kind = DisplayKind::automatic;
    std::string title;  // window title or similar
};

// A keyboard and, for a visible display, a presenter. Owns both.
class Backend {
public:
    virtual ~Backend() = default;
    virtual Keyboard& keyboard() = 0;
    virtual Presenter* presenter() { return nullptr; }
};

// Opens the requested display. On failure returns null and sets error to a
// one-line reason.
std::unique_ptr<Backend> open_backend(const BackendOptions& options, std::string& error);

}  // namespace platform
