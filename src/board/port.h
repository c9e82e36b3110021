// The port as a front end holds it: made for a name by the link layer, handed
// to a BoardSession, never looked into.
#pragma once

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace qvd {

class SerialLink;

// Deletes a port where its type is known, so a holder needs only its name.
struct PortDeleter {
    PortDeleter() = default;
    // Takes over a port its maker held by its own type (a test's line).
    template <class Port> PortDeleter(std::default_delete<Port>) {}
    void operator()(SerialLink *port) const;
};
using PortHandle = std::unique_ptr<SerialLink, PortDeleter>;

// A network port for "tcp:HOST:PORT", the system's serial port for any other name.
PortHandle makePort(const QString &portName);

// What a port is: one of those makePort makes, or another (a test's line).
enum class PortKind { SystemSerial, Network, Other };
PortKind portKind(const SerialLink &port);

// True for names of the form "tcp:..." (well formed or not).
bool isNetworkPortName(const QString &portName);
// The host of "tcp:HOST:PORT"; nothing when the name is not one.
std::optional<QString> networkPortHost(const QString &portName);
// How long a network connection may take before it counts as failed.
std::chrono::milliseconds networkConnectTimeout();

} // namespace qvd
