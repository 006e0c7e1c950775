#!/usr/bin/python3
"""RC4 files with the user password "user": made by qpdf and edited in their
/Encrypt dictionary or trailer, or written here with structural faults; and
how ZEP, pdftotext, mutool and qpdf take each with the empty password and
with the right one. Shows where ZEP accepts or refuses a
password otherwise than the peers do.
    encrypt_variants.py OUTDIR [ZEP_EXTRACT]
writes the files into OUTDIR and, with ZEP_EXTRACT, prints the table."""
import hashlib
import os
import re
import subprocess
import sys
import zlib

USER, OWNER = b"user", b"owner"
TEXT = b"Hello encrypted"


def plain_pdf():
    content = zlib.compress(b"BT /F1 12 Tf 72 700 Td (%s) Tj ET\n" % TEXT)
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
            b"/Contents 4 0 R >>",
            b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream",
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            b"<< /Title (A title) >>"]
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offs = []
    for i, body in enumerate(objs, 1):
        offs.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offs)
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 6 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return bytes(out)


def qpdf_encrypt(workdir, bits, objstm):
    plain = os.path.join(workdir, "plain.pdf")
    with open(plain, "wb") as f:
        f.write(plain_pdf())
    out = os.path.join(workdir, "base.pdf")
    subprocess.run(["qpdf", "--allow-weak-crypto", "--object-streams=" + ("generate" if objstm else "disable"),
                    "--encrypt", USER.decode(), OWNER.decode(), str(bits)] + (["--use-aes=n"] if bits == 128 else []) +
                   ["--", plain, out],
                   check=True)
    with open(out, "rb") as f:
        return f.read()


class Doc:
    """The encrypted file split at its /Encrypt dictionary, which qpdf writes
    as the last object before the cross-reference section: an edit there
    only moves startxref."""

    def __init__(self, data):
        m = list(re.finditer(rb"(\d+) 0 obj\n(<< /Filter /Standard .*? >>)\n", data))
        assert len(m) == 1, "no /Encrypt object found"
        self.num = int(m[0].group(1))
        self.head = data[:m[0].start(2)]
        self.enc = m[0].group(2)
        self.tail = data[m[0].end(2):]

    def entry(self, key):
        m = re.search(rb"/%s (<[0-9a-f]*>|\S+)" % key, self.enc)
        return m.group(1) if m else None

    def set(self, key, value):
        """value None removes the entry; an absent entry is added."""
        if self.entry(key) is None:
            if value is not None:
                self.enc = self.enc[:-2] + b"/%s %s >>" % (key, value)
        elif value is None:
            self.enc = re.sub(rb" ?/%s (<[0-9a-f]*>|\S+)" % key, b"", self.enc, count=1)
        else:
            self.enc = re.sub(rb"/%s (<[0-9a-f]*>|\S+)" % key, lambda _m: b"/%s %s" % (key, value), self.enc,
                              count=1)


def build(doc, enc_edit=None, tail_edit=None, whole_edit=None):
    d = Doc(doc)
    before = len(d.enc)
    if enc_edit:
        enc_edit(d)
    tail = d.tail
    if tail_edit:
        tail = tail_edit(tail)
    delta = len(d.enc) - before
    # the cross-reference section follows the dictionary: startxref moves
    m = re.search(rb"startxref\s+(\d+)", tail)
    tail = tail[:m.start(1)] + b"%d" % (int(m.group(1)) + delta) + tail[m.end(1):]
    data = d.head + d.enc + tail
    return whole_edit(data) if whole_edit else data


def truncate_hex(key, nbytes):
    def edit(d):
        v = d.entry(key)
        d.set(key, v[:1 + 2 * nbytes] + b">")
    return edit


def setv(**kv):
    def edit(d):
        for k, v in kv.items():
            d.set(k.encode(), None if v is None else v.encode())
    return edit


def id_edit(fn):
    def edit(tail):
        return re.sub(rb"/ID \[(<[0-9a-f]*>)\s*(<[0-9a-f]*>)\]", lambda m: fn(m.group(1), m.group(2)), tail, count=1)
    return edit


def bad_startxref(data):
    m = list(re.finditer(rb"startxref\s+(\d+)", data))[-1]
    return data[:m.start(1)] + b"17" + data[m.end(1):]


def trailer_entry(data, key):
    """The newest "/key value" of a trailer: a reference or the /ID array."""
    at = data.rfind(b"/" + key)
    end = data.index(b"]", at) + 1 if key == b"ID" else data.index(b" R", at) + 2
    return data[at:end]


