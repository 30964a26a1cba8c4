// A program of ours started as a child process, as a user would start it:
// standard input from /dev/null, standard output read line by line through a
// pipe (or thrown away), standard error into a file (or thrown away). A child
// that is still running when its object goes is killed and reaped.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

class TChildProcess
{
public:
    struct TOptions {
        std::vector<std::string> Env;  // "NAME=value", added to ours
        std::string ErrPath;           // standard error's file; "" for /dev/null
        bool ReadOutput = true;        // false: standard output to /dev/null
        bool CloseOutput = false;      // standard output closed, not redirected
        bool CloseError = false;       // standard error closed
    };

    // args[0] is the program's path; no shell is involved.
    explicit TChildProcess(const std::vector<std::string>& args) : TChildProcess(args, TOptions{}) {}
    TChildProcess(const std::vector<std::string>& args, const TOptions& options);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    bool Started() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }

    // The next line of standard output; false at its end or after iTimeoutMs.
    bool ReadLine(std::string& sLine, int iTimeoutMs = 60000);
    // Every line up to the end of standard output.
    std::vector<std::string> AllLines();
    void CloseOutput();

    void Signal(int iSignal);
    // The exit status, or 128 + the signal that ended it; pUsage, when
    // given, receives the child's CPU time and peak memory.
    int Wait(struct rusage* pUsage = nullptr);
    // The same, but a child still running after iTimeoutMs is killed: -1.
    int WaitFor(int iTimeoutMs);
    // SIGTERM, then the wait: how the simulator is ended.
    int Terminate(int iTimeoutMs = 10000);

private:
    pid_t FPid = -1;
    int FOut = -1;
    std::string FBuffer;
};
