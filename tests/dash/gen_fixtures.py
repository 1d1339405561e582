#!/usr/bin/env python3
"""Real DASH presentations, made with ffmpeg and laid out as two web servers would hold them.

Each fixture is a few seconds of test picture and tone in tiny renditions, packaged by
ffmpeg's dash muxer and rearranged into one of the addressing styles players meet in the
wild. `generate` writes one document root per host and returns, for every fixture, the
manifests and media files it consists of and what a player should decode from it.
Needs only the Python standard library and the ffmpeg binary.
"""

import argparse
import dataclasses
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Tuple

DASH_NS = "urn:mpeg:dash:schema:mpd:2011"
SEG_SECONDS = 2
FFMPEG_TIMEOUT = 120

# The two servers: "h1" holds every top manifest, "h2" stands for a second host (a CDN).
HOSTS = ("h1", "h2")


@dataclass
class Rep:
    """One rendition as ffmpeg produced it, with the values a manifest needs."""

    kind: str  # "video" or "audio"
    attrs: List[Tuple[str, str]]  # Representation attributes other than id
    timescale: int = 1
    timeline: List[Tuple[int, int, int]] = field(default_factory=list)  # (t, d, r) as written
    duration: int = 0  # template duration, duration mode only
    init: str = ""  # file holding the initialization segment
    media: List[str] = field(default_factory=list)  # segment files in order
    single: str = ""  # the one file of a single-file rendition
    init_range: str = ""
    index_range: str = ""

    def segment_times(self) -> List[int]:
        times, now = [], 0
        for t, d, r in self.timeline:
            if t >= 0:
                now = t
            for _ in range(r + 1):
                times.append(now)
                now += d
        return times


@dataclass
class Play:
    """One representation that a player must decode to its end."""

    manifest: Tuple[str, str]  # (host, path) of the document holding the Period
    period: int  # index of the Period in that document (0 for a document whose root is a Period)
    adaptation_set: int
    representation: int
    seconds: float  # media length of the period


@dataclass
class Fixture:
    """One presentation: its documents and media files as (host, path) on the servers."""

    name: str
    top: Tuple[str, str]
    manifests: List[Tuple[str, str]]
    media: List[Tuple[str, str]]
    plays: List[Play]
    # Representations whose manifest ffmpeg cannot play (SegmentList with byte ranges only):
    # the test decodes their file directly.
    direct_files: List[Tuple[str, str]] = field(default_factory=list)
    direct_seconds: float = 0
    # Files of another host whose URL has a query keep it in their names (seg.m4s_token=abc);
    # ffmpeg plays those only with -allowed_extensions ALL.
    any_extension: bool = False
    # What a player reads from the original, where that differs from what the downloader fetches
    # (alternative BaseURLs: players take the first, the downloader the last).
    player_media: List[Tuple[str, str]] = field(default_factory=list)
    # Representations that only the copy holds where they are: remote periods, which the saved
    # top manifest holds in place of their links.
    copy_plays: List[Play] = field(default_factory=list)
    # ffmpeg 5.1 plays no timeline entry that repeats up to the period's end (r="-1") of a static
    # manifest, from the server or a copy: the browser players and the player-side reader judge
    # such a copy.
    ffmpeg_plays: bool = True
    # Media files that no Play decodes (subtitle tracks): copied and compared, not played.
    unplayed: List[Tuple[str, str]] = field(default_factory=list)


class Site:
    """The two document roots being filled, and the URL authority of each host."""

    def __init__(self, root: str, authorities: Dict[str, str]):
        self.root = root
        self.authorities = authorities

    def url(self, host: str, path: str) -> str:
        return "http://%s%s" % (self.authorities[host], path)

    def local(self, host: str, path: str) -> str:
        # Server paths are written percent-escaped only where the fixtures use a space; a query
        # plays no part in which file a static server answers with.
        return os.path.join(self.root, host, path.split("?", 1)[0].lstrip("/").replace("%20", " "))

    def put_file(self, host: str, path: str, source: str) -> Tuple[str, str]:
        target = self.local(host, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)
        return (host, path)

    def put_text(self, host: str, path: str, text: str) -> Tuple[str, str]:
        target = self.local(host, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as f:
            f.write(text)
        return (host, path)


# ---------------------------------------------------------------------------------------------
# Encoding


def run_ffmpeg(args: List[str], cwd: str) -> None:
    cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y"] + args
    done = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, timeout=FFMPEG_TIMEOUT)
    if done.returncode != 0:
        raise RuntimeError("ffmpeg failed (%d): %s\n%s" % (done.returncode, " ".join(cmd), done.stderr))


def top_boxes(path: str) -> List[Tuple[int, int, bytes]]:
    """The top-level boxes of an MP4 file as (offset, size, type)."""
    with open(path, "rb") as f:
        data = f.read()
    boxes, offset = [], 0
    while offset + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[offset : offset + 8])
        if size == 1:
            size = struct.unpack(">Q", data[offset + 8 : offset + 16])[0]
        elif size == 0:
            size = len(data) - offset
        if size < 8:
            raise RuntimeError("bad box at %d in %s" % (offset, path))
        boxes.append((offset, size, kind))
        offset += size
    return boxes


