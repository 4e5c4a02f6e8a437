#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<target>/).

Run once when the seeds change; the corpora are kept in the tree. Regression
seeds (inputs that once found a fault) are added by hand beside these and
are not touched here: only files whose names start with "seed-" are
rewritten.
"""
import io
import os
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def clear(target):
    folder = os.path.join(HERE, "corpus", target)
    if os.path.isdir(folder):
        for entry in os.listdir(folder):
            if entry.startswith("seed-"):
                os.remove(os.path.join(folder, entry))


# ---- text XML -----------------------------------------------------------

CONFIG_V3 = """<?xml version="1.0" encoding="UTF-8"?>
<!-- mount of the test account -->
<SwiftSettings>
  <UserSettings>
    <HomePath>/home/user</HomePath>
    <Administrator>0</Administrator>
    <ChunkStoragePath>.chunks</ChunkStoragePath>
  </UserSettings>
  <ClientSettings>
    <FileChunkSize>4194304</FileChunkSize>
    <MaxParallelReads>4</MaxParallelReads>
    <MaxParallelWrites>8</MaxParallelWrites>
  </ClientSettings>
  <KeystoneCatalogue>
    <ApiVersion>v3</ApiVersion>
    <Endpoint>https://keystone.example:5000</Endpoint>
    <Identity><Password>
      <UserName>alice</UserName>
      <UserDomainName>Default</UserDomainName>
      <Password>s&amp;cret</Password>
    </Password></Identity>
    <Scope><Project>
      <ProjectName>demo</ProjectName>
      <ProjectDomainId>default</ProjectDomainId>
    </Project></Scope>
  </KeystoneCatalogue>
  <SslSettings>
    <VerifyHost>1</VerifyHost>
    <VerifyPeer>0</VerifyPeer>
    <PathToFileWithCertificateAuthorityBundle>/etc/ssl/ca.pem</PathToFileWithCertificateAuthorityBundle>
  </SslSettings>
</SwiftSettings>
"""

CONFIG_V2 = """<SwiftSettings>
  <UserSettings><ChunkStoragePath>chunks</ChunkStoragePath><Administrator>1</Administrator></UserSettings>
  <LockStorageDirectory>/tmp/locks</LockStorageDirectory>
  <KeystoneCatalogue>
    <ApiVersion>v2</ApiVersion>
    <Endpoint>http://127.0.0.1:5000/</Endpoint>
    <Identity><Password><UserId>0123abcd</UserId><Password>p\u00e4ss \u20ac</Password></Password></Identity>
    <Scope><Project><ProjectId>9f8e</ProjectId></Project></Scope>
  </KeystoneCatalogue>
</SwiftSettings>
"""

CONFIG_V1 = """<?xml version="1.0"?>
<SwiftSettings>
  <UserSettings><HomePath></HomePath><ChunkStoragePath>c</ChunkStoragePath></UserSettings>
  <ClientSettings><FileChunkSize>99999999999999999999</FileChunkSize></ClientSettings>
  <KeystoneCatalogue>
    <ApiVersion>v1</ApiVersion>
    <Endpoint>http://swift.example:8080</Endpoint>
    <Identity><Password><UserName>test:tester</UserName><Password>testing</Password></Password></Identity>
  </KeystoneCatalogue>
</SwiftSettings>
"""

CONFIG_MISSING_PASSWORD = """<SwiftSettings><UserSettings><ChunkStoragePath>c</ChunkStoragePath></UserSettings>
<KeystoneCatalogue><Endpoint>http://k</Endpoint><Identity><Password><UserName>u</UserName>
</Password></Identity><Scope><Project><ProjectName>p</ProjectName><ProjectDomainName>d</ProjectDomainName>
</Project></Scope></KeystoneCatalogue></SwiftSettings>"""

CONFIG_BAD_VERSION = """<SwiftSettings><KeystoneCatalogue><ApiVersion>v4</ApiVersion>
<Endpoint>http://k</Endpoint></KeystoneCatalogue></SwiftSettings>"""