def update(keep_encrypt=True, keep_id=True):
    """An incremental update of one new object whose trailer may leave out
    /Encrypt or /ID (a writer's fault)."""
    def edit(data):
        prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
        keys = [trailer_entry(data, b"Root"), trailer_entry(data, b"Info")]
        keys += [trailer_entry(data, b"Encrypt")] if keep_encrypt else []
        keys += [trailer_entry(data, b"ID")] if keep_id else []
        at = len(data)
        body = b"90 0 obj\n<< /Kind /Update >>\nendobj\n"
        xref = at + len(body)
        return (data + body + b"xref\n0 1\n0000000000 65535 f \n90 1\n%010d 00000 n \n" % at +
                b"trailer\n<< /Size 91 /Prev %d %s >>\nstartxref\n%d\n%%%%EOF\n" % (prev, b" ".join(keys), xref))
    return edit


def then(*edits):
    def edit(data):
        for e in edits:
            data = e(data)
        return data
    return edit


def variants():
    """(name, bits, object streams, enc_edit, tail_edit, whole_edit)"""
    rows = []
    for bits in (40, 128):
        r = 2 if bits == 40 else 3
        for objstm in (False, True):
            tag = "rc4-%d%s" % (bits, "-objstm" if objstm else "")

            def add(name, enc=None, tail=None, whole=None):
                rows.append(("%s %s" % (tag, name), bits, objstm, enc, tail, whole))
            add("clean")
            add("U 16 bytes", truncate_hex(b"U", 16))
            add("U empty", setv(U="<>"))
            add("U absent", setv(U=None))
            add("O 16 bytes", truncate_hex(b"O", 16))
            add("O absent", setv(O=None))
            add("Length absent", setv(Length=None))
            add("Length 16 (bytes)", setv(Length="16"))
            add("Length 40", setv(Length="40"))
            add("Length 128", setv(Length="128"))
            add("Length 48", setv(Length="48"))
            add("V 1", setv(V="1"))
            add("V 2", setv(V="2"))
            add("V 4 no CF", setv(V="4"))
            add("R 2", setv(R="2"))
            add("R 3", setv(R="3"))
            add("R 4", setv(R="4"))
            add("V 4 R 4 CF V2", setv(V="4", R="4", CF="<< /StdCF << /CFM /V2 /Length 16 >> >>", StmF="/StdCF",
                                      StrF="/StdCF"))
            add("P real", setv(P="-4.0"))
            add("P 2^32-4", setv(P="4294967292"))
            add("P absent", setv(P=None))
            add("EncryptMetadata false", setv(EncryptMetadata="false"))
            add("Filter other", setv(Filter="/Other"))
            add("ID absent", tail=id_edit(lambda a, b: b""))
            add("ID empty", tail=id_edit(lambda a, b: b"/ID [<> <>]"))
            add("ID first changed", tail=id_edit(lambda a, b: b"/ID [<00%s %s]" % (a[3:], b)))
            add("ID second only changed", tail=id_edit(lambda a, b: b"/ID [%s <00%s]" % (a, b[3:])))
            add("ID twice, right one first", tail=id_edit(lambda a, b: b"/ID [%s %s] /ID [<00%s <00%s]" % (
                a, b, a[3:], b[3:])))
            add("ID twice, right one last", tail=id_edit(lambda a, b: b"/ID [<00%s <00%s] /ID [%s %s]" % (
                a[3:], b[3:], a, b)))
            add("xref damaged", whole=bad_startxref)
            add("xref damaged, ID absent", tail=id_edit(lambda a, b: b""), whole=bad_startxref)
            add("xref damaged, Length absent", setv(Length=None), whole=bad_startxref)
            add("update keeps Encrypt and ID", whole=update())
            add("update drops Encrypt", whole=update(keep_encrypt=False))
            add("update drops ID", whole=update(keep_id=False))
            add("update drops Encrypt, xref damaged", whole=then(update(keep_encrypt=False), bad_startxref))
            add("update drops Encrypt and ID, xref damaged", whole=then(update(False, False), bad_startxref))
            add("update drops ID, xref damaged", whole=then(update(keep_id=False), bad_startxref))
    return rows



# ---- files written here, for faults no qpdf edit makes ----------------------

PAD = bytes([0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
             0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A])


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for c in data:
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        out.append(c ^ s[(s[i] + s[j]) & 255])
    return bytes(out)


def md5(b):
    return hashlib.md5(b).digest()


def pad(pw):
    return (pw + PAD)[:32]


def owner_entry(owner, user, r, n):
    d = md5(pad(owner))
    if r >= 3:
        for _ in range(50):
            d = md5(d)
    k = d[:n]
    o = rc4(k, pad(user))
    if r >= 3:
        for i in range(1, 20):
            o = rc4(bytes(b ^ i for b in k), o)
    return o


