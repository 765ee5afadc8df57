/*
 * Locates the raw-socket helper program, starts it with one end of a SOCK_SEQPACKET socketpair as
 * descriptor 3, and waits for its first message before handing back the other end. ReceiveAnswer
 * turns that message into success or the helper's refusal sentence. Reap collects the child,
 * killing it first when it stayed silent. StopNetOpenHelper closes the channel so the helper sees
 * its end, then waits about a second before killing it.
 */
#include "link/NetOpenClient.h"

#include "link/NetOpenRelay.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef QV_LIBEXEC_DIR
// Build-time default for the installed helper folder; a definition given when compiling takes
// precedence.
#define QV_LIBEXEC_DIR "/usr/local/libexec/quorvantix"
#endif

namespace {
constexpr const char* kHelperName = "quorvantix-netopen";
// Used as the poll timeout for the helper's first message.
constexpr int kHelperTimeoutMs = 5000;

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file also counts.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ExecutableFolder() {
    char buffer[4096];
    // readlink does not terminate the text, so the length n bounds the string; an unreadable link
    // gives an empty folder.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Reads the helper's first message: true when it relays; otherwise reason
// holds its sentence (empty when it said nothing in time).
bool ReceiveAnswer(int fd, std::string& reason) {
    pollfd p{fd, POLLIN, 0};
    // On a timeout or poll error this returns false with reason left empty.
    if (poll(&p, 1, kHelperTimeoutMs) <= 0)
        return false;
    // Room for the header plus a 512-byte sentence; on a SOCK_SEQPACKET socket a longer message is
    // cut and the rest discarded.
    std::uint8_t message[kRelayHeaderBytes + 512] = {};
    const ssize_t n = recv(fd, message, sizeof message, MSG_DONTWAIT);
    // Also covers a closed peer, where recv returns 0.
    if (n < static_cast<ssize_t>(kRelayHeaderBytes))
        return false;
    if (message[0] == kRelayReady)
        return true;
    if (message[0] != kRelayError)
        return false;
    std::string answer(reinterpret_cast<const char*>(message) + kRelayHeaderBytes,
                       static_cast<std::size_t>(n) - kRelayHeaderBytes);
    // Drops trailing newlines and NUL padding, so a sentence ending in a newline and a NUL keeps
    // only its words.
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\0'))
        answer.pop_back();
    reason = answer;
    return false;
}

void Reap(pid_t pid, bool kill) {
    if (kill)
        ::kill(pid, SIGKILL);
    int status = 0;
    // Retried after signals so the child is always collected and leaves no zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}
} // namespace

std::string NetOpenHelperPath() {
    const std::string beside = ExecutableFolder() + "/" + kHelperName;
    if (IsExecutableFile(beside))
        return beside;
    const std::string installed = std::string(QV_LIBEXEC_DIR) + "/" + kHelperName;
    if (IsExecutableFile(installed))
        return installed;
    return {};
}

int StartNetOpenHelper(const std::string& helperPath, const std::string& name, pid_t& pid,
                       std::string& reason) {
    reason.clear();
    pid = -1;
    // No helper found: -1 with reason empty, meaning no helper could be run.
    if (helperPath.empty())
        return -1;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    // The child's end becomes descriptor 3; moved out of the way first so the
    // dup2 clears its close-on-exec flag.
    if (pair[1] == 3) {
        // When the duplicate cannot be made, moved is -1 and the spawn below is skipped with
        // EBADF.
        const int moved = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
        close(pair[1]);
        pair[1] = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    // argv[0] is the helper's name and argv[1] is the interface.
    char* const argv[] = {const_cast<char*>(kHelperName), const_cast<char*>(name.c_str()), nullptr};
    char* const envp[] = {nullptr};
    pid_t child = -1;
    const int rc = pair[1] >= 0
                       ? posix_spawn(&child, helperPath.c_str(), &actions, nullptr, argv, envp)
                       : EBADF;
    posix_spawn_file_actions_destroy(&actions);
    // The parent keeps only pair[0], so once the helper exits its end reads as closed.
    if (pair[1] >= 0)
        close(pair[1]);
    if (rc != 0) {
        close(pair[0]);
        return -1;
    }
    if (!ReceiveAnswer(pair[0], reason)) {
        close(pair[0]);
        // Silent for too long, or done after its sentence.
        Reap(child, reason.empty());
        return -1;
    }
    // A helper that stops reading must not hang a sender for ever.
    const timeval limit{5, 0};
    // If this setsockopt fails, sends have no time limit.
    setsockopt(pair[0], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    pid = child;
    return pair[0];
}

void StopNetOpenHelper(int channel, pid_t pid) {
    if (channel >= 0)
        close(channel);
    if (pid <= 0)
        return;
    // It ends when it reads the end of the channel; give it a second.
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // ECHILD or any error other than EINTR means there is nothing left to wait for.
        if (done == pid || (done < 0 && errno != EINTR))
            return;
        // One millisecond between checks; 1000 checks give the helper about a second.
        const timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
    Reap(pid, true);
}
