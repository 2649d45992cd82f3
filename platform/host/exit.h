// The one way out of the process. Whatever ends the door (the orderly end, a runtime error,
// Ctrl-Break, SIGINT or SIGTERM) runs the registered restore hooks, newest first, exactly
// once, so the serial line and the sysop's terminal are given back as they were found.
#pragma once

#include <string_view>

namespace tavlin::pc {

using RestoreHook = void (*)();

// Registers a hook; registering the same hook twice keeps one entry.
void RegisterExitRestore(RestoreHook hook);
void UnregisterExitRestore(RestoreHook hook);
// Runs every hook once (newest first) and forgets them; later calls run nothing.
void RunExitRestores();

// Ends the process with this status after the restore hooks.
[[noreturn]] void ExitProcess(int status);
// "Runtime error N" on the local screen and on standard error, then ExitProcess(N).
// code is 1..255.
[[noreturn]] void RuntimeError(int code);

// Where a message for the local screen goes ("Runtime error N", "^C"): the sysop's console
// hands its writer here at start, since the exit path knows no screen. Null: nowhere.
using LocalMessageHook = void (*)(std::string_view line);
void SetLocalMessageHook(LocalMessageHook hook);

// Installs the handlers of SIGINT, SIGTERM (Ctrl-Break) and SIGPIPE (ignored).
void InstallBreakHandlers();
// Asks for the Ctrl-Break end; safe from a signal handler or another thread.
void RequestBreak();
bool BreakRequested();
// If a break was asked for: "^C" and a line end on the local screen, then ExitProcess(255).
// Called by the waits and the console, where the main line can stop safely.
void CheckBreak();

// True from the moment ExitProcess has begun: waits on the way out must stay short.
bool Exiting();

// SIGHUP: the BBS hung the caller up (closed the terminal that carries the caller, or ended
// the session on whatever line it is). Every line reads this as a lost carrier.
bool HangupReceived();
// A descriptor that becomes readable when SIGHUP comes, for a thread that waits in poll():
// never drained, never closed. Created by InstallBreakHandlers, or by the first call.
int HangupFd();

}  // namespace tavlin::pc
