#pragma once
// A request to stop the program (a termination signal): long steps look at it at their
// safe points and end early. Set from a signal handler, so it is a lock-free flag.
void RequestStop();
bool StopRequested();
// Only tests take a request back.
void ClearStopRequest();
