// A port's name as the user gave it, examined once where a face takes it:
// what kind of port it is, what is wrong with it, what tells it apart from
// another name of the same port, what the system tells of its USB adapter,
// and how it is opened. Everything after the face reads these and never
// looks at the text again.
#pragma once

#include "link/uNetPort.h"
#include "link/uPortList.h"
#include "link/uSerialPort.h"
#include "link/uTls.h"
#include "link/uTrace.h"

#include <memory>
#include <string>

enum class TPortKind {
    Local,    // a serial port of this computer: /dev/ttyUSB0, COM5
    Rfc2217,  // rfc2217://HOST:PORT
    Socket,   // socket://HOST:PORT
};

class TPortName
{
public:
    TPortName() = default;
    // Made from the text a user typed (a face takes it as it comes).
    TPortName(std::string sText);                                    // NOLINT(google-explicit-constructor)
    TPortName(const char* sText) : TPortName(std::string(sText)) {}  // NOLINT(google-explicit-constructor)

    const std::string& Text() const { return FText; }
    // A label for the logger on this port (a site, a logger's name), as a
    // ports file gives it; "" for none.
    const std::string& Label() const { return FLabel; }
    TPortName& WithLabel(std::string sLabel)
    {
        FLabel = std::move(sLabel);
        return *this;
    }
    // How the port is shown: "PORT (LABEL)", or the port alone.
    std::string Shown() const { return FLabel.empty() ? FText : FText + " (" + FLabel + ")"; }
    TPortKind Kind() const { return FKind; }
    bool Network() const { return FKind != TPortKind::Local; }
    // What is wrong with the name, in words; "" for a good one.
    const std::string& Fault() const { return FFault; }
    // Two names with one key are one port: the device itself on POSIX (a
    // link and its target), the port's key on Windows (COM8 and \\.\COM8),
    // host and port of a network port.
    const std::string& Key() const { return FKey; }
    // The network port's parts (Network() only).
    const TNetPortName& Net() const { return FNet; }
    // What the system tells of a local port's USB adapter; empty for a
    // network port.
    TPortDetails UsbDetails() const;
    // A port over TLS (rfc2217+tls://, socket+tls://).
    bool Tls() const { return FNet.Tls; }
    // How the port is opened: over TLS with tls's certificates where the
    // name says so; with a trace, every call and byte is traced.
    TPortOpener Opener(std::shared_ptr<TTrace> trace = nullptr, const TTlsOptions& tls = {}) const;

private:
    std::string FText;
    std::string FLabel;
    TPortKind FKind = TPortKind::Local;
    std::string FFault;
    std::string FKey;
    TNetPortName FNet;
};
