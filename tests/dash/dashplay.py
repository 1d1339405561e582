#!/usr/bin/env python3
"""Decodes one representation of a DASH manifest with ffmpeg, as a player would.

ffmpeg 5.1's DASH reader does not combine relative BaseURLs across levels and cannot follow
xlink periods, so each representation is played from a temporary single-representation
manifest whose BaseURL cascade has been resolved (RFC 3986, as players do) into one BaseURL.
A document whose root is a Period is wrapped in a minimal MPD first.
"""

import re
import subprocess
import urllib.parse
import xml.etree.ElementTree as ET
from dataclasses import dataclass
from typing import List, Optional, Tuple

DASH_NS = "urn:mpeg:dash:schema:mpd:2011"
XLINK_NS = "http://www.w3.org/1999/xlink"
DECODE_TIMEOUT = 120  # ffmpeg loops forever on some manifests; never wait on it unbounded

ET.register_namespace("", DASH_NS)
ET.register_namespace("xlink", XLINK_NS)
ET.register_namespace("xsi", "http://www.w3.org/2001/XMLSchema-instance")


def q(name: str) -> str:
    return "{%s}%s" % (DASH_NS, name)


def local(tag: str) -> str:
    return tag.rsplit("}", 1)[-1]


def children(el: ET.Element, name: str) -> List[ET.Element]:
    return [c for c in el if local(c.tag) == name]


def first_base(el: ET.Element) -> Optional[str]:
    """The first non-blank BaseURL of one level: players take the first of alternatives."""
    for b in children(el, "BaseURL"):
        text = (b.text or "").strip()
        if text:
            return text
    return None


def single_representation(text: str, location: str, period: int, adaptation_set: int,
                          representation: int) -> Tuple[str, str]:
    """A manifest holding only the chosen representation, its BaseURL cascade resolved
    against location (the URL the document was read from) into one absolute BaseURL, and that
    BaseURL. For file: locations it is written as a plain path, the form ffmpeg opens."""
    root = ET.fromstring(text)
    if local(root.tag) == "Period":
        duration = root.get("duration", "PT0S")
        mpd = ET.Element(q("MPD"), {"type": "static", "mediaPresentationDuration": duration,
                                    "profiles": "urn:mpeg:dash:profile:isoff-live:2011", "minBufferTime": "PT2S"})
        mpd.append(root)
        root = mpd
    base = location
    periods = children(root, "Period")
    p = periods[period]
    s = children(p, "AdaptationSet")[adaptation_set]
    r = children(s, "Representation")[representation]
    for level in (root, p, s, r):
        b = first_base(level)
        if b is not None:
            base = urllib.parse.urljoin(base, b)
    # Keep only the chosen branch; drop every BaseURL and put the resolved one on the representation.
    for other in periods:
        if other is not p:
            root.remove(other)
    for other in children(p, "AdaptationSet"):
        if other is not s:
            p.remove(other)
    for other in children(s, "Representation"):
        if other is not r:
            s.remove(other)
    for level in (root, p, s, r):
        for b in children(level, "BaseURL"):
            level.remove(b)
    p.attrib.pop("{%s}href" % XLINK_NS, None)
    p.attrib.pop("{%s}actuate" % XLINK_NS, None)
    p.attrib.pop("start", None)
    inherit_list(p, s, r)
    for tmpl in s.iter(q("SegmentTemplate")):
        # ffmpeg 5.1 looks up $Time$ by the segment number without taking startNumber off,
        # so it skips the first segment; counting from 0 makes it read them all.
        media = tmpl.get("media", "")
        if "$Time$" in media and "$Number" not in media and tmpl.find(q("SegmentTimeline")) is not None:
            tmpl.set("startNumber", "0")
    parsed = urllib.parse.urlsplit(base)
    resolved = urllib.parse.unquote(parsed.path) if parsed.scheme == "file" else base
    el = ET.Element(q("BaseURL"))
    el.text = resolved
    r.insert(0, el)
    return ET.tostring(root, encoding="unicode"), resolved


