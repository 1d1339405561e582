#!/usr/bin/env python3
"""Reads a DASH manifest the way browser players do and lists every file they would request.

    read_copy.py MANIFEST [--served-at URL] [--player dashjs|shaka]

MANIFEST is a file or an http(s) URL; --served-at is the URL the file is served under (it
defaults to a file: URL). Prints one line per request, then what the player would fail on.

Two players are modelled, from their sources: dash.js 4.7 and Shaka Player 5.2 (the versions
tests/browser installs). Where they differ, each is read with its own rule, and what only one of
them gets wrong is reported for that one. What both do:
- the first BaseURL element of each level (MPD, Period, AdaptationSet, Representation), resolved
  against the level above; a blank one stands for the level above, an empty element is read as
  the text "[object Object]" (dash.js) or "null" (Shaka), a name in the directory above;
- SegmentBase, SegmentList and SegmentTemplate inherited Period -> AdaptationSet ->
  Representation, attributes and child elements (Initialization, SegmentTimeline, SegmentURL)
  taken from the nearest level that has them; SegmentBase wins over SegmentList, which wins over
  SegmentTemplate, wherever each stands; a BaseURL alone names a single file;
- segment counts in duration mode are ceil(period duration / segment duration), the period
  duration following from the next Period's start or the presentation's end;
- integer attributes (timescale, duration, startNumber, S@t, @d, @r) may carry a zero fraction
  ("2000000.0"), which both read as the whole number;
- remote Periods (xlink:href) are loaded and their contents spliced in place, where relative
  URLs then resolve against the MPD's BaseURL chain; resolve-to-zero Periods are dropped.

The same reader reads an original the way the downloader fetches it (`bases="last"`: the last
non-blank BaseURL of a level; `remote="own"`: a remote Period's contents against the remote
document's own URL), so that a copy read by a player can be set against the original read by
the downloader, position by position (`judge_copy`).
"""

import argparse
import math
import os
import re
import sys
import urllib.parse
import urllib.request
import xml.dom.expatbuilder
import xml.dom.minidom
import xml.parsers.expat
from dataclasses import dataclass, field
from typing import Callable, Dict, Iterator, List, Optional, Sequence, Tuple

PLAYERS = ("dashjs", "shaka")
XLINK_NS = "http://www.w3.org/1999/xlink"
RESOLVE_TO_ZERO = "urn:mpeg:dash:resolve-to-zero:2013"
DVB_PROFILE = "urn:dvb:dash:profile:dvb-dash"
# Beyond this many references in one manifest the reader stops: a test must not run out of memory
# on a hostile timeline or duration.
MAX_REFS = 2_000_000

Fetch = Callable[[str], bytes]


class ReadError(Exception):
    """A document that cannot be fetched or parsed."""


@dataclass(frozen=True)
class Ref:
    """One request: where in the presentation it comes from, and its absolute URL.

    where is (period, adaptation set, representation, item); item is "init", "index", "file"
    (the whole representation) or the segment's index (0-based) in its representation.
    """

    where: Tuple
    url: str

    def place(self) -> str:
        p, s, r, item = self.where
        return "period %d, set %d, representation %d, %s" % (p, s, r, item if isinstance(item, str) else "segment %d" % item)


@dataclass
class Reading:
    refs: List[Ref] = field(default_factory=list)
    documents: List[str] = field(default_factory=list)  # every manifest URL read, the top one first
    problems: List[str] = field(default_factory=list)  # what the player fails on, each naming its place
    periods: List[Tuple[Optional[float], Optional[float]]] = field(default_factory=list)  # (start, duration) in s
    duration: Optional[float] = None  # the presentation's, in s, as its manifest states it


# ---------------------------------------------------------------------------------------------
# URLs as a browser resolves them


def url_text(text: str) -> str:
    """What the URL parser of a browser keeps of an attribute or element text: leading and
    trailing C0 controls and spaces go, tabs and line breaks go wherever they are."""
    return re.sub(r"[\t\n\r]", "", text.strip("".join(chr(c) for c in range(0x21))))