def file_key(user, o, p, id0, r, n):
    d = md5(pad(user) + o + (p & 0xFFFFFFFF).to_bytes(4, "little") + id0)
    if r >= 3:
        for _ in range(50):
            d = md5(d[:n])
    return d[:n]


def user_entry(key, id0, r):
    if r == 2:
        return rc4(key, PAD)
    u = rc4(key, md5(PAD + id0))
    for i in range(1, 20):
        u = rc4(bytes(b ^ i for b in key), u)
    return u + b"\0" * 16


def obj_key(key, num, gen=0):
    return md5(key + num.to_bytes(3, "little") + gen.to_bytes(2, "little"))[:min(len(key) + 5, 16)]


def hexs(b):
    return b"<" + b.hex().encode() + b">"


class Writer:
    """The keys and entries of an RC4 file with user password "user"; o_owner
    computes /O from another owner password than the key's, u_user /U from
    another user password than the key's."""

    def __init__(self, user=b"user", owner=b"owner", r=3, n=16, p=-4, id0=b"0123456789abcdef", o_owner=None,
                 u_user=None):
        self.r, self.n, self.p, self.id0 = r, n, p, id0
        self.user = user
        self.o = owner_entry(owner if o_owner is None else o_owner, user, r, n)
        self.key = file_key(user, self.o, p, id0, r, n)
        # u_user: /U verifies that password, while the data keep the key of user
        u_key = self.key if u_user is None else file_key(u_user, self.o, p, id0, r, n)
        self.u = user_entry(u_key, id0, r)

    def encrypt_dict(self, extra=b""):
        v = 1 if self.r == 2 else 2
        return (b"<< /Filter /Standard /V %d /R %d /Length %d /O %s /U %s /P %d %s>>" %
                (v, self.r, self.n * 8, hexs(self.o), hexs(self.u), self.p, extra))

    def s(self, num, text, plain=False):
        return hexs(text if plain else rc4(obj_key(self.key, num), text))

    def stream(self, num, dict_extra, data, encrypt=True, compress=True):
        if compress:
            data = zlib.compress(data)
            dict_extra += b" /Filter /FlateDecode"
        if encrypt:
            data = rc4(obj_key(self.key, num), data)
        return b"<< /Length %d%s >>\nstream\n" % (len(data), dict_extra) + data + b"\nendstream"


def written(w, layout="classic", enc_in_objstm=None, encrypt_objstm=True, encrypt_xref=False, id_override=None,
            extra_trailer=b"", enc_extra=b"", strings_plain=False):
    """layout: classic or objstm. enc_in_objstm: None, or True to put the
    /Encrypt dictionary (object 7) into the object stream."""
    content = b"BT /F1 12 Tf 72 700 Td (%s) Tj ET\n" % TEXT
    bodies = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
           b"/Contents 4 0 R >>",
        5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        6: None,
        7: w.encrypt_dict(enc_extra),
    }
    ids = b"/ID [%s %s]" % (hexs(w.id0), hexs(w.id0)) if id_override is None else id_override
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offs = {}

    def put(num, body):
        offs[num] = len(out)
        out.extend(b"%d 0 obj\n" % num + body + b"\nendobj\n")

    if layout == "classic":
        bodies[6] = b"<< /Title %s >>" % w.s(6, b"A title", strings_plain)
        for num in (1, 2, 3):
            put(num, bodies[num])
        put(4, w.stream(4, b"", content))
        for num in (5, 6, 7):
            put(num, bodies[num])
        xref = len(out)
        out += b"xref\n0 8\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % offs[i] for i in range(1, 8))
        out += b"trailer\n<< /Size 8 /Root 1 0 R /Info 6 0 R /Encrypt 7 0 R %s %s>>\nstartxref\n%d\n%%%%EOF\n" % (
            ids, extra_trailer, xref)
        return bytes(out)
    # objects 1, 2, 3, 5, 6 (and 7) in object stream 8; strings inside are plain
    bodies[6] = b"<< /Title (A title) >>"
    inside = [1, 2, 3, 5, 6] + ([7] if enc_in_objstm else [])
    heads, data = [], bytearray()
    for num in inside:
        heads.append(b"%d %d" % (num, len(data)))
        data += bodies[num] + b"\n"
    head = b" ".join(heads) + b"\n"
    put(4, w.stream(4, b"", content))
    put(8, w.stream(8, b" /Type /ObjStm /N %d /First %d" % (len(inside), len(head)), head + bytes(data),
                    encrypt=encrypt_objstm))
    if not enc_in_objstm:
        put(7, bodies[7])
    xref = len(out)
    rows = [(0, 0, 255)]
    for num in range(1, 10):
        if num in inside:
            rows.append((2, 8, inside.index(num)))
        elif num in offs:
            rows.append((1, offs[num], 0))
        elif num == 9:
            rows.append((1, xref, 0))
        else:
            rows.append((0, 0, 0))
    raw = b"".join(bytes([t]) + f.to_bytes(4, "big") + bytes([g]) for t, f, g in rows)
    xdata = zlib.compress(raw)
    if encrypt_xref:
        xdata = rc4(obj_key(w.key, 9), xdata)
    out += (b"9 0 obj\n<< /Type /XRef /Size 10 /W [1 4 1] /Root 1 0 R /Info 6 0 R /Encrypt 7 0 R %s %s"
            b"/Length %d /Filter /FlateDecode >>\nstream\n" % (ids, extra_trailer, len(xdata)) + xdata +
            b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref)
    return bytes(out)


