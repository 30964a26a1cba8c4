// POSIX serial port: a terminal device in raw 8N1, exclusive, with poll()
// deadlines for the time-outs of the link.
#include "link/uPortLock.h"
#include "link/uProcess.h"
#include "link/uSerialPort.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#ifdef __linux__
#include <linux/serial.h>
#endif

namespace
{

using TSteady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Rounded up, so that a wait never ends before its deadline.
int MsLeft(TSteady::time_point tDeadline)
{
    auto left = std::chrono::ceil<milliseconds>(tDeadline - TSteady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

speed_t BaudConstant(int iBaud)
{
    switch (iBaud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

// Pseudo-terminals and some adapters have no modem lines; they answer the
// modem ioctls with ENOTTY or EINVAL, and such a device is still usable.
bool SetModemLine(int fd, int iLine, bool bHigh)
{
    if (ioctl(fd, bHigh ? TIOCMBIS : TIOCMBIC, &iLine) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;
}

// What USB serial drivers answer when the adapter stalls, resets or is
// pulled out under a run.
bool IsAdapterFault(int iErrno)
{
    return iErrno == EIO || iErrno == EPROTO || iErrno == ETIMEDOUT || iErrno == ENXIO || iErrno == ENODEV;
}

bool Fail(TPortFailure* pFailure, TPortFailureKind kind, const char* sCall, int iErrno)
{
    if (pFailure) {
        pFailure->Kind = kind;
        pFailure->Call = sCall;
        pFailure->SystemText = iErrno ? std::strerror(iErrno) : "";
    }
    return false;
}

// Who may use a device, for the permission hint.
void DescribeAccess(const std::string& sName, TPortFailure& failure)
{
    struct stat st {
    };
    if (stat(sName.c_str(), &st) != 0)
        return;
    char buffer[4096];
    group groupEntry{};
    group* groupFound = nullptr;
    const std::string groupName =
        getgrgid_r(st.st_gid, &groupEntry, buffer, sizeof buffer, &groupFound) == 0 && groupFound
            ? groupFound->gr_name
            : std::to_string(st.st_gid);
    passwd userEntry{};
    passwd* userFound = nullptr;
    const std::string userName = getpwuid_r(st.st_uid, &userEntry, buffer, sizeof buffer, &userFound) == 0 && userFound
                                     ? userFound->pw_name
                                     : std::to_string(st.st_uid);
    DescribeDeviceAccess(failure, static_cast<unsigned>(st.st_mode), userName, groupName);
}

class TPosixPort : public TSerialPort
{
public:
    TPosixPort(int fd, int iBaud, const TCancelToken& cancel) : Ffd(fd), FBaud(iBaud), FCancel(cancel) {}
    ~TPosixPort() override
    {
#ifdef __linux__
        if (FSerialChanged)
            ioctl(Ffd, TIOCSSERIAL, &FSerialBefore);
#endif
        // The exclusive flag belongs to the terminal, not to this descriptor:
        // clearing it after a failed open would open the port of the run that
        // holds it to everyone.
        if (FExclusive)
            ioctl(Ffd, TIOCNXCL);
        // The flag and the lock file go while the quit-at-once clean-up still
        // covers the port, so that a second Ctrl-C at this moment leaves
        // neither behind; the clean-up lets go before the descriptor's number
        // can be another file's.
        FLock.reset();
        UnregisterPortCleanup(FCleanupSlot);
        close(Ffd);  // also drops the advisory lock
    }

    int Fd() const
    {
        return Ffd;
    }
    std::unique_ptr<TPortLock> FLock;
    bool FExclusive = false;
    int FCleanupSlot = -1;
#ifdef __linux__
    serial_struct FSerialBefore{};
    bool FSerialChanged = false;
#endif

    // The kernel keeps no sticky error state for a tty; what is left to check
    // is that the device is still there.
    bool ClearCommError() override
    {
        return fcntl(Ffd, F_GETFL) != -1 || Failed(errno, "fcntl");
    }

    // Input only: every byte WriteFile let go of has left already (it waits
    // for the drain), and on a pseudo-terminal an output flush would even
    // throw away what sits in the other side's input.
    bool PurgeComm() override
    {
        return tcflush(Ffd, TCIFLUSH) == 0 || Failed(errno, "tcflush");
    }

    bool WriteFile(const uint8_t* pData, uint32_t nCount, uint32_t& nWritten) override
    {
        nWritten = 0;
        const auto start = TSteady::now();
        const milliseconds wire(WireTimeMs(nCount, FBaud));
        const auto deadline = start + milliseconds(WriteTotalTimeoutMultiplierMs * nCount) + wire;
        FReadNotBefore = start + wire;
        uint32_t queued = 0;
        while (queued < nCount) {
            ssize_t n = write(Ffd, pData + queued, nCount - queued);
            if (n > 0) {
                queued += static_cast<uint32_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return Failed(errno, "write");
            pollfd pfd{Ffd, POLLOUT, 0};
            int left = MsLeft(deadline);
            if (left == 0)
                break;
            if (poll(&pfd, 1, left) < 0 && errno != EINTR)
                return Failed(errno, "poll");
            if (pfd.revents & (POLLERR | POLLNVAL | POLLHUP))
                return Failed(EIO, "poll");
        }
        const uint32_t unsent = Drain(deadline);
        nWritten = queued > unsent ? queued - unsent : 0;
        if (unsent > 0)
            tcflush(Ffd, TCOFLUSH);  // a half-sent message must not run into the next one
        return true;
    }

    // Waits as few times as the line allows: for the first byte of the
    // answer; then, without waking for each byte as it trickles in, for the
    // wire time of all but the last byte still missing (to the microsecond,
    // so that a late wake-up never adds up over an update); then for the
    // last byte itself, so that the read ends as it arrives. A cancel ends
    // the wait at once, with what has come.
    bool ReadFile(uint8_t* pData, uint32_t nCount, uint32_t& nRead) override
    {
        nRead = 0;
        const auto from = std::max(TSteady::now(), FReadNotBefore);
        const auto deadline = from + milliseconds(ReadTimeoutMs(nCount));
        bool arriving = false;  // a byte came in since the last wait for one
        while (nRead < nCount) {
            ssize_t n = read(Ffd, pData + nRead, nCount - nRead);
            if (n > 0) {
                nRead += static_cast<uint32_t>(n);
                arriving = true;
                continue;
            }
            if (n == 0)
                return Failed(ENODEV, "read");  // hang-up: the device has gone
            if (errno != EAGAIN && errno != EINTR)
                return Failed(errno, "read");
            const auto now = TSteady::now();
            if (now >= deadline || FCancel.Cancelled())
                break;
            const uint32_t missing = nCount - nRead;
            const bool restOnItsWay = arriving && missing > 1;
            arriving = false;
            auto wait = deadline - now;
            if (restOnItsWay)
                wait = std::min<TSteady::duration>(wait, std::chrono::nanoseconds(static_cast<int64_t>(missing - 1) *
                                                                                  BitsPerByte * 1000000000LL / FBaud));
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            const timespec timeout{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
            // Errors and a hang-up still end the wait (poll reports them
            // whatever was asked for).
            pollfd p[2] = {{Ffd, static_cast<short>(restOnItsWay ? 0 : POLLIN), 0},
                           {static_cast<int>(FCancel.WakeHandle()), POLLIN, 0}};
            const int r = ppoll(p, 2, &timeout, nullptr);
            if (r < 0 && errno != EINTR)
                return Failed(errno, "poll");
            if (p[0].revents & (POLLERR | POLLNVAL))
                return Failed(EIO, "poll");
            // POLLHUP with nothing left to read ends in read() == 0 or EIO above.
        }
        return true;
    }

    std::string OpenNote() const override
    {
        return FOpenNote;
    }
    std::string FOpenNote;

    TPortFailure LastFailure() const override
    {
        TPortFailure failure;
        failure.Kind = IsAdapterFault(FErrno) ? TPortFailureKind::AdapterFault : TPortFailureKind::Io;
        failure.SystemText = FErrno ? std::strerror(FErrno) : "";
        failure.Call = FCall;
        return failure;
    }

private:
    bool Failed(int iErrno, const char* sCall)
    {
        FErrno = iErrno;
        FCall = sCall;
        return false;
    }

    // Waits until the driver's output queue is empty or the deadline passes;
    // returns the bytes still queued. The wait sleeps for the wire time of
    // what is left, so it does not spin.
    uint32_t Drain(TSteady::time_point tDeadline)
    {
        for (;;) {
            int queued = 0;
            if (ioctl(Ffd, TIOCOUTQ, &queued) != 0 || queued <= 0)
                return 0;
            int left = MsLeft(tDeadline);
            if (left == 0)
                return static_cast<uint32_t>(queued);
            int wait = std::max(1, std::min(left, WireTimeMs(static_cast<uint32_t>(queued), FBaud)));
            std::this_thread::sleep_for(milliseconds(wait));
        }
    }

    int Ffd;
    int FBaud;
    const TCancelToken& FCancel;
    int FErrno = 0;
    const char* FCall = "";
    TSteady::time_point FReadNotBefore{};
};

bool Configure(int fd, int iBaud)
{
    speed_t speed = BaudConstant(iBaud);
    if (speed == B0)
        return false;
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNPAR | PARMRK);
    tio.c_oflag = 0;
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // VMIN 1 with a non-blocking descriptor: "no data" is EAGAIN, so a read of
    // 0 bytes can only mean that the device hung up. The waiting is poll()'s.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
        return false;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// A USB adapter holds a partly filled packet for its latency timer (16 ms on
// an FTDI chip) unless the driver is asked for low latency. Devices without
// the setting (pseudo-terminals, cdc_acm) are used as they are.
void RequestLowLatency(TPosixPort& port)
{
#ifdef __linux__
    serial_struct serial{};
    if (ioctl(port.Fd(), TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY))
        return;
    port.FSerialBefore = serial;
    serial.flags |= ASYNC_LOW_LATENCY;
    port.FSerialChanged = ioctl(port.Fd(), TIOCSSERIAL, &serial) == 0;
#else
    (void)port;
#endif
}

TPortFailureKind KindOfOpenError(int iErrno)
{
    switch (iErrno) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return TPortFailureKind::Missing;
    case EACCES:
    case EPERM:
    case EROFS:
        return TPortFailureKind::Permission;
    case EISDIR:
    case ENOTDIR:
    case ENOTTY:
        return TPortFailureKind::NotSerial;
    case EBUSY:
        return TPortFailureKind::InUse;
    case EIO:
    case EPROTO:
    case ETIMEDOUT:
        return TPortFailureKind::AdapterFault;
    default:
        return TPortFailureKind::Unknown;
    }
}

// Other users of the device, each refusal naming who holds it.
bool ClaimDevice(TPosixPort& port, const std::string& sName, TPortFailure* pFailure)
{
    const int fd = port.Fd();
    // The advisory lock keeps a second instance of this tool out, root
    // included; terminal programs take it too, so the holder is named and
    // "another update" said only of our own programs.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        const int pid = FlockHolder(sName);
        const std::string program = pid > 0 ? ProgramName(pid) : "";
        // Another run of this process (several loggers at once) is an update too.
        const bool update = pid == 0 || pid == getpid() || IsOurProgram(program);
        Fail(pFailure, update ? TPortFailureKind::InUseByUpdate : TPortFailureKind::InUse, "flock", error);
        if (pFailure) {
            pFailure->Pid = pid;
            pFailure->Program = program;
        }
        return false;
    }
    TOpened<TPortLock> lock = TPortLock::Acquire(sName);
    if (!lock) {
        if (pFailure)
            *pFailure = lock.Failure();
        return false;
    }
    port.FLock = lock.Take();
    bool everyProcessSeen = false;
    for (int pid : OtherHolders(sName, "/proc", HolderScanBudgetMs, &everyProcessSeen)) {
        if (pFailure) {
            pFailure->Kind = TPortFailureKind::InUse;
            pFailure->Pid = pid;
            pFailure->Program = ProgramName(pid);
            pFailure->Call = "/proc";
        }
        return false;
    }
    // A terminal that is already exclusive is held by a program that opened
    // it before us; root gets through the flag, so look before setting it.
    // A pseudo-terminal keeps the flag after its holder was killed, and
    // would refuse every run after it: with every process looked at and none
    // holding the port, the flag is stale and ours to clear.
#ifdef TIOCGEXCL
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        if (!everyProcessSeen)
            return Fail(pFailure, TPortFailureKind::InUse, "TIOCGEXCL", 0);
        port.FOpenNote = "The exclusive flag of \"" + sName +
                         "\" was left set by a program that has ended; no program has the port open, so it was "
                         "cleared.";
    }
#endif
    if (ioctl(fd, TIOCEXCL) != 0)
        return Fail(pFailure, TPortFailureKind::Config, "TIOCEXCL", errno);
    port.FExclusive = true;
    // A program that has to quit at once still gives the port back.
    port.FCleanupSlot = RegisterPortCleanup(fd, port.FLock->Path().c_str());
    return true;
}

}  // namespace

std::string PortIdentity(const std::string& sName)
{
    char resolved[PATH_MAX];
    return realpath(sName.c_str(), resolved) ? std::string(resolved) : sName;
}

namespace
{

// The names /proc/devices gives the character devices of nMajor.
std::vector<std::string> DriverNames(unsigned nMajor)
{
    std::ifstream devices("/proc/devices");
    std::vector<std::string> names;
    std::string line;
    bool character = false;
    while (std::getline(devices, line)) {
        if (line.rfind("Character devices:", 0) == 0 || line.rfind("Block devices:", 0) == 0) {
            character = line[0] == 'C';
            continue;
        }
        unsigned major = 0;
        char name[128] = {};
        if (character && std::sscanf(line.c_str(), "%u %127s", &major, name) == 2 && major == nMajor)
            names.emplace_back(name);
    }
    return names;
}

// What kind of device a non-terminal is ("mem", "watchdog", "misc"); "" for a
// terminal, or a device that nothing is known of.
std::string NonTerminalDevice(dev_t device)
{
    const std::string node =
        "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/subsystem";
    char target[PATH_MAX] = {};
    const ssize_t n = readlink(node.c_str(), target, sizeof target - 1);
    if (n > 0) {
        const std::string subsystem = std::string(target, static_cast<size_t>(n));
        const std::string name = subsystem.substr(subsystem.find_last_of('/') + 1);
        return name == "tty" ? "" : name;
    }
    // Pseudo-terminals have no node there: their driver's name tells.
    const std::vector<std::string> names = DriverNames(major(device));
    if (names.empty())
        return "";  // nothing known of it: the open's own checks decide
    for (const auto& name : names)
        if (name == "pts" || name.rfind("tty", 0) == 0 || name.rfind("/dev/tty", 0) == 0 || name == "/dev/ptmx")
            return "";
    return names.front();
}

std::unique_ptr<TSerialPort> OpenInto(const std::string& sName, int iBaud, TPortFailure* pFailure,
                                      const TCancelToken& cancel)
{
    if (sName.empty()) {
        Fail(pFailure, TPortFailureKind::Missing, "open", ENOENT);
        return nullptr;
    }
    // Only a character device can be a serial port; a FIFO would block the open.
    struct stat st {
    };
    if (stat(sName.c_str(), &st) != 0) {
        Fail(pFailure, KindOfOpenError(errno), "stat", errno);
        return nullptr;
    }
    if (!S_ISCHR(st.st_mode)) {
        Fail(pFailure, TPortFailureKind::NotSerial, "stat", 0);
        return nullptr;
    }
    // Opening a device can act on it (a watchdog arms itself): one that the
    // kernel does not file as a terminal is refused unopened.
    if (const std::string other = NonTerminalDevice(st.st_rdev); !other.empty()) {
        Fail(pFailure, TPortFailureKind::NotSerial, "sysfs", 0);
        if (pFailure)
            pFailure->SystemText = "a " + other + " device, not a terminal";
        return nullptr;
    }
    int fd = open(sName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const TPortFailureKind kind = KindOfOpenError(errno);
        Fail(pFailure, kind, "open", errno);
        if (pFailure && kind == TPortFailureKind::Permission)
            DescribeAccess(sName, *pFailure);
        return nullptr;
    }
    // From here on the port object owns fd and closes it on every failure.
    auto port = std::make_unique<TPosixPort>(fd, iBaud, cancel);
    if (!isatty(fd)) {
        Fail(pFailure, TPortFailureKind::NotSerial, "isatty", errno);
        return nullptr;
    }
    if (!ClaimDevice(*port, sName, pFailure))
        return nullptr;
    RequestLowLatency(*port);
    // DTR stays low while the line is configured and is raised last; RTS stays low.
    if (!SetModemLine(fd, TIOCM_DTR, false) || !SetModemLine(fd, TIOCM_RTS, false)) {
        Fail(pFailure, TPortFailureKind::Config, "TIOCMBIC", errno);
        return nullptr;
    }
    if (!Configure(fd, iBaud)) {
        Fail(pFailure, TPortFailureKind::Config, "tcsetattr", errno);
        return nullptr;
    }
    if (!SetModemLine(fd, TIOCM_DTR, true)) {
        Fail(pFailure, TPortFailureKind::Config, "TIOCMBIS", errno);
        return nullptr;
    }
    return port;
}

}  // namespace

TPortOpen OpenComPort(const std::string& sName, int iBaud, const TCancelToken& cancel)
{
    TPortFailure failure;
    std::unique_ptr<TSerialPort> port = OpenInto(sName, iBaud, &failure, cancel);
    return {std::move(port), std::move(failure)};
}
