/*
 * Holds the table of every command the tool knows and runs one parsed command line through a fixed
 * order of steps. Commands builds the table once; each entry pairs a name with its operand kinds,
 * whether it writes, its options, its help text and the function that runs it. Execute reads the
 * settings first, then checks the operands that must already exist, then refuses command lines
 * that would write over a file they read or over the audit log. Only then does it start the
 * library and, when files will be written, catch stop signals before running the command. Any of
 * these steps can throw, and a throw ends the command before the later steps run.
 */
#include "commands/CommandTable.h"

#include <string>

#include "cli/Failure.h"
#include "cli/OutputFormat.h"
#include "cli/Settings.h"
#include "cli/Signals.h"
#include "commands/DiffCommand.h"
#include "commands/InfoCommands.h"
#include "commands/ListCommands.h"
#include "commands/RecordCommands.h"
#include "commands/ReportCommand.h"
#include "commands/SealCommands.h"
#include "commands/TransferCommands.h"
#include "commands/VerifyCommand.h"
#include "files/Anchors.h"
#include "files/ByteStreams.h"
#include "files/CrossChecks.h"
#include "files/FileChecks.h"
#include "files/SealChecks.h"

namespace Norvak::cli {
namespace {

// Refuses a command line whose command would write over a file it reads or
// over the audit log: a record file loaded into itself, or an export written
// over the log, would be lost. `-o OUTPUT` counts as written after every
// operand. A folder, pipe, device or socket where a file is to be written is
// refused too.
void RefuseOverwrites(const Invocation& invocation) {
    // One path the command line names, and whether the command writes to it. Two read paths may
    // name the same file; a clash needs at least one written side.
    struct File {
        // Points into the invocation (an operand or an option value), not a copy, so the list must
        // not outlive the invocation it was built from.
        const std::string* path;
        // True for Made, Changed and Destination operands, for -o OUTPUT and for a written anchor;
        // false for everything only read.
        bool written;
    };
    // Filled in a fixed order: operands by position, then -o, then the anchor. That order decides
    // which path an error names first, since the later of two clashing paths is the one reported.
    std::vector<File> files;
    // Walks every operand given, which can be more than the command's listed kinds, as with
    // verify's FILE|DIR...
    for (std::size_t index = 0; index < invocation.operands.size(); ++index) {
        // Goes through KindOf rather than indexing operandKinds directly, since verify lists one
        // kind but takes any number of operands.
        const Operand kind = invocation.command->KindOf(index);
        const std::string& operand = invocation.operands[index];
        // A '-' Input is standard input, not a path, so it is left out of the comparison; a '-' in
        // any other position stays in and is compared as a name.
        if (kind != Operand::Input || operand != "-") {
            // ExistingFile, Path and a named Input are only read; the other three kinds are the
            // ones the command writes.
            files.push_back({&operand, kind == Operand::Made || kind == Operand::Changed ||
                                           kind == Operand::Destination});
        }
    }
    // An -o OUTPUT is written whatever the command's own access is, so it joins the list as
    // written even for a Reads command such as load.
    if (const std::string* output = invocation.Value(kOutputOption.name)) {
        files.push_back({output, true});
    }
    // An anchor path from WrittenAnchor is added as written; a null result adds nothing.
    if (const std::string* anchor = WrittenAnchor(invocation)) {
        files.push_back({anchor, true});
    }
    // An empty string stands for no configured log and turns the log check below off.
    // ConfiguredAuditLog throws UsageError for a NORVAK_AUDIT_LOG that is not UTF-8, but Settings,
    // built earlier in Execute, already refuses that case.
    const std::string logPath = ConfiguredAuditLog(invocation).value_or("");
    // Compares each path only with the ones before it, so each pair is met once: with three paths,
    // index 1 meets index 0 and index 2 meets indexes 0 and 1, three pairs in all.
    for (std::size_t later = 0; later < files.size(); ++later) {
        // Each written path comes up as the later one exactly once, so the folder, pipe, device
        // and socket check runs once per written path.
        if (files[later].written) {
            RefuseSpecialOutput(*files[later].path);
        }
        // The earlier side runs over indexes below the later one only, never the path itself, so a
        // path cannot clash with itself.
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            // The written test comes before SameFile, so pairs of read paths never reach it. For
            // diff FILE A B every operand is read, and the entry ids A and B are never looked up
            // as files.
            if ((files[earlier].written || files[later].written) &&
                SameFile(*files[earlier].path, *files[later].path)) {
                // The message names the later path, then the earlier one. For example, import
                // rec.db rec.db compares SOURCE (read, index 1) with FILE (Changed, index 0) and,
                // when SameFile finds them one file, throws 'rec.db is rec.db itself'.
                throw UsageError(*files[later].path + " is " + *files[earlier].path + " itself");
            }
        }
        // Only written paths are compared with the log. Reading the log as an operand, as audit
        // LOG does, is allowed; writing an anchor or an export over it is not.
        if (files[later].written && !logPath.empty() && SameFile(*files[later].path, logPath)) {
            throw UsageError(*files[later].path + " is the audit log " + logPath +
                             ", which the command would write over");
        }
    }
}

}  // namespace

