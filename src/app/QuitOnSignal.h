#pragma once
// A termination request (SIGTERM from a service manager or a scheduler, Ctrl+C) ends the
// program the normal way: the window closes, the log writes its last line and the
// settings are written back, instead of the process dying mid-way.
class QObject;

void QuitOnTerminationSignals(QObject *parent);
