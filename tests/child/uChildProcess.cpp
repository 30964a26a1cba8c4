#include "tests/child/uChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace
{

int StatusOf(int iStatus)
{
    // A child ended by SIGKILL (9) gives 137, as a shell reports it.
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}

}  // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& args, const TOptions& options)
{
    int out[2] = {-1, -1};
    if (options.ReadOutput && pipe(out) != 0)
        return;
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls, since other threads may hold locks.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    for (const auto& e : options.Env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    FPid = fork();
    // Descriptors 0 to 2 are set first and the spare ones closed afterwards, so the new program
    // does not inherit the pipe's own numbers.
    if (FPid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(options.ReadOutput ? out[1] : devnull, 1);
        int err = options.ErrPath.empty() ? devnull : open(options.ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err >= 0 ? err : devnull, 2);
        if (options.ReadOutput) {
            close(out[0]);
            close(out[1]);
        }
        if (options.CloseOutput)
            close(1);
        if (options.CloseError)
            close(2);
        if (err > 2)
            close(err);
        if (devnull > 2)
            close(devnull);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    if (options.ReadOutput) {
        // While the parent held the write end, reading would never reach the end of the output.
        close(out[1]);
        FOut = out[0];
    }
}

TChildProcess::~TChildProcess()
{
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    CloseOutput();
}

bool TChildProcess::ReadLine(std::string& sLine, int iTimeoutMs)
{
    for (;;) {
        // Buffered text is served before the pipe is read: "ab\ncd" yields "ab" and leaves "cd"
        // for the next call.
        size_t nl = FBuffer.find('\n');
        if (nl != std::string::npos) {
            sLine = FBuffer.substr(0, nl);
            FBuffer.erase(0, nl + 1);
            return true;
        }
        if (FOut < 0)
            return false;
        pollfd pfd{FOut, POLLIN, 0};
        if (poll(&pfd, 1, iTimeoutMs) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(FOut, buf, sizeof buf);
        if (n <= 0)
            return false;
        FBuffer.append(buf, static_cast<size_t>(n));
    }
}

std::vector<std::string> TChildProcess::AllLines()
{
    std::vector<std::string> lines;
    std::string l;
    while (ReadLine(l))
        lines.push_back(l);
    return lines;
}

void TChildProcess::CloseOutput()
{
    if (FOut >= 0)
        close(FOut);
    FOut = -1;
}

void TChildProcess::Signal(int iSignal)
{
    if (FPid > 0)
        kill(FPid, iSignal);
}

int TChildProcess::Wait(struct rusage* pUsage)
{
    if (FPid <= 0)
        return -1;
    int status = 0;
    wait4(FPid, &status, 0, pUsage);
    FPid = -1;
    return StatusOf(status);
}

// A pidfd turns the child's end into something poll() can wait for.
int TChildProcess::WaitFor(int iTimeoutMs)
{
    if (FPid <= 0)
        return -1;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, FPid, 0));
    bool killed = false;
    if (pidfd >= 0) {
        pollfd pfd{pidfd, POLLIN, 0};
        // A negative timeout would make poll wait for ever, so it counts as 0.
        if (poll(&pfd, 1, std::max(iTimeoutMs, 0)) <= 0) {
            kill(FPid, SIGKILL);
            killed = true;
        }
        close(pidfd);
    }
    // A killed child is reaped too, so no zombie stays; its 137 is reported as -1.
    const int status = Wait();
    return killed ? -1 : status;
}

int TChildProcess::Terminate(int iTimeoutMs)
{
    Signal(SIGTERM);
    return WaitFor(iTimeoutMs);
}
