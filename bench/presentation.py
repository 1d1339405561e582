"""Synthetic DASH presentations for the download benchmark.

One top manifest on host 1 (timeline video in several representations, a $Number$ audio in
duration mode, a SegmentList representation) and a nested manifest on host 2 reached through
a Period xlink:href. Every media file is random bytes of one size, so nothing compresses.
The generator returns the exact list of media URLs with the place each lands below an output
directory, which is what the other downloaders are given and what every run is checked against.
"""

import os
from dataclasses import dataclass
from typing import List, Tuple

TOP_DIR = "/vod/bench"          # the top manifest's directory on host 1
TOP_NAME = "manifest.mpd"
REMOTE_PATH = "/remote/period2.mpd"
VIDEO_REPS = 4
AUDIO_REPS = 2


@dataclass
class MediaFile:
    url: str
    local: str   # path below the output directory, slash-separated
    source: str  # the served file on disk
    size: int


@dataclass
class Presentation:
    manifest_url: str
    files: List[MediaFile]
    manifest_count: int

    @property
    def total_bytes(self) -> int:
        return sum(f.size for f in self.files)


def _split(total: int) -> Tuple[int, int, int, int]:
    """Media segments per representation (init segments excluded) for about `total` files:
    six tenths video, two tenths audio, one tenth segment list, one tenth on the second host."""
    def per_rep(share: float, reps: int) -> int:
        return max(1, round(total * share / reps) - 1)
    return per_rep(0.6, VIDEO_REPS), per_rep(0.2, AUDIO_REPS), per_rep(0.1, 1), per_rep(0.1, 1)


class _Writer:
    """Writes random files of one size below a document root and records their URLs."""

    def __init__(self, size: int):
        self.size = size
        self.files: List[MediaFile] = []

    def add(self, root: str, origin: str, path: str, local: str) -> None:
        source = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(source), exist_ok=True)
        with open(source, "wb") as f:
            left = self.size
            while left > 0:
                chunk = min(left, 8 << 20)
                f.write(os.urandom(chunk))
                left -= chunk
        self.files.append(MediaFile(origin + path, local, source, self.size))


