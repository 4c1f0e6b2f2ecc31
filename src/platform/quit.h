#pragma once
// Quit requests: a termination signal (SIGTERM, SIGINT) or the shell's own shutdown asks the
// whole program to end. Open message boxes close, the listeners stop what could hold the
// program up (a script that never returns), and when the process has not ended a short while
// later a line on stderr says what held it up and the process ends with exit code 0.
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Listeners run on the requesting thread (the signal watcher or the shell) and must only set
// flags or wake threads. A listener added after a request runs at once.
int AddQuitListener(std::function<void()> listener);
void RemoveQuitListener(int id);
// Describes what the program runs now (the script host names its script), for the line on
// stderr when the grace period ends. Empty function: none.
void SetQuitStallReporter(std::function<std::string()> reporter);

// Marks the quit, closes open message boxes, runs the listeners and, while the signal watcher
// runs, starts the grace period. Safe from any thread.
void RequestQuit();
bool QuitRequested();
// Forgets a request (tests).
void ClearQuitRequest();

// SIGTERM and SIGINT become quit requests served by a watcher thread. Called by the entry
// before any other thread starts; the uninstall stops the watcher and restores the defaults.
void InstallQuitSignals(uint32_t graceMs = 3000);
void UninstallQuitSignals();

}  // namespace platform