def resolve(base: str, reference: str) -> str:
    """RFC 3986 resolution with the browser's cleaning of the text and of dot segments."""
    ref = url_text(reference)
    if urllib.parse.urlsplit(base).scheme in ("http", "https", "file"):
        ref = ref.replace("\\", "/")
    joined = urllib.parse.urljoin(base, ref)
    parts = urllib.parse.urlsplit(joined)
    return urllib.parse.urlunsplit(parts._replace(path=remove_dot_segments(parts.path), fragment=""))


def remove_dot_segments(path: str) -> str:
    """Browsers read %2e as a dot in dot segments too."""
    out: List[str] = []
    segments = path.split("/")
    for i, seg in enumerate(segments):
        dots = seg.lower().replace("%2e", ".")
        last = i == len(segments) - 1
        if dots == ".":
            if last:
                out.append("")
        elif dots == "..":
            if len(out) > 1:
                out.pop()
            if last:
                out.append("")
        else:
            out.append(seg)
    return "/".join(out)


def canonical(url: str) -> str:
    """One spelling per URL as a server reads it: scheme and host in lower case, escapes decoded."""
    p = urllib.parse.urlsplit(url)
    query = "?" + urllib.parse.unquote(p.query) if p.query else ""
    return "%s://%s%s%s" % (p.scheme.lower(), p.netloc.lower(), urllib.parse.unquote(p.path), query)


# ---------------------------------------------------------------------------------------------
# The manifest document


def parse_document(data: bytes, url: str) -> xml.dom.minidom.Element:
    try:
        return xml.dom.minidom.parseString(data).documentElement
    except xml.parsers.expat.ExpatError as e:
        if e.code != xml.parsers.expat.errors.codes[xml.parsers.expat.errors.XML_ERROR_UNBOUND_PREFIX]:
            raise ReadError("%s is not well-formed XML: %s" % (url, e))
    except ValueError as e:
        raise ReadError("%s is not well-formed XML: %s" % (url, e))
    # Both players' XML readers take names as written and do not check that a prefix is
    # declared (an undeclared yt: attribute, say): read such a document without namespaces.
    try:
        return xml.dom.expatbuilder.parseString(data, namespaces=False).documentElement
    except (xml.parsers.expat.ExpatError, ValueError) as e:
        raise ReadError("%s is not well-formed XML: %s" % (url, e))


def kids(el, name: str) -> list:
    return [c for c in el.childNodes if c.nodeType == c.ELEMENT_NODE and c.localName == name]


def attr(el, name: str) -> Optional[str]:
    return el.getAttribute(name) if el is not None and el.hasAttribute(name) else None


def direct_text(el) -> str:
    return "".join(c.data for c in el.childNodes if c.nodeType in (c.TEXT_NODE, c.CDATA_SECTION_NODE))


def iso_duration(text: Optional[str]) -> Optional[float]:
    """xs:duration as both players read it (a year is 365 days, a month 30)."""
    if not text:
        return None
    m = re.fullmatch(r"P(?:([0-9]*)Y)?(?:([0-9]*)M)?(?:([0-9]*)D)?(?:T(?:([0-9]*)H)?(?:([0-9]*)M)?(?:([0-9.]*)S)?)?",
                     text.strip(), re.I)
    if not m:
        return None
    try:
        y, mo, d, h, mi, s = (float(g) if g else 0.0 for g in m.groups())
    except ValueError:
        return None
    return ((y * 365 + mo * 30 + d) * 24 + h) * 3600 + mi * 60 + s


def int_attr(text: Optional[str], default: Optional[int], minimum: int = 0) -> Optional[int]:
    """An integer attribute as both players read it: dash.js takes any decimal number
    (parseFloat), Shaka any whose value is whole (Number()); both take a zero fraction."""
    m = re.fullmatch(r"\s*([+-]?[0-9]+)(?:\.0*)?\s*", text or "")
    if not m:
        return default
    value = int(m.group(1))
    return value if value >= minimum else default


# ---------------------------------------------------------------------------------------------
# Segment templates


