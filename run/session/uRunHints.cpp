/*
 * Chooses the sentences that tell the user what to do after a run, from the error code, the state
 * the logger was left in and the port's last failure. RunHint serves the end of a single run,
 * GiveUpHint the end of the automatic restarts, and two smaller functions cover a silent port and
 * a server that still holds a lost connection. They draw on StateHint for the logger's part and
 * NetworkAdvice for the network's, where an empty string means that there is nothing to add. The
 * order of the checks matters, since an early match returns at once.
 */
#include "run/session/uRunHints.h"

#include "link/uNetPort.h"
#include "run/platform/uPlatform.h"
#include "worker/uNotify.h"

#include <cctype>
#include <cstdio>

namespace
{

const char* const BootloaderHint = "The logger waits in its bootloader: run the update again to finish it.";
const char* const MaybeBootloaderHint =
    "The logger may be waiting in its bootloader: run the update again to finish it.";
const char* const NotSendingAdvice =
    "unplug the adapter and plug it in again; if it has a flow-control setting in its driver, switch it off";
const char* const FormatInterruptedHint =
    "The firmware is updated; only the format of the measurement memory was interrupted: run the update with "
    "mf:+ again to format it.";

// The state's own advice after a failure or a cancel.
std::string StateHint(TLoggerState state)
{
    // Untouched and Updated give an empty text, and callers test for that before they join it on
    // with a space. Without a default label a compiler can warn when a new state is not handled
    // here; the last return serves a value outside the enum.
    switch (state) {
    case TLoggerState::Untouched:
        return "";
    case TLoggerState::MaybeInBootloader:
        return MaybeBootloaderHint;
    case TLoggerState::InBootloader:
        return BootloaderHint;
    case TLoggerState::Updated:
        return "";
    case TLoggerState::UpdatedNotFormatted:
        return FormatInterruptedHint;
    }
    return "";
}

std::string Capitalised(std::string sText)
{
    // toupper is defined only for EOF and the values of unsigned char, so a char that may be
    // negative, such as a byte of a UTF-8 name, is cast first.
    if (!sText.empty())
        sText[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sText[0])));
    return sText;
}

std::string OctalMode(int iMode)
{
    char text[16];
    // Four octal digits, as chmod takes them: a mode of 432 gives 0660. A negative mode is written
    // as 0000.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(iMode < 0 ? 0 : iMode));
    return text;
}

// What to do when a network serial server could not be reached; "" for a
// local port's failure.
std::string NetworkAdvice(TPortFailureKind kind)
{
    // The empty text of the default is also a test: PortNotReadyHint and RunHint take a kind with
    // advice here for a network failure. A new network kind therefore needs a case here.
    switch (kind) {
    case TPortFailureKind::BadName:
        return "write a network port as rfc2217://HOST:PORT or socket://HOST:PORT (an IPv6 address in brackets)";
    case TPortFailureKind::HostUnknown:
        return "check the server's name, or give its address";
    case TPortFailureKind::Refused:
        return "check that the serial server is running and that the logger's port is enabled on it at this TCP "
               "port";
    case TPortFailureKind::Unreachable:
        return "check the network, the server's address, and the VPN or SSH tunnel to the site";
    case TPortFailureKind::ServerClosed:
        return "the server may be serving another client on this port: close that client and try again";
    case TPortFailureKind::ConnectionSilent:
        return "check the network connection to the site and that the server is running";
    case TPortFailureKind::NoComPortControl:
    case TPortFailureKind::NoBinary:
        return "if the server's line is already set to 9600 8N1, use socket://HOST:PORT instead";
    case TPortFailureKind::SpeaksTelnet:
        return "give this port as rfc2217://HOST:PORT";
    case TPortFailureKind::TlsUntrusted:
        return "give the site's CA with --tls-ca FILE (the window: tls-ca:FILE)";
    case TPortFailureKind::TlsExpired:
        return "the site renews its server's certificate (or this computer's clock is wrong)";
    case TPortFailureKind::TlsWrongHost:
        return "connect by a name or address that the certificate names, or have the site make its certificate "
               "for this one";
    case TPortFailureKind::TlsClientCertificate:
        return "give a client certificate that the site's CA signed with --tls-cert FILE --tls-key FILE (the "
               "window: tls-cert:FILE tls-key:FILE)";
    case TPortFailureKind::TlsNotSpoken:
        return "this port serves without TLS: use rfc2217:// or socket://, or the site's TLS port";
    case TPortFailureKind::SpeaksTls:
        return "this port serves over TLS: give it as rfc2217+tls://HOST:PORT or socket+tls://HOST:PORT";
    case TPortFailureKind::TlsFailed:
        return "check the network to the site and the server's TLS settings";
    default:
        return "";
    }
}

