/*
 * Sorts a port's text into local or network once, at construction; the USB details and the choice
 * of opener then follow from that and from the fault kept from parsing.
 */
#include "link/uPortName.h"

TPortName::TPortName(std::string sText) : FText(std::move(sText))
{
    if (!IsNetPortName(FText)) {
        FKey = PortIdentity(FText);
        return;
    }
    FFault = ParseNetPortName(FText, FNet).WhyNot();
    FKind = FNet.Scheme == TNetScheme::Rfc2217 ? TPortKind::Rfc2217 : TPortKind::Socket;
    // A name that does not parse is identified by its own text.
    FKey = FFault.empty() ? NetPortKey(FNet) : FText;
}

TPortDetails TPortName::UsbDetails() const
{
    return Network() ? TPortDetails{} : PortDetails(FText);
}

TPortOpener TPortName::Opener(std::shared_ptr<TTrace> trace, const TTlsOptions& tls) const
{
    TPortOpener opener;
    if (!Network()) {
        opener = [](const std::string& sName, int iBaud, const TCancelToken& cancel) {
            return OpenComPort(sName, iBaud, cancel);
        };
    } else if (!FFault.empty()) {
        // A bad name reaches no network: the run ends at its open with the
        // fault in words.
        TPortFailure failure;
        failure.Kind = TPortFailureKind::BadName;
        failure.SystemText = FFault;
        opener = [failure](const std::string&, int, const TCancelToken&) -> TPortOpen { return failure; };
    } else {
        // The opener holds its own copies of the address and the TLS options, so it may outlive
        // this object and the caller's tls.
        opener = [net = FNet, trace, tls](const std::string&, int iBaud, const TCancelToken& cancel) {
            return OpenNetPort(net, iBaud, cancel, trace, &tls);
        };
    }
    return trace ? TracedOpener(std::move(opener), trace) : opener;
}
