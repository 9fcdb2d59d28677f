/*
 * Thin wrappers over setsockopt and shutdown; neither reports failure, and DeferAccept does
 * nothing where TCP_DEFER_ACCEPT is undefined.
 */
#include "platform/ListenSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

void DeferAccept(int socket, int seconds) {
#ifdef TCP_DEFER_ACCEPT
  setsockopt(socket, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
#else
  (void)socket;
  (void)seconds;
#endif
}

void StopListening(int socket) { shutdown(socket, SHUT_RDWR); }
