#pragma once

#include <norvak/Seal.h>

#include <string>

#include "cli/Arguments.h"

// `norvak seal add`, `seal show` and `seal list`: a published version
// sealed with a signing key, a seal written out for ssh-keygen to check,
// and the seals of a record file listed.
namespace Norvak::cli {

inline const Option kSealVersionOption = {.name = "--id",
                                          .shortName = nullptr,
                                          .valueName = "N",
                                          .help =
                                              "seal the published version N (default: the "
                                              "newest published version)",
                                          .positiveNumber = true};
inline const Option kMeaningOption = {
    "--meaning", nullptr, "WORD",
    "what the seal means: authored, reviewed, approved, responsible, ... (letters, digits, -)"};
inline const Option kReasonOption = {"--reason", nullptr, "TEXT", "why, in the signer's words"};
inline const Option kKeyOption = {"--key", nullptr, "KEY",
                                  "an OpenSSH Ed25519 private key file, or the .pub file of a "
                                  "key that ssh-agent holds"};
inline const Option kAsOption = {"--as", nullptr, "PRINCIPAL",
                                 "sign as PRINCIPAL, as trust lists name the signer (default: "
                                 "the user name)"};
inline const Option kSealIdOption = {.name = "--id",
                                     .shortName = nullptr,
                                     .valueName = "N",
                                     .help = "the seal N (see seal list)",
                                     .positiveNumber = true};
inline const Option kOutDirOption = {"--out", nullptr, "DIR",
                                     "write the statement and its signature into the folder DIR"};

// The signing key at `path` (SigningKey::Open), the passphrase of an
// encrypted key asked on the terminal. Throws UsageError when there is no
// terminal to ask on, Failure when the key cannot be used, Stopped.
SigningKey OpenKey(const std::string& path);

// Seals version --id N (default: the newest published one) of FILE with
// --meaning, --reason, --key, as --as (default: the user name) and prints
// the seal. Returns 0. Throws UsageError for a missing option, Failure.
int RunSealAdd(const Invocation& invocation);

// Writes seal --id N of FILE into --out DIR as the statement (seal-N) and
// its signature (seal-N.sig), and prints the ssh-keygen command line that
// checks them. Returns 0. Throws UsageError for a missing option, Failure
// (no such seal, a file that cannot be written).
int RunSealShow(const Invocation& invocation);

// Lists the seals of FILE as stored, as text, JSON or CSV. Returns 0.
// Throws Failure.
int RunSealList(const Invocation& invocation);

}  // namespace Norvak::cli
