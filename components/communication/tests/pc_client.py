#!/usr/bin/python3
"""A PC program of the logger's frame protocol, written from its byte layout alone: own CRC
(crcmod), own framing, Base64 and zlib from Python's library. It talks to the logger over the LAN
server (TCP on 127.0.0.1) and over a modem line (the master side of a pseudo-terminal, handed over
as an open descriptor), logs in, reads the configuration, starts and stops group 0, and downloads
the sessions the recorder wrote, one of them while it is still recording.

Every frame it receives must be well framed, with a correct length and CRC; every document it
receives must be well-formed (xmllint). Any deviation ends the program with exit code 1 and a
line on stderr. What it downloaded (the same over both channels) goes to the result file, one
line a session or record, its fields separated by tabs:

  session NAME ACTIVE(0/1) FIRST LAST
  record NAME NUMBER HEX-OF-THE-STORED-RECORD

usage: pc_client.py --port N --modem-fd FD --result FILE [--first-records N] [--second-records N]
                    [--interval S]

With --mode transfer it works the file-transfer and hardware-test protocols over the LAN server
alone (the LAN holds control): refused before its login, it logs in at the service level, makes a
folder, uploads a file in parts (plain and zlib-compressed, the target invisible until the last
part), lists it, downloads it in parts and compares it, sees paths that climb out of the volumes,
other volumes and the data folder of a running session refused, and runs the hardware tests named
by --tests ("ID" or "ID:arg0:arg1..."), each answer going to the result file as one line:

  test ID SUCCESS INFO then, per return value, ID=TYPE=DESCR=INFO=VALUE

usage: pc_client.py --mode transfer --port N --result FILE --data-root PATH --tests LIST
"""

import argparse
import base64
import os
import select
import socket
import subprocess
import sys
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape
import zlib

import crcmod

START = b"{{++!!"
END = b"!!--}}"
TYPE_SYSTEM, TYPE_XML, TYPE_COMPRESSED, TYPE_FTP, TYPE_TEST, TYPE_SDT = 0, 1, 2, 3, 4, 6
PART_SIZE = 256 * 1024
LAST_SENT = []
WAIT_SECONDS = 60
SESSION_WAIT_SECONDS = 120

crc16 = crcmod.mkCrcFun(0x11021, initCrc=0xFFFF, rev=True, xorOut=0)


class Failure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failure(text)


def crc_text(data):
    return b"%04X" % crc16(data)


def build_frame(number, kind, payload):
    message = b"%04X%01X%05X" % (number, kind, len(payload)) + payload
    return START + message + crc_text(message) + END + b"\r\n"


def parse_content(content, where):
    """Number, type and payload of the text between the marks; every field checked."""
    check(len(content) >= 15, "%s: frame content of %d characters" % (where, len(content)))
    message, crc = content[:-4], content[-4:]
    check(crc == crc_text(message), "%s: CRC %r, computed %r" % (where, crc, crc_text(message)))
    number = int(message[0:4], 16)
    check(message[0:4] == b"%04X" % number, "%s: message number %r" % (where, message[0:4]))
    kind = message[4] - ord("0")
    payload = message[10:]
    check(message[5:10] == b"%05X" % len(payload), "%s: length field %r for %d bytes" % (where, message[5:10], len(payload)))
    if kind == TYPE_COMPRESSED:
        check(payload[:1] == b"1" and len(payload) >= 8, "%s: compressed payload %r" % (where, payload[:16]))
        length = int(payload[1:7], 16)
        inner = zlib.decompress(base64.b64decode(payload[7:], validate=True))
        check(len(inner) == length, "%s: inflated %d bytes, stated %d" % (where, len(inner), length))
        check(inner.startswith(START) and inner.endswith(END), "%s: inner frame without its marks" % where)
        inner_number, kind, payload = parse_content(inner[len(START):-len(END)], where + " (inner)")
        check(inner_number == number, "%s: inner number %d, outer %d" % (where, inner_number, number))
    return number, kind, payload


def well_formed(document, where):
    result = subprocess.run(["xmllint", "--noout", "-"], input=document, capture_output=True, timeout=60)
    check(result.returncode == 0, "%s: xmllint: %s\n%s" % (where, result.stderr.decode(errors="replace"),
                                                         document.decode(errors="replace")))


