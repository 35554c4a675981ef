// The DOS keyboard calls over standard input.
//
// When standard input is a terminal it is switched to raw, unbuffered,
// no-echo input on first use (and restored by tty_guard); otherwise its bytes
// are the keys. At the end of input no key is waiting and a blocking read
// returns -1 at once.
#pragma once

#include <deque>

#include "platform/machine.h"

namespace platform {

class StdinKeyboard final : public Keyboard {
public:
    explicit StdinKeyboard(int fd = 0) : fd_(fd) {}
    ~StdinKeyboard() override;
    bool key_waiting() override;
    int read_key() override;
    bool input_ended() override { return ended_ && pending_.empty(); }

private:
    void prepare();
    bool fill(int timeout_ms);

    int fd_;
    bool prepared_ = false;
    bool raw_ = false;
    bool ended_ = false;
    std::deque<unsigned char> pending_;
};

}  // namespace platform
