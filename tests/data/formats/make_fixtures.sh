#!/usr/bin/env bash
# Makes the small document, music and archive files the format tests read.
# The made files are checked in: the tests never need these tools.
# Needs: libreoffice (writer, calc, impress), groff, ghostscript, zip, tar,
# gzip, lhasa, arj, gcab, id3v2, p7zip-full, python3.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # LibreOffice keeps its profile there

# ------------------------------------------------------------- office documents
cat > "$work/letter.html" <<'HTML'
<html><head><meta http-equiv="content-type" content="text/html; charset=utf-8"></head>
<body><p>Quarterly report: the zorbulent turbines &amp; pumps.</p>
<p>Second paragraph with Cyrillic: Привет мир.</p></body></html>
HTML
soffice --headless --convert-to 'doc:MS Word 97' --outdir "$work/doc97" "$work/letter.html" >/dev/null
cp "$work/doc97/letter.doc" word97.doc
soffice --headless --convert-to 'docx:MS Word 2007 XML' --outdir "$work" "$work/letter.html" >/dev/null
cp "$work/letter.docx" letter.docx
soffice --headless --convert-to 'odt:writer8' --outdir "$work" "$work/letter.html" >/dev/null
cp "$work/letter.odt" letter.odt

# A longer Word document: many paragraphs, so that the text spans several pieces
# of the file's sectors.
python3 - "$work/long.html" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("<html><body>")
    for i in range(400):
        f.write(f"<p>Paragraph {i} of the long document, word{i:04d} and plenty more text.</p>")
    f.write("<p>The final word is quillamorph.</p></body></html>")
PY
soffice --headless --convert-to 'doc:MS Word 97' --outdir "$work/long" "$work/long.html" >/dev/null
cp "$work/long/long.doc" long.doc

printf 'Name,Amount,Flag\nlimberwock,1.5,TRUE\nbeta,2,FALSE\nПривет,-3.25,\n' > "$work/sheet.csv"
soffice --headless --infilter=CSV:44,34,76,1 --convert-to 'xls:MS Excel 97' --outdir "$work/x97" "$work/sheet.csv" >/dev/null
cp "$work/x97/sheet.xls" sheet97.xls
soffice --headless --infilter=CSV:44,34,76,1 --convert-to 'xls:MS Excel 95' --outdir "$work/x95" "$work/sheet.csv" >/dev/null 2>&1 || true
if [ -f "$work/x95/sheet.xls" ]; then cp "$work/x95/sheet.xls" sheet95.xls; fi
soffice --headless --infilter=CSV:44,34,76,1 --convert-to 'xlsx:Calc MS Excel 2007 XML' --outdir "$work" "$work/sheet.csv" >/dev/null
cp "$work/sheet.xlsx" sheet.xlsx
soffice --headless --infilter=CSV:44,34,76,1 --convert-to 'ods:calc8' --outdir "$work" "$work/sheet.csv" >/dev/null
cp "$work/sheet.ods" sheet.ods

# A presentation written as flat OpenDocument XML, saved as .pptx and .odp.
cat > "$work/slides.fodp" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:body><office:presentation>
<draw:page draw:name="page1"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="5cm"><draw:text-box><text:p>Slide about the frobnicating gizmo</text:p><text:p>Bullet: vexillary colours.</text:p></draw:text-box></draw:frame></draw:page>
<draw:page draw:name="page2"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="5cm"><draw:text-box><text:p>Second slide: quindecagon.</text:p></draw:text-box></draw:frame></draw:page>
</office:presentation></office:body></office:document>
XML
soffice --headless --convert-to 'pptx:Impress MS PowerPoint 2007 XML' --outdir "$work" "$work/slides.fodp" >/dev/null
cp "$work/slides.pptx" slides.pptx
soffice --headless --convert-to 'odp:impress8' --outdir "$work" "$work/slides.fodp" >/dev/null
cp "$work/slides.odp" slides.odp