def fill_dashjs(template: str, rep_id: str, bandwidth: str, number: Optional[int], time: Optional[int]) -> str:
    """dash.js: $Number$, $Time$, $Bandwidth$ (each with an optional %0<width><d|i|u|x|X|o>),
    then $RepresentationID$, then $$. A token without a value stays as written."""
    for token, value in (("Number", number), ("Time", time), ("Bandwidth", bandwidth)):
        if value is not None and value != "":
            template = dashjs_token(template, token, value)
    if rep_id and "$RepresentationID$" in template:
        template = template.replace("$RepresentationID$", rep_id)
    return template.replace("$$", "$")


def dashjs_token(url: str, token: str, value) -> str:
    while True:
        start = url.find("$" + token)
        if start < 0:
            return url
        end = url.find("$", start + len(token))
        if end < 0:
            return url
        fmt = url.find("%0", start + len(token))
        if start < fmt < end:
            conversion = url[end - 1]
            digits = re.match(r"[0-9]*", url[fmt + 2 : end - 1]).group()
            width = int(digits) if digits else 0
            number = int(value) if str(value).lstrip("-").isdigit() else 0
            text = {"d": str(number), "i": str(number), "u": str(number), "x": "%x" % number, "X": "%X" % number,
                    "o": "%o" % number}.get(conversion)
            if text is None:
                return url
            padded = text.rjust(width, "0")
        else:
            padded = str(value)
        url = url[:start] + padded + url[end + 1 :]


SHAKA_TOKEN = re.compile(r"\$(RepresentationID|Number|SubNumber|Bandwidth|Time)?(?:%0([0-9]+)([diouxX]))?\$")


def fill_shaka(template: str, rep_id: Optional[str], bandwidth: Optional[int], number: Optional[int],
               time: Optional[int]) -> str:
    values = {"RepresentationID": rep_id, "Number": number, "SubNumber": None, "Bandwidth": bandwidth, "Time": time}

    def one(m: "re.Match[str]") -> str:
        if m.group(0) == "$$":
            return "$"
        name, width, fmt = m.group(1), m.group(2), m.group(3)
        value = values.get(name) if name else None
        if value is None:
            return m.group(0)
        if name == "RepresentationID":
            return str(value)
        text = {"o": "%o", "x": "%x", "X": "%X"}.get(fmt or "d", "%d") % value
        return text.rjust(int(width) if width and int(width) else 1, "0")

    return SHAKA_TOKEN.sub(one, template)


# ---------------------------------------------------------------------------------------------
# The reader


@dataclass
class Period:
    el: object
    base: str  # what its own BaseURLs resolve against
    start: Optional[float] = None
    duration: Optional[float] = None


