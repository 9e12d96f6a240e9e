#pragma once

#include <string>
#include <system_error>

// Failing file operations on purpose, to see what the library makes of it.
// Two places are watched: every file operation SQLite makes (through a VFS
// that becomes SQLite's default, beneath the library's cipher VFS) and the
// system calls of the library's platform layer (through its table of
// system calls).
namespace Norvak::test {

enum class Fault {
    // Every watched operation counts; the one at the chosen count fails once
    // with an I/O error, and the ones after it succeed.
    IoError,
    // Only writes count; from the chosen one on, every write fails with "disk
    // full" until the fault is cleared.
    DiskFull,
    // As DiskFull, but the chosen write puts its first half in the file
    // before it fails.
    ShortWrite,
    // Only writes count; the chosen one puts its bytes in the file up to a
    // 512-byte boundary near its middle and fails with an I/O error; the
    // ones after it succeed.
    TornWrite,
};

const char* NameOf(Fault fault);

// The system's reason that the failing calls of `fault` give (errno), as the
// system gives it: no space left for a full disk and a short write, an I/O
// error otherwise.
std::error_code ReasonOf(Fault fault);

// Puts the watching VFS and system calls in place. Must run before the
// library first uses SQLite, which takes the default VFS of that moment.
void InstallFaultInjection();

// Fails the `at`-th watched operation (1-based) from now on as `fault` says.
void ArmFault(Fault fault, long at);

// Counts the SQLite file operations on files whose names hold `name` (the
// audit log and its journal) as the audit log's.
void WatchAuditLog(const std::string& name);

// True when the armed operation was reached on the audit log's files; read
// it before ClearFault.
bool FaultReachedAuditLog();

// The number of operations counted since ArmFault; read it before
// ClearFault. Arming a fault that is never reached counts an operation's
// fault points.
long FaultPointsSeen();

// Stops failing; true when the armed operation was reached.
bool ClearFault();

// Power loss: from ArmPowerLoss on, what is written to a file in `folder`
// counts as kept only once the file is synced, and a create, rename or
// unlink in `folder` only once the folder is synced (VolatileDisk.h). Each
// sync (of a file or a folder, through SQLite or the platform layer) is a
// point where the power may go, and so is each rename, before the sync of
// its folder. At the `at`-th (1-based) it goes: `folder` is set back to what
// a power cut leaves of it (its durable entries with their durable content;
// `Cut::Torn`: every change since, the last write torn at a 512-byte
// boundary) and the process ends at once with status kPowerCutStatus, as
// if the machine stopped. Syncs then do nothing else: what they keep is
// decided here.
enum class Cut { Clean, Torn };
constexpr int kPowerCutStatus = 86;

const char* NameOf(Cut cut);

void ArmPowerLoss(const std::string& folder, long at, Cut cut);

// The power goes now, between syncs, and the process goes on: for a check
// of what an operation that returned left on the disk.
void CutPower();

}  // namespace Norvak::test
