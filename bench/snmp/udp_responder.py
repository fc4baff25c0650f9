#!/usr/bin/env python3
"""A small SNMPv1 agent for the merged-poll benchmark: one UDP socket on port 161 of every
address answers each GetRequest at once with a GetResponse that names the requested object
with the OCTET STRING 00, sent from the address that the request went to (IP_PKTINFO), so
that every one of many agent addresses answers as itself. It runs inside the benchmark's
network namespaces only. Usage: udp_responder.py READY_FILE"""
import socket
import struct
import sys

# Linux's value where the module lacks the name.
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)


def tlv(data, i):
    """Tag, start of the content and its length of the element at i."""
    tag = data[i]
    length = data[i + 1]
    i += 2
    if length & 0x80:
        n = length & 0x7F
        length = int.from_bytes(data[i:i + n], "big")
        i += n
    if i + length > len(data):
        raise ValueError("element runs past the datagram")
    return tag, i, length


def element(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([tag, n])
    else:
        size = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([tag, 0x80 | len(size)]) + size
    return head + content


def answer(request):
    tag, i, _ = tlv(request, 0)
    if tag != 0x30:
        return None
    _, vs, vl = tlv(request, i)                   # version
    i = vs + vl
    _, cs, cl = tlv(request, i)                   # community
    community = request[cs:cs + cl]
    i = cs + cl
    tag, ps, _ = tlv(request, i)
    if tag != 0xA0:                               # GetRequest only
        return None
    _, rs, rl = tlv(request, ps)                  # request id, kept as it came
    request_id = request[ps:rs + rl]
    i = rs + rl
    for _ in range(2):                            # error status, error index
        _, s, l = tlv(request, i)
        i = s + l
    _, ls, _ = tlv(request, i)                    # binding list
    _, bs, _ = tlv(request, ls)                   # first binding
    _, os_, ol = tlv(request, bs)                 # its name
    name = request[bs:os_ + ol]
    binding = element(0x30, name + b"\x04\x01\x00")
    pdu = element(0xA2, request_id + b"\x02\x01\x00\x02\x01\x00" + element(0x30, binding))
    return element(0x30, b"\x02\x01\x00" + element(0x04, community) + pdu)


def main():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    s.bind(("0.0.0.0", 161))
    with open(sys.argv[1], "w") as ready:
        ready.write("ready\n")
    while True:
        data, ancillary, _, sender = s.recvmsg(65535, socket.CMSG_SPACE(12))
        destination = None
        for level, kind, value in ancillary:
            if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(value) >= 12:
                destination = value[8:12]
        try:
            reply = answer(data)
        except (IndexError, ValueError):
            reply = None
        if reply is None or destination is None:
            continue
        info = struct.pack("=i4s4s", 0, destination, b"\0\0\0\0")
        s.sendmsg([reply], [(socket.IPPROTO_IP, IP_PKTINFO, info)], 0, sender)


if __name__ == "__main__":
    main()