class Reader:
    """Reads one presentation for one player.

    bases: "first" (players) or "last" (the downloader: the last non-blank BaseURL of a level).
    remote: "spliced" (players: a remote Period's contents resolve against the MPD's BaseURL
    chain) or "own" (the downloader: against the remote document's own URL).
    """

    def __init__(self, fetch: Fetch, player: str = "dashjs", bases: str = "first", remote: str = "spliced"):
        if player not in PLAYERS:
            raise ValueError("unknown player %r" % player)
        self.fetch = fetch
        self.player = player
        self.bases = bases
        self.remote = remote
        self.reading = Reading()
        self.dvb = False

    # -- entry point ---------------------------------------------------------------------------

    def read(self, url: str) -> Reading:
        self.reading = Reading()
        root = self.document(url)
        self.dvb = self.player == "dashjs" and DVB_PROFILE in (attr(root, "profiles") or "")
        root_base = self.level_base(root, url, "MPD")
        periods = self.periods(root, url, root_base)
        self.time_periods(root, periods)
        self.reading.duration = iso_duration(attr(root, "mediaPresentationDuration"))
        self.reading.periods = [(p.start, p.duration) for p in periods]
        for pi, period in enumerate(periods):
            self.read_period(pi, period)
        return self.reading

    def problem(self, text: str) -> None:
        if self.bases == "first" and text not in self.reading.problems:
            self.reading.problems.append(text)

    def document(self, url: str):
        self.reading.documents.append(url)
        return parse_document(self.fetch(url), url)

    # -- BaseURL -------------------------------------------------------------------------------

    def level_base(self, el, parent: str, where: str) -> str:
        elements = kids(el, "BaseURL")
        if not elements:
            return parent
        if self.bases == "last":
            for b in reversed(elements):
                text = direct_text(b).strip()
                if text:
                    return resolve(parent, text)
            return parent
        chosen = self.dvb_choice(elements, where) if self.dvb else elements[0]
        text = direct_text(chosen)
        if text == "":
            # dash.js's XML reader turns an empty element into an object, which becomes the text
            # "[object Object]"; Shaka's gives null, which becomes "null".
            text = "[object Object]" if self.player == "dashjs" else "null"
        return resolve(parent, text)

    def dvb_choice(self, elements: list, where: str):
        """dash.js under a DVB profile takes the lowest dvb:priority, at random by dvb:weight."""
        def priority(b) -> int:
            return int_attr(attr(b, "dvb:priority"), 1, minimum=-2 ** 63)
        lowest = min(priority(b) for b in elements)
        group = [b for b in elements if priority(b) == lowest]
        if len({direct_text(b).strip() for b in group}) > 1:
            self.problem("%s: dash.js picks one of %d BaseURLs at random (same dvb:priority)" % (where, len(group)))
        return group[0]

    # -- periods, remote ones spliced ----------------------------------------------------------

    def periods(self, root, url: str, root_base: str) -> List[Period]:
        out: List[Period] = []
        for i, el in enumerate(kids(root, "Period")):
            href = el.getAttributeNS(XLINK_NS, "href")
            if href == RESOLVE_TO_ZERO:
                continue
            if not href:
                out.append(Period(el, root_base))
                continue
            out += self.remote_periods(root, el, href, url, root_base, "period %d" % i)
        return out

    def remote_periods(self, root, stub, href: str, url: str, root_base: str, where: str) -> List[Period]:
        self.xlink_problems(root, stub, href, where)
        if self.remote == "own":
            target = resolve(root_base, href)
        else:
            target = resolve(url, href)  # Shaka's rule; dash.js loads only absolute ones
        try:
            doc = self.document(target)
        except ReadError as e:
            self.problem("%s: remote period %s: %s" % (where, target, e))
            return [Period(stub, root_base)]
        found = [doc] if doc.localName == "Period" else kids(doc, "Period")
        if not found:
            self.problem("%s: remote document %s holds no Period" % (where, target))
            return [Period(stub, root_base)]
        if len(found) > 1 and self.player == "shaka":
            self.problem("%s: Shaka loads a remote document of one element only, %s has %d" % (where, target, len(found)))
        periods = []
        for el in found:
            if el.getAttributeNS(XLINK_NS, "href"):
                self.problem("%s: remote period %s links further (xlink:href), which is not followed here" % (where, target))
            base = target if self.remote == "own" else root_base
            period = Period(el, base)
            # Shaka keeps the stub's attributes that the remote Period lacks; dash.js keeps none.
            for name in ("start", "duration", "id"):
                if attr(el, name) is None and attr(stub, name) is not None and self.player == "shaka":
                    el.setAttribute(name, stub.getAttribute(name))
            periods.append(period)
        return periods

    def xlink_problems(self, root, stub, href: str, where: str) -> None:
        actuate = stub.getAttributeNS(XLINK_NS, "actuate") or "onRequest"
        if self.player == "dashjs":
            if not stub.hasAttribute("xlink:href") or actuate != "onLoad" or not stub.hasAttribute("xlink:actuate"):
                self.problem("%s: dash.js loads a remote period only with the attributes xlink:href and "
                             "xlink:actuate=\"onLoad\" (prefix xlink); it reads this one as an empty period" % where)
            elif not re.match(r"https?://", href, re.I):
                self.problem("%s: dash.js resolves a relative xlink:href %r against the stub's own BaseURL "
                             "(\"undefined\" when it has none), not against the manifest" % (where, href))
        else:
            if root.getAttribute("xmlns:xlink") != XLINK_NS:
                self.problem("%s: Shaka follows remote periods only when the root declares xmlns:xlink; it "
                             "reads this one as an empty period" % where)
            elif actuate != "onLoad":
                self.problem("%s: Shaka refuses a remote period whose xlink:actuate is not onLoad "
                             "(DASH_UNSUPPORTED_XLINK_ACTUATE)" % where)

    def time_periods(self, root, periods: List[Period]) -> None:
        """Start and duration of each period, by each player's own rule (they differ when a
        Period's duration and the next Period's start disagree)."""
        total = iso_duration(attr(root, "mediaPresentationDuration"))
        previous_end: Optional[float] = 0.0
        for i, p in enumerate(periods):
            start = iso_duration(attr(p.el, "start"))
            p.start = start if start is not None else previous_end
            given = iso_duration(attr(p.el, "duration"))
            following = None
            if i + 1 < len(periods):
                next_start = iso_duration(attr(periods[i + 1].el, "start"))
                if next_start is not None and p.start is not None:
                    following = next_start - p.start
            elif total is not None and p.start is not None:
                following = total - p.start
            if self.player == "shaka":
                p.duration = following if following is not None else given
            else:
                p.duration = given if given is not None else following
            previous_end = None if p.start is None or p.duration is None else p.start + p.duration

    # -- adaptation sets and representations ---------------------------------------------------

    def read_period(self, pi: int, period: Period) -> None:
        pbase = self.level_base(period.el, period.base, "period %d" % pi)
        for si, aset in enumerate(kids(period.el, "AdaptationSet")):
            sbase = self.level_base(aset, pbase, "period %d, set %d" % (pi, si))
            for ri, rep in enumerate(kids(aset, "Representation")):
                where = (pi, si, ri)
                rbase = self.level_base(rep, sbase, "period %d, set %d, representation %d" % where)
                for item, url in self.representation(period, aset, rep, rbase, where):
                    if len(self.reading.refs) >= MAX_REFS:
                        raise ReadError("more than %d references" % MAX_REFS)
                    self.reading.refs.append(Ref(where + (item,), url))

    def representation(self, period: Period, aset, rep, base: str, where: Tuple) -> Iterator[Tuple[object, str]]:
        levels = [rep, aset, period.el]
        place = "period %d, set %d, representation %d" % where
        for kind in ("SegmentBase", "SegmentList", "SegmentTemplate"):
            for el in levels:
                if len(kids(el, kind)) > 1:
                    self.problem("%s: %d %s elements in one %s (Shaka reads none, dash.js a list)"
                                 % (place, len(kids(el, kind)), kind, el.localName))
        info = {kind: Inherited(self.player, [first(kids(el, kind)) for el in levels])
                for kind in ("SegmentBase", "SegmentList", "SegmentTemplate")}
        if info["SegmentBase"].present():
            yield from self.segment_base(info["SegmentBase"], base)
        elif info["SegmentList"].present():
            yield from self.segment_list(info["SegmentList"], base, period, place)
        elif info["SegmentTemplate"].present():
            yield from self.segment_template(info["SegmentTemplate"], rep, base, period, place)
        elif kids(rep, "BaseURL") or kids(aset, "BaseURL"):
            yield "file", base

    def segment_base(self, info: "Inherited", base: str) -> Iterator[Tuple[object, str]]:
        init = info.child("Initialization")
        if init is not None and attr(init, "sourceURL"):
            yield "init", resolve(base, init.getAttribute("sourceURL"))
        index = info.child("RepresentationIndex")
        if index is not None and attr(index, "sourceURL") and self.player == "shaka":
            yield "index", resolve(base, index.getAttribute("sourceURL"))
        yield "file", base

    def segment_list(self, info: "Inherited", base: str, period: Period, place: str) -> Iterator[Tuple[object, str]]:
        init = info.child("Initialization")
        if init is not None:
            source = attr(init, "sourceURL")
            yield "init", resolve(base, source) if source else base
        urls = info.children("SegmentURL")
        timeline = info.child("SegmentTimeline")
        duration = int_attr(info.attr("duration"), None, minimum=1)
        if self.player == "shaka":
            if len(urls) > 1 and duration is None and timeline is None:
                self.problem("%s: Shaka refuses a SegmentList of several segments without a duration or "
                             "a SegmentTimeline (DASH_NO_SEGMENT_INFO)" % place)
            if timeline is not None:
                length = sum(1 for _ in self.timeline(timeline, info, period, place))
                urls = urls[: min(length, len(urls))]
        for i, u in enumerate(urls):
            media = attr(u, "media")
            yield i, resolve(base, media) if media else base

    def segment_template(self, info: "Inherited", rep, base: str, period: Period, place: str) -> Iterator[Tuple[object, str]]:
        rep_id = attr(rep, "id") or ""
        bandwidth_text = attr(rep, "bandwidth") or ""
        bandwidth = int_attr(bandwidth_text, None)
        init = info.attr("initialization")
        if info.child("Initialization") is not None:
            self.problem("%s: an Initialization element in a SegmentTemplate: dash.js reads it, Shaka does not" % place)
        media = info.attr("media")
        if init:
            if self.bases == "last":
                # The downloads fill an initialization template's number and time with 0.
                filled = self.filler(init, rep_id, bandwidth_text, bandwidth)(0, 0)
            elif self.player == "dashjs":
                filled = init.replace("$Bandwidth$", bandwidth_text).replace("$RepresentationID$", rep_id)
                filled = dashjs_token(filled, "Bandwidth", bandwidth_text) if bandwidth_text else filled
            else:
                filled = fill_shaka(init, attr(rep, "id"), bandwidth, None, None)
            if re.search(r"\$(Number|Time)", filled):
                self.problem("%s: initialization %r: neither player fills $Number$ or $Time$ there" % (place, init))
            yield "init", resolve(base, filled)
        if not media:
            if self.player == "shaka":
                self.problem("%s: SegmentTemplate without media (DASH_NO_SEGMENT_INFO in Shaka)" % place)
            return
        timeline = info.child("SegmentTimeline")
        start_number = int_attr(info.attr("startNumber"), 1)
        fill = self.filler(media, rep_id, bandwidth_text, bandwidth)
        if timeline is not None:
            for i, (number, time) in enumerate(self.timeline(timeline, info, period, place)):
                yield i, resolve(base, fill(start_number + number, time))
            return
        timescale = int_attr(info.attr("timescale"), 1, minimum=1)
        duration = int_attr(info.attr("duration"), None, minimum=1)
        if duration is None:
            # Both players then make one segment that spans the period.
            yield 0, resolve(base, fill(start_number, 0))
            return
        if period.duration is None or not math.isfinite(period.duration):
            self.problem("%s: duration-mode template in a period of unknown length" % place)
            return
        count = math.ceil(period.duration / (duration / timescale) - 1e-9)
        if "$Time$" in media and self.player == "dashjs":
            self.problem("%s: dash.js fills $Time$ in duration mode with the previous segment's time" % place)
        for i in range(max(count, 0)):
            if i >= MAX_REFS:
                raise ReadError("more than %d segments in one representation" % MAX_REFS)
            time = round((i - 1) * duration) if self.player == "dashjs" else i * duration
            yield i, resolve(base, fill(start_number + i, time))

    def filler(self, media: str, rep_id: str, bandwidth_text: str, bandwidth: Optional[int]) -> Callable[[int, int], str]:
        if self.player == "dashjs":
            return lambda number, time: fill_dashjs(media, rep_id, bandwidth_text, number, time)
        return lambda number, time: fill_shaka(media, rep_id or None, bandwidth, number, time)

    def timeline(self, timeline, info: "Inherited", period: Period, place: str) -> Iterator[Tuple[int, int]]:
        """(segment counter from 0, $Time$) for each segment; negative repeats run to the next
        S's t or to the period's end."""
        timescale = int_attr(info.attr("timescale"), 1, minimum=1)
        offset = int_attr(info.attr("presentationTimeOffset"), 0) or 0
        entries = kids(timeline, "S")
        now, count = 0, 0
        for i, s in enumerate(entries):
            d = int_attr(attr(s, "d"), None, minimum=1)
            if d is None:
                continue  # Shaka skips an S without a duration
            t = int_attr(attr(s, "t"), None)
            if t is not None:
                now = t
            r = int_attr(attr(s, "r"), 0, minimum=-2 ** 63)
            if r < 0:
                nxt = int_attr(attr(entries[i + 1], "t"), None) if i + 1 < len(entries) else None
                if nxt is not None:
                    r = math.ceil((nxt - now) / d) - 1
                elif period.duration is not None and math.isfinite(period.duration):
                    r = math.ceil((offset + period.duration * timescale - now) / d) - 1
                else:
                    self.problem("%s: a negative repeat at the end of a period of unknown length" % place)
                    return
            for _ in range(r + 1):
                if count >= MAX_REFS:
                    raise ReadError("more than %d segments in one timeline" % MAX_REFS)
                yield count, now
                now += d
                count += 1


