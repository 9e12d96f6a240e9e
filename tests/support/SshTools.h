#pragma once

#include <filesystem>
#include <string>

// OpenSSH's own tools, run by the tests as a user would, to make keys and
// to check what the library signs.
namespace Norvak::test {

// The exit status of `command` run by the shell (-1 when it did not exit).
int Shell(const std::string& command);

// The bytes of the file at `path`, as text.
std::string ReadText(const std::filesystem::path& path);

// Writes `text` as the whole file at `path`.
void WriteText(const std::filesystem::path& path, const std::string& text);

// Makes a key pair at `path` and `path`.pub with ssh-keygen, given its
// `options` ("-t ed25519 -N ''"), commented NAME@example; true when
// ssh-keygen succeeded.
bool MakeSshKey(const std::filesystem::path& path, const std::string& options);

// Runs ssh-keygen -Y verify on the signature in the file `signature` of the
// message in the file `message`, for `principal` in namespace `space`, with
// the allowed signers file `allowed`; its exit status.
int SshKeygenVerify(const std::filesystem::path& allowed, const std::string& principal,
                    const std::string& space, const std::filesystem::path& signature,
                    const std::filesystem::path& message, const std::string& options = "");

}  // namespace Norvak::test
