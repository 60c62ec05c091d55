#!/usr/bin/env python3
"""Carries TPM commands between standard input and output and a running
swtpm, for tpm2-tools' "cmd" transport:

  tpm2_getcap -T "cmd:python3 swtpm_bridge.py CONTROL-SOCKET" pcrs

It connects to swtpm's control socket (the one QEMU used), hands swtpm one
end of a socket pair as its data channel (CMD_SET_DATAFD) and then relays
each command and its response.  Nothing is sent to the TPM but what the
tool sends: no initialisation, no start-up, so the TPM is seen as the
firmware left it.
"""
import array
import socket
import struct
import sys

CMD_SET_DATAFD = 16
HEADER = 10


def read_exactly(read, count):
    data = b""
    while len(data) < count:
        chunk = read(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    control.connect(sys.argv[1])
    ours, theirs = socket.socketpair()
    control.sendmsg([struct.pack(">I", CMD_SET_DATAFD)],
                    [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", [theirs.fileno()]))])
    result = read_exactly(control.recv, 4)
    theirs.close()
    if result is None or struct.unpack(">I", result)[0] != 0:
        sys.stderr.write("swtpm_bridge: swtpm refused the data channel: %r\n" % result)
        return 1
    stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
    while True:
        header = read_exactly(stdin.read, HEADER)
        if header is None:
            return 0
        size = struct.unpack_from(">I", header, 2)[0]
        body = read_exactly(stdin.read, max(size, HEADER) - HEADER) or b""
        ours.sendall(header + body)
        reply = read_exactly(ours.recv, HEADER)
        if reply is None:
            sys.stderr.write("swtpm_bridge: no response from swtpm\n")
            return 1
        size = struct.unpack_from(">I", reply, 2)[0]
        reply += read_exactly(ours.recv, max(size, HEADER) - HEADER) or b""
        stdout.write(reply)
        stdout.flush()


if __name__ == "__main__":
    sys.exit(main())