def written_variants():
    rows = []
    for r, n in ((2, 5), (3, 16)):
        w = Writer(r=r, n=n)
        t = "written r%d" % r
        rows += [
            (t + " classic", written(w)),
            (t + " objstm", written(w, "objstm")),
            (t + " objstm, xref stream encrypted", written(w, "objstm", encrypt_xref=True)),
            (t + " objstm holds Encrypt, objstm encrypted", written(w, "objstm", enc_in_objstm=True)),
            (t + " objstm holds Encrypt, objstm plain", written(w, "objstm", enc_in_objstm=True,
                                                                encrypt_objstm=False)),
            (t + " objstm plain", written(w, "objstm", encrypt_objstm=False)),
            (t + " strings plain", written(w, strings_plain=True)),
            (t + " O from an empty owner password", written(Writer(r=r, n=n, o_owner=b""))),
            (t + " objstm, U of the empty password", written(Writer(r=r, n=n, u_user=b""), "objstm")),
        ]
    return rows


def run(cmd, timeout=60):
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return -1, b"", b"timeout"
    return p.returncode, p.stdout, p.stderr


def verdict(rc, out, err, text_ok):
    e = err.decode("utf-8", "replace")
    if re.search(r"password", e, re.I):
        return "password"
    if rc == 0 and text_ok(out):
        return "text"
    if rc == 0:
        return "no text"
    first = [l for l in e.splitlines() if l.strip()]
    return "error: " + (first[0][:60] if first else "rc %d" % rc)


def tools(path, zep, password):
    pw = password.decode()
    has = lambda out: TEXT in out
    res = {}
    rc, out, err = run([zep, "--password", pw, path, "-"])
    m = re.search(rb"\[(\d+)\]", err)
    res["zep"] = verdict(rc, out, err, has) + (" [%s]" % m.group(1).decode() if m else "")
    res["pdftotext"] = verdict(*run(["pdftotext", "-upw", pw, path, "-"]), has) if pw else verdict(
        *run(["pdftotext", path, "-"]), has)
    res["mutool"] = verdict(*run(["mutool", "draw", "-q", "-F", "txt", "-p", pw, "-o", "-", path]), has)
    rc, out, err = run(["qpdf", "--password=" + pw, "--qdf", "--object-streams=disable", path, "-"])
    res["qpdf"] = verdict(0 if rc in (0, 3) else rc, out, err, has)
    return res


def main():
    outdir = sys.argv[1]
    zep = sys.argv[2] if len(sys.argv) > 2 else None
    os.makedirs(outdir, exist_ok=True)
    bases = {}
    rows = []
    files = [(name, (bits, objstm, enc, tail, whole)) for name, bits, objstm, enc, tail, whole in variants()]
    files += written_variants()
    for name, how in files:
        if isinstance(how, tuple):
            bits, objstm, enc, tail, whole = how
            if (bits, objstm) not in bases:
                bases[(bits, objstm)] = qpdf_encrypt(outdir, bits, objstm)
            data = build(bases[(bits, objstm)], enc, tail, whole)
        else:
            data = how
        fname = os.path.join(outdir, re.sub(r"[^A-Za-z0-9]+", "_", name).strip("_") + ".pdf")
        with open(fname, "wb") as f:
            f.write(data)
        rows.append((name, fname))
    if not zep:
        return
    cols = ["zep", "pdftotext", "mutool", "qpdf"]
    print("| variant | password | " + " | ".join(cols) + " |")
    print("|---|---|" + "---|" * len(cols))
    for name, fname in rows:
        for pw in (b"", USER):
            r = tools(fname, zep, pw)
            print("| %s | %s | %s |" % (name, pw.decode() or "(empty)", " | ".join(r[c] for c in cols)))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
