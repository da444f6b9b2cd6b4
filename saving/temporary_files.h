// Interrupt cleanup: the temporaries a signal must not leave behind.
#pragma once

namespace vospera {

// The temporary files of saves in progress, so that an interrupted process leaves none behind.
// Registering and forgetting are thread-safe: several saves may run at once.

// Installs handlers for SIGINT, SIGTERM and SIGHUP that delete every registered temporary file and
// then end the process by the same signal with its default action (so the parent sees the signal
// as the cause, as without the handler). A signal the process ignores stays ignored. Call once,
// early in main; calling again changes nothing.
void install_interrupt_cleanup();

// Records `path` (a file this process has just created) until forget_temporary_file is called
// with the returned ticket. Returns -1 when the path is too long to record or every slot is in use
// (more than kTemporaryFileSlots saves at once); the save then runs without this protection.
int register_temporary_file(const char* path) noexcept;
void forget_temporary_file(int ticket) noexcept;

inline constexpr int kTemporaryFileSlots = 256;

}  // namespace vospera
