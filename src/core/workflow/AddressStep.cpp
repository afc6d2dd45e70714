// The address stage: the computer's own addresses, or the query of the
// address source.
#include "core/address/AddressList.h"
#include "core/address/AddressQuery.h"
#include "core/address/Ipv4Kind.h"
#include "core/address/Ipv6Local.h"
#include "core/ftp/UploadPath.h"
#include "core/platform/HostPort.h"
#include "core/platform/LarkTimer.h"
#include "core/settings/FieldCheck.h"
#include "core/workflow/LarkCore.h"

// The address of the family under query is not known.
void TLarkCore::AddressUnknown() {
    if (FQuery6)
        SetAddressText6(QStringLiteral("unbekannt"));
    else
        SetAddressText(QStringLiteral("unbekannt"));
}

bool TLarkCore::CheckLocalAddresses(const QStringList& own, QString& DiffAddr) {
    FCurrentAddrs = own;
    const bool changed = addressListChanged(FCurrentAddrs, FLastAddrs, DiffAddr);
    FLastAddrs = FCurrentAddrs;
    // A change counts as unpublished until an upload succeeds, also when
    // this check fails before it.
    if (changed)
        FPublished = false;
    return changed;
}

void TLarkCore::CreateQuery() {
    FQuery = new AddressQuery(this);
    connect(FQuery, &AddressQuery::opening, this,
            [this] { SetActivityState(TActivityState::asActive); });
    connect(FQuery, &AddressQuery::progress, this,
            [this](const QString& text) { AddStatusMsg(4, text); });
    connect(FQuery, &AddressQuery::openFailed, this, &TLarkCore::QueryOpenFailed);
    // The request goes out on the next pass of the event loop: a wait here
    // would only wake the program once more for every check.
    connect(FQuery, &AddressQuery::connected, this, [this] { ScheduleStep(stSendQuery, 0); });
    connect(FQuery, &AddressQuery::disconnected, this,
            [this] { SetActivityState(TActivityState::asPause); });
    connect(FQuery, &AddressQuery::found, this, &TLarkCore::QueryFound);
    connect(FQuery, &AddressQuery::failed, this, &TLarkCore::QueryFailed);
    connect(FQuery, &AddressQuery::readHandled, this, &TLarkCore::SetDateTimeNow);
}

void TLarkCore::CloseQuerySocket() {
    FQuery->close();
}

void TLarkCore::StartAddressQuery() {
    BeginStage();
    FMailFailed = false;
    if (FChainRun)
        RepublishIfSettingsChanged();
    AddStatusMsg(4, QStringLiteral("+Adressabfrage wird gestartet"));
    if (const auto field = refusedLineField(FSettings, TFieldUse::AddressQuery)) {
        Halt(refusedLineFieldMsg(*field));
        return;
    }
    if (const auto problem = unknownSchemeMsg(FSettings, TFieldUse::AddressQuery)) {
        Halt(*problem);
        return;
    }
    QueryFamily(!includesIpv4(FSettings.AddrFamily));
}

void TLarkCore::QueryFamily(bool ipv6) {
    FQuery6 = ipv6;
    const bool router = FSettings.Router;
    if (ipv6 && !router) {
        OwnIpv6Address();
        return;
    }
    SourceList& sources = Sources();
    // A new round starts with the first source that does not rest; a failed
    // source hands on to the next within its round.
    if (router && !std::exchange(FNextSource, false) &&
        sources.startRound(SourceList::Clock::now()))
        AddStatusMsg(
            2, (ipv6 ? QStringLiteral("+IPv6-Adressquelle: ") : QStringLiteral("+Adressquelle: ")) +
                   sources.current());
    const std::optional<AddressSource> source = splitSource(sources.current());
    if (router) {
        if (!source) {
            Halt(ipv6 ? QStringLiteral("-keine IPv6-Adressquelle für Routerbetrieb eingetragen")
                      : QStringLiteral("-keine IP-Adressquelle für Routerbetrieb eingetragen"));
            return;
        }
        if (FSettings.FTPHost.size() < 3) {
            Halt(QStringLiteral("-kein FTP-Host eingetragen"));
            return;
        }
        FQuery->queryPage(*source, ipv6, FSettings.CAFile);
        return;
    }
    // Direct mode: the host and port the FTP host field's scheme implies (a
    // known one: the start of the stage refused the others). A server of
    // implicit TLS says nothing until the client's handshake.
    const std::optional<FtpHostField> ftp = splitFtpHost(FSettings.FTPHost);
    FQuery->queryLocalEnd(ftp ? HostPort{ftp->host, ftp->port} : HostPort{},
                          ftp && ftp->security == fsImplicitTls);
}