OBJECT_LISTING = """<?xml version="1.0" encoding="UTF-8"?>
<container name="c"><object><name>a.txt</name><hash>d41d8cd98f00b204e9800998ecf8427e</hash><bytes>12</bytes><content_type>text/plain</content_type><last_modified>2026-12-14T09:53:10.123450</last_modified></object><object><name>caf\u00e9</name><hash>00</hash><bytes>0</bytes><content_type>application/octet-stream</content_type><last_modified>2026-01-01T00:00:00</last_modified></object><subdir name="dir/"><name>dir/</name></subdir></container>
"""

PREFIX_LISTING = """<?xml version="1.0" encoding="UTF-8"?>
<container name="c"><object><name>dir/</name><bytes>0</bytes></object><object><name>dir/x</name><bytes>5</bytes><last_modified>2026-12-14T09:53:10</last_modified></object><subdir name="dir/sub/"><name>dir/sub/</name></subdir></container>
"""

ACCOUNT_LISTING = """<?xml version="1.0" encoding="UTF-8"?>
<account name="AUTH_test"><container><name>c</name><count>3</count><bytes>17</bytes><last_modified>2026-12-14T09:53:10.000000</last_modified></container><container><name>.chunks</name><count>0</count><bytes>0</bytes></container></account>
"""

# Names as the store lists them: blanks, control bytes and non-characters
# raw in the element text; the last one ends in a blank.
NAMES_LISTING = ('<?xml version="1.0" encoding="UTF-8"?>\n<container name="c">'
                 + "".join("<object><name>%s</name><bytes>1</bytes></object>" % name
                           for name in (" x", "a  b", "cr\rx", "ctl\x01", "nl\nx"))
                 + '<subdir name="sp /"><name>sp /</name></subdir>'
                 + "".join("<object><name>%s</name><bytes>1</bytes></object>" % name
                           for name in ("tab\tb", "x\ufffe", "y\uffff", "zz "))
                 + "</container>\n")

TEXT_FEATURES = ("\ufeff<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<r a='1' b=\"x &amp; y &lt;&gt;&quot;&apos;\">\n"
                 "  <c>t&#x1F600;&#65;</c> <!-- note -->\n  <d xml:space=\"preserve\"> k <e/> </d>\n"
                 "  <![CDATA[ raw <not a tag> ]] ]]>\n  <?pi data?>\n</r>\n")

TEXT_DEEP = "<a>" * 40 + "x" + "</a>" * 40


def text_xml():
    clear("xml_text")
    write("xml_text", "features.xml", TEXT_FEATURES)
    write("xml_text", "config.xml", CONFIG_V3)
    write("xml_text", "listing.xml", OBJECT_LISTING)
    write("xml_text", "names.xml", NAMES_LISTING)
    write("xml_text", "deep.xml", TEXT_DEEP)
    write("xml_text", "truncated.xml", "<a b='1'><c>text</c><d")
    write("xml_text", "attributes.xml", "<a\tx = 'y'\n z=\"&#x41;&#66;\"/>\n")


# ---- binary XML ---------------------------------------------------------

def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


class Encoder:
    def __init__(self, format_):
        self.format = format_
        self.ids = {}
        self.out = bytearray()

    def name(self, name):
        data = name.encode("utf-8")
        if name in self.ids:
            self.out += varint(self.ids[name])
            return
        new_id = len(self.ids) + 1
        self.ids[name] = new_id
        self.out += varint(new_id) + varint(len(data)) + data

    def string(self, text):
        data = text.encode("utf-8")
        self.out += varint(len(data)) + data

    def run(self, data, raw=False):
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.out += varint((len(data) << 1) | (1 if raw else 0)) + data

    def element(self, element):
        name, attributes, texts, children = element
        self.name(name)
        if self.format == 1:
            self.out.append(len(attributes))
            for key, value in attributes:
                self.name(key)
                self.string(value)
            self.out += varint(len(texts))
            self.string(texts[0])
            for child, text in zip(children, texts[1:]):
                self.element(child)
                self.string(text)
        else:
            for key, value in attributes:
                self.name(key)
                self.run(value)
            self.out += varint(0)
            self.run(texts[0])
            for child, text in zip(children, texts[1:]):
                self.element(child)
                self.run(text)
            self.out += varint(0)
        return self