def first(elements: list):
    return elements[0] if elements else None


class Inherited:
    """One kind of segment information (SegmentBase, SegmentList or SegmentTemplate) as seen from a
    Representation: its own element, then its AdaptationSet's, then its Period's."""

    def __init__(self, player: str, nodes: list):
        self.player = player
        self.nodes = [n for n in nodes if n is not None]

    def present(self) -> bool:
        return bool(self.nodes)

    def attr(self, name: str) -> Optional[str]:
        for n in self.nodes:
            value = attr(n, name)
            # dash.js takes an attribute that is present, Shaka one that is not empty.
            if value is not None and (value or self.player == "dashjs"):
                return value
        return None

    def child(self, name: str):
        for n in self.nodes:
            found = kids(n, name)
            if found:
                return found[0]
        return None

    def children(self, name: str) -> list:
        for n in self.nodes:
            found = kids(n, name)
            if found:
                return found
        return []


# ---------------------------------------------------------------------------------------------
# A copy as a static file server shows it, and the judgement of a copy


class ServedCopy:
    """A copy's directory served under ORIGIN/copy/ by a static file server: the query is
    ignored, percent-escapes are decoded, only regular files inside the copy are answered."""

    ORIGIN = "http://copy.test"
    PREFIX = "/copy/"

    def __init__(self, root: str):
        self.root = os.path.realpath(root)

    def url_of(self, relative: str) -> str:
        return self.ORIGIN + self.PREFIX + urllib.parse.quote(relative)

    def file_of(self, url: str) -> Tuple[Optional[str], str]:
        """The file a request for url reads, or None and why there is none."""
        parts = urllib.parse.urlsplit(url)
        if "%s://%s" % (parts.scheme, parts.netloc) != self.ORIGIN:
            return None, "leads to the network"
        path = urllib.parse.unquote(parts.path)
        if not path.startswith(self.PREFIX):
            return None, "leads outside the copy"
        relative = path[len(self.PREFIX) :]
        if any(seg == ".." for seg in relative.split("/")):
            return None, "leads outside the copy"
        full = os.path.realpath(os.path.join(self.root, relative))
        if not (full + os.sep).startswith(self.root + os.sep):
            return None, "leads outside the copy"
        if not os.path.isfile(full):
            return None, "no such file in the copy" if not os.path.isdir(full) else "names a directory of the copy"
        return full, ""

    def fetch(self, url: str) -> bytes:
        path, why = self.file_of(url)
        if path is None:
            raise ReadError("%s %s" % (url, why))
        with open(path, "rb") as f:
            return f.read()