// Built on the first call as a function-local static, whose initialization C++ makes thread-safe.
// It lives until the process exits, so the references and Command pointers taken from it stay
// valid.
const std::vector<Command>& Commands() {
    // Each entry's access decides whether Execute catches stop signals. The commands marked Writes
    // list kAuditLogOption and kNewAuditLogOption because StartLibrary makes an audit log for a
    // command that writes. The entries for verify, history and report are Reads, yet can still
    // write through -o, --anchor or --html; Execute checks those options separately.
    static const std::vector<Command> commands = {
        {
            .name = "create",
            .operands = "FILE",
            .minOperands = 1,
            .operandKinds = {Operand::Made},
            .access = Access::Writes,
            .options = {kForceOption, kAppKeyFileOption, kAuditLogOption, kNewAuditLogOption},
            .summary = "make a new record file",
            .description =
                "Makes the record file FILE with its first, blank working copy (the\n"
                "unpublished entry). A file already at FILE is left alone unless --force\n"
                "is given.",
            .run = RunCreate,
        },
        {
            .name = "save",
            .operands = "FILE [INPUT]",
            .minOperands = 1,
            .operandKinds = {Operand::Changed, Operand::Input},
            .access = Access::Writes,
            .options = {kActionOption, kAppKeyFileOption, kAuditLogOption, kNewAuditLogOption},
            .summary = "save content into the working copy",
            .description =
                "Saves the bytes of INPUT (standard input when INPUT is '-' or absent) as\n"
                "the content of the working copy of the record file FILE.",
            .run = RunSave,
        },
        {
            .name = "load",
            .operands = "FILE",
            .minOperands = 1,
            .operandKinds = {Operand::ExistingFile},
            .access = Access::Reads,
            .options = {kPublishedOption, kEntryOption, kOutputOption, kAppKeyFileOption},
            .summary = "write out the content of a version",
            .description =
                "Writes the content of the working copy of the record file FILE, or with\n"
                "--published of its earliest published version, or with --id of entry N,\n"
                "to standard output or OUTPUT. Content whose digest does not match is\n"
                "refused with exit status 3 and nothing is written. Changes no file but\n"
                "OUTPUT.",
            .run = RunLoad,
        },
        {
            .name = "publish",
            .operands = "FILE",
            .minOperands = 1,
            .operandKinds = {Operand::Changed},
            .access = Access::Writes,
            .options = {kAppKeyFileOption, kAuditLogOption, kNewAuditLogOption},
            .summary = "publish the working copy",
            .description =
                "Freezes the working copy of the record file FILE as a published version\n"
                "that never changes again, and starts the next working copy with the same\n"
                "content.",
            .run = RunPublish,
        },
        {
            .name = "verify",
            .operands = "FILE|DIR...",
            .minOperands = 1,
            .operandKinds = {Operand::Path},
            .access = Access::Reads,
            .options = {kIdOption, kJsonOption, kCsvOption, kRecursiveOption, kJobsOption,
                        kShardOption, kCheckAnchorOption, kTrustOption, kRequireOption,
                        kAppKeyFileOption},
            .summary = "check the digests of every entry",
            .description =
                "Recomputes the content digest and the field digest of every entry of the\n"
                "record file FILE, or of entry N only, and prints a verdict per entry.\n"
                "Exit status 3 when any digest does not match. Changes no file.\n"
                "With --anchor ANCHOR (one FILE only), also checks that FILE still holds\n"
                "every published version the anchor in ANCHOR (from history --anchor)\n"
                "covered, unchanged: exit status 3 when it was rolled back, truncated or\n"
                "had versions replaced. An import of an export drops all but the newest\n"
                "published version, so a file imported since fails too.\n"
                "\n"
                "Given more than one FILE, or --recursive, --jobs, --shard or --csv, checks\n"
                "every file (with --recursive every file under each DIR, in sorted order)\n"
                "on one thread per core and prints one line per file, in order: 'PATH: ok',\n"
                "'PATH: N of M entries failed' with the failed entries below it, or 'PATH:\n"
                "unreadable (REASON)' for a missing file, one that is not a record file or\n"
                "opens under another key, one without permission, a folder without\n"
                "--recursive, and every symbolic link (never followed);\n"
                "then 'N files: X ok, Y with findings, Z unreadable'. With --shard K/N only\n"
                "the files whose path (as given, or relative to DIR) has an FNV-1a 64\n"
                "hash of K-1 modulo N are checked, so N machines share an archive with no\n"
                "file checked twice or left out. --json gives one document with a 'files'\n"
                "array and a 'summary'; --csv one row per entry, path first. Exit status 3\n"
                "when any file has a finding or is unreadable.\n"
                "\n"
                "Seals (seal add) are listed below each file that has them, one line per\n"
                "seal: the version, meaning, principal, time (UTC), reason and verdict.\n"
                "Without --trust their signatures and contents are checked but not who\n"
                "signed: 'not-checked'. With --trust ALLOWED_SIGNERS (OpenSSH's format,\n"
                "as git uses for signed commits) each seal's key must be trusted there for\n"
                "its principal and namespace at its time: 'valid'; published versions\n"
                "without a seal are listed too. Exit status 3 for any seal whose version,\n"
                "history, chain or signature no longer matches, or whose key is not\n"
                "trusted; with --require MEANING also for any published version without a\n"
                "valid seal of MEANING. --json adds 'seals' and 'unsealed'; --csv, with\n"
                "--trust, a 'seals' column.",
            .run = RunVerify,
            .repeatsLast = true,
        },
        {
            .name = "seal add",
            .operands = "FILE",
            .minOperands = 1,
            .operandKinds = {Operand::Changed},
            .access = Access::Writes,
            .options = {kSealVersionOption, kMeaningOption, kReasonOption, kKeyOption, kAsOption,
                        kAppKeyFileOption, kAuditLogOption, kNewAuditLogOption},
            .summary = "seal a published version with a signing key",
            .description =
                "Seals the published version N of the record file FILE (default: the newest\n"
                "published version): signs with KEY a statement that binds the record, the\n"
                "version's digests and fields, every published version up to it, the\n"
                "seal before it, and WORD, TEXT, PRINCIPAL, the key and the time (UTC), in\n"
                "OpenSSH's SSHSIG format, and stores it in FILE with an audit event. KEY is\n"
                "an Ed25519 private key file made by ssh-keygen, whose passphrase is asked\n"
                "on the terminal when it has one, or the .pub file of a key that ssh-agent\n"
                "holds. A checker's allowed_signers file must name PRINCIPAL with the key\n"
                "for the seal to be valid (verify --trust). Owner and computer id are not\n"
                "sealed. The first seal adds two tables to FILE: releases before seals\n"
                "refuse the file from then on.",
            .run = RunSealAdd,
        },
        {
            .name = "seal show",
            .operands = "FILE",
            .minOperands = 1,
            .operandKinds = {Operand::ExistingFile},
            .access = Access::Reads,
            .options = {kSealIdOption, kOutDirOption, kAppKeyFileOption},
            .summary = "write out a seal for ssh-keygen to check",
            .description =
                "Writes the seal N of the record file FILE into the folder DIR (made when\n"
                "missing) as two files, the statement signed (DIR/seal-N) and its signature\n"
                "(DIR/seal-N.sig), and prints the ssh-keygen -Y verify command line that\n"
                "checks them against an allowed_signers file without Norvak. Changes no\n"
                "file but those two.",
            .run = RunSealShow,
        },
        {
            .name = "seal list",
            .operands = "FILE",
            .minOperands = 1,
            .operandKinds = {Operand::ExistingFile},
            .access = Access::Reads,
            .options = {kJsonOption, kCsvOption, kAppKeyFileOption},
            .summary = "list the seals of a record file",
            .description =
                "Lists the seals of the record file FILE as stored, one line each,\n"
                "separated by tabs: seal id, version, time (UTC), meaning, principal, key\n"
                "fingerprint and reason. Checks nothing (verify --trust does). Changes no\n"
                "file.",
            .run = RunSealList,
        },
        {
            .name = "history",
            .operands = "FILE",
            .minOperands = 1,
            .operandKinds = {Operand::ExistingFile},
            .access = Access::Reads,
            .options = {kJsonOption, kCsvOption, kWriteAnchorOption, kAppKeyFileOption},
            .summary = "list the entries of a record file",
            .description =
                "Lists the entries of the record file FILE, one line each, separated by\n"
                "tabs: id, published (yes or no), created, modified (UTC), user name,\n"
                "action, content size in bytes ('-' when nothing was saved) and whether\n"
                "both digests verify (ok or FAILED). Exit status 3 when any entry fails.\n"
                "With --anchor, also writes the anchor of the published versions to\n"
                "ANCHOR (see verify --anchor). Changes no file but ANCHOR.\n"
                "--json and --csv give each time as ISO 8601 UTC (empty when the stored\n"
                "text is not a time) beside the text stored ('created_stored'), the\n"
                "content's SHA-256 and both digests' verdicts.\n"
                "A file with seals also lists them as verify does without --trust ('seals'\n"
                "and 'unsealed' in JSON, a 'seals' column in CSV); exit status 3 for a seal\n"
                "with a finding.",
            .run = RunHistory,
        },
        {
            .name = "export",
            .operands = "FILE DEST",
            .minOperands = 2,
            .operandKinds = {Operand::ExistingFile, Operand::Destination},
            .access = Access::Writes,
            .options = {kAppKeyFileOption, kAuditLogOption, kNewAuditLogOption},
            .summary = "write a copy for another installation",
            .description =
                "Writes a copy of the record file FILE to DEST (replacing any file there),\n"
                "encrypted under the key prefix alone, so that any installation with the\n"
                "same key prefix can import it.",
            .run = RunExport,
        },
        {
            .name = "import",
            .operands = "FILE SOURCE",
            .minOperands = 2,
            .operandKinds = {Operand::Changed, Operand::ExistingFile},
            .access = Access::Writes,
            .options = {kAppKeyFileOption, kAuditLogOption, kNewAuditLogOption},
            .summary = "bring a file into a record file",
            .description =
                "Brings SOURCE into the record file FILE. An exported or plain record file\n"
                "replaces FILE, keeping only its working copy and newest published\n"
                "version, claimed for the current user and computer. Any other file's\n"
                "bytes become the content of FILE's working copy.",
            .run = RunImport,
        },
        {
            .name = "copy",
            .operands = "FILE DEST",
            .minOperands = 2,
            .operandKinds = {Operand::ExistingFile, Operand::Destination},
            .access = Access::Writes,
            .options = {kAppKeyFileOption, kAuditLogOption, kNewAuditLogOption},
            .summary = "copy a record file and claim the copy",
            .description =
                "Copies the record file FILE to DEST (replacing any file there) with every\n"
                "entry and its digests, and claims the copy for the current user and\n"
                "computer. The library writes no audit event for a copy.",
            .run = RunCopy,
        },
        {
            .name = "owner",
            .operands = "FILE",
            .minOperands = 1,
            .operandKinds = {Operand::ExistingFile},
            .access = Access::Reads,
            .options = {kAppKeyFileOption},
            .summary = "print the owner of a record file",
            .description = "Prints the owner named in the record file FILE (an empty line when it\n"
                           "names none). Changes no file.",
            .run = RunOwner,
        },
        {
            .name = "audit",
            .operands = "[LOG]",
            .minOperands = 0,
            .operandKinds = {Operand::Path},
            .access = Access::Reads,
            .options = {kVerifyOption, kJsonOption, kCsvOption, kAuditAnchorOption, kRecordsOption,
                        kAuditLogOption, kAppKeyFileOption},
            .summary = "list and check the events of an audit log",
            .description =
                "Lists every event of the audit log LOG (default: --audit-log, else\n"
                "NORVAK_AUDIT_LOG), one line each, separated by tabs: id, time (UTC), user\n"
                "name, event type and detail. With --verify, also recomputes each event's\n"
                "digest and reports events whose digest does not match, ids missing\n"
                "between events (rows deleted from the middle) and ids given out after the\n"
                "last event (rows deleted from the end); exit status 3 on any finding.\n"
                "--anchor ANCHOR writes the log's anchor to ANCHOR, a few lines to keep\n"
                "outside the log; with --verify it checks instead that the log still\n"
                "holds every event the anchor in ANCHOR covered, unchanged (a finding\n"
                "when the log was rolled back, truncated or had events replaced).\n"
                "--verify --records DIR (repeatable) cross-checks every record file under\n"
                "DIR (recursive, links not followed) against the log: a file holding\n"
                "fewer published versions than its 'Published' events since it was\n"
                "created or imported (a rollback), a path the log names under DIR where\n"
                "no file is (missing), seals and their 'Sealed version' events that\n"
                "differ; a copy (no event), a path logged relative to another folder or\n"
                "holding ' to ', and a file the key does not open are undecidable, not\n"
                "findings.\n"
                "--json and --csv give each time as ISO 8601 UTC beside the stored text;\n"
                "--csv has a row per event, and with --verify a row per range of deleted\n"
                "ids and per anchor finding, saying so in its 'finding' column.\n"
                "Changes no file but ANCHOR.",
            .run = RunAudit,
        },
        {
            .name = "diff",
            .operands = "FILE A B",
            .minOperands = 3,
            .operandKinds = {Operand::ExistingFile, Operand::Path, Operand::Path},
            .access = Access::Reads,
            .options = {kAppKeyFileOption},
            .summary = "compare two entries of a record file",
            .description = "Prints the id, published, modified, user, size and content SHA-256 of\n"
                           "entries A and B of the record file FILE (marked when the field digest\n"
                           "does not match) and whether their contents are identical; when both\n"
                           "contents are text (UTF-8 without NUL bytes) and differ, also their\n"
                           "unified diff ('--- FILE#A', '+++ FILE#B', 3 lines of context), unless\n"
                           "either passes 10 MiB or 20000 lines or the change passes 2000 lines.\n"
                           "Exit status, as diff(1): 0 identical, 1 different, 2 a usage error or\n"
                           "an entry or file that cannot be read; 3 when either content's digest\n"
                           "does not match (refused). Changes no file.",
            .run = RunDiff,
        },
        {
            .name = "info",
            .operands = "FILE",
            .minOperands = 1,
            .operandKinds = {Operand::ExistingFile},
            .access = Access::Reads,
            .options = {kJsonOption, kAppKeyFileOption},
            .summary = "tell what a record file, export or plain file holds",
            .description =
                "Looks into FILE without importing it and prints which key opens it (the\n"
                "database key: a record file of this installation; the key prefix: an\n"
                "export; none: a plain record file), how page 1 is laid out, the page\n"
                "size, owner and computer id, how many seals it holds (when any), then\n"
                "its entries as history lists them.\n"
                "A file that is not exactly a record file is refused before any of its\n"
                "rows is read. Exit status 3 when any entry's digests do not match.\n"
                "Opens FILE read-only: changes no file, not even to roll back a journal\n"
                "a killed writer left beside it (such a file is refused).",
            .run = RunInfo,
        },
        {
            .name = "report",
            .operands = "FILE|DIR",
            .minOperands = 1,
            .operandKinds = {Operand::Path},
            .access = Access::Reads,
            .options = {kHtmlOption, kTrustOption, kSignOption, kAuditLogOption, kAppKeyFileOption},
            .summary = "write an HTML evidence report",
            .description =
                "Checks the record file FILE, or every regular file under the folder DIR\n"
                "(links are not followed), and the audit log (--audit-log, else\n"
                "NORVAK_AUDIT_LOG, when set), and writes what it finds to OUT as one\n"
                "self-contained HTML file that prints to PDF: every entry's verdicts, the\n"
                "audit events over time with altered and deleted ones marked, and the\n"
                "files that cannot be read. Exit status 3 when anything has a finding or\n"
                "cannot be read; the report is written anyway.\n"
                "Each seal is shown beside its version (the signer's name, the date and\n"
                "time, the meaning) with its verdict, checked against ALLOWED_SIGNERS with\n"
                "--trust; the report says what it could not check. Prints the report's\n"
                "SHA-256 on standard error and writes it to OUT.sha256 (as sha256sum does);\n"
                "with --sign KEY (as seal add takes it) also writes OUT.sig, its SSHSIG\n"
                "signature in the namespace 'file' (ssh-keygen -Y verify -n file).\n"
                "Changes no file but OUT, OUT.sha256 and OUT.sig.",
            .run = RunReport,
        },
    };
    // A reference to the one static table; callers never receive a copy.
    return commands;
}