LEAF = ("leaf", [("id", "7")], ["caf\u00e9"], [])
ROOT = ("list", [("v", "2"), ("w", "x y")], ["a", "b", "c"], [LEAF, LEAF])
CONFIG_TREE = ("SwiftSettings", [], ["\n", "\n", "\n"], [
    ("UserSettings", [], ["", ""], [("ChunkStoragePath", [], ["c"], [])]),
    ("KeystoneCatalogue", [], ["", "", ""], [
        ("Endpoint", [], ["http://k:5000"], []),
        ("Identity", [], ["", ""], [("Password", [], ["", "", ""], [
            ("UserName", [], ["u"], []), ("Password", [], ["p"], [])])]),
    ]),
])


def binary_xml():
    for form, target in ((1, "xml_binary_old"), (2, "xml_binary_new")):
        clear(target)
        write(target, "list.bin", bytes(Encoder(form).element(ROOT).out))
        write(target, "config.bin", bytes(Encoder(form).element(CONFIG_TREE).out))
        write(target, "single.bin", bytes(Encoder(form).element(("a", [], [""], [])).out))
        deep = ("d", [], ["x"], [])
        for _ in range(20):
            deep = ("d", [], ["", ""], [deep])
        write(target, "deep.bin", bytes(Encoder(form).element(deep).out))
    # The newer form's raw byte runs.
    e = Encoder(2)
    e.name("a")
    e.out += varint(0)
    e.run("x")
    e.element(LEAF)
    e.run(b"\x01\x02\xff", raw=True)
    e.out += varint(0)
    write("xml_binary_new", "raw-run.bin", bytes(e.out))
    # A name id of the older form that is 0, an ordinary id there.
    write("xml_binary_old", "id-zero.bin", varint(0) + varint(1) + b"z" + b"\x00" + varint(1) + varint(0))


# ---- zip ----------------------------------------------------------------

def zip_bytes(members, comment=b"", leading=b""):
    buffer = io.BytesIO()
    buffer.write(leading)
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data, method in members:
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 14, 9, 53, 10))
            info.compress_type = method
            archive.writestr(info, data)
        archive.comment = comment
    return buffer.getvalue()


def zips():
    clear("zip")
    text = b"The quick brown fox jumps over the lazy dog.\n" * 8
    write("zip", "stored.zip", zip_bytes([("a.txt", b"hello\n", zipfile.ZIP_STORED)]))
    write("zip", "deflated.zip", zip_bytes([("dir/b.txt", text, zipfile.ZIP_DEFLATED),
                                            ("dir/", b"", zipfile.ZIP_STORED),
                                            ("C.TXT", b"", zipfile.ZIP_DEFLATED)]))
    write("zip", "comment.zip", zip_bytes([("m.msg", bytes(range(256)), zipfile.ZIP_DEFLATED)],
                                          comment=b"archive comment"))
    write("zip", "leading.zip", zip_bytes([("x", b"xyz", zipfile.ZIP_STORED)], leading=b"\x7fELF" + b"\0" * 60))
    write("zip", "empty.zip", zip_bytes([]))


# ---- configuration ------------------------------------------------------

def configs():
    clear("config")
    write("config", "v3.xml", CONFIG_V3)
    write("config", "v2.xml", CONFIG_V2)
    write("config", "v1.xml", CONFIG_V1)
    write("config", "missing-password.xml", CONFIG_MISSING_PASSWORD)
    write("config", "bad-version.xml", CONFIG_BAD_VERSION)
    write("config", "wrong-root.xml", "<Settings><UserSettings/></Settings>")


# ---- identity-service answers -------------------------------------------

V1_ANSWER = ("X-Storage-Url: http://127.0.0.1:8080/v1/AUTH_test\r\n"
             "X-Auth-Token: AUTH_tk0123456789abcdef\r\n"
             "X-Auth-Token-Expires: 86399\r\n"
             "Content-Type: application/json; charset=utf-8\r\n\r\n"
             '{"storage": {"default": "local", "local": "http://127.0.0.1:8080/v1/AUTH_test",'
             ' "public": "http://127.0.0.1:8080/v1/AUTH_test", "private": "http://10.0.0.1:8080/v1/AUTH_test"}}')