# A SegmentList's children in the order they are written.
LIST_CHILDREN = ("Initialization", "RepresentationIndex", "SegmentTimeline", "BitstreamSwitching", "SegmentURL")


def inherit_list(period: ET.Element, aset: ET.Element, rep: ET.Element) -> None:
    """Writes the SegmentList players read for rep into rep itself, where ffmpeg 5.1 would read
    another one: it takes a template of any level over the representation's list, and reads the
    Initialization and SegmentURLs of the representation's own list only. Players take a list
    over a template wherever each stands, and inherit each attribute and child of the list from
    the nearest level that has it. Anything else is left as it is."""
    levels = (period, aset, rep)
    lists = [lst for level in levels for lst in children(level, "SegmentList")[:1]]
    templates = [t for level in levels for t in children(level, "SegmentTemplate")]
    if not children(rep, "SegmentList") or any(children(level, "SegmentBase") for level in levels):
        return
    if len(lists) == 1 and not templates:
        return
    merged = ET.Element(q("SegmentList"))
    for lst in lists:  # nearest last, so that it wins
        merged.attrib.update(lst.attrib)
    for name in LIST_CHILDREN:
        for lst in reversed(lists):
            found = children(lst, name)
            if found:
                merged.extend(found)
                break
    for level in levels:
        for el in children(level, "SegmentList") + children(level, "SegmentTemplate"):
            level.remove(el)
    rep.append(merged)


@dataclass
class Decoded:
    returncode: int
    errors: List[str]  # ffmpeg's error lines, known end-of-playback noise removed
    frames: int = 0
    played: float = 0.0  # seconds, sum of the decoded frames' durations
    end: float = 0.0  # seconds, end of the last decoded frame

    def summary(self) -> str:
        return "exit status %d, %d frames, %.3f s played, ending at %.3f s, errors %s" % (
            self.returncode, self.frames, self.played, self.end, self.errors)


def end_noise(line: str, input_path: str) -> bool:
    """Lines that ffmpeg 5.1 prints at the normal end of a DASH playback, when it asks for one
    segment past the last one. Missing data elsewhere shows in the decoded length instead."""
    return bool(re.match(r"\[dash @ 0x[0-9a-f]+\] Error when loading first fragment of playlist$", line)
                or re.match(r"\s+Last message repeated \d+ times$", line)
                or line == input_path + ": Invalid data found when processing input")


def decode(input_path: str, protocols: str, any_extension: bool = False) -> Decoded:
    """Decodes every stream of input_path to its end; protocols is ffmpeg's whitelist.
    any_extension lets ffmpeg's DASH reader open segment files whatever their names end in."""
    extensions = ["-allowed_extensions", "ALL"] if any_extension else []
    cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-protocol_whitelist", protocols] + extensions + [
           "-i", input_path, "-map", "0", "-f", "framecrc", "-"]
    try:
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=DECODE_TIMEOUT)
    except subprocess.TimeoutExpired:
        return Decoded(-1, ["ffmpeg did not finish within %d s" % DECODE_TIMEOUT])
    errors = [line for line in done.stderr.splitlines() if line.strip() and not end_noise(line, input_path)]
    result = Decoded(done.returncode, errors)
    timebase, ends, played = 1.0, [], 0
    for line in done.stdout.splitlines():
        m = re.match(r"#tb \d+: (\d+)/(\d+)", line)
        if m:
            timebase = int(m.group(1)) / int(m.group(2))
            continue
        if line.startswith("#"):
            continue
        fields = [f.strip() for f in line.split(",")]
        if len(fields) >= 6:
            pts, duration = int(fields[2]), int(fields[3])
            ends.append((pts + duration) * timebase)
            played += duration
    if ends:
        result.frames, result.played, result.end = len(ends), played * timebase, max(ends)
    return result