MEDIA_BODY = "media "  # the test servers answer every media URL with this and the URL itself


def names_url(path: str, original: str) -> Optional[str]:
    """The test servers' proof of origin: a media body that names the URL it was served for."""
    with open(path, "rb") as f:
        body = f.read(4096).decode("utf-8", "replace").strip()
    named = body[len(MEDIA_BODY) :] if body.startswith(MEDIA_BODY) else None
    if named is not None and canonical(named) == canonical(original):
        return None
    return "holds %r, not the body of %s" % (body[:200], original)


def judge_copy(copy_dir: str, entry: str, original_url: str, fetch_original: Fetch,
               same: Callable[[str, str], Optional[str]] = names_url,
               players: Sequence[str] = PLAYERS, limit: int = 10) -> List[str]:
    """Everything a player would miss in a copy, at most `limit` lines per player and kind; a
    line that holds for every player is given once.

    For each player, the original is read as the downloader fetched it and the copy as the player
    reads it; at each position the copy's file must exist and be the download of the original's
    URL there: same(file, original URL) says why it is not, or None. The default holds for
    originals served with every media body naming its own URL (MEDIA_BODY).
    """
    served = ServedCopy(copy_dir)
    per_player: Dict[str, List[str]] = {}
    for player in players:
        try:
            want = Reader(fetch_original, player, bases="last", remote="own").read(original_url)
            got = Reader(served.fetch, player).read(served.url_of(entry))
        except ReadError as e:
            per_player[player] = ["cannot be read: %s" % e]
            continue
        per_player[player] = got.problems + compare(served, want, got, same, limit)
    shared = [line for line in per_player.get(players[0], []) if all(line in per_player[p] for p in players)]
    problems = ["%s: %s" % (" and ".join(NAMES[p] for p in players) if len(players) > 1 else NAMES[players[0]], line)
                for line in shared]
    for player in players:
        problems += ["%s: %s" % (NAMES[player], line) for line in per_player[player] if line not in shared]
    return problems