// Network causes are settled first, then a missing port name, then the local causes by kind. So a
// network failure gets its own advice even when sPort is empty.
std::string PortNotReadyHint(const TPortFailure& failure, const std::string& sPort, TLoggerState state)
{
    // A port that cannot be opened again after the run began leaves the
    // logger where the run left it: that is the first thing to know.
    const std::string where = StateHint(state);
    if (const std::string advice = NetworkAdvice(failure.Kind); !advice.empty())
        return Capitalised(DescribePortFailure(failure) + ": " + advice + ".") + (where.empty() ? "" : " " + where);
    // The window's list shows only USB serial ports: a simulated logger's
    // terminal, or an on-board port, has to be typed.
    if (sPort.empty())
        return std::string("No port was chosen: type the logger's port into the Comport box (for example ") +
               ExamplePortName + OtherPortSource + "), or start the program with port: and the port's name.";
    // Serial devices belong to "dialout" on Debian; others name their own.
    const std::string group = failure.Group.empty() ? "dialout" : failure.Group;
    std::string next;
    switch (failure.Kind) {
    case TPortFailureKind::Missing:
        next = "check the cable and the port's name; the list of ports shows those found";
        break;
    case TPortFailureKind::Permission:
        // Joining a group helps only where the device has one. A known owner without a group gets
        // the owner and the mode instead; with neither known, the advice falls back to dialout.
        if (failure.Group.empty() && !failure.Owner.empty())
            next = "the device belongs to " + failure.Owner + " with mode " + OctalMode(failure.Mode) +
                   ", which lets no group in: ask the administrator for access (for example a udev rule that gives "
                   "it the group dialout and mode 0660)";
        else
            next =
                "add the user to the group \"" + group + "\" (sudo usermod -aG " + group + " $USER) and log in again";
        break;
    case TPortFailureKind::NotSerial:
        next = "\"" + sPort + "\" is not a serial port; choose the logger's port";
        break;
    case TPortFailureKind::InUse:
        next = failure.Program.empty() ? "close the program that uses the port and try again"
                                       : "close " + failure.Program + " and try again";
        break;
    case TPortFailureKind::InUseByUpdate:
        next = "another update is running on this port; wait for it to end";
        break;
    case TPortFailureKind::Config:
    case TPortFailureKind::Io:
        next = "unplug the cable, plug it in again and try again";
        break;
    case TPortFailureKind::AdapterFault:
        next = "unplug the adapter, plug it into another USB socket (not a hub) and try again";
        break;
    case TPortFailureKind::NotSending:
        next = NotSendingAdvice;
        break;
    case TPortFailureKind::LockFailed:
        next = "make room on the file system of the lock directory (df /run/lock), then try again";
        break;
    default:
        return "";
    }
    return Capitalised(DescribePortFailure(failure) + ": " + next + ".") + (where.empty() ? "" : " " + where);
}

}  // namespace

// These words are also kept in the history, where EarlierLoss compares them with the stored text:
// a changed word no longer matches records already written.
const char* LoggerStateName(TLoggerState state)
{
    switch (state) {
    case TLoggerState::Untouched:
        return "untouched";
    case TLoggerState::MaybeInBootloader:
        return "maybe-bootloader";
    case TLoggerState::InBootloader:
        return "bootloader";
    case TLoggerState::Updated:
        return "updated";
    case TLoggerState::UpdatedNotFormatted:
        return "updated-not-formatted";
    }
    return "?";
}