def _timeline(count: int, d: int) -> str:
    # A long run of equal segments and a shorter last one, as an encoder's closing segment is.
    if count == 1:
        return '<S t="0" d="%d"/>' % d
    return '<S t="0" d="%d" r="%d"/><S d="%d"/>' % (d, count - 2, d // 2)


def build(site: str, host1: str, host2: str, total: int, size: int) -> Presentation:
    """Writes the presentation below site/h1 (host1) and site/h2 (host2), both served at /."""
    root1, root2 = os.path.join(site, "h1"), os.path.join(site, "h2")
    origin1, origin2 = "http://" + host1, "http://" + host2
    external2 = "external/" + host2.replace(":", "_")
    n_video, n_audio, n_list, n_remote = _split(total)
    w = _Writer(size)
    seg_d = 2000  # ms at timescale 1000

    for r in range(VIDEO_REPS):
        rid = "v%d" % r
        rel = "video/%s/" % rid
        w.add(root1, origin1, "%s/%sinit.mp4" % (TOP_DIR, rel), rel + "init.mp4")
        for i in range(n_video):
            name = "seg-%d.m4s" % (i * seg_d)
            w.add(root1, origin1, "%s/%s%s" % (TOP_DIR, rel, name), rel + name)

    for r in range(AUDIO_REPS):
        rid = "a%d" % r
        rel = "audio/%s/" % rid
        w.add(root1, origin1, "%s/%sinit.mp4" % (TOP_DIR, rel), rel + "init.mp4")
        for i in range(n_audio):
            name = "%05d.m4s" % (i + 1)
            w.add(root1, origin1, "%s/%s%s" % (TOP_DIR, rel, name), rel + name)

    w.add(root1, origin1, TOP_DIR + "/text/init.mp4", "text/init.mp4")
    list_items = []
    for i in range(n_list):
        name = "text/part-%d.m4s" % (i + 1)
        w.add(root1, origin1, "%s/%s" % (TOP_DIR, name), name)
        list_items.append('<SegmentURL media="%s"/>' % name)

    remote_dir = os.path.dirname(REMOTE_PATH)
    w.add(root2, origin2, remote_dir + "/media/r0/init.mp4", external2 + remote_dir + "/media/r0/init.mp4")
    for i in range(n_remote):
        path = remote_dir + "/media/r0/%d.m4s" % (i + 1)
        w.add(root2, origin2, path, external2 + path)

    period1_s = n_audio * 2  # audio: 2 s segments, so the period's length sets their count
    video_reps = "".join(
        '<Representation id="v%d" bandwidth="%d" width="1280" height="720"/>' % (r, 1000000 * (r + 1))
        for r in range(VIDEO_REPS))
    audio_reps = "".join(
        '<Representation id="a%d" bandwidth="%d" audioSamplingRate="48000"/>' % (r, 64000 * (r + 1))
        for r in range(AUDIO_REPS))
    top = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" xmlns:xlink="http://www.w3.org/1999/xlink" '
        'profiles="urn:mpeg:dash:profile:isoff-live:2011" type="static" '
        'mediaPresentationDuration="PT%(total_s)dS" minBufferTime="PT2S">\n'
        ' <Period id="p1" duration="PT%(p1)dS">\n'
        '  <AdaptationSet contentType="video" mimeType="video/mp4" segmentAlignment="true">\n'
        '   <BaseURL>video/</BaseURL>\n'
        '   <SegmentTemplate timescale="1000" initialization="$RepresentationID$/init.mp4" '
        'media="$RepresentationID$/seg-$Time$.m4s">\n'
        '    <SegmentTimeline>%(timeline)s</SegmentTimeline>\n'
        '   </SegmentTemplate>\n'
        '   %(video_reps)s\n'
        '  </AdaptationSet>\n'
        '  <AdaptationSet contentType="audio" mimeType="audio/mp4" lang="en">\n'
        '   <SegmentTemplate timescale="48000" duration="96000" startNumber="1" '
        'initialization="audio/$RepresentationID$/init.mp4" media="audio/$RepresentationID$/$Number%%05d$.m4s"/>\n'
        '   %(audio_reps)s\n'
        '  </AdaptationSet>\n'
        '  <AdaptationSet contentType="text" mimeType="application/mp4">\n'
        '   <Representation id="t0" bandwidth="2000">\n'
        '    <SegmentList timescale="1000" duration="2000"><Initialization sourceURL="text/init.mp4"/>%(list)s</SegmentList>\n'
        '   </Representation>\n'
        '  </AdaptationSet>\n'
        ' </Period>\n'
        ' <Period id="p2" xlink:href="%(remote)s" xlink:actuate="onLoad"/>\n'
        '</MPD>\n'
    ) % {
        "total_s": period1_s + n_remote * 2, "p1": period1_s, "timeline": _timeline(n_video, seg_d),
        "video_reps": video_reps, "audio_reps": audio_reps, "list": "".join(list_items),
        "remote": origin2 + REMOTE_PATH,
    }
    nested = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT%dS">\n'
        ' <Period id="p2">\n'
        '  <AdaptationSet contentType="video" mimeType="video/mp4">\n'
        '   <SegmentTemplate timescale="1000" startNumber="1" initialization="media/$RepresentationID$/init.mp4" '
        'media="media/$RepresentationID$/$Number$.m4s">\n'
        '    <SegmentTimeline>%s</SegmentTimeline>\n'
        '   </SegmentTemplate>\n'
        '   <Representation id="r0" bandwidth="3000000"/>\n'
        '  </AdaptationSet>\n'
        ' </Period>\n'
        '</MPD>\n'
    ) % (n_remote * 2, _timeline(n_remote, seg_d))

    _write_text(os.path.join(root1, TOP_DIR.lstrip("/"), TOP_NAME), top)
    _write_text(os.path.join(root2, REMOTE_PATH.lstrip("/")), nested)
    return Presentation(origin1 + TOP_DIR + "/" + TOP_NAME, w.files, manifest_count=2)


def _write_text(path: str, text: str) -> None:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
