// How the program ends from deep inside a run: the message has been
// printed; main returns the status (so every exit is a normal process exit
// with the stack unwound and streams flushed).
#pragma once

namespace app {

struct ExitRequest {
    int status;
};

// Exit statuses.
constexpr int kStatusOk = 0;
constexpr int kStatusUsage = 1;
constexpr int kStatusSceneEnded = 2;
constexpr int kStatusCannotOpen = 3;
constexpr int kStatusInvalidScene = 4;
constexpr int kStatusOutput = 5;
// Ended by signal n: kStatusSignal + n.
constexpr int kStatusSignal = 128;

}  // namespace app