// Codes with advice of their own return from the switch. The others start from the state's hint
// and get the cause put in front, so the text reads cause first and then what the logger needs.
std::string RunHint(int32_t iError, TLoggerState state, const TPortFailure& failure, const TPortName& port)
{
    switch (iError) {
    case 0:
        return "";
    case erPortNotReady:
        return PortNotReadyHint(failure, port.Text(), state);
    case erInfoOnly:
        return "The logger now waits in its bootloader and does not log: run the update to bring it back to its "
               "application, or power the logger off and on.";
    case erNoMatchingImage:
        return "The logger waits in its bootloader, and no image fits it: check the firmware file and the "
               "switches; an update with a fitting image brings it back.";
    case erFormatFailed:
        return "The firmware is updated; formatting the measurement memory failed: run the update with mf:+ "
               "again to format it.";
    case erUpdateFailed:
        return "The logger did not start the new firmware as expected: run the update again.";
    // With the logger untouched, the switch to the bootloader is in doubt, so the text questions
    // the device itself; in another state only the state's advice is given.
    case erNoUpdate:
        return state == TLoggerState::Untouched
                   ? "The logger is not a KVT500 or did not switch to its bootloader: check that it is a KVT500, "
                     "then run the update again."
                   : StateHint(state);
    default:
        break;
    }
    std::string hint = StateHint(state);
    // StateHint is silent for an untouched logger, but after a cancel the user is told that it
    // still runs its application.
    if (iError == erCancelled && state == TLoggerState::Untouched)
        hint = "Nothing was changed: the logger still runs its application.";
    // With no state hint this leaves a space at the end, which the loop before the last return
    // removes.
    if (iError == erInvalidAnswer)
        hint = "The logger's answers were garbled: check the cable. " + hint;
    // Comes before the network and local branches, which would otherwise take the same erPortIo
    // and give their own advice.
    if (iError == erPortIo && failure.Kind == TPortFailureKind::NotSending)
        return Capitalised("the serial adapter does not send: what was written did not leave it in time. " +
                           Capitalised(NotSendingAdvice) + ". " + (hint.empty() ? "Nothing was changed." : hint));
    // Either sign is enough: a failure kind that has network advice, or a port that is a network
    // one although the kind has none.
    if (iError == erPortIo && (!NetworkAdvice(failure.Kind).empty() || port.Network()))
        return Capitalised("the connection to the serial server ended during the run: " + DescribePortFailure(failure) +
                           ". Check the network and the server, then run the update "
                           "again. " +
                           (hint.empty() ? std::string("Nothing was changed on the logger.") : hint));
    // What is left is a local port. A failure with the call write and the text Input/output error
    // reads "The port failed during the run (write: Input/output error): connect the logger
    // again." Without a call the brackets are left out.
    if (iError == erPortIo) {
        const bool adapter = failure.Kind == TPortFailureKind::AdapterFault;
        std::string cause = adapter ? "The serial adapter failed during the run" : "The port failed during the run";
        if (!failure.Call.empty())
            cause += " (" + failure.Call + (failure.SystemText.empty() ? "" : ": " + failure.SystemText) + ")";
        const std::string next =
            adapter ? ": plug the adapter into another USB socket (not a hub). " : ": connect the logger again. ";
        hint = cause + next + (hint.empty() ? std::string("Nothing was changed on it.") : hint);
    }
    while (!hint.empty() && hint.back() == ' ')
        hint.pop_back();
    return hint;
}

std::string NothingAnsweredHint(const std::string& sPort)
{
    return "Nothing answered on \"" + sPort +
           "\", so nothing was changed: check that the logger is switched on and its cable is in this port, then "
           "run the update again.";
}

// The branches go from the narrow cause to the general one, and each names the number of runs, as
// "1 run" or "3 runs". The state's advice comes last, when there is any.
std::string GiveUpHint(int32_t iError, int iRuns, TLoggerState state, const TPortFailure& failure, bool bNetwork,
                       bool bHeldByServer)
{
    const std::string runs = std::to_string(iRuns) + (iRuns == 1 ? " run" : " runs");
    std::string where = StateHint(state);
    // A logger cannot answer what never left the computer.
    if (failure.Kind == TPortFailureKind::NotSending)
        return "The serial adapter does not send: what was written did not leave it in " + runs + ". " +
               Capitalised(NotSendingAdvice) + "." + (where.empty() ? "" : " " + where);
    // All three are needed before the text speaks of a held connection: a connection error, the
    // caller's word that the closing followed our own loss, and a server that closed. ServerClosed
    // without bHeldByServer falls through to the next branch.
    if ((iError == erPortIo || iError == erPortNotReady) && bHeldByServer &&
        failure.Kind == TPortFailureKind::ServerClosed)
        return "The serial server closed each new connection after ours was lost, in " + runs +
               ": most likely it still holds the lost one (ser2net lets it go after its timeout, 30 s in the shipped "
               "configurations), or another client took the port. Wait a minute before the next run." +
               (where.empty() ? "" : " " + where);
    // The text speaks of a serial server, so these two codes fit only a network port; bNetwork is
    // not checked here.
    if (iError == erPortIo || iError == erPortNotReady)
        return "The connection to the serial server failed in " + runs + " (" + DescribePortFailure(failure) +
               "): check the network to the site and that the server is running." + (where.empty() ? "" : " " + where);
    if (iError == erNoAnswer)
        return "The logger did not answer in " + runs +
               (bNetwork ? ": check that the serial server's port is the logger's, and the logger's power."
                         : ": check the cable and the logger's power, and that this is the logger's port.") +
               (where.empty() ? "" : " " + where);
    // Whatever code is left is reported as a wrong echo, so a new code for giving up needs its own
    // branch above. A state without advice falls back to the bootloader text.
    return "The logger echoed a line wrongly in " + runs +
           (bNetwork ? ": check the server's line to it. " : ": check the cable. ") +
           (where.empty() ? std::string(BootloaderHint) : where);
}

// Both arguments describe the earlier run, in the form in which EarlierLoss finds them in the
// history.
std::string HeldAfterEarlierRunHint(const std::string& sEndedAt, TLoggerState state)
{
    const std::string where = StateHint(state);
    return "The serial server closed the connection at once: most likely it still holds the one of the run that "
           "ended at " +
           sEndedAt +
           " with its connection lost (ser2net lets a lost connection go after its timeout, 30 s in the shipped "
           "configurations). Wait a minute before the next run." +
           (where.empty() ? "" : " " + where);
}
