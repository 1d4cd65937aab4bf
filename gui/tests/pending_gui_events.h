#pragma once
// Events of the GUI thread posted before a call that must serve none of them: a zero timer, a
// posted event and a deferred delete.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>

struct PendingGuiEvents {
    struct Receiver : QObject {
        int events = 0;
        bool event(QEvent* e) override {
            if (e->type() != QEvent::User) return QObject::event(e);
            ++events;
            return true;
        }
    };
    bool timerRan = false;
    Receiver receiver;
    QPointer<QObject> doomed = new QObject;

    PendingGuiEvents() {
        QTimer::singleShot(0, &receiver, [this] { timerRan = true; });
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        doomed->deleteLater();
    }
    bool noneRan() const { return !timerRan && receiver.events == 0 && doomed; }
    void serve() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bool allRan() const { return timerRan && receiver.events == 1 && !doomed; }
};

