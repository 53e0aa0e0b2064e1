"""Items of the property-list stream for the Python scripts that write streams (fuzz seeds,
the forms engine's template resources): length, id, type byte and a big-endian payload, with
the long length and id forms where they are needed."""
import struct


def item(pid, ptype, payload=b""):
    idf = bytes([pid]) if 0 < pid < 256 else b"\0" + struct.pack(">I", pid)
    body = idf + bytes([ptype]) + payload
    lenf = bytes([len(body)]) if len(body) < 256 else b"\0" + struct.pack(">I", len(body))
    return lenf + body


def short(pid, v):
    return item(pid, 2, struct.pack(">h", v))


def rect(left, top, right, bottom):
    """A rectangle item (property 2): top, left, bottom, right in 16 bits."""
    return item(2, 12, struct.pack(">4h", top, left, bottom, right))


VERSION = short(253, 2)
BEGIN, END_LIST, END = item(251, 0), item(252, 0), item(255, 0)
