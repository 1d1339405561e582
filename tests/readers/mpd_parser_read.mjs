// What video.js reads from a DASH manifest: every file its parser (mpd-parser) names, by place.
//
//     node mpd_parser_read.mjs FILE URL
//
// FILE holds the manifest's text, URL is where a player would have loaded it from (relative
// names resolve against it). Prints one JSON object: {"refs": [[place, url], ...]} where place is
// [group, label, playlist, item] and item is ["index", k] (a SegmentBase's file), ["init", t, k, n]
// (the n-th initialization named in the period starting at t) or [t, k, n] (the n-th segment of
// that period); or {"error": text} when the parser refuses the manifest.
import { readFileSync } from 'node:fs';
import { parse } from 'mpd-parser';

const [file, manifestUri] = process.argv.slice(2);

// Places are counted per period (a segment's timeline is its period's start), so that periods
// the parser joins into one playlist differently in two manifests still line up. Where several of
// its playlists share a name in one period (one per alternative BaseURL, say), the k-th of them
// names its places with k.
function playlistRefs(refs, counts, group, label, playlist) {
  const name = playlist.attributes.NAME ?? '';
  const next = (key) => {
    const n = counts.get(key) ?? 0;
    counts.set(key, n + 1);
    return n;
  };
  const seen = new Map();
  const occurrence = (at) => {
    if (!seen.has(at)) seen.set(at, next(JSON.stringify([group, label, name, 'playlist', at])));
    return seen.get(at);
  };
  if (playlist.sidx) refs.push([[group, label, name, ['index', occurrence('index')]], playlist.sidx.resolvedUri]);
  let init = null;
  const within = new Map();
  for (const segment of playlist.segments ?? []) {
    const at = segment.timeline ?? null;
    const k = occurrence(at);
    if (segment.map && segment.map.resolvedUri !== init) {
      init = segment.map.resolvedUri;
      const n = within.get('init ' + at) ?? 0;
      within.set('init ' + at, n + 1);
      refs.push([[group, label, name, ['init', at, k, n]], init]);
    }
    const n = within.get(at) ?? 0;
    within.set(at, n + 1);
    refs.push([[group, label, name, [at, k, n]], segment.resolvedUri]);
  }
}

let out;
try {
  const manifest = parse(readFileSync(file, 'utf8'), { manifestUri });
  const refs = [];
  const counts = new Map();
  for (const playlist of manifest.playlists ?? []) playlistRefs(refs, counts, 'VIDEO', '', playlist);
  for (const kind of ['AUDIO', 'SUBTITLES']) {
    for (const [group, labels] of Object.entries(manifest.mediaGroups?.[kind] ?? {})) {
      for (const [label, entry] of Object.entries(labels)) {
        for (const playlist of entry.playlists ?? []) playlistRefs(refs, counts, kind + '/' + group, label, playlist);
      }
    }
  }
  out = { refs };
} catch (e) {
  out = { error: String(e && e.message ? e.message : e) };
}
process.stdout.write(JSON.stringify(out) + '\n');
