"""Makes presentations with LibreOffice Impress over UNO, for the decks' import tests: for each
size asked (16:9 and 4:3), a deck of two slides written as .pptx and as .odp. The first slide has a
title and a bulleted outline on two levels with a bold red word; the second a title, a picture
and a caption; each has speaker's notes. Usage: impress_deck.py OUTDIR PICTURE.png (a picture of
its own is written there when the file is missing)."""

import os
import subprocess
import sys
import tempfile
import struct
import time
import zlib

import uno
from com.sun.star.awt import Point, Size
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def url(path):
    return uno.systemPathToFileUrl(os.path.abspath(path))


def start():
    profile = tempfile.mkdtemp(prefix="vx-impress-")
    pipe = "vximpress%d" % os.getpid()
    proc = subprocess.Popen(
        ["soffice", "--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
         "-env:UserInstallation=" + url(profile), "--accept=pipe,name=%s;urp;" % pipe],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.time() + 120
    while True:
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            return proc, ctx, ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        except Exception:
            if time.time() > deadline or proc.poll() is not None:
                raise RuntimeError("LibreOffice did not start")
            time.sleep(0.2)


def placeholder(page, kind):
    for i in range(page.Count):
        s = page.getByIndex(i)
        if s.supportsService("com.sun.star.presentation.Shape") and s.ShapeType.endswith(kind):
            return s
    raise RuntimeError("no %s placeholder" % kind)


def notes(page, text):
    n = page.NotesPage
    for i in range(n.Count):
        s = n.getByIndex(i)
        if s.ShapeType.endswith("NotesShape"):
            s.String = text
            return


def deck(ctx, desktop, width, height, picture, base):
    doc = desktop.loadComponentFromURL("private:factory/simpress", "_blank", 0, (prop("Hidden", True),))
    pages = doc.DrawPages
    first = pages.getByIndex(0)
    first.Width, first.Height = width, height
    first.Layout = 1  # a title and an outline
    placeholder(first, "TitleTextShape").String = "Bilan 2026"
    outline = placeholder(first, "OutlinerShape")
    text = outline.Text
    cur = text.createTextCursor()
    text.insertString(cur, "Ventes en ", False)
    cur.CharWeight = 150.0  # bold
    cur.CharColor = 0xC00000
    text.insertString(cur, "hausse", False)
    cur.CharWeight = 100.0
    cur.CharColor = -1
    text.insertControlCharacter(cur, 0, False)  # a new paragraph
    text.insertString(cur, "Europe", False)
    text.insertControlCharacter(cur, 0, False)
    text.insertString(cur, "Marges stables", False)
    paras = text.createEnumeration()
    levels = [0, 1, 0]
    i = 0
    while paras.hasMoreElements():
        p = paras.nextElement()
        p.NumberingLevel = levels[i]
        i += 1
    notes(first, "Rappeler le contexte.")

    second = pages.insertNewByIndex(0)
    second.Layout = 19  # a title only
    placeholder(second, "TitleTextShape").String = "Le site"
    g = doc.createInstance("com.sun.star.drawing.GraphicObjectShape")
    second.add(g)
    provider = ctx.ServiceManager.createInstanceWithContext("com.sun.star.graphic.GraphicProvider", ctx)
    g.Graphic = provider.queryGraphic((prop("URL", url(picture)),))
    g.Position = Point(width // 3, height // 3)
    g.Size = Size(width // 4, height // 4)
    caption = doc.createInstance("com.sun.star.drawing.TextShape")
    second.add(caption)
    caption.Position = Point(width // 3, height * 3 // 4)
    caption.Size = Size(width // 3, 1500)
    caption.String = "Vue du chantier"
    notes(second, "Montrer la photo.")

    doc.storeToURL(url(base + ".pptx"), (prop("FilterName", "Impress MS PowerPoint 2007 XML"),))
    doc.storeToURL(url(base + ".odp"), (prop("FilterName", "impress8"),))
    doc.close(True)


def write_png(path, w=60, h=40):
    rows = b"".join(b"\x00" + b"".join((b"\x2f\x6f\xdb" if x < w // 2 else b"\xf0\xad\x4e") for x in range(w))
                    for _ in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def main(outdir, picture):
    if not os.path.exists(picture):
        write_png(picture)
    proc, ctx, desktop = start()
    try:
        deck(ctx, desktop, 28000, 15750, picture, os.path.join(outdir, "impress-16x9"))
        deck(ctx, desktop, 28000, 21000, picture, os.path.join(outdir, "impress-4x3"))
    finally:
        try:
            desktop.terminate()
        except Exception:
            pass
        try:
            proc.wait(timeout=30)
        except Exception:
            proc.kill()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