NAMES = {"dashjs": "dash.js", "shaka": "Shaka"}


def compare(served: ServedCopy, want: Reading, got: Reading, same: Callable[[str, str], Optional[str]],
            limit: int) -> List[str]:
    found: Dict[str, List[str]] = {}

    def note(kind: str, text: str) -> None:
        found.setdefault(kind, []).append(text)

    for url in got.documents[1:]:
        path, why = served.file_of(url)
        if path is None:
            note(why, "remote period document %s %s" % (url, why))
    wanted = {r.where: r.url for r in want.refs}
    read = {r.where: r.url for r in got.refs}
    for where in sorted(set(wanted) - set(read), key=str):
        note("not read", "%s: the copy names nothing here, the original names %s" % (Ref(where, "").place(), wanted[where]))
    for where in sorted(set(read) - set(wanted), key=str):
        note("extra", "%s: the copy names %s, the original nothing" % (Ref(where, "").place(), read[where]))
    verdicts: Dict[Tuple[str, str], Optional[str]] = {}
    for ref in got.refs:
        if ref.where not in wanted:
            continue
        original = wanted[ref.where]
        path, why = served.file_of(ref.url)
        if path is None:
            note(why, "%s: %s %s (original %s)" % (ref.place(), ref.url, why, original))
            continue
        if (path, original) not in verdicts:
            verdicts[(path, original)] = same(path, original)
        wrong = verdicts[(path, original)]
        if wrong:
            note("wrong file", "%s: %s %s" % (ref.place(), ref.url, wrong))
    lines = []
    for kind, texts in found.items():
        shown = texts[:limit]
        more = " (and %d more)" % (len(texts) - limit) if len(texts) > limit else ""
        lines += [t + (more if i == len(shown) - 1 else "") for i, t in enumerate(shown)]
    return lines