# ------------------------------------------------------------------------ PDF
printf '.LP\nThe plumbiferous kestrel & <friends> fly.\n.bp\n.LP\nSecond page mentions gallimaufry.\n' > "$work/doc.ms"
groff -ms -Tps "$work/doc.ms" > "$work/doc.ps"
ps2pdf "$work/doc.ps" doc.pdf
ps2pdf -sOwnerPassword=owner -sUserPassword=secret "$work/doc.ps" encrypted.pdf
# A PDF cut in the middle: no cross-reference table, no trailer.
head -c 700 doc.pdf > broken.pdf

# ---------------------------------------------------------------------- music
# MPEG-1 layer III frames at 128 kbit/s, 44100 Hz: header FF FB 90 00, 417 bytes each.
python3 - "$work/plain.mp3" <<'PY'
import sys
frame = b"\xff\xfb\x90\x00" + bytes(413)
with open(sys.argv[1], "wb") as f:
    f.write(frame * 400)
PY
cp "$work/plain.mp3" tagged.mp3
id3v2 -1 -a "Glimmerband" -A "Saffron Tides" -t "Nocturne Wobble" -g 17 tagged.mp3
cp "$work/plain.mp3" tagged_v2.mp3
id3v2 -2 -a "Sirocco Quartet" -A "Velvet Dunes" -t "Mistral Hymn" -g 8 tagged_v2.mp3

# A WMA file: only the ASF header objects TagLib reads (no audio packets).
python3 - tagged.wma <<'PY'
import struct, sys, uuid
def guid(s):
    return uuid.UUID(s).bytes_le
def obj(g, body):
    return guid(g) + struct.pack("<Q", 24 + len(body)) + body
def u16s(text):
    return text.encode("utf-16-le") + b"\0\0"
fileprops = obj("8CABDCA1-A947-11CF-8EE4-00C00C205365",
    guid("00000000-0000-0000-0000-000000000001") + struct.pack("<QQQQQQIIII",
        0, 0, 0, 35000000, 35000000, 0, 2, 3200, 3200, 128000))
wfx = struct.pack("<HHIIHHH", 0x161, 2, 44100, 16000, 2973, 16, 0)
streamprops = obj("B7DC0791-A9B7-11CF-8EE6-00C00C205365",
    guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B") + guid("20FB5700-5B55-11CF-A8FD-00805F5C442B")
    + struct.pack("<QIIHI", 0, len(wfx), 0, 1, 0) + wfx)
title, author = u16s("Lantern Serenade"), u16s("Orbital Heron")
content = obj("75B22633-668E-11CF-A6D9-00AA0062CE6C",
    struct.pack("<HHHHH", len(title), len(author), 2, 2, 2) + title + author + b"\0\0" * 3)
def attr(name, value):
    n, v = u16s(name), u16s(value)
    return struct.pack("<H", len(n)) + n + struct.pack("<HH", 0, len(v)) + v
ext = obj("D2D0A440-E307-11D2-97F0-00A0C95EA850",
    struct.pack("<H", 2) + attr("WM/AlbumTitle", "Cobalt Harbour") + attr("WM/Genre", "Ambient"))
children = fileprops + streamprops + content + ext
header = guid("75B22630-668E-11CF-A6D9-00AA0062CE6C") + struct.pack("<QIBB", 30 + len(children), 4, 1, 2) + children
open(sys.argv[1], "wb").write(header)
PY

