"""diskspace report --svg on the log of a real run: a watch that purges a loop-mounted ext4
volume until it has room again. The SVG's series are the log's figures; librsvg renders it,
and the picture shows the drive's line, the thresholds and the days held."""
import json
import shutil
import struct
import subprocess
import xml.etree.ElementTree as ElementTree
import zlib

import pytest

from conftest import TOOL, json_lines

F = "Data(Server@rp"
MB = 1024 * 1024
# Eight days of 4 MB on 64 MB: the drive is below a cleanup threshold of 36 MB until about
# three days have gone.
LAYOUT = {f"{F}1/2026-05-{d:02}/a.rec": 4 * MB for d in range(1, 9)}
SVG = "{http://www.w3.org/2000/svg}"
DRIVE_COLOUR = (0x1f, 0x77, 0xb4)
CLEANUP_COLOUR = (0xb8, 0x86, 0x0b)


def read_png(data: bytes):
    """Width, height, bytes per pixel and rows of an 8-bit, non-interlaced RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks = 8, {}
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks.setdefault(kind, []).append(data[at + 8:at + 8 + length])
        at += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"][0])
    assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
    size = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(chunks[b"IDAT"]))
    stride, rows, previous = width * size, [], bytearray(width * size)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - size] if x >= size else 0
            b = previous[x]
            c = previous[x - size] if x >= size else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xff
            elif kind == 2:
                line[x] = (line[x] + b) & 0xff
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xff
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xff
        rows.append(bytes(line))
        previous = line
    return width, height, size, rows


def pixels_of(picture, colour, top, bottom, tolerance=24):
    _, _, size, rows = picture
    count = 0
    for row in rows[top:bottom]:
        for x in range(0, len(row), size):
            opaque = size == 3 or row[x + 3] > 200
            if opaque and all(abs(row[x + i] - colour[i]) <= tolerance for i in range(3)):
                count += 1
    return count


def test_the_picture_of_a_real_run_holds_the_log_and_renders(ext4, tmp_path):
    if shutil.which("rsvg-convert") is None:
        pytest.skip("rsvg-convert (librsvg2-bin) is not installed")
    outcome = ext4.run(LAYOUT, [[TOOL, "watch", "--json", "--mode", "per-key", "--cleanup", "36",
                                 "--reserve", "10", "--root", F, "--status-interval", "1",
                                 "--seconds", "12", "D"]],
                       env={"DISKSPACE_DRIVES": f"D={ext4.mount}"})
    (run,) = outcome["results"]
    assert run["code"] == 0, run["err"]
    log = tmp_path / "watch.log"
    log.write_text("journal: a line that is no event\n" + run["out"])
    svg_path, png_path = tmp_path / "watch.svg", tmp_path / "watch.png"
    with open(log) as standard_input:
        report = subprocess.run([TOOL, "report", "--svg", svg_path, "--title", "ext4 run"],
                                stdin=standard_input, capture_output=True, text=True)
    assert report.returncode == 0, report.stderr
    assert "1 lines passed over" in report.stderr

    events = json_lines(run["out"])
    statuses = [e for e in events if e["event"] == "status"]
    purged = [e for e in events if e["event"] == "purged"]
    assert len(purged) >= 2, "the run purged"
    assert statuses[-1]["drives"][0]["freeBytes"] > statuses[0]["drives"][0]["freeBytes"] + 4 * MB

    svg = ElementTree.parse(svg_path).getroot()
    (free,) = [p for p in svg.iter(f"{SVG}polyline") if p.get("class") == "free"]
    assert free.get("data-letter") == "D"
    series = [tuple(v.split(":")) for v in free.get("data-values").split()]
    assert [int(b) for _, b in series] == [s["drives"][0]["freeBytes"] for s in statuses]
    points = [tuple(map(float, p.split(","))) for p in free.get("points").split()]
    assert len(points) == len(statuses)
    assert [x for x, _ in points] == sorted(x for x, _ in points), "time goes to the right"
    assert points[-1][1] < points[0][1], "more room is higher up"
    thresholds = {l.get("data-name"): int(l.get("data-bytes"))
                  for l in svg.iter(f"{SVG}line") if l.get("class") == "threshold"}
    assert thresholds == {"cleanup": 36 * MB, "reserve": 10 * MB}
    marks = [g.get("data-day") for g in svg.iter(f"{SVG}g") if g.get("class") == "purge"]
    assert marks == [p["day"] for p in purged]
    labels = " ".join(t.text or "" for t in svg.iter(f"{SVG}text"))
    for day in marks:
        assert f"{day} D" in labels
    (days,) = [p for p in svg.iter(f"{SVG}polyline") if p.get("class") == "days"]
    assert days.get("data-letter") == "D"
    assert not [e for e in svg.iter() if e.get("href") or e.get(f"{{http://www.w3.org/1999/xlink}}href")]

    render = subprocess.run(["rsvg-convert", "-o", png_path, svg_path], capture_output=True, text=True)
    assert render.returncode == 0, render.stderr
    picture = read_png(png_path.read_bytes())
    assert picture[:2] == (960, 660)
    assert pixels_of(picture, DRIVE_COLOUR, 80, 380) > 300, "the free-space line"
    assert pixels_of(picture, DRIVE_COLOUR, 470, 600) > 300, "the days-held line"
    assert pixels_of(picture, CLEANUP_COLOUR, 80, 380) > 100, "the cleanup threshold"
