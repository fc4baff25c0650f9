#!/usr/bin/env python3
"""A forging responder for the discovery tests, started by run-netns.sh in the bridge layout.

It watches br0 for SNMP broadcasts (UDP to 255.255.255.255:161) and, while the file named by
its first argument exists, answers each with the request itself turned into a GetResponse,
sent through a raw socket three times with forged senders: the limited broadcast
255.255.255.255, the multicast group 224.0.0.1, and the unicast 10.9.3.99 (an address nobody
has, so that a test sees the forger at work). It never sends anything unasked, and ends with
the namespaces.
"""
import os
import socket
import struct
import sys

ETH_P_ALL = 0x0003
ETH_P_IP = 0x0800
SENDERS = ("255.255.255.255", "224.0.0.1", "10.9.3.99")


def read_length(data, at):
    first = data[at]
    if first < 0x80:
        return first, at + 1
    count = first & 0x7F
    if count == 0 or count > 4 or at + 1 + count > len(data):
        raise ValueError("length")
    return int.from_bytes(data[at + 1:at + 1 + count], "big"), at + 1 + count


def as_response(message):
    """The request with its PDU tag made 0xA2, or None when it is no SNMP request."""
    if len(message) < 2 or message[0] != 0x30:
        return None
    _, at = read_length(message, 1)
    for _ in range(2):  # version, community
        if at >= len(message):
            return None
        length, content = read_length(message, at + 1)
        at = content + length
    if at >= len(message) or message[at] not in (0xA0, 0xA1, 0xA3):
        return None
    return message[:at] + b"\xa2" + message[at + 1:]


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def forged(source, destination, source_port, destination_port, payload):
    udp_length = 8 + len(payload)
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + udp_length, 0, 0, 64, socket.IPPROTO_UDP, 0,
                         socket.inet_aton(source), socket.inet_aton(destination))
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    # No UDP checksum (0), as IPv4 allows.
    return header + struct.pack("!HHHH", source_port, destination_port, udp_length, 0) + payload


def main():
    marker = sys.argv[1]
    # Only a tap on every protocol sees what the bridge itself sends.
    sniff = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_ALL))
    sniff.bind(("br0", ETH_P_ALL))
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    # The run waits for this before it starts the test program.
    with open(sys.argv[2], "w"):
        pass
    while True:
        packet, link = sniff.recvfrom(65535)
        if link[1] != ETH_P_IP or len(packet) < 28 or packet[9] != socket.IPPROTO_UDP:
            continue
        ihl = (packet[0] & 0x0F) * 4
        source = socket.inet_ntoa(packet[12:16])
        destination = socket.inet_ntoa(packet[16:20])
        source_port, destination_port = struct.unpack("!HH", packet[ihl:ihl + 4])
        if destination != "255.255.255.255" or destination_port != 161 or not os.path.exists(marker):
            continue
        try:
            answer = as_response(packet[ihl + 8:])
        except (ValueError, IndexError):
            answer = None
        if answer is None:
            continue
        for sender in SENDERS:
            raw.sendto(forged(sender, source, 161, source_port, answer), (source, 0))


if __name__ == "__main__":
    main()
