// POSIX serial port: a terminal device in raw 8N1, exclusive, with poll()
// deadlines for the time-outs of the link.
#include "uSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>

namespace
{

using TSteady = std::chrono::steady_clock;

// Rounded up, so that a wait never ends before its deadline.
int MsLeft(TSteady::time_point tDeadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(tDeadline - TSteady::now()).count();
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

class TPosixPort : public TSerialPort
{
public:
    explicit TPosixPort(int fd) : Ffd(fd) {}
    ~TPosixPort() override
    {
        ioctl(Ffd, TIOCNXCL);
        close(Ffd);  // also drops the advisory lock
    }

    // The kernel keeps no sticky error state for a tty; what is left to check
    // is that the device is still there.
    bool ClearCommError() override { return fcntl(Ffd, F_GETFL) != -1; }

    bool PurgeComm() override { return tcflush(Ffd, TCIOFLUSH) == 0; }

    bool WriteFile(const uint8_t* pData, uint32_t nCount, uint32_t& nWritten) override
    {
        nWritten = 0;
        auto deadline = TSteady::now() + std::chrono::milliseconds(WriteTotalTimeoutMultiplierMs * nCount);
        while (nWritten < nCount) {
            ssize_t n = write(Ffd, pData + nWritten, nCount - nWritten);
            if (n > 0) {
                nWritten += static_cast<uint32_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            pollfd pfd{Ffd, POLLOUT, 0};
            int left = MsLeft(deadline);
            if (left == 0)
                break;
            if (poll(&pfd, 1, left) < 0 && errno != EINTR)
                return false;
            if (pfd.revents & (POLLERR | POLLNVAL | POLLHUP))
                return false;
        }
        return true;
    }

    bool ReadFile(uint8_t* pData, uint32_t nCount, uint32_t& nRead) override
    {
        nRead = 0;
        auto deadline = TSteady::now() + std::chrono::milliseconds(ReadTimeoutMs(nCount));
        while (nRead < nCount) {
            ssize_t n = read(Ffd, pData + nRead, nCount - nRead);
            if (n > 0) {
                nRead += static_cast<uint32_t>(n);
                continue;
            }
            if (n == 0)
                return false;  // hang-up: the device has gone
            if (errno != EAGAIN && errno != EINTR)
                return false;
            int left = MsLeft(deadline);
            if (left == 0)
                break;
            pollfd pfd{Ffd, POLLIN, 0};
            int r = poll(&pfd, 1, left);
            if (r < 0 && errno != EINTR)
                return false;
            if (pfd.revents & (POLLERR | POLLNVAL))
                return false;
            // POLLHUP with nothing left to read ends in read() == 0 or EIO above.
        }
        return true;
    }

private:
    int Ffd;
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

}  // namespace

std::unique_ptr<TSerialPort> OpenComPort(const std::string& sName, int iBaud)
{
    if (sName.empty())
        return nullptr;
    int fd = open(sName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // From here on the port object owns fd and closes it on every failure.
    auto port = std::make_unique<TPosixPort>(fd);
    if (!isatty(fd))
        return nullptr;
    // The advisory lock keeps a second instance of this tool out, root included;
    // TIOCEXCL keeps other programs from opening the device.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return nullptr;
    if (ioctl(fd, TIOCEXCL) != 0)
        return nullptr;
    // DTR stays low while the line is configured and is raised last; RTS stays low.
    if (!SetModemLine(fd, TIOCM_DTR, false) || !SetModemLine(fd, TIOCM_RTS, false))
        return nullptr;
    if (!Configure(fd, iBaud))
        return nullptr;
    if (!SetModemLine(fd, TIOCM_DTR, true))
        return nullptr;
    return port;
}