V2_ANSWER = ("Content-Type: application/json\r\n\r\n"
             '{"access": {"token": {"issued_at": "2026-12-14T08:53:10.000000Z",'
             ' "expires": "2026-12-14T09:53:10Z", "id": "gAAAAABtoken",'
             ' "tenant": {"enabled": true, "id": "9f8e", "name": "demo"}},'
             ' "serviceCatalog": [{"type": "identity", "name": "keystone", "endpoints": []},'
             ' {"type": "object-store", "name": "swift", "endpoints": [{"region": "RegionOne",'
             ' "publicURL": "http://127.0.0.1:8080/v1/AUTH_9f8e", "internalURL": "http://10.0.0.1:8080/v1/AUTH_9f8e",'
             ' "adminURL": "http://127.0.0.1:8080"}]}], "user": {"id": "u", "name": "alice"}}}')

V3_ANSWER = ("X-Subject-Token: gAAAAABsubject\r\n"
             "Content-Type: application/json\r\n\r\n"
             '{"token": {"methods": ["password"], "expires_at": "2026-12-14T09:53:10.000000Z",'
             ' "catalog": [{"type": "object-store", "name": "swift", "id": "1", "endpoints": ['
             '{"interface": "public", "region": "RegionOne", "region_id": "RegionOne", "url": "https://swift.example:8080/v1/AUTH_9f8e"},'
             '{"interface": "internal", "region": "RegionOne", "url": "http://10.0.0.1:8080/v1/AUTH_9f8e"},'
             '{"interface": "admin", "region": "RegionTwo", "url": "http://10.0.0.1:8080"},'
             '{"interface": "public", "region": "RegionTwo", "url": ""}]},'
             ' {"type": "identity", "endpoints": [{"interface": "public", "url": "http://k:5000/v3"}]}],'
             ' "project": {"id": "9f8e", "name": "demo", "domain": {"id": "default"}}}}')

V3_ERROR = ("Content-Type: application/json\r\n\r\n"
            '{"error": {"code": 401, "title": "Unauthorized", "message": "The request you have made requires authentication."}}')

WRONG_TYPES = ("X-Subject-Token: t\r\n\r\n"
               '{"token": {"expires_at": 5, "catalog": {"type": "object-store"}},'
               ' "access": {"token": [1, 2], "serviceCatalog": [null, {"type": 3}]},'
               ' "storage": ["public"]}')


def keystone():
    clear("keystone_answer")
    write("keystone_answer", "v1.txt", V1_ANSWER)
    write("keystone_answer", "v2.txt", V2_ANSWER)
    write("keystone_answer", "v3.txt", V3_ANSWER)
    write("keystone_answer", "v3-error.txt", V3_ERROR)
    write("keystone_answer", "wrong-types.txt", WRONG_TYPES)
    write("keystone_answer", "not-json.txt", "X-Auth-Token: t\r\nX-Auth-Token-Expires: 99999999999999999999\r\n\r\n<html>no</html>")


# ---- listings -----------------------------------------------------------

def listings():
    clear("listing")
    json_type = "Content-Type: application/xml; charset=utf-8\r\n"
    write("listing", "objects.txt", json_type + "\r\n" + OBJECT_LISTING)
    write("listing", "prefix.txt", "\n" + PREFIX_LISTING)
    write("listing", "account.txt", json_type + "\r\n" + ACCOUNT_LISTING)
    # Two pages, the second one past the first one's marker; then the end.
    write("listing", "pages.txt", "\n" + OBJECT_LISTING + "\f\n"
          + '<container name="c"><object><name>z</name><bytes>1</bytes></object></container>'
          + "\f\n<container name=\"c\"/>")
    write("listing", "names.txt", "\n" + NAMES_LISTING + "\f\n<container name=\"c\"/>")
    write("listing", "missing.txt", "X-Fuzz-Status: 404\r\n\r\n<html><h1>Not Found</h1></html>")
    write("listing", "busy.txt", "X-Fuzz-Status: 503\r\n\r\n\f\n" + ACCOUNT_LISTING)


# ---- metadata headers ---------------------------------------------------

