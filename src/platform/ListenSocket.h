#pragma once
// platform/ListenSocket.h: two settings of a listening TCP socket that the HTTP server
// needs beyond its library: deferred accept, and waking threads blocked in accept.
//
// Safe from any thread.

// Makes accept return a connection only once the client has sent data (or the given
// number of seconds have passed), so idle connections wait in the kernel and hold no
// thread. Does nothing where the system lacks the option.
void DeferAccept(int socket, int seconds);

// Wakes every thread blocked in accept on the socket; their accept fails and every later
// one does too. The socket stays open until its owner closes it.
void StopListening(int socket);