# ---------------------------------------------------------------------------------------------
# Command line


def fetch_any(url: str) -> bytes:
    """file: URLs from disk, http(s) ones from the network."""
    parts = urllib.parse.urlsplit(url)
    try:
        if parts.scheme == "file":
            with open(urllib.parse.unquote(parts.path), "rb") as f:
                return f.read()
        with urllib.request.urlopen(url, timeout=30) as response:
            return response.read()
    except OSError as e:
        raise ReadError("cannot fetch %s: %s" % (url, e))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("manifest", help="a manifest file or http(s) URL")
    parser.add_argument("--served-at", help="the URL the manifest file is served under")
    parser.add_argument("--player", choices=PLAYERS, default="dashjs")
    args = parser.parse_args()
    if re.match(r"https?://", args.manifest):
        url, fetch = args.manifest, fetch_any
    else:
        url = "file://" + urllib.parse.quote(os.path.abspath(args.manifest))
        fetch = fetch_any
        if args.served_at:
            served, local = args.served_at, url

            def fetch(u: str) -> bytes:
                return fetch_any(local) if u == served else fetch_any(u)
            url = served
    try:
        reading = Reader(fetch, args.player).read(url)
    except ReadError as e:
        print("error: %s" % e, file=sys.stderr)
        return 1
    for ref in reading.refs:
        print("%s\t%s" % (ref.place(), ref.url))
    for p in reading.problems:
        print("problem: %s" % p)
    return 0


if __name__ == "__main__":
    sys.exit(main())