def properties():
    clear("file_properties")
    common = ("Content-Type: application/octet-stream\r\n"
              "Etag: d41d8cd98f00b204e9800998ecf8427e\r\n"
              "Last-Modified: Mon, 14 Dec 2026 09:53:10 GMT\r\n"
              "X-Timestamp: 1765706000.12345\r\n")
    write("file_properties", "plain.txt", common + "Content-Length: 12\r\n\r\n")
    write("file_properties", "chunked.txt", common +
          "Content-Length: 1048576\r\n"
          "X-Object-Meta-Korvanechunks: 5A8E7C3A1B2D4F60\r\n"
          "X-Object-Meta-Korvanechunksize: 1048576\r\n"
          "X-Object-Meta-Korvanesize: 5000000\r\n"
          "X-Object-Meta-Korvanephysicalsize: 5242880\r\n"
          "X-Object-Meta-Korvanenode: 5A8E7C3A1B2D4F60\r\n\r\n")
    write("file_properties", "pending.txt", common +
          "Content-Length: 0\r\n"
          "X-Object-Meta-Korvanecopyto: c/new%20name\r\n"
          "X-Object-Meta-Korvanecopyfrom: c/old\r\n"
          "X-Object-Meta-Korvaneoperationid: 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\r\n"
          "X-Object-Meta-Korvanechunkstodelete: 00000000DEADBEEF\r\n"
          "X-Object-Meta-Korvanetodelete: 1\r\n"
          "X-Object-Meta-Korvanehidden: 1\r\n\r\n")
    write("file_properties", "missing-size.txt", "Content-Length: 7\r\nX-Object-Meta-Korvanechunks: 01\r\n\r\n")
    write("file_properties", "not-found.txt", "X-Fuzz-Status: 404\r\nContent-Length: 70\r\n\r\n")
    write("file_properties", "bad-numbers.txt",
          "Content-Length: -1\r\nX-Object-Meta-Korvanesize: 18446744073709551616\r\n"
          "X-Object-Meta-Korvanechunksize: 4294967296\r\nLast-Modified: Xyz, 99 Foo 2026 25:61:61 GMT\r\n\r\n")


# ---- lock journals ------------------------------------------------------

def journals():
    clear("lock_journal")
    write("lock_journal", "records.txt",
          "LOCK\t1765706000000\tdir/file.txt\t0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\n"
          "LOCK\t1765706060000\tdir/file.txt\t0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\n"
          "LOCK\t1765706000500\tcaf\u00e9\tid-2\n"
          "UNLOCK\t1765706100000\tdir/file.txt\t0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\n")
    write("lock_journal", "bad-lines.txt",
          "\nLOCK\n"
          "UNLOCK\tx\tf\tid\n"
          "LOCK\t1\t\t\n"
          "BOGUS\t1\tf\tid\n"
          "LOCK\t12\tf\tid\textra\tfields\n"
          "LOCK\t99999999999999999999\tf\tid\n"
          "LOCK\t5\tunfinished")
    write("lock_journal", "long-line.txt", "LOCK\t1\t" + "n" * 5000 + "\tid\nLOCK\t2\tf\tid\r\n")


# ---- error records ------------------------------------------------------

def record(code, tag, message, fields):
    out = struct.pack("<IQ", code, tag) + message.encode("utf-8") + b"\0"
    for name, kind, value in fields:
        out += name.encode("utf-8") + b"\0" + kind.encode("ascii")
        if kind == "N":
            out += struct.pack("<Q", value)
        else:
            out += value.encode("utf-8") + b"\0"
    return out + b"\0"


def errors():
    clear("error_record")
    site = [("$file", "A", "core/network/storage/common/rest/file"), ("$func", "A", "Read"), ("$line", "N", 412)]
    top = record(0x2820001, 0, "Request failed", site + [("status", "N", 503), ("url", "W", "/v1/AUTH_t/c/caf\u00e9")])
    cause = record(0x3B0001, 7, "Failed to parse XML.", [("line", "N", 3), ("column", "N", 14)])
    write("error_record", "chain.bin", b"\x01" + top + cause + struct.pack("<I", 0))
    write("error_record", "single.bin", b"\x01" + record(0x40011, 0, "", []) + struct.pack("<I", 0))
    write("error_record", "truncated.bin", (b"\x01" + top + cause)[:-9])
    write("error_record", "odd-fields.bin", b"\x01" + record(0x40001, 1, "m", [
        ("a", "W", "x"), ("b", "A", "yy"), ("c", "W", "zzz"), ("$line", "A", "not a number"),
        ("", "N", 0)]) + struct.pack("<I", 0))


if __name__ == "__main__":
    text_xml()
    binary_xml()
    zips()
    configs()
    keystone()
    listings()
    properties()
    journals()
    errors()
