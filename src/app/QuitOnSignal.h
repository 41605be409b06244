#pragma once
// A termination request (SIGTERM from a service manager or a scheduler, Ctrl+C) ends the
// program the normal way: the step under way stops at its next safe point (a running
// upload is ended), then the window closes, the log writes its last line and the settings
// are written back, instead of the process dying mid-way.
#include <functional>

class QObject;

void QuitOnTerminationSignals(QObject *parent);
// From the program's first step on, a termination request waits (the signals are held)
// until QuitOnTerminationSignals takes it, instead of ending the process before its
// report is written or reaching the database client's own handlers while a connection
// opens; the run then begins no kind and tells a stopped night.
void HoldTerminationSignals();
// What the event loop does once a request came (the window's closing step); none: the
// event loop quits.
void SetStopHandler(std::function<void()> handler);