def local(tag):
    return tag.rsplit("}", 1)[-1]


def children(element, name):
    return [c for c in element if local(c.tag) == name]


def child_text(element, name, default=""):
    found = children(element, name)
    return (found[0].text or "") if found else default


class TcpLink:
    def __init__(self, port):
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except OSError:
                check(time.monotonic() < deadline, "LAN server on port %d not reached" % port)
                time.sleep(0.1)

    def send(self, data):
        self.sock.sendall(data)

    def receive(self, seconds):
        ready, _, _ = select.select([self.sock], [], [], seconds)
        if not ready:
            return b""
        data = self.sock.recv(65536)
        check(data != b"", "the LAN server closed the connection")
        return data


class ModemLink:
    def __init__(self, fd):
        self.fd = fd

    def send(self, data):
        view = memoryview(data)
        while view:
            _, ready, _ = select.select([], [self.fd], [], WAIT_SECONDS)
            check(ready, "the modem line takes no more bytes")
            view = view[os.write(self.fd, view):]

    def receive(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        return os.read(self.fd, 65536) if ready else b""


class Peer:
    def __init__(self, link, name):
        self.link = link
        self.name = name
        self.number = 1
        self.buffer = b""
        self.request = 0
        self.frames = 0
        self.documents = 0

    def send(self, kind, payload):
        # The last request, named in the failure when the answer does not come.
        LAST_SENT[:] = [payload[:160]]
        self.link.send(build_frame(self.number, kind, payload))
        self.number = self.number % 0xFFFF + 1

    def next_frame(self, deadline):
        """The next whole frame, checked; only CR LF may stand between frames."""
        while True:
            start = self.buffer.find(START)
            if start >= 0:
                check(self.buffer[:start].strip(b"\r\n") == b"",
                      "%s: bytes outside a frame: %r" % (self.name, self.buffer[:start]))
                end = self.buffer.find(END, start)
                if end >= 0:
                    check(self.buffer.find(START, start + 1, end) < 0, "%s: a frame restarts inside a frame" % self.name)
                    content = self.buffer[start + len(START):end]
                    self.buffer = self.buffer[end + len(END):]
                    self.frames += 1
                    frame = parse_content(content, "%s frame %d" % (self.name, self.frames))
                    if frame[1] in (TYPE_XML, TYPE_SDT):
                        self.documents += 1
                        well_formed(frame[2], "%s document %d" % (self.name, self.documents))
                    return frame
            else:
                check(self.buffer.strip(b"\r\n") == b"", "%s: bytes outside a frame: %r" % (self.name, self.buffer))
            left = deadline - time.monotonic()
            check(left > 0, "%s: no whole frame in time (have %r)" % (self.name, self.buffer[:200]))
            self.buffer += self.link.receive(min(left, 1.0))

    def wait_for(self, accept, what):
        """The payload of the first frame that accept() takes; other frames (records,
        notifications) are passed over after their checks."""
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            number, kind, payload = self.next_frame(deadline)
            if accept(kind, payload):
                return payload
            check(time.monotonic() < deadline, "%s: no %s" % (self.name, what))

    def ping(self, data):
        self.send(TYPE_SYSTEM, b"30" + data)
        self.wait_for(lambda k, p: k == TYPE_SYSTEM and p == b"310" + data, "ping answer")

    def control(self, commands):
        """Sends one control request; the Returns of its answer by command ID: (success, info, root)."""
        self.request += 1
        request_id = "R%d" % self.request
        body = "".join(commands)
        document = ('<?xml version="1.0" encoding="UTF-8"?>\r\n<Control ID="%s"><From>PC-e2e</From>'
                    "<Commands>%s</Commands></Control>" % (request_id, body)).encode()
        self.send(TYPE_XML, document)
        marker = ('<Response ID="%s"' % request_id).encode()
        payload = self.wait_for(lambda k, p: k == TYPE_XML and marker in p, "answer to " + request_id)
        root = ET.fromstring(payload)
        check(child_text(root, "StatusCode") == "0", "%s: %s answered with status %s" %
              (self.name, request_id, child_text(root, "StatusCode")))
        returns = {}
        for response in root.iter():
            if local(response.tag) != "Response" or response.get("ID") != request_id:
                continue
            for ret in children(response, "Return"):
                returns[ret.get("ID")] = (child_text(ret, "Success"), child_text(ret, "Info"), root)
        return returns

    def sdt(self, command, *args):
        self.request += 1
        request_id = str(self.request)
        body = "".join("<Arg%d>%s</Arg%d>" % (i + 1, escape(str(a)), i + 1) for i, a in enumerate(args))
        document = ('<?xml version="1.0" encoding="UTF-8"?>\r\n<SdtCommand ID="%s"><Command>%d</Command>%s'
                    "</SdtCommand>" % (request_id, command, body)).encode()
        self.send(TYPE_SDT, document)
        marker = ('<SdtResponse ID="%s"' % request_id).encode()
        payload = self.wait_for(lambda k, p: k == TYPE_SDT and marker in p, "SDT answer %s" % request_id)
        root = ET.fromstring(payload)
        check(child_text(root, "Success") == "true", "%s: SDT %d %r refused: %s" %
              (self.name, command, args, child_text(root, "Descr")))
        return root


    def ftp(self, command, arg1="", arg2="", arg3="", value=b"", eof=False, compression=0):
        """One FTPCommand; its answer: (success, descr, files as (name, size, attr), content, eof, compression)."""
        self.request += 1
        request_id = "F%d" % self.request
        body = "".join("<Arg%d>%s</Arg%d>" % (i + 1, escape(str(a)), i + 1) for i, a in enumerate((arg1, arg2, arg3)))
        content = '<FileContent Compression="%d"%s><Value>%s</Value></FileContent>' % (
            compression, ' EOF="true"' if eof else "", base64.b64encode(value).decode())
        document = ('<?xml version="1.0" encoding="UTF-8"?>\r\n<FTPCommand ID="%s"><Command>%d</Command>%s%s'
                    "</FTPCommand>" % (request_id, command, body, content)).encode()
        self.send(TYPE_FTP, document)
        marker = ('<FTPResponse ID="%s"' % request_id).encode()
        payload = self.wait_for(lambda k, p: k == TYPE_FTP and marker in p, "FTP answer %s" % request_id)
        well_formed(payload, "%s FTP answer %s" % (self.name, request_id))
        root = ET.fromstring(payload)
        files = [(child_text(f, "Name"), int(child_text(f, "Size", "0")), child_text(f, "Attr"))
                 for holder in children(root, "Files") for f in children(holder, "File")]
        data, eof, packing = b"", False, 0
        for c in children(root, "FileContent"):
            data = base64.b64decode(child_text(c, "Value"), validate=True)
            eof = c.get("EOF") == "true"
            packing = int(c.get("Compression", "0"))
            if packing == 1:
                data = zlib.decompress(data)
        return child_text(root, "Success"), child_text(root, "Descr"), files, data, eof, packing

    def test(self, test_id, args):
        """One TestRequest; its answer: (success, info, [(id, type, descr, info, value)])."""
        self.request += 1
        request_id = "T%d" % self.request
        arguments = "".join('<Argument ID="%d">%s</Argument>' % (i, escape(a)) for i, a in enumerate(args))
        # The kind digits "10", then the document.
        document = ('10<?xml version="1.0" encoding="UTF-8"?>\r\n<TestRequest ID="%s"><TestID>%s</TestID>'
                    "<Arguments>%s</Arguments></TestRequest>" % (request_id, test_id, arguments)).encode()
        self.send(TYPE_TEST, document)
        marker = ('<TestResponse ID="%s"' % request_id).encode()
        payload = self.wait_for(lambda k, p: k == TYPE_TEST and marker in p, "test answer %s" % request_id)
        check(payload.startswith(b"11<?xml"), "%s: test answer %s starts %r" % (self.name, request_id, payload[:10]))
        well_formed(payload[2:], "%s test answer %s" % (self.name, request_id))
        root = ET.fromstring(payload[2:])
        values = [(v.get("ID"), v.get("Type"), v.get("Descr"), v.get("Info"), v.text or "")
                  for holder in children(root, "ReturnValues") for v in children(holder, "ReturnValue")]
        return child_text(root, "Success"), child_text(root, "Info"), values


def argument(number, kind, value):
    return '<Argument ID="%d" Type="%s">%s</Argument>' % (number, kind, value)


def command(number, *arguments):
    return '<Command ID="%d">%s</Command>' % (number, "".join(arguments))


def login(level):
    return command(110, argument(0, "VT_I2", str(level)))


def start_group(interval):
    return command(222, argument(0, "VT_ARRAY|VT_I4", "0"), argument(1, "VT_ARRAY|VT_R4", interval))


STOP_GROUP = command(223, argument(0, "VT_ARRAY|VT_I4", "0"))


def expect_return(returns, command_id, success, info, where):
    check(command_id in returns, "%s: no Return of %s" % (where, command_id))
    got = returns[command_id][:2]
    check(got[0] == success and (info is None or got[1] == info),
          "%s: command %s answered %r, expected %r" % (where, command_id, got, (success, info)))


def sessions(peer):
    """(name, active, first, last) of every session the logger lists, oldest first."""
    root = peer.sdt(10)
    listed = []
    for holder in children(root, "Sessions"):
        for s in children(holder, "Session"):
            listed.append((s.get("ID"), s.get("IsActive") == "true", int(child_text(s, "FirstRecordNumber", "0")),
                           int(child_text(s, "LastRecordNumber", "0"))))
    return listed


def poll_until(fetch, done, seconds, failure):
    """Fetches until `done` holds for what came back, checked again every 0.2 s for at most
    `seconds`; `failure` makes the message from the last answer. Returns that answer."""
    deadline = time.monotonic() + seconds
    while True:
        answer = fetch()
        if done(answer):
            return answer
        check(time.monotonic() < deadline, failure(answer))
        time.sleep(0.2)


def wait_for_sessions(peer, count, records):
    """Polls the list until there are `count` sessions and the newest holds `records` records."""
    return poll_until(lambda: sessions(peer), lambda listed: len(listed) == count and listed[-1][3] >= records,
                      SESSION_WAIT_SECONDS,
                      lambda listed: "sessions listed: %r, wanted %d with %d records" % (listed, count, records))


def check_record(raw, number, where):
    """A stored record: sync mark, its length, its CRC text."""
    check(raw[:8] == bytes.fromhex("1122334455667788"), "%s: record %d without its sync mark" % (where, number))
    check(int.from_bytes(raw[8:12], "little") == len(raw), "%s: record %d length field" % (where, number))
    check(raw[-4:] == crc_text(raw[:-4]), "%s: record %d CRC text" % (where, number))


def download(peer, name, first, last):
    """Records first..last of the session by range requests, asking again from the first one the
    answer did not carry."""
    records = []
    number = first
    while number <= last:
        root = peer.sdt(60, name, number, last)
        got = []
        for content in children(root, "SessionContent"):
            for holder in children(content, "Records"):
                got.extend(children(holder, "Record"))
        check(got, "%s: no records from %d in %s" % (peer.name, number, name))
        for record in got:
            check(int(record.get("RecordNumber")) == number, "%s: record %s where %d was due" %
                  (peer.name, record.get("RecordNumber"), number))
            raw = base64.b64decode(child_text(record, "Value"), validate=True)
            check_record(raw, number, peer.name)
            records.append({"number": number, "time": record.get("RecordTime"), "hex": raw.hex()})
            number += 1
    return records


def run(args):
    check(crc16(b"123456789") == 0x6F91, "CRC self-check")
    lan = Peer(TcpLink(args.port), "LAN")
    modem = Peer(ModemLink(args.modem_fd), "Modem1")
    lan.ping(b"lan-hello")
    modem.ping(b"modem-hello")

    # The modem line holds control (the default master); a group starts only at level 2.
    expect_return(modem.control([start_group(args.interval)]), "222", "false", "Access denied, level 2 required",
                  "modem before login")
    # Both channels log in at level 2; the answer carries the configuration at that level.
    for peer in (lan, modem):
        returns = peer.control([login(2)])
        expect_return(returns, "110", "true", "OK", peer.name + " login")
        root = returns["110"][2]
        nodes = {e.get("ID") for e in root.iter() if local(e.tag) == "NodeConfig"}
        check({"TLX500-0", "S1"} <= nodes, "%s: configuration nodes %r" % (peer.name, sorted(nodes)))
    # The LAN client is logged in, but control is on the modem line.
    expect_return(lan.control([start_group(args.interval)]), "222", "false",
                  "Command was denied, control is on another channel", "LAN start")

    # The first session: started and stopped over the modem line, watched over the LAN.
    expect_return(modem.control([start_group(args.interval)]), "222", "true", None, "first start")
    wait_for_sessions(lan, 1, args.first_records)
    expect_return(modem.control([STOP_GROUP]), "223", "true", None, "first stop")
    # The second session stays recording while it is downloaded.
    expect_return(modem.control([start_group(args.interval)]), "222", "true", None, "second start")
    listed = wait_for_sessions(lan, 2, args.second_records)
    check(not listed[0][1] and listed[1][1], "active flags of %r" % listed)

    lines = []
    for name, active, _, _ in listed:
        loaded = lan.sdt(20, name)
        found = [s for holder in children(loaded, "Sessions") for s in children(holder, "Session")]
        check(len(found) == 1 and found[0].get("ID") == name, "load of %s: %r" % (name, found))
        first = int(child_text(found[0], "FirstRecordNumber"))
        last = int(child_text(found[0], "LastRecordNumber"))
        check(first == 1 and last >= 1, "%s holds records %d..%d" % (name, first, last))
        records = download(lan, name, first, last)
        # The same records over the modem line.
        check(download(modem, name, first, last) == records, "%s differs over the modem line" % name)
        lines.append("session\t%s\t%d\t%d\t%d" % (name, 1 if active else 0, first, last))
        lines.extend("record\t%s\t%d\t%s" % (name, r["number"], r["hex"]) for r in records)

    expect_return(modem.control([STOP_GROUP]), "223", "true", None, "second stop")
    with open(args.result, "w") as out:
        out.write("\n".join(lines) + "\n")
    print("frames LAN %d, modem %d; documents LAN %d, modem %d" % (lan.frames, modem.frames, lan.documents,
                                                                   modem.documents))


def expect_ftp(answer, success, descr, where):
    check(answer[0] == success and (descr is None or answer[1] == descr),
          "%s: answered %r, expected %r" % (where, answer[:2], (success, descr)))


def run_transfer(args):
    check(crc16(b"123456789") == 0x6F91, "CRC self-check")
    lan = Peer(TcpLink(args.port), "LAN")
    lan.ping(b"transfer-hello")
    # Before a login nothing is served.
    expect_ftp(lan.ftp(10, "SD Card"), "false", "Access denied, level 2 required", "list before login")
    check(lan.test("1221", [])[:2] == ("false", "Access denied, level 3 required"), "test before login")
    expect_return(lan.control([login(2)]), "110", "true", "OK", "login 2")
    expect_ftp(lan.ftp(10, "SD Card"), "true", "", "list at level 2")
    expect_ftp(lan.ftp(30, "SD Card\\Up"), "false", "Access denied, level 3 required", "folder at level 2")
    check(lan.test("1221", [])[:2] == ("false", "Access denied, level 3 required"), "test at level 2")
    expect_return(lan.control([command(110, argument(0, "VT_I2", "3"), argument(1, "VT_BSTR", "7394"))]), "110",
                  "true", "OK", "login 3")

    # A file of 700 KB in parts of 256 KiB, the second one compressed; it appears whole at the last.
    data = bytes((i * 31 + i // 977) % 256 for i in range(700 * 1024))
    expect_ftp(lan.ftp(30, "SD Card\\Up"), "true", "", "folder")
    parts = [data[i:i + PART_SIZE] for i in range(0, len(data), PART_SIZE)]
    for number, part in enumerate(parts):
        last = number == len(parts) - 1
        packed = number % 2 == 1
        value = zlib.compress(part) if packed else part
        expect_ftp(lan.ftp(21, "SD Card\\Up\\big.bin", number, len(part), value, last, 1 if packed else 0), "true", "",
                   "part %d" % number)
        if not last:
            listed = lan.ftp(10, "SD Card\\Up")
            check(listed[0] == "true" and listed[2] == [], "before the last part the folder lists %r" % (listed[2],))
    listed = lan.ftp(10, "SD Card\\Up")
    check(listed[2] == [("big.bin", len(data), "-rw-rw-rw-")], "listing %r" % (listed[2],))
    info = lan.ftp(11, "/SD Card/Up/big.bin")
    check(info[2] == [("big.bin", len(data), "-rw-rw-rw-")], "information %r" % (info[2],))
    # Downloaded in parts, from the start and resumed in the middle.
    got = b""
    offset = 0
    while True:
        answer = lan.ftp(20, "SD Card\\Up\\big.bin", offset, PART_SIZE)
        expect_ftp(answer, "true", "", "download at %d" % offset)
        got += answer[3]
        offset += len(answer[3])
        if answer[4]:
            break
    check(got == data, "the download differs from the upload (%d of %d bytes)" % (len(got), len(data)))
    resumed = lan.ftp(20, "SD Card\\Up\\big.bin", 500000, 250000)
    check(resumed[3] == data[500000:] and resumed[4], "resumed download")

    # Paths out of the volumes, other volumes and the root.
    for path in ("SD Card\\..\\.board\\KIP1.state", "SD Card/../../etc/passwd", "SD Card\\out\\secret.txt",
                 "SD Card\\link.txt", "SD Card\\Up\\..\\..\\x.txt"):
        expect_ftp(lan.ftp(20, path, 0, 100), "false", "Invalid path", "get " + path)
        expect_ftp(lan.ftp(21, path, 0, 4, b"evil", True), "false", "Invalid path", "put " + path)
        expect_ftp(lan.ftp(31, path), "false", "Invalid path", "delete " + path)
    expect_ftp(lan.ftp(10, "Windows"), "false", "Drive Windows is not accessible", "list Windows")
    top = lan.ftp(10, "\\")
    check([f[0] for f in top[2]] == ["SD Card"], "the top lists %r" % (top[2],))
    expect_ftp(lan.ftp(31, "SD Card"), "false", "Invalid path", "delete the volume")

    # A session records: its data folder is locked, the rest is served.
    expect_return(lan.control([start_group(args.interval)]), "222", "true", None, "start")
    root_list = poll_until(lambda: lan.ftp(10, args.data_root),
                           lambda listing: listing[2] and listing[2][0][0] == "Directory is locked by recorder",
                           SESSION_WAIT_SECONDS,
                           lambda listing: "the data folder was never locked: %r" % (listing[2],))
    check(root_list[2] == [("Directory is locked by recorder", 0, "----------")], "locked root %r" % (root_list[2],))
    # The session is listed once the storage manager has taken it up, which may come after the lock.
    def session_names(answer):
        return [s.get("ID") for holder in children(answer, "Sessions") for s in children(holder, "Session")]
    names = session_names(poll_until(lambda: lan.sdt(10), session_names, SESSION_WAIT_SECONDS,
                                     lambda answer: "no session while recording"))
    below = args.data_root + "\\" + names[-1]
    expect_ftp(lan.ftp(10, below), "false", "Directory is locked by recorder", "list below the root")
    expect_ftp(lan.ftp(31, below), "false", "Directory is locked by recorder", "delete below the root")
    expect_ftp(lan.ftp(20, "SD Card\\Up\\big.bin", 0, 10), "true", "", "a file outside the data folder")
    expect_return(lan.control([STOP_GROUP]), "223", "true", None, "stop")
    expect_ftp(lan.ftp(31, "SD Card\\Up\\big.bin"), "true", "", "delete")

    lines = []
    for item in [t for t in args.tests.split(",") if t]:
        fields = item.split(":")
        success, text, values = lan.test(fields[0], fields[1:])
        line = "test\t%s\t%s\t%s" % (fields[0], success, text)
        for v in values:
            line += "\t" + "=".join(x or "" for x in v)
        lines.append(line)
    with open(args.result, "w") as out:
        out.write("\n".join(lines) + "\n")
    print("frames LAN %d" % lan.frames)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--mode", default="records")
    parser.add_argument("--modem-fd", type=int, default=-1)
    parser.add_argument("--data-root", default="SD Card\\Data")
    parser.add_argument("--tests", default="")
    parser.add_argument("--result", required=True)
    parser.add_argument("--first-records", type=int, default=3)
    parser.add_argument("--second-records", type=int, default=2)
    parser.add_argument("--interval", default="2")
    args = parser.parse_args()
    try:
        if args.mode == "transfer":
            run_transfer(args)
        else:
            check(args.modem_fd >= 0, "--modem-fd is needed")
            run(args)
    except (Failure, OSError, ValueError, ET.ParseError, zlib.error, subprocess.SubprocessError) as e:
        print("pc_client: %s (last request sent: %r)" % (e, LAST_SENT[0] if LAST_SENT else None), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