# ------------------------------------------------------------------- archives
mkdir -p "$work/arc/sub"
printf 'Member text with the word ptarmigan.\n' > "$work/arc/notes.txt"
printf 'Nested member mentions brindlewood.\n' > "$work/arc/sub/deep.txt"
cp word97.doc "$work/arc/sub/report.doc"
printf 'not really a picture' > "$work/arc/photo.jpg"
(cd "$work/arc" && zip -q -r -X "$work/members.zip" notes.txt sub photo.jpg)
cp "$work/members.zip" members.zip
(cd "$work/arc" && tar --owner=0 --group=0 --mtime=2024-01-01 -cf "$work/members.tar" notes.txt sub)
cp "$work/members.tar" members.tar
gzip -9 -n -c "$work/members.tar" > members.tgz
gzip -9 -n -c "$work/arc/notes.txt" > notes.txt.gz
# lhasa only extracts: a level-0 LHA archive with one stored (-lh0-) member.
python3 - "$work/arc/notes.txt" members.lzh <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
def crc16(b):
    crc = 0
    for x in b:
        crc ^= x
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc
name = b"notes.txt"
body = (b"-lh0-" + struct.pack("<IIIBB", len(data), len(data), 0x58210000, 0x20, 0)
        + bytes([len(name)]) + name + struct.pack("<H", crc16(data)))
header = bytes([len(body), sum(body) & 0xFF]) + body
open(sys.argv[2], "wb").write(header + data + b"\0")
PY
(cd "$work/arc" && arj a -y "$work/members.arj" notes.txt >/dev/null)
cp "$work/members.arj" members.arj
(cd "$work/arc" && gcab -c "$work/members.cab" notes.txt)
cp "$work/members.cab" members.cab
# An archive inside an archive.
(cd "$work" && cp members.zip inner.zip && zip -q -X outer.zip inner.zip)
cp "$work/outer.zip" nested.zip
# Member names that try to leave the archive.
python3 - hostile_names.zip <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("../../etc/passwd_trick.txt", "escaping word snorkelwick\n")
    z.writestr("/absolute/path.txt", "absolute word gruntlebee\n")
PY
# Hostile archives: a small zip whose member unpacks to 300 MB of zeros, and
# a zip nested 100 deep.
python3 - bomb.zip deep100.zip <<'PY'
import io, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    with z.open("bomb.txt", "w", force_zip64=True) as f:
        chunk = bytes(1 << 20)
        for _ in range(300):
            f.write(chunk)
    z.writestr("after_bomb.txt", "the member after the bomb says quetzalcoat\n")
data = b"innermost member text with hobbledehoy\n"
name = "inner.txt"
for level in range(100):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(name, data)
    data, name = buf.getvalue(), f"level{level}.zip"
open(sys.argv[2], "wb").write(data)
PY
# Cyrillic member names as the common archivers store them: 7-Zip with the
# UTF-8 flag, Info-ZIP on Linux (UTF-8 bytes, no flag) and a DOS-era zip whose
# names are in the OEM code page 866 (Info-ZIP in the C locale stores the
# bytes it is given). A compressed file's member is named after the file.
mkdir -p "$work/ru" "$work/dos"
printf 'ascii member word numbatleaf.\n' > "$work/ru/plain.txt"
printf 'Протокол member word quokkabell.\n' > "$work/ru/Протокол собрания.txt"
printf 'Отчёт member word wallabyfern.\n' > "$work/ru/отчёт.txt"
(cd "$work/ru" && LC_ALL=C.UTF-8 7z a -tzip "$work/names_7zip_utf8.zip" 'Протокол собрания.txt' plain.txt >/dev/null)
(cd "$work/ru" && LC_ALL=C.UTF-8 zip -q "$work/names_infozip.zip" 'отчёт.txt' plain.txt)
cp "$work/ru/plain.txt" "$work/dos/"
printf 'DOS member word dingoreef.\n' > "$work/dos/$(printf 'отчёт по кварталу.txt' | iconv -f UTF-8 -t CP866)"
(cd "$work/dos" && LC_ALL=C zip -q "$work/names_cp866.zip" *)
cp "$work"/names_*.zip .
gzip -9 -c "$work/ru/отчёт.txt" > report_ru.txt.gz

echo "fixtures made in $(pwd)"