void TLarkCore::OwnIpv6Address() {
    const std::optional<QString> own = chooseOwnIpv6(interfaceAddresses6());
    if (!own) {
        SetAddressText6(QStringLiteral("unbekannt"));
        SetActivityState(TActivityState::asError);
        AddStatusMsg(0, QStringLiteral("-keine öffentliche IPv6-Adresse an den Schnittstellen "
                                       "dieses Rechners"));
        RestartCountdown();
        return;
    }
    SetAddressText6(*own);
    FCurrentAddr6 = *own;
    if (std::exchange(FLastAddr6, *own) != *own)
        FPublished = false;
    AddStatusMsg(2, QStringLiteral("+IPv6-Adresse ermittelt als ") + *own);
    AddressStageDone(1000);
}

void TLarkCore::QueryAddressFound(const QString& address) {
    Sources().reportSuccess();
    if (FQuery6) {
        SetAddressText6(address);
        FCurrentAddr6 = address;
        if (FLastAddr6 != address) {
            AddStatusMsg(2, QStringLiteral("+IPv6-Adresse ermittelt als ") + address);
            FLastAddr6 = address;
            FPublished = false;
        } else {
            AddStatusMsg(3, QStringLiteral("+IPv6-Adresse unverändert ") + address);
        }
        AddressStageDone(500);
        return;
    }
    SetAddressText(address);
    FCurrentAddrs = QStringList{address};
    // Once per address: nobody outside reaches a line behind it.
    if (ipv4Kind(address).value_or(Ipv4Kind::Public) != Ipv4Kind::Public &&
        std::exchange(FSharedWarned, address) != address)
        AddStatusMsg(0, QStringLiteral("+Warnung: %1 ist keine öffentliche Adresse; die "
                                       "Leitung teilt sich wohl ihre IPv4-Adresse "
                                       "mit anderen und ist von außen nur über IPv6 "
                                       "erreichbar")
                            .arg(address));
    if (FLastAddrs != FCurrentAddrs) {
        AddStatusMsg(2, QStringLiteral("+IP-Adresse ermittelt als ") + address);
        FLastAddrs = FCurrentAddrs;
        FPublished = false;
    } else {
        AddStatusMsg(3, QStringLiteral("+IP-Adresse(n) unverändert ") + address);
    }
    AddressStageDone(500);
}

void TLarkCore::AddressStageDone(int delay) {
    if (!FQuery6 && includesIpv6(FSettings.AddrFamily)) {
        QueryFamily(true);
        return;
    }
    // Direct mode publishes whatever its query found.
    ScheduleStep(FPublished && FSettings.Router ? stFinish : stGenerate,
                 FActivityShown ? delay : 0);
}

SourceList& TLarkCore::Sources() {
    std::optional<SourceList>& sources = FQuery6 ? FSources6 : FSources;
    const QString& field = FQuery6 ? FSettings.IPSource6 : FSettings.IPSource;
    if (!sources || sources->field() != field)
        sources.emplace(field);
    return *sources;
}

void TLarkCore::SourceFailed() {
    if (FSettings.Router) {
        SourceList& sources = Sources();
        const QString failed = sources.current();
        const QString name =
            FQuery6 ? QStringLiteral("IPv6-Adressquelle") : QStringLiteral("Adressquelle");
        const SourceList::Failure failure = sources.reportFailure(SourceList::Clock::now());
        if (failure.rests)
            AddStatusMsg(2, QStringLiteral("+%1 %2 scheitert zum dritten Mal in Folge "
                                           "und ruht eine Stunde")
                                .arg(name, failed));
        if (failure.switched) {
            AddStatusMsg(2, QStringLiteral("+%1 gewechselt zu %2").arg(name, sources.current()));
            FNextSource = true;
            // Not from inside the socket's own events.
            const quint64 stage = FStage;
            const bool ipv6 = FQuery6;
            QMetaObject::invokeMethod(
                this,
                [this, stage, ipv6] {
                    if (stage != FStage || FClosed)
                        return;
                    // The IPv4 address of this check stands; only the IPv6
                    // query is asked again.
                    if (ipv6)
                        QueryFamily(true);
                    else
                        StartAddressQuery();
                },
                Qt::QueuedConnection);
            return;
        }
    }
    RestartCountdown();
}

void TLarkCore::QueryOpenFailed(const QString& text, const QString& detail) {
    SetActivityState(TActivityState::asError);
    AddFailure(0, QLatin1Char('-') + text, detail);
    AddressUnknown();
    RestartCountdown();
}

void TLarkCore::QueryFound(const QString& address, const QString& detail) {
    if (!FQuery->router()) {
        // Direct mode: the connection's own end is the address.
        SetAddressText(address);
        FQuery->close();
        AddStatusMsg(2, QStringLiteral("+IP-Adresse ermittelt als ") + FAddressText);
        AddressStageDone(1000);
    } else if (!address.isEmpty()) {
        QueryAddressFound(address);
    } else {
        AddressUnknown();
        FNoAddressDetail = detail;
        if (FAutoMode)
            ScheduleStep(stNoAddress, 500);
    }
}

void TLarkCore::QueryFailed(const QString& text, const QString& detail) {
    AddressUnknown();
    SetActivityState(TActivityState::asError);
    AddFailure(0, QLatin1Char('-') + text, detail);
    SourceFailed();
}
