// SerialLink over a TCP connection to a serial-to-Ethernet converter in
// transparent mode: the same frames with their CRC, no header. Port names are
// "tcp:HOST:PORT" (a host name, an IPv4 address, or an IPv6 address in
// brackets: "tcp:[::1]:5020").
//
// open() only starts the connection and returns at once: the port counts as
// open (writes wait in the link) and becomes ready when the connection is made.
// A connection that fails, does not come in time or is dropped later is a lost
// port: errorOccurred() once, with networkFailure() saying why.
#pragma once

#include "link/seriallink.h"

#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <optional>

namespace qvd {

struct TcpEndpoint {
    QString host;
    quint16 port = 0;
};

// True for names of the form "tcp:..." (well formed or not).
bool isTcpPortName(const QString &portName);
// The host and port of "tcp:HOST:PORT"; nothing when the name is not one.
std::optional<TcpEndpoint> parseTcpPortName(const QString &portName);

class TcpLink final : public SerialLink {
    Q_OBJECT
public:
    // How long the connection may take before it counts as failed.
    static constexpr std::chrono::milliseconds kConnectTimeout{5000};
    // Keep-alive probes find a converter that vanished without a word
    // (power cut, cable pulled) while the line is quiet.
    static constexpr int kKeepAliveIdleSeconds = 10;
    static constexpr int kKeepAliveIntervalSeconds = 5;
    static constexpr int kKeepAliveProbes = 3;

    explicit TcpLink(QObject *parent = nullptr);
    ~TcpLink() override;

    bool open(const QString &portName) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    bool isReady() const override;
    QString portName() const override { return m_name; }
    bool write(const QByteArray &bytes) override;
    QString errorString() const override { return m_error; }
    OpenError openError() const override { return m_openError; }
    NetworkFailure networkFailure() const override { return m_failure; }
    LineTiming lineTiming() const override {
        return isOpen() ? LineTiming{LineTiming::Kind::Network, -1, {}} : LineTiming{};
    }
    void takePending() override;
    qint64 bytesToWrite() const override { return isOpen() ? m_socket.bytesToWrite() : 0; }

    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }

private:
    void onConnected();
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void onConnectTimeout();
    void fail(NetworkFailure failure, const QString &text);
    void setKeepAlive();

    QTcpSocket m_socket;
    QTimer m_connectTimer;
    std::chrono::milliseconds m_connectTimeout = kConnectTimeout;
    QString m_name;
    TcpEndpoint m_endpoint;
    QString m_error;
    QByteArray m_waiting; // written before the connection was made
    OpenError m_openError = OpenError::None;
    NetworkFailure m_failure = NetworkFailure::None;
    bool m_open = false;
    bool m_takingPending = false; // a look at the socket that does not wait
};

} // namespace qvd