// Runs one parsed command line and returns its exit status. invocation.command must not be null,
// as it is dereferenced at once. A UsageError, Failure or Stopped thrown by any step passes to the
// caller unchanged.
int Execute(const Invocation& invocation) {
    const Command& command = *invocation.command;
    // Built first: it reads the application key part and the audit log name and sets the database
    // key without touching a file. A missing or refused setting therefore fails before any operand
    // is looked at, and the object stays alive so StartLibrary can use it after the checks.
    const Settings settings(invocation);
    // Only operands that must already exist are required here: ExistingFile, Changed, and an Input
    // other than '-'. Made and Destination may be absent, and Path operands (verify's folders,
    // audit's optional log, diff's entry ids) are left to the command.
    for (std::size_t index = 0; index < invocation.operands.size(); ++index) {
        const Operand kind = command.KindOf(index);
        const std::string& operand = invocation.operands[index];
        if (kind == Operand::ExistingFile || kind == Operand::Changed ||
            (kind == Operand::Input && operand != "-")) {
            // Runs before RefuseOverwrites, so an operand that must exist stops the command before
            // any two paths are compared.
            RequireFile(operand);
        }
    }
    // Comes before StartLibrary, which creates the audit log when it is missing, so a command line
    // refused here leaves no new log behind.
    RefuseOverwrites(invocation);
    // Reached only when every earlier check has passed. For a Reads command it does nothing with
    // the log, as Settings keeps a log only for commands that write.
    settings.StartLibrary();
    // A command that writes files is stopped by cancelling its work, which
    // removes what it made; the others end on the signal as they are.
    if (command.access == Access::Writes || invocation.Value(kOutputOption.name) != nullptr ||
        invocation.Value(kHtmlOption.name) != nullptr || WrittenAnchor(invocation) != nullptr) {
        // Set up at most once per Execute, as Signals.h asks. It covers every Writes command, plus
        // load -o, history with an anchor and report --html. From then on the first stop signal is
        // only recorded for the command to notice, and a second one ends the process. A command
        // that only prints keeps the default handling and ends on the first signal.
        CatchStopSignals();
    }
    // The command's return value is the exit status as it stands, for example 3 for a finding, or
    // 1 from diff when the contents differ.
    return command.run(invocation);
}

}  // namespace Norvak::cli
