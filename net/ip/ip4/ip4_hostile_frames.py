#!/usr/bin/python3
"""Hostile IPv4 frames for the driver over TAP, crafted with scapy.

Usage: ip4_hostile_frames.py IFACE DRIVER_MAC DRIVER_IP

Sends a bounded table of malformed datagrams, fragment patterns and option
errors to the driver, then asks it for an echo and prints "alive" when the
answer comes back, "dead" otherwise.  Every case is a handful of frames;
the whole run sends under a thousand.
"""
import sys

from scapy.all import ICMP, IP, Ether, Raw, conf, fragment, get_if_hwaddr, sendp, srp1

IFACE, DRIVER_MAC, DRIVER_IP = sys.argv[1:4]
OUR_MAC = get_if_hwaddr(IFACE).replace(' ', '')
SRC = "198.51.100.1"
conf.verb = 0


def l2(packet):
    return Ether(src=OUR_MAC, dst=DRIVER_MAC) / packet


def echo(size=32, ident=0x4242, **fields):
    return IP(src=SRC, dst=DRIVER_IP, id=ident, **fields) / ICMP(id=7, seq=1) / Raw(b"x" * size)


def frag(offset, payload, mf, ident=0x5151, **fields):
    return IP(src=SRC, dst=DRIVER_IP, id=ident, proto=1, frag=offset, flags="MF" if mf else 0, **fields) / Raw(payload)


CASES = {
    "header length below 5 words": [IP(ihl=4, src=SRC, dst=DRIVER_IP) / ICMP() / Raw(b"q" * 8)],
    "header length past the total length": [IP(ihl=15, src=SRC, dst=DRIVER_IP, len=40) / Raw(b"\0" * 20)],
    "total length past the frame": [echo(len=1400)],
    "total length below the header": [echo(len=12)],
    "version 6 in an IPv4 frame": [echo(version=6)],
    "bad header checksum": [echo(chksum=0x1234)],
    "bad ICMP checksum": [IP(src=SRC, dst=DRIVER_IP) / ICMP(chksum=0x4321) / Raw(b"y" * 8)],
    "ICMP shorter than its header": [IP(src=SRC, dst=DRIVER_IP, proto=1) / Raw(b"\x08")],
    "ICMP error shorter than 28 bytes": [IP(src=SRC, dst=DRIVER_IP, proto=1) / Raw(b"\x03\x01\0\0\0\0\0\0")],
    "redirect to an outside gateway": [IP(src=SRC, dst=DRIVER_IP) / ICMP(type=5, code=1, gw="203.0.113.9")
                                       / IP(src=DRIVER_IP, dst="203.0.113.7") / Raw(b"\0" * 8)],
    "IGMP of 4 bytes": [IP(src=SRC, dst=DRIVER_IP, proto=2) / Raw(b"\x11\x64\0\0")],
    "option length 0": [echo(options=[b"\x07\x00\x00\x00"])],
    "option length past the header": [echo(options=[b"\x44\x28\x05\x00"])],
    "record route with pointer 5": [echo(options=[b"\x07\x07\x05\x00\x00\x00\x00\x00"])],
    "loose source route not used up": [echo(options=[b"\x83\x07\x04\xc6\x33\x64\x09\x00"])],
    "a lone option type at the end": [echo(options=[b"\x01\x01\x01\x44"])],
    "zero-length first fragment then offset 0": [frag(0, b"", True), frag(0, bytes(ICMP()) + b"z" * 16, False)],
    "tiny 8-byte fragments in reverse": [frag(i, b"\x08" * 8, i < 31) for i in reversed(range(32))],
    "overlapping fragments": [frag(0, b"a" * 40, True), frag(2, b"b" * 40, True), frag(4, b"c" * 16, False)],
    "duplicate first fragments": [frag(0, b"d" * 16, True), frag(0, b"e" * 16, True), frag(2, b"f" * 8, False)],
    "fragment past 65535": [frag(8190, b"g" * 16, False)],
    "don't-fragment with more-fragments": [IP(src=SRC, dst=DRIVER_IP, proto=1, flags="DF+MF") / Raw(b"h" * 16)],
    "unaligned middle fragment": [frag(0, b"i" * 13, True), frag(2, b"j" * 8, False)],
    "data past the last fragment": [frag(2, b"k" * 8, False), frag(0, b"l" * 40, True)],
    "flood of first fragments": [frag(0, b"m" * 8, True, ident=0x2000 + i) for i in range(300)],
    "a 64 KiB datagram in fragments": fragment(echo(size=65000, ident=0x6464), fragsize=1480),
    "limited broadcast source": [IP(src="255.255.255.255", dst=DRIVER_IP) / ICMP() / Raw(b"n" * 8)],
    "multicast source": [IP(src="224.0.0.5", dst=DRIVER_IP) / ICMP() / Raw(b"o" * 8)],
    "echo to the subnet broadcast": [IP(src=SRC, dst="198.51.100.255") / ICMP() / Raw(b"p" * 8)],
}

sent = 0
for name, packets in CASES.items():
    frames = [l2(p) for p in packets]
    sendp(frames, iface=IFACE)
    sent += len(frames)
    print(f"sent {len(frames):4d}  {name}", flush=True)

reply = None
for attempt in range(5):
    reply = srp1(l2(echo(size=56, ident=0x7777)), iface=IFACE, timeout=1)
    if reply is not None and reply.haslayer(ICMP) and reply[ICMP].type == 0:
        break
    reply = None
print(f"{sent} frames sent")
print("alive" if reply is not None else "dead")
