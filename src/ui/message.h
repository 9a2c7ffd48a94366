// Carries one dialog request from the compose job to the UI thread: its thread emits
// `signal` once and ends; a queued connection runs the dialog on the UI thread.
#pragma once

#include <QThread>

class message : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

signals:
    void signal();

protected:
    void run() override;
};