def encode(workdir: str, mode: str, seconds: int, picture: str = "testsrc", tone: int = 440,
           large: bool = False) -> List[Rep]:
    """Two video renditions and one audio rendition of `seconds` seconds, packaged by ffmpeg.

    mode is "timeline" (SegmentTimeline), "duration" (fixed segment duration) or "single"
    (one file per rendition with a global index). Renditions are tiny (160x90) unless large
    asks for noisy 640x360 video of about a megabyte per second.
    """
    size, noise, rates = ("640x360", ",noise=alls=40:allf=t", ("8M", "2M")) if large else ("160x90", "", ("60k", "30k"))
    return encode_streams(workdir, mode, seconds, [(size, rates[0]), ("128x72", rates[1])], [tone],
                          picture=picture, noise=noise)


def encode_streams(workdir: str, mode: str, seconds: int, videos: List[Tuple[str, str]], tones: List[int],
                   picture: str = "testsrc", noise: str = "") -> List[Rep]:
    """Video renditions of one picture (each a size and a bit rate; the first size is the
    source's) and one mono audio rendition per tone, packaged by ffmpeg's dash muxer: the
    renditions in that order, video first."""
    os.makedirs(workdir, exist_ok=True)
    packaging = {
        "timeline": ["-use_timeline", "1", "-use_template", "1"],
        "duration": ["-use_timeline", "0", "-use_template", "1"],
        "single": ["-single_file", "1", "-global_sidx", "1"],
    }[mode]
    fps = 25
    inputs = ["-f", "lavfi", "-i", "%s=size=%s:rate=%d:duration=%d%s" % (picture, videos[0][0], fps, seconds, noise)]
    for tone in tones:
        inputs += ["-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=48000:duration=%d" % (tone, seconds)]
    maps = ["-map", "0:v"] * len(videos)
    for i in range(len(tones)):
        maps += ["-map", "%d:a" % (i + 1)]
    rates = []
    for i, (size, rate) in enumerate(videos):
        rates += ["-b:v:%d" % i, rate] + (["-s:v:%d" % i, size] if i else [])
    run_ffmpeg(
        inputs + maps
        + ["-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-pix_fmt", "yuv420p",
           "-g", str(fps * SEG_SECONDS), "-keyint_min", str(fps * SEG_SECONDS), "-sc_threshold", "0"]
        + rates
        + ["-c:a", "aac", "-b:a", "24k", "-ac", "1",
           "-f", "dash", "-seg_duration", str(SEG_SECONDS)] + packaging
        + ["-adaptation_sets", "id=0,streams=v id=1,streams=a", "out.mpd"],
        workdir,
    )
    root = ET.parse(os.path.join(workdir, "out.mpd")).getroot()
    ns = {"d": DASH_NS}
    reps = []
    for rep_el in root.iterfind(".//d:Representation", ns):
        rid = rep_el.get("id")
        mime = rep_el.get("mimeType", "")
        keep = ("mimeType", "codecs", "bandwidth", "width", "height", "sar", "audioSamplingRate")
        rep = Rep(kind=mime.split("/")[0], attrs=[(k, rep_el.get(k)) for k in keep if rep_el.get(k)])
        tmpl = rep_el.find("d:SegmentTemplate", ns)
        if tmpl is not None:
            rep.timescale = int(tmpl.get("timescale", "1"))
            rep.init = os.path.join(workdir, "init-stream%s.m4s" % rid)
            count = 0
            timeline = tmpl.find("d:SegmentTimeline", ns)
            if timeline is not None:
                for s in timeline.iterfind("d:S", ns):
                    rep.timeline.append((int(s.get("t", "-1")), int(s.get("d")), int(s.get("r", "0"))))
                count = len(rep.segment_times())
            else:
                rep.duration = int(tmpl.get("duration"))
                count = -(-seconds * rep.timescale // rep.duration)
            rep.media = [os.path.join(workdir, "chunk-stream%s-%05d.m4s" % (rid, n + 1)) for n in range(count)]
            written = sorted(f for f in os.listdir(workdir) if f.startswith("chunk-stream%s-" % rid))
            if len(written) < count:
                raise RuntimeError("ffmpeg wrote %d segments for %s, the manifest lists %d" % (len(written), rid, count))
        else:
            rep.single = os.path.join(workdir, rep_el.find("d:BaseURL", ns).text.strip())
            boxes = top_boxes(rep.single)
            sidx = [b for b in boxes if b[2] == b"sidx"]
            if len(sidx) != 1:
                raise RuntimeError("expected one global index in %s" % rep.single)
            offset, size, _ = sidx[0]
            rep.init_range = "0-%d" % (offset - 1)
            rep.index_range = "%d-%d" % (offset, offset + size - 1)
            lst = rep_el.find("d:SegmentList", ns)
            rep.timescale = int(lst.get("timescale"))
            rep.duration = int(lst.get("duration"))
        reps.append(rep)
    if [r.kind for r in reps] != ["video"] * len(videos) + ["audio"] * len(tones):
        raise RuntimeError("unexpected renditions from ffmpeg: %s" % [r.kind for r in reps])
    return reps


# ---------------------------------------------------------------------------------------------
# Manifest text


def attr_text(attrs: List[Tuple[str, str]]) -> str:
    return "".join(' %s="%s"' % (k, v) for k, v in attrs)


def timeline_xml(rep: Rep, indent: str) -> str:
    lines = [indent + "<SegmentTimeline>"]
    for t, d, r in rep.timeline:
        parts = ([("t", str(t))] if t >= 0 else []) + [("d", str(d))] + ([("r", str(r))] if r else [])
        lines.append(indent + "  <S%s/>" % attr_text(parts))
    lines.append(indent + "</SegmentTimeline>")
    return "\n".join(lines)


def template_xml(rep: Rep, init: str, media: str, indent: str, start_number: int = 1,
                 number: Callable[[int], str] = str) -> str:
    """A SegmentTemplate for the rendition; `number` writes its integer attributes."""
    attrs = [("timescale", number(rep.timescale))]
    if not rep.timeline:
        attrs.append(("duration", number(rep.duration)))
    attrs += [("initialization", init), ("media", media), ("startNumber", number(start_number))]
    if rep.timeline:
        return "%s<SegmentTemplate%s>\n%s\n%s</SegmentTemplate>" % (
            indent, attr_text(attrs), timeline_xml(rep, indent + "  "), indent)
    return "%s<SegmentTemplate%s/>" % (indent, attr_text(attrs))


def segment_base_xml(rep: Rep, indent: str) -> str:
    return '%s<SegmentBase indexRange="%s"><Initialization range="%s"/></SegmentBase>' % (
        indent, rep.index_range, rep.init_range)


def rep_xml(rid: str, rep: Rep, body: List[str], indent: str) -> str:
    lines = ['%s<Representation id="%s"%s>' % (indent, rid, attr_text(rep.attrs))]
    if rep.kind == "audio":
        lines.append(indent + '  <AudioChannelConfiguration schemeIdUri='
                     '"urn:mpeg:dash:23003:3:audio_channel_configuration:2011" value="1"/>')
    lines += body
    lines.append(indent + "</Representation>")
    return "\n".join(lines)


def set_xml(kind: str, body: List[str], indent: str, lang: str = "",
            more: Optional[List[Tuple[str, str]]] = None) -> str:
    extra = [("contentType", kind), ("segmentAlignment", "true")]
    if lang:
        extra.append(("lang", lang))
    extra += more or []
    return "%s<AdaptationSet%s>\n%s\n%s</AdaptationSet>" % (indent, attr_text(extra), "\n".join(body), indent)


def mpd_xml(seconds: float, body: List[str], extra_ns: bool = False) -> str:
    xlink = ' xmlns:xlink="http://www.w3.org/1999/xlink"' if extra_ns else ""
    return (
        '<?xml version="1.0" encoding="utf-8"?>\n'
        '<MPD xmlns="%s"%s profiles="urn:mpeg:dash:profile:isoff-live:2011" type="static"\n'
        '     mediaPresentationDuration="PT%gS" minBufferTime="PT2S">\n%s\n</MPD>\n'
        % (DASH_NS, xlink, seconds, "\n".join(body))
    )


def period_xml(attrs: List[Tuple[str, str]], body: List[str], indent: str = "  ", root: bool = False) -> str:
    ns = ' xmlns="%s"' % DASH_NS if root else ""
    return "%s<Period%s%s>\n%s\n%s</Period>" % (indent, ns, attr_text(attrs), "\n".join(body), indent)


# ---------------------------------------------------------------------------------------------
# Fixtures


def place_template_rep(site: Site, rep: Rep, host: str, init_path: str, media_path: str,
                       rid: str, start_number: int = 1) -> List[Tuple[str, str]]:
    """Copies a rendition's segments to the paths its template names (rid and numbers filled)."""
    placed = [site.put_file(host, fill(init_path, rid, 0, 0), rep.init)]
    times = rep.segment_times() if rep.timeline else [i * rep.duration for i in range(len(rep.media))]
    for i, source in enumerate(rep.media):
        placed.append(site.put_file(host, fill(media_path, rid, start_number + i, times[i]), source))
    return placed


def fill(template: str, rid: str, number: int, time: int) -> str:
    """Expands the identifiers the fixtures use: $RepresentationID$, $Number$, $Time$, widths."""
    def value(m: "re.Match[str]") -> str:
        v = {"RepresentationID": rid, "Number": number, "Time": time}[m.group(1)]
        return ("%" + m.group(2) + "d") % v if m.group(2) else str(v)
    return re.sub(r"\$(RepresentationID|Number|Time)(?:%(0?[0-9]+)d)?\$", value, template)


def fixture_timeline(site: Site, work: str, name: str = "timeline", base: str = "/vod/timeline",
                     open_video: bool = False) -> Fixture:
    """SegmentTimeline: a set-level template shared by two video renditions ($Number$),
    an audio template of its own ($Time$), all relative to the manifest. With open_video, the
    video timeline is one entry that repeats up to the end of the period (S t="0" r="-1")."""
    seconds = 5
    v1, v2, a1 = encode(os.path.join(work, name), "timeline", seconds)
    if v1.timeline != v2.timeline or v1.timescale != v2.timescale:
        raise RuntimeError("video renditions got different timelines")
    media = []
    media += place_template_rep(site, v1, "h1", base + "/$RepresentationID$/init.mp4", base + "/$RepresentationID$/seg-$Number$.m4s", "v160")
    media += place_template_rep(site, v2, "h1", base + "/$RepresentationID$/init.mp4", base + "/$RepresentationID$/seg-$Number$.m4s", "v128")
    media += place_template_rep(site, a1, "h1", base + "/audio/init.mp4", base + "/audio/$Time$.m4s", "a")
    video = set_xml("video", [
        template_xml(open_repeat(v1) if open_video else v1, "$RepresentationID$/init.mp4",
                     "$RepresentationID$/seg-$Number$.m4s", "      "),
        rep_xml("v160", v1, [], "      "),
        rep_xml("v128", v2, [], "      "),
    ], "    ")
    audio = set_xml("audio", [
        rep_xml("a", a1, [template_xml(a1, "audio/init.mp4", "audio/$Time$.m4s", "        ")], "      ")
    ], "    ")
    top = site.put_text("h1", base + "/manifest.mpd", mpd_xml(seconds, [period_xml([("id", "1")], [video, audio])]))
    return Fixture(name, top, [top], media, plays_for(top, 0, seconds, [[0, 1], [0]]),
                   ffmpeg_plays=not open_video)


def open_repeat(rep: Rep) -> Rep:
    """The rendition's timeline as one entry that repeats up to the period's end (r="-1"), as
    encoders write it: every segment but the last of one length, the last no longer."""
    lengths = [d for _, d, r in rep.timeline for _ in range(r + 1)]
    if len(set(lengths[:-1])) != 1 or lengths[-1] > lengths[0]:
        raise RuntimeError("segments of unequal lengths %s: no open repeat can list them" % lengths)
    return dataclasses.replace(rep, timeline=[(0, lengths[0], -1)])


def fixture_number_width(site: Site, work: str) -> Fixture:
    """Duration mode with a width format in the segment names ($Number%05d$), ffmpeg's own naming."""
    seconds, base = 5, "/vod/number"
    reps = encode(os.path.join(work, "number"), "duration", seconds)
    media, sets = [], []
    init, seg = "init-$RepresentationID$.m4s", "chunk-$RepresentationID$-$Number%05d$.m4s"
    for kind, members in (("video", [("v160", reps[0]), ("v128", reps[1])]), ("audio", [("a", reps[2])])):
        body = []
        for rid, rep in members:
            media += place_template_rep(site, rep, "h1", base + "/" + init, base + "/" + seg, rid)
            body.append(rep_xml(rid, rep, [template_xml(rep, init, seg, "        ")], "      "))
        sets.append(set_xml(kind, body, "    "))
    top = site.put_text("h1", base + "/manifest.mpd", mpd_xml(seconds, [period_xml([("id", "1")], sets)]))
    return Fixture("number_width", top, [top], media, plays_for(top, 0, seconds, [[0, 1], [0]]))


def fixture_single_file(site: Site, work: str, name: str = "single_file", large: bool = False) -> Fixture:
    """One file per rendition (SegmentBase with an index range), named by a BaseURL cascade:
    a set-level directory plus a file name for video, one path for audio."""
    seconds, base = 5, "/vod/" + name.replace("_", "-")
    v1, v2, a1 = encode(os.path.join(work, name), "single", seconds, large=large)
    media = [
        site.put_file("h1", base + "/media/video-160.mp4", v1.single),
        site.put_file("h1", base + "/media/video-128.mp4", v2.single),
        site.put_file("h1", base + "/media/audio.mp4", a1.single),
    ]
    ind = "        "
    video = set_xml("video", [
        "      <BaseURL>media/</BaseURL>",
        rep_xml("v160", v1, [ind + "<BaseURL>video-160.mp4</BaseURL>", segment_base_xml(v1, ind)], "      "),
        rep_xml("v128", v2, [ind + "<BaseURL>video-128.mp4</BaseURL>", segment_base_xml(v2, ind)], "      "),
    ], "    ")
    audio = set_xml("audio", [
        rep_xml("a", a1, [ind + "<BaseURL>media/audio.mp4</BaseURL>", segment_base_xml(a1, ind)], "      ")
    ], "    ")
    top = site.put_text("h1", base + "/manifest.mpd", mpd_xml(seconds, [period_xml([("id", "1")], [video, audio])]))
    return Fixture(name, top, [top], media, plays_for(top, 0, seconds, [[0, 1], [0]]))


def fixture_segment_list(site: Site, work: str) -> Fixture:
    """SegmentList: an Initialization sourceURL and one SegmentURL per segment; the video lists
    are relative, the audio list names absolute URLs on the second host."""
    seconds, base = 5, "/vod/list"
    reps = encode(os.path.join(work, "list"), "timeline", seconds)
    media, sets = [], []
    for kind, members in (("video", [("v160", reps[0]), ("v128", reps[1])]), ("audio", [("a", reps[2])])):
        body = []
        for rid, rep in members:
            host, directory = ("h2", "/cdn/list/" + rid) if kind == "audio" else ("h1", base + "/" + rid)
            prefix = site.url(host, directory) + "/" if host == "h2" else rid + "/"
            media += place_template_rep(site, rep, host, directory + "/init.mp4", directory + "/part$Number$.m4s", rid)
            duration = rep.timeline[0][1]
            lines = ['        <SegmentList timescale="%d" duration="%d">' % (rep.timescale, duration),
                     '          <Initialization sourceURL="%sinit.mp4"/>' % prefix]
            lines += ['          <SegmentURL media="%spart%d.m4s"/>' % (prefix, n + 1) for n in range(len(rep.media))]
            lines.append("        </SegmentList>")
            body.append(rep_xml(rid, rep, ["\n".join(lines)], "      "))
        sets.append(set_xml(kind, body, "    "))
    top = site.put_text("h1", base + "/manifest.mpd", mpd_xml(seconds, [period_xml([("id", "1")], sets)]))
    return Fixture("segment_list", top, [top], media, plays_for(top, 0, seconds, [[0, 1], [0]]))


def fixture_inherited_lists(site: Site, work: str) -> Fixture:
    """Segment information inherited across levels: the Period holds a template naming files
    under dub/, which serves only the video representation (it has nothing of its own); the
    audio set holds a list with the timing and the shared Initialization, and each audio
    representation a list of its SegmentURLs only. Players take a representation's list over a
    period's template, so the server holds no dub/ files for the audio representations."""
    seconds, base = 5, "/vod/inherited"
    video, _, first = encode(os.path.join(work, "inherited", "1"), "duration", seconds)
    second = encode(os.path.join(work, "inherited", "2"), "duration", seconds, tone=660)[2]
    if (first.timescale, first.duration) != (second.timescale, second.duration):
        raise RuntimeError("the audio renditions got different segment durations")
    init, seg = "dub/$RepresentationID$/init.m4s", "dub/$RepresentationID$/seg-$Number$.m4s"
    media = place_template_rep(site, video, "h1", base + "/" + init, base + "/" + seg, "de64")
    media.append(site.put_file("h1", base + "/audio/init.m4s", first.init))
    reps = []
    for rid, rep in (("a64", first), ("a48", second)):
        urls = []
        for n, source in enumerate(rep.media):
            urls.append("audio/%s/seg-%d.m4s" % (rid, n + 1))
            media.append(site.put_file("h1", base + "/" + urls[-1], source))
        lines = ['          <SegmentURL media="%s"/>' % u for u in urls]
        reps.append(rep_xml(rid, rep, ["        <SegmentList>"] + lines + ["        </SegmentList>"], "      "))
    audio = set_xml("audio", ['      <SegmentList timescale="%d" duration="%d">' % (first.timescale, first.duration),
                              '        <Initialization sourceURL="audio/init.m4s"/>',
                              "      </SegmentList>"] + reps, "    ")
    video_set = set_xml("video", [rep_xml("de64", video, [], "      ")], "    ")
    period = period_xml([("id", "1")], [template_xml(video, init, seg, "    "), video_set, audio])
    top = site.put_text("h1", base + "/manifest.mpd", mpd_xml(seconds, [period]))
    return Fixture("inherited_lists", top, [top], media, plays_for(top, 0, seconds, [[0], [0, 1]]))


def fixture_byte_ranges(site: Site, work: str) -> Fixture:
    """ffmpeg's own single-file packaging, kept as written: a BaseURL file name and a
    SegmentList of byte ranges (no media URL of its own) in each representation."""
    seconds, base = 5, "/vod/ranges"
    workdir = os.path.join(work, "ranges")
    encode(workdir, "single", seconds)
    media = []
    for name in ("out-stream0.mp4", "out-stream1.mp4", "out-stream2.mp4"):
        media.append(site.put_file("h1", base + "/" + name, os.path.join(workdir, name)))
    with open(os.path.join(workdir, "out.mpd"), encoding="utf-8") as f:
        top = site.put_text("h1", base + "/manifest.mpd", f.read())
    return Fixture("byte_ranges", top, [top], media, [], direct_files=list(media), direct_seconds=seconds)


def fixture_xlink_period(site: Site, work: str, name: str = "xlink_period", remote_name: str = "period2.mpd",
                         absolute_root: bool = False) -> Fixture:
    """Two periods: the first inline, the second a remote Period document on the second host
    reached through xlink:href, whose media sit on the second host (absolute BaseURL) and, for
    audio, on the first host. The first period's names are relative to a Period-level BaseURL,
    or with absolute_root to an absolute root BaseURL (one level, which ffmpeg plays as is)."""
    first, second, base = 5, 4, "/vod/" + name.replace("_", "-")
    p1 = encode(os.path.join(work, name, "p1"), "timeline", first)
    p2 = encode(os.path.join(work, name, "p2"), "duration", second, picture="smptebars", tone=660)
    media = []
    seg = "$RepresentationID$/seg-$Number$.m4s"
    for rid, rep in (("v160", p1[0]), ("v128", p1[1]), ("a", p1[2])):
        media += place_template_rep(site, rep, "h1", base + "/p1/$RepresentationID$/init.mp4", base + "/p1/" + seg, rid)
    remote_dir = "/remote/" + name.replace("_", "-")
    for rid, rep in (("v160", p2[0]), ("v128", p2[1])):
        media += place_template_rep(site, rep, "h2", remote_dir + "/$RepresentationID$/init.mp4", remote_dir + "/" + seg, rid)
    media += place_template_rep(site, p2[2], "h1", base + "/p2audio/init.mp4", base + "/p2audio/seg-$Number$.m4s", "a")

    def sets(reps: List[Rep], audio_body: List[str]) -> List[str]:
        video = set_xml("video", [
            template_xml(reps[0], "$RepresentationID$/init.mp4", seg, "      "),
            rep_xml("v160", reps[0], [], "      "),
            rep_xml("v128", reps[1], [], "      "),
        ], "    ")
        return [video, set_xml("audio", audio_body, "    ")]

    root_base = ["  <BaseURL>%s/p1/</BaseURL>" % site.url("h1", base)] if absolute_root else []
    period_base = [] if absolute_root else ["    <BaseURL>p1/</BaseURL>"]
    inline = period_xml([("id", "p1"), ("duration", "PT%dS" % first)], period_base + sets(
        p1, [template_xml(p1[2], "$RepresentationID$/init.mp4", seg, "      "), rep_xml("a", p1[2], [], "      ")]))
    remote_url = site.url("h2", remote_dir + "/" + remote_name)
    link = '  <Period id="p2" xlink:href="%s" xlink:actuate="onLoad"/>' % remote_url
    top = site.put_text("h1", base + "/manifest.mpd", mpd_xml(first + second, root_base + [inline, link], extra_ns=True))
    remote_audio = ['      <BaseURL>%s/</BaseURL>' % site.url("h1", base + "/p2audio"),
                    rep_xml("a", p2[2], [template_xml(p2[2], "init.mp4", "seg-$Number$.m4s", "        ")], "      ")]
    remote_body = ["    <BaseURL>%s/</BaseURL>" % site.url("h2", remote_dir)] + sets(p2, remote_audio)
    remote = site.put_text("h2", remote_dir + "/" + remote_name, '<?xml version="1.0" encoding="utf-8"?>\n' + period_xml(
        [("id", "p2"), ("duration", "PT%dS" % second)], remote_body, indent="", root=True) + "\n")
    plays = plays_for(top, 0, first, [[0, 1], [0]]) + plays_for(remote, 0, second, [[0, 1], [0]])
    return Fixture(name, top, [top, remote], media, plays,
                   copy_plays=plays_for(top, 1, second, [[0, 1], [0]]))


def fixture_absolute(site: Site, work: str) -> Fixture:
    """Absolute references everywhere: a root BaseURL naming the manifest's own directory,
    absolute media and initialization templates on both hosts (one with a width format),
    a BaseURL directory on the second host whose name holds an escaped space, and an absolute
    single file on the first host outside the manifest's directory."""
    seconds, base = 5, "/vod/abs"
    tl = encode(os.path.join(work, "abs", "timeline"), "timeline", seconds)
    du = encode(os.path.join(work, "abs", "duration"), "duration", seconds, tone=550)
    one = encode(os.path.join(work, "abs", "single"), "single", seconds, tone=330)
    h1, h2 = site.url("h1", ""), site.url("h2", "")
    media = []
    v_init, v_seg = "/cdn/abs/$RepresentationID$/init.mp4", "/cdn/abs/$RepresentationID$/seg-$Number%05d$.m4s"
    media += place_template_rep(site, tl[0], "h2", v_init, v_seg, "v160")
    media += place_template_rep(site, tl[1], "h2", v_init, v_seg, "v128")
    en_init, en_seg = base + "/audio/en/init.mp4", base + "/audio/en/seg-$Number$.m4s"
    media += place_template_rep(site, du[2], "h1", en_init, en_seg, "en")
    fr_dir = "/cdn/abs/audio%20fr/"
    media += place_template_rep(site, tl[2], "h2", fr_dir + "init.mp4", fr_dir + "seg-$Number%03d$.m4s", "fr")
    media.append(site.put_file("h1", "/shared/audio-de.mp4", one[2].single))
    ind = "        "
    video = set_xml("video", [
        template_xml(tl[0], h2 + v_init, h2 + v_seg, "      "),
        rep_xml("v160", tl[0], [], "      "),
        rep_xml("v128", tl[1], [], "      "),
    ], "    ")
    en = set_xml("audio", [rep_xml("en", du[2], [template_xml(du[2], h1 + en_init, h1 + en_seg, ind)], "      ")], "    ", "en")
    fr = set_xml("audio", [
        "      <BaseURL>\n        %s%s\n      </BaseURL>" % (h2, fr_dir),
        rep_xml("fr", tl[2], [template_xml(tl[2], "init.mp4", "seg-$Number%03d$.m4s", ind)], "      "),
    ], "    ", "fr")
    de = set_xml("audio", [rep_xml("de", one[2], [
        ind + "<BaseURL>%s/shared/audio-de.mp4</BaseURL>" % h1, segment_base_xml(one[2], ind)], "      ")], "    ", "de")
    body = ["  <BaseURL>%s%s/</BaseURL>" % (h1, base), period_xml([("id", "1")], [video, en, fr, de])]
    top = site.put_text("h1", base + "/manifest.mpd", mpd_xml(seconds, body))
    return Fixture("absolute", top, [top], media, plays_for(top, 0, seconds, [[0, 1], [0], [0], [0]]))


def fixture_alternatives(site: Site, work: str) -> Fixture:
    """Alternative BaseURLs on two hosts, as for a CDN fallback: the video set names h1 first and
    h2 second, the audio set h2 first and h1 second, and both hosts hold the same files. The
    downloader fetches the last BaseURL of a level, players read the first."""
    seconds = 5
    v1, v2, a1 = encode(os.path.join(work, "alternatives"), "timeline", seconds)
    dirs = {"h1": "/vod/alternatives", "h2": "/cdn/alternatives"}
    init, seg = "$RepresentationID$/init.mp4", "$RepresentationID$/seg-$Number$.m4s"
    placed: Dict[Tuple[str, str], List[Tuple[str, str]]] = {}
    for host, d in dirs.items():
        placed[(host, "video")] = (place_template_rep(site, v1, host, d + "/video/" + init, d + "/video/" + seg, "v160")
                                   + place_template_rep(site, v2, host, d + "/video/" + init, d + "/video/" + seg, "v128"))
        placed[(host, "audio")] = place_template_rep(site, a1, host, d + "/audio/" + init, d + "/audio/" + seg, "a")

    def bases(order: Tuple[str, str], kind: str) -> List[str]:
        return ["      <BaseURL>%s/</BaseURL>" % site.url(h, dirs[h] + "/" + kind) for h in order]
    video = set_xml("video", bases(("h1", "h2"), "video") + [
        template_xml(v1, init, seg, "      "), rep_xml("v160", v1, [], "      "), rep_xml("v128", v2, [], "      ")], "    ")
    audio = set_xml("audio", bases(("h2", "h1"), "audio") + [
        rep_xml("a", a1, [template_xml(a1, init, seg, "        ")], "      ")], "    ")
    top = site.put_text("h1", dirs["h1"] + "/manifest.mpd", mpd_xml(seconds, [period_xml([("id", "1")], [video, audio])]))
    fx = Fixture("alternatives", top, [top], placed[("h2", "video")] + placed[("h1", "audio")],
                 plays_for(top, 0, seconds, [[0, 1], [0]]))
    fx.player_media = placed[("h1", "video")] + placed[("h2", "audio")]
    return fx


def fixture_query_template(site: Site, work: str) -> Fixture:
    """Relative templates whose names carry a query: the video set's BaseURL is a directory on
    the second host, where the copy keeps the query in its file names; the audio stays beside
    the manifest on the first host, where the copy drops it."""
    seconds, base, cdn, query = 5, "/vod/query", "/cdn/query", "?token=abc"
    v1, v2, a1 = encode(os.path.join(work, "query"), "duration", seconds)
    init, seg = "$RepresentationID$/init.mp4" + query, "$RepresentationID$/seg-$Number$.m4s" + query
    media = []
    media += place_template_rep(site, v1, "h2", cdn + "/" + init, cdn + "/" + seg, "v160")
    media += place_template_rep(site, v2, "h2", cdn + "/" + init, cdn + "/" + seg, "v128")
    media += place_template_rep(site, a1, "h1", base + "/" + init, base + "/" + seg, "a")
    video = set_xml("video", ["      <BaseURL>%s/</BaseURL>" % site.url("h2", cdn), template_xml(v1, init, seg, "      "),
                              rep_xml("v160", v1, [], "      "), rep_xml("v128", v2, [], "      ")], "    ")
    audio = set_xml("audio", [rep_xml("a", a1, [template_xml(a1, init, seg, "        ")], "      ")], "    ")
    top = site.put_text("h1", base + "/manifest.mpd", mpd_xml(seconds, [period_xml([("id", "1")], [video, audio])]))
    return Fixture("query_template", top, [top], media, plays_for(top, 0, seconds, [[0, 1], [0]]),
                   any_extension=True)


def fixture_long_names_inherited(site: Site, work: str) -> Fixture:
    """Names too long for a file system, from templates the representations inherit: the
    Period's template (audio; its literal part alone is over the limit) and the video set's,
    whose names are too long only for the representation with the long id. The copy must write
    lists for those and leave no template above them that a reader could take instead; the
    short-id video representation keeps reading a template."""
    seconds, base = 5, "/vod/long-names"
    v1, v2, _ = encode(os.path.join(work, "long-names", "video"), "timeline", seconds)
    # ffmpeg 5.1 reads no timeline from a Period's template: the audio is in duration mode.
    a1 = encode(os.path.join(work, "long-names", "audio"), "duration", seconds)[2]
    long_id = "v" + "x" * 251  # a directory name of 252 bytes: over the copy's limit, within ext4's
    stem = "a" * 243  # names of 251 and 254 bytes
    media = []
    media += place_template_rep(site, v1, "h1", base + "/$RepresentationID$/init.mp4",
                                base + "/$RepresentationID$/seg-$Number$.m4s", long_id)
    media += place_template_rep(site, v2, "h1", base + "/$RepresentationID$/init.mp4",
                                base + "/$RepresentationID$/seg-$Number$.m4s", "v128")
    audio_init, audio_seg = stem + "-$RepresentationID$-init.mp4", stem + "-$RepresentationID$-$Number$.m4s"
    media += place_template_rep(site, a1, "h1", base + "/" + audio_init, base + "/" + audio_seg, "a")
    video = set_xml("video", [
        template_xml(v1, "$RepresentationID$/init.mp4", "$RepresentationID$/seg-$Number$.m4s", "      "),
        rep_xml(long_id, v1, [], "      "),
        rep_xml("v128", v2, [], "      "),
    ], "    ")
    audio = set_xml("audio", [rep_xml("a", a1, [], "      ")], "    ")
    period = period_xml([("id", "1")], [template_xml(a1, audio_init, audio_seg, "    "), video, audio])
    top = site.put_text("h1", base + "/manifest.mpd", mpd_xml(seconds, [period]))
    # ffmpeg 5.1 plays the original from the server, not the copy's lists: it reads no SegmentList
    # with a SegmentTimeline, and cuts URLs longer than the manifest's own ("invalid:truncated").
    # The browser players, the player-side reader and mpd-parser judge the copy.
    return Fixture("long_names_inherited", top, [top], media, plays_for(top, 0, seconds, [[0, 1], [0]]),
                   ffmpeg_plays=False)


def fixture_zero_fraction(site: Site, work: str) -> Fixture:
    """Duration mode with the template's integers written with a zero fraction
    (timescale="12800.0"), as some packagers write them: players read the whole numbers."""
    seconds, base = 5, "/vod/zero-fraction"
    reps = encode(os.path.join(work, "zero-fraction"), "duration", seconds)
    init, seg = "$RepresentationID$/init.mp4", "$RepresentationID$/seg-$Number$.m4s"
    media, sets = [], []
    for kind, members in (("video", [("v160", reps[0]), ("v128", reps[1])]), ("audio", [("a", reps[2])])):
        body = []
        for rid, rep in members:
            media += place_template_rep(site, rep, "h1", base + "/" + init, base + "/" + seg, rid)
            body.append(rep_xml(rid, rep, [template_xml(rep, init, seg, "        ", number=lambda v: "%d.0" % v)], "      "))
        sets.append(set_xml(kind, body, "    "))
    top = site.put_text("h1", base + "/manifest.mpd", mpd_xml(seconds, [period_xml([("id", "1")], sets)]))
    return Fixture("zero_fraction", top, [top], media, plays_for(top, 0, seconds, [[0, 1], [0]]))


SUBTITLES = {
    "en": ["Hello", "World"],
    "de": ["Hallo", "Welt"],
}


def webvtt(lines: List[str]) -> str:
    cues = ["%s --> %s\n%s\n" % (cue_time(2 * i + 0.5), cue_time(2 * i + 2), text) for i, text in enumerate(lines)]
    return "WEBVTT\n\n" + "\n".join(cues)


def cue_time(seconds: float) -> str:
    return "00:00:%06.3f" % seconds


def fixture_renditions(site: Site, work: str) -> Fixture:
    """What a user chooses from: three video renditions (360, 270 and 180 lines) in one set,
    audio in English and in German (a set each, with lang and roles), and subtitles in English
    and in German (WebVTT files, one text set each, with lang)."""
    seconds, base = 5, "/vod/renditions"
    videos = [("640x360", "90k"), ("480x270", "60k"), ("320x180", "30k")]
    reps = encode_streams(os.path.join(work, "renditions"), "timeline", seconds, videos, [440, 660])
    v360, v270, v180, en, de = reps
    if not (v360.timeline == v270.timeline == v180.timeline):
        raise RuntimeError("video renditions got different timelines")
    init, seg = "$RepresentationID$/init.mp4", "$RepresentationID$/seg-$Number$.m4s"
    media = []
    video_body = [template_xml(v360, "video/" + init, "video/" + seg, "      ")]
    for rid, rep in (("v360", v360), ("v270", v270), ("v180", v180)):
        media += place_template_rep(site, rep, "h1", base + "/video/" + init, base + "/video/" + seg, rid)
        rep.attrs.append(("frameRate", "25"))
        video_body.append(rep_xml(rid, rep, [], "      "))
    sets = [set_xml("video", video_body, "    ", more=[("mimeType", "video/mp4")])]
    for lang, rid, rep, role in (("en", "a-en", en, "main"), ("de", "a-de", de, "dub")):
        media += place_template_rep(site, rep, "h1", base + "/audio/" + init, base + "/audio/" + seg, rid)
        sets.append(set_xml("audio", [
            '      <Role schemeIdUri="urn:mpeg:dash:role:2011" value="%s"/>' % role,
            template_xml(rep, "audio/" + init, "audio/" + seg, "      "),
            rep_xml(rid, rep, [], "      "),
        ], "    ", lang, more=[("mimeType", "audio/mp4")]))
    text_files = []
    for lang, lines in SUBTITLES.items():
        path, text = base + "/subtitles/%s.vtt" % lang, webvtt(lines)
        text_files.append(site.put_text("h1", path, text))
        bandwidth = -(-len(text.encode()) * 8 // seconds)  # the file's size over the presentation
        sets.append(set_xml("text", [
            '      <Role schemeIdUri="urn:mpeg:dash:role:2011" value="subtitle"/>',
            '      <Representation id="t-%s" bandwidth="%d">' % (lang, bandwidth),
            "        <BaseURL>subtitles/%s.vtt</BaseURL>" % lang,
            "      </Representation>",
        ], "    ", lang, more=[("mimeType", "text/vtt")]))
    top = site.put_text("h1", base + "/manifest.mpd", mpd_xml(seconds, [period_xml([("id", "1")], sets)]))
    return Fixture("renditions", top, [top], media + text_files,
                   plays_for(top, 0, seconds, [[0, 1, 2], [0], [0]]), unplayed=text_files)


def plays_for(manifest: Tuple[str, str], period: int, seconds: float, sets: List[List[int]]) -> List[Play]:
    """One Play per representation; sets lists the representation indexes of each set."""
    return [Play(manifest, period, s, r, seconds) for s, reps in enumerate(sets) for r in reps]


BUILDERS = {
    "timeline": fixture_timeline,
    "open_repeat": lambda site, work: fixture_timeline(site, work, "open_repeat", "/vod/open-repeat", open_video=True),
    "number_width": fixture_number_width,
    "single_file": fixture_single_file,
    "segment_list": fixture_segment_list,
    "inherited_lists": fixture_inherited_lists,
    "byte_ranges": fixture_byte_ranges,
    "xlink_period": fixture_xlink_period,
    "xlink_period_xml": lambda site, work: fixture_xlink_period(site, work, "xlink_period_xml", "period2.xml"),
    "demo": lambda site, work: fixture_xlink_period(site, work, "demo", absolute_root=True),
    "absolute": fixture_absolute,
    "alternatives": fixture_alternatives,
    "query_template": fixture_query_template,
    "long_names_inherited": fixture_long_names_inherited,
    "zero_fraction": fixture_zero_fraction,
    "renditions": fixture_renditions,
    "large_single_file": lambda site, work: fixture_single_file(site, work, "large_single_file", large=True),
}


def generate(root: str, authorities: Dict[str, str], kinds: Optional[List[str]] = None) -> List[Fixture]:
    """Writes the fixtures below root/h1 and root/h2 and returns their descriptions."""
    site = Site(root, authorities)
    for host in HOSTS:
        os.makedirs(os.path.join(root, host), exist_ok=True)
    fixtures = []
    with tempfile.TemporaryDirectory(prefix="dash-encode-") as work:
        for kind in kinds or list(BUILDERS):
            fixtures.append(BUILDERS[kind](site, work))
    return fixtures


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", help="directory that receives one document root per host (h1, h2)")
    parser.add_argument("--h1", default="127.0.0.1:8081", help="authority of the first host")
    parser.add_argument("--h2", default="127.0.0.1:8082", help="authority of the second host")
    parser.add_argument("--kind", action="append", choices=sorted(BUILDERS), help="fixture to make (repeatable; default all)")
    args = parser.parse_args()
    fixtures = generate(args.root, {"h1": args.h1, "h2": args.h2}, args.kind)
    from dataclasses import asdict
    json.dump([asdict(f) for f in fixtures], sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
