// The page of plenvik -serve: lists the copy's manifests (from /.plenvik/manifests), shows a
// manifest's listing on demand (/.plenvik/listing), and plays /?play=REL in dash.js, muted so
// that the browser lets it start on its own, with the choice of video, audio and text tracks
// that dash.js reads from the manifest.
(function () {
  'use strict';

  const page = { player: null, errors: [] };
  window.plenvikPage = page;  // what a test or a curious user can look at from the console

  const byId = id => document.getElementById(id);
  const make = (tag, text, className) => {
    const node = document.createElement(tag);
    if (text !== undefined) node.textContent = text;
    if (className) node.className = className;
    return node;
  };
  // A path below the served folder as a URL path: each name escaped on its own.
  const urlOf = rel => '/' + rel.split('/').map(encodeURIComponent).join('/');
  const playUrlOf = rel => '/?play=' + encodeURIComponent(rel);

  const status = byId('status');
  function say(text, isError) {
    status.textContent = text;
    status.className = isError ? 'error' : '';
  }
  function fail(text) {
    page.errors.push(text);
    say(text, true);
  }

  // ------------------------------------------------------------------------------------------
  // The manifests and their listings

  function kbps(bandwidth) {
    const n = Number(bandwidth);
    return Number.isFinite(n) && n > 0 ? Math.round(n / 1000) + ' kbit/s' : '';
  }

  function describe(fields) {
    return fields.filter(f => f).join(', ');
  }

  function clock(seconds) {
    if (typeof seconds !== 'number') return '';
    const whole = Math.round(seconds);
    const two = n => String(n).padStart(2, '0');
    return whole >= 3600 ? Math.floor(whole / 3600) + ':' + two(Math.floor(whole / 60) % 60) + ':' + two(whole % 60)
                         : Math.floor(whole / 60) + ':' + two(whole % 60);
  }

  function size(bytes) {
    if (typeof bytes !== 'number' || bytes <= 0) return '';
    const units = ['B', 'KB', 'MB', 'GB', 'TB'];
    let unit = 0;
    while (bytes >= 1024 && unit + 1 < units.length) { bytes /= 1024; unit++; }
    return (unit === 0 ? bytes.toFixed(0) : bytes.toFixed(1)) + ' ' + units[unit];
  }

  // The listing of -list-json (the man page's THE LISTING AS JSON): a line per period, set and
  // representation, with what tells them apart.
  function renderListing(into, listing) {
    into.replaceChildren();
    if (listing.error) {
      into.append(make('p', listing.error, 'muted'));
      return;
    }
    const totals = listing.totals || {};
    const head = describe([listing.live ? 'live' : '', clock(listing.duration),
                           totals.representations !== undefined && totals.representations + ' representations',
                           totals.estimatedSize ? 'about ' + size(totals.estimatedSize) : '']);
    if (head) into.append(make('p', head, 'muted'));
    const periods = make('ul');
    (listing.periods || []).forEach((period, i) => {
      const item = make('li', describe(['period ' + (period.id || i + 1), 'from ' + clock(period.start),
                                        period.duration !== null && period.duration !== undefined
                                            ? 'lasting ' + clock(period.duration) : '']));
      const sets = make('ul');
      for (const set of period.adaptationSets || []) {
        const reps = set.representations || [];
        const entry = make('li', describe([set.kind, set.lang, (set.roles || []).join(' '), set.mimeType,
                                           set.trickMode ? 'trick play' : '']));
        const list = make('ul');
        for (const rep of reps) {
          const picture = rep.width || rep.height ? (rep.width || '?') + 'x' + (rep.height || '?') : '';
          const drm = (rep.drm || []).map(d => d.system).join(' ');
          list.append(make('li', describe([rep.id, picture, rep.frameRate && Math.round(rep.frameRate * 100) / 100 + ' fps',
                                           kbps(rep.bandwidth), rep.codecs,
                                           rep.segments !== null && rep.segments !== undefined ? rep.segments + ' segments' : '',
                                           rep.estimatedSize ? '~' + size(rep.estimatedSize) : '', drm && 'DRM ' + drm])));
        }
        entry.append(list);
        sets.append(entry);
      }
      item.append(sets);
      periods.append(item);
    });
    into.append(periods);
  }

  function listingDetails(rel, open) {
    const details = make('details');
    details.append(make('summary', 'listing'));
    const body = make('div', 'loading', 'muted');
    details.append(body);
    let asked = false;
    const load = () => {
      if (asked) return;
      asked = true;
      fetch('/.plenvik/listing?manifest=' + encodeURIComponent(rel))
        .then(r => r.json())
        .then(listing => renderListing(body, listing))
        .catch(err => { body.textContent = 'the listing could not be read: ' + err; });
    };
    details.addEventListener('toggle', () => { if (details.open) load(); });
    if (open) {
      details.open = true;
      load();
    }
    return details;
  }

  function showManifests(found, playing) {
    const list = byId('manifests');
    if (found.manifests.length === 0) byId('no-manifests').hidden = false;
    for (const rel of found.manifests) {
      const item = make('li');
      if (rel === playing) item.className = 'current';
      const link = make('a', rel, 'play');
      link.href = playUrlOf(rel);
      item.append(link, listingDetails(rel, rel === playing));
      list.append(item);
    }
    if (found.more > 0) {
      const more = byId('more-manifests');
      more.hidden = false;
      more.textContent = found.more + ' more not listed; play one with /?play=<its path in the folder>';
    }
  }

  // ------------------------------------------------------------------------------------------
  // The player and its tracks

  function roleNames(track) {
    return (track.roles || []).map(r => (typeof r === 'string' ? r : r && r.value)).filter(r => r);
  }

  // dash.js gives a track's codec as a type with its parameters: 'video/mp4;codecs="avc1.42c00a"'.
  function codecOf(track) {
    const named = /codecs="?([^";]+)"?/.exec(track.codec || '');
    return named ? named[1] : track.codec;
  }

  function trackLabel(track, i) {
    return describe([track.lang, roleNames(track).join(' '), codecOf(track),
                     track.id !== undefined && track.id !== null ? 'id ' + track.id : '']) || 'track ' + (i + 1);
  }

  function fill(select, options, chosen) {
    select.replaceChildren();
    options.forEach(([value, label]) => {
      const option = make('option', label);
      option.value = String(value);
      select.append(option);
    });
    select.value = String(chosen);
    select.disabled = options.length < 2;
  }

  function play(rel) {
    const player = dashjs.MediaPlayer().create();
    page.player = player;
    const events = dashjs.MediaPlayer.events;
    const video = byId('video');
    byId('player').hidden = false;
    byId('playing').textContent = rel;
    document.title = rel + ': Plenvik';

    // A copy is a static presentation: no clock to fetch from a time server.
    player.updateSettings({
      debug: { logLevel: dashjs.Debug.LOG_LEVEL_WARNING },
      streaming: { utcSynchronization: { enabled: false } },
    });
    player.on(events.ERROR, e => {
      const err = e.error || {};
      fail('dash.js: ' + (err.code !== undefined ? 'code ' + err.code + ': ' : '') + (err.message || JSON.stringify(err)));
    });
    player.on(events.PLAYBACK_ERROR, e => fail('playback: ' + String(e.error)));
    video.addEventListener('error', () => {
      const e = video.error;
      fail('video: ' + (e ? 'code ' + e.code + ': ' + e.message : 'unknown error'));
    });
    video.addEventListener('playing', () => { if (page.errors.length === 0) say('playing'); });

    let textTracks = [];
    const videoTrack = byId('video-track');
    const quality = byId('video-quality');
    const audioTrack = byId('audio-track');
    const textTrack = byId('text-track');

    const trackChoice = (select, type) => {
      const tracks = player.getTracksFor(type);
      const current = player.getCurrentTrackFor(type);
      const chosen = Math.max(0, tracks.indexOf(current));
      fill(select, tracks.length ? tracks.map((t, i) => [i, trackLabel(t, i)]) : [[0, 'none']],
           tracks.length ? chosen : 0);
      select.onchange = () => {
        const track = tracks[Number(select.value)];
        if (track) player.setCurrentTrack(track);
      };
    };
    const qualityChoice = () => {
      const list = player.getBitrateInfoListFor('video') || [];
      const auto = player.getSettings().streaming.abr.autoSwitchBitrate.video;
      const options = [['auto', 'automatic']].concat(list.map((b, i) => [i, describe([
        b.width && b.height ? b.width + '\u00d7' + b.height : '', kbps(b.bitrate)]) || 'quality ' + (i + 1)]));
      fill(quality, options, auto ? 'auto' : player.getQualityFor('video'));
      quality.onchange = () => {
        const autoNow = quality.value === 'auto';
        player.updateSettings({ streaming: { abr: { autoSwitchBitrate: { video: autoNow } } } });
        if (!autoNow) player.setQualityFor('video', Number(quality.value), true);
      };
    };
    const textChoice = () => {
      const options = [[-1, 'off']].concat(textTracks.map((t, i) => [i, describe([t.lang, t.label, t.kind]) || 'text ' + (i + 1)]));
      const current = typeof player.getCurrentTextTrackIndex === 'function' ? player.getCurrentTextTrackIndex() : -1;
      fill(textTrack, options, current);
      textTrack.onchange = () => player.setTextTrack(Number(textTrack.value));
    };
    const refresh = () => {
      try {
        trackChoice(videoTrack, 'video');
        qualityChoice();
        trackChoice(audioTrack, 'audio');
        textChoice();
      } catch (err) {
        fail('reading the tracks: ' + err);
      }
    };
    player.on(events.STREAM_INITIALIZED, refresh);
    player.on(events.PERIOD_SWITCH_COMPLETED, refresh);
    player.on(events.TEXT_TRACKS_ADDED, e => {
      textTracks = e.tracks || [];
      textChoice();
    });
    player.on(events.QUALITY_CHANGE_RENDERED, e => { if (e.mediaType === 'video') qualityChoice(); });

    video.muted = true;
    say('loading ' + rel);
    player.initialize(video, urlOf(rel), true);
    // Once the player has its video element: TTML subtitles are drawn over it.
    player.attachTTMLRenderingDiv(byId('captions'));
  }

  const playing = new URLSearchParams(location.search).get('play');
  if (playing) {
    try {
      play(playing);
    } catch (err) {
      fail('the player did not start: ' + err);
    }
  }
  fetch('/.plenvik/manifests')
    .then(r => r.json())
    .then(found => showManifests(found, playing))
    .catch(err => fail('the list of manifests could not be read: ' + err));
})();
