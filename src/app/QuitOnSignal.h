#pragma once
// A termination request (SIGTERM from a service manager or a scheduler, Ctrl+C) ends the
// program the normal way: the step under way stops at its next safe point (a running
// upload is ended), then the window closes, the log writes its last line and the settings
// are written back, instead of the process dying mid-way.
#include <functional>

class QObject;

void QuitOnTerminationSignals(QObject *parent);
// From the program's first step on, a termination request is kept for the run to find
// (it then begins no kind) instead of ending the process before its report is written;
// QuitOnTerminationSignals later adds the wake of the event loop.
void NoteTerminationSignals();
// What the event loop does once a request came (the window's closing step); none: the
// event loop quits.
void SetStopHandler(std::function<void()> handler);
