#!/usr/bin/python3
"""Writes a session data file from the file layout alone, independently of the logger's own code.

Usage: session_writer.py <path> <scenario as JSON>

The scenario (every key optional):
  created        creation time text, 24 characters ("2026-03-01T00:00:00.000Z")
  xml            the XML definition text (the zero byte is added)
  records        list of records, each with
                   number     record number (int32)
                   time_ms    record time, milliseconds since 1970-01-01 UTC
                   values     count of extra 4-byte float values (node 10 upwards)
                   pad        raw bytes added after the values (47-byte records: pad 1)
                   bad_crc    true: the CRC text is damaged
                   gap        junk bytes (never a sync sequence) written before the record
                   length     a record length field other than the true one
  series         instead of records: {"count", "first", "values", "step_ms"}, count records numbered
                 from first, each with that many extra values, step_ms apart
  tail           junk bytes after the last record (a torn tail)
  header         overrides: magic, header_size, data_offset, bad_crc, xml_bad_crc, xml_length

Prints a manifest, one item a line: "length <file length>", "xml <Base64 of the XML definition
section as stored>", "lookup <Base64 of the lookup table section>", and for every record
"record <number> <offset> <length> <time_ms> <Base64 of its bytes>".
"""
import base64
import json
import struct
import sys

try:
    import crcmod

    _crc = crcmod.mkCrcFun(0x11021, rev=True, initCrc=0xFFFF, xorOut=0)
except ImportError:  # the same CRC, table-driven
    _table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0x8408 if c & 1 else c >> 1
        _table.append(c)

    def _crc(data):
        c = 0xFFFF
        for b in data:
            c = (c >> 8) ^ _table[(c ^ b) & 0xFF]
        return c


SYNC = bytes([0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88])
# Junk made of partial sync sequences: a search must not be fooled by them.
JUNK = bytes([0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x00, 0x11, 0x22, 0x00])
MS_FROM_YEAR_ONE_TO_UNIX = 62135596800000


def crc_text(data):
    return b"%04X" % _crc(data)


def ticks(ms):
    return (ms + MS_FROM_YEAR_ONE_TO_UNIX) * 10000


def junk(n):
    return (JUNK * (n // len(JUNK) + 1))[:n]


def lookup_table():
    # (number, parent, index, type, array, status, name) in pre-order
    nodes = [(1, 0, 0, 0, 0, 0, "Device"), (2, 1, 0, 40, 0, 0, "Time"), (3, 1, 0, 0, 0, 0, "Data"),
             (4, 3, 0, 4, 0, 0, "RecordNumber"), (5, 3, 0, 40, 0, 0, "Time"), (6, 3, 0, 0, 0, 0, "SystemData"),
             (7, 6, 0, 4, 0, 1, "StatusCode"), (8, 6, 0, 0, 0, 0, "Parameters")]
    out = b""
    for number, parent, index, type_code, array, status, name in nodes:
        out += struct.pack("<HHHBIBB", number, parent, index, 0, type_code, array, status)
        out += name.encode("ascii") + b"\0" + b"\0\0\0"
    return out


def record(item):
    number = item.get("number", 1)
    when = ticks(item.get("time_ms", 1772323200000))
    body = struct.pack("<Hq", 2, when) + struct.pack("<Hi", 4, number) + struct.pack("<Hq", 5, when)
    count = 3
    for k in range(item.get("values", 0)):
        body += struct.pack("<Hf", 10 + k, k * 0.5)
        count += 1
    body += junk(item.get("pad", 0))
    length = 16 + len(body) + 4
    head = SYNC + struct.pack("<Ii", item.get("length", length), count)
    data = head + body
    text = crc_text(data)
    if item.get("bad_crc"):
        text = b"0000" if text != b"0000" else b"FFFF"
    return data + text


def main():
    path = sys.argv[1]
    scenario = json.loads(sys.argv[2]) if len(sys.argv) > 2 else {}
    header_fields = scenario.get("header", {})
    created = scenario.get("created", "2026-03-01T00:00:00.000Z").encode("ascii")
    xml = scenario.get(
        "xml",
        '<?xml version="1.0" encoding="UTF-8"?>\r\n<Device ID="KLP-1" ProdName="Kelp" ProdNo="KLP" SerialNo="1" '
        'Descr="Logger" DeviceType="Instrument" SessionID="C-1" xmlns="http://x/RTOutSchema" ProtocolVer="6">\r\n'
        '\t<Time>2026-03-01T00:00:00.000Z</Time>\r\n\t<StatusCode>0</StatusCode>\r\n</Device>\r\n').encode("utf-8")
    xml_section = xml + b"\0"
    xml_section += b"0000" if header_fields.get("xml_bad_crc") else crc_text(xml_section)
    table = lookup_table()
    table_section = table + crc_text(table)

    header_size = header_fields.get("header_size", 488)
    xml_offset = 488
    table_offset = xml_offset + len(xml_section)
    data_offset = header_fields.get("data_offset", table_offset + len(table_section))
    header = bytearray(488)
    header[0:8] = header_fields.get("magic", "KELPBXML").encode("ascii")
    header[8:11] = b"1.0"
    struct.pack_into("<iiiiiiii", header, 28, header_size, 0, 0, xml_offset,
                     header_fields.get("xml_length", len(xml_section)), table_offset, len(table_section), data_offset)
    header[60:84] = created
    header[84:84 + 19] = b"KELP KLP Datalogger"
    header[484:488] = b"0000" if header_fields.get("bad_crc") else crc_text(bytes(header[0:484]))

    out = bytes(header) + xml_section + table_section
    lines = ["xml " + base64.b64encode(xml_section).decode(), "lookup " + base64.b64encode(table_section).decode()]
    records = scenario.get("records", [])
    series = scenario.get("series")
    if series:
        records = [{"number": series.get("first", 1) + i, "values": series.get("values", 0),
                    "time_ms": 1772323200000 + i * series.get("step_ms", 1000)} for i in range(series["count"])]
    pieces = [out]
    length = len(out)
    for item in records:
        gap = junk(item.get("gap", 0))
        data = record(item)
        pieces += [gap, data]
        length += len(gap)
        lines.append("record %d %d %d %d %s" % (item.get("number", 1), length, len(data),
                                                item.get("time_ms", 1772323200000), base64.b64encode(data).decode()))
        length += len(data)
    pieces.append(junk(scenario.get("tail", 0)))
    out = b"".join(pieces)
    with open(path, "wb") as f:
        f.write(out)
    lines.append("length %d" % len(out))
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
