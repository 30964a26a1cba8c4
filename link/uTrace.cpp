/*
 * Records the traffic of ports and sockets in one text file while the calls go on to the real
 * object. TracedOpener notes an open and wraps the port it gets; each wrapper owns its inner port
 * or socket, forwards to it and describes the outcome. The wrappers share one TTrace through a
 * shared_ptr, so the file closes when the last holder is gone. Runs on several threads may write
 * to it, because Write puts out each line under a lock. If the file could not be opened, FFile
 * stays null and Write does nothing.
 */
#include "link/uTrace.h"

#include "link/uTextPath.h"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <chrono>
#include <ctime>

namespace
{

#ifdef _WIN32
// A trace never writes through a link: the path must be a plain file or
// nothing yet, and the handle is taken on the path itself, not what a
// reparse point leads to.
FILE* OpenTrace(const std::string& sPath, std::string& sWhy)
{
    const std::wstring path = PathFromUtf8(sPath).wstring();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        sWhy = "it is a link; give the file itself";
        return nullptr;
    }
    // OPEN_ALWAYS keeps the content of an existing file, so nothing is lost if the checks below
    // reject it. Other programs may read the trace while it is being written, but not open it for
    // writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    // These checks ask the open handle, as the path may have changed since its attributes were
    // read. SetEndOfFile must stay last: it empties the file, the position still being 0, and runs
    // only once the other tests have passed.
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        GetFileType(file) != FILE_TYPE_DISK || !SetEndOfFile(file)) {
        sWhy = "it is no plain file";
        CloseHandle(file);
        return nullptr;
    }
    // On success the descriptor owns the handle, and after _fdopen the stream owns the descriptor.
    // Each failure path therefore closes only the outermost owner, since closing two would close
    // the same handle twice.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    FILE* stream = _fdopen(fd, "wb");
    if (!stream)
        _close(fd);
    return stream;
}
#else
// A trace holds every byte of a site's link: only its owner reads it. It
// never writes through a symbolic link (which may point at any file the
// user can write), nor into a device or a pipe.
FILE* OpenTrace(const std::string& sPath, std::string& sWhy)
{
    // O_NONBLOCK makes the open of a pipe without a reader fail at once instead of waiting for
    // one. O_TRUNC is left out on purpose: the file is emptied only after fstat has shown it to be
    // a regular one.
    const int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        struct stat st {
        };
        // errno is tested before lstat is called, because lstat may overwrite it.
        if (errno == ELOOP)
            sWhy = "it is a symbolic link; give the file itself";
        else if (lstat(sPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            sWhy = "it is no plain file";  // a pipe without a reader, say
        return nullptr;
    }
    struct stat st {
    };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        sWhy = "it is no plain file";
        close(fd);
        return nullptr;
    }
    // Setting the flags to 0 takes O_NONBLOCK off again, which was wanted for the open alone; the
    // access mode is not touched by F_SETFL.
    if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        return nullptr;
    }
    // An older trace of the user's own becomes private too; one of another
    // owner keeps its mode.
    (void)fchmod(fd, 0600);
    FILE* stream = fdopen(fd, "wb");
    if (!stream)
        close(fd);
    return stream;
}
#endif

}  // namespace

// Does not throw when the file cannot be opened: the caller learns of it from Error(). With a
// known reason the text reads "t.log: the trace file cannot be written: it is no plain file";
// without one it ends after "written".
TTrace::TTrace(const std::string& sPath)
{
    std::string why;
    FFile = OpenTrace(sPath, why);
    if (!FFile)
        FError = sPath + ": the trace file cannot be written" + (why.empty() ? "" : ": " + why);
}

TTrace::~TTrace()
{
    if (FFile)
        std::fclose(FFile);
}

void TTrace::Write(const std::string& sWho, const std::string& sWhat)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // The part of the time below one second. At 12.034567 s it is 34567, which %06ld pads to
    // .034567; without the padding it would read as .34567.
    const long micro = static_cast<long>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000);
    std::tm utc{};
#ifdef _WIN32
    // The two platforms' functions take their arguments in opposite order. Both fill a caller's
    // tm, so threads share no static buffer here.
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    // The stamp is made from locals before the lock is taken, so only the file is guarded. A
    // thread that waits here can write a line with an earlier time than the line above it.
    std::lock_guard<std::mutex> guard(FLock);
    if (!FFile)
        return;
    std::fprintf(FFile, "%s.%06ldZ %s %s\n", stamp, micro, sWho.c_str(), sWhat.c_str());
    // Flushed line by line, so that the trace is complete up to the last call if the process dies.
    std::fflush(FFile);
}

// The bytes 41 0D give 2 [41 0D] "A." with a dot for what is not printable ASCII. A quote or a dot
// in the data appears as itself, so the hexadecimal part is the one to rely on. No bytes give 0 []
// "" and pData is not read.
std::string TTrace::Bytes(const uint8_t* pData, size_t nCount)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string hex, text;
    for (size_t i = 0; i < nCount; ++i) {
        if (i)
            hex += ' ';
        hex += Hex[pData[i] >> 4];
        hex += Hex[pData[i] & 0x0F];
        text += pData[i] >= 0x20 && pData[i] < 0x7F ? static_cast<char>(pData[i]) : '.';
    }
    return std::to_string(nCount) + " [" + hex + "] \"" + text + "\"";
}

