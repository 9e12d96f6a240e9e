/*
 * Runs OpenSSH's ssh-keygen through the shell to make key pairs and to verify signatures. It also
 * reads and writes whole files as bytes for the messages and signatures passed between them.
 */
#include "support/SshTools.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace Norvak::test {

int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    // The wait status from std::system is decoded; a command killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool MakeSshKey(const std::filesystem::path& path, const std::string& options) {
    return Shell("ssh-keygen -q " + options + " -C " + path.filename().string() + "@example -f '" +
                 path.string() + "'") == 0;
}

int SshKeygenVerify(const std::filesystem::path& allowed, const std::string& principal,
                    const std::string& space, const std::filesystem::path& signature,
                    const std::filesystem::path& message, const std::string& options) {
    // The message goes in on standard input and all output is discarded, so only the exit status,
    // 0 for a good signature, gives the result.
    return Shell("ssh-keygen -Y verify -f '" + allowed.string() + "' -I '" + principal + "' -n '" +
                 space + "' -s '" + signature.string() + "' " + options + " < '" +
                 message.string() + "' > /dev/null 2>&1");
}

}  // namespace Norvak::test
