// The main window with fakes around it: a fake port, a fake port listing,
// message boxes recorded, and a clock the test moves.
#pragma once

#include "fakeclock.h"
#include "fakeportsource.h"
#include "fakeseriallink.h"
#include "recordingmessagesink.h"
#include "windows/tmain.h"

#include <QAbstractButton>
#include <QStringList>
#include <QTest>
#include <memory>

namespace qvd {

struct WindowOnFakes {
    // The ports listed: their names and the devices behind them; or a listing
    // that fails.
    explicit WindowOnFakes(const QStringList &names = {QStringLiteral("COM1")},
                           const QStringList &devices = {QStringLiteral("\\Device\\Serial0")},
                           bool listingFails = false) {
        if (listingFails)
            ports.fail();
        else
            ports.set(names, devices);
        window = std::make_unique<TMain>(port, ports, messages, clock);
        window->show();
    }

    // The control named so; the test stops when there is none.
    template <class T = QWidget> T *get(const QString &name) const {
        T *widget = window->findChild<T *>(name);
        if (!widget)
            qFatal("no control %s", qPrintable(name));
        return widget;
    }
    // A click the way the user makes it: a mouse press and release on the button.
    void click(const QString &name) const {
        QTest::mouseClick(get<QAbstractButton>(name), Qt::LeftButton);
    }

    FakeSerialLink port;
    FakePortSource ports;
    RecordingMessageSink messages;
    FakeClock clock;
    std::unique_ptr<TMain> window;
};

} // namespace qvd