namespace
{

// Stands in for the port it owns, which must not be null. Results and failures come from the inner
// port, so a caller sees the same outcome as without a trace.
class TTracedPort : public TSerialPort
{
public:
    TTracedPort(std::unique_ptr<TSerialPort> port, std::shared_ptr<TTrace> trace, std::string sPort)
        : FPort(std::move(port)), FTrace(std::move(trace)), FName(std::move(sPort))
    {
    }
    bool ClearCommError() override { return Said(FPort->ClearCommError(), "clear"); }
    bool PurgeComm() override { return Said(FPort->PurgeComm(), "purge"); }
    bool WriteFile(const uint8_t* pData, uint32_t nCount, uint32_t& nWritten) override
    {
        // The call comes first because the line reports nWritten and the failure, which are known
        // only afterwards.
        const bool ok = FPort->WriteFile(pData, nCount, nWritten);
        FTrace->Write(FName, "write " + TTrace::Bytes(pData, nCount) + " -> " + std::to_string(nWritten) + " sent" +
                                 (ok ? "" : ", failed: " + DescribePortFailure(FPort->LastFailure())));
        return ok;
    }
    bool ReadFile(uint8_t* pData, uint32_t nCount, uint32_t& nRead) override
    {
        // Written before the read starts, so that a read that hangs still shows what it was
        // waiting for.
        FTrace->Write(FName, "read " + std::to_string(nCount) + " bytes, deadline " +
                                 std::to_string(ReadTimeoutMs(nCount)) + " ms after the write's wire time" +
                                 " (network ports: plus the round trip)");
        // The steady clock keeps the measured time right when the system time is changed during
        // the read.
        const auto start = std::chrono::steady_clock::now();
        const bool ok = FPort->ReadFile(pData, nCount, nRead);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // Only the nRead bytes that arrived are printed, not the whole buffer. With 8 asked for
        // and 3 received, the line shows 3 bytes and the time-out note.
        FTrace->Write(FName, "read -> " + TTrace::Bytes(pData, nRead) + " in " + std::to_string(ms) + " ms" +
                                 (nRead < nCount ? " (time-out)" : "") +
                                 (ok ? "" : ", failed: " + DescribePortFailure(FPort->LastFailure())));
        return ok;
    }
    TPortFailure LastFailure() const override { return FPort->LastFailure(); }
    std::string OpenNote() const override { return FPort->OpenNote(); }

private:
    // The argument is evaluated before this runs, so LastFailure() already belongs to the call
    // being reported.
    bool Said(bool bOk, const char* sWhat)
    {
        FTrace->Write(FName,
                      std::string(sWhat) + (bOk ? "" : ", failed: " + DescribePortFailure(FPort->LastFailure())));
        return bOk;
    }

    std::unique_ptr<TSerialPort> FPort;
    std::shared_ptr<TTrace> FTrace;
    std::string FName;
};

class TTracedSocket : public TSocket
{
public:
    TTracedSocket(std::unique_ptr<TSocket> socket, std::shared_ptr<TTrace> trace, std::string sPort)
        : FSocket(std::move(socket)), FTrace(std::move(trace)), FName(std::move(sPort))
    {
    }
    bool SendAll(const uint8_t* pData, size_t nCount, int iTimeoutMs) override
    {
        const bool ok = FSocket->SendAll(pData, nCount, iTimeoutMs);
        FTrace->Write(FName, "net send " + TTrace::Bytes(pData, nCount) + (ok ? "" : ", failed: " + Why()));
        // Copies the inner socket's failure into this object's own FFailure, as Receive does too.
        // Without the copy, the wrapper's failure would not follow that of the socket it hides.
        FFailure = FSocket->Failure();
        return ok;
    }
    std::string Session() const override { return FSocket->Session(); }
    void AcknowledgeAtOnce() override { FSocket->AcknowledgeAtOnce(); }
    int Receive(uint8_t* pData, size_t nCount, int iTimeoutMs) override
    {
        // A positive n is the count of bytes received and a negative one a failure. A result of 0
        // leaves no line in the trace.
        const int n = FSocket->Receive(pData, nCount, iTimeoutMs);
        if (n > 0)
            FTrace->Write(FName, "net receive " + TTrace::Bytes(pData, static_cast<size_t>(n)));
        else if (n < 0)
            FTrace->Write(FName, "net receive failed: " + Why());
        FFailure = FSocket->Failure();
        return n;
    }

private:
    std::string Why() const { return DescribePortFailure(FSocket->Failure()); }

    std::unique_ptr<TSocket> FSocket;
    std::shared_ptr<TTrace> FTrace;
    std::string FName;
};

}  // namespace

std::unique_ptr<TSerialPort> TracedPort(std::unique_ptr<TSerialPort> port, std::shared_ptr<TTrace> trace,
                                        const std::string& sPort)
{
    return std::make_unique<TTracedPort>(std::move(port), std::move(trace), sPort);
}

std::unique_ptr<TSocket> TracedSocket(std::unique_ptr<TSocket> socket, std::shared_ptr<TTrace> trace,
                                      const std::string& sPort)
{
    return std::make_unique<TTracedSocket>(std::move(socket), std::move(trace), sPort);
}

TPortOpener TracedOpener(TPortOpener opener, std::shared_ptr<TTrace> trace)
{
    // The lambda keeps its own share of the trace, and each port it opens gets another, so the
    // trace outlives both the opener and its ports.
    return [opener = std::move(opener), trace](const std::string& sName, int iBaud,
                                               const TCancelToken& cancel) -> TPortOpen {
        // Noted before the attempt, so an open that blocks is visible in the trace.
        trace->Write(sName, "open at " + std::to_string(iBaud) + " baud, 8N1");
        TPortOpen port = opener(sName, iBaud, cancel);
        if (!port) {
            trace->Write(sName, "open failed: " + DescribePortFailure(port.Failure()));
            return port;
        }
        trace->Write(sName, "open");
        // Take() hands the opened port over to the wrapper, which goes back to the caller in its
        // place.
        return TracedPort(port.Take(), trace, sName);
    };
}
