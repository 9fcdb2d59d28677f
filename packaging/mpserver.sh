#!/bin/sh
# The server on the administrator's PATH. "mpserver --command ..." reaches the service's
# control socket from any folder, unless MP_CONTROL_SOCKET names another socket or the
# current folder holds a server's own (mpserver.sock).
if [ "$1" = --command ] && [ -z "$MP_CONTROL_SOCKET" ] && [ ! -S mpserver.sock ]; then
	MP_CONTROL_SOCKET=/var/lib/mpserver/mpserver.sock
	export MP_CONTROL_SOCKET
fi
exec /usr/lib/mpserver/mpserver "$@"
